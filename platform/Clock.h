#pragma once
// The clock that drives time-outs, retries and heartbeats. Components take it in their
// constructor so a test can pass a clock of its own that moves only when told.

#include <cstdint>
#include <memory>

namespace corvane::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds, for elapsed times.
  virtual std::int64_t steadyMs() = 0;
  // Wall time: milliseconds since 1970-01-01 UTC.
  virtual std::int64_t utcMs() = 0;
  // Blocks the calling thread for ms milliseconds (of this clock).
  virtual void sleepMs(int ms) = 0;
};

// The system's clocks and a real sleep.
std::shared_ptr<Clock> systemClock();

}  // namespace corvane::platform
