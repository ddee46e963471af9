// Connections that never opened, on the real programs. Ten controllers of the test's own
// (signalling messages and a plain webrtcbin peer each) send "init" to the host and never answer
// its offer: SIGTERM to the host ends it within seconds all the same, in order.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <signal.h>

#include <memory>
#include <vector>

#include "PlainController.h"
#include "PlainSession.h"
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
    QString error;
    ASSERT_TRUE(c->LookUp(s.restPort, s.host.Id, s.host.Password, error)) << error.toStdString();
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

}  // namespace
