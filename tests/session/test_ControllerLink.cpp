// The controller link built alone, on a recording context and a recording transport: the
// viewers' registry, the close of a viewer's call (the viewer comes back even when the close
// fails), and what the host's connection tells a viewer.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeSessionContext.h"
#include "QXTCControllerLink.h"
#include "SessionTestSupport.h"
#include "WebrtcClientVcl.h"

namespace {

using session_test::FakeSessionContext;
using session_test::RecordingViewer;

// Builds a fresh link for each test, with hooks that read the fixture's own members. A test steers
// the link by changing transport, closeFails and calls, and reads the effects from closed, raised
// and the messages in ctx. The hooks capture this, so a changed member takes effect on the next
// hook call without rebuilding the link.
class ControllerLinkAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    TQXTCControllerLinkHooks h;
    h.HasTransport = [this] { return transport; };
    h.HasCall = [this](const QString& id) { return calls.count(id) > 0; };
    h.CloseCall = [this](const QString& id) {
      // Throws before anything is changed, so a failed close adds nothing to closed and leaves the
      // id in calls.
      if (closeFails) throw std::runtime_error("transport gone");
      closed.push_back(id.toStdString());
      // True just when the call was known, as erase returns the number of ids removed.
      return calls.erase(id) > 0;
    };
    h.Attach = [this](const std::shared_ptr<IWinViewer>&) { ++attached; };
    h.StatusChanged = [this](const QString& id, TPeerConnectionStatus s) { raised.emplace_back(id, s); };
    link = std::make_unique<TQXTCControllerLink>(ctx, std::move(h));
  }
  // Builds a host peer without placing it in the context or on a viewer; a test that needs it
  // there does so itself. The device text can be varied because the outcome of a state change
  // depends on it.
  static TPeerRef peer(const QString& id, const QString& device = "PC") {
    return std::make_shared<TPeer>(TPeer::TPrivate{}, nullptr, id, 0, device, TPeerType::TPType_Host);
  }

  FakeSessionContext ctx;
  std::unique_ptr<TQXTCControllerLink> link;
  bool transport = true;
  bool closeFails = false;
  std::set<QString> calls;
  std::vector<std::string> closed;
  int attached = 0;
  std::vector<std::pair<QString, TPeerConnectionStatus>> raised;
};

TEST_F(ControllerLinkAlone, TheRegistryHoldsOneViewerPerHost) {
  const auto v = std::make_shared<RecordingViewer>("H");
  EXPECT_FALSE(link->AddDViewer("H", nullptr));
  ASSERT_TRUE(link->AddDViewer("H", v));
  // A second viewer under a taken id is refused and does not replace the first, which the lookup
  // on the next line confirms.
  EXPECT_FALSE(link->AddDViewer("H", std::make_shared<RecordingViewer>("H")));
  EXPECT_EQ(link->getViewer("H"), v);
  EXPECT_EQ(link->getViewersCount(), 1);
  EXPECT_EQ(link->RemoveViewer("H"), v);
  EXPECT_EQ(link->RemoveViewer("H"), nullptr);
  EXPECT_EQ(link->getViewersCount(), 0);
}

TEST_F(ControllerLinkAlone, WithoutTransportTheRegistryTakesAndShowsNothing) {
  const auto v = std::make_shared<RecordingViewer>("H");
  ASSERT_TRUE(link->AddDViewer("H", v));
  // Transport goes away after H was registered, so the null and the zero below come from the
  // missing transport and not from an empty registry.
  transport = false;
  EXPECT_FALSE(link->AddDViewer("K", v));
  EXPECT_EQ(link->getViewer("H"), nullptr);
  EXPECT_EQ(link->getViewersCount(), 0);
  EXPECT_EQ(link->CloseViewerCall("H", true), nullptr);
  EXPECT_FALSE(link->ResetCalltoReconnect("H", false));
  EXPECT_TRUE(ctx.SentCopy().empty());
}

TEST_F(ControllerLinkAlone, LosingTheSignallingMarksViewersAndFreeingEmptiesTheRegistry) {
  const auto a = std::make_shared<RecordingViewer>("A");
  const auto b = std::make_shared<RecordingViewer>("B");
  ASSERT_TRUE(link->AddDViewer("A", a));
  ASSERT_TRUE(link->AddDViewer("B", b));
  // With false the viewers are marked but stay registered, hence the count of 2; with true they
  // are dropped.
  link->RemoveAllViewers(false);
  EXPECT_EQ(a->status, ViewerStatus::AutoConnectionFailed);
  EXPECT_EQ(b->status, ViewerStatus::AutoConnectionFailed);
  EXPECT_EQ(link->getViewersCount(), 2);
  link->RemoveAllViewers(true);
  EXPECT_EQ(link->getViewersCount(), 0);
}

TEST_F(ControllerLinkAlone, ClosingAViewersCallHandsTheViewerBack) {
  struct Case {
    bool known, sendWord, fails;
    std::vector<std::string> closes;
    size_t words;
  } const cases[] = {
      {true, true, false, {"H"}, 1},   // the close word, then the call closes
      {true, false, false, {"H"}, 0},  // no word asked for
      {false, true, false, {}, 0},     // no call: nothing to close, nothing sent
      {true, false, true, {}, 0},      // the close fails: the viewer comes back all the same
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.known << c.sendWord << c.fails);
    // The rows share one fixture, so what an earlier row left in these lists has to go before the
    // next is measured.
    ctx.Sent.clear();
    closed.clear();
    calls.clear();
    if (c.known) calls.insert("H");
    closeFails = c.fails;
    const auto v = std::make_shared<RecordingViewer>("H");
    // Also checks the row before: this add succeeds only if the previous close took its viewer out
    // of the registry.
    ASSERT_TRUE(link->AddDViewer("H", v));
    EXPECT_EQ(link->CloseViewerCall("H", c.sendWord), v);
    EXPECT_EQ(link->getViewer("H"), nullptr);
    EXPECT_EQ(closed, c.closes);
    const auto sent = ctx.SentCopy();
    // Stops the test on a wrong count, because sent[0] is read below when a word is expected.
    ASSERT_EQ(sent.size(), c.words);
    if (c.words) {
      EXPECT_EQ(sent[0].Text, "|Exec|CCall|");
    }
  }
}

TEST_F(ControllerLinkAlone, AResetLeavesTheViewerRegisteredWithoutItsPeer) {
  const auto v = std::make_shared<RecordingViewer>("H");
  ASSERT_TRUE(link->AddDViewer("H", v));
  const auto p = peer("H");
  ctx.Peers.insert("H", p);
  calls.insert("H");
  // The peer is set by hand here, so the null expected after the reset must be the work of the
  // reset itself.
  v->SetPeer(p);
  EXPECT_TRUE(link->ResetCalltoReconnect("H", false));
  EXPECT_EQ(v->GetPeer(), nullptr);
  EXPECT_EQ(link->getViewer("H"), v);
  // An unknown peer closes nothing and leaves the other viewers alone.
  v->SetPeer(p);
  EXPECT_FALSE(link->ResetCalltoReconnect("X", false));
  // The one entry dates from the first reset; the call for X added none.
  EXPECT_EQ(closed, std::vector<std::string>{"H"});
  EXPECT_EQ(v->GetPeer(), p);
}

TEST_F(ControllerLinkAlone, StateChangesReachTheViewerOfTheirHost) {
  struct Case {
    TWebrtcState state;
    const char* device;
    bool session0;
    // The expected lines in the order the viewer must get them. In each row SetPeer comes first,
    // so the viewer already has its peer when a disconnect or status follows. The 18 is the
    // ViewerStatus value cast to int by the recording viewer, so renumbering that enum changes
    // this text.
    std::vector<std::string> calls;
  } const cases[] = {
      {TWebrtcState::CONNECTED, "PC", false, {"SetPeer"}},
      {TWebrtcState::DISCONNECTED, "PC", false, {"SetPeer"}},
      {TWebrtcState::CLOSED, "IOS", false, {"SetPeer", "DisconnectedByTheHost toDisconnect"}},
      {TWebrtcState::FAILED, "PC", false, {"SetPeer", "SetStatus 18"}},
      {TWebrtcState::FAILED, "AND", true, {"SetPeer", "DisconnectedByTheHost toDisconnect", "SetStatus 18"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own id, H0 to H4, because viewers of earlier rows stay registered and a
    // repeated id would be refused.
    const QString id = QStringLiteral("H%1").arg(n++);
    SCOPED_TRACE(id.toStdString());
    const auto v = std::make_shared<RecordingViewer>(id);
    ASSERT_TRUE(link->AddDViewer(id, v));
    const auto p = peer(id, c.device);
    p->SetIsSession0(c.session0);
    raised.clear();
    link->PeerStatusChanged(p, c.state);
    EXPECT_EQ(v->GetPeer(), p);
    EXPECT_EQ(v->taken(), c.calls);
    ASSERT_EQ(raised.size(), 1u);
    // Compares the raised status with the one kept in the peer, so the two must agree whatever
    // state the row feeds in.
    EXPECT_EQ(raised[0].second, p->GetConnectionStatus());
  }
  // A host without a viewer: its state is still kept and raised.
  const auto lone = peer("L");
  // The last row's entry is still in the list and would make the count below 2.
  raised.clear();
  link->PeerStatusChanged(lone, TWebrtcState::CONNECTED);
  EXPECT_EQ(lone->GetConnectionStatus(), TPeerConnectionStatus::pcCONNECTED);
  EXPECT_EQ(raised.size(), 1u);
}

TEST_F(ControllerLinkAlone, TheHostsWordsReachItsViewer) {
  const auto v = std::make_shared<RecordingViewer>("H");
  ASSERT_TRUE(link->AddDViewer("H", v));
  link->HostCloseConnection("H", TReasonsToDisconnect::toUpdate);
  link->HostCloseConnection("X", TReasonsToDisconnect::toUpdate);  // no viewer: logged only
  link->SetGUIState("H", true);
  link->SetGUIState("H", true);  // unchanged: not set again
  // Four calls leave two lines: the word for X finds no viewer, and the repeated GUI state is
  // dropped before it reaches the setter.
  EXPECT_EQ(v->taken(), (std::vector<std::string>{"DisconnectedByTheHost toUpdate", "SetisRDPGUI 1"}));

  EXPECT_TRUE(link->ResponceContactToHost("H"));
  const auto sent = ctx.SentCopy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Peer, "H");
  EXPECT_EQ(sent[0].Text, "|IAMAL|");
}

}  // namespace
