/*
 * Starts the request thread and polls it from a 20 ms timer, so the calling thread must run an
 * event loop.
 */
#include "UN_RestAsync.h"

#include <QTimer>

void RA_Run(QObject* Context, std::shared_ptr<TRestThread> Thread, std::function<void(TRestThread&)> Done) {
  Thread->Start();
  auto* poll = new QTimer(Context);
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, Thread, Done = std::move(Done)] {
    if (!Thread->Is_terminated()) return;
    poll->stop();
    // Deleted later because the timer owns the lambda that is still running.
    poll->deleteLater();
    Done(*Thread);
  });
  poll->start();
}
