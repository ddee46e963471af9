// The program as a person starts it (the real CorvaneRemote on a machine root and an X display
// of its own, no CUPS scheduler reachable): its printer page says the virtual printer is not
// installed, and a job that appears in the root's print spool folder is taken up; with no
// controller connected the user is told and nothing is sent.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <unistd.h>

#include "../host/HostTestSupport.h"
#include "PrintingTestSupport.h"
#include "TempRoot.h"
#include "XvfbServer.h"

using namespace corvane::test;

namespace {

QString buildDir() { return qEnvironmentVariable("CORVANE_TEST_BINARY_DIR"); }

QString logText(const QString& root) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("Corvane_remote_*.log")},
                  QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

// The program folder of the root: the build's programs linked in, and a "SConf.ini" of its own
// whose servers are a closed port on 127.0.0.1.
QString makeProgramFolder(const QString& root, int closedPort) {
  const QString bin = root + QStringLiteral("/program");
  QDir().mkpath(bin);
  const QDir built(buildDir() + QStringLiteral("/bin"));
  for (const QString& name : built.entryList(QDir::Files)) {
    if (name == QLatin1String("SConf.ini")) continue;
    const QString from = built.filePath(name), to = bin + QLatin1Char('/') + name;
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) QFile::copy(from, to);
  }
  QFile f(bin + QStringLiteral("/SConf.ini"));
  if (f.open(QIODevice::WriteOnly))
    f.write(QStringLiteral("[ServerWebSocket]\nURL=127.0.0.1\nport=%1\npath=/\n"
                           "[RestAPI]\nURL=https://127.0.0.1\nport=%1\n[RestAPIAuth]\nURL=https://127.0.0.1\nport=%1\n")
                .arg(closedPort)
                .toUtf8());
  return bin;
}

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy machine

}  // namespace

TEST(ProgramPrinting, WithoutCupsThePageSaysNotInstalledAndASpooledJobIsTakenUp) {
  TempRoot root;
  XvfbServer display;
  ASSERT_TRUE(display.ok());
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const int port = closed.serverPort();
  closed.close();

  QStringList env = environmentWithRoot(root.path());
  env.removeIf([](const QString& e) {
    return e.startsWith(QLatin1String("DISPLAY=")) || e.startsWith(QLatin1String("QT_QPA_PLATFORM=")) ||
           e.startsWith(QLatin1String("CUPS_SERVER="));
  });
  env << QStringLiteral("DISPLAY=") + display.display() << QStringLiteral("QT_QPA_PLATFORM=xcb")
      << QStringLiteral("CUPS_SERVER=127.0.0.1:%1").arg(port);
  QProcess program;
  program.setEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(makeProgramFolder(root.path(), port) + QStringLiteral("/CorvaneRemote"), {QStringLiteral("-DEBUGMODE")});
  ASSERT_TRUE(program.waitForStarted(20000));

  ASSERT_TRUE(waitFor([&] {
    return logText(root.path()).contains(QStringLiteral("[TPrinterSettingsPanel.Refresh] The Remote printer is not installed"));
  }, kStartMs)) << logText(root.path()).toStdString();

  // The spool folder is the root's; a job written there whole is taken up.
  const QString spool = root.path() + QStringLiteral("/spool/print");
  ASSERT_TRUE(waitFor([&] { return QDir(spool).exists(); }, 30000));
  {
    QFile part(spool + QStringLiteral("/job.part"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(smallPdf("from the program"));
  }
  ASSERT_TRUE(QFile::rename(spool + QStringLiteral("/job.part"), spool + QStringLiteral("/job.pdf")));
  EXPECT_TRUE(waitFor([&] {
    return logText(root.path()).contains(QStringLiteral("[TPrimaryForm.PrintSpool] ShowRemotePrinterWindow"));
  }, 60000)) << logText(root.path()).toStdString();
  // No controller: nothing is offered.
  EXPECT_FALSE(logText(root.path()).contains(QStringLiteral("[TPrimaryForm.PrintSpool] SendFileToControlPrinter")));

  program.kill();
  program.waitForFinished(10000);
}
