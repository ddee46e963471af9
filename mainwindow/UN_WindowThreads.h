#pragma once
// The threads the main window owns: its worker threads (one per kind, made by the program's
// factory), its short tasks (each on a thread of its own, joined with the window), and the
// listener of this process's shutdown event, which asks the window to close when another
// instance sets it. Nothing started here outlives the owner.

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "UN_MainFormServices.h"
#include "UN_ThreadKit.h"

class QWidget;
#include "NamedEvent.h"

class TWindowThreads {
 public:
  explicit TWindowThreads(std::shared_ptr<IMainFormThreadFactory> Factory);
  // Stops the listener and joins every thread (the workers waited for at most 3 s each).
  ~TWindowThreads();
  TWindowThreads(const TWindowThreads&) = delete;
  TWindowThreads& operator=(const TWindowThreads&) = delete;

  // ---- Worker threads ----
  // Creates and starts the worker of Kind for Form; nothing when the factory has none.
  void Start(TMainFormThreadKind Kind, const IRemoteMainFormWeak& Form);
  // Signals the worker of Kind to stop (joined later).
  void Stop(TMainFormThreadKind Kind);
  bool Holds(TMainFormThreadKind Kind) const;
  // Asks the worker of Kind for its work now, Before running first; false when not held.
  bool Request(TMainFormThreadKind Kind, const std::function<void()>& Before = {});
  // Stops every worker and waits for each at most TimeoutMs (one that stays is logged).
  void JoinAll(int TimeoutMs);

  // ---- Short tasks ----
  // Runs Task on a thread of its own; Where names it in the log of a failure.
  void StartShort(const QString& Where, TKitTask Task);
  // For a short task: waits Time or until the tasks are told to end (true then).
  bool ShortWait(std::chrono::milliseconds Time) const;
  bool ShortStopping() const;
  // Tells the short tasks to end and joins them.
  void JoinShort();

  // ---- Shutdown event ----
  // Creates this process's shutdown event and waits on it; when it is set, Form is closed.
  void StartShutdownListener(const QString& EventName, QPointer<QWidget> Form);
  void StopShutdownListener();

 private:
  std::shared_ptr<IMainFormThreadFactory> factory_;
  mutable std::mutex workersMutex_;
  std::map<TMainFormThreadKind, std::unique_ptr<IMainFormThread>> workers_;
  TStopSignal shortStop_;
  TTaskGroup shortTasks_{QStringLiteral("TPrimaryForm.ShortTask")};
  std::unique_ptr<corvane::platform::NamedEvent> shutdownEvent_;
  corvane::platform::WaitCanceller shutdownCancel_;  // ends the listener's wait
  TPeriodicLoop shutdownListener_{QStringLiteral("TShutdownListenerThread.Execute")};
};
