// TPrimaryForm: the incoming road wired to the window's engines, the signalling connection,
// the approval dialog, the list of connected controllers, the sibling programs and the
// viewer pipes.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "MainForm.h"
#include "UN_OutgoingPart.h"
#include "UN_WindowThreads.h"
#include "MessageUnit.h"
#include "QXTCControlsWatchdog.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "UN_ApprovalDialog.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_IncomingConnection.h"
#include "UN_IncomingVars.h"
#include "UN_LanguageFunction.h"
#include "UN_LanguageMenu.h"
#include "UN_MainFormEngines.h"
#include "UN_MainFormVars.h"
#include "UN_OutgoingConnection.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_ProgramState.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_RestThread.h"
#include "UN_SessionRelays.h"
#include "UN_SignallingIce.h"
#include "UN_StringFunctions.h"
#include "UN_ViewerList.h"
#include "UN_WindowsFunctions.h"
#include "RTCIcePolicy.h"
#include "WebrtcClientVcl.h"

namespace {

void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }

std::shared_ptr<const ST_SecurityOptions> security() { return GV_SecurityOptions.get(); }

bool ownSharesClipboard() {
  const auto o = security();
  return o && o->ShareClipoard;
}

QString trayTitle() { return GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(); }

bool isMainThread() { return QCoreApplication::instance() && QThread::currentThread() == qApp->thread(); }

// The item of one displayed controller.
class TFormLastConnItem final : public QFrame {
 public:
  TFormLastConnItem(const QString& GroupedId, QWidget* Parent, std::function<void(TFormLastConnItem*)> Pressed,
                    std::function<void(const QString&)> DoubleClicked)
      : QFrame(Parent), _idhost(GroupedId), pressed_(std::move(Pressed)), doubleClicked_(std::move(DoubleClicked)) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    scGPCharImage_Pc = new QLabel(QStringLiteral("\U0001F5B5"), this);
    scGPCharImage_Pc->setObjectName(QStringLiteral("scGPCharImage_Pc"));
    auto* texts = new QVBoxLayout();
    scGPLabel_IdRemote = new QLabel(this);
    scGPLabel_IdRemote->setObjectName(QStringLiteral("scGPLabel_IdRemote"));
    scGPLabel_LastConnDate = new QLabel(this);
    scGPLabel_LastConnDate->setObjectName(QStringLiteral("scGPLabel_LastConnDate"));
    texts->addWidget(scGPLabel_IdRemote);
    texts->addWidget(scGPLabel_LastConnDate);
    l->addWidget(scGPCharImage_Pc);
    l->addLayout(texts, 1);
    setAutoFillBackground(true);
  }
  void Highlight(bool On) {
    setStyleSheet(On ? QStringLiteral("QFrame{background:#F4430C;color:white;}") : QString());
  }

  QString _idhost;
  QLabel* scGPLabel_IdRemote = nullptr;
  QLabel* scGPLabel_LastConnDate = nullptr;
  QLabel* scGPCharImage_Pc = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (pressed_) pressed_(this);
    QFrame::mousePressEvent(e);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (doubleClicked_) doubleClicked_(_idhost);
    QFrame::mouseDoubleClickEvent(e);
  }
  void enterEvent(QEnterEvent* e) override {
    Highlight(true);
    QFrame::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    Highlight(false);
    QFrame::leaveEvent(e);
  }

 private:
  std::function<void(TFormLastConnItem*)> pressed_;
  std::function<void(const QString&)> doubleClicked_;
};

}  // namespace

// The WebRTC client and the session engine of the window as the road sees them.
class TWindowIncomingEngine final : public IIncomingEngine {
 public:
  explicit TWindowIncomingEngine(TPrimaryForm& Form) : form_(Form) {}
  std::shared_ptr<TWebRtcClientVcl> client() const { return form_.engines_ ? form_.engines_->rtcClient : nullptr; }
  std::shared_ptr<TQXTCDesktopControl> session() const {
    return form_.engines_ ? form_.engines_->RTCDesktopControl : nullptr;
  }
  int CountPeer() override {
    const auto c = client();
    return c ? c->CountPeer() : 0;
  }
  bool ContainPeer(const QString& Id) override {
    const auto c = client();
    return c && c->ContainPeer(Id);
  }
  void CloseCall(const QString& Id) override {
    if (const auto c = client()) c->CloseCall(Id, false);
  }
  int FindEndPoint() override {
    const auto c = client();
    return c ? c->FindEndPoint() : kNoEngine;
  }
  bool InitializeClient(bool DefaultIceServers, TVideoCodec Codec) override {
    return form_.InitializeClientRTCConnection(true, DefaultIceServers, Codec);
  }
  void AddPeer(const QString& Id, int EndPoint, const TPeerValues& Values, bool ForceGdiCapture) override {
    if (const auto s = session()) s->AddPeer(Id, EndPoint, true, GV_ActiveMonitor.load(), Values, ForceGdiCapture);
  }
  void CreateOffer(const QString& Id) override {
    if (const auto c = client()) c->CreateOffer(Id);
  }
  void CreateAnswer(const QString& Id, const QString& Type, const QString& Sdp) override {
    if (const auto c = client()) c->CreateAnswer(Id, Type, Sdp);
  }
  void SetRemoteSdp(const QString& Id, const QString& Type, const QString& Sdp) override {
    if (const auto c = client()) c->SetAndReorderRemoteSDP(Id, Type, Sdp);
  }
  void AddIceCandidate(const QString& Id, const QString& Mid, const QString& Label, const QString& Candidate) override {
    if (const auto c = client()) c->AddIceCandidate(Id, Mid, Label, Candidate);
  }

 private:
  TPrimaryForm& form_;
};

// ---- creation ----

void TPrimaryForm::CreateIncomingRoad() {
  incomingEngine_ = std::make_shared<TWindowIncomingEngine>(*this);
  TIncomingHooks h;
  h.Security = security;
  // This computer learns no address of a requester before the session: the restricted list
  // is matched by ID.
  h.KnownAddress = nullptr;
  h.SendText = [this](const QString& t) { SendToSocketServer(t); };
  h.OwnValues = IC_OwnSignalValues;
  h.CloseViewerOf = [](const QString& Id) {
    int index = -1;
    if (const auto v = GF_GetViewer(Id, index)) v->SendDiscconectAndClose();
  };
  h.ToOutgoing = [this](const QString& From, const QString& Type, const QString& Text) {
    return outgoingPart_ && outgoingPart_->Road()->OnPeerMessage(From, Type, Text);
  };
  h.OtherFeature = [this](const QString& Type, const QString& From, const TSignalJson& Envelope,
                          const TSignalJson& Payload) {
    if (Type == QLatin1String("invite")) ReceiveInvite(From, Payload);
    else if (Type == QLatin1String("session_invite")) ReceiveSessionInvite(From, Payload);
    else if (Type == QLatin1String("AUTOELEVATE")) ReceiveAutoElevate(From, Envelope);
    else if (Type == QLatin1String("wol")) ReceiveWol(From, Payload);
    else if (Type == QLatin1String("wolok")) ReceiveWolOk(From);
  };
  h.ShowApproval = [this](const TApprovalRequest& r) { ShowApproval(r); };
  h.CloseApproval = [this](const QString& Id) { CloseApproval(Id); };
  h.BringToFront = [this] { BringAppToFront(false); };
  h.OwnRelayServer = [] { return GV_WEBSocketHost.get() != GF_DefaultRelayHost(); };
  h.ForceGdiCapture = [] {
    const QString path = GV_KOLTDllFolder.get() + QStringLiteral("ForceGDICapture");
    const bool exists = QFile::exists(path);
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage] ") + path +
        (exists ? QStringLiteral(" exists ") : QStringLiteral(" not exists ")));
    return exists;
  };
  h.IsController = [this](const QString& Id) {
    const auto s = incomingEngine_->session();
    return s && s->GetControls().IsControl(Id);
  };
  h.DisconnectControl = [this](const QString& Id) { DisconnectControl(Id, CT_TReasonsToDisconnect::toDisconnect); };
  incoming_ = std::make_shared<TIncomingConnection>(nullptr, *incomingEngine_, std::move(h));
  // The answer of a dialog that nobody answers: checked while one is open.
  approvalTimer_ = new QTimer(this);
  approvalTimer_->setInterval(50);
  connect(approvalTimer_, &QTimer::timeout, this, [this] {
    if (incoming_) incoming_->Tick();
  });
  // What the pipe server reaches besides the window, and what a new viewer pipe gets.
  TViewerListContext ctx = GV_ViewerList.Context();
  ctx.PrimaryForm = weak_from_this();
  ctx.MHandle = uint64_t(winId());
  ctx.DBPath = GV_UserDBPath.get();
  // The list's first context was made before the program knew its folder.
  ctx.Seams.IceIniFile = GV_AppPath + QStringLiteral("ICEServers.ini");
  ctx.Seams.LanguageDomain = [] { return LM_LanguageObj(GV_sCurrentLanguageName, 0).Domain; };
  GV_ViewerList.SetContext(ctx);
  if (const auto server = PipeServer.get()) {
    QPointer<TPrimaryForm> self(this);
    auto routes = server->Routes.get();
    routes.SendLineToViewer = [](const QString& Id, const QString& Line) {
      int index = -1;
      const auto v = GF_GetViewer(Id, index);
      return v && v->SendLine(Line);
    };
    routes.ViewerCount = [] { return GV_ViewerList.Count(); };
    routes.ViewerReceiveFileToClipboard = [](const QString& Id, const QString& Path, int64_t Size) {
      int index = -1;
      const auto v = GF_GetViewer(Id, index);
      return v && v->SendReceiveFileAndSendToCliboard(Path, Size);
    };
    routes.SendChatToPeer = [self](const QString& Id, const QString& Text) {
      const auto s = self && self->incomingEngine_ ? self->incomingEngine_->session() : nullptr;
      if (!s) return false;
      s->SendChatMessage(Id, Text);
      return true;
    };
    server->Routes.set(routes);
  }
  // The engines exist once FormCreate has run: their events are bound then.
  QMetaObject::invokeMethod(this, [this] { StartIncomingEvents(); }, Qt::QueuedConnection);
}

void TPrimaryForm::ReloadSecurityOptions() {
  auto options = LoadSecurityOptions();
  const auto dc = incomingEngine_ ? incomingEngine_->session() : nullptr;
  if (dc && options) dc->SetAllowChangeResolution(options->AllowChangeScreenResoultion);
  GV_SecurityOptions.set(std::shared_ptr<const ST_SecurityOptions>(std::move(options)));
}

void TPrimaryForm::StartIncomingEvents() {
  const auto dc = incomingEngine_ ? incomingEngine_->session() : nullptr;
  if (!dc || controlsWatchdog_) return;
  // Requests are judged by this computer's options from the first one on.
  if (!GV_SecurityOptions.get()) ReloadSecurityOptions();
  const QPointer<TPrimaryForm> self(this);
  dc->OnAddControl.Set([self](const TControlRef& c) {
    QMetaObject::invokeMethod(qApp, [self, c] {
      if (self) self->RTCDesktopControlAddControl(c);
    }, Qt::QueuedConnection);
  });
  dc->OnDeleteControl.Set([self](const TControlRef& c) {
    if (self) self->RTCDesktopControlDeleteControl(c);
  });
  dc->OnPeerEvent.Set([self](const QString& id, TPerrEvent ev) {
    if (!self) return;
    if (self->controlsWatchdog_) self->controlsWatchdog_->PeerEvent(id, ev);
    if (ev == TPerrEvent::TPE_DropPath) {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlPeerEvent] DRAGDROP 2  GF_GetDropPath"));
      GF_GetDropPath(id);
    }
  });
  dc->OnActiveMonitorChange.Set([self](int index) {
    try {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlActiveMonitorChange] ") + QString::number(index));
      if (!self) return;
      for (const TMainFormMonitor& m : self->monitors_)
        if (m.Index == index) {
          GV_ScreenWidth = m.Geometry.width();
          GV_ScreenHeight = m.Geometry.height();
        }
      GV_ActiveMonitor = index;
      if (self->services_.UpdateDisplaySettings) self->services_.UpdateDisplaySettings();
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlActiveMonitorChange] Ex ") + QString::fromUtf8(e.what()), true);
    }
  });
  dc->OnStopStreaming.Set([self](int monitor) {
    try {
      log(QStringLiteral("[RTCDesktopControlStopStreaming] "));
      if (!self || monitor == GV_DefaultMonitor.load()) return;
      GV_ActiveMonitor = GV_DefaultMonitor.load();
      for (const TMainFormMonitor& m : self->monitors_)
        if (m.Index == GV_DefaultMonitor.load()) {
          GV_ScreenWidth = m.Geometry.width();
          GV_ScreenHeight = m.Geometry.height();
        }
      log(QStringLiteral("[RTCDesktopControlStopStreaming]: UpdateDisplaySettings "));
      if (self->services_.UpdateDisplaySettings) self->services_.UpdateDisplaySettings();
    } catch (const std::exception& e) {
      log(QStringLiteral("[RTCDesktopControlStopStreaming] EX: ") + QString::fromUtf8(e.what()), true);
    }
  });
  dc->OnReceiveCMDAppMessage.Set([self](const QString& id, const QString& msg) {
    if (self) self->RTCDesktopControlReceiveCMDAppMessage(id, msg);
  });
  dc->OnReceiveChatMessage.Set([](const QString&, const QString& msg) {
    const QString line = IC_ChatLineForChatWindow(msg);
    if (line.isEmpty()) return;
    if (const auto server = PipeServer.get()) server->SendMSgToClient(CT_ClientType::TCT_Chat, line);
  });
  dc->OnReceiveClipboard.Set([self](const TPeerRef& sender, const QString& format, const QString& values) {
    if (self) self->RTCDesktopControlReceiveClipboard(sender, format, values);
  });
  if (engines_ && engines_->QXTCFileTrans) {
    engines_->QXTCFileTrans->OnTrasnferFileHostEvent =
        [](const QString& idFile, const QString& idHost, std::int64_t fileSize, const QString& FileName,
           const QString& DestPath, TTRansferType Type, TQXTCFileTrasnferStatus Status, std::int64_t,
           std::int64_t Total, TFT_Event Event, bool OnClipboard, bool DragAndDrop) {
          if (GV_PID_HostViewer.load() == 0) return;
          const TTransferReport r = IC_TransferReport(Type, Event, Status, fileSize, Total);
          GF_SendInfoFileToViewer(idFile, FileName, DestPath, r.Progress, idHost, r.Direction, r.Status, fileSize,
                                  OnClipboard, DragAndDrop);
        };
    engines_->QXTCFileTrans->OnStopReceiveClipboardFiles = [] { GF_SendStopReceiveClipboardToFileViewer(); };
  }
  BindClientEvents();
  // The heartbeat of the connected controllers.
  controlsWatchdog_ = std::make_shared<TTHControlsAreConnected>(dc, nullptr);
  controlsWatchdog_->Start();
}

void TPrimaryForm::StopIncomingRoad() {
  if (approvalTimer_) approvalTimer_->stop();
  if (!controlsWatchdog_) return;
  // A heartbeat that closes a call waits for the main thread: it is stopped while the
  // main thread keeps its events going.
  std::shared_ptr<TTHControlsAreConnected> w = std::move(controlsWatchdog_);
  std::unique_ptr<QThread> stopper(QThread::create([&w] { w->Stop(); }));
  stopper->start();
  while (!stopper->wait(10))
    if (isMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// ---- peer messages ----

void TPrimaryForm::ShowApproval(const TApprovalRequest& Request) {
  const QString id = Request.Id;
  QPointer<TPrimaryForm> self(this);
  // A dialog of the window: a window manager keeps it above the window it belongs to.
  auto* dialog = new TFMessageIncomingConnection(Request, [self, id](const TApprovalAnswer& a) {
    if (self && self->incoming_) self->incoming_->Answer(id, a);
  }, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  approvals_[id] = dialog;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  approvalTimer_->start();
  // Where the dialog's controls are on the screen (the log of a debugging session).
  auto at = [](QWidget* w) {
    // A switch is pressed on its indicator, at its left end.
    const QPoint local = qobject_cast<QCheckBox*>(w) ? QPoint(w->height() / 2, w->height() / 2) : w->rect().center();
    const QPoint c = w->mapToGlobal(local);
    return QStringLiteral("%1,%2").arg(c.x()).arg(c.y());
  };
  log(QStringLiteral("[TFMessageIncomingConnection] shown for ") + id + QStringLiteral(" Allow ") +
      at(dialog->OkButton()) + QStringLiteral(" Refuse ") + at(dialog->RefuseButton()) + QStringLiteral(" files ") +
      at(dialog->FileSharingSwitch()) + QStringLiteral(" clipboard ") + at(dialog->ClipboardSwitch()) +
      QStringLiteral(" control ") + at(dialog->RemoteControlSwitch()));
}

void TPrimaryForm::CloseApproval(const QString& ID) {
  auto it = approvals_.find(ID);
  if (it != approvals_.end()) {
    if (it->second) it->second->close();
    approvals_.erase(it);
  }
  if (incoming_ && incoming_->WaitingCount() == 0) approvalTimer_->stop();
}

TFMessageIncomingConnection* TPrimaryForm::ApprovalDialogOf(const QString& ID) const {
  const auto it = approvals_.find(ID);
  return it == approvals_.end() ? nullptr : it->second.data();
}

// ---- the WebRTC client ----

bool TPrimaryForm::InitializeClientRTCConnection(bool ActivateRTCClient, bool DefaultRCServers,
                                                 TVideoCodec VideoCodec) {
  const auto c = engines_ ? engines_->rtcClient : nullptr;
  if (!c || !c->ReadyForConnection()) {
    log(QStringLiteral("[InitializeClientRTCConnection] remote client not active for dll missmatch "));
    return false;
  }
  BindClientEvents();
  if (ActivateRTCClient && c->Active()) c->SetActive(false);
  bool result = true;
  try {
    log(QStringLiteral("[InitializeClientRTCConnection] KOLT_SetVideoStreamingParameter "));
    bool requested = false;
    const QString own = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("SpeedSetTuning")) : QString();
    const TQXTCVideoQualityParameter p =
        IC_StreamingParameters(GV_RequestedVideoQuality.load(), VideoQualityFromRequest(own).value_or(TQXTCVideoQualty::VQ_NONE),
                               GV_AppPath + QStringLiteral("sConf.ini"), &requested);
    log(requested ? QStringLiteral("[KOLT_SetVideoStreamingParameter]: init connection with received parameter ")
                  : QStringLiteral("[KOLT_SetVideoStreamingParameter]: init connection with self parameter "));
    c->SetCameraId(999);
    c->SetAudioSource(-1);
    c->SetVideoCallEnabled(true);
    c->SetSystemAudioEnabled(GV_UserDB && GV_UserDB->GetConfigValueS(QStringLiteral("EnableSystemAudio")) == "1");
    c->SetAudioCallEnabled(false);
    TPeerConnectionConstraints pc = c->PeerConnectionConstraints();
    pc.ReceiveAudio = false;
    c->SetPeerConnectionConstraints(pc);
    c->SetVp8HardwareAcceleration(false);
    c->SetVideoCodec(VideoCodec);
    TVideoConstraints v = c->VideoConstraints();
    v.MinFramerate = p.MinFramerate;
    v.MaxFramerate = p.MaxFramerate;
    v.StartBitRate = p.StartBitRate;
    v.MaxBitRate = p.MaxBitRate;
    v.MinBitRate = p.MinBitRate;
    v.MaxHeight = GV_ScreenHeight.load();
    v.MaxWidth = GV_ScreenWidth.load();
    c->SetVideoConstraints(v);
    log(QStringLiteral("[InitializeClientRTCConnection] KOLT_LoadIceServers "));
    TIceSources sources;
    sources.IniFile = GV_AppPath + QStringLiteral("ICEServers.ini");
    const auto servers = KOLT_LoadIceServers(DefaultRCServers, sources);
    c->IceServers().Clear();
    for (const TIceServerEntry& e : servers) {
      TIceServer& s = c->IceServers().Add();
      s.Url = e.Url;
      s.UserName = e.UserName;
      s.Password = e.Password;
    }
    c->SetRelayOnly(RelayOnlySetting(RelayOnlySettingsFile(GV_AppPath)));
    if (c->RelayOnly()) log(QStringLiteral("[InitializeClientRTCConnection] relay candidates only"));
  } catch (const std::exception& e) {
    log(QStringLiteral("[InitializeClientRTCConnection] EX: ") + QString::fromUtf8(e.what()));
    result = false;
  }
  if (ActivateRTCClient) {
    log(QStringLiteral("[InitializeClientRTCConnection]  rtcClient.Active "));
    c->SetActive(true);
    log(QStringLiteral("[InitializeClientRTCConnection]  rtcClient end active "));
  }
  return result;
}

void TPrimaryForm::BindClientEvents() {
  const auto c = engines_ ? engines_->rtcClient : nullptr;
  if (!c) return;
  // Raised on the engine library's threads; the signalling connection takes writes from any
  // thread and sends them in order.
  const auto send = services_.SendToSocketServer;
  c->OnSdpCreateSuccess.Set([send](const TPeerSender& peer, const QString& type, const QString& sdp) {
    log(QStringLiteral("[TPrimaryForm.rtcClientSdpCreateSuccess] "));
    if (peer && send) send(IC_SdpMessage(IC_OwnSignalValues(), peer->GetIdPeer(), type, sdp));
  });
  c->OnIceCandidate.Set([send](const TPeerSender& peer, int label, const QString& mid, const QString& candidate) {
    if (peer && send) send(IC_CandidateMessage(IC_OwnSignalValues(), peer->GetIdPeer(), label, mid, candidate));
  });
  c->OnError.Set([](TWebRtcClientVcl*, const QString& error) {
    log(QStringLiteral("[rtcClientError] : ") + IC_Bounded(error, 400), true);
  });
  c->OnGetStats.Set([](const TPeerSender&, const QString&, std::int64_t, const QString&, const QString&,
                       const QString& value) {
    const QString file = IC_StatsFileName(GV_ProgramLogPath, GV_StatsPeerID.get());
    log(QStringLiteral("[TPrimaryForm.rtcClientGetStats] : ") + file, true);
    if (!IC_AppendStats(file, value)) log(QStringLiteral("[TPrimaryForm.rtcClientGetStats] not written"), true);
  });
}

// ---- connected controllers ----

void TPrimaryForm::BuildIncomingWidgets() {
  auto* home = qobject_cast<QVBoxLayout*>(Page_Home_->layout());
  scScrollBox_LastInboundConnList_ = new QScrollArea(Page_Home_);
  scScrollBox_LastInboundConnList_->setObjectName(QStringLiteral("scScrollBox_LastInboundConnList"));
  scScrollBox_LastInboundConnList_->setWidgetResizable(true);
  scScrollBox_LastInboundConnList_->setFrameShape(QFrame::NoFrame);
  scScrollBox_LastInboundConnList_->setContextMenuPolicy(Qt::CustomContextMenu);
  if (home) home->insertWidget(home->count() - 1, scScrollBox_LastInboundConnList_);
  PopListControl_ = new QMenu(this);
  PopListControl_->setObjectName(QStringLiteral("PopListControl"));
  QAction* chat = PopListControl_->addAction(QString());
  LF_SetText(chat, QStringLiteral("Open Chat"));
  PopListControl_->addSeparator();
  QAction* close = PopListControl_->addAction(QString());
  LF_SetText(close, QStringLiteral("Close Connection"));
  connect(chat, &QAction::triggered, this, [this] {
    const QString id = SF_RemoveSpaces(_idControlSelectedinList);
    const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
    TControlRef c;
    if (!s || !s->GetControls().TryGetControl(id, c)) return;
    const QString device = c->GetDevice();
    if (device == QLatin1String("PC") || device == QLatin1String("MAC") || device == QLatin1String("LNX"))
      GF_OpenChat(id);
  });
  connect(close, &QAction::triggered, this, [this] {
    const QString id = SF_RemoveSpaces(_idControlSelectedinList);
    _idControlSelectedinList.clear();
    if (id.isEmpty()) return;
    if (MU_ShowConfirm(QStringLiteral("Control disconnect"),
                       QStringLiteral("Are you sure you want to close the incoming connection by @1 ?"),
                       {SF_FormatID(id)}, false, 0, true, false) == MU_mrOk)
      DisconnectControl(id, CT_TReasonsToDisconnect::toDisconnect);
  });
  connect(scScrollBox_LastInboundConnList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
    if (s && s->GetControls().Count() > 0) PopListControl_->popup(scScrollBox_LastInboundConnList_->mapToGlobal(p));
  });
}

QWidget* TPrimaryForm::ConnectedControllersBox() const { return scScrollBox_LastInboundConnList_; }

void TPrimaryForm::RTCDesktopControlAddControl(const TControlRef& Control) {
  if (!Control) return;
  if (!Control->GetIpLan().isEmpty()) {
    ContinueAddControl(Control);
    return;
  }
  // The controller's addresses and names from the server, asked off the main thread.
  QPointer<TPrimaryForm> self(this);
  windowThreads_->StartShort(QStringLiteral("TPrimaryForm.RTCDesktopControlAddControl"), [self, Control] {
    // Without the answer the controller is listed with what is known of it.
    UN_Guard(QStringLiteral("TPrimaryForm.RTCDesktopControlAddControl"), [&] {
      TRestThread rest(CT_TThreadOperation::oWhois);
      rest._id_remote = Control->GetIdRemote();
      if (rest.RunAndWait(10000) && rest.get_result()) {
        Control->SetIp(rest._ipaddress_public);
        Control->SetIpLan(rest._ipaddress_lan);
        Control->SetComputerName(rest._computer_name);
        Control->SetComputerDescr(rest._computer_descr);
        Control->SetOrganizzation(rest._organization_name);
      }
    });
    QMetaObject::invokeMethod(qApp, [self, Control] {
      if (self) self->ContinueAddControl(Control);
    }, Qt::QueuedConnection);
  });
}

void TPrimaryForm::ContinueAddControl(const TControlRef& Control) {
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  const int count = s ? s->GetControls().Count() : 0;
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] ControlConnected ") + QString::number(count));
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] HideWallpaper "));
  HideWallpaper(false);
  const QString id = Control->GetIdRemote();
  GF_ShowTrayIconBalloon(trayTitle(),
                         LF_TradStr(QStringLiteral("Remote control session started by")) + QStringLiteral("*") +
                             QStringLiteral("ID: ") + SF_FormatID(id),
                         3, QStringLiteral("bi_none"));
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize InsertControlAction "));
  InsertControlAction(Control, QStringLiteral("CONNECT"));
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize AddControlsToVisibleList "));
  AddControlsToVisibleList();
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] GF_CreateNewChatRoom "));
  GF_CreateNewChatRoom(id, false);
}

void TPrimaryForm::InsertControlAction(const TControlRef& C, const QString& Action) {
  if (!GV_UserDB || !C) return;
  try {
    GV_UserDB->InsertControlAction(C->GetIdRemote(), QString(), C->GetComputerName(), C->GetComputerDescr(),
                                   C->GetOrganizzation(), C->GetIp(), C->GetIpLan(), QString(), C->GetVersionRemote(),
                                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")), Action);
  } catch (const std::exception& e) {
    log(QStringLiteral("[InsertControlAction] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TPrimaryForm::AddControlsToVisibleList() {
  Touched();
  if (!isVisible() || !scScrollBox_LastInboundConnList_) return;
  if (!_flowPanelControlConnected) {
    _flowPanelControlConnected = new QWidget(scScrollBox_LastInboundConnList_);
    _flowPanelControlConnected->setObjectName(QStringLiteral("_flowPanelControlConnected"));
    auto* l = new QVBoxLayout(_flowPanelControlConnected);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addStretch(1);
    scScrollBox_LastInboundConnList_->setWidget(_flowPanelControlConnected);
  }
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  if (!s) return;
  auto* layout = static_cast<QVBoxLayout*>(_flowPanelControlConnected->layout());
  for (const TControlRef& c : s->GetControls().ToArray()) {
    if (c->GetStatusOnInterface() != TControlStatusOnInterface::SCConnected) continue;
    const QString grouped = SF_FormatID(c->GetIdRemote());
    auto* item = new TFormLastConnItem(
        grouped, _flowPanelControlConnected,
        [this](TFormLastConnItem* it) {
          _idControlSelectedinList = it->_idhost;
          it->Highlight(true);
        },
        [this](const QString& shown) {
          GV_StatsPeerID.set(SF_RemoveSpaces(shown));
          if (const auto cl = incomingEngine_->client()) cl->GetStats(SF_RemoveSpaces(shown));
        });
    item->setObjectName(QStringLiteral("FR_LastConnControlItem_") + c->GetIdRemote());
    item->scGPLabel_LastConnDate->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm")));
    const QString org = c->GetOrganizzation();
    item->scGPLabel_IdRemote->setText(grouped + QStringLiteral(" - ") + (org.isEmpty() ? c->GetComputerName() : org));
    layout->insertWidget(layout->count() - 1, item);
    c->SetStatusOnInterface(TControlStatusOnInterface::SCDisplayed);
  }
}

void TPrimaryForm::RTCDesktopControlDeleteControl(const TControlRef& Control) {
  if (!Control) return;
  const QString id = Control->GetIdRemote();
  log(QStringLiteral("[RTCDesktopControlDeleteControl]  InsertControlAction ") + id);
  InsertControlAction(Control, QStringLiteral("DISCONNECT"));
  UpdateConnectedControlsState(id);
}

void TPrimaryForm::UpdateConnectedControlsState(const QString& ID) {
  GF_SendControlDisconnectToFileViewer(ID);
  log(QStringLiteral("[UpdateConnectedControlsState]  DeleteControlFromListBox ") + ID);
  DeleteControlFromListBox(ID);
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  const int remaining = s ? s->GetControls().Count() : 0;
  int icon = 3;
  if (remaining > 0) {
    log(QStringLiteral("[UpdateConnectedControlsState] there are ") + QString::number(remaining) +
        QStringLiteral(" controls connected "));
  } else {
    icon = 0;
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlDeleteControl] ShowWallpaper "));
    ShowWallpaper();
    if (GV_bBlockScreenOnEndSession.load()) LockAtSessionEnd();
  }
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlDeleteControl] GF_ShowTrayIconBalloon "));
  GF_ShowTrayIconBalloon(trayTitle(),
                         LF_TradStr(QStringLiteral("Remote control session ended.")) + QStringLiteral("*") +
                             QStringLiteral("ID: ") + SF_FormatID(ID),
                         icon, QStringLiteral("bi_none"));
}

void TPrimaryForm::LockAtSessionEnd() {
  // After the removals queued before it: the item of the controller that left is gone then.
  OnMain([this] {
    if (_flowPanelControlConnected) {
      for (QObject* child : _flowPanelControlConnected->children()) {
        if (dynamic_cast<TFormLastConnItem*>(child)) {
          log(QStringLiteral("[LockAtSessionEnd] controllers still listed: no lock"));
          return;
        }
      }
    }
    QString why;
    if (sessionWatch_ && sessionWatch_->LockWorkStation(why)) {
      log(QStringLiteral("[LockAtSessionEnd] LockWorkStation"));
      return;
    }
    if (!sessionWatch_)
      why = sessionWatchError_.isEmpty() ? QStringLiteral("the desktop session is not watched") : sessionWatchError_;
    log(QStringLiteral("[LockAtSessionEnd] LockWorkStation err : ") + why, true);
  }, false);
}

void TPrimaryForm::DeleteControlFromListBox(const QString& ID) {
  if (!isMainThread()) {
    QPointer<TPrimaryForm> self(this);
    QMetaObject::invokeMethod(qApp, [self, ID] {
      if (self) self->DeleteControlFromListBox(ID);
    }, Qt::QueuedConnection);
    return;
  }
  if (!ID.isEmpty()) {
    log(QStringLiteral("[DeleteControlFromListBox] ") + ID);
    try {
      if (_flowPanelControlConnected) {
        const auto items = _flowPanelControlConnected->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
          auto* item = dynamic_cast<TFormLastConnItem*>(*it);
          if (item && SF_RemoveSpaces(item->_idhost) == ID) {
            delete item;
            break;
          }
        }
      }
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.DeleteControlFromListBox] EX ") + QString::fromUtf8(e.what()), true);
    }
  }
  GF_CloseChatRoom(ID);
}

void TPrimaryForm::DisconnectControl(const QString& ID, CT_TReasonsToDisconnect Reason) {
  try {
    const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
    if (incomingEngine_ && incomingEngine_->ContainPeer(ID)) {
      const QString word = CloseWordForReason(Reason);
      if (!word.isEmpty() && s) {
        uint64_t channel = 0;
        s->SecureSendPackToPeer(ID, TPackType::PkT_TXT, word, channel, false, QByteArray(), 3000);
      }
      log(QStringLiteral("[DisconnectControl]: SendDataToPeer ") + word);
    } else {
      log(QStringLiteral("[DisconnectControl]: Peer not found ") + ID);
      UpdateConnectedControlsState(ID);
    }
    if (s) s->ReqCloseCall(ID);
  } catch (const std::exception& e) {
    log(QStringLiteral("[DisconnectControl]: Ex ") + QString::fromUtf8(e.what()));
  }
}

void TPrimaryForm::CloseAllConrtolConnection(CT_TReasonsToDisconnect Reason) {
  try {
    const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
    if (s)
      for (const TControlRef& c : s->GetControls().ToArray()) DisconnectControl(c->GetIdRemote(), Reason);
    log(QStringLiteral("[CloseAllConrtolConnection]  done "));
  } catch (const std::exception& e) {
    log(QStringLiteral("[CloseAllConrtolConnection] EX ") + QString::fromUtf8(e.what()));
  }
}

void TPrimaryForm::HideWallpaper(bool Check) {
  const auto o = security();
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  const int controllers = s ? s->GetControls().Count() : 0;
  if (o && o->AllowRemoveDesktopBackGround && (!Check || controllers > 0)) {
    log(QStringLiteral("[TPrimaryForm.HideWallpaper]"));
    GF_ShowHideWallpaper(true);
  } else {
    log(QStringLiteral("[TPrimaryForm.HideWallpaper] no hide"));
  }
}

void TPrimaryForm::RTCDesktopControlReceiveCMDAppMessage(const QString& idPeer, const QString& Msg) {
  log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] : ") + IC_Bounded(Msg));
  const bool known = Msg == QLatin1String("CAutoUpdate") || Msg == QLatin1String("CReboot") ||
                     Msg == QLatin1String("CRebPC");
  if (!known) return;
  // Only a connected controller that may control this computer updates or restarts it.
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  const bool controller = s && s->GetControls().IsControl(idPeer);
  std::shared_ptr<IPeer> peer;
  const auto c = incomingEngine_ ? incomingEngine_->client() : nullptr;
  const bool viewOnly = !c || !c->GetPeer(idPeer, peer) || !peer || peer->GetOnlyWieving();
  if (!IC_ControllerCommandAllowed(controller, viewOnly)) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] refused ") + Msg +
            QStringLiteral(" from ") + IC_Bounded(idPeer, 16),
        true);
    return;
  }
  if (Msg == QLatin1String("CReboot")) {
    QMetaObject::invokeMethod(this, [this] { RebootCorvaneRemote(); }, Qt::QueuedConnection);
  } else if (Msg == QLatin1String("CRebPC")) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] : GF_CreateCorvaneRemoteStartAtStartupTask"));
    RebootPCinSafeMode();
  } else {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveCMDAppMessage] CAutoUpdate: the update runs on the "
                       "server's command in this version"),
        true);
  }
}

// ---- clipboard ----

void TPrimaryForm::SendClipBoardTXTToPeers(const QString& Text) {
  const auto c = incomingEngine_ ? incomingEngine_->client() : nullptr;
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  if (c && s)
    for (const auto& peer : c->PeersList().ToArray()) {
      if (!peer || peer->GetIdPeer().isEmpty() || peer->GetPeerType() != TPeerType::TPType_Control) continue;
      const TClipTextRoute route = IC_ClipTextRoute(peer->GetFullversionRemote(), peer->GetShareClipboard());
      if (route == TClipTextRoute::None) continue;
      const QByteArray bytes = IC_ClipTextBytes(route, Text);
      if (route == TClipTextRoute::ClipboardSender) {
        if (!s->SecureSendClipboardToPeer(peer->GetIdPeer(), bytes, 3000))
          log(QStringLiteral("[TPrimaryForm.SendClipBoardTXTToPeers] SecureSendClipboardToPeer fails "));
      } else {
        uint64_t channel = 0;
        if (!s->SecureSendPackToPeer(peer->GetIdPeer(), TPackType::PkT_CLipTXT, QString(), channel, false, bytes,
                                     3000))
          log(QStringLiteral("[TPrimaryForm.SendClipBoardTXTToPeers] SendClipboardToPeer fails "));
      }
    }
  if (GV_ViewerList.Count() > 0 && ownSharesClipboard()) {
    const QString line = IC_ViewerClipTextLine(Text);
    for (const auto& v : GV_ViewerList.Entries()) v->SendLine(line);
  }
}

void TPrimaryForm::SendClipBoardFileToPeers(const QString& MSGJson, const QString& MSGJsonOLD) {
  if (MSGJson.isEmpty()) return;
  const auto c = incomingEngine_ ? incomingEngine_->client() : nullptr;
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  if (c && s)
    for (const auto& peer : c->PeersList().ToArray()) {
      if (!peer || peer->GetPeerType() != TPeerType::TPType_Control) continue;
      bool notShareFiles = false;
      const auto bytes =
          IC_ClipFileBytes(peer->GetFullversionRemote(), peer->GetShareClipboard(), peer->GetShareFiles(),
                           peer->GetAllowJSONFileTransfer(), MSGJson, MSGJsonOLD, &notShareFiles);
      if (notShareFiles)
        log(QStringLiteral("[TPrimaryForm.SendClipBoardFileToPeers] Peer ") + peer->GetIdPeer() +
                QStringLiteral(" not share files "),
            true);
      if (!bytes) continue;
      uint64_t channel = 0;
      s->SecureSendPackToPeer(peer->GetIdPeer(), TPackType::PkT_ClipFile, QString(), channel, false, *bytes, 3000);
    }
  if (GV_ViewerList.Count() > 0) {
    const QString line = IC_ViewerClipFileLine(MSGJson);
    const bool own = ownSharesClipboard();
    for (const auto& v : GV_ViewerList.Entries())
      if (IC_ViewerTakesClipFiles(v->_allowFileSharing.load(), v->_shareClipboard.load(), own)) v->SendLine(line);
  }
}

void TPrimaryForm::RTCDesktopControlReceiveClipboard(const std::shared_ptr<TPeer>& Sender, const QString& Format,
                                                     const QString& Values) {
  try {
    if (!Sender) return;
    QString state;
    if (WF_GetLockScreenState(state)) return;
    if (!Sender->GetShareClipboard()) {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] clipboard not shared with ") +
          Sender->GetIdPeer());
      return;
    }
    if (Sender->GetFullversionRemote() > 40301001) {
      if (Format == QLatin1String("READ")) {
        GF_SetClipboardFromCache(Sender->GetDevice());
      } else {
        const QString id = Sender->GetIdPeer();
        GV_ClipBoardReceived.update([&](TClipBoardReceived& r) { r.setClip(id, Format, Values); });
      }
      return;
    }
    if (Format != QLatin1String("CLIPTXT")) return;
    // The clipboard belongs to the main thread.
    QMetaObject::invokeMethod(qApp, [Values] {
      try {
        auto* data = new QMimeData();
        data->setData(QStringLiteral("CorvaneRemote_DataObject"), QByteArray());
        data->setText(Values);
        QGuiApplication::clipboard()->setMimeData(data);
      } catch (const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] setClip  ex ") +
                QString::fromUtf8(e.what()),
            true);
      }
    }, Qt::QueuedConnection);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveClipboard] ex ") + QString::fromUtf8(e.what()), true);
  }
}

// ---- forwarders of the interface ----

bool TPrimaryForm::GetPeer(const QString& PeerId, std::shared_ptr<TPeer>& Peer) {
  const auto c = incomingEngine_ ? incomingEngine_->client() : nullptr;
  std::shared_ptr<IPeer> found;
  if (!c || !c->GetPeer(PeerId, found)) return false;
  auto peer = std::dynamic_pointer_cast<TPeer>(found);
  if (!peer) return false;
  Peer = std::move(peer);
  return true;
}

bool TPrimaryForm::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                        uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                        int32_t MSTimeOut) {
  const auto s = incomingEngine_ ? incomingEngine_->session() : nullptr;
  return s && s->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data, MSTimeOut);
}
