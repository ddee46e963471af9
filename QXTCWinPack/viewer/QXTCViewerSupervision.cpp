/*
 * Runs one worker thread that waits about a second in short naps, then calls
 * ControlConnectionStatus on the viewer, and repeats until that returns true. The viewer is held
 * weakly and locked anew for each use, so the loop also ends when it is gone.
 */
#include "QXTCViewerSupervision.h"

#include "QXTCInterfaces.h"

TTHControlConnection::TTHControlConnection(std::weak_ptr<IWinViewer> WinView, std::shared_ptr<corvane::platform::Clock> Clock)
    : _WinView(std::move(WinView)), FClock(std::move(Clock)) {
  FThread.Start(QStringLiteral("TTHControlConnection"), [this] { Execute(); });
}

TTHControlConnection::~TTHControlConnection() {
  _Stop.store(true);
  FThread.Release();
}

void TTHControlConnection::Execute() {
  QString id;
  if (auto v = _WinView.lock()) {
    id = v->GetID();
    v->WriteLog(QStringLiteral("[TTHControlConnection]: ") + id + QStringLiteral("  Started"), false, false);
  }
  // A failure ends supervision; it is logged through the viewer and the exit line follows.
  const TGuardLog log = [this](const QString& Line) {
    if (auto v = _WinView.lock()) v->WriteLog(Line, true, false);
  };
  UN_Guard(QStringLiteral("TTHControlConnection"), [this] {
    while (!_Stop.load()) {
      TStopwatch sw(FClock);
      sw.Start();
      // Napping 20 ms at a time lets a stop or a closing viewer be noticed long before the second
      // is over.
      while (sw.ElapsedMilliseconds() < 1000 && !_Stop.load()) {
        auto v = _WinView.lock();
        if (!v || v->ClosingConnection()) {
          _Stop.store(true);
          break;
        }
        // Dropped before the sleep, so the nap does not keep alive a viewer its owners have
        // released.
        v.reset();
        FClock->sleepMs(20);
      }
      if (_Stop.load()) break;
      auto v = _WinView.lock();
      if (!v) break;
      if (v->ControlConnectionStatus()) _Stop.store(true);
    }
  }, log);
  if (auto v = _WinView.lock()) v->WriteLog(QStringLiteral("[TTHControlConnection] Exit "), false, false);
}
