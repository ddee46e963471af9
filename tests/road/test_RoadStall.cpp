// A supporter's network that stalls for some seconds, as the host sees it: nothing comes from the
// controller for that long (its process stopped, its uplink gone), then it goes on. The session
// goes on in the same viewer, with the host's picture and input at once, whether the controller
// is the supporter's own viewer (the real CorvaneRemote on both sides, the viewer's process
// stopped and continued), a controller of the test's own that answers the host's liveness
// question, or one of an old version that the host never asks.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <signal.h>

#include <memory>

#include "RoadHostLost.h"
#include "RoadKeys.h"
#include "RoadTransfer.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The controller of the session stalls for Ms; true once it goes on and a key it sends then
// reaches the host.
testing::AssertionResult StallAndType(KeysSession& S, KeyWatch& Keys, int Ms) {
  PlainPeer& peer = S.session.ctrl->peer;
  peer.stall(Ms);
  // The host's screen changes meanwhile (a window comes and goes), so the host goes on sending
  // its picture to the stalled controller.
  std::unique_ptr<TestPattern> blink;
  QElapsedTimer flip;
  flip.start();
  S.Wait([&] {
    if (flip.elapsed() >= 500) {
      blink = blink ? nullptr : std::make_unique<TestPattern>(S.Host(), QRect(560, 420, 120, 90));
      flip.restart();
    }
    return !peer.stalled();
  }, Ms + 5000);
  blink.reset();
  const int b = Keys.KeycodeOf(XK_b);
  const int presses = Keys.Presses(b);
  QElapsedTimer sent;
  sent.start();
  if (!S.Event("|Key|Down|66|b||") || !S.Event("|Key|Up|66|b||"))
    return testing::AssertionFailure() << "the key could not be sent";
  if (!S.Wait([&] { return Keys.Presses(b) > presses || S.Removed(); }, 30000) || S.Removed())
    return testing::AssertionFailure() << "no key reached the host after the stall"
                                       << (S.Removed() ? " (the host ended the session)" : "") << "\n"
                                       << S.session.host.AllLogs().right(3000).toStdString();
  return testing::AssertionSuccess() << "the key took " << sent.elapsed() << " ms";
}

// What the host logs when it ends a controller's session for its silence.
bool HostEndedForSilence(KeysSession& S) {
  const QString logs = S.session.host.AllLogs();
  return logs.contains(QStringLiteral("Connection closed because control is unreliable")) ||
         logs.contains(QStringLiteral("failed: its session ends")) || logs.contains(QStringLiteral("[FarSide]"));
}

TEST(RoadStall, AControllerThatAnswersStoppedNineSecondsGoesOnInItsSession) {
  KeysSession s;  // asked whether it is there, and answers
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  const auto stalled = StallAndType(s, keys, 9000);
  EXPECT_TRUE(stalled) << stalled.message();
  EXPECT_FALSE(s.Removed());
  EXPECT_FALSE(HostEndedForSilence(s)) << s.session.host.AllLogs().right(3000).toStdString();
}

TEST(RoadStall, AControllerThatIsNeverAskedStoppedFiveSecondsTwentyTimesInARowKeepsItsSession) {
  KeysSession s(QStringLiteral("4.7.3.3"));  // never asked whether it is there
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  for (int i = 0; i < 20; ++i) {
    const auto stalled = StallAndType(s, keys, 5000);
    ASSERT_TRUE(stalled) << "stall " << i + 1 << ": " << stalled.message();
  }
  EXPECT_FALSE(s.Removed());
  EXPECT_FALSE(HostEndedForSilence(s)) << s.session.host.AllLogs().right(3000).toStdString();
}

TEST(RoadStall, TheSupportersViewerStoppedNineSecondsGoesOnInTheSameSession) {
  Road road;
  const QString watching = hostLost_Watching(road);
  ASSERT_TRUE(watching.isEmpty()) << watching.toStdString();
  const qint64 viewer = desktopViewerPid(road.Supporter.Root);
  ASSERT_GT(viewer, 0);
  const int accepted = hostLost_Accepted(road);
  // The host's pattern goes away, and the viewer shows the desktop without it.
  road.Pattern.reset();
  ASSERT_TRUE(road.Wait([&] { return !road.PatternInViewer().Shown(); }, kStepMs));

  // The supporter's viewer stops for nine seconds; meanwhile the host's person opens the pattern.
  ASSERT_EQ(::kill(pid_t(viewer), SIGSTOP), 0);
  QElapsedTimer stopped;
  stopped.start();
  ASSERT_TRUE(road.ShowPattern());
  road.Wait([&] { return stopped.elapsed() >= 9000; }, 10000);
  ASSERT_EQ(::kill(pid_t(viewer), SIGCONT), 0);
  QElapsedTimer continued;
  continued.start();

  // The picture is back at once, in the same viewer.
  EXPECT_TRUE(road.Wait([&] { return road.PatternInViewer().Shown(); }, kStepMs)) << hostLost_ViewerLines(road);
  EXPECT_LE(continued.elapsed(), 2000) << "the host's picture came back " << continued.elapsed()
                                       << " ms after the viewer went on";
  road.Supporter.SaveScreen(QStringLiteral("viewer_after_stall.png"));
  // Input too: a click of the supporter lands on the host's pattern.
  const QPoint p = road.Pattern->Area().center();
  const QPoint at = road.ViewerPointOf(p);
  ASSERT_FALSE(at.isNull());
  road.Pattern->Clear();
  clickAt(road.Supporter.Display(), at.x(), at.y());
  EXPECT_TRUE(road.Pattern->WaitFor([&] { return !road.Pattern->Clicks().isEmpty(); }, 30000))
      << "no click reached the host after the stall";

  // Nothing ended: the same viewer, no attempt to reach the host again, no new session for the
  // host's person to take up.
  EXPECT_EQ(desktopViewerPid(road.Supporter.Root), viewer);
  EXPECT_EQ(hostLost_LossReports(road), 0) << hostLost_ViewerLines(road);
  EXPECT_EQ(hostLost_Accepted(road), accepted);
  EXPECT_FALSE(road.HostControllerRemoved()) << road.Host.Log().right(3000).toStdString();
}

}  // namespace
