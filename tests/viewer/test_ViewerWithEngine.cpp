// The viewer behind the real session engine (on the in-process fake engine library): the
// engine hands it its peer, the host's close words and desktop state reach its status, and
// its reconnection tears the call down through the engine.

#include <thread>

#include "ComponentFixture.h"
#include "QXTCWinViewer.h"

using session_test::DesktopControl;
using session_test::Values;
using session_test::FakeClock;
using session_test::WaitFor;

TEST_F(DesktopControl, TheViewerFollowsTheSessionEngine) {
  TViewerOptions o;
  o.Clock = clock;
  o.PanelFactory = NullPanelFactory();
  o.StartSupervision = false;
  auto viewer = TQXTCWinViewer::Create(nullptr, o);
  viewer->Link().Connect(QStringLiteral("H"), ViewerStatus::Connecting);
  ASSERT_TRUE(dc->AddDViewer(QStringLiteral("H"), viewer));
  EXPECT_EQ(viewer->GetDesktopControl().get(), dc.get());
  const auto host = addPeerOffMain(QStringLiteral("H"), false, Values(40800001, "PC"));
  dc->ClientWebRTCOnStatusChanged(host, TWebrtcState::CONNECTING);
  EXPECT_EQ(viewer->GetPeer(), host);

  // The host's desktop goes and comes back.
  dc->SetGUIState(QStringLiteral("H"), false);
  EXPECT_EQ(viewer->Link().Status(), ViewerStatus::RDPMinimized);
  dc->SetGUIState(QStringLiteral("H"), true);
  EXPECT_EQ(viewer->Link().Status(), ViewerStatus::Connected);

  // The host closes to update: the next tick tears the call down through the engine.
  std::thread([&] { dc->ClientWebRTCReceiveData(host, QStringLiteral("|CCloseTU|")); }).join();
  EXPECT_EQ(viewer->Link().Status(), ViewerStatus::DisconnectedToUpdate);
  EXPECT_FALSE(viewer->ControlConnectionStatus());
  EXPECT_EQ(viewer->GetPeer(), nullptr);
  EXPECT_FALSE(client->ContainPeer(QStringLiteral("H")));
  EXPECT_EQ(viewer->Frames().RenderPanel()->CounterMsg(), QStringLiteral("30"));

  // Losing the signalling connection marks the viewer; supervision then ends.
  dc->Disconnect();
  EXPECT_EQ(viewer->Link().Status(), ViewerStatus::AutoConnectionFailed);
  EXPECT_TRUE(viewer->ControlConnectionStatus());
  EXPECT_EQ(dc->CloseViewerCall(QStringLiteral("H"), false), viewer);
}

namespace {

std::shared_ptr<TQXTCWinViewer> PaintedViewer(const std::shared_ptr<FakeClock>& clock) {
  TViewerOptions o;
  o.Clock = clock;
  o.StartSupervision = false;
  auto viewer = TQXTCWinViewer::Create(nullptr, o);
  viewer->resize(640, 480);
  viewer->Link().Connect(QStringLiteral("H"), ViewerStatus::Connecting);
  return viewer;
}

// A remote frame as the transport leaves it in the peer, then its render event.
void DeliverFrame(TQXTCDesktopControl& dc, const TPeerRef& peer, const std::vector<std::uint8_t>& px, int w, int h) {
  {
    std::lock_guard l(TPeer::FrameLock());
    peer->SetFrame(px.data(), w, h, 4, 0);
  }
  std::thread([&] { dc.ClientWebRTCRenderFrame(nullptr, false, false, 0, peer->GetIdPeer(), w, h); }).join();
}

}  // namespace

TEST_F(DesktopControl, FramesReachTheViewersPanel) {
  auto viewer = PaintedViewer(clock);
  ASSERT_TRUE(dc->AddDViewer(QStringLiteral("H"), viewer));
  const auto host = addPeerOffMain(QStringLiteral("H"), false, Values(40800001, "PC"));
  std::vector<std::pair<int, int>> resized;
  viewer->Frames().OnChangeMonitorResolution = [&](IWinViewer*, int w, int h) { resized.emplace_back(w, h); };

  // Width 0: nothing reaches the viewer.
  std::vector<std::uint8_t> px(4 * 2 * 4, 0);
  DeliverFrame(*dc, host, px, 0, 2);
  EXPECT_EQ(viewer->GetDesktopHostWidth(), 0);
  EXPECT_TRUE(resized.empty());

  // The first frame sets the desktop size (on the main thread); the next one is drawn.
  for (std::size_t i = 0; i < px.size(); i += 4) px[i + 2] = 0xC0;  // a red picture (BGRA)
  DeliverFrame(*dc, host, px, 4, 2);
  ASSERT_TRUE(WaitFor([&] { return viewer->GetDesktopHostWidth() == 4; }));
  EXPECT_EQ(resized, (std::vector<std::pair<int, int>>{{4, 2}}));
  DeliverFrame(*dc, host, px, 4, 2);
  EXPECT_EQ(viewer->Link().Status(), ViewerStatus::Connected);
  const auto* img = viewer->getImage();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img[2], 0xC0);
  EXPECT_EQ(resized.size(), 1u);

  // After a host close, frames are ignored.
  viewer->SetStatus(ViewerStatus::DisconnectedByHost);
  const std::vector<std::uint8_t> bigger(4 * 8 * 8, 0x70);
  DeliverFrame(*dc, host, bigger, 8, 8);
  QCoreApplication::processEvents();
  EXPECT_EQ(viewer->GetDesktopHostWidth(), 4);
  EXPECT_EQ(viewer->Link().Status(), ViewerStatus::DisconnectedByHost);
  EXPECT_TRUE(dc->CloseViewerCall(QStringLiteral("H"), false));
}

TEST_F(DesktopControl, PointerAndDisplayModesReachTheViewer) {
  auto viewer = PaintedViewer(clock);
  ASSERT_TRUE(dc->AddDViewer(QStringLiteral("H"), viewer));
  const auto host = addPeerOffMain(QStringLiteral("H"), false, Values(40800001, "PC"));

  // A standard pointer by name, with the host's desktop state.
  QPoint at(30, 40);
  dc->SetCursorView(QStringLiteral("H"), QStringLiteral("OCR_IBEAM"), at, true, true, true, false);
  EXPECT_EQ(viewer->GetScreeCursroName(), QStringLiteral("OCR_IBEAM"));
  EXPECT_EQ(viewer->GetScreeCursroPosition(), at);
  EXPECT_TRUE(viewer->GetScreeCursroIconChanged());
  EXPECT_TRUE(viewer->Link().isRDPGUI());
  EXPECT_TRUE(viewer->Input().AltKeyboard());
  EXPECT_TRUE(viewer->Input().CapsLockActive());

  // A cursor pack: name, hot spot and PNG image; the same image again changes nothing.
  const QByteArray png = QByteArray("\x89PNG-image", 10);
  QByteArray pack = QByteArrayLiteral("CUSTOM");
  pack.append(char(0)).append(char(3)).append(char(1)).append(char(2)).append(png);
  dc->ClientWebRTCReceiveCustomScreenIcon(host, pack);
  ASSERT_NE(viewer->GetScreeCursroImage(), nullptr);
  EXPECT_EQ(*viewer->GetScreeCursroImage(), png);
  EXPECT_EQ(viewer->GetScreeCursroName(), QStringLiteral("CUSTOM"));
  EXPECT_EQ(viewer->Frames().RenderPanel()->CursorRecord().xHotspot, 3u);
  EXPECT_EQ(viewer->Frames().RenderPanel()->CursorRecord().yHotspot, 258u);
  EXPECT_EQ(viewer->GetScreeCursroPosition(), at);
  const auto shared = viewer->GetScreeCursroImage();
  dc->ClientWebRTCReceiveCustomScreenIcon(host, pack);
  EXPECT_EQ(viewer->GetScreeCursroImage(), shared);
  // A pack of ten bytes or less is refused.
  dc->ClientWebRTCReceiveCustomScreenIcon(host, pack.left(10));
  EXPECT_EQ(viewer->GetScreeCursroImage(), shared);

  // The custom pointer moves and keeps its image.
  QPoint moved(5, 6);
  dc->SetCursorView(QStringLiteral("H"), QStringLiteral("CUSTOM"), moved, false, false, false, false);
  EXPECT_EQ(viewer->GetScreeCursroName(), QStringLiteral("CUSTOM"));
  EXPECT_EQ(viewer->GetScreeCursroPosition(), moved);
  EXPECT_EQ(viewer->GetScreeCursroImage(), shared);
  EXPECT_FALSE(viewer->Input().CapsLockActive());

  // Display modes and a resolution change.
  TQXTCScreenResolutions received;
  viewer->Frames().OnReceiveMonitorResolution = [&](IWinViewer*, const TQXTCScreenResolutions& l) { received = l; };
  std::pair<int, int> changed;
  viewer->Frames().OnChangeMonitorResolution = [&](IWinViewer*, int w, int h) { changed = {w, h}; };
  const TQXTCScreenResolutions modes = {{QStringLiteral("0"), QStringLiteral("1920x1080")},
                                        {QStringLiteral("1"), QStringLiteral("1280x720")}};
  dc->SetScreenResolutions(QStringLiteral("H"), modes);
  EXPECT_EQ(received, modes);
  EXPECT_EQ(viewer->Frames().ScreenSettings(), modes);
  dc->ViewerOnChangeMonitorResolution(QStringLiteral("H"), 1280, 720);
  EXPECT_EQ(changed, std::make_pair(1280, 720));
  // Another host's words do not reach this viewer.
  dc->SetScreenResolutions(QStringLiteral("other"), {});
  EXPECT_EQ(viewer->Frames().ScreenSettings(), modes);
  EXPECT_TRUE(dc->CloseViewerCall(QStringLiteral("H"), false));
}
