// Connections that never opened, on the real programs. Ten controllers of the test's own
// (signalling messages and a plain webrtcbin peer each) send "init" to the host and never answer
// its offer: SIGTERM to the host ends it within seconds all the same, in order. A supporter's
// desktop viewer killed before its pipe opened leaves the host reachable: the supporter's next
// CONNECT opens a new viewer with the host's picture.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <signal.h>

#include <memory>
#include <vector>

#include "PlainController.h"
#include "PlainSession.h"
#include "RoadTransfer.h"
// Last: it brings Xlib's macros.
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
using namespace corvane::test::signalling;

// Far below the three seconds per controller the end waited for a channel that never opened,
// far above what the end takes on a loaded machine.
constexpr int kEndMs = 10000;

TEST(RoadNeverOpened, SigtermEndsAHostWhoseTenControllersNeverAnsweredItsOfferWithinSeconds) {
  PlainSession s;
  ASSERT_TRUE(s.Start());
  std::vector<std::unique_ptr<PlainController>> controllers;
  controllers.push_back(std::move(s.ctrl));
  while (controllers.size() < 10) {
    auto c = std::make_unique<PlainController>(s.svc);
    ASSERT_TRUE(c->SignIn()) << "controller " << controllers.size() << " is not signed in";
    // Again while the service, loaded, drops a request.
    QString error;
    ASSERT_TRUE(c->Wait([&] { return c->LookUp(s.restPort, s.host.Id, s.host.Password, error); }, kStepMs))
        << error.toStdString();
    controllers.push_back(std::move(c));
  }
  std::vector<TSignallingConnection*> ticks;
  for (const auto& c : controllers) {
    c->answersOffers = false;
    ticks.push_back(c->conn.get());
    c->Init(s.host.Id);
  }
  // Every controller has the host's offer, and none answers it.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& c : controllers)
      if (c->offers.load() == 0) return false;
    return true;
  }, kStepMs, ticks)) << s.host.Log().right(6000).toStdString();

  QElapsedTimer ending;
  ending.start();
  ASSERT_EQ(::kill(pid_t(s.host.Program->process_.processId()), SIGTERM), 0);
  EXPECT_TRUE(WaitUntil([&] { return !s.host.Program->running(); }, kEndMs, ticks))
      << "still running after " << ending.elapsed() << " ms\n"
      << s.host.Log().right(6000).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !s.host.Program->running(); }, kStepMs, ticks));
  EXPECT_EQ(endedBadly(s.host).toStdString(), "");
}

TEST(RoadNeverOpened, AViewerKilledBeforeItsPipeOpenedLeavesTheHostReachableAndTheNextConnectOpensANewOne) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  const auto initialized = [&] { return road.Supporter.LogCount(QStringLiteral("[TTHInitializeConnectionWithHost] Initialized ")); };

  // The viewer is killed as soon as it runs, before it can serve its pipe. The kill races the
  // viewer's start: a try whose pipe opened first (the main program saw it close) shows nothing
  // here, and the supporter presses CONNECT again.
  const auto pipeClosings = [&] { return road.Supporter.LogCount(QStringLiteral("[TPipeViewer.DoOnDisconnected]")); };
  qint64 viewer = 0;
  int tries = 0;
  bool neverConnected = false;
  while (!neverConnected && tries < 5) {
    ++tries;
    const int closingsBefore = pipeClosings();
    road.Connect();
    ASSERT_TRUE(WaitUntil([&] { return (viewer = desktopViewerPid(road.Supporter.Root)) > 0; }, kStepMs))
        << road.Supporter.Log().right(4000).toStdString();
    ASSERT_EQ(::kill(pid_t(viewer), SIGKILL), 0);
    ASSERT_TRUE(road.Wait([&] {
      return desktopViewerPid(road.Supporter.Root) == 0 && initialized() == tries &&
             road.Supporter.LogCount(QStringLiteral("[TPrimaryForm.RemovePipeViewer]")) == tries;
    }, kStepMs)) << road.Supporter.Log().right(4000).toStdString();
    neverConnected = pipeClosings() == closingsBefore;
  }
  ASSERT_TRUE(neverConnected) << "in " << tries << " tries the viewer's pipe always opened before the kill";

  // The supporter presses CONNECT again: a new viewer shows the host's screen.
  road.Connect();
  ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs))
      << road.Supporter.Log().right(4000).toStdString();
  EXPECT_NE(desktopViewerPid(road.Supporter.Root), viewer);
  EXPECT_TRUE(road.WaitForPatternInViewer()) << road.Supporter.Log().right(4000).toStdString();
  EXPECT_EQ(initialized(), tries + 1);
}

}  // namespace
