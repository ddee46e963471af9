#pragma once
// The sibling watchdog: while the program runs in a graphical session it checks once a
// second that the pipe bridge, the file-transfer viewer and the chat window run, and starts
// again any of them whose process has gone (a process that has ended but was not yet reaped
// counts as gone).
//
// A sibling that keeps ending right after its start is started again later and later, and
// after kMaxQuickFailures such ends in a row the watchdog gives up on it with a log line. A
// copy that already runs for this instance (its "-pid=" is ours) is taken over instead of
// started twice; one left by an earlier instance that is gone is ended first.
//
// The thread is the kit's owned thread. Between checks it waits for the next one, which a stop
// ends at once (on a test's clock it sleeps that clock's ticks of 20 ms, and a stop ends the
// wait after the current tick); Join() waits for it, and the destructor does both.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Clock.h"
#include "UN_SiblingPrograms.h"
#include "UN_ThreadKit.h"

class TTHControlIfModulesIsActive {
 public:
  static constexpr int kTickMs = 20;
  static constexpr int64_t kCheckEveryMs = 1000;
  // A sibling that ends sooner than this after its start counts as a failed start.
  static constexpr int64_t kQuickEndMs = 5000;
  static constexpr int kMaxQuickFailures = 8;
  static constexpr int64_t kMaxBackOffMs = 30000;

  struct TDeps {
    std::shared_ptr<corvane::platform::Clock> Clock;
    std::function<bool()> GuiActive;
    std::function<bool()> UserInfoSet;
    // Whether the process with that id is a living sibling of that kind of this instance.
    std::function<bool(TSibling, int64_t Pid)> IsRunning;
    // A copy of that sibling already running for this instance: its id, else 0. Ends copies
    // that an instance that is gone left behind.
    std::function<int64_t(TSibling)> FindRunning;
    // The three restarts; each stores the new id in its slot.
    std::function<void()> StartPipeBridge;
    std::function<void()> StartViewer;
    std::function<void()> StartChat;
    // The three slots.
    std::function<int64_t()> PipeBridgeId;
    std::function<int64_t()> ViewerId;
    std::function<int64_t()> ChatId;
    std::function<void(TSibling, int64_t)> SetId;
    // The program's own: the platform clock, GF_IsGuiActive, GV_UserInfoSet, the launchers and
    // the program-wide process ids.
    static TDeps Program();
  };

  explicit TTHControlIfModulesIsActive(TDeps Deps = TDeps::Program());
  ~TTHControlIfModulesIsActive();
  TTHControlIfModulesIsActive(const TTHControlIfModulesIsActive&) = delete;
  TTHControlIfModulesIsActive& operator=(const TTHControlIfModulesIsActive&) = delete;

  void Start();
  void Stop();
  bool Finished() const { return !thread_.Started() || thread_.Ended(); }
  // Waits up to TimeoutMs (real time) for the thread to end; true when it has.
  bool Join(int TimeoutMs);

  std::atomic<bool> _terminateThread{false};
  // Whether the file-transfer viewer and the chat window are watched.
  std::atomic<bool> _controlFileViewer{true};

 private:
  struct TWatched {
    int64_t startedAt = -1;  // clock time of our last start; -1: none pending
    int64_t notBefore = 0;
    int failures = 0;
    bool givenUp = false;
  };
  void Execute();
  void Check(TSibling Sibling, TWatched& W, int64_t Now);

  TDeps deps_;
  TWatched bridge_, viewer_, chat_;
  TStopSignal stop_;
  TOwnedThread thread_;
};
