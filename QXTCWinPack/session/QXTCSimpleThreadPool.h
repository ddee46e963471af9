#pragma once
// A queue drained by one worker thread of its own, in the order items were added. The
// worker sleeps until an item arrives and then handles everything that has accumulated.
// Destruction lets the worker finish the queue it is draining, then stops and joins it;
// items it never reached are released unhandled.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One queued item: a desktop event (cmd, idPeer, isJSON) or a received chunk (data, idPeer).
struct TEventRequest {
  QString cmd;
  QString idPeer;
  bool isJSON = false;
  QByteArray data;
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
  void Execute();

  const TThreadProcedure FProc;
  mutable std::mutex FLock;
  std::condition_variable FEvent;
  std::deque<std::unique_ptr<TEventRequest>> FQueue;
  bool FTerminating = false;
  std::thread FThread;
};
