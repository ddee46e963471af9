#include "UN_ThreadPool.h"

#include <cstdio>

namespace {

// The pool is the engine of the program log: its own failures go to the standard error
// output, never back into a log (whose last reference could then end on its own worker).
void reportToStderr(const char* text) { std::fprintf(stderr, "%s\n", text); }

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

TSimpleThread::TSimpleThread(bool CreateSuspended, TThreadExecuteEvent ExecuteEvent,
                             bool AFreeOnTerminate)
    : FExecuteEvent(std::move(ExecuteEvent)), FFreeOnTerminate(AFreeOnTerminate) {
  if (!CreateSuspended) Start();
}

TSimpleThread::~TSimpleThread() {
  if (!FFreeOnTerminate) {
    Terminate();
    WaitFor();
  }
}

void TSimpleThread::Start() {
  if (FStarted.exchange(true)) return;
  if (FFreeOnTerminate) {
    // A thread that frees itself is never waited for.
    std::thread([this] { Execute(); }).detach();
  } else {
    FThread = std::thread([this] { Execute(); });
  }
}

void TSimpleThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TSimpleThread::Execute() {
  if (FExecuteEvent) FExecuteEvent(this);
  if (FFreeOnTerminate) delete this;
}

// ---- TThreadPool ----

TThreadPool::TThreadPool(TThreadPoolEvent HandlePoolEvent, int MaxThreads,
                         TThreadPoolDisposeEvent DisposeEvent)
    : FHandlePoolEvent(std::move(HandlePoolEvent)), FDisposeEvent(std::move(DisposeEvent)) {
  try {
    while (static_cast<int>(FThreads.size()) < MaxThreads) {
      FThreads.push_back(std::make_unique<TSimpleThread>(
          false, [this](TSimpleThread* Thread) { WorkerLoop(Thread); }, false));
    }
  } catch (...) {
    reportToStderr("[TThreadPool.Create] EX unknown exception");
    FThreadQueue.Finalize();
    for (auto& thread : FThreads) thread->Terminate();
    FThreads.clear();
    throw;
  }
}

TThreadPool::~TThreadPool() {
  FThreadQueue.Finalize();
  for (auto& thread : FThreads) thread->Terminate();
  while (!FThreads.empty()) {
    FThreads.front()->WaitFor();
    FThreads.erase(FThreads.begin());
  }
  for (void* item : FThreadQueue.TakeRemaining()) Dispose(item);
}

void TThreadPool::Add(void* Data) { FThreadQueue.Push(Data); }

void TThreadPool::Dispose(void* Data) {
  if (!FDisposeEvent) return;
  try {
    FDisposeEvent(Data);
  } catch (...) {
    reportToStderr("[TThreadPool.Dispose] EX unknown exception");
  }
}

void TThreadPool::WorkerLoop(TSimpleThread* Thread) {
  void* data = nullptr;
  while (FThreadQueue.Pop(data)) {
    if (Thread->Terminated()) {
      Dispose(data);
      break;
    }
    try {
      if (FHandlePoolEvent) FHandlePoolEvent(data, Thread);
    } catch (...) {
      reportToStderr("[TThreadPool.WorkerLoop] EX unknown exception");
      // The item is lost; the worker goes on with the next one.
    }
  }
}
