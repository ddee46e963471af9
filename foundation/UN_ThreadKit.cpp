#include "UN_ThreadKit.h"

#include "UN_ThreadPool.h"

#include <QCoreApplication>
#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <utility>

// The end of an owned thread's body, for those who wait for it.
struct TThreadEnd {
  std::mutex Lock;
  std::condition_variable Changed;
  std::atomic<bool> Ended{false};
  void Set();
  bool WaitFor(std::chrono::milliseconds Time);
};

namespace {

// Gives the calling thread the name a list of threads shows: the system keeps 15 bytes.
void nameThisThread(const QString& Where) {
  QByteArray name = Where.toUtf8();
  if (name.isEmpty()) return;
  name.truncate(15);
  // A UTF-8 sequence cut in its middle is cut before it instead.
  if ((static_cast<unsigned char>(name.back()) & 0x80) != 0) {
    qsizetype start = name.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) --start;
    const auto lead = static_cast<unsigned char>(name[start]);
    const qsizetype need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (name.size() - start < need) name.truncate(start);
  }
  ::pthread_setname_np(::pthread_self(), name.constData());
}

// Threads whose owner went on the thread itself. Each is joined once it has ended: whenever a
// new thread starts, on request, and at the program's end.
class TReleasedThreads {
 public:
  ~TReleasedThreads() { JoinAll(); }

  void Add(std::thread Thread, std::shared_ptr<TThreadEnd> Ended) {
    std::lock_guard lock(FLock);
    FItems.push_back({std::move(Thread), std::move(Ended)});
  }

  // Joins those that have ended (their join returns at once).
  void JoinEnded() {
    std::vector<TItem> ended;
    {
      std::lock_guard lock(FLock);
      for (auto it = FItems.begin(); it != FItems.end();) {
        if (it->Ended->Ended.load()) {
          ended.push_back(std::move(*it));
          it = FItems.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (TItem& item : ended) item.Thread.join();
  }

  // Joins every one, waiting for those still ending; one released thread calling this does
  // not wait for itself.
  void JoinAll() {
    for (;;) {
      std::vector<TItem> items;
      {
        std::lock_guard lock(FLock);
        for (auto it = FItems.begin(); it != FItems.end();) {
          if (it->Thread.get_id() != std::this_thread::get_id()) {
            items.push_back(std::move(*it));
            it = FItems.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (items.empty()) return;
      for (TItem& item : items) item.Thread.join();
    }
  }

 private:
  struct TItem {
    std::thread Thread;
    std::shared_ptr<TThreadEnd> Ended;
  };
  std::mutex FLock;
  std::vector<TItem> FItems;
};

TReleasedThreads& releasedThreads() {
  static TReleasedThreads threads;
  return threads;
}

}  // namespace

void UN_JoinReleasedThreads() { releasedThreads().JoinAll(); }

void TThreadEnd::Set() {
  {
    std::lock_guard lock(Lock);
    Ended.store(true);
  }
  Changed.notify_all();
}

bool TThreadEnd::WaitFor(std::chrono::milliseconds Time) {
  std::unique_lock lock(Lock);
  return Changed.wait_for(lock, Time, [this] { return Ended.load(); });
}

// ---- TOwnedThread ----

TOwnedThread::TOwnedThread(const QString& Where, TKitTask Body, TGuardLog Log) {
  Start(Where, std::move(Body), std::move(Log));
}

void TOwnedThread::Start(const QString& Where, TKitTask Body, TGuardLog Log) {
  Release();
  releasedThreads().JoinEnded();
  FEnded = std::make_shared<TThreadEnd>();
  // The body waits until FThread holds its thread: it may ask IsCurrent, or end its owner.
  auto gate = std::make_shared<std::mutex>();
  std::lock_guard started(*gate);
  FThread = std::thread([Where, body = std::move(Body), log = std::move(Log), ended = FEnded, gate]() mutable {
    { std::lock_guard wait(*gate); }
    nameThisThread(Where);
    UN_Guard(Where, body, log);
    // What the body holds goes here, on its thread (it may hold the owner's last reference).
    body = nullptr;
    ended->Set();
  });
}

bool TOwnedThread::IsCurrent() const {
  return FThread.joinable() && FThread.get_id() == std::this_thread::get_id();
}

bool TOwnedThread::Ended() const { return FEnded && FEnded->Ended.load(); }

void TOwnedThread::Join() {
  if (FThread.joinable() && !IsCurrent()) FThread.join();
}

bool TOwnedThread::JoinFor(std::chrono::milliseconds Time) {
  if (!FThread.joinable()) return true;
  if (IsCurrent() || !FEnded->WaitFor(Time)) return false;
  FThread.join();  // the body has returned: the join does not wait
  return true;
}

void TOwnedThread::Release() {
  if (IsCurrent())
    HandOver();
  else
    Join();
  FEnded.reset();
}

void TOwnedThread::HandOver() {
  if (!FThread.joinable()) return;
  releasedThreads().Add(std::move(FThread), std::move(FEnded));
}

void UN_StartKitTask(const QString& Where, TKitTask Task, TGuardLog Log) {
  TOwnedThread thread(Where, std::move(Task), std::move(Log));
  thread.HandOver();
}

// ---- TStopSignal ----

void TStopSignal::Stop() {
  {
    std::lock_guard lock(FLock);
    FStopped = true;
  }
  FChanged.notify_all();
}

bool TStopSignal::Stopped() const {
  std::lock_guard lock(FLock);
  return FStopped;
}

bool TStopSignal::WaitFor(std::chrono::milliseconds Time) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, Time, [this] { return FStopped; });
}

bool TStopSignal::WaitUntil(const std::function<bool()>& Ready) const {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [&] { return FStopped || Ready(); });
  return FStopped;
}

bool TStopSignal::WaitUntil(const std::function<bool()>& Ready, std::chrono::milliseconds Time) const {
  std::unique_lock lock(FLock);
  FChanged.wait_for(lock, Time, [&] { return FStopped || Ready(); });
  return FStopped;
}

void TStopSignal::Notify() {
  { std::lock_guard lock(FLock); }
  FChanged.notify_all();
}

void TStopSignal::Reset() {
  std::lock_guard lock(FLock);
  FStopped = false;
}

// ---- TOrderedQueue ----

struct TOrderedQueue::TPosted {
  TKitTask Task;
  std::uint64_t Number = 0;
};

TOrderedQueue::TOrderedQueue(const QString& Where, TGuardLog Log, std::size_t MaxWaiting)
    : FWhere(Where), FLog(std::move(Log)), FState(std::make_shared<TState>()) {
  FState->MaxWaiting = MaxWaiting;
}

TOrderedQueue::~TOrderedQueue() { Close(TClose::Drain); }

bool TOrderedQueue::Post(TKitTask Task) {
  auto item = std::make_unique<TPosted>();
  item->Task = std::move(Task);
  std::lock_guard lock(FState->Lock);
  if (FState->Closed || (FState->MaxWaiting && FState->Waiting >= FState->MaxWaiting)) return false;
  if (!FPool) {
    // The first task makes the pool; its worker takes the task once this post lets go of the
    // lock. The worker holds the state, never the queue.
    FPool = std::make_unique<TThreadPool>(
        [state = FState, where = FWhere, log = FLog](void* Data, TSimpleThread*) {
          Handle(*state, static_cast<TPosted*>(Data), where, log);
        },
        1, [state = FState](void* Data) { Drop(*state, static_cast<TPosted*>(Data)); }, FWhere, FLog);
  }
  item->Number = FState->Posted + 1;
  FPool->Add(item.get());  // not finalized: only Close finalizes, and it takes the pool first
  item.release();
  FState->Posted += 1;
  ++FState->Waiting;
  return true;
}

void TOrderedQueue::Handle(TState& State, TPosted* Task, const QString& Where, const TGuardLog& Log) {
  std::unique_ptr<TPosted> task(Task);
  const std::uint64_t number = task->Number;
  {
    std::lock_guard lock(State.Lock);
    --State.Waiting;
    State.Worker = std::this_thread::get_id();
    if (State.Closed && !State.Draining) {
      Finished(State, number);
      return;  // dropped (its captures go outside the lock)
    }
    State.InHand = true;
    State.HandOn = std::this_thread::get_id();
  }
  UN_Guard(Where, task->Task, Log);
  task.reset();  // its captures go before the next task runs, never under the lock
  std::lock_guard lock(State.Lock);
  State.InHand = false;
  State.HandOn = std::thread::id();
  Finished(State, number);
}

void TOrderedQueue::Finished(TState& State, std::uint64_t Number) {
  // The worker takes the tasks in their order: those before Number are done, and so are those
  // a drop took while this one was in hand.
  State.Done = std::max(State.Done, Number < State.DroppedThrough ? State.DroppedThrough : Number);
  if (State.Waiting == 0 && !State.InHand) State.Done = State.Posted;
  State.Changed.notify_all();
}

void TOrderedQueue::Drop(TState& State, TPosted* Task) {
  delete Task;  // outside the lock: a task's captures may post or close again
  std::lock_guard lock(State.Lock);
  --State.Waiting;
  // A task still in hand (a close on the worker) is done only once it returns.
  if (State.Waiting == 0 && !State.InHand) State.Done = State.Posted;
  State.Changed.notify_all();
}

std::size_t TOrderedQueue::DropWaiting() {
  std::vector<void*> items;
  std::uint64_t last = 0;
  {
    std::lock_guard lock(FState->Lock);
    if (!FPool) return 0;
    items = FPool->TakeWaiting();
    FState->Waiting -= items.size();
    last = FState->Posted;
  }
  // Outside the lock: a task's captures may post or close again.
  for (void* item : items) delete static_cast<TPosted*>(item);
  std::lock_guard lock(FState->Lock);
  // Released: the tasks up to the last one taken are done once the one in hand (if any) is.
  FState->DroppedThrough = std::max(FState->DroppedThrough, last);
  if (FState->Waiting == 0 && !FState->InHand) FState->Done = FState->Posted;
  FState->Changed.notify_all();
  return items.size();
}

bool TOrderedQueue::WaitIdle(std::chrono::milliseconds Time) const {
  std::unique_lock lock(FState->Lock);
  const std::uint64_t target = FState->Posted;
  if (FState->Done >= target) return true;
  // On the worker the task in hand is the caller's: it cannot end while the caller waits.
  if (FState->InHand && FState->HandOn == std::this_thread::get_id()) return false;
  return FState->Changed.wait_for(lock, Time, [&] { return FState->Done >= target; });
}

void TOrderedQueue::Close(TClose How) {
  std::unique_ptr<TThreadPool> pool;
  {
    std::unique_lock lock(FState->Lock);
    FState->Closed = true;
    // On its own worker the owner is going away: nothing more may run against it.
    const bool onWorker = FState->Worker == std::this_thread::get_id();
    if (How == TClose::Drop || onWorker) FState->Draining = false;
    // Draining: the worker handles what is queued; no post adds more.
    if (FState->Draining && FPool)
      FState->Changed.wait(lock, [this] { return FState->Waiting == 0 && !FState->InHand; });
    // Closed: no post makes a pool any more.
    pool = std::move(FPool);
    FState->Worker = std::thread::id();
  }
  // Outside the lock: the pool completes the task in hand, waits for its worker (on the worker
  // itself it lets it end once the task returns) and drops what is still queued.
  pool.reset();
}

bool TOrderedQueue::Closed() const {
  std::lock_guard lock(FState->Lock);
  return FState->Closed;
}

bool TOrderedQueue::IsWorkerThread() const {
  std::lock_guard lock(FState->Lock);
  return FState->Worker != std::thread::id() && FState->Worker == std::this_thread::get_id();
}

std::size_t TOrderedQueue::Waiting() const {
  std::lock_guard lock(FState->Lock);
  return FState->Waiting;
}

std::size_t TOrderedQueue::Pending() const {
  std::lock_guard lock(FState->Lock);
  return FState->Waiting + (FState->InHand ? 1 : 0);
}

bool TOrderedQueue::HasWorker() const {
  std::lock_guard lock(FState->Lock);
  return FPool != nullptr;
}

// ---- TTaskGroup ----

TTaskGroup::TTaskGroup(const QString& Where, TGuardLog Log) : FWhere(Where), FLog(std::move(Log)) {}

TTaskGroup::~TTaskGroup() { JoinAll(); }

void TTaskGroup::Start(TKitTask Task, const QString& Where) {
  std::vector<std::unique_ptr<TOwnedThread>> ended;
  {
    std::lock_guard lock(FLock);
    for (auto it = FThreads.begin(); it != FThreads.end();) {
      if ((*it)->Ended()) {
        ended.push_back(std::move(*it));
        it = FThreads.erase(it);
      } else {
        ++it;
      }
    }
    FThreads.push_back(std::make_unique<TOwnedThread>(Where.isEmpty() ? FWhere : Where, std::move(Task), FLog));
  }
  ended.clear();  // joins at once: their bodies have returned
}

void TTaskGroup::JoinAll() {
  std::vector<std::unique_ptr<TOwnedThread>> threads;
  {
    std::lock_guard lock(FLock);
    threads.swap(FThreads);
  }
  for (auto& thread : threads) thread->Release();
}

std::size_t TTaskGroup::Count() const {
  std::lock_guard lock(FLock);
  return FThreads.size();
}

// ---- TPeriodicLoop ----

TPeriodicLoop::TPeriodicLoop(const QString& Where, TGuardLog Log) : FWhere(Where), FLog(std::move(Log)) {}

TPeriodicLoop::~TPeriodicLoop() { Stop(); }

void TPeriodicLoop::Start(std::chrono::milliseconds Interval, TTick Tick, bool Immediately) {
  Stop();
  FState = std::make_shared<TState>();
  FState->Running = true;
  FThread.Start(
      FWhere,
      [state = FState, Interval, tick = std::move(Tick), Immediately, where = FWhere, log = FLog] {
        bool go = Immediately || !state->Stop.WaitFor(Interval);
        while (go && !state->Stop.Stopped()) {
          // A failing tick is logged; the loop goes on.
          UN_Guard(where, [&] { go = tick(); }, log);
          if (go) go = !state->Stop.WaitFor(Interval);
        }
        state->Running = false;
      },
      FLog);
}

void TPeriodicLoop::Stop() {
  if (!FState) return;
  FState->Stop.Stop();
  FThread.Release();
}

bool TPeriodicLoop::Running() const { return FState && FState->Running.load(); }

bool TPeriodicLoop::Stopping() const { return !FState || FState->Stop.Stopped(); }

bool TPeriodicLoop::Sleep(std::chrono::milliseconds Time) const { return !FState || FState->Stop.WaitFor(Time); }

// ---- main thread ----

bool UN_IsMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool UN_RunOnMainThread(const QPointer<QObject>& Receiver, const QString& Where, TKitTask Task, TGuardLog Log) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || Receiver.isNull()) return false;
  return QMetaObject::invokeMethod(
      app,
      [receiver = Receiver, Where, task = std::move(Task), log = std::move(Log)] {
        if (receiver.isNull()) return;  // gone while the task waited
        UN_Guard(Where, task, log);
      },
      Qt::QueuedConnection);
}

bool UN_RunOnMainThreadAndWait(const QPointer<QObject>& Receiver, const QString& Where, TKitTask Task,
                               TGuardLog Log) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || Receiver.isNull()) return false;
  if (UN_IsMainThread()) {
    UN_Guard(Where, Task, Log);
    return true;
  }
  // A signal nobody stops: the wait ends when the task ran or was dropped.
  return UN_RunOnMainThreadAndWaitUnless(Receiver, Where, std::move(Task), std::make_shared<TStopSignal>(),
                                         std::move(Log));
}

namespace {

// What a waiting hop shares with its queued task. When the task goes without having run (a
// gone receiver, or an event loop that dropped it), the wait is ended all the same.
struct THopState {
  enum : int { Waiting, Ran, Skipped };
  std::atomic<int> State{Waiting};
  std::shared_ptr<TStopSignal> Signal;
  explicit THopState(std::shared_ptr<TStopSignal> Signal) : Signal(std::move(Signal)) {}
  void End(int How) {
    int waiting = Waiting;
    if (State.compare_exchange_strong(waiting, How)) Signal->Notify();
  }
};

// Held by the queued task alone: its end marks the hop skipped unless it ran.
struct THopMark {
  explicit THopMark(std::shared_ptr<THopState> Hop) : Hop(std::move(Hop)) {}
  ~THopMark() { Hop->End(THopState::Skipped); }
  THopMark(const THopMark&) = delete;
  THopMark& operator=(const THopMark&) = delete;
  const std::shared_ptr<THopState> Hop;
};

}  // namespace

bool UN_RunOnMainThreadAndWaitUnless(const QPointer<QObject>& Receiver, const QString& Where, TKitTask Task,
                                     const std::shared_ptr<TStopSignal>& GiveUp, TGuardLog Log) {
  if (!GiveUp || UN_IsMainThread()) return UN_RunOnMainThreadAndWait(Receiver, Where, std::move(Task), std::move(Log));
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || Receiver.isNull()) return false;
  // Shared with the queued task, which may run after this call has given up.
  auto hop = std::make_shared<THopState>(GiveUp);
  auto mark = std::make_shared<THopMark>(hop);
  const bool posted = QMetaObject::invokeMethod(
      app,
      [receiver = Receiver, Where, task = std::move(Task), log = std::move(Log), hop, mark = std::move(mark)] {
        if (receiver.isNull()) return;  // gone while the task waited: the mark ends the wait
        UN_Guard(Where, task, log);
        hop->End(THopState::Ran);
      },
      Qt::QueuedConnection);
  if (!posted) return false;
  GiveUp->WaitUntil([&] { return hop->State.load() != THopState::Waiting; });
  return hop->State.load() == THopState::Ran;
}
