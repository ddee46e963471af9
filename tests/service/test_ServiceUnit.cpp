// The system unit the program writes for its service, checked by systemd's own verifier, and
// the service routines on a computer where no systemd runs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include "MachineRoot.h"
#include "Services.h"
#include "TempRoot.h"

namespace pf = corvane::platform;
using namespace corvane::test;

namespace {

QString builtBin() { return qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/bin"); }

// The service program and the program, linked into a folder of the given name.
QString programFolder(const QString& root, const QString& name) {
  const QString folder = root + QLatin1Char('/') + name;
  QDir().mkpath(folder);
  for (const char* file : {"CorvaneRemoteService", "CorvaneRemote"})
    QFile::link(builtBin() + QLatin1Char('/') + QLatin1String(file), folder + QLatin1Char('/') + QLatin1String(file));
  return folder;
}

// Lifts the tests' choice of the emulated table for one test.
class SystemServices {
 public:
  SystemServices() : previous_(qgetenv("CORVANE_SERVICE_TABLE")) { qunsetenv("CORVANE_SERVICE_TABLE"); }
  ~SystemServices() { qputenv("CORVANE_SERVICE_TABLE", previous_); }

 private:
  QByteArray previous_;
};

}  // namespace

TEST(ServiceUnit, TheWrittenUnitPassesSystemdAnalyzeVerify) {
  // Folders with what a unit file would otherwise read as quotes, specifiers or variables.
  for (const QString& folderName : {QStringLiteral("bin"), QStringLiteral("Corvane Remote"), QStringLiteral("100% $HOME")}) {
    SCOPED_TRACE(folderName.toStdString());
    TempRoot root;
    pf::resetForTests();
    const QString folder = programFolder(root.path(), folderName);
    pf::ServiceConfig c;
    c.name = QStringLiteral("CorvaneService");
    c.displayName = QStringLiteral("CorvaneRemoteService");
    c.binaryPath = QLatin1Char('"') + folder + QStringLiteral("/CorvaneRemoteService\" \"") + folder + QStringLiteral("/CorvaneRemote\"");
    QString error;
    ASSERT_TRUE(pf::services::writeUnit(c, &error)) << error.toStdString();
    const QString file = pf::services::unitFile(c.name);
    ASSERT_TRUE(file.startsWith(root.path())) << file.toStdString();
    QProcess verify;
    verify.start(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), file});
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString said = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("CorvaneService"))) << said.toStdString();
    // The unit starts the service program with the program as its argument, each whole.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("WantedBy=multi-user.target"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("CORVANE_ROOT=") + QString(root.path()).replace(QLatin1Char('%'), QStringLiteral("%%"))))
        << text.toStdString();
  }
  pf::resetForTests();
}

TEST(ServiceUnit, WithoutSystemdTheRoutinesSaySoAndChangeNothing) {
  if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) GTEST_SKIP() << "systemd runs on this computer";
  SystemServices system;
  TempRoot root;
  pf::resetForTests();
  QString why;
  EXPECT_FALSE(pf::services::managerAvailable(&why));
  EXPECT_EQ(why, pf::services::noServiceManagerText());
  EXPECT_FALSE(why.contains(QLatin1Char('\n')));
  pf::ServiceConfig c;
  c.name = QStringLiteral("CorvaneService");
  c.binaryPath = QStringLiteral("\"") + builtBin() + QStringLiteral("/CorvaneRemoteService\"");
  QString error;
  EXPECT_FALSE(pf::services::install(c, &error));
  EXPECT_EQ(error, pf::services::noServiceManagerText());
  EXPECT_FALSE(QFileInfo::exists(pf::services::unitFile(c.name)));
  error.clear();
  EXPECT_FALSE(pf::services::start(c.name, &error));
  EXPECT_EQ(error, pf::services::noServiceManagerText());
  EXPECT_FALSE(pf::services::stop(c.name, 1000, &error));
  EXPECT_FALSE(pf::services::remove(c.name, &error));
  EXPECT_EQ(pf::services::status(c.name), pf::kServiceUnknown);
  EXPECT_FALSE(pf::services::isInstalled(c.name));
  // The emulated table was not touched either.
  EXPECT_FALSE(QFileInfo::exists(pf::serviceDir()));
  pf::resetForTests();
}
