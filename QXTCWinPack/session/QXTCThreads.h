#pragma once
// Threads of the session engine that are not queues: one-shot threads, each started for one
// piece of work and joined by its owner, and the hand-over of work to the main thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_Guard.h"
#include "UN_ThreadKit.h"

// True on the thread of the application object (the main thread). False without one.
bool IsMainThread();

// What a part of the session engine is given to run work apart: a thread of its own named
// Name, joined by the part's owner when it goes ...
using TRunApart = std::function<void(const QString& Name, std::function<void()> Work)>;
// ... and a hold on that owner for the time of the work, empty once the owner has gone.
using TKeepOwner = std::function<std::shared_ptr<void>()>;

// Work that must not hold up the main thread. Called there with a RunApart, hands Work to a
// thread named Name, where it runs while Keep (when given) holds the owner, a failure logged
// through Log as one of "<Name>.Execute"; true then. Otherwise false: the caller runs it.
bool RunApartFromMainThread(const TRunApart& RunApart, const TKeepOwner& Keep, const QString& Name,
                            std::function<void()> Work, const TGuardLog& Log);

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
