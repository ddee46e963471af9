#include "UN_SignallingProgram.h"

#include <QCoreApplication>

#include <mutex>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_MainFormServices.h"
#include "UN_NetFunctions.h"
#include "UN_RestSettings.h"
#include "UN_SettingsPage.h"
#include "UN_SignallingClient.h"
#include "MainForm.h"

namespace {

struct TSignallingProgram {
  std::unique_ptr<TSignallingClient> client;
  TMainFormServices::TSignallingWindowHandlers window;
};

// The running program's component, for readers on other threads.
std::mutex g_programMutex;
std::weak_ptr<TSignallingProgram> g_program;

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
  // The proxy of the settings.
  const TWebSocketProxy proxy = SE_WebSocketProxy();
  e.ProxyEnabled = proxy.Enabled && !proxy.Host.isEmpty();
  if (e.ProxyEnabled) {
    e.ProxyHost = proxy.Host;
    if (proxy.Port > 0) e.ProxyPort = proxy.Port;
    e.ProxyUser = proxy.User;
    e.ProxyPassword = proxy.Password;
  }
  return e;
}

}  // namespace

void SC_AfterDisconnect(bool NoInternet, const TMainFormServices::TSignallingWindowHandlers& W,
                        const std::function<void(CT_TReasonsToDisconnect)>& CloseAllControlConnections,
                        const std::function<void()>& DeactivateWebRtcClient) {
  const bool engineConnected = W.SessionConnected && W.SessionConnected();
  if (NoInternet) {
    GF_WriteLog("[WebSocketDisconnect]: CloseAllConrtolConnection ");
    if (CloseAllControlConnections) CloseAllControlConnections(CT_TReasonsToDisconnect::toDisconnect);
    GF_WriteLog("[WebSocketDisconnect]: rtcClient Active=false");
    if (DeactivateWebRtcClient) DeactivateWebRtcClient();
    if (engineConnected && W.DisconnectSession) W.DisconnectSession();
    return;
  }
  if (engineConnected && W.SessionPeers && W.SessionPeers() == 0 && W.DisconnectSession) {
    GF_WriteLog("[WebSocketDisconnect]:RTCDesktopControl Disconnect ");
    W.DisconnectSession();
  }
}

void SignallingIntoServices(TMainFormServices& S) {
  auto p = std::make_shared<TSignallingProgram>();
  std::weak_ptr<TSignallingProgram> weak = p;
  TSignallingFormHooks h;
  // The window owns the WebRTC client and answers for its library; before the window is
  // attached, whether the library is loaded.
  h.EngineUsable = [weak, loaded = S.EngineLibraryLoaded] {
    if (auto s = weak.lock(); s && s->window.EngineUsable) return s->window.EngineUsable();
    return !loaded || loaded();
  };
  h.HasInternet = [] { return NF_IsInternetConnected(); };
  h.SimulateUserActivity = [] { SimulateUserActivity(); };
  h.TrayBalloon = [](const QString& title, const QString& text) {
    GF_ShowTrayIconBalloon(title, text, 0, QStringLiteral("bi_none"));
  };
  h.PeerMessage = [weak](const QString& text) {
    if (auto s = weak.lock(); s && s->window.PeerMessage) s->window.PeerMessage(text);
    else GF_WriteLog("[TPrimaryForm.DoOnPeerMessage] no peer-message handler");
  };
  h.AddressBooksChanged = [weak] {
    if (auto s = weak.lock(); s && s->window.AddressBooksChanged) s->window.AddressBooksChanged();
  };
  h.IdAndPasswordChanged = [weak] {
    if (auto s = weak.lock(); s && s->window.IdentityChanged) s->window.IdentityChanged();
  };
  // Reachable after the login: the session engine takes the own ID and is connected when
  // it is not yet.
  h.PrepareReachable = [weak] {
    auto s = weak.lock();
    if (s && s->window.ConnectSession) s->window.ConnectSession(GV_IDRemote.get());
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
  // The open viewer programs; the viewer pipes fill these services.
  h.ViewerCount = S.ViewerCount;
  h.DisconnectAndCloseViewers = S.DisconnectAndCloseViewers;
  h.Disconnected = [weak, close = S.CloseAllControlConnections,
                    deactivate = S.DeactivateWebRtcClient](bool noInternet) {
    auto s = weak.lock();
    SC_AfterDisconnect(noInternet, s ? s->window : TMainFormServices::TSignallingWindowHandlers{}, close, deactivate);
  };
  // The unattended update and the removal of the service are the window's.
  h.ControlUpdate = [](QString& link) {
    auto form = PrimaryForm().lock();
    return form && form->UnattendedControlUpdate(link);
  };
  h.RunAutoUpdate = [](const QString&) {
    auto form = PrimaryForm().lock();
    return form && form->RunAutoUpdate(true);
  };
  h.LaunchAutoUpdater = [] {
    auto form = PrimaryForm().lock();
    return form && form->LaunchAutoUpdater();
  };
  h.StoppaDisinstallaServizio = [](bool ask) {
    auto form = PrimaryForm().lock();
    return form && form->StoppaDisinstallaServizio(ask);
  };
  h.CommandTerminate = [] {
    GF_ClosePipe();
    QCoreApplication::exit(0);
  };
  p->client = std::make_unique<TSignallingClient>(nullptr, std::move(h));
  QObject::connect(&p->client->Connection(), &TSignallingConnection::configurationFailed, [](const QString& why) {
    GF_WriteLog("[TPrimaryForm.StartSocketConnection] configuration error: " + why, true);
  });
  QObject::connect(&p->client->Connection(), &TSignallingConnection::problemChanged, [](const QString& text) {
    if (const auto form = PrimaryForm().lock()) form->SetConnectionProblem(text);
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
  S.RenewPassword = [p] { return p->client->RenewPassword(); };
  S.UpdateLogin = [p](bool noAccount) { return p->client->UpdateLogin(noAccount); };
  S.AttachSignallingWindow = [p](TMainFormServices::TSignallingWindowHandlers w) {
    p->window = std::move(w);
    p->client->SetStateSink(p->window.StateChanged);
  };
  std::lock_guard<std::mutex> lock(g_programMutex);
  g_program = p;
}

bool SignallingUpdateLogin() {
  std::shared_ptr<TSignallingProgram> p;
  {
    std::lock_guard<std::mutex> lock(g_programMutex);
    p = g_program.lock();
  }
  return p && p->client && p->client->Connection().IsConnected() && p->client->UpdateLogin(false);
}

QList<CT_inAddresBookEl> SignallingInAddressBooks() {
  std::shared_ptr<TSignallingProgram> p;
  {
    std::lock_guard<std::mutex> lock(g_programMutex);
    p = g_program.lock();
  }
  return p && p->client ? p->client->InAddressBooksSnapshot() : QList<CT_inAddresBookEl>{};
}
