#include "QXTCDesktopEventSender.h"

#include <chrono>

#include "UN_Guard.h"

TDesktopEventSender::TDesktopEventSender(TSend Send, TPeerFailed PeerFailed, TLog Log)
    : _Send(std::move(Send)), _PeerFailed(std::move(PeerFailed)), _Log(std::move(Log)) {}

TDesktopEventSender::~TDesktopEventSender() { Stop(); }

void TDesktopEventSender::Post(QByteArray Pack, QString FailLine) {
  std::lock_guard l(_lock);
  if (_stop) return;
  _queue.push_back({std::move(Pack), std::move(FailLine)});
  if (!_worker) _worker = std::make_unique<TOwnedThread>(QStringLiteral("SendDesktopEvent"), [this] { Run(); }, _Log);
  _wake.notify_one();
}

bool TDesktopEventSender::WaitIdle(int TimeoutMs) {
  std::unique_lock l(_lock);
  return _idle.wait_for(l, std::chrono::milliseconds(TimeoutMs), [this] { return _queue.empty() && !_busy; });
}

void TDesktopEventSender::Stop() {
  std::unique_ptr<TOwnedThread> worker;
  {
    std::lock_guard l(_lock);
    _stop = true;
    _queue.clear();
    worker = std::move(_worker);
    _wake.notify_one();
  }
  worker.reset();  // joins it
  std::lock_guard l(_lock);
  _busy = false;
  _idle.notify_all();
}

void TDesktopEventSender::DropQueued(std::unique_lock<std::mutex>& l) {
  const auto dropped = _queue.size();
  _queue.clear();
  if (_failed) return;
  _failed = true;
  l.unlock();
  if (_Log)
    _Log(QStringLiteral("[SendDesktopEvent] the peer takes no desktop events: %1 queued dropped").arg(dropped));
  l.lock();
}

void TDesktopEventSender::Run() {
  std::unique_lock l(_lock);
  for (;;) {
    _wake.wait(l, [this] { return _stop || !_queue.empty(); });
    if (_stop) return;
    TItem item = std::move(_queue.front());
    _queue.pop_front();
    _busy = true;
    l.unlock();
    bool sent = false;
    UN_Guard(QStringLiteral("SendDesktopEvent"), [&] { sent = _Send(item.Pack); }, _Log);
    if (!sent && !item.FailLine.isEmpty() && _Log) _Log(item.FailLine);
    const bool peerFailed = !sent && _PeerFailed && _PeerFailed();
    l.lock();
    if (sent)
      _failed = false;
    else if (peerFailed)
      DropQueued(l);
    _busy = false;
    if (_queue.empty()) _idle.notify_all();
  }
}
