// A word the host sends its controllers because of a message (the close word of a peer's
// "conerr", the server's "remfrombook" told to every controller) waits while the controller's
// channel is not open yet: the host handles the server's next message meanwhile. The
// supporter's program is stopped once the host's person was asked, so the connection the host
// then prepares stays unopened. A controller's repeated "init" closes its old connection while
// the controller has stopped acknowledging what the host sent it: the server's next message is
// handled meanwhile too.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <memory>

#include "QXTCSignallingCodec.h"
#include "RoadQuestions.h"
#include "RoadServerMessages.h"
// Last: it brings Xlib's macros.
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// A stopped process of the test's ends with the test, whatever its outcome.
struct KilledAtTheEnd {
  qint64 pid;
  ~KilledAtTheEnd() {
    ::kill(pid_t(pid), SIGKILL);
    ::kill(pid_t(pid), SIGCONT);
  }
};

// The supporter's computer asks the host again with "init", as its program does.
bool sendInit(Road& road) {
  TSignalOwnValues supporter;
  supporter.id = road.Supporter.Id;
  supporter.computer_name = road.Supporter.Name;
  supporter.major = 4;
  supporter.minor = 8;
  supporter.build = 1;
  supporter.videoCodec = QStringLiteral("VP8");
  return road.svc.signalling->SendTo(
      road.Host.Id.toStdString(),
      PrepareJSONMessage(supporter, road.Host.Id, QStringLiteral("init"), QString()).toStdString());
}

// The supporter watches the host's screen; then its viewer stops (its process stopped, so it
// acknowledges nothing more, ended with the test) and the host tells its controller that an
// address book dropped it: a word the stopped viewer does not acknowledge.
void aWordToAStoppedViewer(Road& road, std::unique_ptr<KilledAtTheEnd>& End) {
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.HostHasController(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  const qint64 viewer = processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer"));
  ASSERT_NE(viewer, 0);
  ASSERT_EQ(::kill(pid_t(viewer), SIGSTOP), 0);
  End = std::make_unique<KilledAtTheEnd>(KilledAtTheEnd{viewer});
  ASSERT_TRUE(road.svc.signalling->SendTo(road.Host.Id.toStdString(),
                                          R"({"msg":"notification","type":"remfrombook","from":"444555666"})"));
  const qint64 afterRemfrombook = msUntilHandled(road, road.Host, QStringLiteral("111222333"));
  EXPECT_GE(afterRemfrombook, 0) << road.Host.Log().right(3000).toStdString();
}

TEST(RoadServerWaits, APeersConerrAndTheServersRemfrombookLetTheServersNextMessageThrough) {
  Road road;
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  road.Connect();
  ASSERT_TRUE(road.WaitForApprovalDialog()) << road.Host.Log().right(3000).toStdString();
  // The supporter takes nothing more: the host's offer waits unanswered.
  const qint64 supporter = road.Supporter.Program->process_.processId();
  ASSERT_EQ(::kill(pid_t(supporter), SIGSTOP), 0);
  const KilledAtTheEnd end{supporter};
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

// The supporter's viewer stops (its process stopped, so it acknowledges nothing more) after the
// host sent it a word, and its computer asks again with "init": the host closes the old
// connection, whose last word the far side has not acknowledged, without holding the server's
// next message.
TEST(RoadServerWaits, ARepeatedInitOfAControllerThatStoppedAcknowledgingLetsTheServersNextMessageThrough) {
  Road road;
  std::unique_ptr<KilledAtTheEnd> end;
  ASSERT_NO_FATAL_FAILURE(aWordToAStoppedViewer(road, end));

  // The supporter's computer asks again: the host closes the old call and takes the new one.
  ASSERT_TRUE(sendInit(road));
  const qint64 afterInit = msUntilHandled(road, road.Host, QStringLiteral("111222334"));
  EXPECT_GE(afterInit, 0) << road.Host.Log().right(3000).toStdString();
  EXPECT_LT(afterInit, 500);
  std::printf("the host handled the server's next message %lld ms after the repeated init\n",
              static_cast<long long>(afterInit));
  EXPECT_TRUE(road.Host.LogHas(QStringLiteral("init close Call"))) << road.Host.Log().right(3000).toStdString();
  EXPECT_TRUE(road.Host.Program->running());
}

// The supporter's viewer stops acknowledging (its process stopped) while the host sends it a
// word, and its side says the connection failed: the host closes the call, whose last words
// the far side never acknowledges. The supporter's computer then asks again with "init", the
// first after that session: the host prepares its WebRTC client anew and answers, and handles
// the server's next message while the old connection's close still waits for the far side.
TEST(RoadServerWaits, AnInitAfterASessionWhoseFarSideHasGoneDoesNotWaitForTheOldConnectionsClose) {
  Road road;
  std::unique_ptr<KilledAtTheEnd> end;
  ASSERT_NO_FATAL_FAILURE(aWordToAStoppedViewer(road, end));
  const std::string host = road.Host.Id.toStdString();

  const int prepared = road.Host.LogCount(QStringLiteral("init client prepared"));
  const QString factoryEnded = QStringLiteral("[SetActive] rtc_destroy_factory destroyed");
  const int factoryEnds = int(road.Host.AllLogs().count(factoryEnded));
  ASSERT_TRUE(road.svc.signalling->SendTo(host, R"({"msg":"message","from":")" + road.Supporter.Id.toStdString() +
                                                    R"(","to":")" + host + R"(","type":"conerr"})"));
  ASSERT_TRUE(road.Wait([&] { return road.HostControllersEmpty(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(sendInit(road));
  const qint64 afterInit = msUntilHandled(road, road.Host, QStringLiteral("111222334"));
  ASSERT_GE(afterInit, 0) << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogCount(QStringLiteral("init client prepared")) > prepared; }, kStepMs))
      << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.Host.AllLogs().count(factoryEnded) > factoryEnds; }, kStepMs))
      << road.Host.AllLogs().right(5000).toStdString();
  std::printf("the host handled the server's next message %lld ms after the init\n", static_cast<long long>(afterInit));
  // The old connection's close waited for the far side; the main thread did not.
  const qint64 handled = loggedAt(road.Host.Log(), QStringLiteral("wolok from 111222334"));
  const qint64 factoryEnd = loggedAt(road.Host.AllLogs(), factoryEnded, kClientLogMoment);
  ASSERT_GE(factoryEnd, 0);
  EXPECT_LT(handled, factoryEnd) << "the server's next message waited for the end of the old connection's factory\n"
                                 << road.Host.AllLogs().right(6000).toStdString();
  EXPECT_TRUE(road.Host.Program->running());
}

}  // namespace
