#pragma once
// The threads of the program. Every thread is owned by one object and joined by it:
//  - TOwnedThread   one thread; joined when its owner goes. When the owner goes on that very
//                   thread (a task released the owner's last reference), the thread is handed
//                   to the kit, which joins it once it has ended (UN_JoinReleasedThreads, and
//                   always before the program's end). Nothing is ever detached.
//  - TStopSignal    a stop request that wakes every wait on it at once.
//  - TOrderedQueue  tasks handled one after the other, in the order they were posted, by a
//                   thread of its own, started by the first task posted (a queue nothing
//                   is posted to holds no thread) and kept until the queue is closed. The
//                   thread is the one worker of a TThreadPool (UN_ThreadPool.h). A caller
//                   may wait until the tasks posted so far are done, or drop those that
//                   still wait while the queue goes on.
//  - TTaskGroup     tasks started together, each on a thread of its own, and joined together.
//  - TPeriodicLoop  a task run again and again at an interval until stopped; a stop wakes it
//                   at once.
//  - UN_StartKitTask    runs a task on a thread the kit owns (for work that may end the very
//                       object that started it).
//  - UN_RunOnMainThread  runs a task on the Qt main thread, skipped when the receiver is gone.
//  - UN_RunOnMainThreadAndWait  the same, the caller waiting until it has run.
//  - UN_RunOnMainThreadAndWaitUnless  the same, the wait ending early on a stop signal.
// Whatever a task raises is caught and logged with the task's name (UN_Guard).
// Every thread of the kit carries its name (Where, cut to the 15 bytes the system keeps), so
// that a list of the process's threads shows whose each one is.

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "UN_Guard.h"

using TKitTask = std::function<void()>;

// Joins the threads handed to the kit by owners that went on them; waits for those still
// ending. Runs by itself at the program's end; tests call it to see every thread ended.
void UN_JoinReleasedThreads();

struct TThreadEnd;
class TThreadPool;

class TOwnedThread {
 public:
  TOwnedThread() = default;
  // Starts Body at once (see Start).
  TOwnedThread(const QString& Where, TKitTask Body, TGuardLog Log = nullptr);
  ~TOwnedThread() { Release(); }
  TOwnedThread(const TOwnedThread&) = delete;
  TOwnedThread& operator=(const TOwnedThread&) = delete;

  // Starts Body on a new thread; a failure it raises is logged under Where. Releases a thread
  // started before (see Release).
  void Start(const QString& Where, TKitTask Body, TGuardLog Log = nullptr);
  // True on the thread this object started.
  bool IsCurrent() const;
  // The thread's id; none when no thread is held.
  std::thread::id Id() const { return FThread.get_id(); }
  bool Started() const { return FThread.joinable(); }
  // True once the body has returned.
  bool Ended() const;
  // Waits for the body to return. No effect on the thread itself or on one never started.
  void Join();
  // Waits at most Time for the body to return and joins the thread when it has: true then,
  // and for a thread never started. False when the body still runs (or on the thread
  // itself): the thread stays owned and the next Join, Release or the owner's end joins it.
  bool JoinFor(std::chrono::milliseconds Time);
  // Lets go of the thread: joins it, or hands it to the kit when called on the thread itself.
  void Release();
  // Gives the thread to the kit, which joins it once it has ended (see UN_StartKitTask).
  void HandOver();

 private:
  std::thread FThread;
  std::shared_ptr<TThreadEnd> FEnded;
};

class TStopSignal {
 public:
  void Stop();
  bool Stopped() const;
  // Waits until Stop or until Time has passed. True when stopped.
  bool WaitFor(std::chrono::milliseconds Time) const;
  // Waits until Stop or until Ready() holds (checked whenever Notify runs). True when stopped.
  bool WaitUntil(const std::function<bool()>& Ready) const;
  // The same, waiting at most Time.
  bool WaitUntil(const std::function<bool()>& Ready, std::chrono::milliseconds Time) const;
  // Wakes the waits of WaitUntil so they look at their condition again.
  void Notify();
  // Makes a stopped signal usable again (no wait may be running).
  void Reset();

 private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  bool FStopped = false;
};

class TOrderedQueue {
 public:
  enum class TClose {
    Drain,  // what is queued is still handled
    Drop,   // what is queued is dropped unhandled; the task in hand completes
  };

  // With MaxWaiting, Post refuses a task while that many wait. No thread is started yet.
  explicit TOrderedQueue(const QString& Where, TGuardLog Log = nullptr, std::size_t MaxWaiting = 0);
  // Close(Drain) unless a close came before.
  ~TOrderedQueue();
  TOrderedQueue(const TOrderedQueue&) = delete;
  TOrderedQueue& operator=(const TOrderedQueue&) = delete;

  // Queues a task, starting the worker when there is none. False (the task dropped) once
  // closed or full.
  bool Post(TKitTask Task);
  // Refuses further tasks and waits for the worker to end, How deciding what becomes of the
  // queued ones. Closed on its own worker (a task released the queue's owner), the queued
  // tasks are dropped and the worker ends by itself once that task returns.
  void Close(TClose How);
  bool Closed() const;
  bool IsWorkerThread() const;
  // Tasks waiting; Pending counts the one in hand too.
  std::size_t Waiting() const;
  std::size_t Pending() const;
  // True while a worker thread runs (from the first post to the close).
  bool HasWorker() const;
  // Waits until every task posted before the call has run or been dropped: true then, at once
  // when nothing is pending (also before the first post). False when Time passes first, and
  // at once on the worker itself while a task is in hand (the caller's own task is among
  // those waited for).
  bool WaitIdle(std::chrono::milliseconds Time) const;
  // Drops the tasks that wait, unhandled and released on the calling thread; the task in hand
  // completes and the queue goes on with what is posted later. Returns how many were dropped
  // (none once closed). May run on the worker.
  std::size_t DropWaiting();

 private:
  // A posted task with its number (the first task posted is 1).
  struct TPosted;
  // What the worker uses; it outlives the queue while a worker that was left to end finishes.
  struct TState {
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::size_t MaxWaiting = 0;
    std::size_t Waiting = 0;  // posted, not yet taken by the worker
    std::thread::id Worker;   // of the worker, once it took a task
    std::thread::id HandOn;   // the thread of the task in hand
    bool InHand = false;
    std::uint64_t Posted = 0;          // the number of the last task posted
    std::uint64_t Done = 0;            // every task up to this number has run or been dropped
    std::uint64_t DroppedThrough = 0;  // the last drop took every waiting task up to this one
    bool Closed = false;
    bool Draining = true;
  };
  // Runs one posted task (the pool's item) on the worker.
  static void Handle(TState& State, TPosted* Task, const QString& Where, const TGuardLog& Log);
  // Releases a posted task that will never run.
  static void Drop(TState& State, TPosted* Task);
  // Under State.Lock, on the worker: the task Number has run or been dropped.
  static void Finished(TState& State, std::uint64_t Number);

  const QString FWhere;
  const TGuardLog FLog;
  const std::shared_ptr<TState> FState;
  // Made under FState->Lock by the first Post, taken away by Close once no post can make one.
  // Its one worker stays for the queue's life: what its tasks make (timers, sockets) belongs
  // to its thread.
  std::unique_ptr<TThreadPool> FPool;
};

class TTaskGroup {
 public:
  explicit TTaskGroup(const QString& Where, TGuardLog Log = nullptr);
  // Joins every task (except the one it may run on, handed to the kit).
  ~TTaskGroup();
  TTaskGroup(const TTaskGroup&) = delete;
  TTaskGroup& operator=(const TTaskGroup&) = delete;

  // Starts Task on a thread of its own (its failures logged under Where, else the group's
  // name). Joins the tasks that have ended.
  void Start(TKitTask Task, const QString& Where = QString());
  // Waits for every task started so far; the group can start new ones afterwards.
  void JoinAll();
  std::size_t Count() const;

 private:
  QString FWhere;
  TGuardLog FLog;
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TOwnedThread>> FThreads;
};

class TPeriodicLoop {
 public:
  // Tick returns false to end the loop by itself.
  using TTick = std::function<bool()>;

  explicit TPeriodicLoop(const QString& Where, TGuardLog Log = nullptr);
  // Stop().
  ~TPeriodicLoop();
  TPeriodicLoop(const TPeriodicLoop&) = delete;
  TPeriodicLoop& operator=(const TPeriodicLoop&) = delete;

  // Runs Tick at once and then every Interval until Stop (or Tick returns false). Stops a
  // loop started before. With Immediately false the first tick waits one interval.
  void Start(std::chrono::milliseconds Interval, TTick Tick, bool Immediately = true);
  // Wakes the loop at once, lets the tick in hand complete and waits for the thread (not when
  // called from the tick itself: the loop then ends after that tick).
  void Stop();
  bool Running() const;
  // For the tick: true once Stop was asked; Sleep waits Time or until Stop (true when stopped).
  bool Stopping() const;
  bool Sleep(std::chrono::milliseconds Time) const;

 private:
  struct TState {
    TStopSignal Stop;
    std::atomic<bool> Running{false};
  };
  QString FWhere;
  TGuardLog FLog;
  std::shared_ptr<TState> FState;
  TOwnedThread FThread;
};

// Runs Task on a thread the kit owns and joins once it has ended, at the latest at the
// program's end: for work that may end the very object that started it.
void UN_StartKitTask(const QString& Where, TKitTask Task, TGuardLog Log = nullptr);

// Runs Task on the Qt main thread once it gets there; skipped when Receiver (an object of the
// main thread) is gone by then, or when there is no application. Never waits. Returns whether
// the task was handed over.
bool UN_RunOnMainThread(const QPointer<QObject>& Receiver, const QString& Where, TKitTask Task,
                        TGuardLog Log = nullptr);
// Runs Task on the Qt main thread and waits until it has run: at once on the main thread
// itself, from another thread through the main thread's event loop. Skipped when Receiver
// (an object of the main thread) is gone by then, or when there is no application. True when
// the task ran. The main thread must not be waiting for the calling thread.
bool UN_RunOnMainThreadAndWait(const QPointer<QObject>& Receiver, const QString& Where, TKitTask Task,
                               TGuardLog Log = nullptr);
// The same for a worker whose wait must not outlast GiveUp (the main thread may be ending that
// very worker and not get to the task): the wait ends once the task ran, once it was skipped
// for a gone Receiver or dropped unrun by the event loop, or once GiveUp is stopped; a task
// left waiting then still runs later unless its Receiver is gone. True when the task ran
// before the wait ended.
bool UN_RunOnMainThreadAndWaitUnless(const QPointer<QObject>& Receiver, const QString& Where, TKitTask Task,
                                     const std::shared_ptr<TStopSignal>& GiveUp, TGuardLog Log = nullptr);
// True on the Qt main thread (false without an application).
bool UN_IsMainThread();
