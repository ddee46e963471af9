/*
 * Builds the running program's signalling component and joins it to the window in both directions.
 * SignallingIntoServices creates the client, gives it a set of hooks, and fills the window's
 * services with lambdas that call the client. Events travel back through the hooks, which look up
 * the attached window handlers or the main form at the moment of the call, because either may be
 * absent then. The lambdas own the component, while the hooks and the global pointer hold it
 * weakly. The free functions at the end reach the same component from other threads through that
 * global pointer, guarded by a mutex.
 */
#include "UN_SignallingProgram.h"

#include <QCheckBox>
#include <QCoreApplication>

#include <mutex>

#include "MessageUnit.h"
#include "QXTCDesktopControl.h"
#include "UN_AccountPanel.h"
#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_Guard.h"
#include "UN_MainFormEngines.h"
#include "UN_PipeSenders.h"
#include "UN_PipeViewer.h"
#include "UN_ViewerList.h"
#include "UN_MainFormServices.h"
#include "UN_NetFunctions.h"
#include "UN_RestSettings.h"
#include "UN_SettingsPage.h"
#include "UN_ThreadKit.h"
#include "UN_SignallingClient.h"
#include "UN_WindowsVersion.h"
#include "MainForm.h"

namespace {

// Shared by the service lambdas and reached by the hooks. The client owns the hooks, so a strong
// pointer from them back to this struct would form a cycle and neither would ever be freed.
struct TSignallingProgram {
  std::unique_ptr<TSignallingClient> client;
  TMainFormServices::TSignallingWindowHandlers window;
};

// The running program's component, for readers on other threads.
std::mutex g_programMutex;
// Weak, so this global does not prolong the component's life: once the services that own it are
// gone, lock() gives null and readers take their "no component" answer.
std::weak_ptr<TSignallingProgram> g_program;

// The identity's database: the user's in a remote session in multi-user mode, else the system's.
TDBUser* SettingsDb() { return CK_Database(QStringLiteral("ID")); }

// Called at every start and restart of the connection, so changed host, proxy or CA file settings
// take effect with the next one and not on a connection already open.
TSignalEndpoint ProgramEndpoint() {
  TSignalEndpoint e;
  e.Host = GV_WEBSocketHost.get();
  e.Port = GV_WEBSocketPort.load();
  e.Path = GV_WEBSocketPath.get();
  e.CaFile = RS_Current()->CaFile;
  // The proxy of the settings.
  const TWebSocketProxy proxy = SE_WebSocketProxy();
  // A proxy switched on without a host counts as off. A port of 0 or less keeps the endpoint's own
  // default proxy port.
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
  // Asked once, before anything is closed, so the decision to disconnect the session does not
  // depend on what closing the controllers does to its state.
  const bool engineConnected = W.SessionConnected && W.SessionConnected();
  if (NoInternet) {
    GF_WriteLog("[WebSocketDisconnect]: CloseAllConrtolConnection ");
    if (CloseAllControlConnections) CloseAllControlConnections(CT_TReasonsToDisconnect::toDisconnect);
    GF_WriteLog("[WebSocketDisconnect]: rtcClient Active=false");
    if (DeactivateWebRtcClient) DeactivateWebRtcClient();
    if (engineConnected && W.DisconnectSession) W.DisconnectSession();
    return;
  }
  // The session is ended only when the peer count is known to be 0; without a SessionPeers handler
  // it is left running.
  if (engineConnected && W.SessionPeers && W.SessionPeers() == 0 && W.DisconnectSession) {
    GF_WriteLog("[WebSocketDisconnect]:RTCDesktopControl Disconnect ");
    W.DisconnectSession();
  }
}

namespace {

// The program's side of the client: the window's handlers once it is attached, the local
// databases, the companion file, the tray and the program's updater.
class TProgramFormHooks final : public TSignallingFormHooks {
 public:
  // The services are copied out of S here, so they must be filled in before SignallingIntoServices
  // runs; a function put into S later is not seen by the hooks. The window's handlers are instead
  // looked up through program_ at each call, since they are attached afterwards.
  TProgramFormHooks(std::weak_ptr<TSignallingProgram> Program, const TMainFormServices& S)
      : program_(std::move(Program)),
        engineLibraryLoaded_(S.EngineLibraryLoaded),
        viewerCount_(S.ViewerCount),
        disconnectAndCloseViewers_(S.DisconnectAndCloseViewers),
        closeAllControlConnections_(S.CloseAllControlConnections),
        deactivateWebRtcClient_(S.DeactivateWebRtcClient) {}

  // The window owns the WebRTC client and answers for its library; before the window is
  // attached, whether the library is loaded.
  bool EngineUsable() override {
    if (auto s = program_.lock(); s && s->window.EngineUsable) return s->window.EngineUsable();
    // Without a service to ask, the engine counts as usable.
    return !engineLibraryLoaded_ || engineLibraryLoaded_();
  }
  bool HasInternet() override { return NF_IsInternetConnected(); }
  TSignalLoginValues LoginValues() override { return SC_ProgramLoginValues(); }
  void PeerMessage(const TPeerEnvelope& Message) override {
    if (auto s = program_.lock(); s && s->window.PeerMessage) s->window.PeerMessage(Message);
    else GF_WriteLog("[TPrimaryForm.DoOnPeerMessage] no peer-message handler");
  }
  void IdNotFound() override { SC_MarkIdNotFound(); }
  void Disconnected(bool NoInternet) override {
    auto s = program_.lock();
    // With the component gone, empty handlers are passed: the session steps are skipped, but the
    // controllers and the WebRTC client are still closed when there is no internet.
    SC_AfterDisconnect(NoInternet, s ? s->window : TMainFormServices::TSignallingWindowHandlers{},
                       closeAllControlConnections_, deactivateWebRtcClient_);
  }
  void TrayBalloon(const QString& Title, const QString& Text) override {
    GF_ShowTrayIconBalloon(Title, Text, 0, QStringLiteral("bi_none"));
  }
  void AddressBooksChanged() override {
    if (auto s = program_.lock(); s && s->window.AddressBooksChanged) s->window.AddressBooksChanged();
  }
  // The settings page's account display: the stored accounts again, the current one selected.
  void AccountDisplayChanged() override {
    auto form = PrimaryForm().lock();
    TAccountPanel* panel = form ? form->AccountPanel() : nullptr;
    if (!panel) return;
    UN_RunOnMainThread(QPointer<QObject>(panel), QStringLiteral("[TPrimaryForm.ClientMessage] account display"),
                       [panel] { panel->RiempiComboboxAccounts(true); });
  }
  void IdAndPasswordChanged() override {
    if (auto s = program_.lock(); s && s->window.IdentityChanged) s->window.IdentityChanged();
  }
  // Reachable after the login: the session engine takes the own ID and is connected when
  // it is not yet.
  void PrepareReachable() override {
    auto s = program_.lock();
    // The own ID is read at the moment of the call, so it must already be stored in GV_IDRemote
    // when the client calls this hook.
    if (s && s->window.ConnectSession) s->window.ConnectSession(GV_IDRemote.get());
  }
  // Every controller connected now hears that the address book From dropped this computer,
  // one after the other.
  void TellControllersRemovedFromBook(const QString& From) override {
    auto form = PrimaryForm().lock();
    TMainFormEngines* engines = form ? form->Engines() : nullptr;
    if (!engines || !engines->RTCDesktopControl) return;
    // The text the controllers receive: a From of "office" gives "|CREMAB|office|".
    const QString word = QStringLiteral("|CREMAB|") + From + QLatin1Char('|');
    for (const auto& control : engines->RTCDesktopControl->GetControls().ToArray()) {
      if (!control) continue;
      uint64_t channel = 0;
      // Each send has its own guard, so an exception for one controller does not keep the
      // following ones from hearing the message.
      UN_Attempt([&] {
        engines->RTCDesktopControl->SecureSendPackToPeer(control->GetIdRemote(), TPackType::PkT_TXT, word, channel, false,
                                                         QByteArray(), 3000);
      }, [](const std::exception&) {});
    }
  }
  // The viewer open for the host hears that the host is in the address book now.
  void AddedToAddressBook(const QString& IdRemote) override {
    UN_Attempt(
        [&] {
          int index = -1;
          // Without an open viewer for this ID there is nobody to tell, and the call ends quietly.
          if (auto viewer = GF_GetViewer(IdRemote, index)) viewer->SendAddedToAddressBook();
        },
        [](const std::exception& e) {
          GF_WriteLog(QStringLiteral("[TPrimaryForm.clientmessage] - addtobook error ") + QString::fromUtf8(e.what()), true);
        });
  }
  void Warning(const QString& Text) override {
    UN_Attempt([&] { MU_ShowWarning(QStringLiteral("Warning"), Text); },
               [](const std::exception& e) {
                 GF_WriteLog(QStringLiteral("[TPrimaryForm.clientmessage] - addtobook UWPWarningMessage error ") +
                                 QString::fromUtf8(e.what()),
                             true);
               });
  }
  void CommandTerminate() override {
    GF_ClosePipe();
    // Only asks the event loop to end: exit() returns, and the code that called this hook still
    // runs on before the program leaves.
    QCoreApplication::exit(0);
  }
  // The open viewer programs; the viewer pipes fill these services.
  int ViewerCount() override { return viewerCount_ ? viewerCount_() : 0; }
  int DisconnectWarning(const QString& Title, const QString& Text, int CloseAfterMs) override {
    return SC_ShowDisconnectWarning(Title, Text, CloseAfterMs);
  }
  void DisconnectAndCloseViewers() override {
    if (disconnectAndCloseViewers_)
      disconnectAndCloseViewers_();
    else
      GF_WriteLog("[PrimaryForm.ClientMessage] command disconnect: no viewer list in this build", true);
  }
  // The unattended update and the removal of the service are the window's.
  bool ControlUpdate(QString& Link) override {
    // A missing main form answers false, here and in the other update and service steps, which the
    // client takes as a failed step that stops the command.
    auto form = PrimaryForm().lock();
    return form && form->UnattendedControlUpdate(Link);
  }
  bool RunAutoUpdate(const QString&) override {
    auto form = PrimaryForm().lock();
    return form && form->RunAutoUpdate(true);
  }
  bool SaveTemporaryPassword() override { return GF_SaveTemporaryPassword(); }
  bool LaunchAutoUpdater() override {
    auto form = PrimaryForm().lock();
    return form && form->LaunchAutoUpdater();
  }
  bool StoppaDisinstallaServizio(bool AskUser) override {
    auto form = PrimaryForm().lock();
    return form && form->StoppaDisinstallaServizio(AskUser);
  }
  bool PreventSystemSleep() override { return GV_bPreventSystemSleep.load(); }
  uint32_t UserIdleSeconds() override { return GetUserIdleSeconds(); }
  // The leading :: selects the global function; without it the method would call itself without
  // end.
  void SimulateUserActivity() override { ::SimulateUserActivity(); }
  void SaveRemoteIDAndGUID(const QString& Id, const QString& Guid) override {
    // The chat window may have started before this ID was known: its own lines carry it.
    GF_SendOwnIdToChat(Id);
    // A database error is logged and goes no further, so the caller carries on after a failed
    // save.
    try {
      if (TDBUser* db = SettingsDb()) {
        bool ok = false;
        // The number stored beside both texts is the ID's: "123456" is stored with 123456, while
        // an ID that is not a number or does not fit an int is stored with -1. The guid_remote row
        // carries the ID's number too, not one of its own.
        const int n = Id.toInt(&ok);
        db->SetConfigValue(QStringLiteral("ID"), Id, ok ? n : -1);
        db->SetConfigValue(QStringLiteral("guid_remote"), Guid, ok ? n : -1);
      }
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[SaveRemoteIDAndGUID] - error ") + e.what(), true);
    }
  }
  void CompanionFile(const QString& Id, const QString& Guid) override {
    SetRemoteIDAndGUIDForCompanion(GV_QxchIniPath, Id, Guid, GV_Device_GUID.get());
  }
  QString CoturnAddress() override { return NF_GetServerAddress("COTURN"); }
  bool SConfHasIce() override { return GV_bCustomIceServers; }
  QString StoredToken(const QString& User) override {
    // The "S" must match the one in StoreToken, or stored tokens would not be found again. Without
    // a system database the token is empty.
    return GV_SystemDB ? GV_SystemDB->GetToken(User, QStringLiteral("S")) : QString();
  }
  void StoreToken(const QString& User, const QString& Token, int Lifetime) override {
    if (GV_SystemDB) GV_SystemDB->InsertToken(User, Token, Lifetime, QStringLiteral("S"));
  }
  void ShowAccountVerification(const QString& Check) override {
    if (auto form = PrimaryForm().lock()) form->ShowAccountVerification(Check);
  }
  // The settings page's switch for using a master account (read on the main thread, where the
  // server's replies arrive).
  bool UseMasterAccountSwitch() override {
    auto form = PrimaryForm().lock();
    TAccountPanel* panel = form ? form->AccountPanel() : nullptr;
    // A missing form, panel or switch reads as off.
    return panel && panel->scGPToggleSwitch_UseMasterAccount && panel->scGPToggleSwitch_UseMasterAccount->isChecked();
  }

 private:
  std::weak_ptr<TSignallingProgram> program_;
  std::function<bool()> engineLibraryLoaded_;
  std::function<int()> viewerCount_;
  std::function<void()> disconnectAndCloseViewers_;
  std::function<void(CT_TReasonsToDisconnect)> closeAllControlConnections_;
  std::function<void()> deactivateWebRtcClient_;
};

}  // namespace

void SignallingIntoServices(TMainFormServices& S) {
  auto p = std::make_shared<TSignallingProgram>();
  // The hooks need a pointer to the component before its client exists, so the struct is made
  // first, the hooks get the weak pointer, and the client is put in last.
  std::weak_ptr<TSignallingProgram> weak = p;
  auto h = std::make_unique<TProgramFormHooks>(weak, S);
  p->client = std::make_unique<TSignallingClient>(nullptr, std::move(h));
  // Both connections have no receiver object, so their lambdas run directly in the thread that
  // emits the signal. They capture nothing and look up the form each time.
  QObject::connect(&p->client->Connection(), &TSignallingConnection::configurationFailed, [](const QString& why) {
    GF_WriteLog("[TPrimaryForm.StartSocketConnection] configuration error: " + why, true);
  });
  QObject::connect(&p->client->Connection(), &TSignallingConnection::problemChanged, [](const QString& text) {
    if (const auto form = PrimaryForm().lock()) form->SetConnectionProblem(text);
  });
  // This and the following lambdas hold p strongly: the component lives as long as one of them
  // does. The endpoint is set before the start, so the connection opens with the current settings.
  S.StartSocketConnection = [p] {
    p->client->Connection().SetEndpoint(ProgramEndpoint());
    p->client->Connection().StartSocketConnection();
  };
  S.SocketConnected = [p] { return p->client->Connection().IsConnected(); };
  S.StopSocketConnection = [p] { p->client->Connection().DisconnectFromGateway(); };
  S.RestartSocketConnection = [p] {
    // The endpoint is read again, which is how saved proxy or server changes reach a running
    // connection.
    p->client->Connection().SetEndpoint(ProgramEndpoint());
    p->client->Connection().RestartSocketConnection();
  };
  S.SendToSocketServer = [p](const QString& text) { p->client->Connection().SendToSocketServer(text); };
  S.RenewPassword = [p] { return p->client->RenewPassword(); };
  S.UpdateLogin = [p](bool noAccount) { return p->client->UpdateLogin(noAccount); };
  // Until this is called the hooks find empty window handlers and use their fallbacks. The state
  // sink is taken from p->window because w has been moved from by then. It is a copy, so replacing
  // StateChanged in p->window later would not reach the client; attach again instead.
  S.AttachSignallingWindow = [p](TMainFormServices::TSignallingWindowHandlers w) {
    p->window = std::move(w);
    p->client->SetStateSink(p->window.StateChanged);
  };
  // Published last, so a reader on another thread finds either no component or a fully connected
  // one.
  std::lock_guard<std::mutex> lock(g_programMutex);
  g_program = p;
}

bool SignallingUpdateLogin() {
  std::shared_ptr<TSignallingProgram> p;
  {
    // The mutex covers only the copy of the pointer. The strong copy keeps the component alive
    // during the calls below, and no other reader waits while the login is sent.
    std::lock_guard<std::mutex> lock(g_programMutex);
    p = g_program.lock();
  }
  // The checks run from left to right, so UpdateLogin is reached only with an open connection; its
  // own result is then the answer.
  return p && p->client && p->client->Connection().IsConnected() && p->client->UpdateLogin(false);
}

QList<CT_inAddresBookEl> SignallingInAddressBooks() {
  std::shared_ptr<TSignallingProgram> p;
  {
    std::lock_guard<std::mutex> lock(g_programMutex);
    p = g_program.lock();
  }
  // Uses the snapshot because the plain InAddressBooks list belongs to the main thread, while this
  // function may be called from any other. The caller gets its own list, which does not follow
  // later changes.
  return p && p->client ? p->client->InAddressBooksSnapshot() : QList<CT_inAddresBookEl>{};
}
