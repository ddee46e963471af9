#include "EngineCore.h"

#include <gst/gst.h>
#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>
#include <malloc.h>

namespace corvane::engine {

// ---------------------------------------------------------------- registry

Registry& Registry::instance() {
  static Registry* registry = new Registry;  // lives as long as the process; handles may be used late
  return *registry;
}

uint64_t Registry::add(const std::shared_ptr<Object>& object) {
  if (!object) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t h = next_++;
  object->handle_ = h;
  objects_.emplace(h, object);
  return h;
}

void Registry::remove(uint64_t handle) {
  std::shared_ptr<Object> keep;  // released outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return;
    keep = std::move(it->second);
    objects_.erase(it);
  }
}

std::shared_ptr<Object> Registry::find(uint64_t handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = objects_.find(handle);
  return it == objects_.end() ? nullptr : it->second;
}

size_t Registry::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.size();
}

// ---------------------------------------------------------------- callback gates

namespace {
thread_local std::vector<const CallbackGate*> tl_entered;
}

bool CallbackGate::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  ++running_;
  tl_entered.push_back(this);
  return true;
}

void CallbackGate::leave() {
  auto it = std::find(tl_entered.rbegin(), tl_entered.rend(), this);
  if (it != tl_entered.rend()) tl_entered.erase(std::next(it).base());
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  idle_.notify_all();
}

bool CallbackGate::enteredByThisThread() const {
  return std::find(tl_entered.begin(), tl_entered.end(), this) != tl_entered.end();
}

void CallbackGate::close() {
  const int own = static_cast<int>(std::count(tl_entered.begin(), tl_entered.end(), this));
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [&] { return running_ <= own; });
}

bool CallbackGate::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

GateScope::GateScope(CallbackGate& a, CallbackGate* b) : a_(a), b_(b) {
  if (!a_.enter()) return;
  if (b_ && !b_->enter()) {
    a_.leave();
    return;
  }
  ok_ = true;
}

GateScope::~GateScope() {
  if (!ok_) return;
  if (b_) b_->leave();
  a_.leave();
}

// ---------------------------------------------------------------- log

namespace {
std::atomic<int> g_level{2};
}

void setLogLevel(int level) { g_level = level; }

void log(Level level, const char* format, ...) {
  if (static_cast<int>(level) < g_level.load()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  static const char* names[] = {"verbose", "info", "warning", "error"};
  std::fprintf(stderr, "[CorvaneKOLT %s] %s\n", names[static_cast<int>(level)], text);
}

// ---------------------------------------------------------------- worker

Worker& Worker::instance() {
  static Worker* worker = new Worker;  // never destroyed: tasks may be posted during exit
  return *worker;
}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread.swap(thread_);
  }
  if (thread.joinable()) thread.join();
}

void Worker::startLocked() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
  id_ = thread_.get_id();
}

void Worker::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  startLocked();
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

void Worker::postAfter(int delayMs, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  startLocked();
  later_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
  wake_.notify_all();
}

bool Worker::onWorkerThread() const { return id_.load() == std::this_thread::get_id(); }

bool Worker::drain(int timeoutMs) {
  if (onWorkerThread()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return tasks_.empty() && later_.empty() && !busy_; });
}

void Worker::run() {
  // A new thread takes its maker's name, often a connection's ("webrtcbin0:pc"): the worker,
  // which outlives every connection, carries its own.
  pthread_setname_np(pthread_self(), "KOLTWorker");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Delayed tasks that are due queue behind those posted before.
    const auto now = std::chrono::steady_clock::now();
    while (!later_.empty() && later_.begin()->first <= now) {
      tasks_.push_back(std::move(later_.begin()->second));
      later_.erase(later_.begin());
    }
    if (tasks_.empty()) {
      if (stop_) return;
      if (later_.empty()) wake_.wait(lock);
      else wake_.wait_until(lock, later_.begin()->first);
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    guarded<int>("Worker", 0, [&] {
      task();
      return 0;
    });
    task = nullptr;
    lock.lock();
    busy_ = false;
    if (tasks_.empty() && later_.empty()) done_.notify_all();
  }
}

// ---------------------------------------------------------------- helpers

bool copyText(const std::string& text, char* buffer, int32_t size) {
  if (!buffer || size < 0 || text.size() > static_cast<size_t>(size)) return false;
  std::memcpy(buffer, text.data(), text.size());
  if (text.size() < static_cast<size_t>(size)) buffer[text.size()] = '\0';
  return true;
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // Two trims at once can race in the C library's first set-up of its heap: one walks the free
  // lists while the other is still making them.
  static std::mutex trimming;
  std::lock_guard<std::mutex> lock(trimming);
  ::malloc_trim(0);
#endif
}

bool ensureGstreamer() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
#if defined(__GLIBC__)
    // Each thread that allocates gets a heap of its own from the allocator, up to eight per core,
    // and what a finished session freed in them stays spread over all of them, as each new
    // session's threads take other heaps. A few heaps shared by the threads keep what one session
    // freed for the next one.
    mallopt(M_ARENA_MAX, 4);
#endif
    // The DTLS elements use OpenSSL, whose own exit handler frees its locks and tables. The
    // process may end while the preloading thread makes the certificate, or while a connection's
    // threads still run, and exit handlers run in the reverse order of their registration:
    // OpenSSL's, registered when a thread first used it, would run before the one that joins
    // the preloading thread. OpenSSL's state is left to the end of the process instead (this
    // takes effect only where OpenSSL has not been set up before).
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    GError* error = nullptr;
    // The process keeps its own fatal-signal handlers: GStreamer must not swap in its plugin
    // fault handler, which ends the process with exit(-1) when a signal meets a plugin load.
    gst_segtrap_set_enabled(FALSE);
    ok = gst_init_check(nullptr, nullptr, &error);
    if (!ok) {
      log(Level::Error, "[ensureGstreamer] gst_init failed: %s", error ? error->message : "?");
      if (error) g_error_free(error);
    }
  });
  if (ok) preload({}, true);
  return ok;
}

namespace {

// The preloading thread: started when there is something to make, ended when there is nothing
// left, and joined when the process ends (what is still waiting then is dropped). Never
// destroyed, as a connection may ask for a plugin while the process exits.
struct Preloader {
  std::mutex mutex;
  std::deque<std::string> pending;  // factory names; "" stands for the certificate
  std::set<std::string> asked;
  std::thread thread;
  bool running = false;
  bool ending = false;

  static Preloader& instance() {
    static Preloader* p = [] {
      std::atexit([] { instance().joinAtExit(); });
      return new Preloader;
    }();
    return *p;
  }

  void joinAtExit() {
    std::thread last;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ending = true;
      pending.clear();
      last = std::move(thread);
    }
    if (!last.joinable()) return;
    if (last.get_id() == std::this_thread::get_id())
      last.detach();  // the process ends from the preloading thread itself
    else
      last.join();
  }

  void run() {
    for (;;) {
      std::string next;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) {
          running = false;
          return;
        }
        next = std::move(pending.front());
        pending.pop_front();
      }
      guarded<int>("preload", 0, [&] {
        if (next.empty()) {
          // The first DTLS element of the process makes the certificate every later one shares.
          if (GstElement* dtls = gst_element_factory_make("dtlssrtpdec", nullptr)) gst_object_unref(dtls);
          return 0;
        }
        GstElementFactory* factory = gst_element_factory_find(next.c_str());
        if (!factory) return 0;
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) gst_object_unref(loaded);
        gst_object_unref(factory);
        return 0;
      });
    }
  }
};

}  // namespace

void preload(const std::vector<std::string>& Factories, bool Certificate) {
  Preloader& p = Preloader::instance();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.ending) return;
  std::vector<std::string> names = Factories;
  if (Certificate) names.insert(names.begin(), std::string());
  bool added = false;
  for (auto& n : names)
    if (p.asked.insert(n).second) {
      p.pending.push_back(std::move(n));
      added = true;
    }
  if (!added || p.running) return;
  if (p.thread.joinable()) p.thread.join();  // the last one has ended: running is false
  p.running = true;
  p.thread = std::thread([&p] { p.run(); });
}

namespace {

// The ids of this process's threads.
std::set<long> threadIds() {
  std::set<long> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
    ::closedir(dir);
  }
  return ids;
}

}  // namespace

bool stopIdlePoolThreads(int TimeoutMs) {
  const guint idle = g_thread_pool_get_num_unused_threads();
  if (idle == 0) return true;
  const std::set<long> before = threadIds();
  g_thread_pool_stop_unused_threads();
  // The pool does not say which threads it woke: as many of the threads that were there
  // before must be gone as were idle, and none may wait in the pool any more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    const std::set<long> now = threadIds();
    guint gone = 0;
    for (long id : before)
      if (!now.count(id)) ++gone;
    if (gone >= idle && g_thread_pool_get_num_unused_threads() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace corvane::engine
