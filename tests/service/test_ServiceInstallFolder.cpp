// The installer's order "-INSTALLSERVICE", given to the real program as root while it runs from
// a folder another user owns: the unit it writes runs the programs from the program folder,
// copies that only root can change, and the service program runs from there. systemd is a
// stand-in: the program runs in a mount namespace of its own where /run/systemd/system exists,
// and a "systemctl" of the test answers it.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LocalPipe.h"
#include "MachineRoot.h"
#include "ProgramRun.h"
#include "ServiceProcess.h"
#include "Services.h"
#include "TempRoot.h"
#include "XvfbServer.h"

namespace pf = corvane::platform;
using namespace corvane::test;

namespace {

// Answers as systemd's would for the one unit below the machine root, and notes each call.
const char kSystemctl[] = R"(#!/bin/sh
echo "$*" >> "$CORVANE_ROOT/systemctl.calls"
unit="$CORVANE_ROOT/etc/systemd/system/CorvaneService.service"
case " $* " in
  *" show "*)
    if [ -f "$unit" ]; then echo LoadState=loaded; else echo LoadState=not-found; fi
    if [ -f "$CORVANE_ROOT/started" ]; then echo ActiveState=active; else echo ActiveState=inactive; fi
    echo "FragmentPath=$unit" ;;
  *" start "*) : > "$CORVANE_ROOT/started" ;;
  *" stop "*) rm -f "$CORVANE_ROOT/started" ;;
esac
exit 0
)";

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(ServiceInstallFolder, TheUnitRunsCopiesOnlyRootCanChange) {
  if (::geteuid() != 0 || !QFileInfo(QStringLiteral("/run/systemd")).isDir()) GTEST_SKIP() << "needs root and /run/systemd";
  XvfbServer display;
  ASSERT_TRUE(display.ok());
  TempRoot root;
  // The program folder of another user, with the build's programs in it.
  const QString theirs = makeProgramFolder(root.path(), QString());
  ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
  const QString fakes = root.path() + QStringLiteral("/fakes");
  ASSERT_TRUE(QDir().mkpath(fakes));
  QFile systemctl(fakes + QStringLiteral("/systemctl"));
  ASSERT_TRUE(systemctl.open(QIODevice::WriteOnly));
  systemctl.write(kSystemctl);
  systemctl.close();
  ASSERT_TRUE(systemctl.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

  // The installer's value: a digest of the program folder of this root.
  const QString programFolder = root.path() + QStringLiteral("/opt/CorvaneRemote/");
  const QString installerValue =
      QString::fromLatin1(QCryptographicHash::hash((programFolder.toLower() + QStringLiteral("-vqj")).toUtf8(), QCryptographicHash::Sha256).toHex());
  QProcess program;
  QStringList env = environmentWithRoot(root.path());
  env.removeIf([](const QString& e) {
    for (const char* name : {"DISPLAY=", "PATH=", "CORVANE_SERVICE_TABLE=", "DBUS_SYSTEM_BUS_ADDRESS="})
      if (e.startsWith(QLatin1String(name))) return true;
    return false;
  });
  env << QStringLiteral("DISPLAY=") + display.display() << QStringLiteral("PATH=") + fakes + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin")
      << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/corvane-test-bus");
  program.setEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.setChildProcessModifier([] {
    // Booted with systemd, as far as the program can see.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 || ::mkdir("/run/systemd/system", 0755) != 0)
      ::_exit(90);
  });
  program.start(theirs + QStringLiteral("/CorvaneRemote"),
                {QStringLiteral("-INSTALLSERVICE"), QStringLiteral("secret1"), QStringLiteral("x"), installerValue});
  ASSERT_TRUE(program.waitForFinished(180000));
  ASSERT_NE(program.exitCode(), 90) << "no mount namespace";
  const QString calls = QString::fromUtf8(readAll(root.path() + QStringLiteral("/systemctl.calls")));
  EXPECT_TRUE(calls.contains(QStringLiteral("start CorvaneService.service"))) << calls.toStdString() << programLog(root.path()).toStdString();

  // The unit runs the service program and the program from the program folder.
  const QString unit = QString::fromUtf8(readAll(root.path() + QStringLiteral("/etc/systemd/system/CorvaneService.service")));
  QString execStart;
  for (const QString& line : unit.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("ExecStart="))) execStart = line.mid(10);
  const QStringList run = pf::services::splitCommandLine(execStart);
  ASSERT_EQ(run.join(QLatin1Char(' ')).toStdString(),
            (programFolder + QStringLiteral("CorvaneRemoteService ") + programFolder + QStringLiteral("CorvaneRemote")).toStdString())
      << unit.toStdString();
  for (const QString& file : run) {
    SCOPED_TRACE(file.toStdString());
    QString why;
    EXPECT_TRUE(pf::noOtherUserCanWrite(file, &why)) << why.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(QFileInfo(file).size(), QFileInfo(theirs + QLatin1Char('/') + QFileInfo(file).fileName()).size());
  }

  // The service program runs as the unit says, and answers on its pipe.
  QProcess service;
  QStringList serviceEnv = environmentWithRoot(root.path());
  serviceEnv << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/corvane-test-bus");
  service.setEnvironment(serviceEnv);
  service.start(run.at(0), run.mid(1));
  ASSERT_TRUE(service.waitForStarted(20000));
  pf::PipeClient client;
  ASSERT_TRUE(client.connect(QStringLiteral("\\\\.\\pipe\\remotepipeservice"), 60000)) << serviceLog(root.path()).toStdString();
  ASSERT_TRUE(client.sendLine(QStringLiteral("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}")));
  const auto answer = client.readLine(30000);
  EXPECT_EQ(answer.value_or(QString()), QStringLiteral("{\"command\":\"ACTDONE\"}")) << serviceLog(root.path()).toStdString();
  client.disconnect();
  service.terminate();
  EXPECT_TRUE(service.waitForFinished(20000));
  EXPECT_EQ(service.exitCode(), 0);
}
