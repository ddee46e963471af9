#pragma once
// Waiting in tests: for a condition or a signal, always with a generous bound, never for a
// fixed time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::test {

using namespace std::chrono_literals;

// Polls cond until it holds or the bound passes; answers whether it holds.
inline bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds bound = 60s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A flag that one thread raises and another waits for.
class Signal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds bound = 60s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// Raises its signal when the thread that made it ends (make it thread_local in that thread).
struct ThreadEnd {
  Signal* signal = nullptr;
  ~ThreadEnd() {
    if (signal) signal->raise();
  }
};

}  // namespace corvane::test
