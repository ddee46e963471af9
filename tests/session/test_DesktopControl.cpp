// The desktop-control component against the client component on the in-process fake engine
// library: registration of controllers, streaming that follows them, closing calls, the
// viewers' reactions to state changes, and the component log.

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "ComponentFixture.h"
#include "RecordingFileTransfer.h"

namespace {

using session_test::DesktopControl;
using session_test::FakeClock;
using session_test::Values;
using session_test::OnMainThread;
using session_test::RecordingViewer;
using session_test::WaitFor;

TEST_F(DesktopControl, WithoutTransportAddPeerDoesNothing) {
  auto bare = TQXTCDesktopControl::Create(clock);
  EXPECT_EQ(bare->AddPeer("111111111", 0, true, 0, Values(), false), nullptr);
  EXPECT_EQ(bare->GetControls().Count(), 0);
  EXPECT_FALSE(bare->InStreaming());
  bare->ReqCloseCall("111111111");
  EXPECT_EQ(bare->getViewersCount(), 0);
}

TEST_F(DesktopControl, AControllerOnTheMainThreadIsRegisteredOffItAndStreamingStarts) {
  ASSERT_TRUE(OnMainThread());
  const auto peer = dc->AddPeer("123456789", 0, true, 0, Values(), true);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->GetPeerType(), TPeerType::TPType_Control);
  EXPECT_TRUE(client->ForceCGICapture());
  ASSERT_TRUE(WaitFor([&] { return addedIds().size() == 1 && dc->InStreaming(); }));
  EXPECT_EQ(addedIds(), std::vector<std::string>{"123456789"});
  EXPECT_FALSE(addedOnMain);
  TControlRef c;
  ASSERT_TRUE(dc->GetControls().TryGetControl("123456789", c));
  EXPECT_EQ(c->GetIp(), "1.2.3.4");
  EXPECT_EQ(c->GetComputerName(), "remote-pc");
  EXPECT_EQ(c->GetFullVersionRemote(), 40800001);
}

TEST_F(DesktopControl, TheSameControllerTwiceIsAddedOnce) {
  addPeerOffMain("A");
  addPeerOffMain("A");
  EXPECT_EQ(addedIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(dc->GetControls().Count(), 1);
  EXPECT_EQ(fake_engine::Count("rtc_create_source") + fake_engine::Count("rtc_create_virtual_source") > 0 ||
                dc->InStreaming(),
            true);
}

TEST_F(DesktopControl, APeerThisSideControlsIsNoController) {
  const auto peer = addPeerOffMain("H", false);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->GetPeerType(), TPeerType::TPType_Host);
  EXPECT_EQ(dc->GetControls().Count(), 0);
  EXPECT_FALSE(dc->InStreaming());
  EXPECT_TRUE(addedIds().empty());
}

// The close only marks the controller; the pointer thread's next pass takes the marked one out
// of the registry and raises the event, once.
TEST_F(DesktopControl, ClosingAKnownCallMarksTheControllerAndThePointerPassRemovesItOnce) {
  addPeerOffMain("A");
  TControlRef c;
  ASSERT_TRUE(dc->GetControls().TryGetControl("A", c));
  std::thread([&] { dc->ReqCloseCall("A"); }).join();
  EXPECT_TRUE(c->GetDisconnected());
  EXPECT_FALSE(client->ContainPeer("A"));
  EXPECT_EQ(fake_engine::Count("rtc_close"), 1);
  ASSERT_TRUE(WaitFor([&] { return deletedIds().size() == 1 && dc->GetControls().Count() == 0; }));
  EXPECT_EQ(deletedIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(fake_engine::Count("rtc_close"), 1);
}

TEST_F(DesktopControl, ClosingAnUnknownCallRemovesTheControllerOnTheMainThreadAfterStreamingStops) {
  addPeerOffMain("A");
  addPeerOffMain("B");
  ASSERT_TRUE(client->CloseCall("A", false));  // the transport forgot A already
  ASSERT_TRUE(dc->InStreaming());
  dc->ReqCloseCall("A");  // main thread: returns at once, the close runs on its own thread
  ASSERT_TRUE(WaitFor([&] { return deletedIds().size() == 1; }));
  EXPECT_EQ(deletedIds(), std::vector<std::string>{"A"});
  EXPECT_FALSE(deletedOffMain);
  EXPECT_TRUE(dc->InStreaming());  // B is still there
  EXPECT_EQ(stops.load(), 0);

  ASSERT_TRUE(client->CloseCall("B", false));
  dc->ReqCloseCall("B");
  ASSERT_TRUE(WaitFor([&] { return deletedIds().size() == 2; }));
  EXPECT_FALSE(dc->InStreaming());
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(dc->GetControls().Count(), 0);
}

TEST_F(DesktopControl, ClosingAnIdThatIsNoControllerRaisesNoEvent) {
  std::thread([&] { dc->ReqCloseCall("nobody"); }).join();
  EXPECT_TRUE(deletedIds().empty());
  EXPECT_EQ(stops.load(), 1);  // no controller: streaming is stopped all the same
}

TEST_F(DesktopControl, DisconnectKeepsControllersButMarksThem) {
  addPeerOffMain("A");
  addPeerOffMain("B");
  dc->Connect();
  EXPECT_TRUE(dc->Connected());
  dc->Disconnect();
  EXPECT_FALSE(dc->Connected());
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& c : dc->GetControls().ToArray())
      if (!c->GetDisconnected()) return false;
    return true;
  }));
  // The streaming's pointer thread takes marked controllers out; each one it removes is
  // reported, the others stay registered.
  EXPECT_TRUE(WaitFor([&] { return dc->GetControls().Count() + int(deletedIds().size()) == 2; }));
}

TEST_F(DesktopControl, StateChangesReachThePeerAndTheViewer) {
  struct Case {
    TWebrtcState state;
    TPeerConnectionStatus status;
    const char* device;
    std::vector<std::string> viewerCalls;
  };
  const std::vector<Case> cases = {
      {TWebrtcState::CONNECTED, TPeerConnectionStatus::pcCONNECTED, "PC", {}},
      {TWebrtcState::CHECKING, TPeerConnectionStatus::pcCHECKING, "PC", {}},
      {TWebrtcState::RNEW, TPeerConnectionStatus::pcNEW, "PC", {}},
      {TWebrtcState::DISCONNECTED, TPeerConnectionStatus::pcDISCONNECTED, "PC", {}},
      {TWebrtcState::DISCONNECTED, TPeerConnectionStatus::pcDISCONNECTED, "IOS", {"DisconnectedByTheHost toDisconnect"}},
      {TWebrtcState::CLOSED, TPeerConnectionStatus::pcCLOSED, "AND", {"DisconnectedByTheHost toDisconnect"}},
      {TWebrtcState::FAILED, TPeerConnectionStatus::pcFAILED, "PC", {"SetStatus 18"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const QString id = QStringLiteral("V%1").arg(n++);
    auto viewer = std::make_shared<RecordingViewer>(id);
    ASSERT_TRUE(dc->AddDViewer(id, viewer));
    EXPECT_FALSE(dc->AddDViewer(id, viewer));
    EXPECT_EQ(viewer->GetDesktopControl().get(), dc.get());
    std::vector<std::pair<QString, TPeerConnectionStatus>> raised;
    dc->OnPeerConnectionStatusChange.Set(
        [&](const QString& pid, TPeerConnectionStatus s) { raised.emplace_back(pid, s); });
    const auto peer = addPeerOffMain(id, false, Values(40800001, c.device));
    viewer->taken();
    raised.clear();  // a new peer reports CONNECTING by itself
    dc->ClientWebRTCOnStatusChanged(peer, c.state);
    EXPECT_EQ(peer->GetConnectionStatus(), c.status) << id.toStdString();
    EXPECT_EQ(raised, (std::vector<std::pair<QString, TPeerConnectionStatus>>{{id, c.status}}));
    EXPECT_EQ(viewer->taken(), c.viewerCalls) << id.toStdString();
  }
}

TEST_F(DesktopControl, AViewerWithoutPeerGetsTheOneThatReports) {
  auto viewer = std::make_shared<RecordingViewer>("V");
  ASSERT_TRUE(dc->AddDViewer("V", viewer));
  const auto peer = addPeerOffMain("V", false);
  dc->ClientWebRTCOnStatusChanged(peer, TWebrtcState::CONNECTING);
  EXPECT_EQ(viewer->GetPeer(), peer);
  // Reconnecting closes the call and leaves the viewer registered without its peer.
  dc->ResetCalltoReconnect("V", false);
  EXPECT_EQ(viewer->GetPeer(), nullptr);
  EXPECT_EQ(dc->getViewer("V"), viewer);
  EXPECT_FALSE(client->ContainPeer("V"));
  // Losing the signalling marks viewers; closing the viewer's call hands it back.
  dc->Disconnect();
  EXPECT_EQ(viewer->status, ViewerStatus::AutoConnectionFailed);
  EXPECT_EQ(dc->CloseViewerCall("V", false), viewer);
  EXPECT_EQ(dc->getViewersCount(), 0);
}

// A viewer's close hands the close word to the peer's text channel and closes the call at
// once: the transport lets what its channels were handed out after the close, so the thread that
// closes does not wait while the far side holds everything back (a queue that never empties).
TEST_F(DesktopControl, AViewersCloseSendsTheCloseWordWithoutWaitingForTheChannelToEmpty) {
  fake_engine::Settings().bufferedAmount = 1 << 20;
  const auto viewer = std::make_shared<RecordingViewer>("V");
  ASSERT_TRUE(dc->AddDViewer("V", viewer));
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    ASSERT_TRUE(addPeerOffMain("V", false));
    const int sleeps = clock->sleeps();
    const int closes = fake_engine::Count("rtc_close");
    if (reset)
      EXPECT_TRUE(dc->ResetCalltoReconnect("V", true));
    else
      EXPECT_EQ(dc->CloseViewerCall("V", true), viewer);
    const auto sent = fake_engine::SentMessages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().bytes, "0|Exec|CCall|");
    EXPECT_EQ(fake_engine::Count("rtc_close"), closes + 1);
    EXPECT_FALSE(client->ContainPeer("V"));
    EXPECT_EQ(clock->sleeps(), sleeps);
  }
}

TEST_F(DesktopControl, CloseWordsByReason) {
  struct Case {
    CT_TReasonsToDisconnect reason;
    const char* word;
  } const cases[] = {{CT_TReasonsToDisconnect::toUpdate, "|CCloseTU|"},
                     {CT_TReasonsToDisconnect::toRestart, "|CCloseTR|"},
                     {CT_TReasonsToDisconnect::toDisconnect, "|CClose|"},
                     {CT_TReasonsToDisconnect::toIstallService, "|CCloseIS|"},
                     {CT_TReasonsToDisconnect::toRefreshConnection, ""},
                     {CT_TReasonsToDisconnect::toChangeServer, ""},
                     {CT_TReasonsToDisconnect::toChangeDisplaySettings, "|CCloseDS|"},
                     {CT_TReasonsToDisconnect::toRestartSystem, "|CCloseRS|"}};
  for (const auto& c : cases) {
    const QString word = CloseWordForReason(c.reason);
    EXPECT_EQ(word, QString::fromLatin1(c.word));
    if (word.isEmpty()) continue;
    // The controller reads the same member back.
    EXPECT_EQ(ReasonFromCloseWord(word), EngineReasonFromProgram(c.reason));
  }
  EXPECT_EQ(ReasonFromCloseWord("|CCloseXX|"), std::nullopt);
}

TEST_F(DesktopControl, ConnectionWordsAreTakenOnlyFromTheirSide) {
  // A close word from a controller, and a close request from a host, are refused.
  auto viewer = std::make_shared<RecordingViewer>("H");
  ASSERT_TRUE(dc->AddDViewer("H", viewer));
  const auto host = addPeerOffMain("H", false);
  const auto control = addPeerOffMain("C", true);
  viewer->taken();
  std::thread([&] {
    dc->ClientWebRTCReceiveData(control, "|CCloseTU|");
    dc->ClientWebRTCReceiveData(host, "|Exec|CCall|");
  }).join();
  EXPECT_TRUE(viewer->taken().empty());
  EXPECT_TRUE(client->ContainPeer("H"));
  EXPECT_TRUE(client->ContainPeer("C"));
  // From the right side they act.
  std::thread([&] {
    dc->ClientWebRTCReceiveData(host, "|CCloseTU|");
    dc->ClientWebRTCReceiveData(control, "|Exec|CCall|");
  }).join();
  EXPECT_EQ(viewer->taken(), std::vector<std::string>{"DisconnectedByTheHost toUpdate"});
  EXPECT_FALSE(client->ContainPeer("C"));
}

TEST_F(DesktopControl, TheLogWritesErrorsAndForcedLinesAndDebugLinesOnlyInDebug) {
  QTemporaryDir dir;
  dc->SetLogPath(dir.path() + "/");
  dc->WriteLog("[T] before-on", true, true);
  dc->SetLogActive(true);
  dc->WriteLog("[T] plain-off", false, false);
  dc->WriteLog("[T] error", true, false);
  dc->WriteLog("[T] forced", false, true);
  dc->SetDebugOn(true);
  dc->WriteLog("[T] plain-debug", false, false);
  dc->SetLogActive(false);
  dc->WriteLog("[T] error-off", true, true);
  dc->SetLogActive(true);
  dc->WriteLog("[T] last", true, false);
  const QString file =
      dir.path() + "/QXTC_DControl_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
  QString text;
  ASSERT_TRUE(WaitFor([&] {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    text = QString::fromUtf8(f.readAll());
    return text.contains("[T] last");
  })) << file.toStdString();
  for (const char* in : {"[T] error", "[T] forced", "[T] plain-debug"}) EXPECT_TRUE(text.contains(in)) << in;
  for (const char* out : {"before-on", "plain-off", "error-off"}) EXPECT_FALSE(text.contains(out)) << out;
}

}  // namespace

namespace {

// An owner that goes releases the component and waits for its end, also when another thread
// holds it last: once Release returns the end has run completely (it let the client go), so
// nothing of the component runs after its owner, for instance while the program exits.
TEST_F(DesktopControl, ReleaseWaitsForTheEndWhenAnotherThreadHoldsTheComponentLast) {
  const auto transfer = std::make_shared<session_test::RecordingFileTransfer>();
  dc->SetFileTransfer(transfer);
  std::atomic<bool> released{false};
  std::thread holder([keep = dc, &released]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released.store(true);
    keep.reset();  // the last reference goes on this thread
  });
  EXPECT_TRUE(TQXTCDesktopControl::Release(dc));
  EXPECT_TRUE(released.load());
  EXPECT_FALSE(dc);
  EXPECT_EQ(client.use_count(), 1);
  EXPECT_FALSE(transfer->GetDesktopControl());
  holder.join();
  EXPECT_TRUE(TQXTCDesktopControl::Release(dc));  // nothing left to release
}

TEST_F(DesktopControl, TheFileTransferHoldsTheComponentWeaklyAndFollowsItsLog) {
  auto transfer = std::make_shared<session_test::RecordingFileTransfer>();
  dc->SetFileTransfer(nullptr);  // ignored
  dc->SetFileTransfer(transfer);
  EXPECT_EQ(dc->getFileTransfer(), transfer);
  EXPECT_EQ(transfer->GetDesktopControl().get(), dc.get());
  QTemporaryDir dir;
  dc->SetLogPath(dir.path() + "/");
  dc->SetDebugOn(true);
  dc->SetLogActive(true);
  EXPECT_EQ(transfer->logPath, dir.path() + "/");
  EXPECT_TRUE(transfer->logActive);
  EXPECT_TRUE(transfer->debugOn);
  // The transfer does not keep the component alive, and the component clears its reference.
  std::weak_ptr<TQXTCDesktopControl> weak = dc;
  dc.reset();
  EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
  EXPECT_EQ(transfer->GetDesktopControl(), nullptr);
  EXPECT_EQ(transfer->backReferenceSets, 2);
}

}  // namespace
