#pragma once
// The supporter of the incoming tests on the real program: this test process as a controller
// (a signalling connection, a WebRTC client on the real engine library and a session
// component) against the local service on 127.0.0.1; and the host's machine root and logs as
// the test reads and seeds them.

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../signalling/SignallingTestSupport.h"
#include "MachineRoot.h"
#include "QXTCDesktopControl.h"
#include "HostGate.h"
#include "SessionTestSupport.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_IncomingConnection.h"
#include "UN_ProgramState.h"
#include "UN_SessionRelays.h"
#include "XvfbServer.h"

namespace corvane::test::incoming {

using namespace corvane::test::signalling;

// Runs Fn with this process looking at Root as its machine, its databases open.
template <class F>
inline void withRootDatabases(const QString& Root, F&& Fn) {
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  qputenv("CORVANE_ROOT", Root.toLocal8Bit());
  corvane::platform::resetForTests();
  GF_InitializeGlobalVariables();
  Fn();
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GV_MainLog.set(nullptr);
  GV_ErrorLog.set(nullptr);
  qputenv("CORVANE_ROOT", previous);
  corvane::platform::resetForTests();
}

// The program's main log; with Everything, every log of the root (for a failure's message).
inline QString hostLog(const QString& root, bool Everything = false) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"),
                  {Everything ? QStringLiteral("*") : QStringLiteral("Corvane_remote_*.log")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

// The service takes the host's password from the controller of that ID (its REST step), so the
// controller's "init" reaches the host.
inline bool giveHostPassword(LocalService& svc, const std::string& HostId, const std::string& HostPassword,
                             const std::string& ControllerId) {
  const int64_t now = svc.state->Now();
  return svc.state->Locked([&](localservice::ServiceData& d) {
    return localservice::CheckHostPassword(d, HostId, HostPassword, false, ControllerId, now);
  }) == localservice::HostPasswordCheck::Ok;
}

// The supporter: its signalling connection, WebRTC client and session component.
struct Supporter {
  explicit Supporter(const TSignalEndpoint& e) : sig(e) {}
  RawPeer sig;
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TQXTCDesktopControl> dc;
  std::shared_ptr<session_test::RecordingViewer> viewer;
  std::atomic<int> frames{0};
  std::atomic<int> allowControl{-1}, allowFiles{-1};
  bool refused = false;
  std::size_t handled = 0;
  QString hostId;
  QStringList seen;  // the host's message types, for a failure's message

  TSignalOwnValues own() const {
    TSignalOwnValues v;
    v.id = QString::fromStdString(sig.id);
    v.computer_name = QStringLiteral("supporter");
    v.major = 4;
    v.minor = 8;
    v.build = 1;
    v.videoCodec = QStringLiteral("VP8");
    return v;
  }
  bool Start() {
    client = std::make_shared<TWebRtcClientVcl>(QStringLiteral(ENGINE_PATH));
    if (!client->ReadyForConnection()) return false;
    dc = TQXTCDesktopControl::Create();
    dc->SetClientWebRTC(client);
    client->SetActive(true);
    client->OnRenderFrame.Set([this](TWebRtcClientVcl*, bool local, bool, int, const QString&, int, int) {
      if (!local) frames.fetch_add(1);
    });
    dc->OnReceiveRigths.Set([this](const TPeerRef&, bool control, bool files) {
      allowControl = control ? 1 : 0;
      allowFiles = files ? 1 : 0;
    });
    // The own values are taken when the supporter asks (after its sign-in gave it its ID):
    // an envelope whose "from" is not the sender's ID is dropped by the server.
    client->OnSdpCreateSuccess.Set([this](const TPeerSender& peer, const QString& type, const QString& sdp) {
      if (!peer || peer->GetIdPeer() != hostId) {
        warmedUp = true;
        return;
      }
      sig.conn->SendToSocketServer(IC_SdpMessage(me, hostId, type, sdp));
    });
    client->OnIceCandidate.Set([this](const TPeerSender& peer, int label, const QString& mid, const QString& c) {
      if (peer && peer->GetIdPeer() == hostId) sig.conn->SendToSocketServer(IC_CandidateMessage(me, hostId, label, mid, c));
    });
    // The engine's first session description takes longest: made once before the request,
    // so the supporter answers the host's offer as quickly as a person's program would.
    const QString warmUp = QStringLiteral("000000000");
    client->AddPeer(warmUp, client->FindEndPoint(), false, TPeerValues{});
    client->CreateOffer(warmUp);
    const bool warm = WaitUntil([this] { return warmedUp.load(); }, 60000);
    client->CloseCall(warmUp, false);
    return warm;
  }
  std::atomic<bool> warmedUp{false};
  TSignalOwnValues me;
  void AskToControl(const QString& Host) {
    me = own();
    hostId = Host;
    viewer = std::make_shared<session_test::RecordingViewer>(Host);
    dc->AddDViewer(Host, viewer);
    TPeerValues v;
    v.Device = QStringLiteral("PC");
    v.FullRemoteVersion = 40800001;
    dc->AddPeer(Host, client->FindEndPoint(), false, 0, v, false);
    sig.conn->SendToSocketServer(PrepareJSONMessage(me, Host, QStringLiteral("init"), QString()));
  }
  // Gives the service the host's password as this supporter (its REST step), so its "init"
  // reaches the host.
  bool GaveHostPassword(LocalService& svc, const std::string& HostId, const std::string& HostPassword) {
    return giveHostPassword(svc, HostId, HostPassword, sig.id);
  }
  // The host's messages received since the last call.
  void Pump() {
    std::vector<std::string> fresh;
    {
      std::lock_guard<std::mutex> l(sig.mutex);
      fresh.assign(sig.texts.begin() + std::ptrdiff_t(handled), sig.texts.end());
      handled = sig.texts.size();
    }
    for (const std::string& t : fresh) {
      const TServerText r = SP_ReadServerText(QString::fromStdString(t));
      if (r.Kind != TServerTextKind::PeerMessage || SP_Str(r.Json, "from") != hostId) continue;
      const QString type = SP_Str(r.Json, "type");
      seen << type;
      const auto p = IC_PeerMessagePayload(r.Json);
      if (type == QLatin1String("notallowed")) refused = true;
      if (!p) continue;
      if (type == QLatin1String("offer")) client->CreateAnswer(hostId, SP_Str(*p, "type"), SP_Str(*p, "sdp"));
      if (type == QLatin1String("candidate"))
        client->AddIceCandidate(hostId, SP_Str(*p, "id"), SP_Str(*p, "label"), SP_Str(*p, "candidate"));
    }
  }
  void Stop() {
    if (dc && viewer) dc->CloseViewerCall(hostId, false);
    viewer.reset();
    dc.reset();
    if (client) client->SetActive(false);
    client.reset();
  }
};

// What a test of the host stands on: the local service with its REST side, the host's machine
// root, and an X display for the host and one for the supporters (exported to this process).
struct HostBench {
  LocalService svc{true};  // answers while the test waits for something else
  int restPort = svc.StartRest();
  TempRoot base;
  QString root = base.makeSibling(QStringLiteral("host"));
  XvfbServer hostDisplay{1024, 768}, supporterDisplay{320, 240};
  HostBench() { supporterDisplay.exportDisplay(); }
  bool ok() const { return svc.port > 0 && restPort > 0 && hostDisplay.ok() && supporterDisplay.ok(); }
};

// The host: the real program as a person starts it (debug switch on) on its machine root and X
// display, from its program folder; ended when this goes.
struct HostProgram {
  QProcess process;
  std::string id, password;  // as the service knows them once signed in
  HostProgram() = default;
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;
  ~HostProgram() { Kill(); }
  bool Start(const QString& Root, const QString& Display, const QString& ProgramFolder) {
    QStringList env = environmentWithRoot(Root);
    env.removeIf([](const QString& e) {
      return e.startsWith(QLatin1String("DISPLAY=")) || e.startsWith(QLatin1String("QT_QPA_PLATFORM="));
    });
    env << QStringLiteral("DISPLAY=") + Display << QStringLiteral("QT_QPA_PLATFORM=xcb");
    process.setEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(ProgramFolder + QStringLiteral("/CorvaneRemote"), {QStringLiteral("-DEBUGMODE")});
    return process.waitForStarted(20000);
  }
  // The host signed in (its ID and password in the service's state, the only computer online)
  // and its window shown.
  bool WaitSignedIn(LocalService& svc, const QString& Root, int TimeoutMs) {
    return WaitUntil([&] {
      svc.state->Locked([&](localservice::ServiceData& d) {
        if (!d.computers.empty()) {
          id = d.computers.front().id_remote;
          password = d.computers.front().password;
        }
      });
      return !id.empty() && svc.signalling->Online() == 1 &&
             hostLog(Root).contains(QStringLiteral("[TPrimaryForm.FormShow] first show"));
    }, TimeoutMs);
  }
  void Kill() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(10000);
  }
};

}  // namespace corvane::test::incoming
