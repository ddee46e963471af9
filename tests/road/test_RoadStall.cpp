// A supporter's network that stalls for some seconds, as the host sees it: nothing comes from the
// controller for that long (its process stopped, its uplink gone), then it goes on. The session
// goes on in the same viewer, with the host's picture and input at once, whether the controller
// is the supporter's own viewer (the real CorvaneRemote on both sides, the viewer's process
// stopped and continued), a controller of the test's own that answers the host's liveness
// question, or one of an old version that the host never asks.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <signal.h>

#include <iostream>
#include <memory>
#include <utility>

#include "RoadHostLost.h"
#include "RoadKeys.h"
#include "RoadTransfer.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// A small window on the host's screen that comes and goes every half second while Tick is
// called, as a clock or a progress bar changes a host's screen: the host keeps sending its picture.
class Blink {
 public:
  explicit Blink(QString Display) : display_(std::move(Display)) { flip_.start(); }
  void Tick() {
    if (flip_.elapsed() < 500) return;
    window_ = window_ ? nullptr : std::make_unique<TestPattern>(display_, QRect(760, 600, 120, 90));
    flip_.restart();
  }

 private:
  QString display_;
  std::unique_ptr<TestPattern> window_;
  QElapsedTimer flip_;
};

// The controller types a key (once the host has it, the host has heard from the controller),
// says nothing of its own for QuietMs (its connection's reports go on), then stalls for Ms while
// the host's screen changes (Blink). Then it goes on at once, as a continued process sends what fell due while it was
// stopped: it types a key. True once both keys reached the host.
testing::AssertionResult StallAndType(KeysSession& S, KeyWatch& Keys, int QuietMs, int Ms) {
  const int b = Keys.KeycodeOf(XK_b);
  const auto type = [&](const char* When) -> testing::AssertionResult {
    const int presses = Keys.Presses(b);
    if (!S.Event("|Key|Down|66|b||") || !S.Event("|Key|Up|66|b||"))
      return testing::AssertionFailure() << "the key " << When << " could not be sent";
    if (!S.Wait([&] { return Keys.Presses(b) > presses || S.Removed(); }, 30000) || S.Removed())
      return testing::AssertionFailure() << "no key reached the host " << When
                                         << (S.Removed() ? " (the host ended the session)" : "") << "\n"
                                         << S.session.host.AllLogs().right(3000).toStdString();
    return testing::AssertionSuccess();
  };
  if (auto typed = type("before the stall"); !typed) return typed;
  QElapsedTimer quiet;
  quiet.start();
  S.Wait([&] { return quiet.elapsed() >= QuietMs; }, QuietMs + 5000);
  PlainPeer& peer = S.session.ctrl->peer;
  peer.stall(Ms);
  Blink blink(S.Host());
  S.Wait([&] {
    blink.Tick();
    return !peer.stalled();
  }, Ms + 5000);
  return type("after the stall");
}

// The host's notes of far-side silences that ended, for the test's output.
void PrintSilences(KeysSession& S) {
  for (const QString& line : S.session.host.AllLogs().split(QLatin1Char('\n')))
    if (line.contains(QLatin1String("[FarSide]"))) std::cout << line.toStdString() << "\n";
}

// A session that has stood for a few seconds, as one that a network's stall meets.
void LetTheSessionStand(KeysSession& S) {
  QElapsedTimer standing;
  standing.start();
  S.Wait([&] { return standing.elapsed() >= 3000; }, 8000);
}

// What the host logs when it ends a controller's session for its silence (the watchdog's word, a
// failed connection's, the far side's).
bool HostEndedForSilence(KeysSession& S) {
  const QString logs = S.session.host.AllLogs();
  return logs.contains(QStringLiteral("Connection closed because control is unreliable")) ||
         logs.contains(QStringLiteral("its session ends"));
}

TEST(RoadStall, AControllerThatAnswersStoppedNineSecondsGoesOnInItsSession) {
  KeysSession s;  // asked whether it is there, and answers
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  LetTheSessionStand(s);
  const auto stalled = StallAndType(s, keys, 0, 9000);
  EXPECT_TRUE(stalled) << stalled.message();
  PrintSilences(s);
  EXPECT_FALSE(s.Removed());
  EXPECT_FALSE(HostEndedForSilence(s)) << s.session.host.AllLogs().right(3000).toStdString();
}

TEST(RoadStall, AControllerThatIsNeverAskedStoppedFiveSecondsTwentyTimesInARowKeepsItsSession) {
  KeysSession s(QStringLiteral("4.7.3.3"));  // never asked whether it is there
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  LetTheSessionStand(s);
  // Each stall begins at another point between two of the controller's reports.
  for (int i = 0; i < 20; ++i) {
    const auto stalled = StallAndType(s, keys, 1000 * (i % 6 + 1), 5000);
    ASSERT_TRUE(stalled) << "stall " << i + 1 << ": " << stalled.message();
  }
  PrintSilences(s);
  EXPECT_FALSE(s.Removed());
  EXPECT_FALSE(HostEndedForSilence(s)) << s.session.host.AllLogs().right(3000).toStdString();
}

// A live controller that is never asked, idle for twice the silence after which one that has
// gone loses its session, keeps it: its connection still answers.
TEST(RoadStall, AnIdleControllerThatIsNeverAskedKeepsItsSession) {
  KeysSession s(QStringLiteral("4.7.3.3"));
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  QElapsedTimer idle;
  idle.start();
  s.Wait([&] { return s.Removed() || idle.elapsed() >= 30000; }, 35000);
  EXPECT_FALSE(s.Removed()) << s.session.host.AllLogs().right(3000).toStdString();
  const int b = keys.KeycodeOf(XK_b);
  const int presses = keys.Presses(b);
  ASSERT_TRUE(s.Event("|Key|Down|66|b||") && s.Event("|Key|Up|66|b||"));
  EXPECT_TRUE(s.Wait([&] { return keys.Presses(b) > presses; }, 30000)) << "no key reached the host after the idle time";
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
  // The supporter moves the mouse over the host's desktop in the viewer for a moment.
  const QRect viewerRect = road.ViewerRect();
  ASSERT_FALSE(viewerRect.isEmpty());
  QElapsedTimer moving;
  moving.start();
  ASSERT_TRUE(road.Wait([&] {
    const int step = int(moving.elapsed() / 200);
    moveTo(road.Supporter.Display(), viewerRect.center().x() + step % 40, viewerRect.center().y());
    return moving.elapsed() >= 3000;
  }, 10000));

  // The supporter's viewer stops for nine seconds; meanwhile the host's person opens the pattern
  // and the host's screen goes on changing.
  ASSERT_EQ(::kill(pid_t(viewer), SIGSTOP), 0);
  QElapsedTimer stopped;
  stopped.start();
  ASSERT_TRUE(road.ShowPattern());
  Blink blink(road.Host.Display());
  road.Wait([&] {
    blink.Tick();
    return stopped.elapsed() >= 9000;
  }, 10000);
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
