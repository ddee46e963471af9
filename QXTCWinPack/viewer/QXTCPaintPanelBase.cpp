/*
 * Turns the frames, host desktop size, status, options and remote cursor given through the setters
 * into what a panel shows: PaintContent draws the picture, or a status text when not connected.
 * SetFrame copies the pixels and asks for a repaint; ImgBuffer lends the frame as a shared
 * pointer, so a new one can arrive while the old is being drawn. Flags and numbers are mostly
 * atomics, while strings, records and frame pointers share FLock, which is not recursive.
 * SetDesktop must give a size before SetFrame accepts anything. Mouse input goes the other way,
 * scaled to desktop pixels and sent to the viewer.
 */
#include "QXTCPaintPanelBase.h"

#include <QMetaObject>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "QXTCClass.h"
#include "QXTCInterfaces.h"

// The stopwatch takes the member FClock because Clock has been moved from by then; this relies on
// FClock being declared before _cTimeConnection.
TPaintPanelBase::TPaintPanelBase(std::weak_ptr<IWinViewer> Viewer, QString LogName,
                                 std::shared_ptr<corvane::platform::Clock> Clock)
    : _Viewer(std::move(Viewer)), FLogName(std::move(LogName)), FClock(std::move(Clock)), _cTimeConnection(FClock) {}

// The threads were given a pointer to this panel, so they end before its members go. If a derived
// destructor has already stopped them, this call finds nothing to do.
TPaintPanelBase::~TPaintPanelBase() { StopPanelThreads(); }

// Errors pass without the debug flag, but nothing passes while the log is inactive. Takes FLock,
// so a caller must not hold it.
void TPaintPanelBase::WriteLog(const QString& msg, bool Error) {
  if (!_logActive.load()) return;
  if (!Error && !_debugOn.load()) return;
  std::lock_guard l(FLock);
  if (_logControl) _logControl->Log(msg);
}

// The log file object is made on the first activation, from the path set by then: a later
// SetLogPath does not move it. Switching off keeps the object for the next activation.
void TPaintPanelBase::SetLogActive(bool Value) {
  _logActive.store(Value);
  if (!Value) return;
  std::lock_guard l(FLock);
  if (!_logControl) _logControl = std::make_unique<TTxtFileLog>(_LogPath + FLogName, QStringLiteral(".log"), true);
}

QString TPaintPanelBase::LogPath() {
  std::lock_guard l(FLock);
  return _LogPath;
}

void TPaintPanelBase::SetLogPath(const QString& Value) {
  std::lock_guard l(FLock);
  _LogPath = Value;
}

// An inactive panel, a null pointer or an unknown desktop size clears the picture, while a short
// buffer leaves the previous picture in place.
void TPaintPanelBase::SetFrame(const void* Value, qint64 Length) {
  const int w = _HostDesktopWidth.load(), h = _HostDesktopHeight.load();
  if (!_Active.load() || Value == nullptr || w <= 0 || h <= 0) {
    std::lock_guard l(FLock);
    _frame.reset();
    _spare.reset();
    return;
  }
  // Four bytes per pixel: 1920 x 1080 needs 8,294,400. Widening before the multiplication keeps
  // large sizes from overflowing int.
  const qint64 size = qint64(w) * qint64(h) * 4;
  if (Length < size) {
    WriteLog(QStringLiteral("[SetFrame] short frame %1 < %2").arg(Length).arg(size), true);
    return;
  }
  // A frame is a whole screen (8 MB at 1920x1080) thirty times a second: the frame before the
  // last takes the pixels again once nothing holds it, not a new allocation each time.
  std::shared_ptr<TFrameImage> img;
  {
    std::lock_guard l(FLock);
    // A count of 1 means that only _spare holds the buffer, and no new reader can get it because
    // ImgBuffer hands out _frame alone. The size must match, since the pixels are overwritten
    // without resizing.
    if (_spare && _spare.use_count() == 1 && _spare->Width == w && _spare->Height == h) img = std::move(_spare);
    // A spare that is still being read is let go here; its reader keeps it alive until done.
    _spare.reset();
  }
  if (img) {
    // Its last reader has let go: what it read comes before what is written now.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The copy runs outside FLock, so painting and the setters do not wait for a whole screen of
    // bytes.
    std::memcpy(img->Pixels.data(), Value, size_t(size));
  } else {
    img = std::make_shared<TFrameImage>();
    img->Width = w;
    img->Height = h;
    img->Pixels = QByteArray(static_cast<const char*>(Value), size);
  }
  {
    std::lock_guard l(FLock);
    // The new frame goes in and the one it replaces becomes the spare for the next call. The cast
    // takes off the const under which readers see a frame.
    _spare = std::const_pointer_cast<TFrameImage>(std::exchange(_frame, std::move(img)));
  }
  _FPSFrameCounter.fetch_add(1);
  SafeInvalidate();
}

TFrameData TPaintPanelBase::ImgBuffer() {
  std::lock_guard l(FLock);
  return _frame;
}

// A half-empty size such as 1920 by 0 is refused. An unchanged size also returns false, and then
// the current frame stays.
bool TPaintPanelBase::SetDesktop(int W, int H) {
  // 0 by 0 forgets the host's desktop (its monitors are changing): the next frame sets the
  // size again, and a session engine that sees no size asks the host about its screen.
  const bool reset = W == 0 && H == 0;
  if (!reset && (W <= 0 || H <= 0)) return false;
  const int ow = _HostDesktopWidth.load(), oh = _HostDesktopHeight.load();
  if (W == ow && H == oh) return false;
  WriteLog(QStringLiteral("[TFD2DPaintPanel.SetDesktop] from  %1x%2 to %3x%4").arg(ow).arg(oh).arg(W).arg(H), false);
  {
    // Frames of the old size go before the new size is stored. PaintContent also compares the
    // frame's size with the desktop's, so a mismatch between the two steps is not drawn.
    std::lock_guard l(FLock);
    _frame.reset();
    _spare.reset();
  }
  _HostDesktopWidth.store(W);
  _HostDesktopHeight.store(H);
  return true;
}

// StartPanelThreads leaves running threads alone, so repeating Connected is harmless.
void TPaintPanelBase::SetStatus(ViewerStatus Value) {
  _status.store(Value);
  if (Value == ViewerStatus::Connected) StartPanelThreads();
}

void TPaintPanelBase::SetPrivacyMode(bool Value) { _privacyModeActive.store(Value); }

// Whole seconds, rounded down: 1999 ms gives 1.
std::int64_t TPaintPanelBase::ConnectionTime() { return _cTimeConnection.ElapsedMilliseconds() / 1000; }

void TPaintPanelBase::ZoomFull() {
  QWidget* w = Widget();
  const int dw = _HostDesktopWidth.load(), dh = _HostDesktopHeight.load();
  double z = 1.0;
  // The smaller ratio makes the whole desktop fit: a 1920x1080 desktop in a 960x600 panel gives
  // min(0.556, 0.5) = 0.5. When not connected or without a size the zoom is 1.
  if (dw > 0 && dh > 0 && _status.load() == ViewerStatus::Connected && w != nullptr)
    z = std::min(double(w->height()) / dh, double(w->width()) / dw);
  std::lock_guard l(FLock);
  _FZoomFactor = z;
}

// Uses the zoom in force, so ZoomFull has to run first. At zoom 0.5, a 1920x1080 desktop in a
// 960x600 panel gets left (960 - 960) / 2 = 0 and top (600 - 540) / 2 = 30.
void TPaintPanelBase::PanCenter() {
  QWidget* w = Widget();
  const int dw = _HostDesktopWidth.load(), dh = _HostDesktopHeight.load();
  std::lock_guard l(FLock);
  if (dw > 0 && _status.load() == ViewerStatus::Connected && w != nullptr) {
    _FPanLeft = (w->width() - int(std::lround(dw * _FZoomFactor))) / 2;
    _FPanTop = (w->height() - int(std::lround(dh * _FZoomFactor))) / 2;
  } else {
    _FPanLeft = 0;
    _FPanTop = 0;
  }
}

double TPaintPanelBase::Zoom() {
  std::lock_guard l(FLock);
  return _FZoomFactor;
}

QPoint TPaintPanelBase::Pan() {
  std::lock_guard l(FLock);
  return QPoint(_FPanLeft, _FPanTop);
}

QPoint TPaintPanelBase::PanelToDesktop(QPoint p) {
  const double z = Zoom();
  // ZoomFull gives 0 for a panel without width or height; the point then comes back unchanged
  // instead of being divided by zero.
  if (z <= 0) return p;
  return QPoint(int(std::trunc(p.x() / z)), int(std::trunc(p.y() / z)));
}

TQXTC2D2Canvas_Options TPaintPanelBase::Options() {
  std::lock_guard l(FLock);
  return _Options;
}

void TPaintPanelBase::SetOptions(const TQXTC2D2Canvas_Options& Value) {
  std::lock_guard l(FLock);
  _Options = Value;
}

QString TPaintPanelBase::CounterMsg() {
  std::lock_guard l(FLock);
  return _counterMsg;
}

void TPaintPanelBase::SetCounterMsg(const QString& Value) {
  std::lock_guard l(FLock);
  _counterMsg = Value;
}

QString TPaintPanelBase::AttemptMSG() {
  std::lock_guard l(FLock);
  return _AttemptMSG;
}

void TPaintPanelBase::SetAttemptMSG(const QString& Value) {
  std::lock_guard l(FLock);
  _AttemptMSG = Value;
}

TViewerCursorInfo TPaintPanelBase::ScreeCursroInfo() {
  std::lock_guard l(FLock);
  return _ScreeCursroInfo;
}

void TPaintPanelBase::SetScreeCursroInfo(const TViewerCursorInfo& Value) {
  std::lock_guard l(FLock);
  _ScreeCursroInfo = Value;
}

void TPaintPanelBase::SyncCursorInfo(const TViewerCursorInfo& Value) {
  std::lock_guard l(FLock);
  _ScreeCursroInfo.Name = Value.Name;
  _ScreeCursroInfo.Custom = Value.Custom;
  _ScreeCursroInfo.Changed = Value.Changed;
  _ScreeCursroInfo.IconChanged = Value.IconChanged;
  _ScreeCursroInfo.Position = Value.Position;
  _ScreeCursroInfo.fIcon = Value.fIcon;
  _ScreeCursroInfo.xHotspot = Value.xHotspot;
  _ScreeCursroInfo.yHotspot = Value.yHotspot;
  // An update without an image keeps the image already held.
  if (Value.Img) _ScreeCursroInfo.Img = Value.Img;
}

TonShowMessage TPaintPanelBase::OnShowMessage() {
  std::lock_guard l(FLock);
  return _onShowMessage;
}

void TPaintPanelBase::SetOnShowMessage(TonShowMessage Value) {
  std::lock_guard l(FLock);
  _onShowMessage = std::move(Value);
}

// Starts whichever thread object is missing or has ended. The old object is reset first, so it is
// destroyed before its replacement is constructed.
void TPaintPanelBase::StartPanelThreads() {
  std::lock_guard l(FThreadsLock);
  if (!_THCalculateStats || !_THCalculateStats->IsRunning()) {
    _THCalculateStats.reset();
    _THCalculateStats = std::make_unique<TTHCalculateStats>(this, FClock);
  }
  if (!_THControlMouseMoving || !_THControlMouseMoving->IsRunning()) {
    _THControlMouseMoving.reset();
    _THControlMouseMoving = std::make_unique<TTHControlMouseMoving>(this, FClock);
  }
}

// Both threads are told to stop before either object is destroyed. FThreadsLock is held meanwhile,
// not FLock, so panel calls that need FLock can still finish.
void TPaintPanelBase::StopPanelThreads() {
  std::lock_guard l(FThreadsLock);
  if (_THCalculateStats) _THCalculateStats->StopExecution();
  if (_THControlMouseMoving) _THControlMouseMoving->StopExecution();
  _THCalculateStats.reset();
  _THControlMouseMoving.reset();
}

// PaintContent calls this on each paint of a status other than Connected or
// DisconnectedToRestartSystem, so the handler can run repeatedly for one status.
TPaintPanelBase::TShownStatus TPaintPanelBase::PrepareStatusText() {
  TShownStatus s;
  s.Row = StatusTextFor(_status.load());
  if (!s.Row.HasText) return s;
  s.Text = s.Row.Text;
  TonShowMessage handler;
  QString attempt, counter;
  {
    // Copies are taken so that the handler runs without FLock; it could otherwise deadlock by
    // calling back into a getter of this panel.
    std::lock_guard l(FLock);
    handler = _onShowMessage;
    attempt = _AttemptMSG;
    counter = _counterMsg;
  }
  if (handler) {
    handler(s.Text);
    if (!attempt.isEmpty()) handler(attempt);
  }
  if (s.Row.Countdown) {
    bool ok = false;
    const int n = counter.toInt(&ok);
    // Only a positive whole number is shown: "5" becomes the lower line, while "0" or an empty
    // text leaves it empty.
    if (ok && n > 0) s.Lower = counter;
  }
  // Comes after the countdown, so an attempt text replaces it when a status asks for both.
  if (s.Row.Attempt && !attempt.isEmpty()) s.Lower = attempt + QStringLiteral("...");
  // The next connected paint starts the timer again.
  if (s.Row.StopsTimer) _cTimeConnection.Stop();
  return s;
}

// Empty when the viewer or its host is gone, which PaintContent then treats as not a "PC".
QString TPaintPanelBase::HostDevice() {
  auto v = Viewer();
  if (!v) return QString();
  auto host = v->GetHostPC();
  return host ? host->getDevice() : QString();
}

bool TPaintPanelBase::MayForwardMouse() { return !_Viewer.expired() && _Active.load() && !_OnlyViewing.load(); }

void TPaintPanelBase::ForwardMouseDown(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p) {
  if (!MayForwardMouse()) return;
  _MouseMoved.store(true);
  UN_Guard(QStringLiteral("MouseDown"), [&] {
    const QPoint d = PanelToDesktop(p);
    // The viewer can expire after the check in MayForwardMouse, so the weak pointer is locked
    // again and the result tested.
    if (auto v = Viewer()) v->SendMouseDown(b, m, d.x(), d.y());
  }, GuardLog());
}

void TPaintPanelBase::ForwardMouseUp(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p) {
  if (!MayForwardMouse()) return;
  _MouseMoved.store(true);
  UN_Guard(QStringLiteral("MouseUp"), [&] {
    const QPoint d = PanelToDesktop(p);
    if (auto v = Viewer()) v->SendMouseUp(b, m, d.x(), d.y());
  }, GuardLog());
}

void TPaintPanelBase::ForwardMouseMove(QPoint p) {
  if (!MayForwardMouse()) return;
  _MouseMoved.store(true);
  // A repeated position is not sent again, though it still counts as mouse activity through
  // _MouseMoved.
  if (p.x() == _MousePrevX.load() && p.y() == _MousePrevY.load()) return;
  _MousePrevX.store(p.x());
  _MousePrevY.store(p.y());
  UN_Guard(QStringLiteral("MouseMove"), [&] {
    const QPoint d = PanelToDesktop(p);
    if (auto v = Viewer()) v->SendMouseMove(d.x(), d.y());
  }, GuardLog());
}

bool TPaintPanelBase::ForwardMouseWheel(QPoint p, int Delta) {
  if (!MayForwardMouse()) return false;
  _MouseMoved.store(true);
  return !UN_Guard(QStringLiteral("DoMouseWheel"), [&] {
    const QPoint d = PanelToDesktop(p);
    if (auto v = Viewer()) v->SendMouseWheel(d.x(), d.y(), Delta);
  }, GuardLog());
}

TNullPaintPanel::TNullPaintPanel(QWidget* Parent, std::weak_ptr<IWinViewer> Viewer,
                                 std::shared_ptr<corvane::platform::Clock> Clock)
    : QWidget(Parent), TPaintPanelBase(std::move(Viewer), QStringLiteral("QXTC_D2D"), std::move(Clock)) {
  // Starts the threads at once, without waiting for a Connected status.
  StartPanelThreads();
}

// Stops the threads while the panel is still whole; by the time the base destructor runs, this
// class's overrides are gone.
TNullPaintPanel::~TNullPaintPanel() { StopPanelThreads(); }

// ---- drawing shared by the raster and the OpenGL panel -----------------------------------

namespace {
// The match is exact and case-sensitive; an unknown or empty name gives the arrow.
Qt::CursorShape CursorForName(const QString& name) {
  static const std::pair<const char*, Qt::CursorShape> table[] = {
      {"OCR_NORMAL", Qt::ArrowCursor},     {"OCR_IBEAM", Qt::IBeamCursor},      {"OCR_WAIT", Qt::WaitCursor},
      {"OCR_CROSS", Qt::CrossCursor},      {"OCR_UP", Qt::UpArrowCursor},       {"OCR_SIZENWSE", Qt::SizeFDiagCursor},
      {"OCR_SIZENESW", Qt::SizeBDiagCursor}, {"OCR_SIZEWE", Qt::SizeHorCursor}, {"OCR_SIZENS", Qt::SizeVerCursor},
      {"OCR_SIZEALL", Qt::SizeAllCursor},  {"OCR_NO", Qt::ForbiddenCursor},     {"OCR_HAND", Qt::PointingHandCursor},
      {"OCR_APPSTARTING", Qt::BusyCursor},
  };
  for (const auto& [n, c] : table)
    if (name == QLatin1String(n)) return c;
  return Qt::ArrowCursor;
}
}  // namespace

// An eye with a stroke through it, designed for a desktop 1920 wide, where it starts at (10, 10)
// and measures 30 by 20. At 3840 the scale is 2, so position, size and line width double.
void TPaintPanelBase::DrawPrivacyMark(QPainter& p, int DesktopWidth) {
  const double s = DesktopWidth / 1920.0;
  const double x = 10 * s, y = 10 * s, w = 30 * s, h = 20 * s;
  const double cx = x + w / 2, cy = y + h / 2;
  const QColor red(244, 67, 12);
  QPainterPath path;
  path.moveTo(x, cy);
  // The two curves run between the corners at mid-height, one bulging up and one down, and form
  // the outline of the eye.
  path.cubicTo(x + w / 4, cy - 0.375 * h, x + 3 * w / 4, cy - 0.375 * h, x + w, cy);
  path.cubicTo(x + 3 * w / 4, cy + 0.375 * h, x + w / 4, cy + 0.375 * h, x, cy);
  path.closeSubpath();
  // A new subpath, so the diagonal stroke is not joined to the outline.
  path.moveTo(x + 0.1 * w, y + 0.9 * h);
  path.lineTo(x + 0.9 * w, y + 0.1 * h);
  p.save();
  p.setPen(QPen(red, 2 * s));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(red);
  p.drawEllipse(QPointF(cx, cy), 0.12 * w, 0.12 * w);
  p.restore();
}

// Each early return leaves at least the background filled. The cursor returned can already be set
// or still be nullopt, depending on how far the paint got.
std::optional<QCursor> TPaintPanelBase::PaintContent(QPainter& p, int w, int h, Qt::TransformationMode Smooth) {
  std::optional<QCursor> cursor;
  const TQXTC2D2Canvas_Options o = Options();
  p.fillRect(0, 0, w, h, o.BackGroundColor);
  const ViewerStatus status = _status.load();
  if (status == ViewerStatus::DisconnectedToRestartSystem) return cursor;
  if (status == ViewerStatus::Connected) {
    const TFrameData frame = ImgBuffer();
    const int dw = _HostDesktopWidth.load(), dh = _HostDesktopHeight.load();
    // A frame left from another desktop size counts as none, because the picture and pointer
    // coordinates below assume that the two agree.
    if (!frame || dw <= 0 || dh <= 0 || frame->Width != dw || frame->Height != dh) {
      WriteLog(QStringLiteral("[Paint] _IMGBuffer NULL %1x%2").arg(dw).arg(dh), true);
      return cursor;
    }
    // The image wraps the frame's bytes without copying. The local shared pointer keeps them alive
    // and keeps SetFrame from reusing the buffer during the paint.
    const QImage img(reinterpret_cast<const uchar*>(frame->Pixels.constData()), frame->Width, frame->Height,
                     frame->Width * 4, QImage::Format_RGB32);
    const TViewerCursorInfo c = ScreeCursroInfo();
    const bool moving = _MouseMoving.load();
    // On a "PC" host the local pointer is hidden unless _MouseMoving is set, since the remote one
    // is drawn into the picture below; view-only mode shows the forbidden sign instead.
    if (!moving && HostDevice() == QLatin1String("PC")) {
      cursor = QCursor(_OnlyViewing.load() ? Qt::ForbiddenCursor : Qt::BlankCursor);
    } else if (c.Custom && c.Img && !c.Img->isEmpty()) {
      QPixmap pm;
      // An image that cannot be decoded leaves the cursor at nullopt, so the panel keeps the one
      // it has.
      if (pm.loadFromData(*c.Img)) cursor = QCursor(pm, int(c.xHotspot), int(c.yHotspot));
    } else {
      cursor = QCursor(CursorForName(c.Name));
    }
    // The remote cursor's image: standard shapes decoded once per name.
    QImage pointer;
    if (!moving && c.Img && !c.Img->isEmpty()) {
      std::lock_guard l(FLock);
      // A custom cursor skips the cache both ways: its name does not identify its image, so a
      // cached one could be stale.
      auto it = c.Custom ? _CursorBitmapCache.end() : _CursorBitmapCache.find(c.Name);
      if (it != _CursorBitmapCache.end()) {
        pointer = it->second;
      } else if (pointer.loadFromData(*c.Img) && !c.Custom) {
        _CursorBitmapCache[c.Name] = pointer;
      }
    }
    // The first picture fits and centres the desktop. Both calls take FLock themselves, and
    // PanCenter needs the zoom that ZoomFull has just set.
    if (_firstRender) {
      _cTimeConnection.Start();
      ZoomFull();
      PanCenter();
      _firstRender = false;
    } else if (!_cTimeConnection.IsRunning()) {
      _cTimeConnection.Start();
    }
    const double z = Zoom();
    const QPoint pan = Pan();
    p.save();
    // The pan is in panel pixels, so it is applied outside the scale: with pan (0, 30) and zoom
    // 0.5, desktop point (100, 100) lands at (50, 80).
    p.translate(pan);
    p.scale(z, z);
    p.setRenderHint(QPainter::SmoothPixmapTransform, Smooth == Qt::SmoothTransformation);
    p.drawImage(QRect(0, 0, dw, dh), img);
    if (_privacyModeActive.load()) DrawPrivacyMark(p, dw);
    // The hotspot, not the image corner, belongs at the reported position: (500, 300) with hotspot
    // (4, 2) puts the corner at (496, 298). The 32 by 32 size is in desktop pixels and shrinks
    // with the zoom.
    if (!pointer.isNull())
      p.drawImage(QRect(c.Position.x() - int(c.xHotspot), c.Position.y() - int(c.yHotspot), 32, 32), pointer);
    p.restore();
    _PaintedFrames.fetch_add(1);
    return cursor;
  }
  const TShownStatus shown = PrepareStatusText();
  if (!shown.Row.HasText) return cursor;
  if (shown.Row.Cursor == TStatusText::TCursor::Default) cursor = QCursor(Qt::ArrowCursor);
  if (shown.Row.Cursor == TStatusText::TCursor::HourGlass) cursor = QCursor(Qt::WaitCursor);
  QFont font(o.TextFontFamily);
  font.setPointSize(30);
  p.setFont(font);
  p.setPen(o.TextColor);
  p.drawText(QRect(0, 0, w, h), Qt::AlignCenter | Qt::TextWordWrap, shown.Text);
  // The lower line is centred in the bottom half; h - h / 2 covers the last row of an odd height,
  // as 601 gives a start of 300 and a height of 301.
  if (!shown.Lower.isEmpty()) p.drawText(QRect(0, h / 2, w, h - h / 2), Qt::AlignCenter, shown.Lower);
  return cursor;
}
