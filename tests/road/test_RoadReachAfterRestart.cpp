// Who may still reach a host after its program started again (the real CorvaneRemote on a
// display of its own, signed in to the local service). A controller of the test's own connects
// with the password the host shows, moves the pointer and types, and leaves without reporting
// the session's end. The host's program ends (its process killed) and starts again, with a new
// temporary password. Long after the first password's two minutes the controller comes back with
// that password: the service refuses its "init", so the host streams nothing to it and takes no
// input from it. With the password the host shows now the same controller connects again.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>
#include <vector>

#include "PlainController.h"
#include "HostGate.h"
#include "PlainSession.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
using namespace corvane::test::signalling;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The host's lines that say it took the controller's request up.
int InitsTakenUp(const RoadComputer& host, const QString& controllerId) {
  return host.LogCount(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]:init AddPeer ") + controllerId);
}

bool Connected(PlainController& ctrl) {
  return ctrl.peer.frames.load() > 0 && ctrl.peer.hasOpenChannel("DataChannelDE_") &&
         ctrl.peer.hasOpenChannel("DataChannel_");
}

TEST(RoadReachAfterRestart, TheOldPasswordReachesNothingOfTheHostStartedAgainAndTheNewOneConnects) {
  PlainSession s;
  ASSERT_TRUE(s.Start());
  PlainController& ctrl = *s.ctrl;
  const QString controllerId = ctrl.own().id;
  const QString firstPassword = s.host.Password;
  TestPattern pattern(s.host.Display(), QRect(100, 100, 400, 300));
  ASSERT_TRUE(pattern.ok());

  // The session with the first password: the picture, a pointer move and a typed "q".
  ctrl.Init(s.host.Id);
  ASSERT_TRUE(ctrl.Wait([&] { return Connected(ctrl); }, kStepMs)) << s.host.AllLogs().right(6000).toStdString();
  const auto event = [&](const std::string& text) { return ctrl.peer.send("DataChannelDE_", bytesOf("3" + text)); };
  ASSERT_TRUE(ctrl.Wait([&] {
    pattern.TakeFocus();
    event("|Mouse|Move|300|250|1024|768|0|0|0");
    event("|Key|Down|81|q||");
    event("|Key|Up|81|q||");
    return pattern.WaitFor([&] { return pattern.Typed().contains(QLatin1Char('q')); }, 3000);
  }, kStepMs)) << "typed: " << pattern.Typed().toStdString();

  // The controller leaves without a word; the host's program ends and its person starts it again.
  s.host.Program.reset();
  const int takenUp = InitsTakenUp(s.host, controllerId);
  const QString connectedLine =
      QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(s.svc.port);
  const int signIns = s.host.LogCount(connectedLine);
  s.host.Program = std::make_unique<ProgramOnDisplay>(s.host.Root + QStringLiteral("/program"), s.host.Root,
                                                      s.host.Display(), QStringLiteral("C.UTF-8"));
  ASSERT_TRUE(ctrl.Wait([&] {
    return s.host.LogCount(connectedLine) > signIns && s.svc.signalling->Online() == 2 && s.HostKnown();
  }, kStartMs)) << s.host.Log().right(4000).toStdString();
  ASSERT_NE(s.host.Password, firstPassword) << "the program started again with the same temporary password";

  // Well past the first password's two minutes the controller comes back with it. The service no
  // longer knows that password for the host, and refuses the "init" the controller sends anyway.
  const int64_t later = s.svc.state->Now() + corvane::test::localservice::kGrantS + 30;
  s.svc.state->SetClock([later] { return later; });
  QString error;
  EXPECT_FALSE(ctrl.LookUp(s.restPort, s.host.Id, firstPassword, error));
  const int offers = ctrl.offers.load();
  const uint64_t frames = ctrl.peer.frames.load();
  const QString typed = pattern.Typed();
  const int64_t refused = s.svc.signalling->Refused();
  const int64_t relayed = s.svc.signalling->Relayed();
  ctrl.Init(s.host.Id);
  ASSERT_TRUE(ctrl.Wait([&] { return s.svc.signalling->Refused() > refused || ctrl.offers.load() > offers; }, kStepMs));
  EXPECT_GT(s.svc.signalling->Refused(), refused) << "the service passed the controller's \"init\" on";
  EXPECT_EQ(s.svc.signalling->Relayed(), relayed) << "something passed between the controller and the host";
  EXPECT_EQ(ctrl.offers.load(), offers) << "the host answered the controller";
  EXPECT_EQ(InitsTakenUp(s.host, controllerId), takenUp) << s.host.Log().right(4000).toStdString();
  EXPECT_EQ(ctrl.peer.frames.load(), frames);
  EXPECT_EQ(pattern.Typed(), typed);

  // With the password the host shows now the same controller connects.
  ASSERT_TRUE(ctrl.Wait([&] { return ctrl.LookUp(s.restPort, s.host.Id, s.host.Password, error); }, kStepMs))
      << error.toStdString();
  ctrl.NewPeer();
  ctrl.Init(s.host.Id);
  ASSERT_TRUE(ctrl.Wait([&] { return Connected(ctrl); }, kStepMs)) << s.host.AllLogs().right(6000).toStdString();
  EXPECT_GT(InitsTakenUp(s.host, controllerId), takenUp);
}

}  // namespace
