#pragma once
// A test's thread waiting for a condition while its own events are handled.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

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

}  // namespace corvane::test
