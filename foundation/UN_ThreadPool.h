#pragma once
// A blocking first-in-first-out queue of work items and a fixed set of worker threads that
// drain it. With one worker the items are handled strictly in the order in which Add received
// them: the thread kit's ordered queue (TOrderedQueue: the session's received data, the pipe
// viewers, ...) runs on a pool of one worker, and so does the writer of every log.
// Every thread carries the name it was given (the kit's TOwnedThread), is never detached and
// is joined by its owner (or, when the owner goes on that very thread, by the kit).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "UN_ThreadKit.h"

// Raised by Push/Add once the queue has been finalized.
class EThreadStackFinalized : public std::runtime_error {
 public:
  EThreadStackFinalized() : std::runtime_error("Stack is finalized") {}
};

// Unbounded FIFO of pointer-sized items with a blocking take without time limit. The queue
// does not own what the items point to.
class TThreadQueue {
 public:
  TThreadQueue() = default;
  ~TThreadQueue() = default;
  TThreadQueue(const TThreadQueue&) = delete;
  TThreadQueue& operator=(const TThreadQueue&) = delete;

  // Appends an item; never blocks. Raises EThreadStackFinalized after Finalize.
  void Push(void* Data);
  // Waits for the next item. False (Data = nullptr) once the queue is finalized, also when
  // items are still waiting: they are never handed out after Finalize.
  bool Pop(void*& Data);
  // Wakes every waiting Pop and refuses further items. May run several times.
  void Finalize();
  bool Finalized() const { return FFinalized.load(); }
  // Removes and returns the items still waiting (used by the owner to release them).
  std::vector<void*> TakeRemaining();

 private:
  std::atomic<bool> FFinalized{false};
  std::mutex FMutex;
  std::condition_variable FCondition;
  std::deque<void*> FItems;
};

class TSimpleThread;
using TThreadExecuteEvent = std::function<void(TSimpleThread* Thread)>;

// A thread that runs one callback. Terminate only sets the flag; the callback decides when
// to look at it. Destroying a thread that was started waits for it, except on that thread
// itself (its callback released the last owner): the thread then ends once the callback
// returns, touching nothing of the destroyed object, and the thread kit joins it.
class TSimpleThread {
 public:
  // Where names the thread (cut to what the system keeps); Log takes what the callback raises
  // (the standard error output when none is given).
  TSimpleThread(bool CreateSuspended, TThreadExecuteEvent ExecuteEvent, bool AFreeOnTerminate,
                QString Where = QStringLiteral("TSimpleThread.Execute"), TGuardLog Log = nullptr);
  ~TSimpleThread();
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;

  // Starts a thread created suspended (no effect once started).
  void Start();
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Waits until the thread body has returned (no effect on a thread never started or one
  // that frees itself).
  void WaitFor();
  // The thread object whose callback runs on the calling thread; null on any other thread.
  static TSimpleThread* Current();

 private:
  void Execute();

  TThreadExecuteEvent FExecuteEvent;
  bool FFreeOnTerminate;
  const QString FWhere;
  const TGuardLog FLog;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  TOwnedThread FThread;
};

// Handles one item on the worker AThread; owns the item.
using TThreadPoolEvent = std::function<void(void* Data, TSimpleThread* AThread)>;
// Releases an item that will never reach the handler (still queued when the pool is
// destroyed, or taken by a worker that was asked to stop).
using TThreadPoolDisposeEvent = std::function<void(void* Data)>;

// A fixed number of workers draining one queue. Destruction finalizes the queue, completes
// the item in progress and returns; queued items are never handled. Destroyed from inside
// its own handler (the item released the pool's owner), it waits for the other workers and
// lets the one it runs on end by itself when the handler returns.
class TThreadPool {
 public:
  // Where names the workers' threads; Log takes what a handler or a dispose raises (the
  // standard error output when none is given).
  TThreadPool(TThreadPoolEvent HandlePoolEvent, int MaxThreads, TThreadPoolDisposeEvent DisposeEvent = nullptr,
              const QString& Where = QStringLiteral("TThreadPool"), TGuardLog Log = nullptr);
  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Queues an item for the handler; raises EThreadStackFinalized once destruction began.
  void Add(void* Data);
  // Takes the items still queued away from the workers, in their order, and hands them to the
  // caller, who releases them (the dispose event is not called). Items in progress complete;
  // the pool goes on with what is added later.
  std::vector<void*> TakeWaiting();

 private:
  // What the workers use: it outlives the pool while a worker that destroyed the pool from
  // inside its handler finishes.
  struct TShared {
    TThreadQueue Queue;
    TThreadPoolEvent HandlePoolEvent;
    TThreadPoolDisposeEvent DisposeEvent;
    QString Where;
    TGuardLog Log;
    void Dispose(void* Data);
  };
  static void WorkerLoop(TShared& Shared, TSimpleThread* Thread);

  const std::shared_ptr<TShared> FShared;
  std::vector<std::unique_ptr<TSimpleThread>> FThreads;
};
