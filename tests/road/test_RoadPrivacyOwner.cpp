// Private mode belongs to the controller that turned it on. The supporter (the real program)
// turns it on; a second controller connects and streams the host's screen as well (a
// controller written from the protocol: signalling messages and a plain webrtcbin peer, which
// can send a refresh request, as no button of the program does). The supporter's leaving ends
// the black screen and the hold on the host's own keyboard and pointer while the second
// controller goes on streaming. Turned on by the second controller, a refresh request of its
// leaves both as they are.

#include <gtest/gtest.h>

#include "PlainController.h"
#include "RoadFiles.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "RoadPrivacy.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
using namespace corvane::test::signalling;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(RoadPrivacyOwner, TheOwnersLeavingEndsPrivateModeAndARefreshKeepsIt) {
  Road road;
  road.Host.SetSystemSetting(QStringLiteral("PrivateMode"), QStringLiteral("1"), 1);
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const int devices = physicalDevicesFree(road.Host.Display()).second;
  ASSERT_GT(devices, 0) << "Xvfb has its own keyboard and pointer";

  // The supporter turns private mode on.
  pressViewerButton(road, kPrivateModeButton);
  ASSERT_TRUE(road.Wait([&] { return blackWithMessage(road.Host.Screen()); }, kStepMs))
      << road.Host.AllLogs().right(4000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return physicalDevicesFree(road.Host.Display()).first == 0; }, kStepMs));

  // The second controller connects, keeps the session alive and receives the picture.
  PlainController second(road.svc);
  second.peer.onMessage = [&](const PlainPeer::Message& m) {
    if (m.bytes == bytesOf("0|ARUAL|")) second.peer.send("DataChannel_", bytesOf("0|IAMAL|"));
  };
  auto wait = [&](const std::function<bool()>& Cond, int TimeoutMs = kStepMs) {
    return road.Wait([&] {
      second.conn->Tick();
      return Cond();
    }, TimeoutMs);
  };
  ASSERT_TRUE(second.SignIn());
  QString lookupError;
  ASSERT_TRUE(second.Wait([&] { return second.LookUp(road.RestPort, road.Host.Id, road.Host.Password, lookupError); },
                          kStepMs))
      << lookupError.toStdString();
  second.Init(road.Host.Id);
  ASSERT_TRUE(wait([&] { return second.peer.frames.load() > 0 && second.peer.hasOpenChannel("DataChannel_"); }))
      << road.Host.AllLogs().right(6000).toStdString();

  // The supporter leaves; the second controller stays: the host's screen and devices are its
  // person's again, and the picture goes on.
  pressViewerButton(road, kDisconnectButton);
  ASSERT_TRUE(wait([&] { return road.HostControllerRemoved(); })) << road.Host.Log().right(4000).toStdString();
  EXPECT_TRUE(wait([&] {
    return findPattern(road.Host.Screen(), QRect(QPoint(0, 0), road.Host.Screen().size())).Shown() &&
           physicalDevicesFree(road.Host.Display()).first == devices;
  })) << road.Host.AllLogs().right(4000).toStdString();
  road.Host.SaveScreen(QStringLiteral("after_owner_left.png"));
  const auto frames = second.peer.frames.load();
  EXPECT_TRUE(wait([&] { return second.peer.frames.load() > frames; })) << "the second controller still streams";

  // The second controller turns private mode on and asks for a refresh: the stream starts
  // again, the screen stays black and the devices held.
  ASSERT_TRUE(second.peer.send("DataChannel_", bytesOf("0|CRBlScr|1|Private|Private mode|")));
  ASSERT_TRUE(wait([&] {
    return blackWithMessage(road.Host.Screen()) && physicalDevicesFree(road.Host.Display()).first == 0;
  })) << road.Host.AllLogs().right(4000).toStdString();
  const QString started = QStringLiteral("[StartStreaming] send mouse thread create ");
  const auto starts = road.Host.AllLogs().count(started);
  ASSERT_TRUE(second.peer.send("DataChannel_", bytesOf("0|UAreFreezed|")));
  ASSERT_TRUE(wait([&] { return road.Host.AllLogs().count(started) > starts; })) << "the host restarted its stream";
  EXPECT_TRUE(wait([&] {
    return blackWithMessage(road.Host.Screen()) && physicalDevicesFree(road.Host.Display()).first == 0;
  }, 30000)) << "after the refresh: devices free " << physicalDevicesFree(road.Host.Display()).first;
  road.Host.SaveScreen(QStringLiteral("after_refresh.png"));
}

}  // namespace
