#include "QXTCWinViewer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPalette>
#include <QThread>

#include <exception>

#include "QXTCClass.h"
#include "QXTCVideoQuality.h"
#include "QXTCViewerSupervision.h"
#include "RTCInterfaces.h"
#include "RTCTPeerClass.h"
#include "KeyboardLayout.h"
#include "UN_ThreadKit.h"

// ---- the parts' view of the viewer -------------------------------------------------------

class TQXTCWinViewer::TFramesHost final : public IViewerFramesHost {
 public:
  explicit TFramesHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  std::weak_ptr<IWinViewer> Viewer() override { return V.weak_from_this(); }
  IWinViewer* Sender() override { return &V; }
  void WriteLog(const QString& text, bool isError, bool force) override { V.WriteLog(text, isError, force); }
  void SetStatus(ViewerStatus Value) override { V.SetStatus(Value); }
  std::shared_ptr<IPeer> Peer() override { return V.PeerObject(); }
  bool SecureSendText(const QString& Text, const QString& FailLine) override {
    return V.SecureSendText(Text, FailLine);
  }
  TStopwatch& TimeOfConnection() override { return V._TimeOfConnection; }
  TStopwatch& TimeStartWithoutFrame() override { return V._TimeStartWithoutFrame; }
  void FrameShown() override { V.FRecording->FrameShown(); }

 private:
  TQXTCWinViewer& V;
};

class TQXTCWinViewer::TRecordingHost final : public IViewerRecordingHost {
 public:
  explicit TRecordingHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  std::weak_ptr<IWinViewer> Viewer() override { return V.weak_from_this(); }
  IWinViewer* Sender() override { return &V; }
  void WriteLog(const QString& text, bool isError, bool force) override { V.WriteLog(text, isError, force); }
  std::shared_ptr<IDesktopControl> DesktopControl() override { return V.GetDesktopControl(); }
  QString Id() override { return V.GetID(); }
  QString LogPath() override { return V.LogPath(); }
  bool LogActive() override { return V.LogActive(); }
  int DesktopWidth() override { return V.FFrames->GetDesktopHostWidth(); }
  int DesktopHeight() override { return V.FFrames->GetDesktopHostHeight(); }
  TFrameData CurrentFrame() override {
    TRenderPanelProxy* panel = V.FFrames->RenderPanel();
    return panel ? panel->ImgBuffer() : nullptr;
  }
  int Fps() override { return V.FFrames->SettedFPS(); }
  int Bitrate() override { return V.FFrames->SettedBitrate(); }

 private:
  TQXTCWinViewer& V;
};

class TQXTCWinViewer::TClipboardHost final : public IViewerClipboardHost {
 public:
  explicit TClipboardHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  void WriteLog(const QString& text, bool isError, bool force) override { V.WriteLog(text, isError, force); }
  std::shared_ptr<IPeer> Peer() override { return V.PeerObject(); }
  std::shared_ptr<IDesktopControl> DesktopControl() override { return V.GetDesktopControl(); }
  bool SecureSendText(const QString& Text, const QString& FailLine) override {
    return V.SecureSendText(Text, FailLine);
  }
  bool SendPeerText(const QString& Text) override { return V.SendPeerText(Text); }
  bool OnlyViewing() override { return V.FFrames->OnlyViewing(); }
  void MarkRunningAutoUpdate() override { V._RunningAutoUpdate.store(true); }

 private:
  TQXTCWinViewer& V;
};

class TQXTCWinViewer::TFilesHost final : public IViewerFilesHost {
 public:
  explicit TFilesHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  void WriteLog(const QString& text, bool isError, bool force) override { V.WriteLog(text, isError, force); }
  bool OnlyViewing() override { return V.FFrames->OnlyViewing(); }
  bool IsPeerConnected() override { return V.IsPeerConnected(); }

 private:
  TQXTCWinViewer& V;
};

std::shared_ptr<TQXTCWinViewer> TQXTCWinViewer::Create(QWidget* Parent, TViewerOptions Options) {
  // The last owner may let go on any thread: the widget is always deleted on the main thread.
  std::shared_ptr<TQXTCWinViewer> v(new TQXTCWinViewer(Parent, std::move(Options)), [](TQXTCWinViewer* p) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
      delete p;
    } else {
      UN_RunOnMainThread(app, QStringLiteral("TQXTCWinViewer"), [p] { delete p; });
    }
  });
  v->Init();
  return v;
}

TQXTCWinViewer::TQXTCWinViewer(QWidget* Parent, TViewerOptions Options)
    : QWidget(Parent),
      FOptions(std::move(Options)),
      FClock(FOptions.Clock ? FOptions.Clock : DefaultViewerClock()),
      _TimeOfConnection(FClock),
      _TimeStartWithoutFrame(FClock),
      _TimeStartConnecting(FClock),
      _TimerDownReconnect(FClock),
      _TimerSecPassedFromReconnectAttempt(FClock) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  _version = UT_GetAppVersion();
  _lastContact = ViewerLocalNow(*FClock);
  FFrames = std::make_unique<TViewerFrames>(this, std::make_unique<TFramesHost>(*this));
  FRecording = std::make_unique<TViewerRecording>(std::make_unique<TRecordingHost>(*this), FClock);
  FClipboard = std::make_unique<TViewerClipboard>(std::make_unique<TClipboardHost>(*this));
  FFiles = std::make_unique<TViewerFiles>(std::make_unique<TFilesHost>(*this));
  _EventSender = std::make_unique<TDesktopEventSender>(
      [this](QByteArray& pack) { return SendDesktopEvent(pack); },
      [this] {
        const auto p = PeerObject();
        return p && PeerHasFailed(p->GetConnectionStatus());
      },
      [this](const QString& line) { WriteLog(line, false, false); });
}

void TQXTCWinViewer::Init() { FFrames->CreatePanel(FOptions.PanelFactory); }

TQXTCWinViewer::~TQXTCWinViewer() {
  try {
    FRecording->Shutdown();
    {
      std::lock_guard l(FLock);
      _Peer.reset();
    }
    WriteLog(QStringLiteral("[Destroy] Free _CanvasOption "), false, false);
    _closing.store(true);
    // Without a peer the event in hand ends at its next attempt; what is queued goes.
    _EventSender->Stop();
    std::unique_ptr<TTHControlConnection> supervision;
    {
      std::lock_guard l(FSupervisionLock);
      supervision = std::move(_THControConnection);
    }
    if (supervision) {
      supervision->StopExecution();
      supervision.reset();
    }
    FFrames->DeletePanel();
    std::lock_guard l(FLock);
    if (_logControl) _logControl.reset();
  } catch (const std::exception& e) {
    qWarning("[Destroy] EX: %s", e.what());
  }
}

// ---- log ---------------------------------------------------------------------------------

void TQXTCWinViewer::WriteLog(const QString& text, bool isError, bool force) {
  if (!_logActive.load()) return;
  if (!(isError || _debugOn.load() || force)) return;
  std::function<void(const QString&)> tap;
  {
    std::lock_guard l(FLock);
    if (!_logControl) return;
    _logControl->Log(text);
    tap = FLogTap;
  }
  if (tap) tap(text);
}

void TQXTCWinViewer::SetLogTap(std::function<void(const QString&)> Tap) {
  std::lock_guard l(FLock);
  FLogTap = std::move(Tap);
}

void TQXTCWinViewer::SetLogActive(bool Value) {
  _logActive.store(Value);
  if (!Value) return;
  QString path;
  {
    std::lock_guard l(FLock);
    if (!_logControl)
      _logControl = std::make_unique<TTxtFileLog>(_LogPath + QStringLiteral("QXTC_WView"), QStringLiteral(".log"), true);
    path = _LogPath;
  }
  if (FFrames->RenderPanel()) {
    FFrames->RenderPanel()->SetLogPath(path);
    FFrames->RenderPanel()->SetLogActive(true);
  }
}

QString TQXTCWinViewer::LogPath() {
  std::lock_guard l(FLock);
  return _LogPath;
}

void TQXTCWinViewer::SetLogPath(const QString& Value) {
  std::lock_guard l(FLock);
  _LogPath = Value;
}

void TQXTCWinViewer::SetDebugOn(bool Value) {
  _debugOn.store(Value);
  if (FFrames->RenderPanel()) FFrames->RenderPanel()->SetDebugOn(Value);
}

// ---- identity, peer, host ----------------------------------------------------------------

QString TQXTCWinViewer::GetID() {
  std::lock_guard l(FLock);
  return _idRemoteHost;
}

QString TQXTCWinViewer::IdRemoteHost() { return GetID(); }

void TQXTCWinViewer::SetIdRemoteHost(const QString& Value) {
  std::lock_guard l(FLock);
  _idRemoteHost = Value;
}

void TQXTCWinViewer::SetPeer(const TPeerRef& Value) { SetPeerObject(Value); }

void TQXTCWinViewer::SetPeerObject(const std::shared_ptr<IPeer>& Value) {
  {
    std::lock_guard l(FLock);
    _Peer = Value;
  }
  _RunningAutoUpdate.store(false);
}

std::shared_ptr<IPeer> TQXTCWinViewer::PeerObject() {
  std::lock_guard l(FLock);
  return _Peer;
}

TPeerRef TQXTCWinViewer::GetPeer() { return std::dynamic_pointer_cast<TPeer>(PeerObject()); }

void TQXTCWinViewer::SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) {
  std::lock_guard l(FLock);
  _DesktopControl = Value;
}

bool TQXTCWinViewer::IsPeerConnected() {
  auto p = PeerObject();
  if (!p) return false;
  // ICE reports a finished check as COMPLETED: the connection is up in both states.
  const auto status = p->GetConnectionStatus();
  return status == TPeerConnectionStatus::pcCONNECTED || status == TPeerConnectionStatus::pcCOMPLETED;
}

QString TQXTCWinViewer::DeviceKind() { return _HostPC ? _HostPC->getDevice() : QString(); }

bool TQXTCWinViewer::SendLogonInfoStatusMessage(const QString& Value) {
  auto dc = GetDesktopControl();
  return dc ? dc->SendLogonInfoStatusMessage(GetID(), Value) : false;
}

QString TQXTCWinViewer::LastContact() {
  std::lock_guard l(FLock);
  return _lastContact.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

void TQXTCWinViewer::SetLastContact() {
  const QDateTime now = ViewerLocalNow(*FClock);
  std::lock_guard l(FLock);
  _lastContact = now;
}

void TQXTCWinViewer::SetRemoteContact() {
  _CFreezeCheck.store(0);
  _ReconnectAttempt.store(0);
  std::lock_guard l(FLock);
  _lastContact = ViewerLocalNow(*FClock);
}

QString TQXTCWinViewer::AccountId() {
  std::lock_guard l(FLock);
  return _AccountId;
}

void TQXTCWinViewer::SetAccountId(const QString& Value) {
  std::lock_guard l(FLock);
  _AccountId = Value;
}

bool TQXTCWinViewer::SupervisionRunning() {
  std::lock_guard l(FSupervisionLock);
  return _THControConnection && !_THControConnection->Finished();
}

// ---- panel-backed properties -------------------------------------------------------------

ViewerStatus TQXTCWinViewer::Status() { return FFrames->Status(); }

void TQXTCWinViewer::SetisRDPGUI(bool Value) {
  _isRDPGUI.store(Value);
  if (Value && Status() != ViewerStatus::Connected) {
    WriteLog(QStringLiteral("[SetRDPGUI] Status = Connected "), false, false);
    SetStatus(ViewerStatus::Connected);
  } else if (!Value && Status() != ViewerStatus::RDPMinimized) {
    SetStatus(ViewerStatus::RDPMinimized);
  }
}

void TQXTCWinViewer::SetCapsLockActive(bool Value) {
  if (Value != _CapsLockActive.load()) {
    _StatusCapsLockChanged.store(true);
    _CapsLockActive.store(Value);
  }
}

TNotifyEvent TQXTCWinViewer::GetOnDblClick() { return OnDblClick; }

void TQXTCWinViewer::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FFrames->CalculateAndRepaintPanel();
}

void TQXTCWinViewer::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  if (OnDblClick) OnDblClick();
}

// ---- status machine ----------------------------------------------------------------------

void TQXTCWinViewer::Connect(const QString& IdRemote, ViewerStatus NewStatus) {
  SetIdRemoteHost(IdRemote);
  if (!FFrames->HasRenderPanel()) return;
  SetStatus(NewStatus);
  std::lock_guard l(FSupervisionLock);
  if (!_SupervisionStarted && FOptions.StartSupervision) {
    _SupervisionStarted = true;
    _THControConnection = std::make_unique<TTHControlConnection>(weak_from_this(), FClock);
  }
}

void TQXTCWinViewer::SetStatus(ViewerStatus Value) {
  if (!FFrames->HasRenderPanel()) {
    WriteLog(QStringLiteral("[SetStatus] :_D2DPanel nil "), false, false);
    return;
  }
  auto line = [this](const char* t) { WriteLog(QString::fromUtf8(t), false, false); };
  switch (Value) {
    case ViewerStatus::Disconnected:
      line("[SetStatus] : Disconnected");
      break;
    case ViewerStatus::Connecting:
      line("[SetStatus] : Connecting");
      break;
    case ViewerStatus::Connected:
      line("[SetStatus] : Connected");
      _ReconnectAttempt.store(0);
      _TimerSecPassedFromReconnectAttempt.Reset();
      if (_reconnecting.exchange(false)) {
        try {
          FFrames->RequestMonitorResolutions();
          line("[SetStatus]: Connected - Reconnectiong sending info");
          if (OnReconnectedToHost) OnReconnectedToHost(this);
        } catch (const std::exception& e) {
          WriteLog(QStringLiteral("[SetStatus]: Connected - EX ") + QString::fromUtf8(e.what()), false, false);
        }
      }
      break;
    case ViewerStatus::Disconnecting:
      line("[SetStatus] : Disconnecting");
      break;
    case ViewerStatus::Freezed:
      line("[SetStatus] : Freezed");
      break;
    case ViewerStatus::Unknow:
      line("[SetStatus] : Unknow");
      break;
    case ViewerStatus::DisconnectedByHost:
      line("[SetStatus] : DisconnectedByHost");
      break;
    case ViewerStatus::WinLocked:
      line("[SetStatus] : WinLocked");
      break;
    case ViewerStatus::RDPMinimized:
      line("[SetStatus] : RDPMinimized");
      break;
    case ViewerStatus::DisconnectedToUpdate:
      line("[SetStatus] : DisconnectedToUpdate");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::TryToReconnect:
      line("[SetStatus] : TryToReconnect");
      _reconnecting.store(true);
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToRestart:
      line("[SetStatus] : DisconnectedToRestart");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::AutoConnectionFailed:
      line("[SetStatus] : AutoConnectionFailed");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToInstallService:
      line("[SetStatus] : DisconnectedToInstallService ");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::ChangingScreen:
      line("[SetStatus] :ChangingScreen ");
      break;
    case ViewerStatus::DisconnectedToChangeDisplaySettings:
      line("[SetStatus] :ChangeDisplaySettings ");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToRestartSystem:
      line("[SetStatus] : DisconnectedToRestartSystem ");
      _TimerDownReconnect.Reset();
      break;
    case ViewerStatus::DisconnectedToChangeIDUser:
    case ViewerStatus::ConnectionFailed:
      line("[SetStatus] : not setted ");
      break;
  }
  const ViewerStatus previous = FFrames->RenderPanel()->GetStatus();
  bool CanChange = true;
  line("[SetStatus] OnStatusChanging");
  if (OnStatusChanging) OnStatusChanging(this, previous, Value, CanChange);
  if (!CanChange) return;
  FFrames->RenderPanel()->SetStatus(Value);
  line("[SetStatus] start CalculateAndRepaintPanel");
  FFrames->CalculateAndRepaintPanel();
  line("[SetStatus] end CalculateAndRepaintPanel");
}

void TQXTCWinViewer::DisconnectedByTheHost(TReasonsToDisconnect Reason) {
  WriteLog(QStringLiteral("[DisconnectedByTheHost] Received"), false, false);
  if (!FFrames->HasRenderPanel()) return;
  switch (Reason) {
    case TReasonsToDisconnect::toUpdate:
      SetStatus(ViewerStatus::DisconnectedToUpdate);
      break;
    case TReasonsToDisconnect::toRestart:
      SetStatus(ViewerStatus::DisconnectedToRestart);
      break;
    case TReasonsToDisconnect::toDisconnect:
      SetStatus(ViewerStatus::DisconnectedByHost);
      break;
    case TReasonsToDisconnect::toIstallService:
      SetStatus(ViewerStatus::DisconnectedToInstallService);
      break;
    case TReasonsToDisconnect::toChangeDisplaySettings:
      SetStatus(ViewerStatus::DisconnectedToChangeDisplaySettings);
      break;
    case TReasonsToDisconnect::toRestartSystem:
      SetStatus(ViewerStatus::DisconnectedToRestartSystem);
      break;
  }
}

void TQXTCWinViewer::ConnectionFailed() {
  SetStatus(ViewerStatus::ConnectionFailed);
  WriteLog(QStringLiteral("[ConnectionFailed] CalculateAndRepaintPanel "), false, false);
  FFrames->CalculateAndRepaintPanel();
}

void TQXTCWinViewer::SetDesktopLocked() {
  SetStatus(ViewerStatus::WinLocked);
  WriteLog(QStringLiteral("[SetDesktopLocked] CalculateAndRepaintPanel"), false, false);
  FFrames->CalculateAndRepaintPanel();
}

void TQXTCWinViewer::SetDesktopUnlocked() {
  SetStatus(ViewerStatus::Connected);
  WriteLog(QStringLiteral("[SetDesktopUnlocked] CalculateAndRepaintPanel"), false, false);
  FFrames->CalculateAndRepaintPanel();
}

void TQXTCWinViewer::Disconnect() {
  _closing.store(true);
  FFrames->SetActiveFlag(false);
  _TimeOfConnection.Reset();
}
