#pragma once
// The desktop control's screen state: its platform facilities, monitors, input executor,
// pointer thread and input lock. Defined apart so that the component's header names it only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CursorSource.h"
#include "InputInjection.h"
#include "InputLock.h"
#include "Monitors.h"
#include "QXTCDesktopEventExecutor.h"
#include "QXTCMonitors.h"
#include "QXTCTHSendMouseCursorInfo.h"

struct TQXTCScreenParts {
  std::mutex Lock;  // guards the pointers below
  std::shared_ptr<corvane::platform::InputInjector> Injector;
  std::shared_ptr<corvane::platform::MonitorProvider> MonitorProvider;
  std::shared_ptr<corvane::platform::CursorSource> Cursor;
  std::shared_ptr<corvane::platform::LocalInputLock> InputLock;  // the "hook": made once streaming starts
  bool InjectorTried = false;
  bool MonitorsTried = false;
  bool CursorTried = false;
  bool LockGiven = false;
  std::shared_ptr<TDesktopEventExecutor> Executor;
  std::unique_ptr<TQXTCMonitorControl> Monitors;

  // Every start and stop of streaming begins a new period; a pointer thread of an earlier one
  // leaves the registry and the stream alone.
  std::atomic<std::uint64_t> Generation{0};
  std::mutex CursorLock;
  std::unique_ptr<TTHSendMouseCursorInfo> CursorThread;
  std::vector<std::unique_ptr<TTHSendMouseCursorInfo>> RetiredCursorThreads;

  std::atomic<bool> LockLocalInput{false};
  std::atomic<bool> PrivactMode{false};
};
