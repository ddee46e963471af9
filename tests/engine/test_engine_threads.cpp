// Threads of the engine library that have an owner: the engine worker and the bit-rate
// adapter's clock. Written to be run under the sanitizers: a thread that outlives its object
// or a handle read without its lock shows up there.
#include "BitrateAdapter.h"
#include "EngineCore.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <filesystem>
#include <set>
#include <string>

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace corvane::engine;
using namespace std::chrono_literals;
using corvane::test::Signal;
using corvane::test::ThreadEnd;


// The worker starts on the first post while another thread already asks whether it runs on
// the worker: the thread's identity is read under the same guard it is written with.
TEST(EngineWorker, AskingForTheWorkerWhileItStartsIsSafe) {
  std::atomic<bool> go{false};
  std::thread asker([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) EXPECT_FALSE(Worker::instance().onWorkerThread());
  });
  go = true;
  Worker::instance().post([] {});
  asker.join();
  ASSERT_TRUE(Worker::instance().drain(20000));

  std::promise<bool> onWorker;
  Worker::instance().post([&] { onWorker.set_value(Worker::instance().onWorkerThread()); });
  auto answer = onWorker.get_future();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  EXPECT_FALSE(Worker::instance().onWorkerThread());
}

TEST(BitrateAdapter, TicksUntilStoppedAndNotAfter) {
  BitrateAdapter adapter(1ms);
  std::atomic<int> ticks{0};
  Signal three, threadEnded;
  ASSERT_TRUE(adapter.start([&] {
    thread_local ThreadEnd end;
    end.signal = &threadEnded;
    if (++ticks == 3) three.raise();
  }));
  EXPECT_FALSE(adapter.start([] {}));  // one clock per adapter
  ASSERT_TRUE(three.wait());
  adapter.stop();
  EXPECT_TRUE(threadEnded.wait(0ms));  // joined: no tick comes after stop() returned
  EXPECT_FALSE(adapter.start([] {}));  // stopped for good
}

// The owner of the adapter goes away inside a tick: the last strong reference is the one the
// tick holds, so the owner (and the adapter with it) is destroyed on the adapter's own thread.
// That thread must not touch the destroyed adapter afterwards, and it is still joined.
TEST(BitrateAdapter, OwnerDestroyedInsideItsOwnTick) {
  struct Owner {
    BitrateAdapter adapter{1ms};
    Signal* destroyed = nullptr;
    ~Owner() {
      adapter.stop();
      destroyed->raise();
    }
  };
  Signal inTick, released, destroyed, threadEnded;
  auto owner = std::make_shared<Owner>();
  owner->destroyed = &destroyed;
  ASSERT_TRUE(owner->adapter.start([weak = std::weak_ptr<Owner>(owner), &inTick, &released, &threadEnded] {
    thread_local ThreadEnd end;
    end.signal = &threadEnded;
    if (auto self = weak.lock()) {
      inTick.raise();
      released.wait();
    }  // the last reference goes here
  }));
  ASSERT_TRUE(inTick.wait());
  owner.reset();
  released.raise();
  ASSERT_TRUE(destroyed.wait());
  // The adapter's thread leaves its loop without touching the adapter again, and the engine
  // worker joins it.
  EXPECT_TRUE(threadEnded.wait());
  EXPECT_TRUE(Worker::instance().drain(20000));
}

// The idle threads of GLib's shared pool have ended when the engine's stop returns: none is
// still on its way out when the process exits right after (the leak checker that stops every
// thread at the end crashes on such a thread).
TEST(EnginePoolThreads, StoppingTheIdleThreadsReturnsOnceTheyHaveEnded) {
  constexpr int kThreads = 2;
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    std::set<long> ids;
  } state;
  GThreadPool* pool = g_thread_pool_new(
      [](gpointer, gpointer data) {
        auto* s = static_cast<State*>(data);
        std::unique_lock lock(s->m);
        s->ids.insert(long(::syscall(SYS_gettid)));
        ++s->started;
        s->cv.notify_all();
        s->cv.wait(lock, [&] { return s->release; });
      },
      &state, kThreads, FALSE, nullptr);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < kThreads; ++i) g_thread_pool_push(pool, GINT_TO_POINTER(i + 1), nullptr);
  {
    std::unique_lock lock(state.m);
    ASSERT_TRUE(state.cv.wait_for(lock, 20s, [&] { return state.started == kThreads; }));
    state.release = true;
    state.cv.notify_all();
  }
  g_thread_pool_free(pool, FALSE, TRUE);
  // The pool's threads now wait, unused, for work of any pool (those beyond what GLib keeps
  // have ended by themselves).
  const auto alive = [&] {
    std::set<long> now;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      now.insert(std::stol(e.path().filename().string()));
    std::set<long> ours;
    for (long id : state.ids)
      if (now.count(id)) ours.insert(id);
    return ours;
  };
  ASSERT_TRUE(corvane::test::waitUntil([&] {
    const guint unused = g_thread_pool_get_num_unused_threads();
    return unused > 0 && alive().size() == unused;
  }, 20s));

  ASSERT_TRUE(stopIdlePoolThreads(20000));
  for (long id : alive()) ADD_FAILURE() << "thread " << id << " is still there";
  EXPECT_EQ(g_thread_pool_get_num_unused_threads(), 0u);
}
