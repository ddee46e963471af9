#include "QXTCThreads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>

#include "UN_GlobalFunctions.h"

namespace {

void RunLogged(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TMainThreadCaller] EX ") + QString::fromUtf8(e.what()), true);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[TMainThreadCaller] EX unknown"), true);
  }
}

}  // namespace

bool IsMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void TOneShotThreads::Start(const QString& Origin, std::function<void()> Work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<TEntry> finished;
  {
    std::lock_guard lock(FLock);
    for (auto it = FThreads.begin(); it != FThreads.end();) {
      if (it->Done->load()) {
        finished.push_back(std::move(*it));
        it = FThreads.erase(it);
      } else {
        ++it;
      }
    }
    FThreads.push_back({std::thread([Origin, Work = std::move(Work), done] {
                          try {
                            Work();
                          } catch (const std::exception& e) {
                            GF_WriteLog(QStringLiteral("[") + Origin + QStringLiteral("] EX ") +
                                            QString::fromUtf8(e.what()),
                                        true);
                          } catch (...) {
                            GF_WriteLog(QStringLiteral("[") + Origin + QStringLiteral("] EX unknown"), true);
                          }
                          done->store(true);
                        }),
                        done});
  }
  for (auto& e : finished)
    if (e.Thread.joinable()) e.Thread.join();
}

void TOneShotThreads::JoinAll() {
  std::vector<TEntry> all;
  {
    std::lock_guard lock(FLock);
    all.swap(FThreads);
  }
  for (auto& e : all) {
    if (!e.Thread.joinable()) continue;
    if (e.Thread.get_id() == std::this_thread::get_id())
      e.Thread.detach();  // the last holder of the owner: it ends right after this
    else
      e.Thread.join();
  }
}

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
