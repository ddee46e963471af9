// Private mode as the supporter uses it: the viewer's "Private mode" button turns the host's
// screen black with the supporter's message while the viewer goes on showing the host's
// desktop and the supporter's clicks still act there; the host's own keyboard and pointer are
// held meanwhile. Pressed again, both come back.

#include <gtest/gtest.h>

#include "RoadFiles.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "RoadPrivacy.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The supporter clicks where the viewer shows the host's point P: the host's window gets it.
bool clickReaches(Road& road, const QPoint& P) {
  const QPoint at = road.ViewerPointOf(P);
  if (at.isNull()) return false;
  road.Pattern->Clear();
  clickAt(road.Supporter.Display(), at.x(), at.y());
  return road.Pattern->WaitFor([&] { return !road.Pattern->Clicks().isEmpty(); }, 30000);
}

TEST(RoadPrivacy, PrivateModeBlacksTheHostsScreenWhileTheViewerSeesAndActs) {
  Road road;
  // The host's owner allows private mode (a setting of the computer).
  road.Host.SetSystemSetting(QStringLiteral("PrivateMode"), QStringLiteral("1"), 1);
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.HostHasController(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  const auto devices = physicalDevicesFree(road.Host.Display());
  ASSERT_GT(devices.second, 0) << "Xvfb has its own keyboard and pointer";
  EXPECT_EQ(devices.first, devices.second);

  ASSERT_GT(viewerButtonMiddle(road, kPrivateModeButton), 0);
  pressViewerButton(road, kPrivateModeButton);
  ASSERT_TRUE(road.Wait([&] { return blackWithMessage(road.Host.Screen()); }, kStepMs))
      << road.Host.AllLogs().right(4000).toStdString();
  road.Host.SaveScreen(QStringLiteral("private_mode.png"));
  // The host tells the viewer (its privacy mark), and holds its own devices.
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(QStringLiteral("GC_PrivateMode 1")); }, kStepMs));
  EXPECT_TRUE(road.Wait([&] { return physicalDevicesFree(road.Host.Display()).first == 0; }, kStepMs));

  // The viewer goes on showing the desktop beneath: a window that appears now on the host
  // shows there, at its place, and takes the supporter's click.
  const QRect moved(400, 300, 480, 360);
  ASSERT_TRUE(road.ShowPattern(moved));
  ASSERT_TRUE(road.Wait([&] { return blackWithMessage(road.Host.Screen()); }, kStepMs)) << "the black stays on top";
  const QRect viewer = road.ViewerRect();
  ASSERT_TRUE(road.Wait(
      [&] {
        const auto p = road.PatternInViewer();
        return p.Shown() && p.Whole().center().x() > viewer.center().x();
      },
      kStepMs))
      << "the viewer shows the window at its new place";
  road.Supporter.SaveScreen(QStringLiteral("private_mode_viewer.png"));
  EXPECT_TRUE(clickReaches(road, moved.center())) << road.Host.AllLogs().right(3000).toStdString();
  EXPECT_TRUE(blackWithMessage(road.Host.Screen()));

  // Off again: the host's screen shows its desktop, its devices are its own again.
  pressViewerButton(road, kPrivateModeButton);
  ASSERT_TRUE(road.Wait([&] { return findPattern(road.Host.Screen(), QRect(0, 0, 1024, 768)).Shown(); }, kStepMs))
      << road.Host.AllLogs().right(4000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(QStringLiteral("GC_PrivateMode 0")); }, kStepMs));
  EXPECT_TRUE(road.Wait([&] { return physicalDevicesFree(road.Host.Display()).first == devices.second; }, kStepMs));
  EXPECT_TRUE(clickReaches(road, moved.center()));
}

}  // namespace
