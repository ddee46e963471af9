#include "UN_TxtFileLog.h"

#include <QFile>

namespace {

QDateTime clockNow(const std::shared_ptr<const TLogClock>& clock) {
  if (clock && *clock) return (*clock)();
  return QDateTime::currentDateTime();
}

}  // namespace

TTxtFileLog::TTxtFileLog(const QString& FileName, const QString& Ext, bool AddDateTimeToName,
                         TLogClock Clock)
    : _FileName(FileName),
      _Ext(Ext),
      _AddDateTime(AddDateTimeToName),
      _Clock(Clock ? std::make_shared<const TLogClock>(std::move(Clock)) : nullptr),
      _FThreadPool(std::make_unique<TThreadPool>(
          &TTxtFileLog::WriteLogRequest, 1,
          [](void* Data) { delete static_cast<TLogRequest*>(Data); })) {}

TTxtFileLog::~TTxtFileLog() { _FThreadPool.reset(); }

QDateTime TTxtFileLog::Now() const { return clockNow(_Clock); }

void TTxtFileLog::Log(const QString& Text, bool WriteHovewer) {
  if (!WriteHovewer && !GV_DebugMode.load()) return;
  const CT_ProgramVersionInfo& v = GV_ProgramVersion;
  QString line;
  line.reserve(96 + Text.size());
  line += QLatin1Char('<') + _prefix.get() + QLatin1String("> [") +
          QString::number(GV_ProcessId.load()) + QLatin1Char('|') +
          QString::number(GV_SessionId.load()) + QLatin1Char('|') + GV_ProcessUserName.get() +
          QLatin1Char('|') + GV_SessionUserName.get() + QLatin1Char(']') +
          QString::number(v.Major) + QLatin1Char('.') + QString::number(v.Minor) +
          QLatin1Char('.') + QString::number(v.Release) + QLatin1Char('.') +
          QString::number(v.Build) + QLatin1String(" - ") +
          Now().toString(QStringLiteral("HH:mm.ss.zzz")) + QLatin1String(" - ") + Text;
  Queue(line);
}

void TTxtFileLog::Log(const QString& Text) {
  const int32_t row = _rowNumber.fetch_add(1) + 1;
  Queue(QLatin1Char('[') + QString::number(row) + QLatin1String("] ") +
        Now().toString(QStringLiteral("dd/MM/yyyy HH:mm.ss.zzz")) + QLatin1String(" - ") + Text);
}

void TTxtFileLog::LogError(uint32_t Error_id, const QString& error_description) {
  Queue(QString::number(Error_id) + QLatin1Char('|') + error_description + QLatin1Char('|') +
        Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1String(".000"));
}

void TTxtFileLog::Queue(const QString& Line) {
  auto request = std::make_unique<TLogRequest>();
  request->LogText = Line;
  request->Ext = _Ext;
  request->FileName = _FileName;
  request->AddDatetime = _AddDateTime;
  request->Clock = _Clock;
  _FThreadPool->Add(request.get());  // raises EThreadStackFinalized once finalized
  request.release();
}

QString TTxtFileLog::FilePathFor(const QString& FileName, const QString& Ext, bool AddDatetime,
                                 const QDateTime& when) {
  if (!AddDatetime) return FileName + Ext;
  return FileName + QLatin1Char('_') + when.toString(QStringLiteral("yyyyMMdd")) + Ext;
}

void TTxtFileLog::WriteLogRequest(void* Data, TSimpleThread* /*AThread*/) {
  std::unique_ptr<TLogRequest> request(static_cast<TLogRequest*>(Data));
  // The day is that of the moment the line is written, not of the moment it was logged.
  const QString path = FilePathFor(request->FileName, request->Ext, request->AddDatetime,
                                   request->AddDatetime ? clockNow(request->Clock) : QDateTime());
  QFile file(path);
  const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                    QFileDevice::ReadOther;
  // Folder missing, no permission, a folder in the file's place: this one line is lost.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append, mode)) return;
  QByteArray bytes;
  bytes.reserve(request->LogText.size() + 8);
  if (file.size() == 0) bytes.append("\xEF\xBB\xBF", 3);
  bytes.append(request->LogText.toUtf8());
  bytes.append("\r\n", 2);
  file.write(bytes);
  file.close();
}
