#include "UN_SignallingService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include "MessageUnit.h"
#include "MessageUnitAsk.h"
#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_ElevationHandOver.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_NetFunctions.h"
#include "UN_PipeSenders.h"
#include "UN_PipeViewer.h"
#include "UN_ProgramState.h"
#include "UN_RemoteElevation.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_RestThread.h"
#include "UN_SessionRelays.h"
#include "UN_StringFunctions.h"
#include "UN_ViewerList.h"
#include "UN_WindowsVersion.h"
#include "UserActivity.h"
#include "WinapiJingle.h"

void SC_AfterDisconnect(bool NoInternet, ISignallingWindowWork* Window) {
  const bool engineConnected = Window && Window->SessionConnected();
  if (NoInternet) {
    GF_WriteLog("[WebSocketDisconnect]: CloseAllConrtolConnection ");
    if (Window) Window->CloseAllControlConnections(CT_TReasonsToDisconnect::toDisconnect);
    GF_WriteLog("[WebSocketDisconnect]: rtcClient Active=false");
    if (Window) Window->DeactivateWebRtcClient();
    if (engineConnected) Window->DisconnectSession();
    return;
  }
  if (engineConnected && Window->SessionPeers() == 0) {
    GF_WriteLog("[WebSocketDisconnect]:RTCDesktopControl Disconnect ");
    Window->DisconnectSession();
  }
}

// The client's hooks: the peer messages go to the service's table, what the window shows to
// the observer, what the window's engines and parts do to the attached window, and the rest
// to the program.
class TSignallingService::TClientHooks final : public TSignallingFormHooks {
 public:
  explicit TClientHooks(TSignallingService& Service) : s_(Service), p_(*Service.program_) {}

  bool EngineUsable() override { return s_.EngineUsable(); }
  bool HasInternet() override { return p_.HasInternet(); }
  TSignalLoginValues LoginValues() override { return p_.LoginValues(); }
  void PeerMessage(const TPeerEnvelope& Message) override { s_.OnPeerMessage(Message); }
  void IdNotFound() override {
    // The server names nobody in it: while an attempt of this computer waits for the answer to
    // its "init", the answer is that attempt's, never that of another request sent before.
    if (s_.outgoing_->WaitsForAnswer()) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.clientmessage] IDNOTFOUND: the answer to the connection attempt to ") +
                  s_.outgoing_->CurrentTarget());
      s_.outgoing_->OnIdNotFound();
      return;
    }
    p_.IdNotFound();
  }
  void Disconnected(bool NoInternet) override { SC_AfterDisconnect(NoInternet, s_.window_); }
  void TrayBalloon(const QString& Title, const QString& Text) override { p_.TrayBalloon(Title, Text); }
  void AddressBooksChanged() override {
    if (s_.observer_) s_.observer_->AddressBooksChanged();
  }
  void AccountDisplayChanged() override {
    if (s_.observer_) s_.observer_->AccountDisplayChanged();
  }
  void IdAndPasswordChanged() override {
    if (s_.observer_) s_.observer_->IdentityChanged();
  }
  // Reachable after the login: the session engine takes the own ID and is connected when it
  // is not yet.
  void PrepareReachable() override {
    if (s_.window_) s_.window_->ConnectSession(GV_IDRemote.get());
  }
  void TellControllersRemovedFromBook(const QString& From) override {
    if (s_.window_) s_.window_->TellControllersRemovedFromBook(From);
  }
  void AddedToAddressBook(const QString& IdRemote) override { p_.AddedToAddressBook(IdRemote); }
  void Warning(const QString& Text) override { p_.Warning(Text); }
  void CommandTerminate() override { p_.CommandTerminate(); }
  int ViewerCount() override { return p_.ViewerCount(); }
  void DisconnectWarning(const QString& Title, const QString& Text, int CloseAfterMs,
                         std::function<void(int)> Answer) override {
    p_.DisconnectWarning(Title, Text, CloseAfterMs, std::move(Answer));
  }
  void DisconnectAndCloseViewers() override { p_.DisconnectAndCloseViewers(); }
  // The unattended update and the removal of the service are the window's.
  bool ControlUpdate(QString& Link) override { return s_.window_ && s_.window_->ControlUpdate(Link); }
  bool RunAutoUpdate(const QString&) override { return s_.window_ && s_.window_->RunAutoUpdate(); }
  bool SaveTemporaryPassword() override { return p_.SaveTemporaryPassword(); }
  bool LaunchAutoUpdater() override { return s_.window_ && s_.window_->LaunchAutoUpdater(); }
  bool StoppaDisinstallaServizio(bool AskUser) override {
    return s_.window_ && s_.window_->StoppaDisinstallaServizio(AskUser);
  }
  bool PreventSystemSleep() override { return p_.PreventSystemSleep(); }
  uint32_t UserIdleSeconds() override { return p_.UserIdleSeconds(); }
  void SimulateUserActivity() override { p_.SimulateUserActivity(); }
  void SaveRemoteIDAndGUID(const QString& Id, const QString& Guid) override { p_.SaveRemoteIDAndGUID(Id, Guid); }
  void CompanionFile(const QString& Id, const QString& Guid) override { p_.CompanionFile(Id, Guid); }
  QString CoturnAddress() override { return p_.CoturnAddress(); }
  bool SConfHasIce() override { return p_.SConfHasIce(); }
  QString StoredToken(const QString& User) override { return p_.StoredToken(User); }
  void StoreToken(const QString& User, const QString& Token, int Lifetime) override {
    p_.StoreToken(User, Token, Lifetime);
  }
  void ShowAccountVerification(const QString& Check) override {
    if (s_.observer_) s_.observer_->AccountVerification(Check);
  }
  bool UseMasterAccountSwitch() override { return s_.window_ && s_.window_->UseMasterAccountSwitch(); }

 private:
  TSignallingService& s_;
  TSignallingProgramHooks& p_;
};

// The outgoing road's hooks: what it writes goes to the server through the service, what it
// asks of the person to the attached window, the rest to the program.
class TSignallingService::TRoadHooks final : public TOutgoingHooks {
 public:
  explicit TRoadHooks(TSignallingService& Service) : s_(Service), p_(*Service.outgoingProgram_) {}

  TWhereIsHostReply WhereIsHost(const QString& Target, const QString& Pwd, const QString& Hashed,
                                const QString& Token) override {
    return p_.WhereIsHost(Target, Pwd, Hashed, Token);
  }
  QString OtpToken(const QString& Code, const QString& HostId, const QString& HostGuid) override {
    return p_.OtpToken(Code, HostId, HostGuid);
  }
  bool RenewOperatorToken() override { return !s_.observer_ || s_.observer_->RenewOperatorToken(); }
  bool SignallingConnected() override { return s_.client_->State().GetClientStatus() == CT_TClientState::Connected; }
  void SendText(const QString& Text) override { s_.SendToSocketServer(Text); }
  TSignalOwnValues OwnValues() override { return p_.OwnValues(); }
  QString OwnId() override { return p_.OwnId(); }
  QString IdBoxText() override { return s_.observer_ ? s_.observer_->IdBoxText() : QString(); }
  QString PasswordBoxText() override { return s_.observer_ ? s_.observer_->PasswordBoxText() : QString(); }
  void ClearPasswordBox() override {
    if (s_.observer_) s_.observer_->ClearPasswordBox();
  }
  void HomeLabel(const QString& Text) override {
    if (s_.observer_) s_.observer_->HomeLabel(Text);
  }
  QString AskHostPassword() override { return s_.observer_ ? s_.observer_->AskHostPassword() : QString(); }
  bool AskOtpCode(bool InvalidBefore, QString& Code) override {
    return s_.observer_ && s_.observer_->AskOtpCode(InvalidBefore, Code);
  }
  void Warning(const QString& Text, const QStringList& Values, int CloseAfterMs) override {
    if (s_.observer_) s_.observer_->Warning(Text, Values, CloseAfterMs);
  }
  // Without a window nobody can wait or abort: the attempt's wait is not run.
  void RunInProgress(const QString& Id, const std::function<bool()>& Poll, const std::function<void()>& Abort) override {
    if (s_.observer_) s_.observer_->RunInProgress(Id, Poll, Abort);
  }
  void Cursor(bool Busy) override {
    if (s_.observer_) s_.observer_->Cursor(Busy);
  }
  bool BringViewerToFront(const QString& Id) override { return p_.BringViewerToFront(Id); }
  void RetireViewer(const QString& Id) override { p_.RetireViewer(Id); }
  bool HasViewer(const QString& Id) override { return p_.HasViewer(Id); }
  void HandToViewer(const TPeerEnvelope& Message, TQXTCVideoQualty Quality) override { p_.HandToViewer(Message, Quality); }
  TQXTCVideoQualty QualityPreset() override { return p_.QualityPreset(); }
  TRememberedHostPasswords* Remembered() override { return &s_.remembered_; }

 private:
  TSignallingService& s_;
  TOutgoingProgramHooks& p_;
};

// The incoming road's engine is the attached window's; its dialog, its window and the session
// engine's controllers are the window's too; what it writes goes to the server through the
// service; the rest is the program's.
class TSignallingService::TIncomingLinks final : public IIncomingEngine, public IIncomingHooks {
 public:
  explicit TIncomingLinks(TSignallingService& Service) : s_(Service) {}

  int CountPeer() override { return engine() ? engine()->CountPeer() : 0; }
  bool ContainPeer(const QString& Id) override { return engine() && engine()->ContainPeer(Id); }
  void CloseCall(const QString& Id) override {
    if (IIncomingEngine* e = engine()) e->CloseCall(Id);
  }
  int FindEndPoint() override { return engine() ? engine()->FindEndPoint() : kNoEngine; }
  void InitializeClient(bool DefaultIceServers, TVideoCodec Codec, std::function<void(bool)> Done) override {
    if (IIncomingEngine* e = engine()) e->InitializeClient(DefaultIceServers, Codec, std::move(Done));
    else Done(false);
  }
  void AddPeer(const QString& Id, int EndPoint, const TPeerValues& Values, bool ForceGdiCapture) override {
    if (IIncomingEngine* e = engine()) e->AddPeer(Id, EndPoint, Values, ForceGdiCapture);
  }
  void CreateOffer(const QString& Id) override {
    if (IIncomingEngine* e = engine()) e->CreateOffer(Id);
  }
  void CreateAnswer(const QString& Id, const QString& Type, const QString& Sdp) override {
    if (IIncomingEngine* e = engine()) e->CreateAnswer(Id, Type, Sdp);
  }
  void SetRemoteSdp(const QString& Id, const QString& Type, const QString& Sdp) override {
    if (IIncomingEngine* e = engine()) e->SetRemoteSdp(Id, Type, Sdp);
  }
  void AddIceCandidate(const QString& Id, const QString& Mid, const QString& Label, const QString& Candidate) override {
    if (IIncomingEngine* e = engine()) e->AddIceCandidate(Id, Mid, Label, Candidate);
  }

  std::shared_ptr<const ST_SecurityOptions> Security() override { return GV_SecurityOptions.get(); }
  // This computer learns no address of a requester before the session: the restricted list
  // is matched by ID.
  QString KnownAddress(const QString&) override { return QString(); }
  void SendText(const QString& Text) override { s_.SendToSocketServer(Text); }
  TSignalOwnValues OwnValues() override { return IC_OwnSignalValues(); }
  void CloseViewerOf(const QString& Id) override {
    int index = -1;
    if (const auto v = GF_GetViewer(Id, index)) v->SendDiscconectAndClose();
  }
  void ShowApproval(const TApprovalRequest& Request) override {
    if (s_.observer_) s_.observer_->ShowApproval(Request);
  }
  void CloseApproval(const QString& Id) override {
    if (s_.observer_) s_.observer_->CloseApproval(Id);
  }
  void BringToFront() override {
    if (s_.observer_) s_.observer_->BringToFront();
  }
  bool OwnRelayServer() override { return GV_WEBSocketHost.get() != GF_DefaultRelayHost(); }
  bool ForceGdiCapture() override {
    const QString path = GV_KOLTDllFolder.get() + QStringLiteral("ForceGDICapture");
    const bool exists = QFile::exists(path);
    GF_WriteLog(QStringLiteral("[TPrimaryForm.DoOnPeerMessage] ") + path +
                (exists ? QStringLiteral(" exists ") : QStringLiteral(" not exists ")));
    return exists;
  }
  bool IsController(const QString& Id) override { return s_.window_ && s_.window_->IsController(Id); }
  void DisconnectControl(const QString& Id) override {
    if (s_.window_) s_.window_->DisconnectControl(Id);
  }

 private:
  IIncomingEngine* engine() { return s_.window_ ? s_.window_->IncomingEngine() : nullptr; }
  TSignallingService& s_;
};

TSignallingService::TSignallingService(std::shared_ptr<corvane::platform::Clock> Clock,
                                       std::unique_ptr<TSignallingProgramHooks> ProgramHooks,
                                       std::unique_ptr<TOutgoingProgramHooks> Outgoing,
                                       std::function<TSignalEndpoint()> Endpoint)
    : program_(std::move(ProgramHooks)), outgoingProgram_(std::move(Outgoing)), endpoint_(std::move(Endpoint)) {
  outgoing_ = std::make_unique<TOutgoingConnection>(Clock, std::make_unique<TRoadHooks>(*this));
  incomingLinks_ = std::make_unique<TIncomingLinks>(*this);
  incoming_ = std::make_unique<TIncomingConnection>(Clock, *incomingLinks_, *incomingLinks_);
  client_ = std::make_unique<TSignallingClient>(std::move(Clock), std::make_unique<TClientHooks>(*this));
  client_->SetStateSink([this](CT_TClientState s) {
    if (observer_) observer_->StateChanged(s);
  });
  QObject::connect(&client_->Connection(), &TSignallingConnection::configurationFailed, [](const QString& why) {
    GF_WriteLog("[TPrimaryForm.StartSocketConnection] configuration error: " + why, true);
  });
  QObject::connect(&client_->Connection(), &TSignallingConnection::problemChanged, [this](const QString& text) {
    if (observer_) observer_->ConnectionProblem(text);
  });
}

TSignallingService::~TSignallingService() = default;

void TSignallingService::Attach(ISignallingObserver& Observer, ISignallingWindowWork& Window) {
  observer_ = &Observer;
  window_ = &Window;
  // A session's messages go to the incoming road first (the controllers of this computer),
  // then to the outgoing road (its viewers).
  router_ = TPeerMessageRouter();
  incoming_->Register(router_);
  outgoing_->Register(router_);
}

void TSignallingService::Detach() {
  observer_ = nullptr;
  window_ = nullptr;
  router_ = TPeerMessageRouter();
}

void TSignallingService::ConnectClick(TConnectBoxes& Boxes) {
  TConnectBoxHooks h;
  h.Remembered = &remembered_;
  h.Translate = [](const QString& t) { return LF_TradStr(t); };
  h.TakePendingPassword = [] {
    const QString p = GV_AutoConnectPassword.get();
    GV_AutoConnectPassword.set(QString());
    return p;
  };
  h.ConnectToHost = [this](const TConnectRequest& r) { ConnectToHost(r); };
  h.IsConnectedController = [this](const QString& Id) { return window_ && window_->IsConnectedController(Id); };
  CB_ConnectClick(Boxes, h);
}

void TSignallingService::ConnectToHost(const TConnectRequest& Request) { outgoing_->ConnectToHost(Request); }

void TSignallingService::OnPeerMessage(const QString& Text) { router_.OnPeerMessage(Text); }

void TSignallingService::OnPeerMessage(const TPeerEnvelope& Message) { router_.OnPeerMessage(Message); }

void TSignallingService::StartSocketConnection() {
  if (endpoint_) client_->Connection().SetEndpoint(endpoint_());
  client_->Connection().StartSocketConnection();
}

bool TSignallingService::SocketConnected() { return client_->Connection().IsConnected(); }

void TSignallingService::StopSocketConnection() { client_->Connection().DisconnectFromGateway(); }

void TSignallingService::RestartSocketConnection() {
  if (endpoint_) client_->Connection().SetEndpoint(endpoint_());
  client_->Connection().RestartSocketConnection();
}

void TSignallingService::SendToSocketServer(const QString& Text) { client_->Connection().SendToSocketServer(Text); }

bool TSignallingService::UpdateLogin(bool NoAccount) { return client_->UpdateLogin(NoAccount); }

bool TSignallingService::UpdateLoginWhenConnected() { return SocketConnected() && UpdateLogin(false); }

bool TSignallingService::RenewPassword() { return client_->RenewPassword(); }

QList<CT_inAddresBookEl> TSignallingService::InAddressBooks() const { return client_->InAddressBooksSnapshot(); }

bool TSignallingService::EngineUsable() {
  // The window owns the WebRTC client and answers for its library; before the window is
  // attached, whether the library is loaded.
  if (window_) return window_->EngineUsable();
  return NativeEngineLoaded();
}

void TSignallingService::UpdateAppState(CT_TClientState State) { client_->UpdateAppState(State); }

// ---------------------------------------------------------------------------------------
// The program's side

namespace {

// The identity's database: the user's in a remote session in multi-user mode, else the system's.
TDBUser* SettingsDb() { return CK_Database(QStringLiteral("ID")); }

class TProgramHooks final : public TSignallingProgramHooks {
 public:
  bool HasInternet() override { return NF_IsInternetConnected(); }
  TSignalLoginValues LoginValues() override { return SC_ProgramLoginValues(); }
  void IdNotFound() override {
    // The refusal of a request to elevate goes to the viewer that asked, where the supporter
    // reads it; any other marks the connection attempt.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const QString refused = RE_TakeRefusedElevation(now);
    if (refused.isEmpty()) {
      SC_MarkIdNotFound();
      // A viewer that asked for its host again: the host may have come back with a new password.
      if (const auto viewer = GV_ViewerList.TakeRefusedReconnection(now, kReconnectionRefusalMs))
        viewer->CheckPasswordAfterRefusal();
      return;
    }
    GF_WriteLog(QStringLiteral("[TPrimaryForm.clientmessage] IDNOTFOUND: the server did not pass the request to elevate on to ") +
                    refused,
                true);
    int index = -1;
    if (auto viewer = GF_GetViewer(refused, index)) viewer->SendElevationRefused(QStringLiteral("IDNOTFOUND"));
  }
  void TrayBalloon(const QString& Title, const QString& Text) override {
    GF_ShowTrayIconBalloon(Title, Text, 0, QStringLiteral("bi_none"));
  }
  // The viewer open for the host hears that the host is in the address book now.
  void AddedToAddressBook(const QString& IdRemote) override {
    UN_Attempt(
        [&] {
          int index = -1;
          if (auto viewer = GF_GetViewer(IdRemote, index)) viewer->SendAddedToAddressBook();
        },
        [](const std::exception& e) {
          GF_WriteLog(QStringLiteral("[TPrimaryForm.clientmessage] - addtobook error ") + QString::fromUtf8(e.what()), true);
        });
  }
  // Shown without a wait: the handling of the server's message goes on.
  void Warning(const QString& Text) override {
    UN_Attempt([&] { MU_ShowMessageFormLater(MK_Warning, QStringLiteral("Warning"), Text, {}, 0, nullptr); },
               [](const std::exception& e) {
                 GF_WriteLog(QStringLiteral("[TPrimaryForm.clientmessage] - addtobook UWPWarningMessage error ") +
                                 QString::fromUtf8(e.what()),
                             true);
               });
  }
  void CommandTerminate() override {
    GF_BeginOrderlyEnd();
    GF_WriteLog(QStringLiteral("[TPrimaryForm.CommandTerminate] the server ends the program"), true);
    GF_ClosePipe();
    QCoreApplication::exit(0);
  }
  // The desktop viewers this program started, one per remote host.
  int ViewerCount() override { return GV_ViewerList.Count(); }
  void DisconnectWarning(const QString& Title, const QString& Text, int CloseAfterMs,
                         std::function<void(int)> Answer) override {
    SC_ShowDisconnectWarning(Title, Text, CloseAfterMs, std::move(Answer));
  }
  void DisconnectAndCloseViewers() override { SG_DisconnectAndCloseViewers(); }
  bool SaveTemporaryPassword() override { return GF_SaveTemporaryPassword(); }
  bool PreventSystemSleep() override { return GV_bPreventSystemSleep.load(); }
  uint32_t UserIdleSeconds() override { return GetUserIdleSeconds(); }
  void SimulateUserActivity() override { corvane::platform::simulateUserActivity(); }
  void SaveRemoteIDAndGUID(const QString& Id, const QString& Guid) override {
    // The chat window may have started before this ID was known: its own lines carry it.
    GF_SendOwnIdToChat(Id);
    // A run on a handed-over ID keeps the ID it signed in with for itself: root's stays.
    if (!GF_HandedOverValue(QStringLiteral("ID")).isEmpty()) {
      GF_KeepHandedOverValue(QStringLiteral("ID"), Id);
      GF_KeepHandedOverValue(QStringLiteral("GUID"), Guid);
      return;
    }
    try {
      if (TDBUser* db = SettingsDb()) {
        bool ok = false;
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
    return GV_SystemDB ? GV_SystemDB->GetToken(User, QStringLiteral("S")) : QString();
  }
  void StoreToken(const QString& User, const QString& Token, int Lifetime) override {
    if (GV_SystemDB) GV_SystemDB->InsertToken(User, Token, Lifetime, QStringLiteral("S"));
  }
};

// The REST calls through OC_WhereIsHost and OC_OtpToken; the viewers of GV_ViewerList.
class TOutgoingProgram final : public TOutgoingProgramHooks {
 public:
  TWhereIsHostReply WhereIsHost(const QString& Target, const QString& Pwd, const QString& Hashed,
                                const QString& Token) override {
    return OC_WhereIsHost(Target, Pwd, Hashed, Token);
  }
  QString OtpToken(const QString& Code, const QString& HostId, const QString& HostGuid) override {
    return OC_OtpToken(Code, HostId, HostGuid);
  }
  TSignalOwnValues OwnValues() override { return IC_OwnSignalValues(); }
  QString OwnId() override { return GV_IDRemote.get(); }
  // IsArleadyConnectedToHost: an open viewer of the ID is told to show itself.
  bool BringViewerToFront(const QString& Id) override {
    if (GV_ViewerList.Count() == 0 || !GF_IsValidID(Id)) return false;
    int index = -1;
    const QString id = SF_RemoveSpaces(Id);
    const auto viewer = GF_GetViewer(id, index);
    if (!viewer) return false;
    // A viewer that is gone is not shown: it leaves the list and the attempt opens a new one.
    if (viewer->Gone() && GF_RemoveGoneViewer(id)) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.IsArleadyConnectedToHost] the viewer of ") + id +
                      QStringLiteral(" is gone: a new one is opened"),
                  true);
      return false;
    }
    // Only a viewer that shows its host is brought to the front: one whose host ended the
    // session, that was refused for the host's password or that tries to reach the host again
    // gives way to the attempt, which opens a new one once the host was found (RetireViewer).
    if (!viewer->SessionConnected()) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.IsArleadyConnectedToHost] the viewer of ") + id +
                      QStringLiteral(" is not connected: the attempt goes on"),
                  true);
      return false;
    }
    viewer->SendShow();
    return true;
  }
  void RetireViewer(const QString& Id) override {
    const QString id = SF_RemoveSpaces(Id);
    int index = -1;
    const auto viewer = GF_GetViewer(id, index);
    if (!viewer || viewer->SessionConnected()) return;
    if (GV_ViewerList.Retire(id))
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnectToHost] the viewer of ") + id +
                      QStringLiteral(" that is not connected closes: the new session opens a new one"),
                  true);
  }
  bool HasViewer(const QString& Id) override {
    int index = -1;
    return GF_GetViewer(Id, index) != nullptr;
  }
  // The host's first reply starts the viewer of the host being connected.
  void HandToViewer(const TPeerEnvelope& Message, TQXTCVideoQualty) override {
    TViewerListContext ctx = GV_ViewerList.Context();
    if (ctx.MHandle != GV_MainFormHandle.load()) {
      ctx.MHandle = GV_MainFormHandle.load();
      GV_ViewerList.SetContext(ctx);
    }
    TRelayFacts facts;
    facts.GuidHost = SP_Str(Message.Json, "remoteguid");
    // The viewer offers Elevate only for a host that says it runs without administrator rights.
    facts.IsNotElevated = SP_Str(Message.Json, "IsNotElevated") == QLatin1String("1");
    GF_RelayPeerMessageToViewer(Message.From, Message.Text, facts);
  }
  // The speed preset of the settings page.
  TQXTCVideoQualty QualityPreset() override { return GV_StreamingQuality.load(); }
};

}  // namespace

TWhereIsHostReply OC_WhereIsHost(const QString& Target, const QString& Pwd, const QString& Hashed,
                                 const QString& Token) {
  TRestThread rest(CT_TThreadOperation::oWhereIsHost);
  rest._id_target_remote = Target;
  rest._pwd_target_remote = Pwd;
  rest._remote_guid = GV_GuidRemote.get();
  rest._hashed_password = Hashed;
  rest._otp_token = Token;
  TWhereIsHostReply r;
  r.Ok = rest.RunAndWait();
  r.ErrId = rest._errID;
  r.ErrDescription = rest._errDes;
  if (r.Ok) {
    r.Warning = rest._warning;
    r.Device = rest._host_Device;
    r.Version = rest._version_remote;
    r.PcGuid = rest._remote_computer_guid;
    r.PcId = rest._remote_computer_id;
    r.IsOnBook = rest._is_onbook;
  }
  return r;
}

QString OC_OtpToken(const QString& Code, const QString& HostId, const QString& HostGuid) {
  TRestThread rest(CT_TThreadOperation::oOtpTokenMFA);
  rest._device_guid = HostGuid;
  rest._id_remote = HostId;
  rest._otp = Code;
  return rest.RunAndWait() ? rest._otp_token : QString();
}

std::unique_ptr<TOutgoingProgramHooks> SG_OutgoingProgramHooks() { return std::make_unique<TOutgoingProgram>(); }

void SG_DisconnectAndCloseViewers() {
  // Each viewer of a copy of the list is told to end its session and close; the list loses an
  // entry when its viewer program has ended.
  for (const std::shared_ptr<TPipeViewer>& viewer : GV_ViewerList.Entries())
    if (viewer && !viewer->SendDiscconectAndClose())
      GF_WriteLog(QStringLiteral("[DisconnectAndCloseViewers] ") + viewer->_IDHost + QStringLiteral(" not told"), true);
}

std::unique_ptr<TSignallingProgramHooks> SG_ProgramHooks() { return std::make_unique<TProgramHooks>(); }
