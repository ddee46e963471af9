// The system closes the programs while a session is open: SIGTERM (log-out, shutdown, a
// service manager's stop) and SIGINT (Ctrl+C in the terminal that started them, which reaches
// every process of the terminal's group). Nobody answers questions then: each program closes in
// order without one (its viewer told to end its session first), and every sibling program of
// both computers ends with it. Whenever the signal comes (idle, with a question open, in a
// session, while lines flood its pipe) the end never fails and never starts the program again;
// a fatal signal once the end has begun ends the program without starting it again.

#include <gtest/gtest.h>

#include <QFile>
#include <QTime>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "LocalPipe.h"
#include "UN_PipeServer.h"
// Last: it brings Xlib's macros.
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The fatal signal one test sends leaves no core file behind.
const bool kNoCoreFiles = [] {
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}();

void ExpectEndedWell(RoadComputer& c) { EXPECT_EQ(endedBadly(c).toStdString(), ""); }

// SIGTERM to the program of C; it ends within a step, and well.
void SigtermEndsWell(Road& road, RoadComputer& c) {
  ASSERT_EQ(::kill(pid_t(c.Program->process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(c.Program->process_.waitForFinished(kStepMs)) << c.Name.toStdString() << "\n"
                                                             << c.Log().right(3000).toStdString();
  ExpectEndedWell(c);
  EXPECT_TRUE(road.Wait([&] { return processesOnRoot(c.Root).isEmpty(); }, kStepMs))
      << programsOnRoot(c.Root).join(QLatin1Char(' ')).toStdString();
}

// Nothing the test started stays behind: copies started again, a stopped viewer.
void EndWhatRunsOn(const QString& Root) {
  for (const RootProcess& p : processesOnRoot(Root)) {
    ::kill(pid_t(p.Pid), SIGKILL);
    ::kill(pid_t(p.Pid), SIGCONT);
  }
}

class RoadSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
    ASSERT_TRUE(road.ShowPattern());
    ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
    ASSERT_TRUE(road.Wait([&] { return road.HostHasController(); }, kStepMs));
  }
  void TearDown() override {
    EndWhatRunsOn(road.Host.Root);
    EndWhatRunsOn(road.Supporter.Root);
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

// Sibling-like clients write lines to the host's pipe as fast as it takes them, each on a
// thread of its own, until the host is gone: a word it refuses (and logs) first, then lines it
// takes without a log line, now and then one that registers a chat window. The flood starts
// once every client has sent its first word: one client's flood must not keep the others out.
class PipeFlood {
 public:
  PipeFlood(const QString& Root, qint64 Pid) {
    const QString path = corvane::platform::pipeSocketPathIn(Root, GF_InstancePipeName(Pid));
    for (int i = 0; i < kClients; ++i)
      threads_.emplace_back([this, path] {
        corvane::platform::PipeClient client;
        const bool ready = client.connectPath(path, 30000, {}) &&
                           client.sendLine(QStringLiteral("{\"command\":\"FLOODWORD\"}"), 30000);
        ++arrived_;
        while (arrived_.load() < kClients && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!ready) return;
        for (size_t n = 1; !stop_.load(); ++n) {
          const QString line = n % 200 == 0 ? QStringLiteral("{\"command\":\"WHOIAM\",\"clienttype\":\"CLICHAT\"}")
                                             : QStringLiteral("{\"command\":\"COMMANDLINE\",\"cmdln\":\"flood\"}");
          if (!client.sendLine(line, 5000)) return;
        }
      });
  }
  ~PipeFlood() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  static constexpr int kClients = 3;
  std::atomic<bool> stop_{false};
  std::atomic<int> arrived_{0};
  std::vector<std::thread> threads_;
};

TEST_F(RoadSignals, SigtermWhileLinesFloodTheHostsPipeEndsItWell) {
  PipeFlood flood(road.Host.Root, road.Host.Program->process_.processId());
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogCount(QStringLiteral("refused unknown command FLOODWORD")) == 3; },
                        kStepMs))
      << road.Host.Log().right(3000).toStdString();
  SigtermEndsWell(road, road.Host);
  SigtermEndsWell(road, road.Supporter);
}

// A fatal signal to the program of C, whose end has begun: it ends by the signal, says so in
// its error log, and nothing starts it again; its stopped viewer goes too.
void FatalSignalEndsWithoutARestart(RoadComputer& C, qint64 StoppedViewer) {
  QProcess& program = C.Program->process_;
  ASSERT_EQ(::kill(pid_t(program.processId()), SIGSEGV), 0);
  ASSERT_TRUE(program.waitForFinished(kStepMs));
  EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(program.exitCode(), SIGSEGV);
  EXPECT_EQ(fatalSignalLines(C.Root).toStdString(), "(#E) fatal signal SIGSEGV: while ending, no restart");
  EXPECT_EQ(restartedOnRoot(C.Root), QList<qint64>());
  ::kill(pid_t(StoppedViewer), SIGKILL);
  ::kill(pid_t(StoppedViewer), SIGCONT);
}

// The supporter's viewer does not answer (stopped), so the supporter's close waits for it: a
// fatal signal then is logged and ends the program by the signal; nothing starts it again.
TEST_F(RoadSignals, AFatalSignalAfterTheEndBeganEndsTheProgramWithoutStartingItAgain) {
  const qint64 viewer = processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer"));
  ASSERT_NE(viewer, 0);
  ASSERT_EQ(::kill(pid_t(viewer), SIGSTOP), 0);
  QProcess& program = road.Supporter.Program->process_;
  ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
  ASSERT_TRUE(road.Wait([&] {
    return road.Supporter.LogHas(
        QStringLiteral("[TPrimaryForm.FormCloseQuery] active connections: closed without a question"));
  }, kStepMs)) << road.Supporter.Log().right(3000).toStdString();
  ASSERT_EQ(program.state(), QProcess::Running);  // it waits for the viewer
  FatalSignalEndsWithoutARestart(road.Supporter, viewer);
  // The host's end is not touched by it.
  SigtermEndsWell(road, road.Host);
}

// The person closes the supporter's program and says yes; its viewer does not answer (stopped),
// so the close waits for it. Meanwhile the server's "terminate" ends the program: from then on
// the program is ending, and a fatal signal ends it by the signal without starting it again.
TEST_F(RoadSignals, AFatalSignalAfterTheServersTerminateEndsTheProgramWithoutStartingItAgain) {
  const qint64 viewer = processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer"));
  ASSERT_NE(viewer, 0);
  ASSERT_EQ(::kill(pid_t(viewer), SIGSTOP), 0);
  const QString display = road.Supporter.Display();
  ASSERT_TRUE(closeWindow(display, QStringLiteral("Corvane Remote")));
  ASSERT_TRUE(road.Wait([&] { return stackPosition(display, [](const QString& t) { return t == QStringLiteral("Warning"); }) >= 0; },
                        kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  ASSERT_TRUE(AnswerYes(road, display, QStringLiteral("Warning")));
  ASSERT_EQ(road.Supporter.Program->process_.state(), QProcess::Running);  // it waits for the viewer
  // The command reaches the program, once it is signed in (again, should a busy machine have
  // cost it its connection).
  ASSERT_TRUE(road.Wait([&] { return road.svc.signalling->SendTo(road.Supporter.Id.toStdString(), R"({"cmd":"terminate"})"); },
                        kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.LogHas(QStringLiteral("[TPrimaryForm.CommandTerminate] the server ends the program")); },
                        kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  FatalSignalEndsWithoutARestart(road.Supporter, viewer);
}

// The system ends programs that are not in a session: one idle, one whose person is asked
// whether a supporter may connect, and that supporter while it waits for the answer.
class RoadSigtermMoments : public ::testing::Test {
 protected:
  void TearDown() override {
    EndWhatRunsOn(road.Host.Root);
    EndWhatRunsOn(road.Supporter.Root);
  }
  Road road;
};

TEST_F(RoadSigtermMoments, AnIdleProgramEndsWell) {
  ASSERT_TRUE(road.StartComputer(road.Host)) << road.Failure.toStdString();
  // The window's shutdown event, which others set to close this instance, goes with the end.
  const QString shutdownEvent = road.Host.Root + QStringLiteral("/run/CorvaneRemote_Shutdown_%1.ref")
                                                     .arg(road.Host.Program->process_.processId());
  ASSERT_TRUE(QFile::exists(shutdownEvent));
  SigtermEndsWell(road, road.Host);
  EXPECT_FALSE(QFile::exists(shutdownEvent));
}

TEST_F(RoadSigtermMoments, TheHostWithTheApprovalQuestionOpenAndTheWaitingSupporterEndWell) {
  // The host's user approves every incoming session.
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  road.Connect();
  ASSERT_TRUE(road.WaitForApprovalDialog()) << road.Host.Log().right(3000).toStdString();
  SigtermEndsWell(road, road.Host);
  SigtermEndsWell(road, road.Supporter);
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
