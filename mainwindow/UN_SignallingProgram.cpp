#include "UN_SignallingProgram.h"

#include <QCoreApplication>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_MainFormServices.h"
#include "UN_NetFunctions.h"
#include "UN_RestSettings.h"
#include "UN_SignallingClient.h"

namespace {

struct TSignallingProgram {
  std::unique_ptr<TSignallingClient> client;
  std::function<void(CT_TClientState)> onState;
  std::function<void()> onIdentity;
};

TDBUser* SettingsDb() {
  // In multi-user mode the user's database holds the identity, else the system's.
  if (GV_MultiUser && GV_UserDB) return GV_UserDB.get();
  return GV_SystemDB.get();
}

TSignalEndpoint ProgramEndpoint() {
  TSignalEndpoint e;
  e.Host = GV_WEBSocketHost.get();
  e.Port = GV_WEBSocketPort.load();
  e.Path = GV_WEBSocketPath.get();
  e.CaFile = RS_Current()->CaFile;
  return e;
}

}  // namespace

void SignallingIntoServices(TMainFormServices& S) {
  auto p = std::make_shared<TSignallingProgram>();
  std::weak_ptr<TSignallingProgram> weak = p;
  TSignallingFormHooks h;
  h.EngineUsable = S.EngineLibraryLoaded;
  h.HasInternet = [] { return NF_IsInternetConnected(); };
  h.TrayBalloon = [](const QString& title, const QString& text) {
    GF_ShowTrayIconBalloon(title, text, 0, QStringLiteral("bi_none"));
  };
  h.PeerMessage = [](const QString&) { GF_WriteLog("[TPrimaryForm.DoOnPeerMessage] no peer-message handler"); };
  h.IdAndPasswordChanged = [weak] {
    if (auto s = weak.lock(); s && s->onIdentity) s->onIdentity();
  };
  h.SaveRemoteIDAndGUID = [](const QString& id, const QString& guid) {
    try {
      if (TDBUser* db = SettingsDb()) {
        bool ok = false;
        const int n = id.toInt(&ok);
        db->SetConfigValue(QStringLiteral("ID"), id, ok ? n : -1);
        db->SetConfigValue(QStringLiteral("guid_remote"), guid, ok ? n : -1);
      }
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[SaveRemoteIDAndGUID] - error ") + e.what(), true);
    }
  };
  h.CompanionFile = [](const QString& id, const QString& guid) {
    SetRemoteIDAndGUIDForCompanion(GV_QxchIniPath, id, guid, GV_Device_GUID.get());
  };
  h.StoredToken = [](const QString& user) {
    return GV_SystemDB ? GV_SystemDB->GetToken(user, QStringLiteral("S")) : QString();
  };
  h.StoreToken = [](const QString& user, const QString& token, int lifetime) {
    if (GV_SystemDB) GV_SystemDB->InsertToken(user, token, lifetime, QStringLiteral("S"));
  };
  h.CommandDisconnect = S.DisconnectAndCloseViewers;
  // Without a network no peer traffic survives: controllers are closed and the WebRTC client
  // is switched off; with a network the sessions keep going without the server.
  h.Disconnected = [close = S.CloseAllControlConnections, deactivate = S.DeactivateWebRtcClient](bool noInternet) {
    if (!noInternet) return;
    GF_WriteLog("[WebSocketDisconnect]: CloseAllConrtolConnection ");
    if (close) close(CT_TReasonsToDisconnect::toDisconnect);
    GF_WriteLog("[WebSocketDisconnect]: rtcClient Active=false");
    if (deactivate) deactivate();
  };
  h.CommandTerminate = [] {
    GF_ClosePipe();
    QCoreApplication::exit(0);
  };
  p->client = std::make_unique<TSignallingClient>(nullptr, std::move(h));
  QObject::connect(&p->client->Connection(), &TSignallingConnection::configurationFailed, [](const QString& why) {
    GF_WriteLog("[TPrimaryForm.StartSocketConnection] configuration error: " + why, true);
  });
  S.StartSocketConnection = [p] {
    p->client->Connection().SetEndpoint(ProgramEndpoint());
    p->client->Connection().StartSocketConnection();
  };
  S.SocketConnected = [p] { return p->client->Connection().IsConnected(); };
  S.StopSocketConnection = [p] { p->client->Connection().DisconnectFromGateway(); };
  S.RestartSocketConnection = [p] {
    p->client->Connection().SetEndpoint(ProgramEndpoint());
    p->client->Connection().RestartSocketConnection();
  };
  S.SendToSocketServer = [p](const QString& text) { p->client->Connection().SendToSocketServer(text); };
  S.AttachSignallingWindow = [p](std::function<void(CT_TClientState)> onState, std::function<void()> onIdentity) {
    p->onState = std::move(onState);
    p->onIdentity = std::move(onIdentity);
    p->client->SetStateSink(p->onState);
  };
}
