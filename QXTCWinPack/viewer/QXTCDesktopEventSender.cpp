#include "QXTCDesktopEventSender.h"

#include <chrono>

#include "UN_Guard.h"

TDesktopEventSender::TDesktopEventSender(TSend Send, TPeerFailed PeerFailed, TLog Log)
    : _Send(std::move(Send)),
      _PeerFailed(std::move(PeerFailed)),
      _Log(std::move(Log)),
      _queue(QStringLiteral("SendDesktopEvent"), _Log) {}

TDesktopEventSender::~TDesktopEventSender() { Stop(); }

void TDesktopEventSender::Post(QByteArray Pack, QString FailLine) {
  // Refused once stopped: the event is dropped. The task is the event's send with its retries.
  _queue.Post([this, pack = std::move(Pack), line = std::move(FailLine)]() mutable {
    bool sent = false;
    UN_Guard(QStringLiteral("SendDesktopEvent"), [&] { sent = _Send(pack); }, _Log);
    if (!sent && !line.isEmpty() && _Log) _Log(line);
    if (sent) {
      _failed = false;
      return;
    }
    if (!_PeerFailed || !_PeerFailed()) return;
    // The peer has failed: what is queued behind this event goes too, with one line until a
    // send succeeds again.
    const std::size_t dropped = _queue.DropWaiting();
    if (_failed) return;
    _failed = true;
    if (_Log)
      _Log(QStringLiteral("[SendDesktopEvent] the peer takes no desktop events: %1 queued dropped").arg(dropped));
  });
}

bool TDesktopEventSender::WaitIdle(int TimeoutMs) { return _queue.WaitIdle(std::chrono::milliseconds(TimeoutMs)); }

void TDesktopEventSender::Stop() { _queue.Close(TOrderedQueue::TClose::Drop); }
