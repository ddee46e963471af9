// A word the host sends its controllers because of a message (the close word of a peer's
// "conerr", the server's "remfrombook" told to every controller) waits while the controller's
// channel is not open yet: the host handles the server's next message meanwhile. The
// supporter's program is stopped once the host's person was asked, so the connection the host
// then prepares stays unopened.

#include <gtest/gtest.h>

#include <signal.h>

#include "RoadQuestions.h"
#include "RoadServerMessages.h"
// Last: it brings Xlib's macros.
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadServerWaits, APeersConerrAndTheServersRemfrombookLetTheServersNextMessageThrough) {
  Road road;
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  road.Connect();
  ASSERT_TRUE(road.WaitForApprovalDialog()) << road.Host.Log().right(3000).toStdString();
  // The supporter takes nothing more: the host's offer waits unanswered.
  const qint64 supporter = road.Supporter.Program->process_.processId();
  ASSERT_EQ(::kill(pid_t(supporter), SIGSTOP), 0);
  struct End {
    qint64 pid;
    ~End() {
      ::kill(pid_t(pid), SIGKILL);
      ::kill(pid_t(pid), SIGCONT);
    }
  } end{supporter};
  ASSERT_TRUE(road.Allow());
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogHas(QStringLiteral("init AddPeer ") + road.Supporter.Id); }, kStepMs))
      << road.Host.Log().right(3000).toStdString();
  const std::string host = road.Host.Id.toStdString();

  // An address book dropped the host: every controller hears it.
  ASSERT_TRUE(road.svc.signalling->SendTo(host, R"({"msg":"notification","type":"remfrombook","from":"444555666"})"));
  const qint64 afterRemfrombook = msUntilHandled(road, road.Host, QStringLiteral("111222333"));
  EXPECT_GE(afterRemfrombook, 0) << road.Host.Log().right(3000).toStdString();
  EXPECT_LT(afterRemfrombook, 500);

  // The supporter's side says its connection failed: its call ends with the close word.
  ASSERT_TRUE(road.svc.signalling->SendTo(host, R"({"msg":"message","from":")" + road.Supporter.Id.toStdString() +
                                                    R"(","to":")" + host + R"(","type":"conerr"})"));
  const qint64 afterConerr = msUntilHandled(road, road.Host, QStringLiteral("111222334"));
  EXPECT_GE(afterConerr, 0) << road.Host.Log().right(3000).toStdString();
  EXPECT_LT(afterConerr, 500);
  EXPECT_TRUE(road.Wait([&] { return road.Host.LogHas(QStringLiteral("GC_MSG_CONERR ") + road.Supporter.Id); }, kStepMs));
  EXPECT_TRUE(road.Host.Program->running());
}

}  // namespace
