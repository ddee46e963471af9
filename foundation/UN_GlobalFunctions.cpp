#include "UN_GlobalFunctions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"

void GF_WriteLog(const QString& Text, bool WriteHovewer) {
  try {
    // Our own reference keeps the log alive while this call uses it.
    const std::shared_ptr<TTxtFileLog> log = GV_MainLog.get();
    if (log) log->Log(Text, WriteHovewer);
  } catch (...) {
    // Logging never raises to its caller.
  }
}

void GF_WaitWithoutBlockinApp(uint64_t Duration) {
  // 100 ns units to milliseconds, rounded up so the wait never ends before its due time.
  const uint64_t ms = Duration / 10000 + (Duration % 10000 != 0 ? 1 : 0);
  const int interval =
      static_cast<int>(std::min<uint64_t>(ms, static_cast<uint64_t>(std::numeric_limits<int>::max())));
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(interval);
  loop.exec(QEventLoop::AllEvents);
}

int64_t GF_SleepProcessingMessages(int64_t Milliseconds) {
  QElapsedTimer watch;
  watch.start();
  int64_t elapsed = 0;
  do {
    GF_WaitWithoutBlockinApp(50 * 10000);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    elapsed = watch.elapsed();
  } while (elapsed <= Milliseconds);
  return elapsed;
}
