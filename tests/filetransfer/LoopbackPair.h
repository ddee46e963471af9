#pragma once
// Two file-transfer engines wired to each other through stand-ins of their session engines:
// each side delivers what the other sends on one worker thread, in order, the way the session
// engine's receive queue does. Hooks on the sending side change, drop or delay messages.

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "DesktopControlStub.h"
#include "QXTCFileTransfer.h"
#include "RTCTPeerClass.h"

namespace corvane::test {

inline bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A hook the test sets while the engines run. Setting it waits for the calls in progress, so
// a hook is never called once replaced (it may refer to what the test has let go of since).
template <typename T>
class THook {
 public:
  THook& operator=(std::function<bool(T&)> fn) {
    std::unique_lock lock(_m);
    _fn = std::move(fn);
    return *this;
  }
  // True when no hook is set or the hook lets the message through.
  bool Pass(T& message) {
    std::shared_lock lock(_m);
    return !_fn || _fn(message);
  }

 private:
  std::shared_mutex _m;
  std::function<bool(T&)> _fn;
};

struct TFinal {
  QString id;
  TQXTCFileTrasnferStatus status;
};

class TLoopSide : public TDesktopControlStub {
 public:
  TLoopSide(const QString& id, const QString& peerId, TPeerType peerKind) : _id(id) {
    peer = std::make_shared<TPeer>(TPeer::TPrivate{}, nullptr, peerId, 0, QStringLiteral("PC"), peerKind);
    peer->SetConnectionStatus(TPeerConnectionStatus::pcCONNECTED);
    peer->SetFullversionRemote(40301002);
    engine = TQXTCFileTransfer::Create();
    engine->SetMainThreadPost([](std::function<void()> fn, bool) { fn(); });
    engine->OnFileComplete = [this](const QString& id, const QString&, std::int64_t, const QString&, int,
                                    TQXTCFileTrasnferStatus s, int) { Note(id, s); };
    engine->OnTrasnferFileHostEvent = [this](const QString& id, const QString&, std::int64_t, const QString&,
                                             const QString&, TTRansferType, TQXTCFileTrasnferStatus s, std::int64_t,
                                             std::int64_t, TFT_Event e, bool, bool) {
      if (e == TFT_Event::TFT_Complete) Note(id, s);
    };
    _worker = std::thread([this] { Run(); });
  }
  ~TLoopSide() override { Stop(); }

  void Stop() {
    if (engine) engine->Shutdown();
    {
      std::lock_guard lock(_m);
      _stop = true;
    }
    _cv.notify_all();
    if (_worker.joinable()) _worker.join();
  }

  // ---- what the engine uses of the session engine ----
  QString GetID() override { return _id; }
  TPeerRef GetPeer(const QString& id) override { return id == peer->GetIdPeer() && peerPresent ? peer : nullptr; }
  bool PeerAcceptJSON(const QString&) override { return json.load(); }
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                            int) override {
    auto o = other.lock();
    if (!o || !linkUp.load() || idPeer != peer->GetIdPeer()) return false;
    if (SendType == TPackType::PkT_TXT) {
      QString t = msg_txt;
      {
        std::lock_guard lock(_logLock);
        texts.append(t);
      }
      if (!onText.Pass(t)) return true;
      o->Enqueue([o = o.get(), from = _id, t] { o->engine->HandlePeerCommand(from, t); });
      return true;
    }
    if (SendType == TPackType::PkT_FileChunk) {
      if (CreateDataChannel && datachannel == 0) datachannel = ++_nextChannel;
      QByteArray d = msg_data;
      chunkPackets.fetch_add(1);
      if (!onChunk.Pass(d)) return true;
      o->Enqueue([o = o.get(), from = _id, d] { o->engine->HandleChunkPacket(from, d, TChunkThread::Caller); });
      return true;
    }
    return false;
  }

  // Runs fn on this side's worker, which the side owns: fn may refer to the side plainly.
  void Enqueue(std::function<void()> fn) {
    std::lock_guard lock(_m);
    if (_stop) return;
    _q.push_back(std::move(fn));
    _cv.notify_one();
  }

  std::vector<TFinal> Finals() {
    std::lock_guard lock(_logLock);
    return finals;
  }
  // The last final status noted for a file, or nothing.
  std::optional<TQXTCFileTrasnferStatus> FinalOf(const QString& id) {
    std::lock_guard lock(_logLock);
    for (auto it = finals.rbegin(); it != finals.rend(); ++it)
      if (it->id == id && it->status != TQXTCFileTrasnferStatus::FTS_Verifying) return it->status;
    return std::nullopt;
  }
  int CountTexts(const QString& prefix) {
    std::lock_guard lock(_logLock);
    int n = 0;
    for (const auto& t : texts) n += t.startsWith(prefix) ? 1 : 0;
    return n;
  }
  bool Idle() {
    return engine->FilesInQueue().Count() == 0 && engine->RequestFiles().Count() == 0 &&
           engine->WaitingList().Count() == 0;
  }

  std::shared_ptr<TQXTCFileTransfer> engine;
  std::weak_ptr<TLoopSide> other;
  TPeerRef peer;
  std::atomic<bool> json{false};
  std::atomic<bool> linkUp{true};
  std::atomic<bool> peerPresent{true};
  std::atomic<int> chunkPackets{0};
  // Hooks on this side's outgoing messages: false drops the message.
  THook<QByteArray> onChunk;
  THook<QString> onText;

 private:
  void Note(const QString& id, TQXTCFileTrasnferStatus s) {
    std::lock_guard lock(_logLock);
    finals.push_back({id, s});
  }
  void Run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(_m);
        _cv.wait(lock, [&] { return _stop || !_q.empty(); });
        if (_stop) return;
        fn = std::move(_q.front());
        _q.pop_front();
      }
      fn();
    }
  }

  const QString _id;
  std::mutex _m;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _q;
  bool _stop = false;
  std::thread _worker;
  std::atomic<std::uint64_t> _nextChannel{100};
  std::mutex _logLock;
  QStringList texts;
  std::vector<TFinal> finals;
};

// The controlling computer and the host of one session.
struct TLoopbackPair {
  TLoopbackPair() {
    control = std::make_shared<TLoopSide>(QStringLiteral("111111111"), QStringLiteral("222222222"),
                                          TPeerType::TPType_Host);
    host = std::make_shared<TLoopSide>(QStringLiteral("222222222"), QStringLiteral("111111111"),
                                       TPeerType::TPType_Control);
    control->other = host;
    host->other = control;
    control->engine->SetDesktopControl(control);
    control->engine->SetSecureSender(control);
    host->engine->SetDesktopControl(host);
    host->engine->SetSecureSender(host);
  }
  ~TLoopbackPair() {
    control->Stop();
    host->Stop();
  }
  // Version and JSON capability each side sees of the other: the version below 40301002
  // makes the receiver pull, from it on the receiver asks for a push.
  void Configure(bool push, bool json) {
    for (auto* s : {control.get(), host.get()}) {
      s->peer->SetFullversionRemote(push ? 40301002 : 40301001);
      s->json.store(json);
    }
  }
  std::shared_ptr<TLoopSide> control;
  std::shared_ptr<TLoopSide> host;
};

}  // namespace corvane::test
