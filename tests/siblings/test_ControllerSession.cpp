// The controller's end of a session without a display: HELLO and its ICE list, the host added
// off the GUI thread, held peer messages and candidates, and the lines this side writes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "ControllerSession.h"
#include "UN_EncryptionHashingNetComp.h"
#include "EventPump.h"

namespace {

const QString kHost = QStringLiteral("123456789");

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  return corvane::test::pumpUntil(done, timeoutMs);
}

// Stands in for the WebRTC engine. Calls are noted by name in order, handed-in values stay in
// public fields, and a test plays the engine by firing OnSdp or OnCandidate itself. The call list
// has a lock because AddPeer runs on another thread than the test.
class FakeLink : public IControllerLink {
 public:
  bool EngineLoads = true;
  std::vector<CT_IceServer> Servers;
  bool RelayOnly = false;
  TOnSdp OnSdp;
  TOnCandidate OnCandidate;
  // Written on the adding thread without the lock, so read it only once the peer is known to be
  // added.
  QThread* AddPeerThread = nullptr;

  QStringList calls() const {
    std::lock_guard l(_lock);
    return _calls;
  }
  // Holds AddPeer until Release.
  void HoldAddPeer() { _held = true; }
  // The flag changes under the lock so that AddPeer cannot miss the change between testing it and
  // going to sleep; the wake-up comes after unlocking so the woken thread finds the mutex free.
  void Release() {
    {
      std::lock_guard l(_lock);
      _held = false;
    }
    _changed.notify_all();
  }

  // The comma notes the call first and then returns EngineLoads, so a failed load still shows up
  // in calls().
  bool CreateClient() override { return call(QStringLiteral("CreateClient")), EngineLoads; }
  void SetIceServers(const std::vector<CT_IceServer>& s) override { Servers = s, call(QStringLiteral("SetIceServers")); }
  void SetRelayOnly(bool On) override { RelayOnly = On, call(QStringLiteral("SetRelayOnly")); }
  // Empty callbacks are noted as ClearSignalling, which makes setting and letting go
  // distinguishable. The note must come before the moves, since a moved-from callback can no
  // longer be tested.
  void SetSignalling(TOnSdp a, TOnCandidate b) override {
    call(a ? QStringLiteral("SetSignalling") : QStringLiteral("ClearSignalling"));
    OnSdp = std::move(a);
    OnCandidate = std::move(b);
  }
  void Activate() override { call(QStringLiteral("Activate")); }
  void CreateSessionComponent() override { call(QStringLiteral("CreateSessionComponent")); }
  // While held, the wait gives up the lock, so calls() keeps working for the test. The entry is
  // written only after Release: "AddPeer 123456789 LNX" in the list means the hold is over.
  void AddPeer(const QString& Id, const TPeerValues& V) override {
    AddPeerThread = QThread::currentThread();
    std::unique_lock l(_lock);
    _changed.wait(l, [this] { return !_held; });
    _calls << QStringLiteral("AddPeer %1 %2").arg(Id, V.Device);
  }
  void CreateAnswer(const QString& Id, const QString& Sdp) override { call(QStringLiteral("CreateAnswer %1 %2").arg(Id, Sdp)); }
  void SetRemoteAnswer(const QString& Id, const QString& Sdp) override {
    call(QStringLiteral("SetRemoteAnswer %1 %2").arg(Id, Sdp));
  }
  void AddCandidate(const QString& Id, const QString& Mid, const QString& Label, const QString& C) override {
    call(QStringLiteral("AddCandidate %1 %2 %3 %4").arg(Id, Mid, Label, C));
  }

 private:
  void call(const QString& c) {
    std::lock_guard l(_lock);
    _calls << c;
  }
  mutable std::mutex _lock;
  std::condition_variable _changed;
  // Changed by HoldAddPeer without the lock, so call that before the HELLO that sets the adding
  // thread going.
  bool _held = false;
  QStringList _calls;
};

// Lines and Made are filled under Lock, because tests fire the engine's callbacks from a thread of
// their own. Events has no lock, so whatever appends to it must run on the thread that reads it.
class FakeOwner : public IControllerSessionOwner {
 public:
  QStringList Lines, Events;
  std::mutex Lock;
  TPipeHello Hello;
  bool SendLine(const TPipeJson& Line) override {
    std::lock_guard l(Lock);
    Lines << PipeLine(Line);
    return true;
  }
  QStringList lines() {
    std::lock_guard l(Lock);
    return Lines;
  }
  void EngineMissing() override { Events << QStringLiteral("EngineMissing"); }
  void Prepare(const TPipeHello& H, const TPipeJson&) override { Hello = H, Events << QStringLiteral("Prepare"); }
  TPeerValues PeerValues() override {
    TPeerValues v;
    v.Device = QStringLiteral("LNX");
    return v;
  }
  void PeerAdded() override { Events << QStringLiteral("PeerAdded"); }
  void AnswerMade() override { Events << QStringLiteral("AnswerMade"); }
  void CandidateMade(const QString& C) override {
    std::lock_guard l(Lock);
    Made << C;
  }
  void HostMessage(const TPipeJson& M) override { Events << QStringLiteral("HostMessage ") + PipeText(M, "type"); }
  QStringList Made;
};

// The payload is JSON text carried as a string inside the outer JSON, not a nested object. That is
// why the helpers below dump it first, and why a test can pass a payload that does not parse.
QString peerMessage(const char* type, const std::string& payload) {
  return PipeLine(TPipeJson{{"msg", "message"}, {"type", type}, {"payload", payload}});
}
QString offer(const char* sdp) { return peerMessage("offer", TPipeJson{{"type", "offer"}, {"sdp", sdp}}.dump()); }
QString answer(const char* sdp) { return peerMessage("answer", TPipeJson{{"type", "answer"}, {"sdp", sdp}}.dump()); }
// The label is a number and the id a string here; the link gets both as text, so c1 is noted as
// "AddCandidate 123456789 0 0 c1".
QString candidate(const char* c) {
  return peerMessage("candidate", TPipeJson{{"label", 0}, {"id", "0"}, {"candidate", c}}.dump());
}

// Each value probes one rule: a width above and a height below the bounds, one complete server
// with scrambled credentials, one with an empty URL, and one with a password but no user name and
// a port that is no number.
const QString kHello = QStringLiteral(
    R"({"command":"HELLO","hostpassword":"HP","THUMBNAIL_WIDTH":"5000","THUMBNAIL_HEIGHT":"-3","PromptForNote":"1",)"
    R"("servers":[{"id":"a","URL":"turn.test","username":"%1","password":"%2","port":"3479","Type":"turn","Trasport":"udp"},)"
    R"({"id":"b","URL":"","Type":"stun"},{"id":"c","URL":"stun.test","username":"","password":"ignored","port":"x","Type":"stun"}]})")
                            .arg(ScrambleToHex(QStringLiteral("user")), ScrambleToHex(QStringLiteral("secret")));

// Members are destroyed in reverse order, so the session goes before the owner it works with. The
// link is shared, so it can outlive the session while a thread is still inside AddPeer.
struct Session {
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  FakeOwner owner;
  std::unique_ptr<TControllerSession> s = std::make_unique<TControllerSession>(kHost, true, link, owner);
  // The host is added on another thread, so PeerReady is awaited while the event loop runs rather
  // than checked right after the HELLO.
  bool ready() {
    s->OnLine(kHello);
    return pumpUntil([this] { return s->PeerReady(); });
  }
};

}  // namespace

TEST(ControllerSession, HelloSetsUpTheEngineWithItsIceListAndAddsTheHostOffTheGuiThread) {
  Session t;
  ASSERT_TRUE(t.ready());
  EXPECT_EQ(t.link->calls(), (QStringList{"CreateClient", "SetIceServers", "SetRelayOnly", "SetSignalling", "Activate",
                                          "CreateSessionComponent", "AddPeer 123456789 LNX"}));
  EXPECT_NE(t.link->AddPeerThread, QCoreApplication::instance()->thread());
  EXPECT_EQ(t.owner.Events, (QStringList{"Prepare", "PeerAdded"}));
  EXPECT_TRUE(t.link->RelayOnly);
  // Servers without a URL are dropped; credentials are unscrambled, none without a user name.
  ASSERT_EQ(t.link->Servers.size(), 2u);
  EXPECT_EQ(t.link->Servers[0].URL, QStringLiteral("turn.test"));
  EXPECT_EQ(t.link->Servers[0].username, QStringLiteral("user"));
  EXPECT_EQ(t.link->Servers[0].password, QStringLiteral("secret"));
  // Ports arrive as text: "3479" becomes 3479, while the "x" of the last server becomes 0.
  EXPECT_EQ(t.link->Servers[0].port, 3479);
  EXPECT_EQ(t.link->Servers[0].TType, QStringLiteral("turn"));
  EXPECT_EQ(t.link->Servers[1].URL, QStringLiteral("stun.test"));
  EXPECT_TRUE(t.link->Servers[1].password.isEmpty());
  EXPECT_EQ(t.link->Servers[1].port, 0);
  // The thumbnail's size is bounded.
  EXPECT_EQ(t.owner.Hello.ThumbnailWidth, 1024);
  // The 5000 sent was cut to 1024, and -3 is raised to 0.
  EXPECT_EQ(t.owner.Hello.ThumbnailHeight, 0);
  EXPECT_TRUE(t.owner.Hello.PromptForNote);
  EXPECT_EQ(t.owner.Hello.HostPassword, QStringLiteral("HP"));

  // A second HELLO changes nothing.
  t.s->OnLine(kHello);
  EXPECT_EQ(t.link->calls().count(QStringLiteral("CreateClient")), 1);
}

TEST(ControllerSession, WithoutAnEngineTheOwnerIsToldAndNothingElseHappens) {
  Session t;
  t.link->EngineLoads = false;
  t.s->OnLine(kHello);
  t.s->OnLine(offer("v=0"));
  // Runs whatever the two lines may have queued; otherwise the checks below could pass merely
  // because nothing had run yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(t.link->calls(), QStringList{"CreateClient"});
  EXPECT_EQ(t.owner.Events, QStringList{"EngineMissing"});
}

TEST(ControllerSession, HostMessagesThatComeWhileThePeerIsAddedWaitForIt) {
  Session t;
  t.link->HoldAddPeer();
  t.s->OnLine(kHello);
  t.s->OnLine(offer("v=0 o"));
  t.s->OnLine(candidate("c1"));
  // Entries carry their arguments and contains() on a list compares whole entries, so the list is
  // joined to search for the bare call name.
  EXPECT_FALSE(t.link->calls().join('|').contains(QStringLiteral("CreateAnswer")));
  t.link->Release();
  ASSERT_TRUE(pumpUntil([&] { return t.s->PeerReady(); }));
  EXPECT_TRUE(t.link->calls().contains(QStringLiteral("CreateAnswer 123456789 v=0 o")));
  // PeerAdded ahead of both messages shows that they were held, and then handled in the order they
  // came.
  EXPECT_EQ(t.owner.Events, (QStringList{"Prepare", "PeerAdded", "HostMessage offer", "HostMessage candidate"}));
  // The candidate waits for our answer.
  EXPECT_EQ(t.s->HeldCandidates(), 1u);
}

TEST(ControllerSession, CandidatesWaitForTheHostsDescriptionThenGoInOrder) {
  struct Case {
    const char* name;
    std::function<void(Session&)> describe;
  };
  // Two ways to get a remote description: an offer that our side has answered, or an answer from
  // the host. Both must release the held candidates alike.
  const Case cases[] = {
      {"our answer made on an engine thread",
       [](Session& t) {
         t.s->OnLine(offer("o"));
         // The join means the callback has returned, not that the session has taken it in; the
         // pumping after describe() covers the rest.
         std::thread([&] { t.link->OnSdp(QStringLiteral("answer"), QStringLiteral("a=1")); }).join();
       }},
      {"the host's answer received", [](Session& t) { t.s->OnLine(answer("v=0 a")); }},
  };
  for (const Case& c : cases) {
    Session t;
    ASSERT_TRUE(t.ready()) << c.name;
    t.s->OnLine(candidate("c1"));
    t.s->OnLine(candidate("c2"));
    EXPECT_EQ(t.s->HeldCandidates(), 2u) << c.name;
    c.describe(t);
    ASSERT_TRUE(pumpUntil([&] { return t.s->RemoteDescription(); })) << c.name;
    // Comes after the description, so it is not held. Finding it last in the list proves c1 and c2
    // were passed on before it.
    t.s->OnLine(candidate("c3"));
    QStringList added;
    for (const QString& call : t.link->calls())
      if (call.startsWith(QStringLiteral("AddCandidate"))) added << call;
    EXPECT_EQ(added, (QStringList{"AddCandidate 123456789 0 0 c1", "AddCandidate 123456789 0 0 c2",
                                  "AddCandidate 123456789 0 0 c3"}))
        << c.name;
  }
}

TEST(ControllerSession, TheEnginesDescriptionAndCandidatesGoToTheMainProgramAsLines) {
  Session t;
  ASSERT_TRUE(t.ready());
  std::thread([&] {
    t.link->OnSdp(QStringLiteral("answer"), QStringLiteral("v=0\r\n"));
    t.link->OnCandidate(1, QStringLiteral("1"), QStringLiteral("candidate:2 1 UDP 9 127.0.0.1 6000 typ relay"));
  }).join();
  ASSERT_TRUE(pumpUntil([&] { return t.owner.Events.contains(QStringLiteral("AnswerMade")); }));
  // The numeric label 1 leaves as the text "1". In these raw strings \r\n is the JSON escape, not
  // real line ends, so the description stays within one line on the pipe.
  EXPECT_EQ(t.owner.lines(),
            (QStringList{R"({"command":"createsuccess","type":"answer","sdp":"v=0\r\n"})",
                         R"({"command":"candidate","label":"1","id":"1","candidate":"candidate:2 1 UDP 9 127.0.0.1 6000 typ relay"})"}));
  EXPECT_EQ(t.owner.Made, QStringList{"candidate:2 1 UDP 9 127.0.0.1 6000 typ relay"});

  // Once closed, the link's events are let go, and one the engine had in hand writes nothing.
  const auto inHand = t.link->OnCandidate;
  t.s->Close();
  EXPECT_FALSE(t.link->OnCandidate);
  inHand(0, QStringLiteral("0"), QStringLiteral("late"));
  EXPECT_EQ(t.owner.lines().size(), 2);
  EXPECT_EQ(t.link->calls().last(), QStringLiteral("ClearSignalling"));
}

TEST(ControllerSession, OtherLinesGoToTheTableAndBrokenOnesAreDropped) {
  Session t;
  QStringList handled;
  t.s->Commands().On(PipeCmd::DISEXT, [&](const TPipeJson& l) { handled << PipeCommandOf(l); });
  t.s->OnLine(offer("before hello"));  // no session yet
  t.s->OnLine(QStringLiteral("{\"command\":\"DISEXT\"}"));
  t.s->OnLine(QStringLiteral("{\"command\":\"NOSUCHWORD\"}"));
  t.s->OnLine(QStringLiteral("not json"));
  t.s->OnLine(QStringLiteral("[1,2]"));
  // Only the registered word reached its handler; the unknown command, the text that is not JSON
  // and the array left no trace.
  EXPECT_EQ(handled, QStringList{"DISEXT"});
  // The offer sent before the HELLO did not touch the link either.
  EXPECT_TRUE(t.link->calls().isEmpty());
  ASSERT_TRUE(t.ready());
  // A peer message whose payload is no object is not the session's.
  t.s->OnLine(peerMessage("offer", "no json"));
  EXPECT_FALSE(t.link->calls().join('|').contains(QStringLiteral("CreateAnswer")));
}

TEST(ControllerSession, ASessionThatGoesWhileItsPeerIsAddedIsNotTouchedAfterwards) {
  Session t;
  t.link->HoldAddPeer();
  t.s->OnLine(kHello);
  // AddPeer is still blocked here and is released only on the next line, so a destructor that
  // waited for the adding thread would hang this test.
  t.s.reset();
  t.link->Release();
  ASSERT_TRUE(pumpUntil([&] { return t.link->calls().join('|').contains(QStringLiteral("AddPeer")); }));
  // Gives a completion queued by the adding thread its chance to run; PeerAdded missing from the
  // events then shows that it was dropped.
  QCoreApplication::processEvents();
  EXPECT_EQ(t.owner.Events, QStringList{"Prepare"});
}
