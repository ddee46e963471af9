// Waiting without waking: a wait on a test's clock sleeps that clock's ticks until the time has
// passed and ends after the tick in which a stop came; on the system clock a stop ends a long
// wait at once; a named thread shows its name (cut to the system's 15 characters).

#include <gtest/gtest.h>

#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "UN_IdleWait.h"

namespace {

// Moves by each sleep; records the sleeps; runs OnSleep inside the n-th one (1-based).
class TickClock : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return now_; }
  std::int64_t utcMs() override { return now_; }
  void sleepMs(int ms) override {
    sleeps.push_back(ms);
    now_ += ms;
    if (int(sleeps.size()) == stopAt && onSleep) onSleep();
  }
  std::vector<int> sleeps;
  int stopAt = 0;
  std::function<void()> onSleep;

 private:
  std::int64_t now_ = 1000;
};

TEST(IdleWait, OnATestClockTheWaitSleepsItsTicksAndEndsAfterTheTickOfAStop) {
  struct Case {
    const char* what;
    int64_t ms;
    int tick;
    bool stopBefore;
    int stopInSleep;  // 0: never
    bool stopped;
    std::vector<int> sleeps;
  };
  const Case cases[] = {
      {"a second in ticks of 20 ms", 1000, 20, false, 0, false, std::vector<int>(50, 20)},
      {"a time that is not a multiple of the tick ends at the tick past it", 50, 20, false, 0, false, {20, 20, 20}},
      {"nothing to wait", 0, 20, false, 0, false, {}},
      {"stopped before: no sleep at all", 1000, 20, true, 0, true, {}},
      {"stopped in the third tick: no fourth", 1000, 20, false, 3, true, {20, 20, 20}},
  };
  for (const Case& c : cases) {
    TickClock clock;
    TStopSignal stop;
    if (c.stopBefore) stop.Stop();
    clock.stopAt = c.stopInSleep;
    clock.onSleep = [&] { stop.Stop(); };
    EXPECT_EQ(UN_WaitOnClock(clock, stop, c.ms, c.tick), c.stopped) << c.what;
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.what;
  }
}

TEST(IdleWait, OnTheSystemClockAStopEndsALongWaitAtOnce) {
  TStopSignal stop;
  auto waited = std::async(std::launch::async, [&] {
    return UN_WaitOnClock(*corvane::platform::systemClock(), stop, 3600 * 1000, 20);
  });
  stop.Stop();
  // An hour's wait that ignored the stop would hold the test until its time-out.
  EXPECT_TRUE(waited.get());
  TStopSignal idle;
  EXPECT_FALSE(UN_WaitOnClock(*corvane::platform::systemClock(), idle, 1, 20)) << "the time passed, no stop";
}

TEST(IdleWait, ANamedThreadShowsItsNameCutToFifteenCharacters) {
  auto nameOf = [](const char* Name) {
    std::string shown;
    std::thread t([&] {
      UN_NameThisThread(Name);
      QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(long(::syscall(SYS_gettid))));
      if (comm.open(QIODevice::ReadOnly)) shown = comm.readAll().trimmed().toStdString();
    });
    t.join();
    return shown;
  };
  EXPECT_EQ(nameOf("SiblingWatch"), "SiblingWatch");
  EXPECT_EQ(nameOf("AVeryLongThreadNameIndeed"), "AVeryLongThread");
}

}  // namespace
