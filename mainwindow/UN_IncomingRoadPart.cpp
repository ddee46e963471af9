// The incoming road of the window: its making and stopping, the road's view of the engines and
// of the window, the session engine's events, the approval dialogs and the WebRTC client's
// preparation. The controllers' list and the clipboard are in UN_IncomingRoadPartControllers.cpp.
#include "UN_IncomingRoadPart.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "QXTCControlsWatchdog.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "RTCIcePolicy.h"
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
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_MainFormVars.h"
#include "UN_ProgramState.h"
#include "UN_SessionRelays.h"
#include "UN_SignallingIce.h"
#include "UN_StringFunctions.h"
#include "UN_ViewerList.h"
#include "WebrtcClientVcl.h"

namespace {

// Forced stays false except for the statistics lines of BindClientEvents, which pass true.
void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }

}  // namespace

// The WebRTC client and the session engine of the window as the road sees them.
class TIncomingRoadPart::TEngine final : public IIncomingEngine {
 public:
  explicit TEngine(TIncomingRoadPart& Part) : part_(Part) {}
  // The client is asked for anew in each method, because the window may hold none at that moment.
  // Without one the road sees an empty engine: 0 peers, no ID contained, and the calls that return
  // nothing do nothing.
  int CountPeer() override {
    const auto c = part_.Client();
    return c ? c->CountPeer() : 0;
  }
  bool ContainPeer(const QString& Id) override {
    const auto c = part_.Client();
    return c && c->ContainPeer(Id);
  }
  void CloseCall(const QString& Id) override {
    if (const auto c = part_.Client()) c->CloseCall(Id, false);
  }
  // A missing client gives kNoEngine (-1) and not kNoEndPoint (20), so the road can tell "no
  // engine" from "all slots taken".
  int FindEndPoint() override {
    const auto c = part_.Client();
    return c ? c->FindEndPoint() : kNoEngine;
  }
  // The result comes through Done and not as a return value, because the ICE servers are looked up
  // on another thread after this call has returned.
  void InitializeClient(bool DefaultIceServers, TVideoCodec Codec, std::function<void(bool)> Done) override {
    part_.InitializeClientRTCConnection(DefaultIceServers, Codec, std::move(Done));
  }
  // Registration goes to the session engine and not to the client. The controller starts on the
  // monitor that is active at this moment; without a session nothing is registered.
  void AddPeer(const QString& Id, int EndPoint, const TPeerValues& Values, bool ForceGdiCapture) override {
    if (const auto s = part_.Session())
      s->AddPeer(Id, EndPoint, true, GV_ActiveMonitor.load(), Values, ForceGdiCapture);
  }
  void CreateOffer(const QString& Id) override {
    if (const auto c = part_.Client()) c->CreateOffer(Id);
  }
  void CreateAnswer(const QString& Id, const QString& Type, const QString& Sdp) override {
    if (const auto c = part_.Client()) c->CreateAnswer(Id, Type, Sdp);
  }
  void SetRemoteSdp(const QString& Id, const QString& Type, const QString& Sdp) override {
    if (const auto c = part_.Client()) c->SetAndReorderRemoteSDP(Id, Type, Sdp);
  }
  void AddIceCandidate(const QString& Id, const QString& Mid, const QString& Label, const QString& Candidate) override {
    if (const auto c = part_.Client()) c->AddIceCandidate(Id, Mid, Label, Candidate);
  }

 private:
  TIncomingRoadPart& part_;
};

// The engine receives the part while the part is still being constructed. That works because
// TEngine's constructor only stores the reference; it must not call into the part there.
TIncomingRoadPart::TIncomingRoadPart(IIncomingRoadHost& Host) : host_(Host), engine_(std::make_unique<TEngine>(*this)) {}

// The look-ups still running are joined (whois_); nothing queued reaches the part once it is gone.
TIncomingRoadPart::~TIncomingRoadPart() = default;

// The caller gets a shared pointer of its own, so the client stays alive through the call even if
// the window lets go of it meanwhile. Null while the window has no engines.
std::shared_ptr<TWebRtcClientVcl> TIncomingRoadPart::Client() const {
  const auto* e = host_.Engines();
  return e ? e->rtcClient : nullptr;
}

std::shared_ptr<TQXTCDesktopControl> TIncomingRoadPart::Session() const {
  const auto* e = host_.Engines();
  return e ? e->RTCDesktopControl : nullptr;
}

// On the main thread Work has already run when this returns. From any other thread it is handed
// over with a guarded pointer to the part as its owner.
void TIncomingRoadPart::OnMain(const QString& Where, std::function<void()> Work) {
  if (UN_IsMainThread()) {
    UN_Guard(Where, Work);
    return;
  }
  UN_RunOnMainThread(QPointer<QObject>(this), Where, std::move(Work));
}

// ---- creation ----

IIncomingEngine& TIncomingRoadPart::Engine() { return *engine_; }

// Must run before the first approval: ShowApproval and CloseApproval use approvalTimer_ without
// testing it. The timer is only prepared here; ShowApproval starts it.
void TIncomingRoadPart::Create() {
  // The answer of a dialog that nobody answers: checked while one is open.
  approvalTimer_ = new QTimer(host_.Window());
  // The deadline itself is kept by the road, so this step only sets how late a refusal can be
  // noticed: about 50 ms after the 30000 ms are over.
  approvalTimer_->setInterval(50);
  // The road is fetched at each tick because the window may have none. With the part as context
  // object, Qt drops the connection when the part is destroyed.
  connect(approvalTimer_, &QTimer::timeout, this, [this] {
    if (TIncomingConnection* road = host_.Road()) road->Tick();
  });
  // What the pipe server reaches besides the window, and what a new viewer pipe gets.
  TViewerListContext ctx = GV_ViewerList.Context();
  // The context is a copy of the list's present one, so fields not set here keep their values when
  // SetContext puts it back.
  ctx.PrimaryForm = host_.MainForm();
  // Asking Qt for winId creates the native window if there is none yet, so the handle is valid
  // before the window is shown.
  ctx.MHandle = uint64_t(host_.Window()->winId());
  ctx.DBPath = GV_UserDBPath.get();
  // The list's first context was made before the program knew its folder.
  ctx.Seams.IceIniFile = GV_AppPath + QStringLiteral("ICEServers.ini");
  // A function and not a fixed text: the language is looked up at the time of the call, so a later
  // change of language is followed.
  ctx.Seams.LanguageDomain = [] { return LM_LanguageObj(GV_sCurrentLanguageName, 0).Domain; };
  GV_ViewerList.SetContext(ctx);
  if (const auto server = PipeServer.get()) {
    QPointer<TIncomingRoadPart> self(this);
    // The routes are copied, extended and set back as a whole, which keeps the routes that are not
    // assigned here.
    auto routes = server->Routes.get();
    routes.SendLineToViewer = [](const QString& Id, const QString& Line) {
      int index = -1;
      // The viewer is looked up by ID for each line. The route answers false both when there is no
      // such viewer and when the line could not be sent; index is only there because the look-up
      // needs it.
      const auto v = GF_GetViewer(Id, index);
      return v && v->SendLine(Line);
    };
    routes.ViewerCount = [] { return GV_ViewerList.Count(); };
    routes.ViewerReceiveFileToClipboard = [](const QString& Id, const QString& Path, int64_t Size) {
      int index = -1;
      const auto v = GF_GetViewer(Id, index);
      return v && v->SendReceiveFileAndSendToCliboard(Path, Size);
    };
    // True means that the text was given to the session engine, not that the peer received it. The
    // guarded pointer covers a pipe message that arrives after the part is gone.
    routes.SendChatToPeer = [self](const QString& Id, const QString& Text) {
      const auto s = self ? self->Session() : nullptr;
      if (!s) return false;
      s->SendChatMessage(Id, Text);
      return true;
    };
    server->Routes.set(routes);
  }
  // The engines exist once FormCreate has run: their events are bound then.
  UN_RunOnMainThread(QPointer<QObject>(this), QStringLiteral("TPrimaryForm.StartIncomingEvents"),
                     [this] { StartEvents(); });
}

void TIncomingRoadPart::ReloadSecurityOptions() {
  auto options = LoadSecurityOptions();
  const auto dc = Session();
  // The session gets its value before the next statement, which moves options away and leaves
  // nothing to read.
  if (dc && options) dc->SetAllowChangeResolution(options->AllowChangeScreenResoultion);
  // The options are published as one read-only object, so a reader holding the former set is not
  // disturbed. A null set is allowed and means the safe defaults: approval needed, view only,
  // nothing shared.
  GV_SecurityOptions.set(std::shared_ptr<const ST_SecurityOptions>(std::move(options)));
}

void TIncomingRoadPart::StartEvents() {
  const auto dc = Session();
  // controlsWatchdog_ is created at the end of this method and so marks the events as bound: a
  // second call returns here. Without a session engine nothing is bound at all.
  if (!dc || controlsWatchdog_) return;
  // Requests are judged by this computer's options from the first one on.
  if (!GV_SecurityOptions.get()) ReloadSecurityOptions();
  const QPointer<TIncomingRoadPart> self(this);
  IIncomingRoadHost* host = &host_;
  // The control is captured by copy and self is tested again inside the queued work, since the
  // part can disappear between the event and its turn on the main thread.
  dc->OnAddControl.Set([self](const TControlRef& c) {
    UN_RunOnMainThread(QPointer<QObject>(self), QStringLiteral("TPrimaryForm.RTCDesktopControlAddControl"),
                       [self, c] {
                         if (self) self->AddControl(c);
                       });
  });
  // Unlike AddControl, this is called directly on the thread that raises the event, so
  // DeleteControl cannot assume the main thread.
  dc->OnDeleteControl.Set([self](const TControlRef& c) {
    if (self) self->DeleteControl(c);
  });
  dc->OnPeerEvent.Set([self](const QString& id, TPerrEvent ev) {
    if (!self) return;
    // Each peer event feeds the heartbeat, whatever its kind. The pointer is tested because Stop
    // takes the watchdog away while events may still arrive.
    if (self->controlsWatchdog_) self->controlsWatchdog_->PeerEvent(id, ev);
    if (ev == TPerrEvent::TPE_DropPath) {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlPeerEvent] DRAGDROP 2  GF_GetDropPath"));
      GF_GetDropPath(id);
    }
  });
  dc->OnActiveMonitorChange.Set([self, host](int index) {
    UN_Guard(QStringLiteral("TPrimaryForm.RTCDesktopControlActiveMonitorChange"), [&] {
      log(QStringLiteral("[TPrimaryForm.RTCDesktopControlActiveMonitorChange] ") + QString::number(index));
      if (!self) return;
      for (const TMainFormMonitor& m : host->Monitors())
        if (m.Index == index) {
          // The size stored here is used again by InitializeClientRTCConnection as the upper limit
          // of the video's width and height.
          GV_ScreenWidth = m.Geometry.width();
          GV_ScreenHeight = m.Geometry.height();
        }
      GV_ActiveMonitor = index;
      host->UpdateDisplaySettings();
    });
  });
  dc->OnStopStreaming.Set([self, host](int monitor) {
    UN_Guard(QStringLiteral("RTCDesktopControlStopStreaming"), [&] {
      log(QStringLiteral("[RTCDesktopControlStopStreaming] "));
      // Only the end of a monitor other than the default one changes anything. With default 0, the
      // end of monitor 2 makes 0 active again and takes over its size; the end of monitor 0 stops
      // at this line.
      if (!self || monitor == GV_DefaultMonitor.load()) return;
      GV_ActiveMonitor = GV_DefaultMonitor.load();
      for (const TMainFormMonitor& m : host->Monitors())
        if (m.Index == GV_DefaultMonitor.load()) {
          GV_ScreenWidth = m.Geometry.width();
          GV_ScreenHeight = m.Geometry.height();
        }
      log(QStringLiteral("[RTCDesktopControlStopStreaming]: UpdateDisplaySettings "));
      host->UpdateDisplaySettings();
    });
  });
  dc->OnReceiveCMDAppMessage.Set([self](const QString& id, const QString& msg) {
    if (self) self->ReceiveCMDAppMessage(id, msg);
  });
  dc->OnReceiveChatMessage.Set([](const QString&, const QString& msg) {
    const QString line = IC_ChatLineForChatWindow(msg);
    // An empty line means that the message holds nothing for the chat window, so the pipe client
    // is not troubled with it.
    if (line.isEmpty()) return;
    if (const auto server = PipeServer.get()) server->SendMSgToClient(CT_ClientType::TCT_Chat, line);
  });
  dc->OnReceiveClipboard.Set([self](const TPeerRef& sender, const QString& format, const QString& values) {
    if (self) self->ReceiveClipboard(sender, format, values);
  });
  auto* engines = host_.Engines();
  if (engines && engines->QXTCFileTrans) {
    engines->QXTCFileTrans->OnTrasnferFileHostEvent =
        [](const QString& idFile, const QString& idHost, std::int64_t fileSize, const QString& FileName,
           const QString& DestPath, TTRansferType Type, TQXTCFileTrasnferStatus Status, std::int64_t,
           std::int64_t Total, TFT_Event Event, bool OnClipboard, bool DragAndDrop) {
          // A process ID of 0 stands for no running host viewer; the progress is then dropped and
          // not kept for later.
          if (GV_PID_HostViewer.load() == 0) return;
          const TTransferReport r = IC_TransferReport(Type, Event, Status, fileSize, Total);
          GF_SendInfoFileToViewer(idFile, FileName, DestPath, r.Progress, idHost, r.Direction, r.Status, fileSize,
                                  OnClipboard, DragAndDrop);
        };
    engines->QXTCFileTrans->OnStopReceiveClipboardFiles = [] { GF_SendStopReceiveClipboardToFileViewer(); };
  }
  BindClientEvents();
  // The heartbeat of the connected controllers.
  controlsWatchdog_ = std::make_shared<TTHControlsAreConnected>(dc, nullptr);
  // Started only after the member is set, so that a peer event arriving from now on finds the
  // watchdog.
  controlsWatchdog_->Start();
}

void TIncomingRoadPart::Stop() {
  if (approvalTimer_) approvalTimer_->stop();
  // A heartbeat that closes a call, and a look-up that ends, wait for the main thread: they
  // are stopped while the main thread keeps its events going.
  std::shared_ptr<TTHControlsAreConnected> w = std::move(controlsWatchdog_);
  // A preparation of the client that ends from now on leaves it alone.
  stopped_ = true;
  // With no heartbeat, look-up or preparation left there is nothing to wait for, and the helper
  // thread is spared.
  if (!w && whois_.Count() == 0 && prepare_.Count() == 0) return;
  // The joins are done on a thread of their own because the workers may need the main thread to
  // finish; joining them there would block both sides. Capturing w by reference is valid since the
  // loop below does not leave before this thread has ended.
  TOwnedThread stopper(QStringLiteral("TPrimaryForm.StopIncomingRoad"), [this, &w] {
    if (w) w->Stop();
    whois_.JoinAll();
    prepare_.JoinAll();
  });
  // Waits in slices of 10 ms and, on the main thread, handles events for up to 10 ms between them,
  // which lets the workers' queued calls through. On another thread it only waits.
  while (!stopper.JoinFor(std::chrono::milliseconds(10)))
    if (UN_IsMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// ---- the approval dialog ----

void TIncomingRoadPart::ShowApproval(const TApprovalRequest& Request) {
  // A copy, because the answer callback runs long after this method has returned and Request may
  // be gone by then.
  const QString id = Request.Id;
  QPointer<TIncomingRoadPart> self(this);
  // A dialog of the window: a window manager keeps it above the window it belongs to.
  auto* dialog = new TFMessageIncomingConnection(Request, [self, id](const TApprovalAnswer& a) {
    TIncomingConnection* road = self ? self->host_.Road() : nullptr;
    if (road) road->Answer(id, a);
  }, host_.Window());
  // Closing deletes the dialog. The map holds guarded pointers, so an entry turns null by itself
  // and does not dangle.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  approvals_[id] = dialog;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  // Starting a running timer only restarts its 50 ms interval, so a second open dialog does no
  // harm to the first one's time-out.
  approvalTimer_->start();
  // Where the dialog's controls are on the screen (the log of a debugging session).
  auto at = [](QWidget* w) {
    // A switch is pressed on its indicator, at its left end.
    const QPoint local = qobject_cast<QCheckBox*>(w) ? QPoint(w->height() / 2, w->height() / 2) : w->rect().center();
    // Done after show(), when the dialog has its place on the screen. A switch 20 high is reported
    // at its local point 10,10; a button of 80 by 30 at 39,14.
    const QPoint c = w->mapToGlobal(local);
    return QStringLiteral("%1,%2").arg(c.x()).arg(c.y());
  };
  log(QStringLiteral("[TFMessageIncomingConnection] shown for ") + id + QStringLiteral(" Allow ") +
      at(dialog->OkButton()) + QStringLiteral(" Refuse ") + at(dialog->RefuseButton()) + QStringLiteral(" files ") +
      at(dialog->FileSharingSwitch()) + QStringLiteral(" clipboard ") + at(dialog->ClipboardSwitch()) +
      QStringLiteral(" control ") + at(dialog->RemoteControlSwitch()));
}

void TIncomingRoadPart::CloseApproval(const QString& ID) {
  auto it = approvals_.find(ID);
  if (it != approvals_.end()) {
    // Null when the user has already closed the dialog and Qt has deleted it; the entry still has
    // to be erased.
    if (it->second) it->second->close();
    approvals_.erase(it);
  }
  TIncomingConnection* road = host_.Road();
  // The timer goes on while another request waits, because its time-out depends on Tick. With no
  // road, or nobody waiting, it rests until the next ShowApproval.
  if (!road || road->WaitingCount() == 0) approvalTimer_->stop();
}

// Null both for an ID without an entry and for a dialog that has been deleted since.
TFMessageIncomingConnection* TIncomingRoadPart::ApprovalDialogOf(const QString& ID) const {
  const auto it = approvals_.find(ID);
  return it == approvals_.end() ? nullptr : it->second.data();
}

// ---- the WebRTC client ----

void TIncomingRoadPart::InitializeClientRTCConnection(bool DefaultRCServers, TVideoCodec VideoCodec,
                                                      std::function<void(bool Ready)> Done) {
  // The preparation has three stages: the client is set up here, the ICE servers are loaded on a
  // thread of prepare_, and ActivateClient finishes on the main thread. Done is answered at once
  // only when the client is not ready, otherwise from ActivateClient. It is not called when the
  // part is stopped or gone by then.
  const auto c = Client();
  if (!c || !c->ReadyForConnection()) {
    log(QStringLiteral("[InitializeClientRTCConnection] remote client not active for dll missmatch "));
    Done(false);
    return;
  }
  BindClientEvents();
  // The client is switched off before its settings change; ActivateClient switches it on again
  // once the new ones and the ICE servers are in.
  if (c->Active()) c->SetActive(false);
  // An exception here does not end the preparation. It only makes configured false, which later
  // reaches Done as "not ready".
  const bool configured = UN_Attempt(
      [&] {
        log(QStringLiteral("[InitializeClientRTCConnection] KOLT_SetVideoStreamingParameter "));
        bool requested = false;
        // The user's own stored quality is handed over beside the requested one. If it names no
        // known quality, or there is no database, VQ_NONE takes its place.
        const QString own = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("SpeedSetTuning")) : QString();
        const TQXTCVideoQualityParameter p = IC_StreamingParameters(
            GV_RequestedVideoQuality.load(), VideoQualityFromRequest(own).value_or(TQXTCVideoQualty::VQ_NONE),
            GV_AppPath + QStringLiteral("sConf.ini"), &requested);
        log(requested ? QStringLiteral("[KOLT_SetVideoStreamingParameter]: init connection with received parameter ")
                      : QStringLiteral("[KOLT_SetVideoStreamingParameter]: init connection with self parameter "));
        c->SetCameraId(999);
        c->SetAudioSource(-1);
        c->SetVideoCallEnabled(true);
        // System audio is sent only when the stored value is exactly "1"; without a database it
        // stays off.
        c->SetSystemAudioEnabled(GV_UserDB &&
                                 GV_UserDB->GetConfigValueS(QStringLiteral("EnableSystemAudio")) == "1");
        c->SetAudioCallEnabled(false);
        // Read, changed and written back, so the constraints not named here keep their values. The
        // video constraints below are handled the same way.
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
        return true;
      },
      [](const std::exception& e) {
        log(QStringLiteral("[InitializeClientRTCConnection] EX: ") + QString::fromUtf8(e.what()));
        return false;
      });
  // The ICE servers can come from the REST API: looked up on a thread of their own while the
  // main thread goes on; the client takes them and is activated back on the main thread.
  log(QStringLiteral("[InitializeClientRTCConnection] KOLT_LoadIceServers "));
  QPointer<TIncomingRoadPart> self(this);
  // Done travels by move from here to the worker and on to the main thread; the lambda is mutable
  // because it moves Done out again.
  prepare_.Start([self, DefaultRCServers, configured, Done = std::move(Done)]() mutable {
    TIceSources sources;
    sources.IniFile = GV_AppPath + QStringLiteral("ICEServers.ini");
    std::vector<TIceServerEntry> servers;
    // A failed look-up is caught on this thread and only noted, so the main thread is still
    // reached and Done gets its answer.
    const bool loaded = UN_Attempt(
        [&] {
          servers = KOLT_LoadIceServers(DefaultRCServers, sources);
          return true;
        },
        [](const std::exception& e) {
          log(QStringLiteral("[InitializeClientRTCConnection] EX: ") + QString::fromUtf8(e.what()));
          return false;
        });
    UN_RunOnMainThread(QPointer<QObject>(self), QStringLiteral("InitializeClientRTCConnection"),
                       [self, servers = std::move(servers), ok = configured && loaded, Done = std::move(Done)] {
                         // The worker may end after the part is gone, so self is tested here, on
                         // the main thread, before it is used.
                         if (self) self->ActivateClient(servers, ok, Done);
                       });
  });
}

void TIncomingRoadPart::ActivateClient(const std::vector<TIceServerEntry>& Servers, bool Configured,
                                       const std::function<void(bool Ready)>& Done) {
  // Stopped meanwhile: the client stays as it is.
  if (stopped_) return;
  const auto c = Client();
  if (!c) {
    if (Done) Done(false);
    return;
  }
  // When the set-up or the look-up failed, the client's server list is left untouched. For example
  // configured true and loaded false arrive as Configured false: the list is not cleared, the
  // client is still activated, and Done gets false.
  const bool result = Configured && UN_Attempt(
      [&] {
        // Emptied first, otherwise each preparation would add its servers to those of the one
        // before.
        c->IceServers().Clear();
        for (const TIceServerEntry& e : Servers) {
          TIceServer& s = c->IceServers().Add();
          s.Url = e.Url;
          s.UserName = e.UserName;
          s.Password = e.Password;
        }
        // Read from the settings file at each preparation, so a change counts from the next one
        // on. It has to be set before the client is activated below.
        c->SetRelayOnly(RelayOnlySetting(RelayOnlySettingsFile(GV_AppPath)));
        if (c->RelayOnly()) log(QStringLiteral("[InitializeClientRTCConnection] relay candidates only"));
        return true;
      },
      [](const std::exception& e) {
        log(QStringLiteral("[InitializeClientRTCConnection] EX: ") + QString::fromUtf8(e.what()));
        return false;
      });
  log(QStringLiteral("[InitializeClientRTCConnection]  rtcClient.Active "));
  // Activation happens whatever the result is, since the client was switched off at the start of
  // the preparation.
  c->SetActive(true);
  log(QStringLiteral("[InitializeClientRTCConnection]  rtcClient end active "));
  // Comes after the activation, so a caller that goes on with a peer and its offer finds the
  // client active.
  if (Done) Done(result);
}

void TIncomingRoadPart::BindClientEvents() {
  // Called from StartEvents and again by each preparation; it binds whichever client the window
  // holds at that time.
  const auto c = Client();
  if (!c) return;
  // Raised on the engine library's threads; the signalling connection takes writes from any
  // thread and sends them in order.
  const auto send = host_.SignallingWriter();
  // The callback holds a copy of the writer and not the part, so it touches no window object on
  // the engine's thread. Without a peer or a writer the description is dropped.
  c->OnSdpCreateSuccess.Set([send](const TPeerSender& peer, const QString& type, const QString& sdp) {
    log(QStringLiteral("[TPrimaryForm.rtcClientSdpCreateSuccess] "));
    if (peer && send) send(IC_SdpMessage(IC_OwnSignalValues(), peer->GetIdPeer(), type, sdp));
  });
  c->OnIceCandidate.Set([send](const TPeerSender& peer, int label, const QString& mid, const QString& candidate) {
    // Candidates go out one by one as they are found, each with this computer's values read afresh
    // and addressed to the peer that raised the event.
    if (peer && send) send(IC_CandidateMessage(IC_OwnSignalValues(), peer->GetIdPeer(), label, mid, candidate));
  });
  c->OnGetStats.Set([](const TPeerSender&, const QString&, std::int64_t, const QString&, const QString&,
                       const QString& value) {
    // The name is built for each report from GV_StatsPeerID and not from the peer that raised the
    // event, so a change of that ID sends later reports to another file.
    const QString file = IC_StatsFileName(GV_ProgramLogPath, GV_StatsPeerID.get());
    log(QStringLiteral("[TPrimaryForm.rtcClientGetStats] : ") + file, true);
    if (!IC_AppendStats(file, value)) log(QStringLiteral("[TPrimaryForm.rtcClientGetStats] not written"), true);
  });
}
