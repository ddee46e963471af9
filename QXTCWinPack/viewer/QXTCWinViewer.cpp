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
      _Link(std::make_unique<TViewerLink>(std::make_unique<TLinkHost>(*this), FClock, FOptions.StartSupervision)) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  const auto preset = GetVideoParameters(TQXTCVideoQualty::VQ_Medium);
  _setted_fps.store(preset.MaxFramerate);
  _setted_bitrate.store(preset.MaxBitRate);
  _Input = std::make_unique<TViewerInput>(std::make_unique<TInputHost>(*this), FClock, FOptions.KeyboardLayout);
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
    _Link->ReleasePeer();
    WriteLog(QStringLiteral("[Destroy] Free _CanvasOption "), false, false);
    _Link->MarkClosing();
    // Without a peer the event in hand ends at its next attempt; what is queued goes.
    _Input->StopEvents();
    _Link->StopSupervision();
    if (_RenderPanel) {
      WriteLog(QStringLiteral("[Destroy] free _D2DPanel "), false, false);
      delete _RenderPanel;
      _RenderPanel = nullptr;
    }
    _Link->CloseLog();
  } catch (const std::exception& e) {
    qWarning("[Destroy] EX: %s", e.what());
  }
}

bool TQXTCWinViewer::IsMainThread() const {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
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
      if (_Link->Status() == ViewerStatus::Connected && !_Link->TimeOfConnection().IsRunning())
        _Link->TimeOfConnection().Start();
    } else {
      _Link->TimeOfConnection().Stop();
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

void TQXTCWinViewer::SetActiveMonitor(int Value) {
  _ActiveMonitor.store(Value);
  if (auto p = _Link->PeerObject()) p->SetActiveMonitor(Value);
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

void TQXTCWinViewer::SetPeer(const TPeerRef& Value) { _Link->SetPeerObject(Value); }

TNotifyEvent TQXTCWinViewer::GetOnDblClick() { return OnDblClick; }

void TQXTCWinViewer::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  if (OnDblClick) OnDblClick();
}

// ---- the parts' hosts --------------------------------------------------------------------

struct TQXTCWinViewer::TLinkHost final : IViewerLinkHost {
  explicit TLinkHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  IWinViewer* Viewer() override { return &V; }
  std::weak_ptr<IWinViewer> WeakViewer() override { return V.weak_from_this(); }
  bool HasPanel() override { return V._RenderPanel != nullptr; }
  ViewerStatus PanelStatus() override { return V._RenderPanel->GetStatus(); }
  void SetPanelStatus(ViewerStatus Value) override { V._RenderPanel->SetStatus(Value); }
  void SetPanelAttempt(const QString& Text) override { V._RenderPanel->SetAttemptMSG(Text); }
  void SetPanelCountDown(const QString& Text) override { V._RenderPanel->SetCounterMsg(Text); }
  void SetPanelLog(const QString& Path) override {
    V._RenderPanel->SetLogPath(Path);
    V._RenderPanel->SetLogActive(true);
  }
  void SetPanelDebug(bool Value) override { V._RenderPanel->SetDebugOn(Value); }
  void CalculateAndRepaintPanel() override { V.CalculateAndRepaintPanel(); }
  void RequestMonitorResolutions() override { V.RequestMonitorResolutions(); }
  int FPS() override { return V.FPS(); }
  bool Active() override { return V._Active.load(); }
  void Deactivate() override { V._Active.store(false); }
  TQXTCWinViewer& V;
};

struct TQXTCWinViewer::TInputHost final : IViewerInputHost {
  explicit TInputHost(TQXTCWinViewer& Viewer) : V(Viewer) {}
  std::shared_ptr<IPeer> PeerObject() override { return V._Link->PeerObject(); }
  TPeerRef GetPeer() override { return V._Link->GetPeer(); }
  bool IsPeerConnected() override { return V._Link->IsPeerConnected(); }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return V._Link->GetDesktopControl(); }
  QString GetID() override { return V._Link->GetID(); }
  QString DeviceKind() override { return V._Link->DeviceKind(); }
  int DesktopWidth() override { return V.GetDesktopHostWidth(); }
  int DesktopHeight() override { return V.GetDesktopHostHeight(); }
  bool OnlyViewing() override { return V.OnlyViewing(); }
  void WriteLog(const QString& text, bool isError, bool force) override { V._Link->WriteLog(text, isError, force); }
  TQXTCWinViewer& V;
};
