#pragma once
// A test's thread waiting for a condition while its own events are handled.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace corvane::test {

// Handles this thread's events as they come for up to Ms milliseconds, and sleeps while none
// do. Qt's processEvents with a time bound returns at once when nothing is pending, so a wait
// around it keeps a core busy, one that the programs under test lack on a small machine.
inline void pumpEvents(int Ms = 10) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(Ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Handles this thread's events until Condition holds; false when TimeoutMs passed first.
inline bool pumpUntil(const std::function<bool()>& Condition, int TimeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!Condition()) {
    if (t.elapsed() > TimeoutMs) return false;
    pumpEvents(10);
  }
  return true;
}

}  // namespace corvane::test
