// Invitations, remote elevation and wake-on-LAN requests without the window: what goes out,
// what a received message is allowed to do, and that the credentials of an elevation never
// reach a log (every log this binary writes is searched for them at its end).

#include <gtest/gtest.h>

#include <QDateTime>

#include <functional>
#include <optional>
#include <vector>

#include "CloudTestSupport.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_Invitations.h"
#include "UN_RemoteElevation.h"

namespace {

using corvane::test::cloud::RegisterSecret;

// A fixed UTC time lets the tests spell out expiries as text: 60 minutes later is 20261213110000.
const QDateTime kNow = QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0), Qt::UTC);
const QString kMe = QStringLiteral("111222333");
const QString kPeer = QStringLiteral("444555666");
const QString kTempPw = QStringLiteral("a1b2c3d");

TSignalJson parse(const QString& Text) { return TSignalJson::parse(Text.toStdString()); }
// The payload travels as JSON text inside the JSON envelope, so it takes a second parse to reach
// its fields.
TSignalJson payloadOf(const QString& Envelope) {
  const TSignalJson env = parse(Envelope);
  return TSignalJson::parse(SP_Str(env, "payload").toStdString());
}

// The codes' clock stands still at kNow unless a test moves it.
class ClockedTest : public ::testing::Test {
 protected:
  // GF_Clock() gives access to a clock shared by the whole program. The replacement reads the
  // fixture's now through this, so TearDown has to put the old clock back before the fixture is
  // destroyed, or later callers would read a dead object.
  void SetUp() override {
    saved_ = GF_Clock();
    GF_Clock() = [this] { return now; };
  }
  void TearDown() override { GF_Clock() = saved_; }
  // Assigning this moves the time for code that is already set up, because the clock reads it anew
  // at each call.
  QDateTime now = kNow;

 private:
  std::function<QDateTime()> saved_;
};

// One computer's invitations with recording hooks.
struct Computer {
  QString id;
  std::vector<QString> sent, asked, labels, notices;
  std::vector<std::pair<QString, QString>> reverted;
  std::vector<TStoredInvite> stored;
  std::vector<TConnectRequest> connects;
  bool storeOk = true;
  std::vector<std::function<void(bool)>> answers;  // of the questions asked
  int recounts = 0;
  // Declared last, so it is built after the recording members and destroyed before them; its hooks
  // write into those members. The hooks also keep a reference to this very Computer, so one must
  // not be moved once constructed.
  std::unique_ptr<TInvitations> inv;

  // Records what the invitations hand out; the codes' clock is the test's.
  class Hooks : public TInvitationHooks {
   public:
    explicit Hooks(Computer& C) : c(C) {}
    void SendText(const QString& t) override { c.sent.push_back(t); }
    TSignalOwnValues OwnValues() override {
      TSignalOwnValues v;
      v.id = c.id;
      return v;
    }
    QString TempPassword() override { return kTempPw; }
    // Goes through the replaced clock, so the time the invitations ask for and the time the codes
    // are checked against cannot drift apart.
    QDateTime NowUtc() override { return GF_Clock()().toUTC(); }
    // The question stands until the test answers it.
    void AskToConnectBack(const QString& from, std::function<void(bool)> answer) override {
      c.asked.push_back(from);
      c.answers.push_back(std::move(answer));
    }
    void RevertConnection(const QString& i, const QString& code) override { c.reverted.push_back({i, code}); }
    bool Store(const TStoredInvite& s) override {
      c.stored.push_back(s);
      return c.storeOk;
    }
    void Notice(const QString& title, const QString& text) override { c.notices.push_back(title + "|" + text); }
    void RecountUnread() override { ++c.recounts; }
    void HomeLabel(const QString& t) override { c.labels.push_back(t); }
    void ConnectToHost(const TConnectRequest& r) override { c.connects.push_back(r); }
    // Texts come back unchanged, so the expected labels and notices in the tests are the
    // untranslated ones.
    QString Translate(const QString& t) override { return t; }

   private:
    Computer& c;
  };

  explicit Computer(const QString& Id) : id(Id), inv(std::make_unique<TInvitations>(std::make_unique<Hooks>(*this))) {}
};

// ---- connect-back request ----

TEST_F(ClockedTest, ConnectBackRequestRoundTrip) {
  Computer sender(kMe);
  sender.inv->SendInviteToConnect(kPeer);
  ASSERT_EQ(sender.sent.size(), 1u);
  const TSignalJson env = parse(sender.sent[0]);
  EXPECT_EQ(SP_Str(env, "type"), QStringLiteral("invite"));
  EXPECT_EQ(SP_Str(env, "to"), kPeer);
  EXPECT_EQ(SP_Str(env, "from"), kMe);
  const QString code = SP_Str(payloadOf(sender.sent[0]), "code");
  // Scrambled: the plain text is expiry (now + 60 min, UTC), ID, temporary password.
  EXPECT_EQ(UnscrambleFromHex(code), QStringLiteral("20261213110000") + kMe + kTempPw);

  // The code is made once, by kMe at kNow, and reused by the cases. It holds the sender's ID, so a
  // message from 777888999 carrying it does not match. It expires at 11:00, so 61 minutes later,
  // at 11:01, it is refused. In the refused cases the user is not even asked.
  struct Case {
    const char* name;
    QString from;
    std::optional<QString> code;  // none: no payload
    int minutesLater;
    bool agree;
    bool asked, reverted;
  } cases[] = {
      {"agreed", kMe, code, 0, true, true, true},
      {"refused by the user", kMe, code, 0, false, true, false},
      {"sent by another computer", QStringLiteral("777888999"), code, 0, true, false, false},
      {"expired", kMe, code, 61, true, false, false},
      {"no payload", kMe, std::nullopt, 0, true, false, false},
      {"not a code", kMe, QStringLiteral("zz"), 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now = kNow.addSecs(c.minutesLater * 60);
    Computer peer(kPeer);
    TSignalJson payload;
    // Without a code the payload stays a default-constructed JSON value, which is how a message
    // without a payload looks to the receiver.
    if (c.code) payload["code"] = c.code->toStdString();
    // The handling returns while the question stands; the answer decides afterwards.
    EXPECT_EQ(peer.inv->ReceiveInvite(c.from, payload), c.asked);
    EXPECT_EQ(!peer.asked.empty(), c.asked);
    // Checked before the answers are given: asking alone must not start a connection.
    EXPECT_TRUE(peer.reverted.empty());
    // Where no question was asked the list is empty and nothing runs, so agree = true in those
    // cases shows that consent cannot make up for a bad code.
    for (auto& answer : peer.answers) answer(c.agree);
    ASSERT_EQ(peer.reverted.size(), c.reverted ? 1u : 0u);
    if (c.reverted) {
      EXPECT_EQ(peer.reverted[0].first, kMe);
      // The hook gets the code exactly as it was received, still scrambled.
      EXPECT_EQ(peer.reverted[0].second, code);
    }
    EXPECT_TRUE(peer.sent.empty());
  }
  // An answer that comes after the invitations are gone is dropped.
  Computer peer(kPeer);
  EXPECT_TRUE(peer.inv->ReceiveInvite(kMe, [&] {
    TSignalJson p;
    p["code"] = code.toStdString();
    return p;
  }()));
  ASSERT_EQ(peer.answers.size(), 1u);
  // Destroys the invitations while the test still holds the answer callback, as happens when a
  // question outlives them. The callback must notice this by itself instead of using the destroyed
  // object.
  peer.inv.reset();
  peer.answers[0](true);
  EXPECT_TRUE(peer.reverted.empty());
}

// ---- session invitations ----

TEST_F(ClockedTest, SessionInvitationsGoToEachIdUntilTheFirstThatIsNone) {
  // Spaces in an ID are dropped, so "444 555 666" is sent to 444555666. IDs are handled in order
  // and sending is not undone: with 12345678 in second place the first invitation has already gone
  // out, the third ID is not reached and the result is false. An empty list counts as success.
  struct Case {
    const char* name;
    QStringList ids;
    bool result;
    QStringList reached;
  } cases[] = {
      {"all", {"444 555 666", "777888999"}, true, {"444555666", "777888999"}},
      {"eight digits stops", {"444555666", "12345678", "777888999"}, false, {"444555666"}},
      {"empty list", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Computer me(kMe);
    EXPECT_EQ(me.inv->SendInviteToSession(c.ids, CT_TimeUnit::hours, 2, QStringLiteral("see you"), true, false, true,
                                          false),
              c.result);
    QStringList reached;
    for (const QString& t : me.sent) {
      EXPECT_EQ(SP_Str(parse(t), "type"), QStringLiteral("session_invite"));
      reached << SP_Str(parse(t), "to");
      const TSignalJson p = payloadOf(t);
      EXPECT_EQ(SP_Str(p, "note"), QStringLiteral("see you"));
      // Joins the four flags in the order they were passed to SendInviteToSession: true, false,
      // true, false gives "1010". A swapped pair of flags would show up here.
      EXPECT_EQ(SP_Str(p, "AllowFileSharing") + SP_Str(p, "AllowOnlyVieving") + SP_Str(p, "ShareClipboard") +
                    SP_Str(p, "NeedApprovation"),
                QStringLiteral("1010"));
    }
    EXPECT_EQ(reached, c.reached);
  }
}

// Checks the expiry inside the code for the different units, with no receiver involved.
TEST_F(ClockedTest, SessionInvitationValidityByUnit) {
  struct Case {
    CT_TimeUnit unit;
    int64_t value;
    QDateTime expiry;
  } cases[] = {
      {CT_TimeUnit::Seconds, 90, kNow.addSecs(90)},
      {CT_TimeUnit::minutes, 5, kNow.addSecs(300)},
      {CT_TimeUnit::hours, 3, kNow.addSecs(3 * 3600)},
      {CT_TimeUnit::days, 5, kNow.addDays(5)},
  };
  for (const Case& c : cases) {
    Computer me(kMe);
    ASSERT_TRUE(me.inv->SendInviteToSession({kPeer}, c.unit, c.value, QString(), false, false, false, false));
    // Session codes are encrypted with the invitation key, unlike the connect-back code, which is
    // only scrambled.
    const QString plain = DecryptWithPassword(SP_Str(payloadOf(me.sent.at(0)), "code"), GF_InvitationKey());
    // The plain text is a 14-digit UTC expiry, the inviter's ID and the SHA-256 digest of the
    // temporary password. For 5 minutes it begins with 20261213100500111222333. The password
    // itself is not in it, whereas the connect-back code does carry it.
    EXPECT_EQ(plain, c.expiry.toString(QStringLiteral("yyyyMMddHHmmss")) + kMe + SHA256Hex(kTempPw));
  }
}

TEST_F(ClockedTest, ReceivedSessionInvitationIsStoredOnlyWhenItIsTheSenders) {
  Computer inviter(kMe);
  ASSERT_TRUE(inviter.inv->SendInviteToSession({kPeer}, CT_TimeUnit::hours, 1, QStringLiteral("note"), true, true,
                                               false, true));
  // One genuine payload serves as the base; the faulty ones below are copies with a single change,
  // so a refusal can be traced to that change.
  const TSignalJson good = payloadOf(inviter.sent.at(0));
  TSignalJson undecodable = good;
  // Valid hex digits, so the refusal has to come from the decoding and not from the look of the
  // text.
  undecodable["code"] = "00ff00ff";
  TSignalJson noCode = good;
  noCode.erase("code");
  struct Case {
    const char* name;
    QString from;
    TSignalJson payload;
    int minutesLater;
    bool stored;
  } cases[] = {
      {"valid", kMe, good, 0, true},
      {"another sender", QStringLiteral("777888999"), good, 0, false},
      {"expired", kMe, good, 61, false},
      {"undecodable", kMe, undecodable, 0, false},
      {"no code", kMe, noCode, 0, false},
      {"no payload", kMe, TSignalJson(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The invitation was made at kNow for one hour, so 61 minutes later it is a minute past its
    // end.
    now = kNow.addSecs(c.minutesLater * 60);
    Computer me(kPeer);
    me.inv->ReceiveSessionInvite(c.from, c.payload);
    ASSERT_EQ(me.stored.size(), c.stored ? 1u : 0u);
    // Storing, the notice and the new unread count go together: a refused invitation causes none
    // of them, so the user sees no trace of it.
    EXPECT_EQ(me.notices.size(), c.stored ? 1u : 0u);
    EXPECT_EQ(me.recounts, c.stored ? 1 : 0);
    if (!c.stored) continue;
    const TStoredInvite& s = me.stored[0];
    EXPECT_EQ(s.remoteIdFrom, kMe);
    EXPECT_EQ(s.code, SP_Str(good, "code"));
    EXPECT_EQ(s.note, QStringLiteral("note"));
    // The inviter passed true, true, false, true, and the flags arrive as "1101" in the same
    // order.
    EXPECT_EQ(s.AllowFileSharing + s.AllowOnlyVieving + s.ShareClipboard + s.NeedApprovation, QStringLiteral("1101"));
    // Compared in UTC because the stored expiry may be held in another time zone. One hour from
    // kNow is 3600 seconds.
    EXPECT_EQ(s.dtScad.toUTC(), kNow.addSecs(3600));
    // 36 characters is the length of a UUID written without braces.
    EXPECT_EQ(s.id.size(), 36);
    // The recording hook joins title and text with "|". The title is the plain sender ID, while
    // the text shows the ID in groups of three digits.
    EXPECT_EQ(me.notices[0], kMe + QStringLiteral("|You have received an invite from 111 222 333"));
  }
  // A store that fails announces nothing.
  Computer full(kPeer);
  full.storeOk = false;
  full.inv->ReceiveSessionInvite(kMe, good);
  EXPECT_TRUE(full.notices.empty());
  EXPECT_EQ(full.recounts, 0);
}

TEST_F(ClockedTest, ConnectingWithAStoredInvitation) {
  Computer inviter(kMe);
  ASSERT_TRUE(inviter.inv->SendInviteToSession({kPeer}, CT_TimeUnit::minutes, 30, QString(), true, false, true, true));
  const QString code = SP_Str(payloadOf(inviter.sent.at(0)), "code");
  // The code is valid for 30 minutes, so it fails at 31. A code that cannot be decoded gets the
  // same label as an expired one, while an empty code is ignored without any label.
  struct Case {
    const char* name;
    QString code;
    int minutesLater;
    bool connects;
    QString label;
  } cases[] = {
      {"valid", code, 0, true, ""},
      {"expired", code, 31, false, "String validity expired"},
      {"undecodable", QStringLiteral("0123abcd"), 0, false, "String validity expired"},
      {"empty", QString(), 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now = kNow.addSecs(c.minutesLater * 60);
    Computer me(kPeer);
    // The permissions are passed separately as text because the code holds only the expiry, the
    // inviter's ID and the password digest. The host and password checked below are therefore
    // taken from the code.
    me.inv->ConnectionWithInviteCODE(c.code, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0"),
                                     QStringLiteral("1"), QStringLiteral("1"));
    // An empty label in a case means that HomeLabel must not be called at all, not that it is
    // called with empty text.
    EXPECT_EQ(me.labels, c.label.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.label});
    ASSERT_EQ(me.connects.size(), c.connects ? 1u : 0u);
    if (!c.connects) continue;
    const TConnectRequest& r = me.connects[0];
    EXPECT_EQ(r.HostId, kMe);
    EXPECT_EQ(r.Pwd, SHA256Hex(kTempPw));  // the digest, sent as already hashed
    EXPECT_EQ(r.Hashed_password, QStringLiteral("1"));
    EXPECT_EQ(r.sender, QStringLiteral("INVITE"));
    EXPECT_EQ(r.AllowFileSharing + r.AllowOnlyVieving + r.ShareClipboard + r.NeedApprovation, QStringLiteral("1011"));
  }
}

TEST(InviteBadge, UnreadCountShownOnTheBell) {
  // Going from 0 to 1 unread switches a disabled button on, and 0 switches an enabled one off
  // again. For several invitations the hint keeps its "@1" placeholder: 3 unread gives the text
  // "3" and the hint "You have @1 new invites".
  struct Case {
    int unread;
    bool enabledBefore;
    QString text;
    bool visible, enabled;
    QString hint;
  } cases[] = {
      {0, false, "0", false, false, ""},
      {-1, false, "-1", false, false, ""},  // a disabled button changes nothing but its text
      {0, true, "0", false, false, ""},
      {1, false, "1", true, true, "You have a new invite"},
      {3, true, "3", true, true, "You have @1 new invites"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unread);
    TBadgeState before;
    before.Enabled = c.enabledBefore;
    before.BadgeVisible = c.enabledBefore;
    const TBadgeState s = INV_Badge(c.unread, before);
    EXPECT_EQ(s.Text, c.text);
    EXPECT_EQ(s.BadgeVisible, c.visible);
    EXPECT_EQ(s.Enabled, c.enabled);
    EXPECT_EQ(s.Hint, c.hint);
  }
}

// ---- remote elevation ----

TEST(RemoteElevation, ActsOnlyForAConnectedControllerWithTheUsersConsentOrWithoutItWhenNotRequired) {
  const QString user = QStringLiteral("admin-user-x"), password = QStringLiteral("el-pass-Secret-7");
  // Registered before the first call that handles the credentials, so that the search of the logs
  // also covers what the rest of this test writes.
  RegisterSecret(password.toStdString());
  RegisterSecret(user.toStdString());
  // What goes out carries the credentials at the top level of the message.
  TSignalOwnValues me;
  me.id = kPeer;
  // Sent by kPeer, the controller, to kMe, the computer to be elevated. The cases below play the
  // receiving side with this same message, so sender and receiver have to agree on its fields.
  const QString message = RE_AutoElevateMessage(me, kMe, user, password, QStringLiteral("WORKGROUP"));
  const TSignalJson env = parse(message);
  EXPECT_EQ(SP_Str(env, "type"), QStringLiteral("AUTOELEVATE"));
  EXPECT_EQ(SP_Str(env, "el_username"), user);
  EXPECT_EQ(SP_Str(env, "el_password"), password);
  EXPECT_EQ(SP_Str(env, "el_domain"), QStringLiteral("WORKGROUP"));

  struct Case {
    const char* name;
    bool controller;
    bool withPassword;
    bool required;  // "Require confirmation to elevate"
    bool consent;
    // What the Elevate hook returns. Only 0 leads to the handover; 1 and 2 have their own notices,
    // while 3, 4 and 5 share the plain "Elevation failed". Where the elevation is not reached the
    // value plays no part.
    int result;
    bool asked, elevated, handedOver;
    QStringList notices;
  } cases[] = {
      {"started", true, true, true, true, 0, true, true, true, {"from*ID: 444 555 666"}},
      {"user says no", true, true, true, false, 0, true, false, false, {"from*ID: 444 555 666"}},
      {"not a controller", false, true, true, true, 0, false, false, false, {}},
      {"no password", true, false, true, true, 0, false, false, false, {}},
      {"not admin", true, true, true, true, 1, true, true, false, {"from*ID: 444 555 666", "Elevation failed: not admin user"}},
      {"wrong credentials", true, true, true, true, 2, true, true, false,
       {"from*ID: 444 555 666", "Elevation failed: incorrect credentials"}},
      {"error", true, true, true, true, 3, true, true, false, {"from*ID: 444 555 666", "Elevation failed"}},
      {"aborted", true, true, true, true, 4, true, true, false, {"from*ID: 444 555 666", "Elevation failed"}},
      {"not executed", true, true, true, true, 5, true, true, false, {"from*ID: 444 555 666", "Elevation failed"}},
      // Without confirmation the credentials alone decide; the sender is still checked.
      {"not required: started", true, true, false, false, 0, false, true, true, {"from*ID: 444 555 666"}},
      {"not required: wrong credentials", true, true, false, false, 2, false, true, false,
       {"from*ID: 444 555 666", "Elevation failed: incorrect credentials"}},
      {"not required: not a controller", false, true, false, true, 0, false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSignalJson received = parse(message);
    if (!c.withPassword) received.erase("el_password");
    bool asked = false, handedOver = false;
    std::vector<QString> credentials;
    QStringList notices;
    TElevationHooks h;
    h.IsConnectedController = [&](const QString& id) { return c.controller && id == kPeer; };
    h.ConsentRequired = [&] { return c.required; };
    // The question and the elevation without one wait until the handling has returned.
    std::function<void(bool)> answer;
    // Holds the work of an elevation that needs no consent, standing in for the event loop. The
    // test runs it by hand once the handling has returned.
    std::function<void()> later;
    h.AskConsent = [&](const QString& grouped, std::function<void(bool)> a) {
      EXPECT_EQ(grouped, QStringLiteral("444 555 666"));
      asked = true;
      answer = std::move(a);
    };
    h.Later = [&](std::function<void()> work) { later = std::move(work); };
    h.Elevate = [&](const QString& u, const QString& p, const QString& d, uint32_t& err) {
      // An empty list means that Elevate was not called, so one variable records both the call and
      // its arguments.
      credentials = {u, p, d};
      // Set in the successful case too: a result of 0 still hands over, so the outcome follows the
      // returned value and not the error code.
      err = 1326;
      return c.result;
    };
    h.Notice = [&](const QString& title, const QString& text) {
      EXPECT_EQ(title, QStringLiteral("Corvane 1.0"));
      notices << text;
    };
    h.NoticeTitle = [] { return QStringLiteral("Corvane 1.0"); };
    // Shortens the one long sentence to "from", which makes the expected notice "from*ID: 444 555
    // 666". Other texts pass through unchanged.
    h.Translate = [](const QString& t) {
      return t == QLatin1String("Received command to elevate this program to administrative privileges from")
                 ? QStringLiteral("from")
                 : t;
    };
    h.HandOverToElevatedCopy = [&] { handedOver = true; };
    // True means that the request was taken up, not that an elevation took place: it is also true
    // when the user then says no.
    EXPECT_EQ(RE_ReceiveAutoElevate(kPeer, received, h), c.controller && c.withPassword);
    EXPECT_EQ(asked, c.asked);
    // Nothing may be elevated or handed over while the message is still being handled; both belong
    // to the steps run below.
    EXPECT_TRUE(credentials.empty());
    EXPECT_FALSE(handedOver);
    // A case fills at most one of the two: answer when consent is required, later when it is not.
    // Refused requests fill neither.
    if (answer) answer(c.consent);
    if (later) later();
    EXPECT_EQ(bool(later), c.controller && c.withPassword && !c.required);
    EXPECT_EQ(!credentials.empty(), c.elevated);
    if (c.elevated) { EXPECT_EQ(credentials, (std::vector<QString>{user, password, QStringLiteral("WORKGROUP")})); }
    EXPECT_EQ(handedOver, c.handedOver);
    // Compares order as well as content. The notice naming the sender comes first and appears even
    // if the user then refuses or no confirmation is required, so a request that was taken up is
    // never silent.
    EXPECT_EQ(notices, c.notices);
  }
  // The log line is more exact than the notice: results 3 and 5 share one notice text but differ
  // here, and the error code is appended, so (3, 87) ends in "Err 87" and (5, 2) in "Not Execute
  // 2".
  EXPECT_EQ(RE_ElevationOutcome(3, 87).LogLine, QStringLiteral("Elevation failed: GC_MSG_ELEVATE Err 87"));
  EXPECT_EQ(RE_ElevationOutcome(5, 2).LogLine, QStringLiteral("Elevation failed: GC_MSG_ELEVATE Not Execute 2"));
  EXPECT_FALSE(RE_ElevationOutcome(0, 0).Forced);
}

// One elevation at a time, asked or not: a request while another one waits to start or runs is
// refused at once; once that one has run, or was dropped unrun, the next is taken.
TEST(RemoteElevation, ARequestWhileAnotherElevationWaitsOrRunsIsRefused) {
  RegisterSecret("el-pass-Other-8");
  TSignalOwnValues me;
  me.id = kPeer;
  const TSignalJson received =
      parse(RE_AutoElevateMessage(me, kMe, QStringLiteral("admin-user-y"), QStringLiteral("el-pass-Other-8"), QString()));
  // The hook reads this by reference, so changing it later in the test switches the same hooks
  // from the unasked way to the asked one.
  bool required = false;
  int elevations = 0, refusedWhileRunning = 0;
  std::vector<std::function<void()>> later;
  std::function<void(bool)> answer;
  TElevationHooks h;
  h.IsConnectedController = [](const QString& id) { return id == kPeer; };
  h.ConsentRequired = [&] { return required; };
  h.AskConsent = [&](const QString&, std::function<void(bool)> a) { answer = std::move(a); };
  h.Later = [&](std::function<void()> work) { later.push_back(std::move(work)); };
  // Sends the same request again from inside the running elevation, which has to be refused; if it
  // were taken, the count of refusals would fall behind. The failing result keeps the flow away
  // from HandOverToElevatedCopy, which this test leaves unset.
  h.Elevate = [&](const QString&, const QString&, const QString&, uint32_t&) {
    ++elevations;
    if (!RE_ReceiveAutoElevate(kPeer, received, h)) ++refusedWhileRunning;
    return int(TElevationResult::WrongCredentials);
  };

  EXPECT_TRUE(RE_ReceiveAutoElevate(kPeer, received, h));
  EXPECT_FALSE(RE_ReceiveAutoElevate(kPeer, received, h));  // the first waits to start
  ASSERT_EQ(later.size(), 1u);
  later.front()();
  EXPECT_EQ(elevations, 1);
  EXPECT_EQ(refusedWhileRunning, 1);
  later.clear();
  // Taken again although the elevation before it failed: having run is enough to make room for the
  // next one.
  EXPECT_TRUE(RE_ReceiveAutoElevate(kPeer, received, h));
  later.clear();  // dropped unrun (the window went)
  required = true;
  // This succeeds only if destroying the waiting work also gave up its claim. If the claim were
  // released only by running the work, a window closed in between would block later elevations for
  // good.
  EXPECT_TRUE(RE_ReceiveAutoElevate(kPeer, received, h));
  ASSERT_TRUE(answer);
  // With consent the elevation runs directly inside the answer and not through Later, which is why
  // the list is still empty at the end. The nested request is refused on this way too.
  answer(true);
  EXPECT_EQ(elevations, 2);
  EXPECT_EQ(refusedWhileRunning, 2);
  EXPECT_TRUE(later.empty());
}

// ---- wake-on-LAN ----

TEST(WakeOnLan, RequestActsForTrustedSendersAndTheAnswerTellsTheTruth) {
  TSignalOwnValues me;
  me.id = kMe;
  const QString request = RE_WolMessage(me, kPeer, QStringLiteral("aa:bb:cc:dd:ee:ff"), QStringLiteral("1"));
  EXPECT_EQ(SP_Str(parse(request), "type"), QStringLiteral("wol"));
  EXPECT_EQ(SP_Str(payloadOf(request), "mac_addresses"), QStringLiteral("aa:bb:cc:dd:ee:ff"));

  // Being on the same account or being a connected controller is enough by itself; a stranger has
  // neither, so nothing is woken. An answer needs more: it must have been asked for with "1", and
  // Wake must have reported that packets went out.
  struct Case {
    const char* name;
    bool sameAccount, controller;
    QString macs, give;
    bool packetsOut;
    bool woke, answered;
  } cases[] = {
      {"same account, answer asked", true, false, "aa:bb:cc:dd:ee:ff", "1", true, true, true},
      {"controller, no answer asked", false, true, "aa:bb:cc:dd:ee:ff", "0", true, true, false},
      {"stranger", false, false, "aa:bb:cc:dd:ee:ff", "1", true, false, false},
      {"no packet went out", true, false, "aa:bb:cc:dd:ee:ff", "1", false, true, false},
      {"empty list", true, false, "", "1", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList woken;
    std::vector<QString> sent;
    TWolHooks h;
    h.SameAccount = [&](const QString& id) { return c.sameAccount && id == kMe; };
    h.IsConnectedController = [&](const QString& id) { return c.controller && id == kMe; };
    // The returned value stands for whether a packet really left. When it is false the wake was
    // tried, but no "wolok" is sent, so the requester is not told of a success that did not
    // happen.
    h.Wake = [&](const QString& macs) {
      woken << macs;
      return c.packetsOut;
    };
    h.SendText = [&](const QString& t) { sent.push_back(t); };
    h.OwnValues = [] {
      TSignalOwnValues v;
      v.id = kPeer;
      return v;
    };
    // Built with the real sending function, so the field names used by sender and receiver are
    // tested against each other.
    TSignalJson payload = payloadOf(RE_WolMessage(me, kPeer, c.macs, c.give));
    RE_ReceiveWol(kMe, payload, h);
    EXPECT_EQ(!woken.isEmpty(), c.woke);
    ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(SP_Str(parse(sent[0]), "type"), QStringLiteral("wolok"));
      EXPECT_EQ(SP_Str(parse(sent[0]), "to"), kMe);
    }
  }
  // Without a payload nothing happens.
  TWolHooks trusting;
  trusting.SameAccount = [](const QString&) { return true; };
  // The sender is accepted here, so the refusal comes from the missing payload alone. Wake and
  // SendText are unset, and calling an empty std::function throws, so an attempt to act would fail
  // the test.
  EXPECT_FALSE(RE_ReceiveWol(kMe, TSignalJson(), trusting));
}

}  // namespace
