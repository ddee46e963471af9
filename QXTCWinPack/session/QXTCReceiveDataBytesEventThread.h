#pragma once
// The received-chunk queue: file chunks of every peer, handed one at a time in arrival order,
// on one worker, to the component's single check and from there to the file transfer.

#include <QByteArray>
#include <QString>

#include <memory>

#include "UN_ThreadKit.h"

class IDesktopControl;

class TTReceiveDataBytesEvent {
 public:
  // Holds the component weakly: a chunk that arrives after it has gone is dropped.
  explicit TTReceiveDataBytesEvent(std::weak_ptr<IDesktopControl> DeskControl);
  // Chunks still queued are dropped; the one in hand completes. Destroyed on its own worker
  // (the chunk in hand released the component), the worker ends by itself.
  ~TTReceiveDataBytesEvent();
  TTReceiveDataBytesEvent(const TTReceiveDataBytesEvent&) = delete;
  TTReceiveDataBytesEvent& operator=(const TTReceiveDataBytesEvent&) = delete;

  void DoEvent(const QByteArray& Data, const QString& PeerId);

 private:
  const std::weak_ptr<IDesktopControl> FDeskControl;
  TOrderedQueue FQueue;
};
