#pragma once
// A controller of the real program made of the signalling messages and a plain webrtcbin peer
// (no engine library): it signs in to the local service as a computer of its own, looks the
// host up with its password, sends "init", answers the host's offer and exchanges candidates.
// What it sends on the data channels is the test's.

#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "PlainPeer.h"
#include "RoadSupport.h"
#include "UN_RestFunction2_0.h"

namespace corvane::test::signalling {

inline const QString kControllerPassword = QStringLiteral("plain-pw-7");

// The controller: its sign-in to the service and its plain peer.
class PlainController {
 public:
  // Version: the program version it signs in with (one of 4.7.3.3 or below is never asked
  // whether it is there).
  explicit PlainController(LocalService& svc, QString Version = QStringLiteral("4.8.0.1")) : svc_(svc), version_(Version) {
    TSignallingConnection::Hooks h;
    h.LoginText = [Version] {
      TSignalLoginValues v;
      v.password_remote = kControllerPassword;
      v.device_guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
      v.computer_name = QStringLiteral("plain-controller");
      v.version_remote = Version;
      return SP_Login(v);
    };
    h.ServerText = [this](const QString& t) { serverText(t); };
    conn = std::make_unique<TSignallingConnection>(clock, h);
    conn->SetManualTick(true);
    conn->SetEndpoint(svc.Endpoint());
    wirePeer();
  }

  // The controller starts a connection anew: the peer of the one before is ended and a new one
  // takes its place (the same computer, signed in as before).
  void NewPeer() {
    std::destroy_at(&peer);
    std::construct_at(&peer);
    wirePeer();
  }

  // Runs the service and the connection's ticks until the condition holds.
  bool Wait(const std::function<bool()>& cond, int timeoutMs) { return WaitUntil(cond, timeoutMs, {conn.get()}); }

  bool SignIn() {
    conn->StartSocketConnection();
    return Wait([&] { return !own().id.isEmpty(); }, road::kStepMs);
  }

  // Looks the host up at the service with its password, as a person's program does before
  // "init"; Error says why it failed. The request runs on a thread of its own while this one
  // keeps serving the signalling side: a host whose heartbeat went unanswered meanwhile (the
  // request can take seconds on a busy machine) would leave the service and miss the "init".
  bool LookUp(int RestPort, const QString& HostId, const QString& HostPassword, QString& Error) {
    TRestSettings s;
    s.CaFile = svc_.caFile;
    s.TimeoutSeconds = 60;  // each request loads the system certificate store, slow under the sanitizer
    const QString guid = own().remoteguid;
    auto request = std::async(std::launch::async, [=] {
      TRestFunctions2_0 rest(std::make_shared<const TRestSettings>(s));
      rest.SetHostURL(QStringLiteral("https://127.0.0.1:%1").arg(RestPort));
      const bool ok = rest.WhereIsHost(HostId, HostPassword, guid, QString(), QString());
      return std::make_pair(ok && rest.getErrID().isEmpty(), rest.getErrID() + QLatin1Char(' ') + rest.getErrDescr());
    });
    Wait([&] { return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000);
    const auto [ok, error] = request.get();
    Error = error;
    return ok;
  }

  TSignalOwnValues own() {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_;
  }

  void Init(const QString& HostId) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hostId_ = HostId;
    }
    conn->SendToSocketServer(PrepareJSONMessage(own(), HostId, QStringLiteral("init"), QString()));
  }

  std::shared_ptr<corvane::platform::Clock> clock = corvane::platform::systemClock();
  std::unique_ptr<TSignallingConnection> conn;
  PlainPeer peer;
  std::atomic<int> offers{0};
  // Off: the host's offers are counted and left unanswered (its connection never opens).
  std::atomic<bool> answersOffers{true};

 private:
  void wirePeer() {
    peer.onDescription = [this](const std::string& type, const std::string& sdp) {
      send(QString::fromStdString(type), SP_SdpPayload(QString::fromStdString(type), QString::fromStdString(sdp)));
    };
    peer.onCandidate = [this](int mline, const std::string& candidate) {
      send(QStringLiteral("candidate"), SP_CandidatePayload(mline, QString::number(mline), QString::fromStdString(candidate)));
    };
  }

  void send(const QString& Type, const QString& Payload) {
    QString to;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to = hostId_;
    }
    conn->SendToSocketServer(PrepareJSONMessage(own(), to, Type, Payload));
  }

  void serverText(const QString& t) {
    const TServerText r = SP_ReadServerText(t);
    if (r.Kind == TServerTextKind::LoginReply && SP_Str(r.Json, "result") == QLatin1String("authorized")) {
      std::lock_guard<std::mutex> lock(mutex_);
      own_.id = SP_Str(r.Json, "id_remote");
      own_.remoteguid = SP_Str(r.Json, "guid_remote");
      own_.computer_name = QStringLiteral("plain-controller");
      // Its "init" names the same version as its sign-in.
      const QStringList parts = version_.split(QLatin1Char('.'));
      own_.major = parts.value(0).toInt();
      own_.minor = parts.value(1).toInt();
      own_.release = parts.value(2).toInt();
      own_.build = parts.value(3).toInt();
      own_.videoCodec = QStringLiteral("VP8");
      return;
    }
    if (r.Kind != TServerTextKind::PeerMessage) return;
    const auto payload = TSignalJson::parse(SP_Str(r.Json, "payload").toStdString(), nullptr, false);
    if (!payload.is_object()) return;
    if (r.Type == QLatin1String("offer")) {
      ++offers;
      if (answersOffers.load()) peer.setRemoteDescription("offer", SP_Str(payload, "sdp").toStdString());
    } else if (r.Type == QLatin1String("candidate") && answersOffers.load()) {
      peer.addCandidate(SP_Str(payload, "label").toInt(), SP_Str(payload, "candidate").toStdString());
    }
  }

  LocalService& svc_;
  std::mutex mutex_;
  TSignalOwnValues own_;
  const QString version_;
  QString hostId_;
};

}  // namespace corvane::test::signalling
