// The link argument and the pieces of the hand-over that need no second process: decoding
// links, the pending connection, the elevation helper's command line and the bridge's pid.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>

#include <stdexcept>

#include "HostTestSupport.h"
#include "UN_CommandLine.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_HandOver.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LinkArgument.h"

namespace {

// The fixed "now" of the link tests, built in UTC as 10:00:00 and converted to local time. The
// instant stays the same whatever time zone the machine runs in, and toUTC() gives 10:00 back.
const QDateTime kNow = QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0), Qt::UTC).toLocalTime();

// The clock and the pending connection are process-wide, so SetUp() replaces and clears them
// before a test reads them.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the clock pinned, offsets of +60, 0 and -60 seconds decide validity the same way on
    // every run.
    GF_Clock() = [] { return kNow; };
    GV_AutoConnectID.set(QString());
    GV_AutoConnectPassword.set(QString());
    GV_AutoConnectPassword2.set(QString());
  }
  // Puts the running clock back, otherwise later tests in the same process would stay at the fixed
  // time.
  void TearDown() override { GF_Clock() = [] { return QDateTime::currentDateTime(); }; }
  // A link of a console whose plain text is given as it stands.
  static QString rawLink(const QString& plain) {
    // Encrypts with the link key and encodes as Base64 by hand, bypassing GF_MakeLinkArgument, so
    // that a test can supply a plain text that is cut short or padded with blanks.
    return QStringLiteral("corvaneremote://") + QString::fromLatin1(EncryptWithPassword(plain, GF_LinkKey()).toUtf8().toBase64());
  }
  corvane::test::LoggedRoot root_;
};

// The end of validity must lie after the clock: +60 seconds is valid, 0 and -60 are expired. An
// expired link or one with a bad ID still yields its ID and password, so a caller has to look at
// Status before using them.
TEST_F(LinkTest, DecodesValidityIdAndPassword) {
  struct Case {
    const char* name;
    QString link;
    TLinkStatus status;
    const char* id;
    const char* password;
  };
  const QDateTime utcNow = kNow.toUTC();
  // The plain text has fixed widths: 20260504100100 is the end in UTC (14 digits), 123456789 the
  // ID (nine), and the rest the password. From "  pw x  " the outer blanks go and the inner one
  // stays. ShortPlainText has ten characters, too few for the date, so it counts as expired with
  // both texts empty although it begins with 2099.
  const Case cases[] = {
      {"Valid", GF_MakeLinkArgument(utcNow.addSecs(60), QStringLiteral("123456789"), QStringLiteral("pw")), TLinkStatus::Valid,
       "123456789", "pw"},
      {"TrailingSlashOfABrowser", GF_MakeLinkArgument(utcNow.addSecs(60), QStringLiteral("123456789"), QStringLiteral("pw")) + QStringLiteral("/"),
       TLinkStatus::Valid, "123456789", "pw"},
      {"BlanksAroundThePassword", rawLink(utcNow.addSecs(60).toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral("123456789  pw x  ")),
       TLinkStatus::Valid, "123456789", "pw x"},
      {"ExpiredOneMinuteAgo", GF_MakeLinkArgument(utcNow.addSecs(-60), QStringLiteral("123456789"), QStringLiteral("pw")),
       TLinkStatus::Expired, "123456789", "pw"},
      {"EndingNowIsExpired", GF_MakeLinkArgument(utcNow, QStringLiteral("123456789"), QStringLiteral("pw")), TLinkStatus::Expired,
       "123456789", "pw"},
      {"LetterInTheId", GF_MakeLinkArgument(utcNow.addSecs(60), QStringLiteral("12345678A"), QStringLiteral("pw")),
       TLinkStatus::InvalidId, "12345678A", "pw"},
      {"ShortPlainText", rawLink(QStringLiteral("2099010100")), TLinkStatus::Expired, "", ""},
      {"NotALinkPayload", QStringLiteral("corvaneremote://%%%"), TLinkStatus::Undecodable, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLinkContent link = GF_DecodeLinkArgument(c.link);
    EXPECT_EQ(int(link.Status), int(c.status));
    // For an undecodable link the status is the whole expectation; its ID and password are not
    // compared.
    if (c.status == TLinkStatus::Undecodable) continue;
    EXPECT_EQ(link.Id, QString::fromLatin1(c.id));
    EXPECT_EQ(link.Password, QString::fromLatin1(c.password));
  }
}

TEST_F(LinkTest, TheFirstLinkBecomesThePendingConnectionAndOnlyThat) {
  const QDateTime later = kNow.toUTC().addSecs(3600);
  // The program path and the switch -X are passed over. Both links are valid for another hour, so
  // position alone decides which one is taken.
  GF_ReadCommandLine({QStringLiteral("/opt/prog"), QStringLiteral("-X"),
                      GF_MakeLinkArgument(later, QStringLiteral("111111111"), QStringLiteral("one")),
                      GF_MakeLinkArgument(later, QStringLiteral("222222222"), QStringLiteral("two"))});
  GF_CheckCMDFromConsole();
  EXPECT_EQ(GV_AutoConnectID.get(), QStringLiteral("111111111"));
  EXPECT_EQ(GV_AutoConnectPassword.get(), QStringLiteral("one"));
  // The password goes into both stores.
  EXPECT_EQ(GV_AutoConnectPassword2.get(), QStringLiteral("one"));
}

TEST_F(LinkTest, AnExpiredFirstLinkLeavesNothingPendingAndLogsTheLocalTime) {
  const QDateTime end = kNow.toUTC().addSecs(-60);
  // The second link is valid for 7140 more seconds (-60 + 7200), yet it does not stand in for the
  // expired first one.
  GF_ReadCommandLine({QStringLiteral("/opt/prog"), GF_MakeLinkArgument(end, QStringLiteral("111111111"), QStringLiteral("one")),
                      GF_MakeLinkArgument(end.addSecs(7200), QStringLiteral("222222222"), QStringLiteral("two"))});
  GF_CheckCMDFromConsole();
  EXPECT_TRUE(GV_AutoConnectID.get().isEmpty());
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("String validity expired ") +
                               end.toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm"))));
  // A plain substring search for the password, so any logged word containing "one" would fail it
  // too.
  EXPECT_FALSE(root_.log().contains(QStringLiteral("one")));
}

TEST(HandOver, TheElevatedCopyGetsSysnaeAndThePassedOnArgumentsOnly) {
  // The switches given are dropped (whatever their case); debug mode comes from the flag.
  EXPECT_EQ(GF_ElevatedCopyArguments({QStringLiteral("/opt/prog"), QStringLiteral("-CUIA"), QStringLiteral("-debugmode"),
                                      QStringLiteral("-TOELEVATE"), QStringLiteral("corvaneremote://abc")},
                                     true),
            QStringList({QStringLiteral("-SYSNAE"), QStringLiteral("-DEBUGMODE"), QStringLiteral("corvaneremote://abc")}));
  // A -SYSNAE already given is not doubled: it is dropped from its place and put in front. The
  // program path goes as well, and a and b keep their order.
  EXPECT_EQ(GF_ElevatedCopyArguments({QStringLiteral("/p"), QStringLiteral("a"), QStringLiteral("-SYSNAE"), QStringLiteral("b")}, false),
            QStringList({QStringLiteral("-SYSNAE"), QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(HandOver, TheBridgeCommandLineNamesTheInstanceInItsLastPidPiece) {
  // Of several -pid= pieces the last wins, here 42 over 11. No piece at all gives -1, while a
  // piece that is not a number throws.
  EXPECT_EQ(GF_PidFromBridgeCommandLine(QStringLiteral("/x/bridge -pid=11 -debug -pid=42")), 42);
  EXPECT_EQ(GF_PidFromBridgeCommandLine(QStringLiteral("/x/bridge -debug")), -1);
  EXPECT_THROW(GF_PidFromBridgeCommandLine(QStringLiteral("/x/bridge -pid=abc")), std::invalid_argument);
}

TEST(HandOver, NoBridgeAndNoShutdownEventAnswerCleanly) {
  corvane::test::TempRoot root;
  EXPECT_EQ(ReadPidFromMapping(QStringLiteral("Local\\RemotePipeBridgePid")), 0);
  EXPECT_FALSE(GF_SignalShutdownEvent(999999));
  EXPECT_FALSE(GF_SendCloseToApp(0));
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(GF_GetQxfgpbCommandLine(999999).isEmpty());
  // An upper bound for giving up on a bridge that does not answer, not the time expected.
  EXPECT_LT(t.elapsed(), 10000);
}

// The ini file names in turn this process, a live process of another program and a number taken to
// belong to no process. None of them may be woken. The two calls report this differently: AsUser
// sets error, AsSystem leaves it false.
TEST(HandOver, WithoutBridgeOnlyARecordedInstanceOfThisProgramIsTaken) {
  corvane::test::LoggedRoot root;
  GV_OwnPid = int32_t(::getpid());
  GV_SessionId = 1;
  const QString ini = GV_ProgramDataPath + QStringLiteral("ini_pid.ini");
  QProcess other;
  // A live foreign process shows that a recorded pid being in use is not enough. Should an ASSERT
  // leave the test early, QProcess kills it on destruction.
  other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(other.waitForStarted());
  for (const qint64 pid : {qint64(::getpid()), other.processId(), qint64(999999)}) {
    SCOPED_TRACE(pid);
    ASSERT_TRUE(IniWriteString(ini, QStringLiteral("PIDS"), QStringLiteral("1"), QString::number(pid), true));
    bool error = false;
    EXPECT_FALSE(GF_WakeUpandStartRemoteSessionAsUser(error));
    EXPECT_TRUE(error);
    // Cleared again, or the true left by the first call would hide what the second one does.
    error = false;
    EXPECT_FALSE(GF_WakeUpandStartRemoteSessionAsSystem(error));
    EXPECT_FALSE(error);
  }
  other.kill();
  other.waitForFinished();
}

TEST(HandOver, TheBridgeIsAskedForItsCommandLine) {
  corvane::test::TempRoot root;
  corvane::platform::PipeServer bridge;
  corvane::platform::PipeServer::Handlers h;
  h.onLine = [&](int id, const QString& line) {
    if (line.contains(QStringLiteral("COMMANDLINE")))
      bridge.sendLine(id, QStringLiteral("{\"command\":\"COMMANDLINE\",\"cmdln\":\"/x/bridge -pid=4242\"}"));
  };
  // The pipe name ends in 77, the number the question is asked for below; the two must agree.
  ASSERT_TRUE(bridge.listen(QStringLiteral("QXFGPBpipeipworks77"), h));
  EXPECT_EQ(GF_GetQxfgpbCommandLine(77), QStringLiteral("/x/bridge -pid=4242"));
}

}  // namespace
