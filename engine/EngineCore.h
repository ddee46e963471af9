#pragma once
// Shared machinery of the engine library: handle registry, callback gates, log, worker thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::engine {

// Base of every object behind a handle.
class Object {
 public:
  virtual ~Object() = default;
  uint64_t handle() const { return handle_; }

 private:
  friend class Registry;
  uint64_t handle_ = 0;
};

// Handles are identifiers into this table, never pointers: a stale handle is refused.
class Registry {
 public:
  static Registry& instance();
  uint64_t add(const std::shared_ptr<Object>& object);
  void remove(uint64_t handle);
  std::shared_ptr<Object> find(uint64_t handle);
  template <class T>
  std::shared_ptr<T> get(uint64_t handle) {
    return std::dynamic_pointer_cast<T>(find(handle));
  }
  size_t size();

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<Object>> objects_;
  uint64_t next_ = 0x10001;
};

// Guards the callbacks of one object: enter() before calling out, leave() after; close() stops
// new calls and waits for those running on other threads (not for the caller's own).
class CallbackGate {
 public:
  bool enter();
  void leave();
  void close();
  bool closed();
  // True when the calling thread is inside a callback of this gate.
  bool enteredByThisThread() const;

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closed_ = false;
};

// Scoped enter/leave of one or two gates.
class GateScope {
 public:
  explicit GateScope(CallbackGate& a, CallbackGate* b = nullptr);
  ~GateScope();
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  CallbackGate& a_;
  CallbackGate* b_;
  bool ok_ = false;
};

// Log lines to standard error, by level: 0 verbose, 1 info, 2 warning, 3 error, 4 none.
enum class Level { Verbose = 0, Info = 1, Warning = 2, Error = 3 };
void setLogLevel(int level);
void log(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One engine thread for work that must not run on the thread that asked for it (teardown of a
// pipeline asked from its own streaming thread, data channels made after a remote offer, the
// end of a closed connection once the far side has what was sent).
class Worker {
 public:
  static Worker& instance();
  void post(std::function<void()> task);
  // Runs the task once delayMs have passed; the tasks posted meanwhile run in between.
  void postAfter(int delayMs, std::function<void()> task);
  // Waits until every task posted so far, and every task those post in turn, has run (bounded
  // by timeoutMs).
  bool drain(int timeoutMs);
  bool onWorkerThread() const;

 private:
  Worker() = default;
  ~Worker();
  void run();
  void startLocked();
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> later_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;                  // guarded by mutex_
  std::atomic<std::thread::id> id_{};  // the worker thread's identity, read without the lock
};

// Runs fn and turns any exception into a log line and the given failure value.
template <class R, class F>
R guarded(const char* where, R failure, F&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    log(Level::Error, "[%s] EX %s", where, e.what());
  } catch (...) {
    log(Level::Error, "[%s] EX unknown", where);
  }
  return failure;
}

// Copies text into a caller buffer of `size` bytes: whole or not at all; NUL when room is left.
bool copyText(const std::string& text, char* buffer, int32_t size);

// Initialises GStreamer once (also done by rtc_init); the DTLS certificate of this process is
// then made ahead (preload).
bool ensureGstreamer();

// Gives what the C library's heaps hold free back to the system (malloc_trim), one trim at a
// time. Pictures are large allocations: the allocator raises its bound for mapping one apart to
// the size of the pictures freed, after which they come from its heaps and are used again frame
// after frame (no page mapped in anew for each one). What a finished connection or capture freed
// there is given back by this call once it has ended.
void releaseFreeMemory();

// Makes ready, on a thread of its own, what a connection will soon need and what costs time the
// first time a process needs it: the DTLS certificate (made once per process, on the first
// DTLS element) and the plugins of the element factories named. The connection's own threads
// then find them ready instead of waiting for them between the offer and the first picture.
// Each thing is made once; unknown factory names are passed over.
void preload(const std::vector<std::string>& Factories, bool Certificate = false);

// Ends the idle threads of GLib's shared thread pool (streaming threads of closed pipelines
// wait there for 15 s otherwise) and returns once they have ended, within TimeoutMs. A thread
// that is still on its way out when the process exits would be caught half-way by whatever
// stops every thread of the process at its end (the leak checker of the test build crashes
// on such a thread). True when every one of them has ended.
bool stopIdlePoolThreads(int TimeoutMs = 2000);

}  // namespace corvane::engine
