// The thread kit: order and closing of the queue, its wait until idle and its drop of what
// waits, an owner released on its own thread, the group's join, the loop's stop that does not wait for the interval, the hop to the main thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ProcessThreads.h"
#include "UN_ThreadKit.h"
#include "UN_ThreadPool.h"
#include "EventPump.h"

namespace {

using namespace std::chrono_literals;
using corvane::test::threadsNamed;

// Bounded wait for a condition that another thread makes true.
constexpr auto kLimit = 20s;

// Bounded wait for Done, made true by another thread.
template <class F>
bool waitUntil(F Done) {
  const auto begin = std::chrono::steady_clock::now();
  while (!Done()) {
    if (std::chrono::steady_clock::now() - begin > kLimit) return false;
    std::this_thread::yield();
  }
  return true;
}

// A gate tasks wait at until the test opens it, and a record of what happened.
struct Board {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> seen;
  QStringList lines;
  bool open = false;

  void note(int v) {
    std::lock_guard g(lock);
    seen.push_back(v);
    changed.notify_all();
  }
  void wait_open() {
    std::unique_lock g(lock);
    changed.wait(g, [this] { return open; });
  }
  void open_gate() {
    std::lock_guard g(lock);
    open = true;
    changed.notify_all();
  }
  bool wait_count(std::size_t n) {
    std::unique_lock g(lock);
    return changed.wait_for(g, kLimit, [&] { return seen.size() >= n; });
  }
  TGuardLog log() {
    return [this](const QString& l) {
      std::lock_guard g(lock);
      lines << l;
    };
  }
};

// Counts the copies alive of what a task captured: zero once every closure is gone.
struct Token {
  std::shared_ptr<int> p = std::make_shared<int>(0);
  long alive() const { return p.use_count() - 1; }
};

TEST(TOrderedQueue, HandlesTasksInOrderAndGoesOnAfterAFailingOne) {
  Board b;
  {
    TOrderedQueue queue(QStringLiteral("Queue.Run"), b.log());
    for (int i = 0; i < 20; ++i) {
      if (i == 5) {
        EXPECT_TRUE(queue.Post([] { throw std::runtime_error("bad item"); }));
      }
      EXPECT_TRUE(queue.Post([&b, i] { b.note(i); }));
    }
  }  // destruction drains
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(b.seen, expected);
  EXPECT_EQ(b.lines, QStringList{QStringLiteral("[Queue.Run] EX bad item")});
}

TEST(TOrderedQueue, CloseDrainsOrDropsWhatIsQueuedAndRefusesMore) {
  for (const auto how : {TOrderedQueue::TClose::Drain, TOrderedQueue::TClose::Drop}) {
    SCOPED_TRACE(how == TOrderedQueue::TClose::Drain ? "drain" : "drop");
    Board b;
    Token token;
    TOrderedQueue queue(QStringLiteral("Queue.Run"));
    queue.Post([&b] {
      b.note(0);
      b.wait_open();
    });
    ASSERT_TRUE(b.wait_count(1));  // the first task is in hand
    for (int i = 1; i <= 3; ++i) queue.Post([&b, i, t = token] { b.note(i); });
    EXPECT_EQ(queue.Waiting(), 3u);
    EXPECT_EQ(queue.Pending(), 4u);
    // The task in hand completes only after the close has taken effect.
    std::thread opener([&] {
      EXPECT_TRUE(waitUntil([&] { return queue.Closed(); }));
      b.open_gate();
    });
    queue.Close(how);
    opener.join();
    EXPECT_TRUE(queue.Closed());
    EXPECT_FALSE(queue.Post([&b] { b.note(99); }));
    const std::vector<int> expected =
        how == TOrderedQueue::TClose::Drain ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0};
    EXPECT_EQ(b.seen, expected);
    EXPECT_EQ(token.alive(), 0);  // dropped tasks released what they held
  }
}

TEST(TOrderedQueue, AFullQueueRefusesUntilATaskIsTaken) {
  Board b;
  TOrderedQueue queue(QStringLiteral("Queue.Run"), nullptr, 2);
  queue.Post([&b] {
    b.note(0);
    b.wait_open();
  });
  ASSERT_TRUE(b.wait_count(1));
  EXPECT_TRUE(queue.Post([&b] { b.note(1); }));
  EXPECT_TRUE(queue.Post([&b] { b.note(2); }));
  EXPECT_FALSE(queue.Post([&b] { b.note(3); }));
  b.open_gate();
  ASSERT_TRUE(b.wait_count(3));
  EXPECT_TRUE(queue.Post([&b] { b.note(4); }));
  queue.Close(TOrderedQueue::TClose::Drain);
  EXPECT_EQ(b.seen, (std::vector<int>{0, 1, 2, 4}));
}

// The owner of a queue whose last reference is held by a task: releasing it on the worker
// destroys the queue there. The queued tasks are dropped, the thread ends and is joined.
struct QueueOwner {
  TOrderedQueue queue{QStringLiteral("Owner.Queue")};
  std::vector<int>* seen = nullptr;
  ~QueueOwner() { seen->push_back(-1); }
};

TEST(TOrderedQueue, TheLastReferenceDroppedOnTheWorkerEndsTheQueueThere) {
  std::vector<int> seen;
  Token token;
  std::atomic<bool> ownerGone{false};
  std::mutex gate;
  std::unique_lock held(gate);
  auto owner = std::make_shared<QueueOwner>();
  owner->seen = &seen;
  QueueOwner* raw = owner.get();
  raw->queue.Post([keep = owner, &seen, &gate, &ownerGone, t = token]() mutable {
    std::lock_guard g(gate);  // waits until the test let go of its reference
    seen.push_back(1);
    keep.reset();  // the last reference: ~QueueOwner and ~TOrderedQueue run on this worker
    seen.push_back(2);
    ownerGone = true;
  });
  raw->queue.Post([&seen, t = token] { seen.push_back(3); });
  owner.reset();
  held.unlock();
  ASSERT_TRUE(waitUntil([&] { return ownerGone.load(); }));
  UN_JoinReleasedThreads();  // the worker has ended; nothing of the queue is touched after
  EXPECT_EQ(seen, (std::vector<int>{1, -1, 2}));
  EXPECT_EQ(token.alive(), 0);  // the task in hand and the dropped one are both gone
}

// The name the calling thread carries.
QString threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return QString::fromUtf8(name);
}

TEST(TOrderedQueue, StartsItsWorkerOnlyForATaskAndKeepsItUntilClosed) {
  Board b;
  TOrderedQueue queue(QStringLiteral("TPrimaryForm.ReceiveWol"));
  EXPECT_FALSE(queue.HasWorker());
  EXPECT_EQ(threadsNamed(QStringLiteral("TPrimaryForm.Re")), 0);
  QString name;
  std::thread::id first, later;
  ASSERT_TRUE(queue.Post([&] {
    name = threadName();
    first = std::this_thread::get_id();
    b.note(1);
  }));
  ASSERT_TRUE(b.wait_count(1));
  EXPECT_EQ(name, QStringLiteral("TPrimaryForm.Re"));  // the queue's name, cut to 15 bytes
  ASSERT_TRUE(waitUntil([&] { return queue.Pending() == 0; }));
  // Idle, the worker stays: what an earlier task made (a timer, a socket) belongs to it.
  EXPECT_TRUE(queue.HasWorker());
  EXPECT_EQ(threadsNamed(QStringLiteral("TPrimaryForm.Re")), 1);
  ASSERT_TRUE(queue.Post([&] {
    later = std::this_thread::get_id();
    b.note(2);
  }));
  ASSERT_TRUE(b.wait_count(2));
  EXPECT_EQ(later, first);
  queue.Close(TOrderedQueue::TClose::Drain);
  EXPECT_FALSE(queue.HasWorker());
  EXPECT_EQ(threadsNamed(QStringLiteral("TPrimaryForm.Re")), 0);
}

// The queue's worker is the one worker of a thread pool: every task runs on the same pool
// thread, and the pool ends with the queue.
TEST(TOrderedQueue, ItsTasksRunOnTheOneWorkerOfAPool) {
  Board b;
  std::vector<TSimpleThread*> workers;
  TOrderedQueue queue(QStringLiteral("Queue.Pool"));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(queue.Post([&, i] {
      workers.push_back(TSimpleThread::Current());
      EXPECT_TRUE(queue.IsWorkerThread());
      b.note(i);
    }));
  ASSERT_TRUE(b.wait_count(3));
  EXPECT_FALSE(queue.IsWorkerThread());
  ASSERT_EQ(workers.size(), 3u);
  EXPECT_NE(workers[0], nullptr);
  EXPECT_EQ(workers[1], workers[0]);
  EXPECT_EQ(workers[2], workers[0]);
  queue.Close(TOrderedQueue::TClose::Drain);
  EXPECT_EQ(threadsNamed(QStringLiteral("Queue.Pool")), 0);
}

TEST(TOrderedQueue, FirstTasksPostedFromManyThreadsRunOnceEachOneAtATime) {
  // The first posts race to start the worker: one starts, every task runs once, one at a time,
  // each poster's tasks in their order.
  constexpr int kPosters = 4, kTasks = 50;
  std::mutex lock;
  std::vector<std::vector<int>> seen(kPosters);
  std::atomic<int> inHand{0}, most{0};
  {
    TOrderedQueue queue(QStringLiteral("Queue.Start"));
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kTasks; ++i)
          EXPECT_TRUE(queue.Post([&, p, i] {
            most = std::max(most.load(), ++inHand);
            {
              std::lock_guard g(lock);
              seen[size_t(p)].push_back(i);
            }
            --inHand;
          }));
      });
    go = true;
    for (auto& poster : posters) poster.join();
  }
  EXPECT_EQ(most.load(), 1);
  std::vector<int> expected;
  for (int i = 0; i < kTasks; ++i) expected.push_back(i);
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(seen[size_t(p)], expected) << p;
}

TEST(TOrderedQueue, ClosesWithOrWithoutAWorker) {
  for (const auto how : {TOrderedQueue::TClose::Drain, TOrderedQueue::TClose::Drop}) {
    for (const bool usedBefore : {false, true}) {
      SCOPED_TRACE(testing::Message() << (how == TOrderedQueue::TClose::Drain ? "drain" : "drop")
                                      << (usedBefore ? ", worker idle" : ", never used"));
      Board b;
      TOrderedQueue queue(QStringLiteral("Queue.Idle"));
      if (usedBefore) {
        queue.Post([&b] { b.note(0); });
        ASSERT_TRUE(b.wait_count(1));
      }
      queue.Close(how);
      EXPECT_TRUE(queue.Closed());
      EXPECT_FALSE(queue.Post([&b] { b.note(99); }));
      EXPECT_FALSE(queue.HasWorker());
      EXPECT_EQ(b.seen.size(), usedBefore ? 1u : 0u);
    }
  }
}

// Posts a task that notes 0 and blocks at the gate; true once it is in hand.
bool holdWorker(TOrderedQueue& queue, Board& b) {
  queue.Post([&b] {
    b.note(0);
    b.wait_open();
  });
  return b.wait_count(1);
}

TEST(TOrderedQueue, WaitIdleReturnsOnceEveryTaskPostedBeforeHasRun) {
  Board b;
  Token token;
  TOrderedQueue queue(QStringLiteral("Queue.Idle"));
  ASSERT_TRUE(holdWorker(queue, b));
  for (int i = 1; i <= 3; ++i) queue.Post([&b, i, t = token] { b.note(i); });
  // The first task blocks: the wait runs out.
  EXPECT_FALSE(queue.WaitIdle(10ms));
  EXPECT_EQ(queue.Pending(), 4u);
  std::thread opener([&b] { b.open_gate(); });
  EXPECT_TRUE(queue.WaitIdle(kLimit));
  opener.join();
  {
    std::lock_guard g(b.lock);
    EXPECT_EQ(b.seen, (std::vector<int>{0, 1, 2, 3}));
  }
  EXPECT_EQ(token.alive(), 0);
  EXPECT_EQ(queue.Pending(), 0u);
  // Idle again, later tasks are waited for in turn.
  queue.Post([&b] { b.note(4); });
  EXPECT_TRUE(queue.WaitIdle(kLimit));
  std::lock_guard g(b.lock);
  EXPECT_EQ(b.seen.back(), 4);
}

TEST(TOrderedQueue, WaitIdleAnswersAtOnceWithNothingPending) {
  const struct {
    const char* name;
    bool post, close;
  } cases[] = {{"never used", false, false}, {"closed unused", false, true}, {"tasks done", true, false},
               {"closed after tasks", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    TOrderedQueue queue(QStringLiteral("Queue.Idle"));
    if (c.post) {
      queue.Post([&b] { b.note(0); });
      ASSERT_TRUE(b.wait_count(1));
    }
    if (c.close) queue.Close(TOrderedQueue::TClose::Drain);
    // A wait that had to wait would hang the test.
    EXPECT_TRUE(queue.WaitIdle(std::chrono::hours(1)));
    EXPECT_EQ(queue.HasWorker(), c.post && !c.close);  // the wait starts no worker
    EXPECT_EQ(queue.DropWaiting(), 0u);
  }
}

TEST(TOrderedQueue, DropWaitingKeepsTheTaskInHandAndTheQueueOpen) {
  Board b;
  Token token;
  TOrderedQueue queue(QStringLiteral("Queue.Drop"));
  ASSERT_TRUE(holdWorker(queue, b));
  for (int i = 1; i <= 3; ++i) queue.Post([&b, i, t = token] { b.note(i); });
  // A waiter from before the drop waits for the task in hand only.
  std::atomic<int> waited{-1};
  std::thread waiter([&] { waited = queue.WaitIdle(kLimit) ? 1 : 0; });
  EXPECT_EQ(queue.DropWaiting(), 3u);
  EXPECT_EQ(token.alive(), 0);  // released by the drop itself
  EXPECT_EQ(queue.Waiting(), 0u);
  EXPECT_EQ(queue.Pending(), 1u);
  EXPECT_FALSE(queue.Closed());
  EXPECT_TRUE(queue.Post([&b] { b.note(4); }));
  b.open_gate();
  waiter.join();
  EXPECT_EQ(waited.load(), 1);
  EXPECT_TRUE(queue.WaitIdle(kLimit));
  std::lock_guard g(b.lock);
  EXPECT_EQ(b.seen, (std::vector<int>{0, 4}));
}

TEST(TOrderedQueue, ACloseThatDropsLetsAWaiterGoOnceTheTaskInHandReturns) {
  Board b;
  TOrderedQueue queue(QStringLiteral("Queue.Drop"));
  ASSERT_TRUE(holdWorker(queue, b));
  for (int i = 1; i <= 3; ++i) queue.Post([&b, i] { b.note(i); });
  std::atomic<int> waited{-1};
  std::thread waiter([&] { waited = queue.WaitIdle(kLimit) ? 1 : 0; });
  std::thread opener([&] {
    EXPECT_TRUE(waitUntil([&] { return queue.Closed(); }));
    b.open_gate();
  });
  queue.Close(TOrderedQueue::TClose::Drop);
  opener.join();
  waiter.join();
  EXPECT_EQ(waited.load(), 1);
  EXPECT_EQ(b.seen, std::vector<int>{0});
}

// A task of the queue can neither wait for itself nor be dropped by its own drop.
TEST(TOrderedQueue, OnItsWorkerWaitIdleAnswersAtOnceAndDropWaitingTakesWhatIsBehind) {
  Board b;
  Token token;
  std::atomic<int> idle{-1};
  std::atomic<std::size_t> dropped{99};
  TOrderedQueue queue(QStringLiteral("Queue.Worker"));
  queue.Post([&] {
    b.note(0);
    b.wait_open();
    idle = queue.WaitIdle(std::chrono::hours(1)) ? 1 : 0;  // waiting would hang the test
    dropped = queue.DropWaiting();
    EXPECT_TRUE(queue.Post([&b] { b.note(3); }));
  });
  ASSERT_TRUE(b.wait_count(1));
  for (int i = 1; i <= 2; ++i) queue.Post([&b, i, t = token] { b.note(i); });
  b.open_gate();
  ASSERT_TRUE(b.wait_count(2));
  EXPECT_TRUE(queue.WaitIdle(kLimit));
  EXPECT_EQ(idle.load(), 0);
  EXPECT_EQ(dropped.load(), 2u);
  EXPECT_EQ(token.alive(), 0);
  std::lock_guard g(b.lock);
  EXPECT_EQ(b.seen, (std::vector<int>{0, 3}));
}

TEST(TOwnedThread, CarriesItsNameCutToWhatTheSystemKeeps) {
  const struct {
    QString where, expected;
  } cases[] = {
      {QStringLiteral("Loop"), QStringLiteral("Loop")},
      {QStringLiteral("TAddressBookLoaderThread"), QStringLiteral("TAddressBookLoa")},
      {QStringLiteral("Ablage-Prüfung-x"), QStringLiteral("Ablage-Prüfung")},
      // A character that does not fit whole is left out.
      {QStringLiteral("Ablage-Prüfunü"), QStringLiteral("Ablage-Prüfun")},
      {QStringLiteral("Ablage-Prüfun€"), QStringLiteral("Ablage-Prüfun")},
      {QStringLiteral("Ablage-Prüfu€"), QStringLiteral("Ablage-Prüfu")},
  };
  for (const auto& c : cases) {
    QString seen;
    TOwnedThread thread(c.where, [&] { seen = threadName(); });
    thread.Join();
    EXPECT_EQ(seen, c.expected) << c.where.toStdString();
  }
}

TEST(TOwnedThread, JoinsItsThreadOrHandsItOverWhenReleasedOnIt) {
  std::atomic<int> runs{0};
  {
    TOwnedThread thread(QStringLiteral("Owned.Run"), [&] { ++runs; });
    thread.Join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(thread.IsCurrent());
  }
  // Destroyed by its own body.
  auto* self = new TOwnedThread;
  std::mutex gate;
  std::unique_lock held(gate);
  Token token;
  self->Start(QStringLiteral("Owned.Run"), [&, self, t = token] {
    std::lock_guard g(gate);
    EXPECT_TRUE(self->IsCurrent());
    self->Join();  // no effect on itself
    delete self;
    ++runs;
  });
  held.unlock();
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 2; }));
  UN_JoinReleasedThreads();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(token.alive(), 0);  // joined: the body and what it held are gone
}

TEST(TOwnedThread, TimedJoinGivesUpOnARunningBodyAndKeepsItsThread) {
  TOwnedThread never;
  EXPECT_TRUE(never.JoinFor(0ms));  // nothing to wait for

  Board b;
  TOwnedThread thread(QStringLiteral("Owned.Timed"), [&] {
    b.wait_open();
    b.note(1);
  });
  EXPECT_FALSE(thread.JoinFor(1ms));  // the body waits at the gate
  EXPECT_TRUE(thread.Started());      // still owned: joined later, never lost
  EXPECT_FALSE(thread.Ended());
  b.open_gate();
  EXPECT_TRUE(thread.JoinFor(kLimit));
  EXPECT_FALSE(thread.Started());
  EXPECT_TRUE(thread.Ended());
  EXPECT_EQ(b.seen, std::vector<int>{1});
  EXPECT_TRUE(thread.JoinFor(0ms));  // joined once only

  // On its own thread it cannot wait for itself.
  std::atomic<int> onItself{-1};
  TOwnedThread self;
  std::mutex gate;
  {
    std::lock_guard held(gate);
    self.Start(QStringLiteral("Owned.Timed"), [&] {
      std::lock_guard g(gate);
      onItself = self.JoinFor(kLimit) ? 1 : 0;
    });
  }
  EXPECT_TRUE(self.JoinFor(kLimit));
  EXPECT_EQ(onItself.load(), 0);
}

TEST(TStopSignal, BoundedWaitEndsOnTheConditionOnStopOrAfterItsTime) {
  TStopSignal signal;
  std::atomic<bool> ready{false};
  auto isReady = [&] { return ready.load(); };
  EXPECT_FALSE(signal.WaitUntil(isReady, 1ms));  // neither: the time ends it

  TOwnedThread setter(QStringLiteral("Signal.Set"), [&] {
    ready = true;
    signal.Notify();
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(signal.WaitUntil(isReady, kLimit));  // woken by the condition, not stopped
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kLimit);
  setter.Join();

  ready = false;
  TOwnedThread stopper(QStringLiteral("Signal.Stop"), [&] { signal.Stop(); });
  EXPECT_TRUE(signal.WaitUntil(isReady, kLimit));
  EXPECT_TRUE(signal.Stopped());
}

TEST(UN_StartKitTask, RunsOnAThreadTheKitJoins) {
  Board b;
  Token token;
  UN_StartKitTask(QStringLiteral("Kit.Task"), [&b, t = token] {
    b.note(1);
    throw std::runtime_error("late");
  }, b.log());
  ASSERT_TRUE(b.wait_count(1));
  UN_JoinReleasedThreads();
  EXPECT_EQ(token.alive(), 0);
  EXPECT_EQ(b.lines, QStringList{QStringLiteral("[Kit.Task] EX late")});
}

TEST(TTaskGroup, RunsItsTasksSideBySideAndJoinsThemAll) {
  Board b;
  std::atomic<int> done{0};
  TTaskGroup group(QStringLiteral("Group.Task"), b.log());
  // Each task waits until all three are running: only threads of their own get there.
  std::atomic<int> arrived{0};
  for (int i = 0; i < 3; ++i)
    group.Start([&] {
      {
        std::unique_lock g(b.lock);
        ++arrived;
        b.changed.notify_all();
        b.changed.wait(g, [&] { return arrived.load() == 3 && b.open; });
      }
      ++done;
    });
  group.Start([] { throw std::runtime_error("task failed"); });
  EXPECT_EQ(group.Count(), 4u);
  b.open_gate();
  group.JoinAll();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(group.Count(), 0u);
  EXPECT_EQ(b.lines, QStringList{QStringLiteral("[Group.Task] EX task failed")});
  group.Start([&] { ++done; });  // usable again
  group.JoinAll();
  EXPECT_EQ(done.load(), 4);
  group.Start([] { throw std::runtime_error("named alone"); }, QStringLiteral("Group.Other"));
  group.JoinAll();
  EXPECT_EQ(b.lines.last(), QStringLiteral("[Group.Other] EX named alone"));
}

TEST(TTaskGroup, DestroyedByOneOfItsTasksWaitsForTheOthers) {
  std::atomic<int> done{0};
  auto* group = new TTaskGroup(QStringLiteral("Group.Task"));
  std::mutex gate;
  std::unique_lock held(gate);
  group->Start([&] {
    std::lock_guard g(gate);
    ++done;
  });
  group->Start([&, group] {
    { std::lock_guard g(gate); }
    delete group;  // joins the first task, hands this one over
    ++done;
  });
  held.unlock();
  ASSERT_TRUE(waitUntil([&] { return done.load() == 2; }));
  UN_JoinReleasedThreads();
  EXPECT_EQ(done.load(), 2);
}

TEST(TPeriodicLoop, TicksUntilStoppedAndTheStopDoesNotWaitForTheInterval) {
  Board b;
  TPeriodicLoop loop(QStringLiteral("Loop.Tick"));
  std::atomic<int> ticks{0};
  loop.Start(1ms, [&] {
    b.note(++ticks);
    return true;
  });
  ASSERT_TRUE(b.wait_count(3));
  EXPECT_TRUE(loop.Running());

  // An interval of an hour: the stop wakes the wait at once.
  ticks = 0;
  loop.Start(1h, [&] {
    ++ticks;
    return true;
  });
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return ticks.load() == 1; }));
  loop.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kLimit);
  EXPECT_EQ(ticks.load(), 1);
  EXPECT_FALSE(loop.Running());

  // Not at once: no tick before the first interval.
  loop.Start(1h, [&] {
    ++ticks;
    return true;
  }, false);
  loop.Stop();
  EXPECT_EQ(ticks.load(), 1);
}

TEST(TPeriodicLoop, EndsByItselfOrFromInsideItsTickAndGoesOnAfterAFailure) {
  Board b;
  TPeriodicLoop loop(QStringLiteral("Loop.Tick"), b.log());
  std::atomic<int> ticks{0};
  loop.Start(1ms, [&] {
    const int n = ++ticks;
    if (n == 1) throw std::runtime_error("tick failed");
    return n < 3;  // the third tick ends the loop
  });
  EXPECT_TRUE(waitUntil([&] { return !loop.Running(); }));
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_EQ(b.lines, QStringList{QStringLiteral("[Loop.Tick] EX tick failed")});

  loop.Start(1ms, [&] {
    loop.Stop();  // from the tick itself: no wait on itself, the loop ends after this tick
    EXPECT_TRUE(loop.Stopping());
    b.note(1);
    return true;
  });
  ASSERT_TRUE(b.wait_count(1));
  loop.Stop();
  UN_JoinReleasedThreads();
  EXPECT_EQ(b.seen.size(), 1u);
}

// Runs the main thread's events until Done holds (bounded).
template <class F>
bool processUntil(F Done) {
  return corvane::test::pumpUntil(Done, int(std::chrono::milliseconds(kLimit).count()));
}

TEST(UN_RunOnMainThread, RunsOnTheMainThreadAndSkipsAGoneReceiver) {
  ASSERT_TRUE(UN_IsMainThread());
  auto* receiver = new QObject;
  auto* doomed = new QObject;
  QPointer<QObject> alive(receiver), gone(doomed);
  std::atomic<bool> ranOnMain{false}, ranForGone{false}, wasMain{false};
  std::thread worker([&] {
    EXPECT_FALSE(UN_IsMainThread());
    EXPECT_TRUE(UN_RunOnMainThread(gone, QStringLiteral("Hop"), [&] { ranForGone = true; }));
    EXPECT_TRUE(UN_RunOnMainThread(alive, QStringLiteral("Hop"), [&] {
      wasMain = UN_IsMainThread();
      ranOnMain = true;
    }));
  });
  worker.join();
  delete doomed;  // goes before the main thread reaches the tasks
  EXPECT_TRUE(processUntil([&] { return ranOnMain.load(); }));
  EXPECT_TRUE(wasMain.load());
  EXPECT_FALSE(ranForGone.load());
  EXPECT_FALSE(UN_RunOnMainThread(gone, QStringLiteral("Hop"), [] {}));  // already gone: not handed over
  delete receiver;
}

TEST(UN_RunOnMainThreadAndWait, TheCallerGoesOnOnlyOnceTheTaskRanOnTheMainThread) {
  auto* receiver = new QObject;
  QPointer<QObject> alive(receiver), gone;
  // On the main thread itself: at once, before the call returns.
  int order = 0;
  EXPECT_TRUE(UN_RunOnMainThreadAndWait(alive, QStringLiteral("Hop"), [&] { order = 1; }));
  EXPECT_EQ(order, 1);
  EXPECT_FALSE(UN_RunOnMainThreadAndWait(gone, QStringLiteral("Hop"), [&] { order = 2; }));
  EXPECT_EQ(order, 1);

  // From a worker: what the task wrote is there when the call returns; a failure of the
  // task is logged and the call still returns.
  std::atomic<bool> done{false};
  bool sawValue = false, wasMain = false, ran = false, failedRan = true;
  QStringList logged;
  std::thread worker([&] {
    int value = 0;
    ran = UN_RunOnMainThreadAndWait(alive, QStringLiteral("Hop"), [&] {
      wasMain = UN_IsMainThread();
      value = 7;
    });
    sawValue = value == 7;
    failedRan = UN_RunOnMainThreadAndWait(
        alive, QStringLiteral("Hop"), [] { throw std::runtime_error("broken"); },
        [&](const QString& line) { logged << line; });
    done = true;
  });
  EXPECT_TRUE(processUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(wasMain);
  EXPECT_TRUE(sawValue);
  EXPECT_TRUE(failedRan);
  EXPECT_EQ(logged, QStringList{QStringLiteral("[Hop] EX broken")});
  delete receiver;
}

TEST(UN_RunOnMainThreadAndWaitUnless, TheWaitEndsWhenTheTaskRanWasSkippedOrTheStopCame) {
  auto* receiver = new QObject;
  auto* doomed = new QObject;
  QPointer<QObject> alive(receiver), gone(doomed);
  auto giveUp = std::make_shared<TStopSignal>();

  // The main thread gets to the task: the caller sees what it wrote.
  std::atomic<bool> done{false};
  bool ran = false, sawValue = false, wasMain = false;
  std::thread worker([&] {
    int value = 0;
    ran = UN_RunOnMainThreadAndWaitUnless(alive, QStringLiteral("Hop"), [&] {
      wasMain = UN_IsMainThread();
      value = 7;
    }, giveUp);
    sawValue = value == 7;
    done = true;
  });
  EXPECT_TRUE(processUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(wasMain);
  EXPECT_TRUE(sawValue);

  // The receiver goes before the main thread gets to the task (deleted by a task queued just
  // before it): the wait ends and nothing ran.
  done = false;
  std::atomic<bool> ranForGone{false}, calling{false};
  bool goneRan = true;
  std::thread skipped([&] {
    UN_RunOnMainThread(alive, QStringLiteral("Delete"), [&] { delete doomed; });
    calling = true;
    goneRan = UN_RunOnMainThreadAndWaitUnless(gone, QStringLiteral("Hop"), [&] { ranForGone = true; }, giveUp);
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return calling.load(); }));
  EXPECT_TRUE(processUntil([&] { return done.load(); }));
  skipped.join();
  EXPECT_FALSE(goneRan);
  EXPECT_FALSE(ranForGone.load());
  EXPECT_FALSE(giveUp->Stopped());

  // The main thread does not get to it (it is busy ending the worker): the stop ends the
  // wait, and the task still runs once the main thread takes its events again.
  std::atomic<bool> late{false};
  bool lateRan = true;
  std::thread stopped([&] {
    lateRan = UN_RunOnMainThreadAndWaitUnless(alive, QStringLiteral("Hop"), [&] { late = true; }, giveUp);
  });
  giveUp->Stop();
  stopped.join();  // no events taken meanwhile
  EXPECT_FALSE(lateRan);
  EXPECT_TRUE(processUntil([&] { return late.load(); }));
  delete receiver;
}

}  // namespace
