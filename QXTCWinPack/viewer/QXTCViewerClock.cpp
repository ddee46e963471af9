/*
 * Supplies the viewer's default clock, local wall time and a stopwatch. TStopwatch adds finished
 * runs to FAccumulated and reads the steady clock for the current one, so changes of the wall time
 * do not disturb it.
 */
#include "QXTCViewerClock.h"

#include <QTimeZone>

std::shared_ptr<corvane::platform::Clock> DefaultViewerClock() { return corvane::platform::systemClock(); }

QDateTime ViewerLocalNow(corvane::platform::Clock& Clock) {
  return QDateTime::fromMSecsSinceEpoch(Clock.utcMs(), Qt::UTC).toLocalTime();
}

TStopwatch::TStopwatch(std::shared_ptr<corvane::platform::Clock> Clock) : FClock(std::move(Clock)) {}

void TStopwatch::Start() {
  std::lock_guard l(FLock);
  if (FRunning) return;
  FRunning = true;
  FStartedAt = FClock->steadyMs();
}

void TStopwatch::Stop() {
  std::lock_guard l(FLock);
  if (!FRunning) return;
  // Run from 100 to 350, then from 900 to 1000: the total is 250 + 100 = 350, the pause left out.
  FAccumulated += FClock->steadyMs() - FStartedAt;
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
  FStartedAt = FClock->steadyMs();
}

bool TStopwatch::IsRunning() const {
  std::lock_guard l(FLock);
  return FRunning;
}

std::int64_t TStopwatch::ElapsedMilliseconds() const {
  std::lock_guard l(FLock);
  return FAccumulated + (FRunning ? FClock->steadyMs() - FStartedAt : 0);
}
