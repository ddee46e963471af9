#include "UN_TxtFileLog.h"

#include <QFile>

#include <ctime>

namespace {

// The fields of one local time; building QDateTime values is too slow for a log call.
struct Moment {
  int year, month, day, hour, minute, second, msec;
};

Moment clockNow(const std::shared_ptr<const TLogClock>& clock) {
  if (clock && *clock) {
    const QDateTime now = (*clock)();
    const QDate d = now.date();
    const QTime t = now.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
  }
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

// Appends value as exactly `width` decimal digits.
char* digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// Formats the moment by a pattern of the letters Y (4-digit year), M, D, h, m, s (two
// digits each) and z (three digits); every other character is copied.
QString formatMoment(const Moment& m, const char* pattern) {
  char buffer[48];
  char* out = buffer;
  for (const char* p = pattern; *p != 0 && out < buffer + sizeof(buffer) - 4; ++p) {
    switch (*p) {
      case 'Y': out = digits(out, m.year, 4); break;
      case 'M': out = digits(out, m.month, 2); break;
      case 'D': out = digits(out, m.day, 2); break;
      case 'h': out = digits(out, m.hour, 2); break;
      case 'm': out = digits(out, m.minute, 2); break;
      case 's': out = digits(out, m.second, 2); break;
      case 'z': out = digits(out, m.msec, 3); break;
      default: *out++ = *p;
    }
  }
  return QString::fromLatin1(buffer, out - buffer);
}

}  // namespace

TTxtFileLog::TTxtFileLog(const QString& FileName, const QString& Ext, bool AddDateTimeToName,
                         TLogClock Clock)
    : _FileName(FileName),
      _Ext(Ext),
      _AddDateTime(AddDateTimeToName),
      _Clock(Clock ? std::make_shared<const TLogClock>(std::move(Clock)) : nullptr),
      // A line that the worker will not reach any more (queued when the log is released) is
      // written by the releasing thread, in its place in the order, instead of being dropped.
      _FThreadPool(std::make_unique<TThreadPool>(
          &TTxtFileLog::WriteLogRequest, 1,
          [](void* Data) { WriteLogRequest(Data, nullptr); })) {}

TTxtFileLog::~TTxtFileLog() { _FThreadPool.reset(); }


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
          formatMoment(clockNow(_Clock), "h:m.s.z") + QLatin1String(" - ") + Text;
  Queue(line);
}

void TTxtFileLog::Log(const QString& Text) {
  const int32_t row = _rowNumber.fetch_add(1) + 1;
  Queue(QLatin1Char('[') + QString::number(row) + QLatin1String("] ") +
        formatMoment(clockNow(_Clock), "D/M/Y h:m.s.z") + QLatin1String(" - ") + Text);
}

void TTxtFileLog::LogError(uint32_t Error_id, const QString& error_description) {
  Queue(QString::number(Error_id) + QLatin1Char('|') + error_description + QLatin1Char('|') +
        formatMoment(clockNow(_Clock), "Y-M-D h:m:s.000"));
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

void TTxtFileLog::WriteLogRequest(void* Data, TSimpleThread* /*AThread*/) {
  std::unique_ptr<TLogRequest> request(static_cast<TLogRequest*>(Data));
  // The day is that of the moment the line is written, not of the moment it was logged.
  QString path = request->FileName + request->Ext;
  if (request->AddDatetime) {
    path = request->FileName + QLatin1Char('_') + formatMoment(clockNow(request->Clock), "YMD") +
           request->Ext;
  }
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
