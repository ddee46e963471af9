#pragma once
// The viewer's desktop-event sender: the events are queued here and go out in order on one
// worker of the sender's own, so that the thread that builds them (the GUI thread, for the
// form's key handlers and the panels' mouse handlers) never waits for the peer. The worker
// runs the send with its retries. A send that fails because the peer has failed drops what
// is queued behind it, in order, with one log line until a send succeeds again; a send that
// only ran out of retries loses that one event.

#include <QByteArray>
#include <QString>

#include <functional>

#include "UN_ThreadKit.h"

class TDesktopEventSender {
 public:
  // One event with its retries; true when the peer took it.
  using TSend = std::function<bool(QByteArray& Pack)>;
  using TLog = std::function<void(const QString& Line)>;
  // Whether the peer has failed (closed, disconnected, failed).
  using TPeerFailed = std::function<bool()>;

  TDesktopEventSender(TSend Send, TPeerFailed PeerFailed, TLog Log);
  TDesktopEventSender(const TDesktopEventSender&) = delete;
  TDesktopEventSender& operator=(const TDesktopEventSender&) = delete;
  ~TDesktopEventSender();

  // Queues one event; FailLine, when not empty, is logged should this event not be sent.
  void Post(QByteArray Pack, QString FailLine = QString());
  // Waits until every queued event is sent or dropped; false when TimeoutMs pass first.
  bool WaitIdle(int TimeoutMs);
  // Drops what is queued, lets the event in hand finish and joins the worker; later posts
  // are dropped. Idempotent.
  void Stop();

 private:
  const TSend _Send;
  const TPeerFailed _PeerFailed;
  const TLog _Log;
  bool _failed = false;  // the worker's: the last send failed, the drop is logged already
  // Each event is one task; its worker is started by the first post.
  TOrderedQueue _queue;
};
