#pragma once
// Time of the viewer: the platform's replaceable clock, a stopwatch read from it, and the
// local wall time it gives for log lines and file names.

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <mutex>

#include "Clock.h"

std::shared_ptr<corvane::platform::Clock> DefaultViewerClock();
// The clock's wall time as local time.
QDateTime ViewerLocalNow(corvane::platform::Clock& Clock);

// A stopwatch on a clock; safe to use from several threads.
class TStopwatch {
 public:
  explicit TStopwatch(std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock());
  void Start();    // resumes; the elapsed time adds up
  void Stop();     // pauses
  void Reset();    // stops and clears
  void Restart();  // clears and starts
  bool IsRunning() const;
  std::int64_t ElapsedMilliseconds() const;

 private:
  mutable std::mutex FLock;
  std::shared_ptr<corvane::platform::Clock> FClock;
  bool FRunning = false;
  std::int64_t FStartedAt = 0;
  std::int64_t FAccumulated = 0;
};
