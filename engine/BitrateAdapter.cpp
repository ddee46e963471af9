#include "BitrateAdapter.h"

#include "EngineCore.h"

#include <condition_variable>
#include <mutex>

namespace corvane::engine {

// What the adapter's thread uses: shared, so that it outlives an adapter destroyed by a tick.
struct BitrateAdapter::Clock {
  explicit Clock(std::chrono::milliseconds p) : period(p) {}
  const std::chrono::milliseconds period;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::function<void()> tick;
};

BitrateAdapter::BitrateAdapter(std::chrono::milliseconds period) : clock_(std::make_shared<Clock>(period)) {}

bool BitrateAdapter::start(std::function<void()> tick) {
  std::lock_guard<std::mutex> lock(clock_->mutex);
  if (thread_.joinable() || clock_->stop) return false;
  clock_->tick = std::move(tick);
  thread_ = std::thread([clock = clock_] {
    std::unique_lock<std::mutex> lock(clock->mutex);
    while (!clock->wake.wait_for(lock, clock->period, [&] { return clock->stop; })) {
      lock.unlock();
      guarded<int>("BitrateAdapter", 0, [&] {
        clock->tick();
        return 0;
      });
      lock.lock();
    }
  });
  return true;
}

void BitrateAdapter::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(clock_->mutex);
    clock_->stop = true;
    thread.swap(thread_);
  }
  clock_->wake.notify_all();
  if (!thread.joinable()) return;
  if (thread.get_id() != std::this_thread::get_id()) {
    thread.join();
    return;
  }
  // Never join yourself: the worker joins this thread once the tick has returned.
  auto own = std::make_shared<std::thread>(std::move(thread));
  Worker::instance().post([own] { own->join(); });
}

}  // namespace corvane::engine
