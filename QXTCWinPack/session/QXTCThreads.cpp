/*
 * Moves work off the main thread or onto it. RunApartFromMainThread hands work to a runner, while
 * TMainThreadCaller posts or calls through FContext, a QObject that lives on the application's
 * thread.
 */
#include "QXTCThreads.h"

#include <QCoreApplication>
#include <QThread>

namespace {

void RunLogged(const std::function<void()>& Work) { UN_Guard(QStringLiteral("TMainThreadCaller"), Work); }

}  // namespace

bool IsMainThread() { return UN_IsMainThread(); }

bool RunApartFromMainThread(const TRunApart& RunApart, const TKeepOwner& Keep, const QString& Name,
                            std::function<void()> Work, const TGuardLog& Log) {
  // False means Work was neither run nor queued, so the caller still has to handle it.
  if (!RunApart || !IsMainThread()) return false;
  RunApart(Name, [Keep, Name, Work = std::move(Work), Log] {
    const auto hold = Keep ? Keep() : nullptr;
    // The owner went before the work began: it is skipped, although the caller was already told
    // true.
    if (Keep && !hold) return;
    UN_Guard(Name + QStringLiteral(".Execute"), Work, Log);
  });
  return true;
}

TMainThreadCaller::TMainThreadCaller() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    FContext = new QObject();
    // Queued calls and deleteLater run on the thread an object lives on, which at first is the
    // creating one.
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

void TMainThreadCaller::Abandon() { FAbandoned->Stop(); }

void TMainThreadCaller::Post(const std::function<void()>& Work) {
  if (!FContext || IsMainThread()) {
    RunLogged(Work);
    return;
  }
  // The queued functor holds the work only through a shared pointer, so whichever thread
  // drops the last reference releases it in an order the sanitizers can see.
  auto work = std::make_shared<const std::function<void()>>(Work);
  UN_RunOnMainThread(FContext, QStringLiteral("TMainThreadCaller"), [work] { (*work)(); });
}

void TMainThreadCaller::Call(const std::function<void()>& Work) {
  // Waiting for the main thread from the main thread would never end, so the work runs in place.
  if (!FContext || IsMainThread()) {
    RunLogged(Work);
    return;
  }
  UN_RunOnMainThreadAndWaitUnless(FContext, QStringLiteral("TMainThreadCaller"), Work, FAbandoned);
}
