/*
 * Runs a worker that sleeps for WaitMs, tries the clean-up, and repeats until one pass succeeds or
 * a stop is requested. A successful pass stops the loop through the same signal the owner uses,
 * while an early return or a logged exception leaves it running for another try. The database
 * connection is made, used and closed on the worker.
 */
#include "UN_THClearOldSqlLiteDbData.h"

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_IdleWait.h"

TTHClearOldSqlLiteDbData::TTHClearOldSqlLiteDbData() = default;
TTHClearOldSqlLiteDbData::~TTHClearOldSqlLiteDbData() {
  // Must precede Release, which joins: an unstopped loop would keep the destructor waiting until a
  // pass succeeded.
  Stop();
  _Thread.Release();
}

std::unique_ptr<TTHClearOldSqlLiteDbData> TTHClearOldSqlLiteDbData::Create(bool suspend) {
  std::unique_ptr<TTHClearOldSqlLiteDbData> t(new TTHClearOldSqlLiteDbData());
  if (!suspend) t->start();
  return t;
}

void TTHClearOldSqlLiteDbData::start() {
  if (_Thread.Started()) return;
  _Thread.Start(QStringLiteral("TTHClearOldSqlLiteDbData.Execute"), [this] { run(); });
}

bool TTHClearOldSqlLiteDbData::wait(int Ms) {
  if (Ms < 0) {
    _Thread.Join();
    // Join does not wait when called on the worker itself, so the result there is false.
    return !_Thread.Started() || _Thread.Ended();
  }
  return _Thread.JoinFor(std::chrono::milliseconds(Ms));
}

void TTHClearOldSqlLiteDbData::run() {
  UN_NameThisThread("ClearOldDbData");
  GF_WriteLog(QStringLiteral("[TTHClearOldSqlLiteDbData.Execute] Start "));
  while (!_Stop.WaitFor(std::chrono::milliseconds(WaitMs))) {
    ClearOldSqlLiteDbData();
    ++_Attempts;
  }
  if (_DBConn) _DBConn->Disconnect();
  _DBConn.reset();
  GF_WriteLog(QStringLiteral("[TTHClearOldSqlLiteDbData.Execute] end"));
}

void TTHClearOldSqlLiteDbData::ClearOldSqlLiteDbData() {
  if (!GV_UserInfoSet) return;
  try {
    if (!_DBConn) {
      QString folder = GV_UserDBPath.get();
      if (folder.isEmpty()) folder = DB_UserDBFolder();
      _DBConn = std::make_unique<TDBUser>(folder);
      if (!_DBConn->ConnectDBNoCreate().isEmpty()) {
        // Dropped so that the next pass reads the folder again.
        _DBConn.reset();
        return;
      }
    }
    const QString err = _DBConn->ConnectDBNoCreate();
    if (!err.isEmpty()) throw EDBError(err.toStdString());
    _DBConn->DeleteOldHistoryRercord();
    GF_WriteLog(QStringLiteral("[TTHClearOldSqlLiteDbData.ClearOldSqlLiteDbData] DeleteOldHistoryRercord"));
    _DBConn->DeleteExpiredInvite();
    GF_WriteLog(QStringLiteral("[TTHClearOldSqlLiteDbData.ClearOldSqlLiteDbData] DeleteExpiredInvite"));
    // Reached only when neither deletion threw. With the user known after 12 minutes, passes at 5
    // and 10 return early and the one at 15 ends the loop.
    Stop();
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TTHClearOldSqlLiteDbData.ClearOldSqlLiteDbData] error raised, with message : ") +
                QString::fromUtf8(e.what()));
  }
}
