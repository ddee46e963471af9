// The sibling watchdog on a clock that moves only when the test steps it, with recording
// starters; and once on the real clock with real launchers: a killed chat window is started
// again within about a second, and the watchdog ends within one tick of its stop.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "HostTestSupport.h"
#include "Processes.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_THControlIfPipeProgramIsACtive.h"

using corvane::test::waitFor;

namespace {

// Time moves only through Step(), and only while the watchdog sleeps: each Step lets exactly
// one of its sleeps end.
class SteppedClock : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override {
    std::lock_guard<std::mutex> lock(m_);
    return now_;
  }
  std::int64_t utcMs() override { return steadyMs(); }
  void sleepMs(int ms) override {
    std::unique_lock<std::mutex> lock(m_);
    const std::int64_t target = now_ + ms;
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= target || released_; });
  }
  // Waits (real time, bounded) until the watchdog sleeps, then moves time by ms.
  bool Step(int ms = TTHControlIfModulesIsActive::kTickMs, int waitMs = 10000) {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return entered_ > consumed_; })) return false;
    consumed_ = entered_;
    now_ += ms;
    cv_.notify_all();
    return true;
  }
  bool StepFor(std::int64_t ms) {
    for (std::int64_t t = 0; t < ms; t += TTHControlIfModulesIsActive::kTickMs)
      if (!Step()) return false;
    return true;
  }
  // Waits (real time, bounded) until the watchdog sleeps.
  bool WaitAsleep() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ > consumed_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::int64_t now_ = 0;
  std::int64_t entered_ = 0;
  std::int64_t consumed_ = 0;
  bool released_ = false;
};

// Siblings that exist only as numbers: started ones live until the test ends them.
struct FakeSiblings {
  std::mutex m;
  std::set<int64_t> alive;
  std::map<TSibling, int64_t> ids;
  std::vector<std::pair<TSibling, int64_t>> starts;  // sibling, clock time
  int64_t nextPid = 100;
  bool gui = true;
  bool userInfo = true;
  bool chatEndsAtOnce = false;
  int64_t leftOverChat = 0;
  SteppedClock* clock = nullptr;

  void start(TSibling s) {
    std::lock_guard<std::mutex> lock(m);
    const int64_t pid = nextPid++;
    if (!(s == TSibling::Chat && chatEndsAtOnce)) alive.insert(pid);
    ids[s] = pid;
    starts.emplace_back(s, 0);
  }
  int count(TSibling s) {
    std::lock_guard<std::mutex> lock(m);
    return int(std::count_if(starts.begin(), starts.end(), [&](auto& p) { return p.first == s; }));
  }
  int64_t id(TSibling s) {
    std::lock_guard<std::mutex> lock(m);
    return ids[s];
  }
  void end(TSibling s) {
    std::lock_guard<std::mutex> lock(m);
    alive.erase(ids[s]);
  }
  TTHControlIfModulesIsActive::TDeps deps(const std::shared_ptr<SteppedClock>& c) {
    TTHControlIfModulesIsActive::TDeps d;
    d.Clock = c;
    d.GuiActive = [this] {
      std::lock_guard<std::mutex> lock(m);
      return gui;
    };
    d.UserInfoSet = [this] {
      std::lock_guard<std::mutex> lock(m);
      return userInfo;
    };
    d.IsRunning = [this](TSibling, int64_t pid) {
      std::lock_guard<std::mutex> lock(m);
      return alive.count(pid) > 0;
    };
    d.FindRunning = [this](TSibling s) {
      std::lock_guard<std::mutex> lock(m);
      return s == TSibling::Chat ? leftOverChat : 0;
    };
    d.StartPipeBridge = [this] { start(TSibling::PipeBridge); };
    d.StartViewer = [this] { start(TSibling::FileTransferViewer); };
    d.StartChat = [this] { start(TSibling::Chat); };
    d.PipeBridgeId = [this] { return id(TSibling::PipeBridge); };
    d.ViewerId = [this] { return id(TSibling::FileTransferViewer); };
    d.ChatId = [this] { return id(TSibling::Chat); };
    d.SetId = [this](TSibling s, int64_t v) {
      std::lock_guard<std::mutex> lock(m);
      ids[s] = v;
    };
    return d;
  }
};

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_ = std::make_shared<SteppedClock>(); }
  void TearDown() override {
    if (dog_) {
      dog_->Stop();
      clock_->Release();
      EXPECT_TRUE(dog_->Join(10000));
    }
  }
  void start() {
    dog_ = std::make_unique<TTHControlIfModulesIsActive>(fake_.deps(clock_));
    dog_->Start();
  }
  corvane::test::LoggedRoot root_;
  std::shared_ptr<SteppedClock> clock_;
  FakeSiblings fake_;
  std::unique_ptr<TTHControlIfModulesIsActive> dog_;
};

TEST_F(WatchdogTest, StartsAllThreeAtOnceAndAgainOnlyTheOneThatEnded) {
  start();
  ASSERT_TRUE(clock_->Step());
  ASSERT_TRUE(clock_->Step());  // the first check has run once this second sleep began
  EXPECT_EQ(fake_.count(TSibling::PipeBridge), 1);
  EXPECT_EQ(fake_.count(TSibling::FileTransferViewer), 1);
  EXPECT_EQ(fake_.count(TSibling::Chat), 1);
  ASSERT_TRUE(clock_->StepFor(2000));
  EXPECT_EQ(fake_.count(TSibling::Chat), 1);
  fake_.end(TSibling::Chat);
  ASSERT_TRUE(clock_->StepFor(1000 + TTHControlIfModulesIsActive::kTickMs));
  EXPECT_EQ(fake_.count(TSibling::Chat), 2);
  EXPECT_EQ(fake_.count(TSibling::PipeBridge), 1);
  EXPECT_EQ(fake_.count(TSibling::FileTransferViewer), 1);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[TTHControlIfPipeProgramIsACtive.Execute] NOT RUNNNIG QXChat ( 102 )")));
}

TEST_F(WatchdogTest, WhatIsWatchedDependsOnTheSessionTheUserSetUpAndTheDebugViewer) {
  fake_.gui = false;
  fake_.userInfo = false;
  fake_.ids[TSibling::FileTransferViewer] = 1;
  start();
  ASSERT_TRUE(clock_->StepFor(3000));
  EXPECT_TRUE(fake_.starts.empty()) << "nothing without a graphical session";
  {
    std::lock_guard<std::mutex> lock(fake_.m);
    fake_.gui = true;
  }
  ASSERT_TRUE(clock_->StepFor(2 * TTHControlIfModulesIsActive::kTickMs));
  EXPECT_EQ(fake_.count(TSibling::PipeBridge), 1) << "checked at the next tick once the session is there";
  EXPECT_EQ(fake_.count(TSibling::Chat), 0) << "only the bridge before the user's set-up";
  {
    std::lock_guard<std::mutex> lock(fake_.m);
    fake_.userInfo = true;
  }
  ASSERT_TRUE(clock_->StepFor(1100));
  EXPECT_EQ(fake_.count(TSibling::Chat), 1);
  EXPECT_EQ(fake_.count(TSibling::FileTransferViewer), 0) << "id 1 counts as running";
}

// The chat window names this side's lines with the own ID of its command line: it is started
// only once the ID is known, the other two do not wait for it.
TEST_F(WatchdogTest, WithoutTheViewerWatchOnlyTheBridgeIsKept) {
  dog_ = std::make_unique<TTHControlIfModulesIsActive>(fake_.deps(clock_));
  dog_->_controlFileViewer = false;
  dog_->Start();
  ASSERT_TRUE(clock_->StepFor(2100));
  EXPECT_EQ(fake_.count(TSibling::PipeBridge), 1);
  EXPECT_EQ(fake_.count(TSibling::Chat), 0);
  EXPECT_EQ(fake_.count(TSibling::FileTransferViewer), 0);
}

TEST_F(WatchdogTest, ASiblingThatEndsAtOnceIsTriedLaterAndLaterThenGivenUp) {
  fake_.chatEndsAtOnce = true;
  start();
  // Record when each chat start happened (clock time).
  std::vector<int64_t> at;
  for (int64_t t = 0; t < 200000; t += TTHControlIfModulesIsActive::kTickMs) {
    const int before = fake_.count(TSibling::Chat);
    ASSERT_TRUE(clock_->Step());
    if (fake_.count(TSibling::Chat) > before) at.push_back(t);
  }
  ASSERT_EQ(int(at.size()), TTHControlIfModulesIsActive::kMaxQuickFailures);
  for (size_t i = 2; i < at.size(); ++i) EXPECT_GT(at[i] - at[i - 1], at[i - 1] - at[i - 2]) << i;
  EXPECT_LE(at.back() - at[at.size() - 2], TTHControlIfModulesIsActive::kMaxBackOffMs + 2000);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("GIVE UP QXChat after 8 starts that ended at once")));
  EXPECT_EQ(fake_.count(TSibling::PipeBridge), 1);
}

TEST_F(WatchdogTest, ACopyAlreadyRunningForThisInstanceIsTakenOverNotDoubled) {
  fake_.leftOverChat = 777;
  fake_.alive.insert(777);
  start();
  ASSERT_TRUE(clock_->StepFor(3000));
  EXPECT_EQ(fake_.count(TSibling::Chat), 0);
  EXPECT_EQ(fake_.id(TSibling::Chat), 777);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("RUNNING QXChat ( 777 ) taken over")));
}

TEST_F(WatchdogTest, StopEndsTheThreadWithinOneTick) {
  start();
  ASSERT_TRUE(clock_->StepFor(500));
  ASSERT_TRUE(clock_->WaitAsleep());
  dog_->Stop();
  ASSERT_TRUE(clock_->Step());
  EXPECT_TRUE(dog_->Join(10000));
  EXPECT_TRUE(dog_->Finished());
  EXPECT_FALSE(clock_->Step(1, 200)) << "no further tick after the stop";
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[TTHControlIfPipeProgramIsACtive.End] ")));
}

// The program begins to close while a pass is under way (here: as the bridge is started): the
// rest of the pass starts nothing, so no sibling outlives the program.
TEST_F(WatchdogTest, AStopDuringAPassStartsNothingMore) {
  TTHControlIfModulesIsActive::TDeps deps = fake_.deps(clock_);
  deps.StartPipeBridge = [this] {
    fake_.start(TSibling::PipeBridge);
    dog_->Stop();
  };
  dog_ = std::make_unique<TTHControlIfModulesIsActive>(deps);
  dog_->Start();
  ASSERT_TRUE(clock_->Step());
  EXPECT_TRUE(dog_->Join(10000));
  EXPECT_EQ(fake_.count(TSibling::PipeBridge), 1);
  EXPECT_EQ(fake_.count(TSibling::FileTransferViewer), 0);
  EXPECT_EQ(fake_.count(TSibling::Chat), 0);
}

// The program's own watchdog, real clock and launchers, the probe in the siblings' place.
TEST(WatchdogProgram, AKilledChatWindowIsStartedAgainAndReapedAndStopEndsTheThread) {
  corvane::test::LoggedRoot root;
  const QString bin = root.path() + QStringLiteral("/bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString probe = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/tests/host/sibling_probe");
  for (TSibling s : {TSibling::FileTransferViewer, TSibling::Chat, TSibling::PipeBridge})
    ASSERT_TRUE(QFile::copy(probe, bin + QLatin1Char('/') + GF_SiblingFileName(s)));
  GV_SiblingProgramFolder.set(bin);
  qputenv("CORVANE_PROBE_STAY", "1");
  GV_bIsSystemUser = false;
  GV_IDRemote.set(QStringLiteral("123456789"));  // signed in: the chat window is started with the own ID
  GV_PID_Chat = 0;
  GV_PID_HostViewer = 0;
  GV_PipeBridgeStarted = 0;
  auto deps = TTHControlIfModulesIsActive::TDeps::Program();
  deps.GuiActive = [] { return true; };
  deps.UserInfoSet = [] { return true; };
  deps.StartPipeBridge = [] { GV_PipeBridgeStarted = GF_StartPipeBridgeExe(false); };
  {
    TTHControlIfModulesIsActive dog(deps);
    dog.Start();
    ASSERT_TRUE(waitFor([] { return GV_PID_Chat.load() > 1 && GV_PID_HostViewer.load() > 1 && GV_PipeBridgeStarted.load() > 1; }));
    const int32_t first = GV_PID_Chat.load();
    ASSERT_TRUE(corvane::platform::terminateProcess(first));
    // How soon is the fake clock's business (above); here the real launchers and reaping.
    ASSERT_TRUE(waitFor([&] { return GV_PID_Chat.load() > 1 && GV_PID_Chat.load() != first; }, 20000));
    EXPECT_TRUE(corvane::platform::isChildOf(GV_PID_Chat.load(), ::getpid()));
    EXPECT_FALSE(corvane::platform::processExists(first)) << "the killed one is reaped, not a zombie";
    dog.Stop();
    EXPECT_TRUE(dog.Join(5000));
  }
  for (int64_t pid : {int64_t(GV_PID_Chat.load()), int64_t(GV_PID_HostViewer.load()), GV_PipeBridgeStarted.load()})
    corvane::platform::terminateProcess(pid);
  qunsetenv("CORVANE_PROBE_STAY");
  GV_SiblingProgramFolder.set(QString());
}

}  // namespace
