#pragma once
// Background clean-up of the user database: once per run, five minutes after start (or at the
// first five-minute mark after the session user is known), old history rows and expired
// invitations are removed through a TDBUser of the thread's own. The creator owns the thread:
// releasing it asks the thread to stop and waits for it.

#include <QObject>

#include <atomic>
#include <memory>

#include "UN_ThreadKit.h"

class TDBUser;

class TTHClearOldSqlLiteDbData : public QObject {
 public:
  // Creates the thread, started unless suspend.
  static std::unique_ptr<TTHClearOldSqlLiteDbData> Create(bool suspend);
  // Stops the thread (its wait ends at once) and waits for it.
  ~TTHClearOldSqlLiteDbData() override;
  // Starts the thread; no effect once started.
  void start();
  // Asks the thread to end; its wait ends at once. Safe also after the thread has ended.
  void Stop() { _Stop.Stop(); }
  // Waits at most Ms milliseconds (negative: without limit) for the thread to end; true when
  // it has ended or was never started.
  bool wait(int Ms = -1);
  bool isRunning() const { return _Thread.Started() && !_Thread.Ended(); }
  bool isFinished() const { return _Thread.Ended(); }
  // Attempts made so far (one per wait that ended).
  int Attempts() const { return _Attempts.load(); }

  // Wait between attempts in milliseconds (shortened by tests before start).
  int WaitMs = 300000;

 private:
  TTHClearOldSqlLiteDbData();
  void run();
  void ClearOldSqlLiteDbData();

  std::unique_ptr<TDBUser> _DBConn;
  TStopSignal _Stop;
  std::atomic<int> _Attempts{0};
  TOwnedThread _Thread;
};
