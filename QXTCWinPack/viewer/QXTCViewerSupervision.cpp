#include "QXTCViewerSupervision.h"

#include <exception>

#include "QXTCInterfaces.h"

TTHControlConnection::TTHControlConnection(std::weak_ptr<IWinViewer> WinView, std::shared_ptr<corvane::platform::Clock> Clock)
    : _WinView(std::move(WinView)), FClock(std::move(Clock)) {
  FThread = std::thread([this] {
    Execute();
    _Finished.store(true);
  });
}

TTHControlConnection::~TTHControlConnection() {
  _Stop.store(true);
  if (FThread.joinable()) FThread.join();
}

void TTHControlConnection::Execute() {
  QString id;
  if (auto v = _WinView.lock()) {
    id = v->GetID();
    v->WriteLog(QStringLiteral("[TTHControlConnection]: ") + id + QStringLiteral("  Started"), false, false);
  }
  try {
    while (!_Stop.load()) {
      TStopwatch sw(FClock);
      sw.Start();
      while (sw.ElapsedMilliseconds() < 1000 && !_Stop.load()) {
        auto v = _WinView.lock();
        if (!v || v->ClosingConnection()) {
          _Stop.store(true);
          break;
        }
        v.reset();
        FClock->sleepMs(20);
      }
      if (_Stop.load()) break;
      auto v = _WinView.lock();
      if (!v) break;
      if (v->ControlConnectionStatus()) _Stop.store(true);
    }
  } catch (const std::exception&) {
    // A failure in the loop ends supervision; the exit line follows.
  } catch (...) {
    if (auto v = _WinView.lock()) v->WriteLog(QStringLiteral("[TTHControlConnection] EX unknown"), true, false);
  }
  if (auto v = _WinView.lock()) v->WriteLog(QStringLiteral("[TTHControlConnection] Exit "), false, false);
}
