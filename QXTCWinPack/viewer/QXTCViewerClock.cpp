#include "QXTCViewerClock.h"

#include <chrono>
#include <thread>

std::int64_t TSystemViewerClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TSystemViewerClock::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QDateTime TSystemViewerClock::LocalNow() { return QDateTime::currentDateTime(); }

std::shared_ptr<IViewerClock> DefaultViewerClock() {
  static const std::shared_ptr<IViewerClock> clock = std::make_shared<TSystemViewerClock>();
  return clock;
}

TStopwatch::TStopwatch(std::shared_ptr<IViewerClock> Clock) : FClock(std::move(Clock)) {}

void TStopwatch::SetClock(std::shared_ptr<IViewerClock> Clock) {
  std::lock_guard l(FLock);
  FClock = std::move(Clock);
  FRunning = false;
  FAccumulated = 0;
}

void TStopwatch::Start() {
  std::lock_guard l(FLock);
  if (FRunning) return;
  FRunning = true;
  FStartedAt = FClock->NowMs();
}

void TStopwatch::Stop() {
  std::lock_guard l(FLock);
  if (!FRunning) return;
  FAccumulated += FClock->NowMs() - FStartedAt;
  FRunning = false;
}

void TStopwatch::Reset() {
  std::lock_guard l(FLock);
  FRunning = false;
  FAccumulated = 0;
}

void TStopwatch::Restart() {
  std::lock_guard l(FLock);
  FAccumulated = 0;
  FRunning = true;
  FStartedAt = FClock->NowMs();
}

bool TStopwatch::IsRunning() const {
  std::lock_guard l(FLock);
  return FRunning;
}

std::int64_t TStopwatch::ElapsedMilliseconds() const {
  std::lock_guard l(FLock);
  return FAccumulated + (FRunning ? FClock->NowMs() - FStartedAt : 0);
}
