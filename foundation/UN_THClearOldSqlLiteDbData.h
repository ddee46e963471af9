#pragma once
// Background clean-up of the user database: once per run, five minutes after start (or at the
// first five-minute mark after the session user is known), old history rows and expired
// invitations are removed through a TDBUser of the thread's own.

#include <QThread>

#include <atomic>
#include <memory>

class TDBUser;

class TTHClearOldSqlLiteDbData : public QThread {
 public:
  // Creates the thread, which frees itself when it has ended; started unless suspend.
  static TTHClearOldSqlLiteDbData* Create(bool suspend);
  // Asks the thread to end; it does within one 50 ms step of its wait.
  void Stop() { _TerminateThread = true; }

  // Wait between attempts in milliseconds (shortened by tests before start).
  int WaitMs = 300000;

 protected:
  void run() override;

 private:
  TTHClearOldSqlLiteDbData();
  ~TTHClearOldSqlLiteDbData() override;
  void ClearOldSqlLiteDbData();

  std::unique_ptr<TDBUser> _DBConn;
  std::atomic<bool> _TerminateThread{false};
};
