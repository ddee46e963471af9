#pragma once
// The session engine's relay role between a client component and a file-transfer engine, for
// the two-process tests and the benchmark: texts and chunk packets of the engine go out on
// the peer's channels (trying again every 50 ms within the time-out), and what the client
// receives reaches the engine through one worker in arrival order.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "DesktopControlStub.h"
#include "QXTCFileTransfer.h"
#include "RTCTPeerClass.h"
#include "WebrtcClientVcl.h"

namespace corvane::test {

class TClientRelay : public TDesktopControlStub {
 public:
  TClientRelay(const QString& ownId, std::shared_ptr<TWebRtcClientVcl> client)
      : _id(ownId), _client(std::move(client)) {
    engine = TQXTCFileTransfer::Create();
    engine->SetMainThreadPost([](std::function<void()> fn, bool) { fn(); });
    _worker = std::thread([this] { Run(); });
  }
  ~TClientRelay() override { Stop(); }

  // The peer's connection status follows the client's status events, as the session engine
  // keeps it.
  static void ApplyStatus(const TPeerSender& s, TWebrtcState state) {
    if (!s) return;
    static const TPeerConnectionStatus byState[] = {
        TPeerConnectionStatus::pcCHECKING,     TPeerConnectionStatus::pcCLOSED,    TPeerConnectionStatus::pcCOMPLETED,
        TPeerConnectionStatus::pcCONNECTING,   TPeerConnectionStatus::pcCONNECTED, TPeerConnectionStatus::pcDISCONNECTED,
        TPeerConnectionStatus::pcFAILED,       TPeerConnectionStatus::pcNEW};
    const auto i = static_cast<size_t>(state);
    if (i < std::size(byState)) s->SetConnectionStatus(byState[i]);
  }

  // Binds the engine to this relay and the client's receive and status events to the engine.
  static void Attach(const std::shared_ptr<TClientRelay>& relay) {
    relay->engine->SetDesktopControl(relay);
    relay->engine->SetSecureSender(relay);
    relay->_client->OnStatusChanged.Set(ApplyStatus);
    std::weak_ptr<TClientRelay> weak = relay;
    relay->_client->SetReceiver('0', [weak](const TPeerSender& s, const QByteArray& data) {
      auto r = weak.lock();
      if (!r || !s) return;
      const QString from = s->GetIdPeer();
      const QString text = QString::fromUtf8(data);
      r->Enqueue([r = r.get(), from, text] { r->engine->HandlePeerCommand(from, text); });
    });
    relay->_client->SetReceiver('1', [weak](const TPeerSender& s, const QByteArray& data) {
      auto r = weak.lock();
      if (!r || !s) return;
      const QString from = s->GetIdPeer();
      r->Enqueue([r = r.get(), from, data] { r->engine->HandleChunkPacket(from, data, TChunkThread::Caller); });
    });
  }

  void Stop() {
    if (engine) engine->Shutdown();
    {
      std::lock_guard lock(_m);
      _stop = true;
    }
    _cv.notify_all();
    if (_worker.joinable()) _worker.join();
  }

  QString GetID() override { return _id; }
  TPeerRef GetPeer(const QString& id) override {
    std::shared_ptr<IPeer> p;
    if (!_client->GetPeer(id, p) || !p) return nullptr;
    return std::static_pointer_cast<TPeer>(p);
  }
  std::shared_ptr<TWebRtcClientVcl> GetClientWebRTC() override { return _client; }
  bool DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) override {
    int sent = 0, received = 0;
    std::int64_t bytesSent = 0, bytesReceived = 0;
    return DataChannel != 0 && _client->GetDcStatistics(DataChannel, Limit, sent, received, bytesSent, bytesReceived);
  }
  std::int64_t DataChannelBufferedAmount(std::uint64_t DataChannel) override {
    return DataChannel != 0 ? _client->GetDCBufferedAmount(DataChannel) : -1;
  }
  bool PeerAcceptJSON(const QString& id) override {
    auto p = GetPeer(id);
    return p && p->GetAllowJSONFileTransfer();
  }
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                            int MSTimeOut) override {
    auto peer = GetPeer(idPeer);
    if (!peer) return false;
    QByteArray data = msg_data;
    if (SendType == TPackType::PkT_TXT) {
      if (msg_txt.startsWith(QStringLiteral("|Checkusum10OK|"))) {
        std::lock_guard lock(_sentLock);
        _confirmedGroups.insert(msg_txt.split(QLatin1Char('|')).value(4).toInt());
      }
    } else if (SendType == TPackType::PkT_FileChunk) {
      if (dropChunk && dropChunk(data)) return true;  // lost on the way
      if (CreateDataChannel && datachannel == 0) {
        QString label;
        datachannel = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kLow);
        if (datachannel == 0) return false;
      }
      chunkPackets.fetch_add(1);
      std::lock_guard lock(_sentLock);
      _sentChunks.insert(data.mid(33, 9).toInt());
    } else {
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(MSTimeOut);
    for (;;) {
      const auto st = peer->GetConnectionStatus();
      if (st == TPeerConnectionStatus::pcCLOSED || st == TPeerConnectionStatus::pcDISCONNECTED ||
          st == TPeerConnectionStatus::pcFAILED)
        return false;
      const bool ok = SendType == TPackType::PkT_TXT ? peer->SendDataToPeer(msg_txt)
                                                      : peer->SendDataToPeer(data, datachannel);
      if (ok) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Different chunk numbers sent (a request repeated after a time-out sends a chunk again).
  int DistinctChunksSent() {
    std::lock_guard lock(_sentLock);
    return static_cast<int>(_sentChunks.size());
  }

  // Different ten-chunk groups confirmed to the receiver instead of being sent.
  int GroupsConfirmed() {
    std::lock_guard lock(_sentLock);
    return static_cast<int>(_confirmedGroups.size());
  }

  std::shared_ptr<TQXTCFileTransfer> engine;
  std::atomic<int> chunkPackets{0};
  // Set before the first transfer: true drops the chunk packet as if it were lost.
  std::function<bool(const QByteArray&)> dropChunk;

 private:
  void Enqueue(std::function<void()> fn) {
    std::lock_guard lock(_m);
    if (_stop) return;
    _q.push_back(std::move(fn));
    _cv.notify_one();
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
  std::shared_ptr<TWebRtcClientVcl> _client;
  std::mutex _sentLock;
  std::set<int> _sentChunks;
  std::set<int> _confirmedGroups;
  std::mutex _m;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _q;
  bool _stop = false;
  std::thread _worker;
};

}  // namespace corvane::test
