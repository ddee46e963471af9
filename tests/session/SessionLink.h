#pragma once
// The host side of the session engine's two-process tests and benchmarks: a desktop-control
// component on a client component bound to the real engine library, and session_peer
// processes as its controllers, each with the signalling between them.

#include <QDir>

#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "QXTCDesktopControl.h"
#include "SessionTestSupport.h"

namespace session_test {

using corvane::test::PeerProcess;

// One controller process and the signalling between it and the host's client.
class Controller {
 public:
  Controller(std::shared_ptr<TWebRtcClientVcl> host, QString id)
      : host_(std::move(host)), id_(std::move(id)), process_([this](const std::string& l) { fromController(l); }) {}
  bool start() { return process_.start(SESSION_PEER, ENGINE_PATH); }
  PeerProcess& process() { return process_; }
  const QString& id() const { return id_; }
  // Signalling produced by the host's client for this controller.
  void toController(const std::string& line) { process_.send(line); }
  int frames() {
    process_.send("FRAMES?");
    std::string line;
    if (!process_.waitLine("FRAMES", line, 10000)) return -1;
    return std::stoi(line.substr(7));
  }
  std::string closedWith() {
    std::string reason = "none";
    WaitFor(
        [&] {
          process_.send("CLOSED?");
          std::string line;
          if (process_.waitLine("CLOSED", line, 10000)) reason = line.substr(7);
          return reason != "none";
        },
        20);
    return reason;
  }

 private:
  void fromController(const std::string& line) {
    std::istringstream in(line);
    std::string word, a, b, d;
    in >> word >> a >> b >> d;
    if (word == "SDP") {
      host_->SetAndReorderRemoteSDP(id_, QString::fromStdString(a), QString::fromUtf8(corvane::test::unhex(b)));
    } else if (word == "ICE") {
      host_->AddIceCandidate(id_, b == "-" ? QString() : QString::fromUtf8(corvane::test::unhex(b)),
                             QString::fromStdString(a), QString::fromUtf8(corvane::test::unhex(d)));
    }
  }
  std::shared_ptr<TWebRtcClientVcl> host_;
  QString id_;
  PeerProcess process_;
};

// The host: its client streams the display of DISPLAY; Join adds a controller process.
class SessionHost {
 public:
  // False when the engine library cannot be bound.
  bool Start(const QString& logFolder) {
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
    if (!client->ReadyForConnection()) return false;
    client->SetLogFileName(QDir(logFolder).filePath("client"));
    TVideoConstraints video;
    video.MaxFramerate = 30;
    client->SetVideoConstraints(video);
    client->SetCameraId(999);
    client->SetActive(true);
    dc = TQXTCDesktopControl::Create();
    dc->SetClientWebRTC(client);
    dc->SetLogPath(logFolder + "/");
    dc->SetDebugOn(true);
    dc->SetLogActive(true);
    // The signalling of the host's client goes to the controller it belongs to.
    client->OnSdpCreateSuccess.Set([this](const TPeerSender& s, const QString& type, const QString& sdp) {
      route(s, "SDP " + type.toStdString() + " " + corvane::test::hex(sdp));
    });
    client->OnIceCandidate.Set([this](const TPeerSender& s, int mline, const QString& mid, const QString& cand) {
      route(s, "ICE " + std::to_string(mline) + " " + (mid.isEmpty() ? std::string("-") : corvane::test::hex(mid)) +
                   " " + corvane::test::hex(cand));
    });
    return true;
  }
  // Ends the controller processes and the component; true when all went.
  bool Stop() {
    bool ok = true;
    std::map<QString, std::unique_ptr<Controller>> all;
    {
      std::lock_guard l(routeLock);
      all.swap(controllers);
    }
    for (auto& [id, c] : all) {
      c->process().send("QUIT");
      ok = c->process().stop(20000) && ok;
    }
    std::weak_ptr<TQXTCDesktopControl> weak = dc;
    dc.reset();
    ok = WaitFor([&] { return weak.expired(); }) && ok;
    if (client) client->SetActive(false);
    client.reset();
    return ok;
  }
  // A controller joins: its process adds the host (Prepare), the host adds it as a
  // controller and offers (Offer). Null when the process does not start or is refused.
  Controller* Join(const QString& id) {
    Controller* c = Prepare(id);
    return c && Offer(id) ? c : nullptr;
  }
  Controller* Prepare(const QString& id) {
    auto c = std::make_unique<Controller>(client, id);
    Controller* ref = c.get();
    {
      std::lock_guard l(routeLock);
      controllers[id] = std::move(c);
    }
    std::string line;
    if (!ref->start()) return nullptr;
    ref->process().send("JOIN HOST");
    return ref->process().waitLine("JOINED", line, 20000) ? ref : nullptr;
  }
  bool Offer(const QString& id) {
    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = 40800001;
    if (!dc->AddPeer(id, client->FindEndPoint(), true, 0, values, false)) return false;
    client->CreateOffer(id);
    return true;
  }

  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TQXTCDesktopControl> dc;

 private:
  void route(const TPeerSender& s, const std::string& line) {
    std::lock_guard l(routeLock);
    if (s && controllers.count(s->GetIdPeer())) controllers[s->GetIdPeer()]->toController(line);
  }
  std::mutex routeLock;
  std::map<QString, std::unique_ptr<Controller>> controllers;
};

}  // namespace session_test
