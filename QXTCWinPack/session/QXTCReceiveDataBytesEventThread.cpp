#include "QXTCReceiveDataBytesEventThread.h"

#include "QXTCInterfaces.h"
#include "QXTCSimpleThreadPool.h"
#include "UN_GlobalFunctions.h"

TTReceiveDataBytesEvent::TTReceiveDataBytesEvent(std::weak_ptr<IDesktopControl> DeskControl)
    : _DeskControl(std::move(DeskControl)),
      _FThreadPool(std::make_unique<TThreadPool>(
          [this](void* Data, TSimpleThread* AThread) { ReceiveDataBytesWorker(Data, AThread); }, 1,
          [](void* Data) { delete static_cast<TEventRequest*>(Data); })) {}

TTReceiveDataBytesEvent::~TTReceiveDataBytesEvent() { _FThreadPool.reset(); }

void TTReceiveDataBytesEvent::DoEvent(const QByteArray& Data, const QString& PeerId) {
  auto request = std::make_unique<TEventRequest>();
  request->data = Data;
  request->idPeer = PeerId;
  try {
    _FThreadPool->Add(request.get());
    request.release();
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TTReceiveDataBytesEvent.DoEvent] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TTReceiveDataBytesEvent::ReceiveDataBytesWorker(void* Data, TSimpleThread*) {
  std::unique_ptr<TEventRequest> request(static_cast<TEventRequest*>(Data));
  try {
    // When dc is the last reference, the component and this queue end here, on this worker:
    // nothing of this object is touched after it (the pool lets the worker end by itself).
    if (const auto dc = _DeskControl.lock()) dc->DoWriteChunkReceived(dc->GetPeer(request->idPeer), request->data);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[ReceiveDataBytesWorker] EX ") + QString::fromUtf8(e.what()), true);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[ReceiveDataBytesWorker] EX unknown"), true);
  }
}
