// The whole update of the program, started as the console orders it, against the local REST
// service and an HTTPS file server on 127.0.0.1: the archive is downloaded and unpacked, the
// updater is started with its argument line, replaces the program's files and starts the
// program again with its new version. A damaged archive or a wrong digest leave the program
// as it was.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include "Processes.h"
#include "TempRoot.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UpdateTestSupport.h"
#include "VersionRecord.h"
#include "XvfbServer.h"

namespace pf = corvane::platform;
using namespace corvane::test;
using namespace corvane::test::update;

namespace {

QString binDir() { return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/bin/"); }

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(50);
  }
  return true;
}

// The program with its version record changed to 4.9.0.0.
QByteArray programOfVersion49() {
  QByteArray bytes = ReadFile(binDir() + QStringLiteral("CorvaneRemote"));
  const QByteArray magic("CVVERREC");
  int patched = 0;
  for (qsizetype at = bytes.indexOf(magic); at >= 0; at = bytes.indexOf(magic, at + 1)) {
    if (at + 24 > bytes.size()) break;
    uint32_t v[4];
    memcpy(v, bytes.constData() + at + 8, sizeof v);
    if (v[0] != 4 || v[1] != 8) continue;
    const uint32_t next[4] = {4, 9, 0, 0};
    memcpy(bytes.data() + at + 8, next, sizeof next);
    ++patched;
  }
  EXPECT_EQ(patched, 1);
  return bytes;
}

QString logText(const QString& root) {
  QString all;
  const QDir logs(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"));
  for (const QString& name : logs.entryList({QStringLiteral("Corvane_remote_*.log")}, QDir::Files))
    all += QString::fromUtf8(ReadFile(logs.filePath(name)));
  return all;
}

QList<qint64> runningPrograms(const QString& program) {
  QList<qint64> pids;
  if (program.isEmpty()) return pids;
  for (const pf::ProcessInfo& p : pf::listProcesses())
    if (p.exePath == program) pids << p.pid;
  return pids;
}

class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    app_ = root_.path() + QStringLiteral("/app/");
    QDir().mkpath(app_);
    // The build's program, linked in (the updater renames new files over the links, so the
    // build folder is never written).
    const QString built = binDir() + QStringLiteral("CorvaneRemote");
    if (::link(QFile::encodeName(built).constData(), QFile::encodeName(app_ + QStringLiteral("CorvaneRemote")).constData()) != 0)
      ASSERT_TRUE(QFile::copy(built, app_ + QStringLiteral("CorvaneRemote")));
    // No signalling server on the network: the local REST port answers (and refuses) it.
    const QString sconf = QStringLiteral("[ServerWebSocket]\nURL=127.0.0.1\nport=%1\npath=/\n").arg(servers_.RestPort()) +
                          servers_.SConf();
    ASSERT_TRUE(WriteFile(app_ + QStringLiteral("SConf.ini"), sconf.toUtf8()));
    program_ = QFileInfo(app_ + QStringLiteral("CorvaneRemote")).canonicalFilePath();
  }
  void TearDown() override {
    for (qint64 pid : runningPrograms(program_)) pf::terminateProcess(pid);
  }

  // Starts the program as the console does and waits for that process to end.
  void consoleOrder() {
    QProcess p;
    QStringList env = environmentWithRoot(root_.path());
    env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")); });
    env << QStringLiteral("DISPLAY=") + xvfb_.display() << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    p.setEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString digest = SHA256Hex(program_.toLower() + QStringLiteral("-vqk"));
    p.start(program_, {QStringLiteral("-RUNAUTOUPDATE"), QStringLiteral("0"), digest});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForFinished(240000)) << logText(root_.path()).toStdString();
    EXPECT_EQ(p.exitCode(), 0);
  }

  TempRoot root_;
  XvfbServer xvfb_;
  UpdateServers servers_;
  QString app_, program_;
};

}  // namespace

TEST_F(UpdateProgram, ConsoleOrderReplacesTheProgramAndStartsTheNewVersion) {
  const QByteArray zip = MakeArchive({{QStringLiteral("CorvaneRemote"), programOfVersion49()},
                                      {QStringLiteral("QXAutoUpdater"), ReadFile(binDir() + QStringLiteral("QXAutoUpdater"))}});
  ASSERT_FALSE(zip.isEmpty());
  servers_.Serve("/update/CorvaneRemote.zip", zip.toStdString());
  servers_.SetVersion(QStringLiteral("4.9.0.0"), servers_.FileUrl("/update/CorvaneRemote.zip"), Sha256Hex(zip));
  consoleOrder();
  const QString log = logText(root_.path());
  EXPECT_EQ(servers_.Downloads("/update/CorvaneRemote.zip"), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("QXAutoUpdater  \"") + app_ +
                           QStringLiteral("\"  \"CorvaneRemote\" 3 1 show 0 CorvaneService CorvaneRemoteService.exe")))
      << log.toStdString();
  // The updater swaps the program and starts it again: a new process of the new version.
  ASSERT_TRUE(waitFor([&] { return !runningPrograms(program_).isEmpty() && logText(root_.path()).count(QStringLiteral("[CorvaneRemote]: Run")) >= 1; },
                      180000))
      << logText(root_.path()).toStdString();
  const auto version = pf::readFileVersion(program_);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->toString(), QStringLiteral("4.9.0.0"));
  const auto running = pf::processInfo(runningPrograms(program_).first());
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->exePath, program_);
  EXPECT_EQ(ReadFile(program_), programOfVersion49());
  EXPECT_TRUE(QDir(app_).entryList({QStringLiteral("*.upd-*")}, QDir::Files).isEmpty());
}

TEST_F(UpdateProgram, DamagedArchiveOrWrongDigestLeaveTheProgramAsItWas) {
  const QByteArray before = ReadFile(program_);
  const QByteArray small = MakeArchive({{QStringLiteral("CorvaneRemote"), QByteArray("not a program")},
                                        {QStringLiteral("QXAutoUpdater"), QByteArray("not an updater")}});
  servers_.Serve("/damaged.zip", small.left(small.size() / 2).toStdString());
  servers_.Serve("/small.zip", small.toStdString());
  struct Case {
    const char* path;
    QString sha;
  } cases[] = {{"/damaged.zip", QString()}, {"/small.zip", Sha256Hex("another archive")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    servers_.SetVersion(QStringLiteral("4.9.0.0"), servers_.FileUrl(c.path), c.sha);
    consoleOrder();
    EXPECT_EQ(servers_.Downloads(c.path), 1);
    EXPECT_FALSE(logText(root_.path()).contains(QStringLiteral("Start updater")));
    EXPECT_TRUE(runningPrograms(program_).isEmpty());
    EXPECT_EQ(ReadFile(program_), before);
  }
}
