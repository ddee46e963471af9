// The local service as a program: it prints its port, writes its CA certificate, serves the
// client over TLS validated with that file and a seeded state, and ends on SIGTERM; the
// README's usage line names every option it takes.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include "CloudTestSupport.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_RestFunction2_0.h"

namespace {

TEST(LocalServiceProgram, ServesUntilTerminated) {
  QTemporaryDir dir;
  const QString ca = dir.path() + "/ca.pem";
  const QString seed = dir.path() + "/seed.json";
  {
    QFile f(seed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"computers":[{"id_remote":"555666777","password":"seeded-pass-5"}]})");
  }
  corvane::test::cloud::RegisterSecret("seeded-pass-5");
  QProcess proc;
  proc.setProgram(qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") +
                  "/tests/support/localservice/corvane_local_service");
  proc.setArguments({"--ca-out", ca, "--seed", seed});
  proc.start();
  ASSERT_TRUE(proc.waitForStarted(20000));
  QByteArray line;
  for (int i = 0; i < 200 && !line.contains('\n'); ++i) {
    proc.waitForReadyRead(100);
    line += proc.readAllStandardOutput();
  }
  ASSERT_TRUE(line.startsWith("port ")) << line.toStdString();
  const int port = line.left(line.indexOf('\n')).mid(5).trimmed().toInt();  // first line: the REST port
  ASSERT_GT(port, 0);
  EXPECT_EQ(QFile(ca).permissions() & QFileDevice::WriteOther, 0);

  TRestSettings s;
  s.CaFile = ca;
  s.TimeoutSeconds = 10;
  TRestFunctions2_0 rf(std::make_shared<const TRestSettings>(s));
  rf.SetHostURL("https://127.0.0.1:" + QString::number(port));
  EXPECT_TRUE(rf.WhereIsHost("555666777", "seeded-pass-5", "g", "", ""));
  EXPECT_FALSE(rf.WhereIsHost("555666777", "wrong-pass", "g", "", ""));
  EXPECT_EQ(rf.getErrID(), "HNOTF");
  // A remembered password goes as its digest: in capitals as the program writes it, or in small
  // letters; a digest of another password is refused.
  const QString digest = SHA256Hex(QStringLiteral("seeded-pass-5"));
  for (const QString& given : {digest, digest.toLower()}) EXPECT_TRUE(rf.WhereIsHost("555666777", given, "g", "1", ""));
  EXPECT_FALSE(rf.WhereIsHost("555666777", SHA256Hex(QStringLiteral("wrong-pass")), "g", "1", ""));
  EXPECT_EQ(rf.getErrID(), "HNOTF");

  ::kill(static_cast<pid_t>(proc.processId()), SIGTERM);
  ASSERT_TRUE(proc.waitForFinished(20000));
  EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(proc.exitCode(), 0);
}

TEST(LocalServiceProgram, TheReadmeNamesEveryOptionOfItsUsage) {
  QProcess proc;
  proc.start(qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + "/tests/support/localservice/corvane_local_service",
             {"--help"});
  ASSERT_TRUE(proc.waitForFinished(20000));
  const QString usage = QString::fromUtf8(proc.readAllStandardOutput()).section('\n', 0, 0);
  QFile readme(qEnvironmentVariable("CORVANE_SOURCE_DIR") + "/README.md");
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  // The README's usage: from the program's name to the closing backquote, on one line.
  QString told = QString::fromUtf8(readme.readAll()).simplified();
  told = told.mid(told.indexOf("`corvane_local_service"));
  told = told.left(told.indexOf('`', 1));
  const QRegularExpression option(QStringLiteral("\\[(--[a-z-]+)[^\\]]*\\]"));
  int options = 0;
  for (auto it = option.globalMatch(usage); it.hasNext(); ++options) {
    const QString o = it.next().captured(0);
    EXPECT_TRUE(told.contains(o)) << o.toStdString() << " is not in the README's " << told.toStdString();
  }
  EXPECT_GE(options, 5) << usage.toStdString();
}

}  // namespace
