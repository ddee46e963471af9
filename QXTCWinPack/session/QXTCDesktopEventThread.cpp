#include "QXTCDesktopEventThread.h"

#include "QXTCInterfaces.h"

TTDesktopEvent::TTDesktopEvent(std::weak_ptr<IDesktopControl> DeskControl)
    : _DeskControl(std::move(DeskControl)),
      _FThreadPool(std::make_unique<TSimpleThreadPool>([this](TEventRequest& r) { DesktopEventWorker(r); })) {}

TTDesktopEvent::~TTDesktopEvent() { _FThreadPool.reset(); }

void TTDesktopEvent::DoEvent(const QString& cmdline, const QString& PeerId, bool IsJSON) {
  auto request = std::make_unique<TEventRequest>();
  request->cmd = cmdline;
  request->idPeer = PeerId;
  request->isJSON = IsJSON;
  _FThreadPool->Add(std::move(request));
}

void TTDesktopEvent::DesktopEventWorker(TEventRequest& Request) {
  if (FExecutor) {
    FExecutor(Request);
    return;
  }
  if (const auto dc = _DeskControl.lock())
    dc->WriteLog(QStringLiteral("[DesktopEventWorker] no input injection for ") + Request.idPeer, false, false);
}
