/*
 * Gives the process one shared clock over the standard library's steady and system clocks; it
 * keeps no state of its own, so threads may call it together.
 */
#include "Clock.h"

#include <chrono>
#include <thread>

namespace corvane::platform {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t steadyMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t utcMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleepMs(int ms) override {
    // Zero or negative waits return at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

std::shared_ptr<Clock> systemClock() {
  // Built on the first call; later callers share the same object.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace corvane::platform
