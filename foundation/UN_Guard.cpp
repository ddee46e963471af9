#include "UN_Guard.h"

#include <cstdio>

#include "UN_GlobalFunctions.h"

QString UN_FailureLine(const QString& Where, const std::exception_ptr& Failure) {
  QString what;
  try {
    if (Failure) std::rethrow_exception(Failure);
    what = QStringLiteral("unknown");
  } catch (const std::exception& e) {
    what = QString::fromUtf8(e.what());
  } catch (...) {
    what = QStringLiteral("unknown");
  }
  return QLatin1Char('[') + Where + QStringLiteral("] EX ") + what;
}

namespace {

// The last place left for a line when the log itself fails.
void toStderr(const QString& Line) noexcept {
  const char* fallback = "[UN_LogFailure] EX unknown";
  try {
    std::fprintf(stderr, "%s\n", Line.isEmpty() ? fallback : Line.toLocal8Bit().constData());
  } catch (...) {
    std::fprintf(stderr, "%s\n", fallback);
  }
}

}  // namespace

void UN_LogFailure(const QString& Where, const std::exception_ptr& Failure, const TGuardLog& Log) noexcept {
  QString line;
  try {
    line = UN_FailureLine(Where, Failure);
    if (Log)
      Log(line);
    else
      GF_WriteLog(line, true);
  } catch (...) {
    toStderr(line);  // the log failed as well, or the line could not be made
  }
}
