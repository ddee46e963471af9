// The incoming road without the window: the order in which peer messages are told apart
// (the road registered in the router of peer messages beside a recording outgoing road and
// recording features), the approval of a request on a fake clock, the restricted list, and the
// routing of session messages between the WebRTC client, the outgoing road and nobody.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Clock.h"
#include "UN_IncomingConnection.h"
#include "UN_IncomingVars.h"
#include "UN_PeerMessageRouter.h"
#include "UN_RemoteScurityOptions.h"

namespace {

// Two well-formed nine-digit IDs: the tests let kPeer make the requests, while kOther is mostly
// the bystander whose messages must not affect kPeer.
constexpr const char* kPeer = "123456789";
constexpr const char* kOther = "987654321";

// Both clocks read one counter that moves only when told to, and sleepMs advances it instead of
// blocking, so the 30 s approval wait is tested without waiting.
class FakeClock final : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return now_.load(); }
  std::int64_t utcMs() override { return now_.load(); }
  void sleepMs(int ms) override { now_ += ms; }
  void Advance(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_{5'000'000};
};

// Records what the road asks of the WebRTC client and the session engine.
class FakeEngine final : public IIncomingEngine {
 public:
  // The actions asked of the engine, as text with their arguments and in call order, so a test can
  // compare a whole sequence at once. The queries CountPeer, ContainPeer and FindEndPoint leave no
  // entry.
  std::vector<QString> calls;
  // Filled by the tests alone: AddPeer does not add to it, so a computer counts as held only when
  // a test put it here beforehand.
  QStringList peers;
  int endpoint = 0;
  TPeerValues added;
  bool defaultIce = false;
  // Set: the preparation ends only when the test says (Prepared).
  bool holdPreparation = false;
  // The callback of a held preparation; it stays empty while holdPreparation is off.
  std::function<void(bool)> preparation;

  int CountPeer() override { return int(peers.size()); }
  bool ContainPeer(const QString& Id) override { return peers.contains(Id); }
  void CloseCall(const QString& Id) override { calls.push_back("CloseCall " + Id); }
  int FindEndPoint() override { return endpoint; }
  // Unless held, Done(true) runs inside this call, so the steps that follow the preparation are
  // already recorded when the request's message() returns.
  void InitializeClient(bool DefaultIce, TVideoCodec, std::function<void(bool)> Done) override {
    defaultIce = DefaultIce;
    calls.push_back("InitializeClient");
    if (holdPreparation) preparation = std::move(Done);
    else Done(true);
  }
  // Needs a held preparation, as calling an empty function throws. The member is emptied before
  // the callback runs, so a further preparation started from inside it would be kept and not
  // overwritten.
  void Prepared() { std::exchange(preparation, nullptr)(true); }
  // Keeps the values of the last peer added; the approval tests read the granted rights from
  // there.
  void AddPeer(const QString& Id, int EndPoint, const TPeerValues& Values, bool) override {
    added = Values;
    calls.push_back(QStringLiteral("AddPeer %1 %2").arg(Id).arg(EndPoint));
  }
  void CreateOffer(const QString& Id) override { calls.push_back("CreateOffer " + Id); }
  void CreateAnswer(const QString& Id, const QString& T, const QString& S) override {
    calls.push_back("CreateAnswer " + Id + " " + T + " " + S);
  }
  void SetRemoteSdp(const QString& Id, const QString& T, const QString& S) override {
    calls.push_back("SetRemoteSdp " + Id + " " + T + " " + S);
  }
  void AddIceCandidate(const QString& Id, const QString& Mid, const QString& Label, const QString& C) override {
    calls.push_back("AddIceCandidate " + Id + " " + Mid + " " + Label + " " + C);
  }
};

struct Road : IIncomingHooks {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeEngine engine;
  std::shared_ptr<ST_SecurityOptions> options = std::make_shared<ST_SecurityOptions>();
  // Returned for whichever ID is asked about; an empty text stands for an address this computer
  // has not learnt.
  QString knownAddress;
  std::vector<QString> sent;      // type and receiver of every text written to the server
  std::vector<TApprovalRequest> shown;
  QStringList closed;
  QStringList outgoing;           // "type from" handed to the outgoing road
  QStringList outgoingTexts;
  // An ID listed here makes ToOutgoing accept its messages; for others it records the message and
  // declines it.
  QStringList outgoingTakes;      // the IDs the outgoing road uses
  QStringList features;
  QStringList viewersClosed, disconnected;
  std::unique_ptr<TIncomingConnection> road;
  TPeerMessageRouter router;

  Road() {
    // File and clipboard sharing start switched on, so a right missing from a session comes from
    // the case under test. Security() returns this same object, so tests may change its fields
    // after construction, before they send the request.
    options->Loaded = true;
    options->ShareClipoard = true;
    options->AllowFileSharing = true;
    road = std::make_unique<TIncomingConnection>(clock, engine, *this);
    // The road first, then what the program registers after it: the outgoing road and the
    // features answered without a session.
    road->Register(router);
    using TSender = TPeerMessageRouter::TSender;
    // The result of ToOutgoing is dropped here: a "notallowed" counts as delivered whether or not
    // the outgoing road knows the sender.
    router.Route("notallowed", TSender::Anyone, [this](const TPeerEnvelope& M) { ToOutgoing(M.From, M.Type, M.Text); });
    // Here the result matters: it tells the router whether the outgoing road took the session
    // message.
    router.AddSessionReceiver([this](const TPeerEnvelope& M) { return ToOutgoing(M.From, M.Type, M.Text); });
    for (const char* f : {"invite", "session_invite", "AUTOELEVATE", "wol", "wolok"})
      router.Route(f, TSender::Anyone, [this](const TPeerEnvelope& M) { OtherFeature(M.Type, M.From, M.Payload()); });
  }

  std::shared_ptr<const ST_SecurityOptions> Security() override { return options; }
  QString KnownAddress(const QString&) override { return knownAddress; }
  void SendText(const QString& t) override {
    // The text is parsed back and shortened to type and receiver, so a refusal sent to kPeer reads
    // "notallowed 123456789".
    const TSignalJson j = TSignalJson::parse(t.toStdString());
    sent.push_back(SP_Str(j, "type") + " " + SP_Str(j, "to"));
  }
  TSignalOwnValues OwnValues() override {
    TSignalOwnValues v;
    v.id = QStringLiteral("555000111");
    return v;
  }
  void CloseViewerOf(const QString& Id) override { viewersClosed << Id; }
  bool ToOutgoing(const QString& From, const QString& Type, const QString& Text) {
    // Recorded before the decision, so outgoing lists what was offered to the outgoing road and
    // outgoingTexts only what it took.
    outgoing << Type + " " + From;
    if (!outgoingTakes.contains(From)) return false;
    outgoingTexts << Text;
    return true;
  }
  void OtherFeature(const QString& Type, const QString& From, const TSignalJson& P) {
    features << Type + " " + From + " " + QString::fromStdString(P.is_null() ? "null" : P.dump());
  }
  void ShowApproval(const TApprovalRequest& r) override { shown.push_back(r); }
  void CloseApproval(const QString& Id) override { closed << Id; }
  void BringToFront() override {}
  bool OwnRelayServer() override { return false; }
  bool ForceGdiCapture() override { return false; }
  bool IsController(const QString&) override { return false; }
  void DisconnectControl(const QString& Id) override { disconnected << Id; }

  // Builds a peer message addressed to 555000111, the ID that OwnValues reports. Extra is copied
  // last, so a key such as "from" in it would replace the standard one.
  static QString envelope(const QString& From, const QString& Type, TSignalJson Extra = TSignalJson::object()) {
    TSignalJson j = {{"msg", "message"}, {"from", From.toStdString()}, {"to", "555000111"}, {"type", Type.toStdString()}};
    for (auto it = Extra.begin(); it != Extra.end(); ++it) j[it.key()] = it.value();
    return QString::fromStdString(j.dump());
  }
  // Goes through the router as a received text would, so the registration order set up in the
  // constructor is tested along with the road itself.
  void message(const QString& From, const QString& Type, TSignalJson Extra = TSignalJson::object()) {
    router.OnPeerMessage(envelope(From, Type, std::move(Extra)));
  }
  // CreateOffer is the step by which the road starts a session, so its presence is taken as the
  // sign that the request was granted.
  bool offered(const QString& Id) const {
    for (const QString& c : engine.calls)
      if (c == "CreateOffer " + Id) return true;
    return false;
  }
};

// ---- approval ----

TEST(IncomingApproval, ByTableOnAFakeClock) {
  // One request per row: the host's own options, what the requester claims, what happens next and
  // the expected outcome.
  struct Case {
    const char* name;
    bool ownNeedAuth;
    bool ownViewOnly;
    TSignalJson claim;  // what the requester's envelope announces
    // What happens: 0 no answer, 1 Allow with (files, control, clipboard), 2 Refuse, 3 conerr of the
    // requester, 4 conerr of another computer, 5 30 s and 1 ms pass.
    int act;
    // Used by act 1 only. The rows show the order allow, files, control, clipboard: {true, true,
    // false, false} gives files, no clipboard and, as control is off, a view-only session.
    TApprovalAnswer answer;
    bool dialog, offer, refused;
    // Compared only in rows where offer is true; in the others they are fillers.
    bool files, viewOnly, clipboard;  // the rights of the session when offered
  } cases[] = {
      {"own option off: no dialog, own rights", false, false, TSignalJson::object(), 0, {}, false, true, false, true,
       false, true},
      {"requester claims approval in a plain request: ignored", false, true,
       {{"NeedApprovation", "1"}, {"AllowFileSharing", "1"}}, 0, {}, false, true, false, true, true, true},
      {"own option on: the dialog decides the rights", true, false, TSignalJson::object(), 1, {true, true, false, false},
       true, true, false, true, true, false},
      {"an invitation saying no approval cannot skip the dialog", true, false,
       {{"Invite", "1"}, {"NeedApprovation", "0"}}, 1, {true, false, true, true}, true, true, false, false, false,
       true},
      {"an invitation narrows but never widens", false, true,
       {{"Invite", "1"}, {"AllowOnlyVieving", "0"}, {"ShareClipboard", "0"}, {"NeedApprovation", "0"}}, 0, {}, false,
       true, false, true, true, false},
      {"refused", true, false, TSignalJson::object(), 2, {}, true, false, true, false, false, false},
      {"conerr of the requester ends the wait as a refusal", true, false, TSignalJson::object(), 3, {}, true, false,
       true, false, false, false},
      {"conerr of another computer leaves the dialog", true, false, TSignalJson::object(), 4, {}, true, false, false,
       false, false, false},
      {"no answer within 30 s is a refusal", true, false, TSignalJson::object(), 5, {}, true, false, true, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Road for each row, so no waiting request, clock time or recorded call carries over
    // to the next.
    Road r;
    r.options->NeedAuthToConn = c.ownNeedAuth;
    r.options->AllowOnlyViewing = c.ownViewOnly;
    // The options have to be set before this line, because the dialog or the offer comes about
    // inside this call.
    r.message(kPeer, "init", c.claim);
    EXPECT_EQ(r.shown.size(), c.dialog ? 1u : 0u);
    // While the dialog is open the request must be waiting and nothing may have been offered yet.
    if (c.dialog) {
      EXPECT_EQ(r.shown[0].Id, kPeer);
      EXPECT_TRUE(r.road->Waiting(kPeer));
      EXPECT_FALSE(r.offered(kPeer));
    }
    switch (c.act) {
      case 1: r.road->Answer(kPeer, c.answer); break;
      case 2: r.road->Answer(kPeer, TApprovalAnswer{}); break;
      case 3: r.message(kPeer, "conerr"); break;
      case 4: r.message(kOther, "conerr"); break;
      case 5:
        // Advancing the clock does nothing by itself; the road looks at the time in Tick. The
        // limit is exclusive: at exactly kApprovalMs the request still waits, and one millisecond
        // later the next Tick refuses it.
        r.clock->Advance(TIncomingConnection::kApprovalMs);
        r.road->Tick();
        EXPECT_TRUE(r.road->Waiting(kPeer)) << "30 s exactly still waits";
        r.clock->Advance(1);
        r.road->Tick();
        break;
      default: break;
    }
    EXPECT_EQ(r.offered(kPeer), c.offer);
    // A refusal shows as a "notallowed" text sent to the requester, which is how the other
    // computer learns of it.
    const bool refused = std::find(r.sent.begin(), r.sent.end(), QStringLiteral("notallowed ") + kPeer) != r.sent.end();
    EXPECT_EQ(refused, c.refused);
    // Allow, refuse, the requester's conerr and the timeout all end the wait and close the dialog
    // exactly once. Act 0 is left out, as its rows open no dialog.
    if (c.act >= 1 && c.act != 4) {
      EXPECT_FALSE(r.road->Waiting(kPeer));
      EXPECT_EQ(r.closed, QStringList{kPeer});
    }
    if (c.act == 4) { EXPECT_TRUE(r.road->Waiting(kPeer)); }
    if (c.offer) {
      EXPECT_EQ(r.engine.added.ShareFiles, c.files);
      EXPECT_EQ(r.engine.added.AllowOnlyWieving, c.viewOnly);
      EXPECT_EQ(r.engine.added.ShareClipboard, c.clipboard);
      if (c.act == 1) { EXPECT_FALSE(r.engine.added.PrivateMode); }
    }
  }
}

TEST(IncomingApproval, TheDialogStartsFromThisComputersOptions) {
  Road r;
  r.options->NeedAuthToConn = true;
  r.options->AllowFileSharing = false;
  r.options->AllowOnlyViewing = true;
  // The claimed rights are the opposite of the host's own, so a dialog filled from the envelope
  // would fail the checks below. Only the name and the address shown to the user come from the
  // requester.
  r.message(kPeer, "init", {{"computer_descr", "Front desk"}, {"ipaddress_public", "198.51.100.7"},
                            {"AllowFileSharing", "1"}, {"AllowOnlyVieving", "0"}});
  ASSERT_EQ(r.shown.size(), 1u);
  EXPECT_EQ(r.shown[0].ComputerName, "Front desk");
  EXPECT_EQ(r.shown[0].Address, "198.51.100.7");
  EXPECT_FALSE(r.shown[0].AllowFileSharing);
  EXPECT_TRUE(r.shown[0].AllowOnlyViewing);
  EXPECT_TRUE(r.shown[0].ShareClipboard);
  // A second request while the first waits opens no second dialog; its answer is still one.
  r.message(kPeer, "init");
  EXPECT_EQ(r.shown.size(), 1u);
  // The first answer ends the wait, so the second finds no request to decide and must not start
  // another offer.
  r.road->Answer(kPeer, TApprovalAnswer{true, false, true, false});
  r.road->Answer(kPeer, TApprovalAnswer{true, false, true, false});
  EXPECT_EQ(std::count(r.engine.calls.begin(), r.engine.calls.end(), QStringLiteral("CreateOffer ") + kPeer), 1);
}

TEST(IncomingApproval, SafeRightsWithoutOptions) {
  // With no options to read, the strictest rights apply: approval is needed, the session is
  // view-only, and files and clipboard stay closed.
  const TSignalSecurityDefaults d = IC_OwnRights(nullptr);
  EXPECT_TRUE(d.NeedApprovation);
  EXPECT_TRUE(d.AllowOnlyViewing);
  EXPECT_FALSE(d.ShareFiles);
  EXPECT_FALSE(d.ShareClipboard);
}

// ---- restricted list ----

TEST(IncomingRestrictedList, ByTable) {
  // Entries can be IDs or addresses, and spaces in an ID do not count: "123 456 789" admits
  // 123456789. An address admits only when this computer learnt it itself; the claimed one has no
  // effect in any row.
  struct Case {
    const char* name;
    bool on;
    QStringList entries;
    QString known;    // an address this computer learnt itself
    QString claimed;  // the address the requester declares
    bool allowed;
  } cases[] = {
      {"off", false, {}, "", "", true},
      {"on with no entries", true, {}, "", "", false},
      {"ID listed", true, {"111222333", "123456789"}, "", "", true},
      {"ID listed in groups of three", true, {"123 456 789"}, "", "", true},
      {"another ID listed", true, {"111222333"}, "", "", false},
      {"IP listed and known", true, {"198.51.100.7"}, "198.51.100.7", "", true},
      {"requester claims a listed IP", true, {"198.51.100.7"}, "", "198.51.100.7", false},
      {"requester claims a listed IP, known address differs", true, {"198.51.100.7"}, "203.0.113.9", "198.51.100.7",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    r.options->RestrictedArea = c.on;
    r.options->RestrictIpOrIDArea = c.entries;
    r.knownAddress = c.known;
    // The claim travels in the envelope, while the known address comes through the KnownAddress
    // hook, so the two sources can disagree, as in the last row.
    r.message(kPeer, "init", {{"ipaddress_public", c.claimed.toStdString()}});
    EXPECT_EQ(r.offered(kPeer), c.allowed);
    const bool refused = std::find(r.sent.begin(), r.sent.end(), QStringLiteral("notallowed ") + kPeer) != r.sent.end();
    EXPECT_EQ(refused, !c.allowed);
    // The list decides without asking the user: each row ends in an offer or a refusal, never in a
    // dialog.
    EXPECT_TRUE(r.shown.empty());
  }
}

// ---- routing ----

TEST(IncomingRouting, SessionMessagesByTable) {
  // The payload comes in both accepted forms: as JSON inside a text for the offer and the
  // candidate, and as a real object for the answer.
  const TSignalJson offer = {{"payload", R"({"type":"offer","sdp":"v=0 o"})"}};
  const TSignalJson answer = {{"payload", {{"type", "answer"}, {"sdp", "v=0 a"}}}};
  // The label is a number here and the id a text; both reach the engine as text, hence the "0 0"
  // in the expected call.
  const TSignalJson candidate = {{"payload", R"({"label":0,"id":"0","candidate":"candidate:1 1 udp"})"}};
  struct Case {
    const char* name;
    const char* from;
    const char* type;
    TSignalJson extra;
    QString engineCall;  // empty: the engine is not called
    bool toViewer;
  } cases[] = {
      {"offer of a held peer", kPeer, "offer", offer, "CreateAnswer 123456789 offer v=0 o", false},
      {"answer of a held peer", kPeer, "answer", answer, "SetRemoteSdp 123456789 answer v=0 a", false},
      {"candidate of a held peer", kPeer, "candidate", candidate, "AddIceCandidate 123456789 0 0 candidate:1 1 udp",
       false},
      {"other type of a held peer is ignored", kPeer, "hello", offer, "", false},
      {"offer of a computer being connected to", "222333444", "offer", offer, "", true},
      {"candidate of a computer being connected to", "222333444", "candidate", candidate, "", true},
      {"offer of anyone else is dropped", kOther, "offer", offer, "", false},
      {"a sender that is no ID is dropped", "12345678", "offer", offer, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    // kPeer is held by the engine and 222333444 belongs to the outgoing road. kOther is known to
    // neither, so its offer has no receiver.
    r.engine.peers << kPeer;
    r.outgoingTakes << "222333444";
    const QString text = Road::envelope(c.from, c.type, c.extra);
    r.router.OnPeerMessage(text);
    if (c.engineCall.isEmpty())
      EXPECT_TRUE(r.engine.calls.empty());
    else
      EXPECT_EQ(r.engine.calls, std::vector<QString>{c.engineCall});
    // The text must arrive exactly as received, because the outgoing road reads the envelope
    // itself.
    EXPECT_EQ(r.outgoingTexts, c.toViewer ? QStringList{text} : QStringList{}) << "handed on unchanged";
    // A dropped message gets no reply either, so the sender is not told that nobody took it.
    EXPECT_TRUE(r.sent.empty());
  }
}

TEST(IncomingRouting, TypesInTheirOrder) {
  Road r;
  // With approval needed, a message wrongly taken for "init" would open a dialog, which the checks
  // on shown below would catch.
  r.options->NeedAuthToConn = true;
  r.message(kOther, "notallowed");
  // It is passed on although outgoingTakes is empty, because this type has a route of its own.
  EXPECT_EQ(r.outgoing, QStringList{QStringLiteral("notallowed ") + kOther});
  for (const char* t : {"invite", "session_invite", "AUTOELEVATE", "wol", "wolok"})
    r.message(kOther, t, {{"payload", R"({"k":"v"})"}});
  // The payload was sent as text but reaches the features as a parsed object, in the order the
  // messages came.
  EXPECT_EQ(r.features, (QStringList{"invite 987654321 {\"k\":\"v\"}", "session_invite 987654321 {\"k\":\"v\"}",
                                     "AUTOELEVATE 987654321 {\"k\":\"v\"}", "wol 987654321 {\"k\":\"v\"}",
                                     "wolok 987654321 {\"k\":\"v\"}"}));
  // Types compare case-sensitively: "INIT" is a session message of nobody.
  r.message(kOther, "INIT");
  EXPECT_TRUE(r.shown.empty());
  // The outgoing road is offered it as an ordinary session message and declines, since it does not
  // use this ID.
  EXPECT_EQ(r.outgoing.last(), QStringLiteral("INIT ") + kOther);
  // Missing sender or type: nothing at all.
  const int before = int(r.outgoing.size());
  // The list already holds entries from the steps above, so its size is compared instead of
  // checking that it is empty.
  r.router.OnPeerMessage(R"({"msg":"message","type":"init"})");
  r.router.OnPeerMessage(R"({"msg":"message","from":"123456789"})");
  r.router.OnPeerMessage("not json");
  EXPECT_EQ(int(r.outgoing.size()), before);
  EXPECT_TRUE(r.shown.empty());
  EXPECT_TRUE(r.engine.calls.empty());
}

TEST(IncomingRouting, InitSteps) {
  // The client is prepared only when the engine holds no peer yet. The value of FindEndPoint then
  // decides: 0, 1 and 3 are usable slots, 20 means all are taken and ends the request silently,
  // and -1 means no engine and is answered with "notallowed".
  struct Case {
    const char* name;
    QStringList peers;
    int endpoint;
    std::vector<QString> calls;
    bool refused;
  } cases[] = {
      {"first controller prepares the client", {}, 0,
       {"InitializeClient", "AddPeer 123456789 0", "CreateOffer 123456789"}, false},
      {"a further controller does not", {"111222333"}, 3, {"AddPeer 123456789 3", "CreateOffer 123456789"}, false},
      {"a repeated request closes the old call", {"123456789"}, 1,
       {"CloseCall 123456789", "AddPeer 123456789 1", "CreateOffer 123456789"}, false},
      {"every endpoint slot taken: the request ends without an answer", {"111222333"}, 20, {}, false},
      {"no usable engine: told, not left waiting", {"111222333"}, -1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    r.engine.peers = c.peers;
    r.engine.endpoint = c.endpoint;
    r.message(kPeer, "init");
    EXPECT_EQ(r.engine.calls, c.calls);
    EXPECT_EQ(r.sent, c.refused ? std::vector<QString>{QStringLiteral("notallowed ") + kPeer} : std::vector<QString>{});
    // Holds in every row, also in the two where no session comes about.
    EXPECT_EQ(r.viewersClosed, QStringList{kPeer}) << "the viewer of the requester closes first";
  }
}

// The client's preparation for the first controller can wait for the network: requests taken
// meanwhile wait behind it (the client prepared once), in their order; a repeat takes the place
// of the waiting one; a "conerr" drops the waiting request of that computer only.
TEST(IncomingRouting, RequestsTakenWhileTheClientIsPreparedWaitForIt) {
  const QString third = QStringLiteral("111222333");
  struct Case {
    const char* name;
    // Sent after kPeer's "init" and before the preparation ends. In the third row kOther asks and
    // kPeer then sends "conerr", so only 987654321 is added afterwards.
    std::vector<std::pair<QString, QString>> meanwhile;  // type, from
    // Both computers get endpoint 0 because the fake returns the same slot each time; the rows
    // test order and number of calls, not how slots are given out.
    std::vector<QString> after;                            // the engine's calls once prepared
  } cases[] = {
      {"a second computer", {{"init", kOther}},
       {"AddPeer 123456789 0", "CreateOffer 123456789", "AddPeer 987654321 0", "CreateOffer 987654321"}},
      {"a repeat of the first", {{"init", kPeer}}, {"AddPeer 123456789 0", "CreateOffer 123456789"}},
      {"the first's conerr", {{"init", kOther}, {"conerr", kPeer}}, {"AddPeer 987654321 0", "CreateOffer 987654321"}},
      {"another's conerr", {{"init", kOther}, {"conerr", third}},
       {"AddPeer 123456789 0", "CreateOffer 123456789", "AddPeer 987654321 0", "CreateOffer 987654321"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    // Has to be set before the first "init", or the preparation would finish inside that call and
    // nothing would ever wait.
    r.engine.holdPreparation = true;
    r.message(kPeer, "init");
    for (const auto& [type, from] : c.meanwhile) r.message(from, type);
    EXPECT_EQ(r.engine.calls, std::vector<QString>{"InitializeClient"}) << "prepared once, nobody added yet";
    // Stops the test here when no callback was kept, since Prepared() would throw on an empty one.
    ASSERT_TRUE(r.engine.preparation);
    // Drops the "InitializeClient" entry, so that a second preparation would show up in the
    // comparison with the after column.
    r.engine.calls.clear();
    r.engine.Prepared();
    EXPECT_EQ(r.engine.calls, c.after);
    // Back to zero: no request is left behind in the queue once the preparation has ended.
    EXPECT_EQ(r.road->PreparingFor(), 0);
    EXPECT_TRUE(r.sent.empty());
  }
}

// A preparation that ends after the road is gone touches nothing.
TEST(IncomingRouting, APreparationEndingAfterTheRoadIsGoneIsDropped) {
  Road r;
  r.engine.holdPreparation = true;
  r.message(kPeer, "init");
  // The callback lives on in the engine after the road is destroyed. Prepared() then reports
  // success, and still no AddPeer or CreateOffer may follow.
  r.road.reset();
  r.engine.calls.clear();
  r.engine.Prepared();
  EXPECT_TRUE(r.engine.calls.empty());
}

TEST(IncomingRouting, RequestedQuality) {
  // Only the four exact names are recognised. An unknown name, an empty text and the lower-case
  // "vq_poor" all fall back to VQ_Medium.
  struct Case {
    const char* setting;
    TQXTCVideoQualty quality;
  } cases[] = {{"VQ_Poor", TQXTCVideoQualty::VQ_Poor},       {"VQ_Lower", TQXTCVideoQualty::VQ_Lower},
               {"VQ_Medium", TQXTCVideoQualty::VQ_Medium},   {"VQ_Highest", TQXTCVideoQualty::VQ_Highest},
               {"VQ_Ultra", TQXTCVideoQualty::VQ_Medium},    {"", TQXTCVideoQualty::VQ_Medium},
               {"vq_poor", TQXTCVideoQualty::VQ_Medium}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Road r;
    // The variable is global and keeps its value between rows. VQ_NONE is expected by no row, so a
    // request that failed to set the quality cannot pass on the value left by the row before.
    GV_RequestedVideoQuality = TQXTCVideoQualty::VQ_NONE;
    r.message(kPeer, "init", {{"VideoSetting", c.setting}});
    EXPECT_EQ(GV_RequestedVideoQuality.load(), c.quality);
  }
}

TEST(IncomingRouting, ConerrClosesOnlyAControllerOfTheSameComputer) {
  Road r;
  // Only kPeer is held by the engine, so the first "conerr" has no session to end and the second
  // one does.
  r.engine.peers << kPeer;
  r.message(kOther, "conerr");
  EXPECT_TRUE(r.disconnected.isEmpty());
  r.message(kPeer, "conerr");
  EXPECT_EQ(r.disconnected, QStringList{kPeer});
  EXPECT_TRUE(r.outgoing.isEmpty()) << "conerr is not handed to a viewer";
}

TEST(IncomingPayload, ByTable) {
  // A peer's payload nested 100,000 levels deep (200 KB) is refused before it is copied.
  const std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Only an object counts as a payload, so an array gives none although it is valid JSON. Text
  // before the first brace is skipped only when the device is "IOS": x={"a":"1"} gives {"a":"1"}
  // from there and nothing from a PC.
  struct Case {
    const char* name;
    TSignalJson envelope;
    const char* payload;  // dump of the result, or "none"
  } cases[] = {
      {"object", {{"payload", {{"a", "1"}}}}, R"({"a":"1"})"},
      {"object in a text", {{"payload", R"({"a":"1"})"}}, R"({"a":"1"})"},
      {"empty text", {{"payload", ""}}, "none"},
      {"absent", TSignalJson::object(), "none"},
      {"null", {{"payload", nullptr}}, "none"},
      {"text before the object from IOS", {{"device", "IOS"}, {"payload", R"(x={"a":"1"})"}}, R"({"a":"1"})"},
      {"text before the object from a PC", {{"device", "PC"}, {"payload", R"(x={"a":"1"})"}}, "none"},
      {"an array", {{"payload", "[1,2]"}}, "none"},
      {"nested too deep", {{"payload", deep}}, "none"},
      {"nested too deep after text from IOS", {{"device", "IOS"}, {"payload", "x=" + deep}}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = IC_PeerMessagePayload(c.envelope);
    // A missing result is turned into "none", so one text comparison covers both outcomes.
    EXPECT_EQ(p ? p->dump() : std::string("none"), c.payload);
  }
}

}  // namespace
