// The road with the host lost half-way: the supporter watches the host's screen, the host's
// program ends (and with it its place on the service); the supporter's viewer says the host is
// lost and keeps asking for it; the host's user starts the program again, which shows a new
// temporary password: the viewer's next request reaches nothing of it, the viewer says that the
// host's password changed and asks no more, and the supporter connects again with the new
// password (the viewer still open) and sees the host's screen.

#include <gtest/gtest.h>

#include "RoadHostLost.h"
#include "RoadSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadHostLost, TheViewerReportsTheLostHostAndReachesItAgainOnlyWithThePasswordItShowsNow) {
  Road road;
  const QString watching = hostLost_Watching(road);
  ASSERT_TRUE(watching.isEmpty()) << watching.toStdString();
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
  const QString newPassword = hostLost_PasswordNow(road);
  ASSERT_NE(newPassword, road.Host.Password) << "the host came back with the same temporary password";

  // The host came back with a new temporary password. The viewer's next request, which carries
  // no password, reaches nothing of it: within that one attempt the viewer says that the host's
  // password changed, and it tries no more (its supervision ends).
  const int attempts = hostLost_LossReports(road);
  const QString changed = QStringLiteral("[DesktopViewer] status shown: The password of ") + road.Host.Id +
                          QStringLiteral(" has changed");
  int attemptsThen = 0;
  ASSERT_TRUE(road.Wait([&] {
    attemptsThen = hostLost_LossReports(road);
    return road.Supporter.AllLogs().contains(changed);
  }, 2 * kStepMs)) << hostLost_ViewerLines(road);
  EXPECT_LE(attemptsThen, attempts + 1) << hostLost_ViewerLines(road);
  ASSERT_TRUE(road.Wait([&] {
    const QString logs = road.Supporter.AllLogs();
    return logs.contains(QStringLiteral("[ControlConnectionStatus] AutoConnectionFailed")) &&
           logs.contains(QStringLiteral("[TTHControlConnection] Exit"));
  }, kStepMs)) << hostLost_ViewerLines(road);
  const int attemptsMade = hostLost_LossReports(road);
  EXPECT_EQ(hostLost_Accepted(road), accepted) << road.Host.Log().right(4000).toStdString();
  EXPECT_TRUE(road.ViewerShown());

  // The supporter connects with the password the host shows now, the viewer still open: the
  // picture comes back, and the viewer that gave up asked nothing meanwhile.
  const QString failure = hostLost_ConnectAgain(road, newPassword);
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  EXPECT_GT(hostLost_ConnectedReports(road), connectedReports);
  EXPECT_EQ(hostLost_LossReports(road), attemptsMade) << hostLost_ViewerLines(road);
  road.Supporter.SaveScreen(QStringLiteral("host_back.png"));
}

}  // namespace
