#pragma once
// One connection between this process, the controlling computer (111111111, a client component
// and a file-transfer engine behind TClientRelay), and filetransfer_peer, the host (222222222),
// over 127.0.0.1. Used by two-process tests and the benchmark.

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ClientLink.h"
#include "ClientRelay.h"
#include "PeerProcess.h"

namespace corvane::test {

inline bool WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// MD5 of a whole file; empty when it cannot be read.
inline QByteArray FileMd5(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(&f);
  return h.result();
}

struct TTwoProcessSession {
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TClientRelay> relay;
  std::shared_ptr<TPeer> peer;
  std::unique_ptr<PeerProcess> host;
  std::shared_ptr<std::function<void(const std::string&)>> fromHost =
      std::make_shared<std::function<void(const std::string&)>>();

  ~TTwoProcessSession() { Close(); }

  // Peers that announce `version` to each other; part files below root + "/ctrl-temp" and
  // root + "/host-temp". True once connected.
  bool Open(int version, const QString& root) {
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
    if (!client->ReadyForConnection()) return false;
    client->SetActive(true);
    relay = std::make_shared<TClientRelay>(QStringLiteral("111111111"), client);
    TClientRelay::Attach(relay);
    relay->engine->SetTempPath(root + "/ctrl-temp");
    auto signal = fromHost;
    host = std::make_unique<PeerProcess>([signal](const std::string& line) {
      if (*signal) (*signal)(line);
    });
    PeerProcess* h = host.get();
    *fromHost = signalling(client, QStringLiteral("222222222"), [h](const std::string& l) { h->send(l); });
    if (!host->start(FILETRANSFER_PEER, ENGINE_PATH)) return false;
    host->send("TEMP " + (root + "/host-temp").toStdString());
    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = version;
    peer = client->AddPeer(QStringLiteral("222222222"), client->FindEndPoint(), false, values);
    if (!peer) return false;
    host->send("OFFER 111111111 " + std::to_string(version));
    return WaitUntil(
        [&] {
          const auto s = peer->GetConnectionStatus();
          return s == TPeerConnectionStatus::pcCONNECTED || s == TPeerConnectionStatus::pcCOMPLETED;
        },
        30000);
  }
  void Close() {
    if (host) host->stop(20000);
    host.reset();
    if (relay) relay->Stop();
    if (client) client->SetActive(false);
    *fromHost = nullptr;
    peer.reset();
    relay.reset();
    client.reset();
  }
  // Bytes the host counted since "COUNT"; -1 without an answer.
  long long CountedBytes() {
    host->send("COUNT?");
    std::string line;
    if (!host->waitLine("COUNTED", line, 10000)) return -1;
    std::istringstream in(line);
    std::string word;
    long long n = 0, bytes = -1;
    in >> word >> n >> bytes;
    return bytes;
  }
  bool HostIdle() {
    host->send("IDLE?");
    std::string line;
    return host->waitLine("IDLE", line, 5000) && line == "IDLE 1";
  }
  bool ControllerIdle() {
    return relay->engine->FilesInQueue().Count() == 0 && relay->engine->RequestFiles().Count() == 0 &&
           relay->engine->WaitingList().Count() == 0;
  }
};

}  // namespace corvane::test
