#include "UN_Guard.h"

#include <cstdio>

#include "UN_GlobalFunctions.h"

QString UN_FailureLine(const QString& Where, const std::exception_ptr& Failure) {
  QString what = QStringLiteral("unknown");
  try {
    if (Failure) std::rethrow_exception(Failure);
  } catch (const std::exception& e) {
    what = QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QLatin1Char('[') + Where + QStringLiteral("] EX ") + what;
}

void UN_LogFailure(const QString& Where, const std::exception_ptr& Failure, const TGuardLog& Log) noexcept {
  QString line;
  try {
    line = UN_FailureLine(Where, Failure);
    if (Log)
      Log(line);
    else
      GF_WriteLog(line, true);
    return;
  } catch (...) {
  }
  // The log failed as well (or the line could not be made): the last place left.
  try {
    std::fprintf(stderr, "%s\n", line.isEmpty() ? "[UN_LogFailure] EX unknown" : line.toLocal8Bit().constData());
  } catch (...) {
    std::fputs("[UN_LogFailure] EX unknown\n", stderr);
  }
}
