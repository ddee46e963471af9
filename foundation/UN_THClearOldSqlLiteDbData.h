#pragma once
// Background clean-up of the user database: once per run, five minutes after start (or at the
// first five-minute mark after the session user is known), old history rows and expired
// invitations are removed through a TDBUser of the thread's own. The creator owns the thread:
// releasing it asks the thread to stop and waits for it.

#include <QThread>

#include <atomic>
#include <memory>

#include "UN_ThreadKit.h"

class TDBUser;

class TTHClearOldSqlLiteDbData : public QThread {
 public:
  // Creates the thread, started unless suspend.
  static std::unique_ptr<TTHClearOldSqlLiteDbData> Create(bool suspend);
  // Stops the thread (its wait ends at once) and waits for it.
  ~TTHClearOldSqlLiteDbData() override;
  // Asks the thread to end; its wait ends at once. Safe also after the thread has ended.
  void Stop() {
    _TerminateThread = true;
    _wake.Stop();
  }
  // Attempts made so far (one per wait that ended).
  int Attempts() const { return _Attempts.load(); }

  // Wait between attempts in milliseconds (shortened by tests before start).
  int WaitMs = 300000;

 protected:
  void run() override;

 private:
  TTHClearOldSqlLiteDbData();
  void ClearOldSqlLiteDbData();

  std::unique_ptr<TDBUser> _DBConn;
  std::atomic<bool> _TerminateThread{false};
  TStopSignal _wake;  // stopped by Stop: ends the wait
  std::atomic<int> _Attempts{0};
};
