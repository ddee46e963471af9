/*
 * Runs the main window's three sorts of threads and ends them. Workers sit in a map by kind under
 * workersMutex_, short tasks share one stop signal, and the shutdown listener waits on a named
 * event through a canceller. Ending follows one pattern: signal first, then join, and the
 * destructor applies it to all three.
 */
#include "UN_WindowThreads.h"

#include <QWidget>

#include "NamedEvent.h"
#include "UN_GlobalFunctions.h"
#include "UN_IdleWait.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

TWindowThreads::TWindowThreads(std::shared_ptr<IMainFormThreadFactory> Factory) : factory_(std::move(Factory)) {}

TWindowThreads::~TWindowThreads() {
  StopShutdownListener();
  JoinShort();
  JoinAll(3000);
}

void TWindowThreads::Start(TMainFormThreadKind Kind, const IRemoteMainFormWeak& Form) {
  UN_Attempt(
      [&] {
        auto t = factory_ ? factory_->Create(Kind, Form) : nullptr;
        if (!t) return;
        // The worker runs before it is stored, so for a moment Holds and Request do not find it.
        // If Start throws, nothing is stored.
        t->Start();
        std::lock_guard<std::mutex> lock(workersMutex_);
        workers_[Kind] = std::move(t);
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[CreateAndStartAllThreads] ") + QString::fromLatin1(MainFormThreadName(Kind)) +
                QStringLiteral(" EX: ") + QString::fromUtf8(e.what()),
            true);
      });
}

void TWindowThreads::Stop(TMainFormThreadKind Kind) {
  std::lock_guard<std::mutex> lock(workersMutex_);
  auto it = workers_.find(Kind);
  // The worker stays in the map, so Holds remains true until JoinAll takes it out.
  if (it != workers_.end() && it->second && !it->second->Finished()) it->second->Stop();
}

bool TWindowThreads::Holds(TMainFormThreadKind Kind) const {
  std::lock_guard<std::mutex> lock(workersMutex_);
  return workers_.count(Kind) != 0;
}

bool TWindowThreads::Request(TMainFormThreadKind Kind, const std::function<void()>& Before) {
  std::lock_guard<std::mutex> lock(workersMutex_);
  const auto it = workers_.find(Kind);
  if (it == workers_.end() || !it->second) return false;
  // Runs under workersMutex_, which is not recursive: Before must not call this object's worker
  // methods.
  if (Before) Before();
  it->second->Request();
  return true;
}

void TWindowThreads::JoinAll(int TimeoutMs) {
  std::map<TMainFormThreadKind, std::unique_ptr<IMainFormThread>> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    // Emptying the map under the lock lets the joins run without it, so a worker that calls Holds
    // or Request meanwhile is not blocked.
    workers.swap(workers_);
  }
  for (auto& [kind, t] : workers) {
    if (!t) continue;
    t->Stop();
    // The limit counts per worker: three stuck workers at 3000 ms take about 9 s.
    if (!t->Join(TimeoutMs))
      log(QStringLiteral("[TPrimaryForm] thread did not end: ") + QString::fromLatin1(MainFormThreadName(kind)), true);
  }
}

void TWindowThreads::StartShort(const QString& Where, TKitTask Task) { shortTasks_.Start(std::move(Task), Where); }

bool TWindowThreads::ShortWait(std::chrono::milliseconds Time) const { return shortStop_.WaitFor(Time); }

bool TWindowThreads::ShortStopping() const { return shortStop_.Stopped(); }

void TWindowThreads::JoinShort() {
  // Comes before the join, or a task sleeping in ShortWait would hold up JoinAll for its full
  // time.
  shortStop_.Stop();
  shortTasks_.JoinAll();
}

void TWindowThreads::StartShutdownListener(const QString& EventName, QPointer<QWidget> Form) {
  StopShutdownListener();  // a listener started before ends first
  UN_Attempt(
      [&] {
        shutdownEvent_ = corvane::platform::NamedEvent::create(EventName, true, false);
        if (!shutdownEvent_) {
          log(QStringLiteral("[TPrimaryForm.FormCreate] shutdown event not created"), true);
          return;
        }
        // The plain pointer stays valid for the loop because StopShutdownListener joins the thread
        // before it releases the event.
        corvane::platform::NamedEvent* event = shutdownEvent_.get();
        shutdownListener_.Start(std::chrono::milliseconds(0), [this, event, Form] {
          UN_NameThisThread("ShutdownListen");
          // One wait until the event is set or the listener is stopped; a wait that failed
          // otherwise is tried again a little later.
          if (!event->wait(-1, &shutdownCancel_)) return !shutdownListener_.Sleep(std::chrono::milliseconds(100));
          if (shutdownListener_.Stopping()) return false;
          UN_RunOnMainThread(QPointer<QObject>(Form.data()), QStringLiteral("TShutdownListenerThread.Execute"),
                             [Form] {
                               if (Form) Form->close();
                             });
          return false;
        });
      },
      [](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.FormCreate] shutdown event EX: ") + QString::fromUtf8(e.what()), true);
      });
}

void TWindowThreads::StopShutdownListener() {
  // The listener waits without a time limit, so the cancel must come before the join. The
  // canceller is reset last, ready for the next listener.
  shutdownCancel_.cancel();
  shutdownListener_.Stop();  // wakes and joins
  shutdownEvent_.reset();
  shutdownCancel_.reset();
}
