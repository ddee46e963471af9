// The road with the host lost half-way: the supporter watches the host's screen, the host's
// program ends (and with it its place on the service); the supporter's viewer says the host is
// lost and keeps asking for it; the host's user starts the program again and the viewer shows
// the host's screen again, without the supporter doing anything.

#include <gtest/gtest.h>

#include "RoadHostLost.h"
#include "RoadSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadHostLost, TheViewerReportsTheLostHostAndShowsItsScreenAgainWhenItIsBack) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  ASSERT_TRUE(road.Wait([&] { return hostLost_ConnectedReports(road) >= 1; }, 60000))
      << hostLost_ViewerLines(road);
  const int accepted = hostLost_Accepted(road);
  const int connectedReports = hostLost_ConnectedReports(road);
  EXPECT_EQ(hostLost_LossReports(road), 0);

  hostLost_TakeHostOff(road);
  ASSERT_TRUE(road.Wait([&] { return road.svc.signalling->Online() == 1; }, 60000));

  // The viewer stays open and says the host is lost; the supporter's program asks for it again.
  ASSERT_TRUE(road.Wait([&] { return hostLost_LossReports(road) >= 1; }, kStepMs))
      << hostLost_ViewerLines(road);
  EXPECT_TRUE(road.ViewerShown());
  EXPECT_TRUE(road.Wait([&] { return hostLost_AskedAgain(road) >= 2; }, 60000))
      << road.Supporter.Log().right(4000).toStdString();
  road.Supporter.SaveScreen(QStringLiteral("host_lost.png"));
  // The picture of the lost host is not passed off as live: the viewer shows its attempt.
  EXPECT_TRUE(road.Wait([&] { return !road.PatternInViewer().Shown(); }, 60000));
  EXPECT_TRUE(road.Supporter.Program->running());

  ASSERT_TRUE(hostLost_StartHostAgain(road)) << road.Host.Log().right(4000).toStdString();
  // The next attempt reaches the host again; it accepts and the picture comes back.
  ASSERT_TRUE(road.Wait([&] { return hostLost_Accepted(road) > accepted; }, 2 * kStepMs))
      << road.Host.Log().right(4000).toStdString() << "\n---- supporter\n"
      << hostLost_ViewerLines(road);
  ASSERT_TRUE(road.Wait([&] { return hostLost_ConnectedReports(road) > connectedReports; }, kStepMs))
      << hostLost_ViewerLines(road);
  // The host's program came up above the pattern: its user brings the pattern forward again.
  road.Pattern->TakeFocus();
  ASSERT_TRUE(road.WaitForPatternInViewer()) << hostLost_ViewerLines(road);
  road.Supporter.SaveScreen(QStringLiteral("host_back.png"));
  EXPECT_TRUE(road.Wait([&] { return road.HostHasController(); }, 60000));
}

}  // namespace
