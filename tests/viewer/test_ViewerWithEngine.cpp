// The viewer behind the real session engine (on the in-process fake engine library): the
// engine hands it its peer, the host's close words and desktop state reach its status, and
// its reconnection tears the call down through the engine.

#include <thread>

#include "ComponentFixture.h"
#include "QXTCWinViewer.h"

using session_test::DesktopControl;
using session_test::Values;

TEST_F(DesktopControl, TheViewerFollowsTheSessionEngine) {
  TViewerOptions o;
  o.Clock = clock;
  o.PanelFactory = NullPanelFactory();
  o.StartSupervision = false;
  auto viewer = TQXTCWinViewer::Create(nullptr, o);
  viewer->Connect(QStringLiteral("H"), ViewerStatus::Connecting);
  ASSERT_TRUE(dc->AddDViewer(QStringLiteral("H"), viewer));
  EXPECT_EQ(viewer->GetDesktopControl().get(), dc.get());
  const auto host = addPeerOffMain(QStringLiteral("H"), false, Values(40800001, "PC"));
  dc->ClientWebRTCOnStatusChanged(host, TWebrtcState::CONNECTING);
  EXPECT_EQ(viewer->GetPeer(), host);

  // The host's desktop goes and comes back.
  dc->SetGUIState(QStringLiteral("H"), false);
  EXPECT_EQ(viewer->Status(), ViewerStatus::RDPMinimized);
  dc->SetGUIState(QStringLiteral("H"), true);
  EXPECT_EQ(viewer->Status(), ViewerStatus::Connected);

  // The host closes to update: the next tick tears the call down through the engine.
  std::thread([&] { dc->ClientWebRTCReceiveData(host, QStringLiteral("|CCloseTU|")); }).join();
  EXPECT_EQ(viewer->Status(), ViewerStatus::DisconnectedToUpdate);
  EXPECT_FALSE(viewer->ControlConnectionStatus());
  EXPECT_EQ(viewer->GetPeer(), nullptr);
  EXPECT_FALSE(client->ContainPeer(QStringLiteral("H")));
  EXPECT_EQ(viewer->RenderPanel()->CounterMsg(), QStringLiteral("30"));

  // Losing the signalling connection marks the viewer; supervision then ends.
  dc->Disconnect();
  EXPECT_EQ(viewer->Status(), ViewerStatus::AutoConnectionFailed);
  EXPECT_TRUE(viewer->ControlConnectionStatus());
  EXPECT_EQ(dc->CloseViewerCall(QStringLiteral("H"), false), viewer);
}
