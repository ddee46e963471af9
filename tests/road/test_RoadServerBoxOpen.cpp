// A box that the signalling server's message raises on a program does not hold up the
// program's signalling: while the box of a failed address-book add stands (it never closes by
// itself), the server's message sent right behind it is handled at once, and a heartbeat and
// the time its answer may take pass without the program signing in again.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "RoadQuestions.h"
#include "UN_SignallingConnection.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const QString kWarning = QStringLiteral("Warning");

TEST(RoadServerBoxOpen, TheServersNextMessageIsHandledWhileTheBoxOfAFailedAddressBookAddStands) {
  Road road;
  ASSERT_TRUE(road.StartComputer(road.Host)) << road.Failure.toStdString();
  RoadComputer& host = road.Host;
  const std::string id = host.Id.toStdString();
  const auto boxStands = [&] { return !windowTitled(host.Display(), kWarning).Rect.isEmpty(); };
  const int signIns = host.LogCount(kSignIn);

  // The server tells the program that adding it to an address book failed, and right behind
  // it comes the server's next message (another computer's answer relayed): the box shows,
  // and the next message is handled while it stands.
  const QString other = QStringLiteral("111222333");
  ASSERT_TRUE(road.svc.signalling->SendTo(
      id, R"({"msg":"notification","type":"addtobook","error":"denied","id_remote":")" + id + R"("})"));
  ASSERT_TRUE(road.svc.signalling->SendTo(id, R"({"msg":"message","from":")" + other.toStdString() + R"(","to":")" +
                                                  id + R"(","type":"wolok"})"));
  ASSERT_TRUE(road.Wait(boxStands, kStepMs)) << host.Log().right(3000).toStdString();
  QElapsedTimer standing;
  standing.start();
  EXPECT_TRUE(road.Wait([&] { return host.LogHas(QStringLiteral("wolok from ") + other); }, 20000))
      << host.Log().right(3000).toStdString();
  EXPECT_TRUE(boxStands());

  // A heartbeat and the time its answer may take pass with the box open: the program stays
  // signed in on the same connection.
  const int heartbeatSpan = TSignallingConnection::kHeartbeatMs + TSignallingConnection::kHeartbeatTimeoutMs + 2000;
  road.Wait([&] { return standing.elapsed() > heartbeatSpan || host.LogCount(kSignIn) > signIns; },
            heartbeatSpan + 10000);
  EXPECT_TRUE(boxStands());
  EXPECT_EQ(host.LogCount(kSignIn), signIns) << host.Log().right(3000).toStdString();
  EXPECT_TRUE(host.Program->running());
}

}  // namespace
