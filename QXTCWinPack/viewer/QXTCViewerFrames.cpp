/*
 * Drives the viewer's picture: it owns the render panel, feeds it frames and desktop sizes, fits
 * it into the owner widget and exchanges monitor, privacy and quality commands with the host. A
 * frame passes the activity and status checks in SetFrame, may turn the connection to Connected,
 * and then reaches the panel and FrameShown. Layout ends in CalculateAndRepaintPanel, which moves
 * itself to the main thread. Flags are atomics, the screen settings sit under FLock, and the panel
 * exists only between CreatePanel and DeletePanel, so its users test the pointer first.
 */
#include "QXTCViewerFrames.h"

#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <cmath>
#include <exception>

#include "QXTCGlobalFunctions.h"
#include "QXTCVideoQuality.h"
#include "RTCInterfaces.h"
#include "UN_ThreadKit.h"

namespace {
// Free texts that travel inside "|"-separated fields: a "|" would shift the fields.
QString FieldText(const QString& s) {
  QString r = s;
  r.replace(QLatin1Char('|'), QChar(0x00A6));
  return r;
}
}  // namespace

TViewerFrames::TViewerFrames(QWidget* Owner, std::unique_ptr<IViewerFramesHost> Host)
    : FOwner(Owner), FHost(std::move(Host)) {
  // The same preset as the initial _VideoQuality, so quality and rates agree before anyone sets
  // them.
  const auto preset = GetVideoParameters(TQXTCVideoQualty::VQ_Medium);
  _setted_fps.store(preset.MaxFramerate);
  _setted_bitrate.store(preset.MaxBitRate);
}

TViewerFrames::~TViewerFrames() = default;

void TViewerFrames::CreatePanel(const TPanelFactory& Factory) {
  try {
    // An empty factory selects the default one. If construction throws, the pointer ends up null
    // and the object goes on without a picture.
    _RenderPanel = new TRenderPanelProxy(FOwner, FHost->Viewer(), Factory ? Factory : DefaultPanelFactory());
    _RenderPanel->setVisible(true);
  } catch (const std::exception& e) {
    _RenderPanel = nullptr;
    qWarning("[TQXTCWinViewer.Create] no render panel: %s", e.what());
  }
}

void TViewerFrames::DeletePanel() {
  if (_RenderPanel) {
    WriteLog(QStringLiteral("[Destroy] free _D2DPanel "), false, false);
    delete _RenderPanel;
    // Cleared so that later calls take their no-panel path instead of reaching the deleted widget.
    _RenderPanel = nullptr;
  }
}

ViewerStatus TViewerFrames::Status() { return _RenderPanel ? _RenderPanel->GetStatus() : ViewerStatus::Unknow; }

// ---- frames ------------------------------------------------------------------------------

void TViewerFrames::SetFrame(const void* Value, qint64 Length) {
  if (!_Active.load()) return;
  // Cleared even without a panel. From here on SetActive may start and stop the connection clock.
  _FirstRender.store(false);
  if (!_RenderPanel) return;
  const ViewerStatus s = Status();
  // A frame counts as first when the panel is neither Connected nor RDPMinimized and no screen
  // change is under way. During a screen change the frame must not announce a new connection.
  const bool first = s != ViewerStatus::Connected && s != ViewerStatus::RDPMinimized && !_ChangingScreen.load();
  if (first)
    WriteLog(QStringLiteral("[SetFrame] : First frame recived %1x%2").arg(GetDesktopHostWidth()).arg(GetDesktopHostHeight()),
             false, false);
  // Both clocks are handled before the status check below, so a frame that arrives while minimized
  // still proves the connection alive, although it is not drawn.
  if (FHost->TimeStartWithoutFrame().IsRunning()) FHost->TimeStartWithoutFrame().Reset();
  if (!FHost->TimeOfConnection().IsRunning()) FHost->TimeOfConnection().Start();
  // Frames in the RDPMinimized state stop here, as do those during a screen change while the
  // status is not Connected.
  if (!(s == ViewerStatus::Connected || first)) return;
  _ConnectedToHost.store(true);
  _RenderPanel->SetActive(true);
  if (first) {
    WriteLog(QStringLiteral("[SetFrame] Status = Connected "), false, false);
    // The status changes before the frame is handed over, so the panel receives the first picture
    // after the viewer was told it is connected.
    FHost->SetStatus(ViewerStatus::Connected);
  }
  _RenderPanel->SetFrame(Value, Length);
  // A null Value still goes to the panel, but FrameShown is not called because there is no picture
  // to record.
  if (Value == nullptr) return;
  FHost->FrameShown();
}

bool TViewerFrames::SetDesktop(int IMGWidth, int IMGHeight) {
  // The result says only that a panel existed. From another thread, true means the size was queued
  // and GetDesktopHostWidth may still return the old one.
  if (!_RenderPanel) return false;
  if (UN_IsMainThread()) {
    DoSetDesktop(IMGWidth, IMGHeight);
  } else {
    UN_RunOnMainThread(FOwner, QStringLiteral("SetDesktop"), [this, IMGWidth, IMGHeight] {
      WriteLog(QStringLiteral("[SetDesktop] queue SetDesktop %1x%2").arg(IMGWidth).arg(IMGHeight), false, false);
      DoSetDesktop(IMGWidth, IMGHeight);
    });
  }
  return true;
}

void TViewerFrames::DoSetDesktop(int W, int H) {
  // Tested again because a queued call can run after DeletePanel.
  if (!_RenderPanel) return;
  WriteLog(QStringLiteral("[SetDesktop] CalculateAndRepaintPanel SetDesktop%1x%2").arg(W).arg(H), false, false);
  // The layout is redone only when the panel's SetDesktop returns true.
  if (_RenderPanel->SetDesktop(W, H)) {
    WriteLog(QStringLiteral("[SetDesktop] CalculateAndRepaintPanel"), false, false);
    CalculateAndRepaintPanel();
  }
}

// A zero size, from a missing panel or after ResetDesktop, makes CalculateAndRepaintPanel lay out
// by the owner's own size.
int TViewerFrames::GetDesktopHostHeight() { return _RenderPanel ? _RenderPanel->DesktopHeight() : 0; }
int TViewerFrames::GetDesktopHostWidth() { return _RenderPanel ? _RenderPanel->DesktopWidth() : 0; }

const std::uint8_t* TViewerFrames::getImage() {
  if (!_RenderPanel) return nullptr;
  auto f = _RenderPanel->ImgBuffer();
  // The panel keeps this frame until the next one arrives; prefer the panel's ImgBuffer.
  return f ? reinterpret_cast<const std::uint8_t*>(f->Pixels.constData()) : nullptr;
}

// Fits a picture of a by b into the client area, keeping its proportions and centring it. The
// height is tried first. For 1920x1080 in 1280x1024, height 1024 gives width 1820, which is too
// wide, so width 1280 gives height 720 and the rectangle starts at (0, 152).
QRect TViewerFrames::FitPanel(int a, int b, int ViewerHeight, int ClientWidth, int ClientHeight, bool Connected,
                              bool Lock1To1) {
  // Avoids a division by zero. The null rectangle is invalid, so CalculateAndRepaintPanel leaves
  // the panel's geometry alone.
  if (a <= 0 || b <= 0) return QRect();
  const double ratio = double(a) / double(b);
  int h = ViewerHeight;
  int w = int(std::nearbyint(h * ratio));
  if (w > ClientWidth) {
    w = ClientWidth;
    h = int(std::nearbyint(ClientWidth / ratio));
  }
  // The lock only prevents enlargement. An 800x600 desktop in 1280x1024 would grow to 1280x960;
  // locked, it stays 800x600 at (240, 212). A picture already scaled down is not touched.
  if (Connected && Lock1To1 && (h > b || w > a)) {
    w = a;
    h = b;
  }
  return QRect((ClientWidth - w) / 2, (ClientHeight - h) / 2, w, h);
}

void TViewerFrames::CalculateAndRepaintPanel() {
  if (!UN_IsMainThread()) {
    // Queues this same method, so the status and sizes are read when it runs on the main thread,
    // not when it was asked for.
    UN_RunOnMainThread(FOwner, QStringLiteral("CalculateAndRepaintPanel"), [this] { CalculateAndRepaintPanel(); });
    return;
  }
  if (!_RenderPanel) return;
  try {
    const ViewerStatus s = Status();
    const int dw = GetDesktopHostWidth(), dh = GetDesktopHostHeight();
    int a = FOwner->width(), b = FOwner->height();
    // The desktop's size is the reference only when connected or changing screens, and only if
    // both sides are at least 1. Otherwise the owner's size stays, and FitPanel then returns the
    // whole client area: 1280x1024 gives ratio 1.25 and width 1280 again.
    if (!((s != ViewerStatus::Connected && !_ChangingScreen.load()) || dw < 1 || dh < 1)) {
      a = dw;
      b = dh;
    }
    const QRect r = FitPanel(a, b, FOwner->height(), FOwner->width(), FOwner->height(), s == ViewerStatus::Connected,
                             _lock_1to1_MAX.load());
    // An unchanged rectangle is not set again, which spares a needless resize; the panel is
    // updated either way.
    if (r.isValid() && _RenderPanel->geometry() != r) _RenderPanel->setGeometry(r);
    _RenderPanel->UpdatePanel();
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[CalculateAndRepaintPanel] EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

// ---- panel-backed properties -------------------------------------------------------------

TQXTC2D2Canvas_Options TViewerFrames::CanvasOption() {
  if (!_RenderPanel) return {};
  return _RenderPanel->Options().value_or(TQXTC2D2Canvas_Options{});
}

void TViewerFrames::SetCanvasOption(const TQXTC2D2Canvas_Options& Value) {
  if (!_RenderPanel) return;
  _RenderPanel->SetOptions(Value);
  // The owner's window colour follows the canvas background, because FitPanel can leave bands of
  // the owner uncovered beside the panel.
  QPalette pal = FOwner->palette();
  pal.setColor(QPalette::Window, Value.BackGroundColor);
  FOwner->setPalette(pal);
}

void TViewerFrames::SetRenderingMode(TRenderingMode Value) {
  if (Value == _RenderingMode.load()) return;
  _RenderingMode.store(Value);
  if (!_RenderPanel) return;
  WriteLog(QStringLiteral("[SetRenderingMode] "), false, false);
  try {
    _RenderPanel->SwitchRenderMode(Value);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetRenderingMode] EX ") + QString::fromUtf8(e.what()), true, false);
  }
  // Takes back the mode the panel really has. If the switch failed, the stored value returns to
  // the old mode, and a later call with the wanted mode is not stopped by the equality test above.
  _RenderingMode.store(_RenderPanel->RenderingMode());
  CalculateAndRepaintPanel();
}

// Without a panel, this property and the panel-backed ones after it read as false, zero or an
// empty record, and a written value is dropped, not kept for a later panel.
bool TViewerFrames::OnlyViewing() { return _RenderPanel ? _RenderPanel->OnlyVieving() : false; }
void TViewerFrames::SetOnlyViewing(bool Value) {
  if (_RenderPanel) _RenderPanel->SetOnlyVieving(Value);
}
void TViewerFrames::SetOnShowMessage(TonShowMessage Value) {
  if (_RenderPanel) _RenderPanel->SetOnShowMessage(std::move(Value));
}
TViewerCursorInfo TViewerFrames::ScreeCursroInfo() { return _RenderPanel ? _RenderPanel->ScreeCursroInfo() : TViewerCursorInfo{}; }
void TViewerFrames::SetScreeCursroInfoRecord(const TViewerCursorInfo& Value) {
  if (_RenderPanel) _RenderPanel->SetScreeCursroInfo(Value);
}
int TViewerFrames::FPS() { return _RenderPanel ? _RenderPanel->FPS() : 0; }
std::int64_t TViewerFrames::ConnectionTime() { return _RenderPanel ? _RenderPanel->ConnectionTime() : 0; }
bool TViewerFrames::MouseMoving() { return _RenderPanel ? _RenderPanel->GetMouseMoving() : false; }
bool TViewerFrames::AlpahScreenCursor() { return _RenderPanel ? _RenderPanel->AlpahScreenCursor() : false; }
void TViewerFrames::SetAlpahScreenCursor(bool Value) {
  if (_RenderPanel) _RenderPanel->SetAlpahScreenCursor(Value);
}

void TViewerFrames::SetActive(bool Value) {
  // Stored before the panel test, since SetFrame drops frames by this flag alone.
  _Active.store(Value);
  if (!_RenderPanel) return;
  // Before the first frame there is no connection time to pause or resume. Afterwards the clock
  // stops while inactive and resumes only if still Connected; TStopwatch keeps its sum, so
  // inactive time is not counted.
  if (!_FirstRender.load()) {
    if (Value) {
      TStopwatch& connected = FHost->TimeOfConnection();
      if (Status() == ViewerStatus::Connected && !connected.IsRunning()) connected.Start();
    } else {
      FHost->TimeOfConnection().Stop();
    }
  }
  _RenderPanel->SetActive(Value);
  if (Value) {
    WriteLog(QStringLiteral("[SetActive] CalculateAndRepaintPanel"), false, false);
    // Sizes and status may have changed while inactive, so the layout is worked out afresh.
    CalculateAndRepaintPanel();
  }
}

void TViewerFrames::SetLock1To1MAX(bool Value) {
  _lock_1to1_MAX.store(Value);
  WriteLog(QStringLiteral("[setLock1To1Max] CalculateAndRepaintPanel"), false, false);
  CalculateAndRepaintPanel();
}

void TViewerFrames::SetActiveMonitor(int Value) {
  _ActiveMonitor.store(Value);
  // Records the monitor and tells the peer object. The request to the host is made by
  // RequestChangetActiveMonitor, which leaves the stored number as it is.
  if (auto p = FHost->Peer()) p->SetActiveMonitor(Value);
}

// Local state only: the host hears of a quality through SendChangeVideoQuality. Rates set singly
// with SetSettedFPS or SetSettedBitrate are overwritten by the preset.
void TViewerFrames::SetVideoQuality(TQXTCVideoQualty Value) {
  _VideoQuality.store(Value);
  const auto preset = GetVideoParameters(Value);
  _setted_fps.store(preset.MaxFramerate);
  _setted_bitrate.store(preset.MaxBitRate);
}

TQXTCScreenResolutions TViewerFrames::ScreenSettings() {
  std::lock_guard l(FLock);
  return _ScreenSettings;
}

// ---- monitors and display modes ----------------------------------------------------------

void TViewerFrames::RequestInfoMonitor() {
  FHost->SecureSendText(MakeReqScreenCmd(), QStringLiteral("[TQXTCWinViewer.RequestInfoMonitor] fails "));
}

void TViewerFrames::RequestMonitorResolutions() {
  FHost->SecureSendText(QStringLiteral("|RMonRes|"),
                        QStringLiteral("[TQXTCWinViewer.RequestMonitorResolutions] fails "));
}

void TViewerFrames::SetScreenResolutions(const TQXTCScreenResolutions& SCRSettings) {
  WriteLog(QStringLiteral("[SetScreenResolutions]"), false, false);
  {
    // The lock ends before the event is raised, so a handler can call ScreenSettings without
    // deadlock.
    std::lock_guard l(FLock);
    _ScreenSettings = SCRSettings;
  }
  WriteLog(QStringLiteral("[SetScreenResolutions] _OnReceiveMonitorResolution"), false, false);
  if (OnReceiveMonitorResolution) OnReceiveMonitorResolution(FHost->Sender(), SCRSettings);
}

void TViewerFrames::ChangeScreenResolution(const TQXTCScreenResolution& SCRSettings) {
  auto p = FHost->Peer();
  if (!p) return;
  // Refused instead of altered as in FieldText, since a changed id or name would no longer name
  // the same mode, and a "|" would shift the monitor number behind them.
  if (SCRSettings.id.contains(QLatin1Char('|')) || SCRSettings.Name.contains(QLatin1Char('|'))) {
    WriteLog(QStringLiteral("[ChangeScreenResolution] refused: a field holds \"|\""), true, false);
    return;
  }
  // Id "3", name "1920x1080" and monitor 0 give "|CHSRes|3|1920x1080|0|".
  const QString t = QStringLiteral("|CHSRes|") + SCRSettings.id + QStringLiteral("|") + SCRSettings.Name +
                    QStringLiteral("|") + QString::number(_ActiveMonitor.load()) + QStringLiteral("|");
  WriteLog(QStringLiteral("[ChangeScreenResolution] send ") + t, false, false);
  p->SendDataToPeer(t);
}

void TViewerFrames::RequestChangetActiveMonitor(int n) {
  WriteLog(QStringLiteral("[RequestChangetActiveMonitor] : from %1 to %2").arg(n).arg(_ActiveMonitor.load()), false,
           false);
  if (n == _ActiveMonitor.load()) return;
  FHost->SecureSendText(QStringLiteral("|ChangeActiveMonitor|%1|").arg(n), QString());
}

void TViewerFrames::DoChangeMonitorResolution(int Width, int Height) {
  if (OnChangeMonitorResolution) OnChangeMonitorResolution(FHost->Sender(), Width, Height);
}

void TViewerFrames::DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                                          int active_monitor_height) {
  if (OnReceiveMonitorsInfo)
    OnReceiveMonitorsInfo(FHost->Sender(), num_monitors, active_monitor, active_monitor_width, active_monitor_height);
}

// ---- cursor, privacy, quality ------------------------------------------------------------

void TViewerFrames::SetScreeCursroInfo(const QString& Name, bool Custom, bool Changed, bool IconChanged,
                                       QPoint Position, bool fIcon, std::uint32_t xHotspot, std::uint32_t yHotspot) {
  if (!_RenderPanel) return;
  // The fields are set in one update of the record. Img is left out on purpose of this call: the
  // picture arrives separately through SetScreeCursroImage, and the previous one stays until then.
  _RenderPanel->UpdateCursorRecord([&](TViewerCursorInfo& c) {
    c.Name = Name;
    c.Custom = Custom;
    c.Changed = Changed;
    c.IconChanged = IconChanged;
    c.Position = Position;
    c.fIcon = fIcon;
    c.xHotspot = xHotspot;
    c.yHotspot = yHotspot;
  });
}

// The record the session engine last set: the panel draws it from the next frame on.
QString TViewerFrames::GetScreeCursroName() { return _RenderPanel ? _RenderPanel->CursorRecord().Name : QString(); }
QPoint TViewerFrames::GetScreeCursroPosition() {
  return _RenderPanel ? _RenderPanel->CursorRecord().Position : QPoint();
}
bool TViewerFrames::GetScreeCursroIconChanged() {
  return _RenderPanel ? _RenderPanel->CursorRecord().IconChanged : false;
}
std::shared_ptr<const QByteArray> TViewerFrames::GetScreeCursroImage() {
  return _RenderPanel ? _RenderPanel->CursorRecord().Img : nullptr;
}

void TViewerFrames::SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) {
  if (!_RenderPanel) return;
  _RenderPanel->UpdateCursorRecord([&](TViewerCursorInfo& c) { c.Img = Png; });
}

void TViewerFrames::DoChangeVideoQuality(TQXTCVideoQualty VideoQuality) {
  if (OnChangeVideoQuality) OnChangeVideoQuality(FHost->Sender(), VideoQuality);
}

QPoint TViewerFrames::GetMouseCoord() {
  if (!_RenderPanel) return QPoint(0, 0);
  return QPoint(_RenderPanel->GetMousePrevX(), _RenderPanel->GetMousePrevY());
}

void TViewerFrames::SetPrivacyMode(bool Activate, const QString& MsgToShow, const QString& WindowTitle) {
  auto p = FHost->Peer();
  if (!p) return;
  // The digit selects the action: 1 switches on, 0 switches off, and 2 in GetPrivacyModeStatus
  // asks for the state. Message "a|b" with title "T" gives "|CRBlScr|1|a¦b|T|". No local flag
  // changes here; that happens in PrivateModeEvent.
  const QString cmd = Activate ? QStringLiteral("|CRBlScr|1|") + FieldText(MsgToShow) + QStringLiteral("|") +
                                     FieldText(WindowTitle) + QStringLiteral("|")
                               : QStringLiteral("|CRBlScr|0|");
  WriteLog(QStringLiteral("[RequestBlackScreen] ") + cmd + QStringLiteral(" to ") + p->GetIdPeer(), false, false);
  FHost->SecureSendText(cmd, QString());
}

void TViewerFrames::GetPrivacyModeStatus() { FHost->SecureSendText(QStringLiteral("|CRBlScr|2|"), QString()); }

void TViewerFrames::PrivateModeEvent(bool Active) {
  if (_RenderPanel) _RenderPanel->SetPrivacyMode(Active);
  // Stored before the event, so a handler that reads PrivateModeStatus sees the new state. The
  // separate _PrivateMode flag is not touched.
  _PrivateModeStatus.store(Active);
  if (OnPrivateModeEvent) OnPrivateModeEvent(FHost->Sender(), Active);
}

void TViewerFrames::SendChangeVideoQuality(TQXTCVideoQualty VQuality) {
  if (!FHost->Peer()) {
    WriteLog(QStringLiteral("[SendChangeVideoQuality] Peer not found"), false, false);
    return;
  }
  QString q;
  // The quality travels by name, so the enum's numeric values do not matter to the host.
  switch (VQuality) {
    case TQXTCVideoQualty::VQ_Poor:
      q = QStringLiteral("VQ_Poor");
      break;
    case TQXTCVideoQualty::VQ_Lower:
      q = QStringLiteral("VQ_Lower");
      break;
    case TQXTCVideoQualty::VQ_Medium:
      q = QStringLiteral("VQ_Medium");
      break;
    case TQXTCVideoQualty::VQ_Highest:
      q = QStringLiteral("VQ_Highest");
      break;
    case TQXTCVideoQualty::VQ_Ultra:
      q = QStringLiteral("VQ_Ultra");
      break;
    // No quality to ask for, so nothing is sent.
    case TQXTCVideoQualty::VQ_NONE:
      return;
  }
  try {
    FHost->SecureSendText(QStringLiteral("|CVQuality|") + q + QStringLiteral("|"), QString());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendChangeVideoQuality] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}
