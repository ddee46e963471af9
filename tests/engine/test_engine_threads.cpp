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
