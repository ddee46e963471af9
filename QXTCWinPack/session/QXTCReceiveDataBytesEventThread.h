#pragma once
// The received-chunk queue: file chunks of every peer, written one at a time in arrival
// order on one worker.

#include <QByteArray>
#include <QString>

#include <memory>

#include "UN_ThreadPool.h"

class IDesktopControl;

class TTReceiveDataBytesEvent {
 public:
  explicit TTReceiveDataBytesEvent(std::weak_ptr<IDesktopControl> DeskControl);
  ~TTReceiveDataBytesEvent();
  TTReceiveDataBytesEvent(const TTReceiveDataBytesEvent&) = delete;
  TTReceiveDataBytesEvent& operator=(const TTReceiveDataBytesEvent&) = delete;

  void DoEvent(const QByteArray& Data, const QString& PeerId);

 private:
  void ReceiveDataBytesWorker(void* Data, TSimpleThread* AThread);

  std::weak_ptr<IDesktopControl> _DeskControl;
  std::unique_ptr<TThreadPool> _FThreadPool;
};
