// The ordered pool: order of handling, survival of handler errors, refusal after
// finalization and destruction with items still queued.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "UN_ThreadPool.h"

namespace {

using namespace std::chrono_literals;

// Records handled items; can hold the handler on one item until released.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<intptr_t> handled;
  std::vector<intptr_t> disposed;
  intptr_t holdOn = -1;
  bool holding = false;
  bool released = false;

  void handle(void* data) {
    const auto value = reinterpret_cast<intptr_t>(data);
    std::unique_lock<std::mutex> lock(mutex);
    if (value == holdOn) {
      holding = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    }
    handled.push_back(value);
    changed.notify_all();
  }
  bool waitHandled(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return handled.size() >= count; });
  }
};

void* item(intptr_t v) { return reinterpret_cast<void*>(v); }

TEST(ThreadQueue, PopsInOrderAndRefusesAfterFinalize) {
  TThreadQueue queue;
  queue.Push(item(1));
  queue.Push(item(2));
  void* data = nullptr;
  ASSERT_TRUE(queue.Pop(data));
  EXPECT_EQ(data, item(1));
  queue.Finalize();
  // Items still waiting are never handed out after Finalize.
  EXPECT_FALSE(queue.Pop(data));
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(queue.Pop(data));
  try {
    queue.Push(item(3));
    FAIL() << "Push after Finalize must raise";
  } catch (const EThreadStackFinalized& e) {
    EXPECT_STREQ(e.what(), "Stack is finalized");
  }
}

TEST(ThreadPool, OneWorkerHandlesItemsInAddOrderFromSeveralThreads) {
  Recorder rec;
  std::mutex addMutex;
  std::vector<intptr_t> addOrder;
  {
    TThreadPool pool([&](void* d, TSimpleThread*) { rec.handle(d); }, 1);
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t) {
      adders.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          const intptr_t v = t * 1000 + i;
          std::lock_guard<std::mutex> lock(addMutex);  // fixes the order of completed adds
          pool.Add(item(v));
          addOrder.push_back(v);
        }
      });
    }
    for (auto& a : adders) a.join();
    ASSERT_TRUE(rec.waitHandled(800));
  }
  EXPECT_EQ(rec.handled, addOrder);
}

TEST(ThreadPool, HandlerRunsOnTheWorkerAndSurvivesExceptions) {
  Recorder rec;
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  TThreadPool pool(
      [&](void* d, TSimpleThread* thread) {
        if (std::this_thread::get_id() == caller || thread == nullptr) onCaller = true;
        if (d == item(1)) throw std::runtime_error("handler failure");
        rec.handle(d);
      },
      1);
  pool.Add(item(1));
  pool.Add(item(2));
  ASSERT_TRUE(rec.waitHandled(1));
  EXPECT_EQ(rec.handled, std::vector<intptr_t>{2});
  EXPECT_FALSE(onCaller);
}

TEST(ThreadPool, DestructionCompletesItemInProgressAndDisposesQueuedItems) {
  Recorder rec;
  rec.holdOn = 1;
  auto pool = std::make_unique<TThreadPool>([&](void* d, TSimpleThread*) { rec.handle(d); }, 1,
                                            [&](void* d) {
                                              std::lock_guard<std::mutex> lock(rec.mutex);
                                              rec.disposed.push_back(reinterpret_cast<intptr_t>(d));
                                            });
  for (intptr_t i = 1; i <= 5; ++i) pool->Add(item(i));
  {
    std::unique_lock<std::mutex> lock(rec.mutex);
    ASSERT_TRUE(rec.changed.wait_for(lock, 20s, [&] { return rec.holding; }));
  }
  TThreadPool* raw = pool.get();
  std::thread destroyer([&] { pool.reset(); });
  // Destruction has begun once Add is refused.
  intptr_t extra = 100;
  for (;;) {
    try {
      raw->Add(item(extra++));
    } catch (const EThreadStackFinalized&) {
      break;
    }
    std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    rec.released = true;
  }
  rec.changed.notify_all();
  destroyer.join();
  EXPECT_EQ(rec.handled, std::vector<intptr_t>{1});
  // Every queued item was released, none handled.
  EXPECT_EQ(rec.disposed.size(), static_cast<size_t>(4 + (extra - 1 - 100)));
}

TEST(ThreadPool, FinalizeWakesEveryWorkerOfALargerPool) {
  std::atomic<int> handled{0};
  {
    TThreadPool pool([&](void*, TSimpleThread*) { ++handled; }, 3);
    pool.Add(item(1));
    pool.Add(item(2));
    for (int i = 0; i < 2000 && handled.load() < 2; ++i) std::this_thread::sleep_for(5ms);
  }  // returns only when all three idle workers have ended
  EXPECT_EQ(handled.load(), 2);
}

// The handler drops the last reference to the pool's owner, so the pool goes on its own
// worker: the other workers are waited for, the items still queued are released unhandled,
// and the worker ends by itself. Repeated, since the fault it guards against ended the
// process at once.
TEST(ThreadPool, DestroyedFromInsideItsOwnHandler) {
  for (int round = 0; round < 100; ++round) {
    const int workers = 1 + round % 3;
    std::shared_ptr<TThreadPool> pool;
    std::atomic<int> handled{0}, disposed{0};
    std::atomic<bool> gone{false};
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    pool = std::make_shared<TThreadPool>(
        [&](void* d, TSimpleThread*) {
          handled.fetch_add(1);
          if (d != item(1)) return;
          {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateChanged.wait(lock, [&] { return open; });
          }
          pool.reset();  // the last reference: the pool ends here, on this worker
          gone.store(true);
        },
        workers, [&](void*) { disposed.fetch_add(1); });
    pool->Add(item(1));
    // Once item 1 is being handled (the other workers are idle, or took nothing), these wait.
    while (handled.load() == 0) std::this_thread::yield();
    if (workers == 1) {
      pool->Add(item(2));
      pool->Add(item(3));
    }
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      open = true;
    }
    gateChanged.notify_all();
    for (int i = 0; i < 4000 && !gone.load(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(gone.load()) << "round " << round;
    EXPECT_EQ(handled.load(), 1) << "round " << round;
    EXPECT_EQ(disposed.load(), workers == 1 ? 2 : 0) << "round " << round;
  }
}

// The workers carry the pool's name, and a failing item is told to the pool's log with it.
TEST(ThreadPool, WorkersCarryThePoolsNameAndItsLogTakesTheirFailures) {
  std::mutex mutex;
  std::vector<std::string> names, lines;
  std::vector<TSimpleThread*> workers;
  {
    TThreadPool pool(
        [&](void* data, TSimpleThread* worker) {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof(name));
          {
            std::lock_guard<std::mutex> lock(mutex);
            names.emplace_back(name);
            workers.push_back(TSimpleThread::Current() == worker ? worker : nullptr);
          }
          if (data == item(2)) throw std::runtime_error("bad item");
        },
        1, nullptr, QStringLiteral("TPrimaryForm.ReceiveData"), [&](const QString& line) {
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back(line.toStdString());
        });
    for (intptr_t i = 1; i <= 3; ++i) pool.Add(item(i));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      std::lock_guard<std::mutex> lock(mutex);
      if (names.size() == 3) break;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>(3, "TPrimaryForm.Re")));
  ASSERT_EQ(workers.size(), 3u);
  EXPECT_NE(workers[0], nullptr);
  EXPECT_EQ(workers[1], workers[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"[TPrimaryForm.ReceiveData] EX bad item"}));
  EXPECT_EQ(TSimpleThread::Current(), nullptr);
}

TEST(SimpleThread, RunsItsCallbackAndSeesTerminate) {
  std::atomic<bool> sawTerminate{false};
  std::atomic<bool> started{false};
  TSimpleThread thread(
      true,
      [&](TSimpleThread* self) {
        started = true;
        while (!self->Terminated()) std::this_thread::sleep_for(1ms);
        sawTerminate = true;
      },
      false);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(started.load());  // created suspended
  thread.Start();
  while (!started.load()) std::this_thread::yield();
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(sawTerminate.load());
}

}  // namespace

namespace {

TEST(SimpleThread, ThreadThatFreesItselfRunsOnceAndReleasesItself) {
  std::atomic<int> runs{0};
  new TSimpleThread(false, [&](TSimpleThread*) { ++runs; }, true);  // frees itself (LSan checks)
  for (int i = 0; i < 2000 && runs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
