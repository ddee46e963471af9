#include "QXTCThreads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

void RunLogged(const std::function<void()>& Work) { UN_Guard(QStringLiteral("TMainThreadCaller"), Work); }

}  // namespace

bool IsMainThread() { return UN_IsMainThread(); }

TMainThreadCaller::TMainThreadCaller() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    FContext = new QObject();
    if (FContext->thread() != app->thread()) FContext->moveToThread(app->thread());
  }
}

TMainThreadCaller::~TMainThreadCaller() {
  Abandon();
  if (!FContext) return;
  if (IsMainThread())
    delete FContext;
  else
    FContext->deleteLater();
}

void TMainThreadCaller::Abandon() { FAbandoned->store(true); }

void TMainThreadCaller::Post(const std::function<void()>& Work) {
  if (!FContext || IsMainThread()) {
    RunLogged(Work);
    return;
  }
  // The queued functor holds the work only through a shared pointer, so whichever thread
  // drops the last reference releases it in an order the sanitizers can see.
  auto work = std::make_shared<const std::function<void()>>(Work);
  QMetaObject::invokeMethod(FContext, [work] { RunLogged(*work); }, Qt::QueuedConnection);
}

void TMainThreadCaller::Call(const std::function<void()>& Work) {
  if (!FContext || IsMainThread()) {
    RunLogged(Work);
    return;
  }
  struct TState {
    std::function<void()> Work;
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
  };
  auto state = std::make_shared<TState>();
  state->Work = Work;
  QMetaObject::invokeMethod(
      FContext,
      [state] {
        RunLogged(state->Work);
        std::lock_guard lock(state->Lock);
        state->Finished = true;
        state->Done.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(state->Lock);
  while (!state->Finished && !FAbandoned->load())
    state->Done.wait_for(lock, std::chrono::milliseconds(20));
}
