#pragma once
// Threads of the session engine that are not queues: one-shot threads, each started for one
// piece of work and joined by its owner, and the hand-over of work to the main thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_ThreadKit.h"

// True on the thread of the application object (the main thread). False without one.
bool IsMainThread();

// Owns the one-shot threads it starts: finished ones are joined on the next start, the rest
// by JoinAll (or the destructor). A thread must hold its component only weakly, apart from
// the work itself; when the last reference goes on one of these threads, JoinAll leaves
// that one thread to end by itself (the thread kit joins it).
class TOneShotThreads {
 public:
  TOneShotThreads() = default;
  ~TOneShotThreads() { JoinAll(); }
  TOneShotThreads(const TOneShotThreads&) = delete;
  TOneShotThreads& operator=(const TOneShotThreads&) = delete;

  // Runs Work on a new thread; Origin names it in the log line of an escaping exception.
  void Start(const QString& Origin, std::function<void()> Work) { FThreads.Start(std::move(Work), Origin); }
  void JoinAll() { FThreads.JoinAll(); }

 private:
  TTaskGroup FThreads{QStringLiteral("TOneShotThreads")};
};

// Runs work on the main thread and waits for it. Called on the main thread, the work runs
// at once. Otherwise it is queued to the main thread; the caller waits until it has run,
// or until Abandon() is called (the owner is going, or the main thread will not come back
// to its loop), in which case the work may still run later or not at all.
class TMainThreadCaller {
 public:
  TMainThreadCaller();
  ~TMainThreadCaller();
  TMainThreadCaller(const TMainThreadCaller&) = delete;
  TMainThreadCaller& operator=(const TMainThreadCaller&) = delete;

  void Call(const std::function<void()>& Work);
  // Queues the work without waiting.
  void Post(const std::function<void()>& Work);
  void Abandon();

 private:
  QObject* FContext = nullptr;  // lives on the main thread
  const std::shared_ptr<TStopSignal> FAbandoned = std::make_shared<TStopSignal>();
};
