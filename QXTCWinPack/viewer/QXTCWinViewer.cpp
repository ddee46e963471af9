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
  const auto preset = GetVideoParameters(TQXTCVideoQualty::VQ_Medium);
  _setted_fps.store(preset.MaxFramerate);
  _setted_bitrate.store(preset.MaxBitRate);
  _EventSender = std::make_unique<TDesktopEventSender>(
      [this](QByteArray& pack) { return SendDesktopEvent(pack); },
      [this] {
        const auto p = PeerObject();
        return p && PeerHasFailed(p->GetConnectionStatus());
      },
      [this](const QString& line) { WriteLog(line, false, false); });
}

void TQXTCWinViewer::Init() {
  try {
    _RenderPanel = new TRenderPanelProxy(this, weak_from_this(),
                                         FOptions.PanelFactory ? FOptions.PanelFactory : DefaultPanelFactory());
    _RenderPanel->setVisible(true);
  } catch (const std::exception& e) {
    _RenderPanel = nullptr;
    qWarning("[TQXTCWinViewer.Create] no render panel: %s", e.what());
  }
}

TQXTCWinViewer::~TQXTCWinViewer() {
  try {
    std::unique_ptr<TTHRecordVideo> rec;
    {
      std::lock_guard l(FRecordLock);
      rec = std::move(_THRecordVideo);
    }
    if (rec) {
      WriteLog(QStringLiteral("[Destroy] _THRecordVideo "), false, false);
      rec->StopRecording();
      rec.reset();
    }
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
    if (_RenderPanel) {
      WriteLog(QStringLiteral("[Destroy] free _D2DPanel "), false, false);
      delete _RenderPanel;
      _RenderPanel = nullptr;
    }
    std::lock_guard l(FLock);
    if (_logControl) _logControl.reset();
  } catch (const std::exception& e) {
    qWarning("[Destroy] EX: %s", e.what());
  }
}

bool TQXTCWinViewer::IsMainThread() const {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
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
  if (_RenderPanel) {
    _RenderPanel->SetLogPath(path);
    _RenderPanel->SetLogActive(true);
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
  if (_RenderPanel) _RenderPanel->SetDebugOn(Value);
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

int TQXTCWinViewer::GetDesktopHostHeight() { return _RenderPanel ? _RenderPanel->DesktopHeight() : 0; }
int TQXTCWinViewer::GetDesktopHostWidth() { return _RenderPanel ? _RenderPanel->DesktopWidth() : 0; }

const std::uint8_t* TQXTCWinViewer::getImage() {
  if (!_RenderPanel) return nullptr;
  auto f = _RenderPanel->ImgBuffer();
  // The panel keeps this frame until the next one arrives; prefer the panel's ImgBuffer.
  return f ? reinterpret_cast<const std::uint8_t*>(f->Pixels.constData()) : nullptr;
}

ViewerStatus TQXTCWinViewer::Status() { return _RenderPanel ? _RenderPanel->GetStatus() : ViewerStatus::Unknow; }

TQXTC2D2Canvas_Options TQXTCWinViewer::CanvasOption() {
  if (!_RenderPanel) return {};
  return _RenderPanel->Options().value_or(TQXTC2D2Canvas_Options{});
}

void TQXTCWinViewer::SetCanvasOption(const TQXTC2D2Canvas_Options& Value) {
  if (!_RenderPanel) return;
  _RenderPanel->SetOptions(Value);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Value.BackGroundColor);
  setPalette(pal);
}

void TQXTCWinViewer::SetRenderingMode(TRenderingMode Value) {
  if (Value == _RenderingMode.load()) return;
  _RenderingMode.store(Value);
  if (!_RenderPanel) return;
  WriteLog(QStringLiteral("[SetRenderingMode] "), false, false);
  try {
    _RenderPanel->SwitchRenderMode(Value);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetRenderingMode] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  _RenderingMode.store(_RenderPanel->RenderingMode());
  CalculateAndRepaintPanel();
}

bool TQXTCWinViewer::OnlyViewing() { return _RenderPanel ? _RenderPanel->OnlyVieving() : false; }
void TQXTCWinViewer::SetOnlyViewing(bool Value) {
  if (_RenderPanel) _RenderPanel->SetOnlyVieving(Value);
}
void TQXTCWinViewer::SetOnShowMessage(TonShowMessage Value) {
  if (_RenderPanel) _RenderPanel->SetOnShowMessage(std::move(Value));
}
TViewerCursorInfo TQXTCWinViewer::ScreeCursroInfo() { return _RenderPanel ? _RenderPanel->ScreeCursroInfo() : TViewerCursorInfo{}; }
void TQXTCWinViewer::SetScreeCursroInfoRecord(const TViewerCursorInfo& Value) {
  if (_RenderPanel) _RenderPanel->SetScreeCursroInfo(Value);
}
int TQXTCWinViewer::FPS() { return _RenderPanel ? _RenderPanel->FPS() : 0; }
std::int64_t TQXTCWinViewer::ConnectionTime() { return _RenderPanel ? _RenderPanel->ConnectionTime() : 0; }
bool TQXTCWinViewer::MouseMoving() { return _RenderPanel ? _RenderPanel->GetMouseMoving() : false; }
bool TQXTCWinViewer::AlpahScreenCursor() { return _RenderPanel ? _RenderPanel->AlpahScreenCursor() : false; }
void TQXTCWinViewer::SetAlpahScreenCursor(bool Value) {
  if (_RenderPanel) _RenderPanel->SetAlpahScreenCursor(Value);
}

void TQXTCWinViewer::SetActive(bool Value) {
  _Active.store(Value);
  if (!_RenderPanel) return;
  if (!_FirstRender.load()) {
    if (Value) {
      if (Status() == ViewerStatus::Connected && !_TimeOfConnection.IsRunning()) _TimeOfConnection.Start();
    } else {
      _TimeOfConnection.Stop();
    }
  }
  _RenderPanel->SetActive(Value);
  if (Value) {
    WriteLog(QStringLiteral("[SetActive] CalculateAndRepaintPanel"), false, false);
    CalculateAndRepaintPanel();
  }
}

void TQXTCWinViewer::SetLock1To1MAX(bool Value) {
  _lock_1to1_MAX.store(Value);
  WriteLog(QStringLiteral("[setLock1To1Max] CalculateAndRepaintPanel"), false, false);
  CalculateAndRepaintPanel();
}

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

void TQXTCWinViewer::SetActiveMonitor(int Value) {
  _ActiveMonitor.store(Value);
  if (auto p = PeerObject()) p->SetActiveMonitor(Value);
}

void TQXTCWinViewer::SetVideoQuality(TQXTCVideoQualty Value) {
  _VideoQuality.store(Value);
  const auto preset = GetVideoParameters(Value);
  _setted_fps.store(preset.MaxFramerate);
  _setted_bitrate.store(preset.MaxBitRate);
}

QString TQXTCWinViewer::RecordingPath() {
  std::lock_guard l(FLock);
  return _RecordingPath;
}

void TQXTCWinViewer::SetRecordingPath(const QString& Value) {
  std::lock_guard l(FLock);
  _RecordingPath = Value;
}

QString TQXTCWinViewer::PathLastRecording() {
  std::lock_guard l(FLock);
  return _pathLastRecording;
}

std::shared_ptr<IViewerFileBrowser> TQXTCWinViewer::FileExplorer() {
  std::lock_guard l(FLock);
  return _FileExplorer;
}

void TQXTCWinViewer::SetFileExplorer(std::shared_ptr<IViewerFileBrowser> Value) {
  std::lock_guard l(FLock);
  _FileExplorer = std::move(Value);
}

TQXTCScreenResolutions TQXTCWinViewer::ScreenSettings() {
  std::lock_guard l(FLock);
  return _ScreenSettings;
}

TNotifyEvent TQXTCWinViewer::GetOnDblClick() { return OnDblClick; }

void TQXTCWinViewer::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  if (OnDblClick) OnDblClick();
}

// ---- status machine ----------------------------------------------------------------------

void TQXTCWinViewer::Connect(const QString& IdRemote, ViewerStatus NewStatus) {
  SetIdRemoteHost(IdRemote);
  if (!_RenderPanel) return;
  SetStatus(NewStatus);
  std::lock_guard l(FSupervisionLock);
  if (!_SupervisionStarted && FOptions.StartSupervision) {
    _SupervisionStarted = true;
    _THControConnection = std::make_unique<TTHControlConnection>(weak_from_this(), FClock);
  }
}

void TQXTCWinViewer::SetStatus(ViewerStatus Value) {
  if (!_RenderPanel) {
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
          RequestMonitorResolutions();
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
  const ViewerStatus previous = _RenderPanel->GetStatus();
  bool CanChange = true;
  line("[SetStatus] OnStatusChanging");
  if (OnStatusChanging) OnStatusChanging(this, previous, Value, CanChange);
  if (!CanChange) return;
  _RenderPanel->SetStatus(Value);
  line("[SetStatus] start CalculateAndRepaintPanel");
  CalculateAndRepaintPanel();
  line("[SetStatus] end CalculateAndRepaintPanel");
}

void TQXTCWinViewer::DisconnectedByTheHost(TReasonsToDisconnect Reason) {
  WriteLog(QStringLiteral("[DisconnectedByTheHost] Received"), false, false);
  if (!_RenderPanel) return;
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
  CalculateAndRepaintPanel();
}

void TQXTCWinViewer::SetDesktopLocked() {
  SetStatus(ViewerStatus::WinLocked);
  WriteLog(QStringLiteral("[SetDesktopLocked] CalculateAndRepaintPanel"), false, false);
  CalculateAndRepaintPanel();
}

void TQXTCWinViewer::SetDesktopUnlocked() {
  SetStatus(ViewerStatus::Connected);
  WriteLog(QStringLiteral("[SetDesktopUnlocked] CalculateAndRepaintPanel"), false, false);
  CalculateAndRepaintPanel();
}

void TQXTCWinViewer::Disconnect() {
  _closing.store(true);
  _Active.store(false);
  _TimeOfConnection.Reset();
}
