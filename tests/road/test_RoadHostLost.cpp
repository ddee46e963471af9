// The road with the host lost half-way: the supporter watches the host's screen, the host's
// program ends (and with it its place on the service); the supporter's viewer says the host is
// lost and keeps asking for it; the host's user starts the program again, which shows a new
// temporary password: the viewer's requests reach nothing of it, and the supporter connects
// again with the new password and sees the host's screen.

#include <gtest/gtest.h>

#include "RoadHostLost.h"
#include "RoadSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadHostLost, TheViewerReportsTheLostHostAndReachesItAgainOnlyWithThePasswordItShowsNow) {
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
  // The host came back with a new temporary password: the viewer's requests, which carry no
  // password, reach nothing of it, and the host takes none of them up.
  const QString newPassword = QString::fromStdString(road.ServiceState().Locked([&](localservice::ServiceData& d) {
    const auto* c = d.FindComputer(road.Host.Id.toStdString());
    return c ? c->password : std::string();
  }));
  ASSERT_NE(newPassword, road.Host.Password) << "the host came back with the same temporary password";
  const int64_t refused = road.svc.signalling->Refused();
  EXPECT_TRUE(road.Wait([&] { return road.svc.signalling->Refused() >= refused + 2; }, 2 * kStepMs))
      << hostLost_ViewerLines(road);
  EXPECT_EQ(hostLost_Accepted(road), accepted) << road.Host.Log().right(4000).toStdString();

  // The supporter closes the viewer and connects with the password the host shows now: the
  // picture comes back.
  ASSERT_TRUE(road.CloseViewer());
  road.Host.Password = newPassword;
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  EXPECT_GT(hostLost_Accepted(road), accepted);
  EXPECT_GT(hostLost_ConnectedReports(road), connectedReports);
  road.Supporter.SaveScreen(QStringLiteral("host_back.png"));
}

}  // namespace
