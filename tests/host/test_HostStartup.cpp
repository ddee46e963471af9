// The program as a whole: start-up on a fresh machine root, two roots side by side, a second
// start on the same root that hands its link to the first, the end on TERMINATE, and the
// refusal without an X display.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include "HostStartup.h"
#include "LocalPipe.h"
#include "Sessions.h"
#include "UN_Ini.h"
#include "UN_HandOver.h"
#include "UN_DBUser.h"
#include "HostTestSupport.h"
#include "MachineRoot.h"
#include "TempRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LinkArgument.h"
#include "UN_StartDecision.h"
#include "ProgramInstance.h"
#include "XvfbServer.h"

using corvane::test::Instance;
using corvane::test::logText;
using corvane::test::programPath;
using corvane::test::waitFor;
using corvane::test::waitForLog;

namespace {

void expectNothingWritableByOthers(const QString& root) {
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
      // The running program's temporary file of a save, renamed since it was listed.
      ASSERT_EQ(errno, ENOENT) << path.toStdString();
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << path.toStdString();
  }
}

class HostStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
  }
  corvane::test::XvfbServer xvfb_;
};

TEST_F(HostStartup, FreshRootGetsEveryFolderAndBothDatabasesAndNothingWorldWritable) {
  corvane::test::TempRoot root;
  // Started with umask 000: what it creates still keeps other users out.
  const mode_t previousUmask = ::umask(0);
  Instance one(root.path(), xvfb_.display());
  ::umask(previousUmask);
  ASSERT_TRUE(waitForLog(root.path(), QStringLiteral("[CorvaneRemote]: Run"))) << logText(root.path()).toStdString();
  const QString data = root.path() + QStringLiteral("/ProgramData/CorvaneRemote/");
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("Logs")).isDir());
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("Lang")).isDir());
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("corvane_remote_db.s3db")).isFile());
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("ini_pid.ini")).isFile());
  // The user's folder: database, snapshots and video.
  QDirIterator users(root.path() + QStringLiteral("/users"), {QStringLiteral("corvane_remote_db.s3db")}, QDir::Files,
                     QDirIterator::Subdirectories);
  ASSERT_TRUE(users.hasNext());
  const QString userData = QFileInfo(users.next()).absolutePath();
  EXPECT_TRUE(QFileInfo(userData + QStringLiteral("/Snapshots")).isDir());
  EXPECT_TRUE(QFileInfo(userData + QStringLiteral("/Video")).isDir());
  const QString log = logText(root.path());
  EXPECT_TRUE(log.contains(QStringLiteral("[CorvaneRemote]  Mutex CREATED ")));
  EXPECT_TRUE(log.contains(QStringLiteral("[CorvaneRemote] road Window")));
  expectNothingWritableByOthers(root.path());
  EXPECT_TRUE(one.terminate());
  EXPECT_TRUE(logText(root.path()).contains(QStringLiteral("[PipeServerOnDataIn] TERMINATE RECEIVED ")));
}

TEST_F(HostStartup, TwoRootsRunSideBySideAndASecondStartOnOneRootHandsItsLinkOver) {
  corvane::test::TempRoot rootA;
  const QString pathB = rootA.makeSibling(QStringLiteral("b"));
  Instance a(rootA.path(), xvfb_.display());
  Instance b(pathB, xvfb_.display());
  ASSERT_TRUE(waitForLog(rootA.path(), QStringLiteral("[CorvaneRemote]: Run")));
  ASSERT_TRUE(waitForLog(pathB, QStringLiteral("[CorvaneRemote]: Run")));
  // Two machines: each created its own mutex and has its own database.
  EXPECT_TRUE(logText(pathB).contains(QStringLiteral("Mutex CREATED")));
  EXPECT_NE(QFileInfo(rootA.path() + QStringLiteral("/machine-id")).exists(), false);

  // A second start on root A with a link: it hands over and ends without a window.
  GF_Clock() = [] { return QDateTime::currentDateTime(); };
  GV_ProgramDataPath = rootA.path() + QStringLiteral("/ProgramData/CorvaneRemote/");
  const QString link = GF_MakeLinkArgument(QDateTime::currentDateTimeUtc().addSecs(600), QStringLiteral("123456789"),
                                           QStringLiteral("secretpw"));
  Instance second(rootA.path(), xvfb_.display(), {link});
  ASSERT_TRUE(second.process().waitForFinished(60000));
  EXPECT_EQ(second.process().exitCode(), 0);
  // The running instance asks its person about the link; nothing is typed or pressed for it.
  ASSERT_TRUE(waitForLog(rootA.path(), QStringLiteral("[TPrimaryForm.CheckAndGetAutomaticConnect] link to 123456789: asking")))
      << logText(rootA.path()).toStdString();
  const QString logA = logText(rootA.path());
  EXPECT_FALSE(logA.contains(QStringLiteral("[TPrimaryForm.Seted_IDTargetHost]")));
  EXPECT_TRUE(logA.contains(QStringLiteral("[CorvaneRemote]  Mutex Exists ")));
  EXPECT_FALSE(logA.contains(QStringLiteral("secretpw")));
  // Root B heard nothing of it.
  EXPECT_FALSE(logText(pathB).contains(QStringLiteral("CONNTOHOST")));
  EXPECT_TRUE(a.terminate());
  // Root B's pipe lives in root B.
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  qputenv("CORVANE_ROOT", pathB.toLocal8Bit());
  corvane::platform::resetForTests();
  EXPECT_TRUE(b.terminate());
  qputenv("CORVANE_ROOT", previous);
  corvane::platform::resetForTests();
}

TEST_F(HostStartup, AFatalSignalIsLoggedAndTheProgramStartsAgain) {
  corvane::test::TempRoot root;
  Instance one(root.path(), xvfb_.display(), {QStringLiteral("-SERVICE")});
  ASSERT_TRUE(waitForLog(root.path(), QStringLiteral("[CorvaneRemote]: Run")));
  EXPECT_TRUE(logText(root.path()).contains(QStringLiteral("[CorvaneRemote] road WindowHidden")));
  EXPECT_TRUE(logText(root.path()).contains(QStringLiteral("[CorvaneRemote] hide ")));
  ::kill(pid_t(one.pid()), SIGSEGV);
  ASSERT_TRUE(one.process().waitForFinished(30000));
  QFile errors(root.path() + QStringLiteral("/ProgramData/CorvaneRemote/Logs/LastErrorInfo.log"));
  ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
  // Started by the service: the process ends, and the service starts it again.
  EXPECT_TRUE(errors.readAll().contains("(#E) fatal signal SIGSEGV: end"));
  EXPECT_EQ(one.process().exitCode(), 0);

  // Started by the user: the program starts again with -REBOOT.
  Instance two(root.path(), xvfb_.display());
  ASSERT_TRUE(waitFor([&] { return logText(root.path()).count(QStringLiteral("[CorvaneRemote]: Run")) == 2; }, 60000));
  ::kill(pid_t(two.pid()), SIGSEGV);
  ASSERT_TRUE(two.process().waitForFinished(30000));
  ASSERT_TRUE(waitFor([&] { return logText(root.path()).count(QStringLiteral("[CorvaneRemote]: Run")) == 3; }, 60000));
  const QString pid = IniReadString(root.path() + QStringLiteral("/ProgramData/CorvaneRemote/ini_pid.ini"), QStringLiteral("PIDS"),
                                    QString::number(corvane::platform::sessionIdForDisplay(xvfb_.display())), QString(), true);
  ASSERT_FALSE(pid.isEmpty());
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  EXPECT_TRUE(cmdline.readAll().contains("-REBOOT"));
  corvane::platform::PipeClient client;
  ASSERT_TRUE(client.connect(QStringLiteral("clientremotepipeipworks") + pid, 10000));
  client.sendLine(QStringLiteral("{\"command\":\"TERMINATE\"}"));
  EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }, 30000));
}

// A copy started to install the service does only that: when the order fails its check, the
// description and organisation are still stored, and the copy ends with the failure's exit code
// instead of opening a window.
TEST_F(HostStartup, AnInstallerOrderThatFailsItsCheckStoresTheDescriptionAndEndsWithAnErrorCode) {
  corvane::test::TempRoot root;
  Instance one(root.path(), xvfb_.display(),
               {QStringLiteral("-INSTALLSERVICE"), QStringLiteral("secret1"), QStringLiteral("wrong"), QStringLiteral("wrong"),
                QStringLiteral("@DES=Front desk"), QStringLiteral("@ORG=ACME-1")});
  ASSERT_TRUE(one.process().waitForFinished(60000)) << logText(root.path()).toStdString();
  EXPECT_EQ(one.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(one.process().exitCode(), kCommandTaskFailedExitCode);
  const QString log = logText(root.path());
  EXPECT_TRUE(log.contains(QStringLiteral("Cannot install service from command line: permission disallowed"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("[CorvaneRemote] road ServiceNotInstalled"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("road Window")));
  EXPECT_FALSE(log.contains(QStringLiteral("secret1")));
  QDirIterator users(root.path() + QStringLiteral("/users"), {QStringLiteral("corvane_remote_db.s3db")}, QDir::Files,
                     QDirIterator::Subdirectories);
  ASSERT_TRUE(users.hasNext());
  TDBUser db(QFileInfo(users.next()).absolutePath());
  ASSERT_TRUE(db.ConnectDB().isEmpty());
  EXPECT_EQ(db.GetConfigValueS(QStringLiteral("ComputerDescr")), QStringLiteral("Front desk"));
  EXPECT_EQ(db.GetConfigValueS(QStringLiteral("CompanyNameOrganization")), QStringLiteral("ACME-1"));
}

TEST(HostStartupWithoutDisplay, SaysSoInOneLineAndEndsWithAnErrorCode) {
  corvane::test::TempRoot root;
  QProcess program;
  QStringList env = corvane::test::environmentWithRoot(root.path());
  env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")); });
  program.setEnvironment(env);
  program.start(programPath(), {});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), corvane::host::kNoDisplayExitCode);
  const QStringList lines = QString::fromLocal8Bit(program.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().contains(QStringLiteral("no X display"))) << lines.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
