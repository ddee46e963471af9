#include "QXTCReceiveDataBytesEventThread.h"

#include "QXTCInterfaces.h"

TTReceiveDataBytesEvent::TTReceiveDataBytesEvent(std::weak_ptr<IDesktopControl> DeskControl)
    : FDeskControl(std::move(DeskControl)), FQueue(QStringLiteral("ReceiveDataBytesWorker")) {}

TTReceiveDataBytesEvent::~TTReceiveDataBytesEvent() { FQueue.Close(TOrderedQueue::TClose::Drop); }

void TTReceiveDataBytesEvent::DoEvent(const QByteArray& Data, const QString& PeerId) {
  // The task holds nothing of this queue: when the component's last reference ends in it,
  // the component and this queue end on the worker.
  FQueue.Post([weak = FDeskControl, Data, PeerId] {
    if (const auto dc = weak.lock()) dc->DoWriteChunkReceived(dc->GetPeer(PeerId), Data);
  });
}
