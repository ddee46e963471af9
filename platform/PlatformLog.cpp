/*
 * Passes log lines to a replaceable sink guarded by a mutex.
 */
#include "PlatformLog.h"

#include <mutex>

#include <cstdio>

namespace corvane::platform {

namespace {
std::mutex g_mutex;
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void setLogSink(LogSink s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  sink() = std::move(s);
}

void platformLog(const QString& text, bool forced) {
  // The sink is called through a copy, outside the lock, so one that logs itself cannot deadlock
  // on g_mutex.
  LogSink s;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    s = sink();
  }
  if (s) {
    s(text, forced);
  } else if (forced) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
}

}  // namespace corvane::platform
