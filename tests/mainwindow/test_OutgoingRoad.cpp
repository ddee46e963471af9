// The outgoing road without the window: remembered passwords and the password checks, the
// connect box and connect codes, the checks of ConnectToHost, and attempts against the local
// REST service on a fake clock (the signalling writer and the host are recorded fakes).

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FakeFormHooks.h"
#include "CloudTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_ConnectBox.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingProgram.h"
#include "UN_PasswordPrompts.h"
#include "UN_SignallingService.h"

namespace {

using namespace corvane::test::cloud;
using corvane::test::localservice::ComputerRecord;

// Both readings come from one counter, and sleeping adds to it instead of blocking, so code that
// waits for minutes finishes at once. The counter is atomic, so a read from another thread stays
// well defined while a test moves the time.
class FakeClock : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return steady_.load(); }
  std::int64_t utcMs() override { return steady_.load(); }
  void sleepMs(int ms) override { steady_ += ms; }
  void Advance(std::int64_t ms) { steady_ += ms; }

 private:
  std::atomic<std::int64_t> steady_{1'000'000};
};

// The expected expiry texts below are worked out from this moment: 10:00:00 UTC plus two hours
// gives "20261213120000".
const QDateTime kNow = QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0), Qt::UTC);

// ---- remembered passwords ----

TEST(RememberedHostPasswords, KeptEncryptedTakenOnceAndGoneAfterTwoHours) {
  // The store's clock captures this variable by reference, so assigning to it moves the time the
  // store sees.
  QDateTime now = kNow;
  TRememberedHostPasswords r([&] { return now; });
  r.RememberHostPassword(QStringLiteral("123456789"), QStringLiteral("plain-secret"), QStringLiteral("0"));
  CT_lastPswdWithExpire e;
  // Peek leaves the entry in place; GetLastHostPwd below can still take it afterwards.
  ASSERT_TRUE(r.Peek(QStringLiteral("123456789"), e));
  const QString digest = SHA256Hex(QStringLiteral("plain-secret"));
  EXPECT_FALSE(e.pswd.contains(digest));  // only the machine-key form is kept
  EXPECT_EQ(DecryptWithMachineKey(e.pswd), digest);
  EXPECT_EQ(e.date, QStringLiteral("20261213120000"));  // UTC, two hours on

  // Taking gives back the digest, not the typed text, and removes the entry, which is why the same
  // call two lines on finds nothing.
  EXPECT_EQ(r.GetLastHostPwd(QStringLiteral("123456789")), digest);
  EXPECT_EQ(digest.size(), 64);
  EXPECT_EQ(r.GetLastHostPwd(QStringLiteral("123456789")), QString());  // second take

  // A digest (flag "1") comes back as given; 2 h 1 min later it is gone.
  r.RememberHostPassword(QStringLiteral("123456789"), digest, QStringLiteral("1"));
  // The entry was stored at 10:00:00 and expires at 12:00:00; 2 * 3600 + 60 seconds puts the clock
  // at 12:01:00, one minute past that.
  now = kNow.addSecs(2 * 3600 + 60);
  EXPECT_EQ(r.GetLastHostPwd(QStringLiteral("123456789")), QString());
  EXPECT_FALSE(r.Peek(QStringLiteral("123456789"), e));
  // Just before the expiry it is still there.
  r.RememberHostPassword(QStringLiteral("987654321"), digest, QStringLiteral("1"));
  // The second entry was stored at 12:01:00, so it expires at 14:01:00. Adding 7199 seconds gives
  // 14:00:59, the last second in which it can still be taken.
  now = now.addSecs(7199);
  EXPECT_EQ(r.GetLastHostPwd(QStringLiteral("987654321")), digest);
}

// Four characters is the least that passes: "abc" is refused and "abcd" accepted. The custom
// password is also compared with its confirmation, and both faults are reported together.
TEST(PasswordChecks, RequestAndCustomPasswordRules) {
  EXPECT_FALSE(PP_RequestPasswordAccepted(QStringLiteral("abc")));
  EXPECT_TRUE(PP_RequestPasswordAccepted(QStringLiteral("abcd")));
  // The lists are compared whole, so the order of the warnings counts too. Two empty fields match
  // each other, so they give "none set" instead of "does not match", followed by the length
  // warning. The @1 is still unfilled at this level.
  struct Case {
    const char* pwd;
    const char* conf;
    QStringList warnings;
  } cases[] = {
      {"abc", "xyz", {"Passwords does not match", "The password must be at least @1 characters long"}},
      {"", "", {"Passwords required but none set", "The password must be at least @1 characters long"}},
      {"abcd", "abcd", {}},
      {"abcd", "abce", {"Passwords does not match"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PP_CustomPasswordWarnings(QString::fromUtf8(c.pwd), QString::fromUtf8(c.conf)), c.warnings) << c.pwd;
}

// The dialogs are driven by real button clicks, and each box they raise is recorded in order. Here
// the @1 of the length warning is already filled with 4.
TEST(PasswordDialogs, ShortPasswordWarnsAndStaysCustomPasswordShowsEveryWarningInOrder) {
  corvane::test::ScriptedMessageBoxes boxes;
  TFRM_REQUEST_PASSWORD ask;
  ask.edtPassword->setText(QStringLiteral("abc"));
  ask.btnOK->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The password must be at least 4 characters long"));
  // A refused password must not reach _pwd, because that is where the accepted one is read from
  // after the dialog closes.
  EXPECT_TRUE(ask._pwd.isEmpty());
  // A result of 0 together with the empty _pwd shows that the click did not accept the dialog.
  EXPECT_EQ(ask.result(), 0);
  ask.edtPassword->setText(QStringLiteral("abcd"));
  ask.btnOK->click();
  EXPECT_EQ(ask._pwd, QStringLiteral("abcd"));
  EXPECT_EQ(ask.result(), int(QDialog::Accepted));

  // The box from the first dialog is dropped so that the count below covers the second dialog
  // alone.
  boxes.boxes.clear();
  TRequestClientCustomPassword custom;
  custom.edtPassword->setText(QStringLiteral("abc"));
  custom.edtPasswordConf->setText(QStringLiteral("xyz"));
  custom.scGPButton_Confirm->click();
  // One click raises two boxes, because "abc" differs from "xyz" and is also one character too
  // short. The mismatch comes first.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Passwords does not match"));
  EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("The password must be at least 4 characters long"));
  // A refused confirmation leaves bCanceled set. It turns false once a click passes both checks,
  // so a caller can't mistake a refused password for a chosen one.
  EXPECT_TRUE(custom.bCanceled);
  custom.edtPasswordConf->setText(QStringLiteral("abc"));
  custom.edtPassword->setText(QStringLiteral("abcd"));
  custom.edtPasswordConf->setText(QStringLiteral("abcd"));
  custom.scGPButton_Confirm->click();
  EXPECT_FALSE(custom.bCanceled);
  EXPECT_EQ(custom.sChoosenPassword, QStringLiteral("abcd"));
}

// ---- connect box and codes ----

class ConnectBoxTest : public ::testing::Test {
 protected:
  // The hooks stand in for the window: requests are recorded instead of started, and the answers
  // come from fixture members that a test can change between clicks.
  void SetUp() override {
    // Connect codes carry an expiry, so the global clock is held at kNow; the codes made for 600
    // seconds later and 60 seconds earlier then stay valid and expired whatever the day of the
    // run.
    GF_Clock() = [] { return kNow.toLocalTime(); };
    hooks.Remembered = &remembered;
    hooks.ConnectToHost = [this](const TConnectRequest& r) { requests.push_back(r); };
    hooks.IsConnectedController = [this](const QString& id) { return id == controller; };
    // The exchange hands out the pending password and empties it in one step, so a second click
    // finds none.
    hooks.TakePendingPassword = [this] { return std::exchange(pending, QString()); };
  }
  void TearDown() override {
    // The clock function is global and outlives the fixture; without this, later tests in the same
    // process would go on seeing kNow.
    GF_Clock() = [] { return QDateTime::currentDateTime(); };
  }
  // Each click starts from fresh boxes and returns them as the handler left them, so prompts and
  // labels of an earlier click can't show up in a later check.
  TConnectBoxes click(const QString& id, const QString& pwd) {
    TConnectBoxes b;
    b.IdText = id;
    b.PasswordText = pwd;
    CB_ConnectClick(b, hooks);
    return b;
  }

  // This store runs on a clock that stands still at kNow, so what a test remembers here doesn't
  // expire during the test.
  TRememberedHostPasswords remembered{[] { return kNow; }};
  TConnectBoxHooks hooks;
  std::vector<TConnectRequest> requests;
  QString controller;
  QString pending;
};

// The ID box takes either an ID or a connect code. The table goes through both, with the prompts,
// the label and the request that each pair of inputs must lead to.
TEST_F(ConnectBoxTest, ConnectBoxDecisions) {
  const QString future = CB_MakeConnectCode(kNow.addSecs(600), QStringLiteral("123456789"), QStringLiteral("pass567890"));
  const QString past = CB_MakeConnectCode(kNow.addSecs(-60), QStringLiteral("123456789"), QStringLiteral("pass567890"));
  // The password is three characters shorter than in the other two codes, which makes the code six
  // shorter: 60 instead of 66. Its expiry lies ahead, yet the table expects it to be refused as a
  // wrong ID.
  const QString sixty = CB_MakeConnectCode(kNow.addSecs(600), QStringLiteral("123456789"), QStringLiteral("pass567"));
  ASSERT_EQ(future.size(), 66);
  ASSERT_EQ(sixty.size(), 60);
  // The row with "555 555 555" matches this ID once its spaces are gone, and is refused because
  // that computer already controls this one.
  controller = QStringLiteral("555555555");
  // An empty optional means that no request may go out. A valid code sends the ID and password it
  // holds, while a typed ID and password send a request with both fields empty, leaving the typed
  // values in the boxes.
  struct Case {
    QString id, pwd;
    QString idPrompt, pwdPrompt, label;
    bool idCleared;
    std::optional<TConnectRequest> sent;
  } cases[] = {
      {future, "", "Destination ID", "Password", "", false,
       TConnectRequest{"123456789", "pass567890", "0", "", "", "", "", ""}},
      {past, "", "Wrong ID", "Password", "", true, std::nullopt},
      {sixty, "", "Wrong ID", "Password", "", true, std::nullopt},
      {"abc", "abcd", "Wrong ID", "Password", "", true, std::nullopt},
      {"555 555 555", "abcd", "Destination ID", "Password",
       "Unable to connect due to the remote client is connected to you to control", false, std::nullopt},
      {"123 456 789", "abc", "Destination ID", "At least 4 chars long", "", false, std::nullopt},
      {"123 456 789", "abcd", "Destination ID", "Password", "", false, TConnectRequest{"", "", "0", "", "", "", "", ""}},
      {"123456789", "", "Destination ID", "Password not set", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The requests are counted per row, so those of the row before must go first.
    requests.clear();
    const TConnectBoxes b = click(c.id, c.pwd);
    SCOPED_TRACE(c.id.toStdString() + " / " + c.pwd.toStdString());
    EXPECT_EQ(b.IdPrompt, c.idPrompt);
    EXPECT_EQ(b.PasswordPrompt, c.pwdPrompt);
    EXPECT_EQ(b.Label, c.label);
    // The ID is wiped when it was wrong and kept otherwise; after a short or missing password the
    // user has to correct that field alone.
    EXPECT_EQ(b.IdText.isEmpty(), c.idCleared);
    EXPECT_EQ(b.IdPromptError, c.idPrompt == QLatin1String("Wrong ID"));
    // This must stop the test on a mismatch, because the checks below index the first request.
    ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(requests[0].HostId, c.sent->HostId);
      EXPECT_EQ(requests[0].Pwd, c.sent->Pwd);
      EXPECT_EQ(requests[0].Hashed_password, c.sent->Hashed_password);
    }
  }
  // The expired code given directly says why.
  TConnectBoxes b;
  // Through the click, the same expired code gave just "Wrong ID" and an empty label; the direct
  // call fills the label with the reason.
  ConnectionWithConnectCODE(past, QStringLiteral("0"), QString(), b, hooks);
  EXPECT_EQ(b.Label, QStringLiteral("String validity expired"));
  // The invitation form decrypts with the invitation key.
  requests.clear();
  // The plain text is 14 digits of expiry (10:10:00, ten minutes after the fixture's clock), 9
  // digits of ID, and the rest as the password, here "secretpw".
  const QString invite = EncryptWithPassword(QStringLiteral("20261213101000") + QStringLiteral("123456789secretpw"),
                                             GF_InvitationKey());
  ConnectionWithConnectCODE(invite, QStringLiteral("0"), QStringLiteral("INVITE"), b, hooks);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Pwd, QStringLiteral("secretpw"));
}

// Both sources of a password that wasn't typed are one-shot: the link's pending password and the
// remembered one. After either is used, the user has to give a password again.
TEST_F(ConnectBoxTest, PendingLinkAndRememberedPasswordAreUsedOnce) {
  const QString digest = SHA256Hex(QStringLiteral("link-secret"));
  pending = digest;
  click(QStringLiteral("123456789"), QString());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].HostId, QStringLiteral("123456789"));
  EXPECT_EQ(requests[0].Pwd, digest);
  EXPECT_EQ(requests[0].Hashed_password, QStringLiteral("1"));
  EXPECT_TRUE(pending.isEmpty());
  // With the pending password gone and nothing remembered, the click ends at the prompt and the
  // count stays at one.
  const TConnectBoxes again = click(QStringLiteral("123456789"), QString());
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(again.PasswordPrompt, QStringLiteral("Password not set"));
  // A remembered plain password comes back once as its digest, hashed.
  remembered.RememberHostPassword(QStringLiteral("123456789"), QStringLiteral("typed-pass"), QStringLiteral("0"));
  click(QStringLiteral("123456789"), QString());
  // The list was not cleared, so this request is the second one, after that of the link.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Pwd, SHA256Hex(QStringLiteral("typed-pass")));
  EXPECT_EQ(requests[1].Hashed_password, QStringLiteral("1"));
}

// A link's password is sent as what it is: a digest (64 hexadecimal digits, either case)
// marked hashed, anything else as the plain password it is.
TEST_F(ConnectBoxTest, PendingLinkPasswordGoesPlainOrHashedAsItIs) {
  const QString digest = SHA256Hex(QStringLiteral("link-secret"));
  // The cases lie around the 64-digit form: 63 digits, 65 digits, and 64 characters ending in "g"
  // all count as plain text, while the lower-case digest still counts as hashed.
  const struct {
    QString pending, hashed;
  } cases[] = {
      {QStringLiteral("link-secret"), QStringLiteral("0")},
      {digest, QStringLiteral("1")},
      {digest.toLower(), QStringLiteral("1")},
      {digest.left(63), QStringLiteral("0")},
      {digest.left(63) + QLatin1Char('g'), QStringLiteral("0")},
      {digest + QLatin1Char('0'), QStringLiteral("0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pending.toStdString());
    requests.clear();
    pending = c.pending;
    click(QStringLiteral("123 456 789"), QString());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].HostId, QStringLiteral("123456789"));
    // The password must arrive unchanged, with the lower-case digest still in lower case; the flag
    // alone tells how to treat it.
    EXPECT_EQ(requests[0].Pwd, c.pending);
    EXPECT_EQ(requests[0].Hashed_password, c.hashed);
    EXPECT_TRUE(pending.isEmpty());
    // Nothing is left behind for the next CONNECT.
    EXPECT_EQ(click(QStringLiteral("123456789"), QString()).PasswordPrompt, QStringLiteral("Password not set"));
  }
}

// The surrounding spaces are trimmed and nine digits are grouped in threes. Five digits are no ID
// and give an empty text instead of a partly formatted one.
TEST(ConnectBox, InviteKeyTarget) {
  EXPECT_EQ(CB_InviteTarget(QStringLiteral(" 123456789 ")), QStringLiteral("123 456 789"));
  EXPECT_EQ(CB_InviteTarget(QStringLiteral("12345")), QString());
}

// ---- the attempt ----

struct Warning {
  // The text is kept with its @1 in place; what fills it arrives separately in the values.
  QString text;
  QStringList values;
  // How long the warning stays up, in milliseconds: the tests expect 3000 for a refused second
  // request and 10000 for an attempt that failed after its "init".
  int closeMs;
};

// An attempt runs here in one call to ConnectToHost: the password is checked against the local
// REST service, the "init" goes into a list, and the wait runs on the fake clock while the test
// plays the other side.
class OutgoingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These values are global and survive a test, so each test sets them anew; otherwise the
    // Connected flag or host of an earlier attempt could decide a check.
    GV_IDRemote.set(QStringLiteral("999000111"));
    GV_GuidRemote.set(QStringLiteral("controller-guid"));
    GV_OperatorInfo.set(CT_TOperatorInfo{});
    GV_NewConnectionParam.set(TNewConnectionParam{});
    svc.Apply(10);
    // Three hosts cover the branches of an attempt: a plain one, one of device "IOS", whose "init"
    // is sent again while it is silent, and one that asks for a one-time code.
    ComputerRecord host;
    host.id_remote = "111111111";
    host.password = "host-pass-1";
    svc.AddComputer(host);
    ComputerRecord ios;
    ios.id_remote = "222222222";
    ios.password = "ios-pass-22";
    ios.device = "IOS";
    svc.AddComputer(ios);
    ComputerRecord mfa;
    mfa.id_remote = "333333333";
    mfa.password = "mfa-pass-33";
    mfa.mfa = true;
    mfa.mfaCode = "424242";
    svc.AddComputer(mfa);
    for (const char* secret : {"424242", "000000", "typed-pass", "not-the-pass"}) RegisterSecret(secret);

    // These two are the real calls to the service, so a wrong password or code is refused by the
    // service itself and not by a fake answer.
    hooks.WhereIsHostFn = OC_WhereIsHost;
    hooks.OtpTokenFn = OC_OtpToken;
    // The lambdas read the fixture's members when they are called, so a test can change the
    // connection, the boxes or the open viewer without building a new road.
    hooks.SignallingConnectedFn = [this] { return connected; };
    hooks.SendTextFn = [this](const QString& t) { sent.push_back(t); };
    hooks.OwnIdFn = [] { return QStringLiteral("999000111"); };
    hooks.IdBoxTextFn = [this] { return idBox; };
    hooks.PasswordBoxTextFn = [this] { return pwdBox; };
    hooks.ClearPasswordBoxFn = [this] { pwdBox.clear(); };
    hooks.WarningFn = [this](const QString& t, const QStringList& v, int ms) { warnings.push_back({t, v, ms}); };
    // The argument tells whether the previous code was wrong, and it is recorded on each call.
    // Codes are used up from the front, and an empty list answers false, which stands for the user
    // closing the dialog.
    hooks.AskOtpCodeFn = [this](bool invalidBefore, QString& code) {
      otpAsks.push_back(invalidBefore);
      if (otpCodes.empty()) return false;
      code = otpCodes.front();
      otpCodes.erase(otpCodes.begin());
      return true;
    };
    // With openViewer empty no host ID matches, so by default there is no viewer to bring forward.
    hooks.BringViewerToFrontFn = [this](const QString& id) { return id == openViewer; };
    hooks.HandToViewerFn = [this](const QString& id, const QString&, TQXTCVideoQualty) { viewerOpened.push_back(id); };
    // Busy adds one and idle takes one off, so a value of 0 after an attempt proves that the two
    // calls were balanced.
    hooks.CursorFn = [this](bool busy) { cursorDepth += busy ? 1 : -1; };
    hooks.RememberedPtr = &remembered;
    // The dialog's wait on the fake clock; during(elapsed) plays the host and the user.
    hooks.RunInProgressFn = [this](const QString&, const std::function<bool()>& poll,
                                 const std::function<void()>& abort) {
      // Kept so that a test can press the dialog's abort in the middle of the wait.
      abortFn = abort;
      // The elapsed time moves in steps of 30, so a test that compares it for equality needs a
      // multiple of 30 (300, 900, 12000); any other moment is never hit. The limit lies well past
      // the 60 seconds of the time-out and stops an attempt that would never end.
      for (int64_t elapsed = 0; elapsed < 200000; elapsed += 30) {
        // Polling comes before the test's turn, so a reply played at 300 is noticed by the poll at
        // 330.
        if (poll()) return;
        if (during) during(elapsed);
        clock->Advance(30);
      }
      FAIL() << "the wait did not end";
    };
    // The road gets its own hooks object made from this one. A test that replaces a hook
    // afterwards has to build the road again, or the old hook stays in use.
    road = std::make_unique<TOutgoingConnection>(clock, std::make_unique<TFakeOutgoingHooks>(hooks));
  }
  void connect(const QString& id, const QString& pwd) {
    TConnectRequest r;
    r.HostId = id;
    r.Pwd = pwd;
    road->ConnectToHost(r);
  }
  // The "init" texts are counted apart from anything else in the list, since the number of sends
  // is what differs between a plain host and one of device "IOS".
  int inits() const {
    int n = 0;
    for (const QString& t : sent) n += t.contains(QStringLiteral("\"type\":\"init\"")) ? 1 : 0;
    return n;
  }

  DatabasesFixture dbs;
  LocalServiceFixture svc;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  TFakeOutgoingHooks hooks;
  std::unique_ptr<TOutgoingConnection> road;
  TRememberedHostPasswords remembered;
  bool connected = true;
  QString idBox, pwdBox, openViewer;
  std::vector<QString> sent, viewerOpened;
  std::vector<Warning> warnings;
  std::vector<bool> otpAsks;
  std::vector<QString> otpCodes;
  // It stays set until a test replaces it, so a second connect in the same test plays the same
  // replies; when empty, the other side is silent.
  std::function<void(int64_t)> during;
  std::function<void()> abortFn;
  int cursorDepth = 0;
};

// The checks run before anything is sent, and their order shows: without a connection, even the
// own ID gives the connection message.
TEST_F(OutgoingTest, CheckLadderRefusesWithItsMessageAndLeavesTheRoadIdle) {
  // An empty message means no warning at all. That holds for a viewer that is already open and for
  // a missing password, where the request just ends.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString hostId, pwd;
    QString message;
  } cases[] = {
      {"not connected", [this] { connected = false; }, "111111111", "host-pass-1", "You are not connected with the server"},
      {"self", [] {}, "999 000 111", "x-pass", "You cannot connect with yourself"},
      {"own ID in the box, another host given", [this] { idBox = " 999 000 111"; }, "111111111", "host-pass-1",
       "You cannot connect with yourself"},
      {"not connected comes before self", [this] { connected = false; }, "999000111", "x-pass",
       "You are not connected with the server"},
      {"invalid", [this] { idBox = "12"; }, "12345", "host-pass-1", "Invalid ID. Specifies a @1-digit numeric ID"},
      {"viewer open", [this] { openViewer = "111111111"; }, "111111111", "host-pass-1", ""},
      {"no password", [] {}, "111111111", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The defaults come back before each row arranges its own state; otherwise the lost connection
    // of the first row would refuse all the later ones.
    connected = true;
    idBox.clear();
    openViewer.clear();
    warnings.clear();
    c.arrange();
    connect(c.hostId, c.pwd);
    ASSERT_EQ(warnings.size(), c.message.isEmpty() ? 0u : 1u);
    if (!c.message.isEmpty()) { EXPECT_EQ(warnings[0].text, c.message); }
    EXPECT_FALSE(road->Busy());
    // The list isn't cleared between rows, so this also covers the rows before.
    EXPECT_TRUE(sent.empty());
  }
  // Another ID in the box does not stop a connection to the host given.
  idBox = QStringLiteral("555555555");
  // The offer is played from the first round on, so the wait ends at the second poll.
  during = [this](int64_t) { road->OnPeerMessage(QStringLiteral("111111111"), QStringLiteral("offer"), "{}"); };
  connect(QStringLiteral("111111111"), QStringLiteral("host-pass-1"));
  EXPECT_EQ(viewerOpened, std::vector<QString>{QStringLiteral("111111111")});
}

// A viewer of the host that is not connected (its host ended the session, or it tries to reach
// the host again) is not brought to the front: the attempt goes on, and the viewer gives way only
// once the host was found with the password given now, before the "init" goes out.
TEST_F(OutgoingTest, AViewerThatIsNotConnectedGivesWayOnlyOnceTheHostWasFound) {
  std::vector<std::pair<QString, int>> retired;  // the host, and the inits sent before
  // The count is taken inside the hook, at the moment the viewer gives way; counting after the
  // attempt couldn't tell which of the two came first.
  hooks.RetireViewerFn = [&](const QString& id) { retired.emplace_back(id, inits()); };
  road = std::make_unique<TOutgoingConnection>(clock, std::make_unique<TFakeOutgoingHooks>(hooks));
  connect(QStringLiteral("111111111"), QStringLiteral("not-the-pass"));
  EXPECT_TRUE(retired.empty()) << "a wrong password leaves the viewer as it is";
  EXPECT_EQ(inits(), 0);
  during = [this](int64_t) { road->OnPeerMessage(QStringLiteral("111111111"), QStringLiteral("offer"), "{}"); };
  connect(QStringLiteral("111111111"), QStringLiteral("host-pass-1"));
  ASSERT_EQ(retired.size(), 1u);
  // The 0 says that no "init" had gone out when the viewer was retired; the single one counted
  // below therefore came after it.
  EXPECT_EQ(retired[0], std::make_pair(QStringLiteral("111111111"), 0));
  EXPECT_EQ(inits(), 1);
  EXPECT_EQ(viewerOpened, std::vector<QString>{QStringLiteral("111111111")});
}

// A second request is made from inside the first one's wait, where the busy check would normally
// warn. The failed renewal has to end it earlier, with a text in the home label instead.
TEST_F(OutgoingTest, AnOperatorTokenThatCannotBeRenewedStopsTheRequestBeforeTheBusyCheck) {
  QString label;
  hooks.HomeLabelFn = [&label](const QString& t) { label = t; };
  bool renewable = true;
  hooks.RenewOperatorTokenFn = [&renewable] { return renewable; };
  road = std::make_unique<TOutgoingConnection>(clock, std::make_unique<TFakeOutgoingHooks>(hooks));
  during = [&](int64_t elapsed) {
    if (elapsed == 300) {
      // Renewal fails just for the nested request and is put back right after it, so the running
      // attempt isn't touched.
      renewable = false;
      connect(QStringLiteral("222222222"), QStringLiteral("ios-pass-22"));
      renewable = true;
    }
    if (elapsed == 600) road->OnPeerMessage(QStringLiteral("111111111"), QStringLiteral("offer"), "{}");
  };
  connect(QStringLiteral("111111111"), QStringLiteral("host-pass-1"));
  EXPECT_TRUE(warnings.empty()) << "the token is checked first: no busy warning";
  EXPECT_EQ(label, QStringLiteral("Unable to connect because you did not provide the OTP (your account is protected by 2FA)."));
  // The first attempt still ends in a connection, by the offer played at 600.
  EXPECT_TRUE(GV_NewConnectionParam.get().Connected);
}

// The sender decides whether the switches are part of the "init"; the values alone don't, as the
// row from the history shows, where they are set as well.
TEST_F(OutgoingTest, TheInitOfAnInvitationCarriesItsSwitchesAndOnlyThen) {
  struct Case {
    const char* name;
    QString sender, files, viewOnly, clipboard, approval;
    const char* expected;  // the switches' part of the envelope, or nullptr: none
  } cases[] = {
      {"invitation", "INVITE", "0", "1", "1", "1",
       R"("AllowFileSharing":"0","AllowOnlyVieving":"1","NeedApprovation":"1","ShareClipboard":"1","Invite":"1")"},
      {"invitation with everything off", "INVITE", "0", "0", "0", "0",
       R"("AllowFileSharing":"0","AllowOnlyVieving":"0","NeedApprovation":"0","ShareClipboard":"0","Invite":"1")"},
      {"the same switches from the history", "TFRHistory", "1", "1", "1", "1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the count below would include the "init" of earlier rows.
    sent.clear();
    during = [this](int64_t e) {
      if (e == 300) road->OnPeerMessage(QStringLiteral("111111111"), QStringLiteral("offer"), "{}");
    };
    TConnectRequest r;
    r.HostId = QStringLiteral("111111111");
    r.Pwd = QStringLiteral("host-pass-1");
    r.sender = c.sender;
    r.AllowFileSharing = c.files;
    r.AllowOnlyVieving = c.viewOnly;
    r.ShareClipboard = c.clipboard;
    r.NeedApprovation = c.approval;
    road->ConnectToHost(r);
    ASSERT_EQ(inits(), 1);
    QString init;
    for (const QString& t : sent)
      if (t.contains(QLatin1String("\"type\":\"init\""))) init = t;
    // The expected part is one unbroken piece of text, so the order of the switches is checked
    // along with their values. A switch that is off is still sent, as "0".
    if (c.expected) EXPECT_TRUE(init.contains(QLatin1String(c.expected))) << init.toStdString();
    else EXPECT_FALSE(init.contains(QLatin1String("Invite"))) << init.toStdString();
    EXPECT_FALSE(init.contains(QLatin1String("AllowFileSharing")) && !c.expected);
  }
}

// The second request is made from within the first one's wait. It differs in host, sender and
// switches, so any value it wrote into the shared parameters before being refused would show.
TEST_F(OutgoingTest, SecondRequestDuringTheAttemptIsRefusedAndChangesNothing) {
  during = [this](int64_t elapsed) {
    if (elapsed == 300) {
      TConnectRequest second;
      second.HostId = QStringLiteral("222222222");
      second.Pwd = QStringLiteral("ios-pass-22");
      second.sender = QStringLiteral("INVITE");
      second.AllowOnlyVieving = QStringLiteral("1");
      road->ConnectToHost(second);
      EXPECT_TRUE(road->Busy());
      // Checked right after the refusal, while the first attempt is still running; later its own
      // end could hide an overwritten value.
      EXPECT_EQ(GV_NewConnectionParam.get().IdTHost, QStringLiteral("111111111"));
      EXPECT_FALSE(GV_NewConnectionParam.get().FromInvite);
    }
    if (elapsed == 600) road->OnPeerMessage(QStringLiteral("111111111"), QStringLiteral("offer"), "{}");
  };
  connect(QStringLiteral("111111111"), QStringLiteral("host-pass-1"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, QStringLiteral("You are already trying to connect with a device, please wait"));
  EXPECT_EQ(warnings[0].closeMs, 3000);
  EXPECT_TRUE(GV_NewConnectionParam.get().Connected);
  EXPECT_FALSE(road->Busy());
}

// Each way an attempt can end is run on the same road, which must be idle again afterwards, with
// the cursor back and the right number of "init" texts sent.
TEST_F(OutgoingTest, AttemptOutcomes) {
  // The silent host of device "IOS" gets its "init" every 5 seconds until the 60-second time-out:
  // at 0, 5, and so on up to 55, which makes 12. A wrong password is refused before the first one,
  // hence 0.
  struct Case {
    const char* name;
    QString id, pwd;
    std::function<void(int64_t)> during;
    QString message;  // empty: succeeded
    int inits;
  } cases[] = {
      {"success", "111111111", "host-pass-1",
       [this](int64_t e) {
         // A reply of another computer does not end the wait.
         if (e == 90) road->OnPeerMessage(QStringLiteral("444444444"), QStringLiteral("offer"), "{}");
         if (e == 900) road->OnPeerMessage(QStringLiteral("111111111"), QStringLiteral("offer"), "{}");
       },
       "", 1},
      {"IDNOTFOUND", "111111111", "host-pass-1", [this](int64_t e) { if (e == 300) road->OnIdNotFound(); },
       "Unable to connect to @1. Target computer not found", 1},
      {"not allowed", "111111111", "host-pass-1",
       [this](int64_t e) {
         // The refusal of another computer at 60 must be ignored; the one from the host itself at
         // 300 ends the wait.
         if (e == 60) road->OnPeerMessage(QStringLiteral("444444444"), QStringLiteral("notallowed"), "{}");
         if (e == 300) road->OnPeerMessage(QStringLiteral("111111111"), QStringLiteral("notallowed"), "{}");
       },
       "You are not allowed to connect to @1", 1},
      {"abort", "111111111", "host-pass-1", [this](int64_t e) { if (e == 3000) abortFn(); },
       "Operation aborted by the user", 1},
      {"time-out", "111111111", "host-pass-1", nullptr,
       "Unable to connect to @1. Please wait a few minutes before you try again", 1},
      {"IOS silent", "222222222", "ios-pass-22", nullptr, "Unable to connect to @1. The device refused to connect", 12},
      {"wrong password", "111111111", "not-the-pass", nullptr, "Target computer not found or incorrect password", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    warnings.clear();
    viewerOpened.clear();
    // Filled before each row, so that an empty box after a success shows that the attempt cleared
    // it.
    pwdBox = QStringLiteral("typed");
    during = c.during;
    const int64_t start = clock->steadyMs();
    connect(c.id, c.pwd);
    EXPECT_FALSE(road->Busy());
    EXPECT_EQ(cursorDepth, 0);
    EXPECT_EQ(inits(), c.inits);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(warnings.empty());
      EXPECT_TRUE(GV_NewConnectionParam.get().Connected);
      EXPECT_EQ(viewerOpened, std::vector<QString>{c.id});
      EXPECT_TRUE(pwdBox.isEmpty());
      // The password is remembered as its digest once the connection succeeded. Reading it also
      // takes it out, so nothing is left for the rows that follow.
      EXPECT_EQ(remembered.GetLastHostPwd(c.id), SHA256Hex(c.pwd));
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, c.message);
    EXPECT_FALSE(GV_NewConnectionParam.get().Connected);
    // These two checks apply to attempts that got as far as the "init"; the wrong password fails
    // before that.
    if (c.inits > 0) {
      EXPECT_EQ(warnings[0].values, QStringList{c.id});
      EXPECT_EQ(warnings[0].closeMs, 10000);
    }
    // These two rows have no reply at all, so they have to last the full 60 seconds of the fake
    // clock. The others end by an event or before the wait.
    if (QString(c.name).contains(QLatin1String("time-out")) || QString(c.name).contains(QLatin1String("IOS"))) {
      EXPECT_GE(clock->steadyMs() - start, 60000);
    }
  }
}

TEST_F(OutgoingTest, IosHostAnsweringAfterResendsConnects) {
  during = [this](int64_t e) {
    // At 12 seconds the third "init" is out and the one due at 15 is not, so the count shows that
    // the resending stops with the reply.
    if (e == 12000) road->OnPeerMessage(QStringLiteral("222222222"), QStringLiteral("offer"), "{}");
  };
  connect(QStringLiteral("222222222"), QStringLiteral("ios-pass-22"));
  EXPECT_EQ(inits(), 3);  // at 0, 5 s and 10 s
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(GV_NewConnectionParam.get().Connected);
}

// Three attempts on the host with a one-time code: right at once, wrong and then right, and closed
// without a code. The replies set up first serve all of them.
TEST_F(OutgoingTest, OneTimeCodeAskedOnceWrongCodeAgainWithHintCancelQuiet) {
  during = [this](int64_t e) {
    if (e == 30) road->OnPeerMessage(QStringLiteral("333333333"), QStringLiteral("offer"), "{}");
  };
  otpCodes = {QStringLiteral("424242")};
  connect(QStringLiteral("333333333"), QStringLiteral("mfa-pass-33"));
  EXPECT_EQ(otpAsks, std::vector<bool>{false});
  EXPECT_TRUE(GV_NewConnectionParam.get().Connected);

  otpAsks.clear();
  otpCodes = {QStringLiteral("000000"), QStringLiteral("424242")};
  connect(QStringLiteral("333333333"), QStringLiteral("mfa-pass-33"));
  // The second question carries true, which lets the dialog say that the last code was wrong; the
  // retry itself raises no warning.
  EXPECT_EQ(otpAsks, (std::vector<bool>{false, true}));
  EXPECT_TRUE(GV_NewConnectionParam.get().Connected);
  EXPECT_TRUE(warnings.empty());

  otpAsks.clear();
  // The two attempts before did send, so the list is emptied to show that the cancelled one sends
  // nothing.
  sent.clear();
  connect(QStringLiteral("333333333"), QStringLiteral("mfa-pass-33"));  // no code: Close
  // Both codes were used up above, so the question is put once, answered with false, and the
  // attempt ends without a warning.
  EXPECT_EQ(otpAsks, std::vector<bool>{false});
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(road->Busy());
}

// The lockout is the service's own, reached by six refused passwords. It looks just like a wrong
// password, both in the text and in the error type, so the user isn't told that the ID is locked.
TEST_F(OutgoingTest, SixWrongPasswordsLockTheIdOutAndNothingIsSent) {
  for (int i = 0; i < 6; ++i) connect(QStringLiteral("111111111"), QStringLiteral("wrong-pass-%1").arg(i));
  // The right password is refused now as well, with the service's message.
  connect(QStringLiteral("111111111"), QStringLiteral("host-pass-1"));
  // Six wrong passwords and the refused right one give seven warnings.
  ASSERT_EQ(warnings.size(), 7u);
  for (const Warning& w : warnings) EXPECT_EQ(w.text, QStringLiteral("Target computer not found or incorrect password"));
  EXPECT_EQ(GV_NewConnectionParam.get().ErrorType, QStringLiteral("HNOTF"));
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(road->Busy());
  // A refused password must not be remembered, or the next click would offer it again.
  EXPECT_EQ(remembered.GetLastHostPwd(QStringLiteral("111111111")), QString());
}

TEST(OutgoingMessages, WhereIsHostMessagesAndQuality) {
  // The code "X" has no message of its own here; the 12175 in the failure text is what leads to
  // the TLS hint.
  EXPECT_EQ(OC_WhereIsHostMessage(QStringLiteral("X"), QStringLiteral("failure (12175)")),
            QStringLiteral("You should enable the TLS 1.1 and TLS 1.2 protocols"));
  EXPECT_EQ(OC_WhereIsHostMessage(QStringLiteral("MFA_INVALID"), QString()), QStringLiteral("Verification code not valid"));
  EXPECT_EQ(OC_WhereIsHostMessage(QStringLiteral("EX: "), QString()), QStringLiteral("Generic Server Error. Try again later"));
  using Q = TQXTCVideoQualty;
  // With no quality chosen, the attempt uses medium.
  EXPECT_EQ(OC_AttemptQuality(Q::VQ_NONE, "PC", "4.8.5.1"), Q::VQ_Medium);
  EXPECT_EQ(OC_AttemptQuality(Q::VQ_Poor, "PC", "4.6.5.1"), Q::VQ_Lower);
  EXPECT_EQ(OC_AttemptQuality(Q::VQ_Poor, "PC", "4.8.3.1"), Q::VQ_Lower);
  EXPECT_EQ(OC_AttemptQuality(Q::VQ_Poor, "PC", "4.8.5.1"), Q::VQ_Poor);
  EXPECT_EQ(OC_AttemptQuality(Q::VQ_Poor, "PC", "4.6.5"), Q::VQ_Poor);
  EXPECT_EQ(OC_AttemptQuality(Q::VQ_Poor, "IOS", "4.6.5.1"), Q::VQ_Poor);
  // 65000 ms are 65 seconds, shown as one minute and five; the ID is grouped in threes.
  EXPECT_EQ(TFMessageConnectionInProgress::ProgressText(65000, QStringLiteral("123456789")),
            QStringLiteral("01:05 - Connection in progress with 123 456 789 ..."));
}

}  // namespace
