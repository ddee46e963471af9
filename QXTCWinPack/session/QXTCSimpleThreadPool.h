#pragma once
// A queue drained by one worker thread of its own, in the order items were added. The
// worker sleeps until an item arrives and then handles everything that has accumulated.
// Destruction lets the worker finish the queue it is draining, then stops and joins it;
// items it never reached are released unhandled. Destroyed from inside one of its own items
// (the item held the last reference to the queue's owner), it drops what is still queued and
// lets the worker end once that item returns (the thread kit joins it).

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include "UN_ThreadKit.h"

// One queued item: a desktop event (cmd, idPeer, isJSON) or a received chunk (data, idPeer).
struct TEventRequest {
  QString cmd;
  QString idPeer;
  bool isJSON = false;
  QByteArray data;
  // A slice of a text to type, read from its "SimulateInput" already (cmd is empty): typed as
  // it stands.
  bool isText = false;
  QString text;
  QString upcoming;  // what of the text follows the slice (a part of it)
};

class TSimpleThreadPool {
 public:
  using TThreadProcedure = std::function<void(TEventRequest& Data)>;

  explicit TSimpleThreadPool(TThreadProcedure AProc);
  ~TSimpleThreadPool();
  TSimpleThreadPool(const TSimpleThreadPool&) = delete;
  TSimpleThreadPool& operator=(const TSimpleThreadPool&) = delete;

  void Add(std::unique_ptr<TEventRequest> AData);
  bool IsTerminating() const;

 private:
  // Shared with the queued tasks: the task in hand may outlive this object.
  const std::shared_ptr<const TThreadProcedure> FProc;
  TOrderedQueue FQueue;
};
