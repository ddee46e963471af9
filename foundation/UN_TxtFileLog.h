#pragma once
// The one logging class of the system. A caller builds its line on its own thread and
// queues it; the object's own writer thread appends it to the file. Logging never waits for
// the disk and never raises (except on an object whose destruction has begun).

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "UN_GlobalVars.h"
#include "UN_ThreadPool.h"

// Source of the current local time. Tests replace it to move the log to another day.
using TLogClock = std::function<QDateTime()>;

// One queued line. It carries copies of everything the writer needs, so the writer never
// reads the log object.
struct TLogRequest {
  QString LogText;  // the complete line without its line break
  QString Ext;
  QString FileName;
  bool AddDatetime = false;
  std::shared_ptr<const TLogClock> Clock;
};

class TTxtFileLog {
 public:
  // FileName: full path without date part and extension; Ext with its dot (".log").
  // Creates no file and no folder. A null clock means the system clock.
  TTxtFileLog(const QString& FileName, const QString& Ext, bool AddDateTimeToName,
              TLogClock Clock = nullptr);
  // Completes the line being written, then writes the lines still queued, in their order.
  ~TTxtFileLog();
  TTxtFileLog(const TTxtFileLog&) = delete;
  TTxtFileLog& operator=(const TTxtFileLog&) = delete;

  // Program style: written only when WriteHovewer or GV_DebugMode is set.
  void Log(const QString& Text, bool WriteHovewer);
  // Component style: numbered lines, always written.
  void Log(const QString& Text);
  // Error style: "id|description|yyyy-mm-dd hh:nn:ss.000", always written.
  void LogError(uint32_t Error_id, const QString& error_description);

  // Program style only: the word between "<" and ">"; set by the creator after construction.
  TGuarded<QString> _prefix;

 private:
  void Queue(const QString& Line);
  static void WriteLogRequest(void* Data, TSimpleThread* AThread);

  std::atomic<int32_t> _rowNumber{0};
  const QString _FileName;
  const QString _Ext;
  const bool _AddDateTime;
  const std::shared_ptr<const TLogClock> _Clock;
  std::unique_ptr<TThreadPool> _FThreadPool;
};
