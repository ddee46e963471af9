// The system closes the programs while a session is open: SIGTERM (log-out, shutdown, a
// service manager's stop) and SIGINT (Ctrl+C in the terminal that started them, which reaches
// every process of the terminal's group). Nobody answers questions then: each program closes in
// order without one (its viewer told to end its session first), and every sibling program of
// both computers ends with it.

#include <gtest/gtest.h>

#include <QTime>

#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

class RoadSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
    ASSERT_TRUE(road.ShowPattern());
    ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
    ASSERT_TRUE(road.Wait([&] { return road.HostHasController(); }, kStepMs));
  }

  static void ExpectEndedWell(RoadComputer& c) {
    EXPECT_EQ(c.Program->process_.exitStatus(), QProcess::NormalExit) << c.Name.toStdString();
    EXPECT_EQ(c.Program->process_.exitCode(), 0) << c.Name.toStdString();
    EXPECT_TRUE(c.LogHas(QStringLiteral("[TPrimaryForm] exit 0"))) << c.Log().right(3000).toStdString();
  }

  Road road;
};

TEST_F(RoadSignals, SigtermClosesEachProgramInOrderWithoutAQuestion) {
  // The supporter first: its viewer is told to end its session, then the program ends.
  ASSERT_EQ(::kill(pid_t(road.Supporter.Program->process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(road.Supporter.Program->process_.waitForFinished(kStepMs)) << road.Supporter.Log().right(3000).toStdString();
  ExpectEndedWell(road.Supporter);
  const QString log = road.Supporter.Log();
  const qsizetype removed = log.indexOf(QStringLiteral("[TPrimaryForm.RemovePipeViewer] ") + road.Host.Id);
  ASSERT_GE(removed, 0) << log.right(3000).toStdString();
  EXPECT_LT(removed, log.indexOf(QStringLiteral("[TPrimaryForm] exit 0")));
  EXPECT_TRUE(road.Wait([&] { return processesOnRoot(road.Supporter.Root).isEmpty(); }, kStepMs))
      << programsOnRoot(road.Supporter.Root).join(QLatin1Char(' ')).toStdString();

  // The host while it still lists its controller (a close by hand would ask first).
  ASSERT_EQ(::kill(pid_t(road.Host.Program->process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(road.Host.Program->process_.waitForFinished(kStepMs)) << road.Host.Log().right(3000).toStdString();
  ExpectEndedWell(road.Host);
  EXPECT_TRUE(road.Wait([&] { return processesOnRoot(road.Host.Root).isEmpty(); }, kStepMs))
      << programsOnRoot(road.Host.Root).join(QLatin1Char(' ')).toStdString();
}

TEST_F(RoadSignals, SigtermWhileTheCloseQuestionWaitsEndsTheProgramUnanswered) {
  // The person asked to close and walked away from the question; then the session ends.
  const QString display = road.Supporter.Display();
  ASSERT_TRUE(closeWindow(display, QStringLiteral("Corvane Remote")));
  ASSERT_TRUE(road.Wait([&] { return stackPosition(display, [](const QString& t) { return t == QStringLiteral("Warning"); }) >= 0; },
                        kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  ASSERT_EQ(::kill(pid_t(road.Supporter.Program->process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(road.Supporter.Program->process_.waitForFinished(kStepMs)) << road.Supporter.Log().right(3000).toStdString();
  ExpectEndedWell(road.Supporter);
  EXPECT_TRUE(road.Supporter.LogHas(QStringLiteral("[TPrimaryForm.RemovePipeViewer] ") + road.Host.Id));
  EXPECT_TRUE(road.Wait([&] { return processesOnRoot(road.Supporter.Root).isEmpty(); }, kStepMs))
      << programsOnRoot(road.Supporter.Root).join(QLatin1Char(' ')).toStdString();
}

// Nobody answers and nothing starts again: everything ends by itself (the time it took is
// printed; how fast a close is belongs to the release build, not to this sanitizer build).
TEST_F(RoadSignals, CtrlCEndsBothProgramsAndAllTheirSiblings) {
  // Ctrl+C: SIGINT to every process the terminal's group holds, both computers at once.
  QList<RootProcess> all = processesOnRoot(road.Host.Root) + processesOnRoot(road.Supporter.Root);
  ASSERT_GE(all.size(), 4);
  QElapsedTimer t;
  t.start();
  std::printf("Ctrl+C at %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))));
  for (const RootProcess& p : all) ::kill(pid_t(p.Pid), SIGINT);
  qint64 hostEnded = -1, supporterEnded = -1;
  const bool ended = road.Wait([&] {
    if (hostEnded < 0 && !road.Host.Program->running()) hostEnded = t.elapsed();
    if (supporterEnded < 0 && !road.Supporter.Program->running()) supporterEnded = t.elapsed();
    return hostEnded >= 0 && supporterEnded >= 0 && processesOnRoot(road.Host.Root).isEmpty() &&
           processesOnRoot(road.Supporter.Root).isEmpty();
  }, kStepMs);
  std::printf("everything ended %lld ms after the Ctrl+C (host program %lld ms, supporter program %lld ms)\n",
              static_cast<long long>(t.elapsed()), static_cast<long long>(hostEnded),
              static_cast<long long>(supporterEnded));
  ASSERT_TRUE(ended) << "still running: host " << programsOnRoot(road.Host.Root).join(QLatin1Char(' ')).toStdString()
                     << "; supporter " << programsOnRoot(road.Supporter.Root).join(QLatin1Char(' ')).toStdString()
                     << "\nhost:\n" << road.Host.Log().right(2000).toStdString() << "\nsupporter:\n"
                     << road.Supporter.Log().right(2000).toStdString();
  ExpectEndedWell(road.Host);
  ExpectEndedWell(road.Supporter);
}

}  // namespace
