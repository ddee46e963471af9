#include "UN_ThreadPool.h"

#include <cstdio>

namespace {

// The pool is the engine of the program log: unless its owner names a log of its own, its
// failures go to the standard error output, never back into a log (whose last reference could
// then end on its own worker).
void reportToStderr(const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

TGuardLog orStderr(TGuardLog Log) { return Log ? std::move(Log) : TGuardLog(reportToStderr); }

thread_local TSimpleThread* currentThread = nullptr;

}  // namespace

// ---- TThreadQueue ----

void TThreadQueue::Push(void* Data) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FFinalized.load()) throw EThreadStackFinalized();
    FItems.push_back(Data);
  }
  FCondition.notify_one();
}

bool TThreadQueue::Pop(void*& Data) {
  std::unique_lock<std::mutex> lock(FMutex);
  FCondition.wait(lock, [this] { return FFinalized.load() || !FItems.empty(); });
  if (FFinalized.load()) {
    Data = nullptr;
    return false;
  }
  Data = FItems.front();
  FItems.pop_front();
  return true;
}

void TThreadQueue::Finalize() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FFinalized.store(true);
  }
  FCondition.notify_all();
}

std::vector<void*> TThreadQueue::TakeRemaining() {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<void*> items(FItems.begin(), FItems.end());
  FItems.clear();
  return items;
}

// ---- TSimpleThread ----

TSimpleThread::TSimpleThread(bool CreateSuspended, TThreadExecuteEvent ExecuteEvent, bool AFreeOnTerminate,
                             QString Where, TGuardLog Log)
    : FExecuteEvent(std::move(ExecuteEvent)),
      FFreeOnTerminate(AFreeOnTerminate),
      FWhere(std::move(Where)),
      FLog(orStderr(std::move(Log))) {
  if (!CreateSuspended) Start();
}

TSimpleThread::~TSimpleThread() {
  // A thread that frees itself runs this on itself; its FThread hands itself to the kit.
  if (FFreeOnTerminate) return;
  Terminate();
  FThread.Release();  // waits, or on the thread itself lets the kit join it
}

void TSimpleThread::Start() {
  if (FStarted.exchange(true)) return;
  FThread.Start(FWhere, [this] { Execute(); }, FLog);
}

void TSimpleThread::WaitFor() {
  // A thread that frees itself is never waited for: the object may be gone.
  if (!FFreeOnTerminate) FThread.Join();
}

TSimpleThread* TSimpleThread::Current() { return currentThread; }

void TSimpleThread::Execute() {
  // Taken before the callback runs: the callback may end this object (its last owner released
  // on this thread), and what the callback holds must stay alive until it has returned.
  const bool freeSelf = FFreeOnTerminate;
  const TThreadExecuteEvent event = FExecuteEvent;
  const TGuardLog log = FLog;
  const QString where = FWhere;
  currentThread = this;
  if (event) UN_Guard(where, [&] { event(this); }, log);
  currentThread = nullptr;
  if (freeSelf) delete this;
}

// ---- TThreadPool ----

TThreadPool::TThreadPool(TThreadPoolEvent HandlePoolEvent, int MaxThreads, TThreadPoolDisposeEvent DisposeEvent,
                         const QString& Where, TGuardLog Log)
    : FShared(std::make_shared<TShared>()) {
  FShared->HandlePoolEvent = std::move(HandlePoolEvent);
  FShared->DisposeEvent = std::move(DisposeEvent);
  FShared->Where = Where;
  FShared->Log = orStderr(std::move(Log));
  try {
    while (static_cast<int>(FThreads.size()) < MaxThreads) {
      // Each worker holds the shared part itself, never the pool.
      FThreads.push_back(std::make_unique<TSimpleThread>(
          false, [shared = FShared](TSimpleThread* Thread) { WorkerLoop(*shared, Thread); }, false, Where,
          FShared->Log));
    }
  } catch (...) {
    FShared->Log(UN_FailureLine(Where, std::current_exception()));
    FShared->Queue.Finalize();
    for (auto& thread : FThreads) thread->Terminate();
    FThreads.clear();
    throw;
  }
}

TThreadPool::~TThreadPool() {
  FShared->Queue.Finalize();
  for (auto& thread : FThreads) thread->Terminate();
  // Waits for every worker but the one this may run on, which ends by itself (TSimpleThread).
  while (!FThreads.empty()) FThreads.erase(FThreads.begin());
  for (void* item : FShared->Queue.TakeRemaining()) FShared->Dispose(item);
}

void TThreadPool::Add(void* Data) { FShared->Queue.Push(Data); }

std::vector<void*> TThreadPool::TakeWaiting() { return FShared->Queue.TakeRemaining(); }

void TThreadPool::TShared::Dispose(void* Data) {
  if (DisposeEvent) UN_Guard(Where, [&] { DisposeEvent(Data); }, Log);
}

void TThreadPool::WorkerLoop(TShared& Shared, TSimpleThread* Thread) {
  void* data = nullptr;
  // Once the pool is gone its queue is finalized, so Pop answers false before Thread (an
  // object of the pool) is looked at again.
  while (Shared.Queue.Pop(data)) {
    if (Thread->Terminated()) {
      Shared.Dispose(data);
      break;
    }
    // A failing item is lost; the worker goes on with the next one.
    if (Shared.HandlePoolEvent)
      UN_Guard(Shared.Where, [&] { Shared.HandlePoolEvent(data, Thread); }, Shared.Log);
  }
}
