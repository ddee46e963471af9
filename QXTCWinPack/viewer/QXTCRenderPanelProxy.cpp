/*
 * Hosts a render panel as a child widget and forwards the viewer's calls to it, so the drawing
 * back end can change at run time. Forwarded calls share FPanelLock, while creating, switching and
 * destroying panels hold it exclusively. Some settings are also kept here under FOwnLock, and
 * CreatePanel applies them to a new panel; SaveRenderState and RestoreRenderState carry the old
 * panel's state across a switch. Cursor changes can gather in the proxy's own record, which
 * SetFrame hands to the panel just before the picture.
 */
#include "QXTCRenderPanelProxy.h"

#include <QPaintEvent>
#include <QPainter>

#include <exception>
#include <stdexcept>

#include "QXTCInterfaces.h"

// The mode is ignored, so a switch runs its full course with panels that draw nothing.
TPanelFactory NullPanelFactory() {
  return [](TRenderingMode, QWidget* Parent, std::weak_ptr<IWinViewer> Viewer) -> TPaintPanelBase* {
    return new TNullPaintPanel(Parent, std::move(Viewer));
  };
}

TRenderPanelProxy::TRenderPanelProxy(QWidget* Owner, std::weak_ptr<IWinViewer> Viewer, TPanelFactory Factory)
    : QWidget(Owner), _Viewer(std::move(Viewer)), FFactory(std::move(Factory)) {
  // Qt no longer clears the background before painting, so paintEvent has to fill the whole
  // exposed area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  try {
    std::unique_lock l(FPanelLock);
    CreatePanel(TRenderingMode::rmDirect2D);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[Create] CRITICAL: D2D panel creation failed: ") + QString::fromUtf8(e.what()), true);
    // Without a first panel the construction fails as a whole; the caller gets the exception and
    // no proxy.
    throw;
  }
}

// The panels are deleted here, while the proxy's members still exist, rather than later by QWidget
// as its children. The two checks after DestroyCurrentPanel catch a panel that does not belong to
// the current mode.
TRenderPanelProxy::~TRenderPanelProxy() {
  std::unique_lock l(FPanelLock);
  DestroyCurrentPanel();
  if (_D2DPanel) delete _D2DPanel->Widget();
  if (_OGLPanel) delete _OGLPanel->Widget();
  _D2DPanel = _OGLPanel = nullptr;
}

// The caller holds FPanelLock or, as WriteLog allows, runs inside a switch. The result is null
// between the destruction of one panel and the creation of the next.
TPaintPanelBase* TRenderPanelProxy::Current() const {
  return _RenderingMode.load() == TRenderingMode::rmOpenGL ? _OGLPanel : _D2DPanel;
}

TRenderingMode TRenderPanelProxy::RenderingMode() { return _RenderingMode.load(); }

QWidget* TRenderPanelProxy::CurrentWidget() {
  std::shared_lock l(FPanelLock);
  auto* p = Current();
  return p ? p->Widget() : nullptr;
}

bool TRenderPanelProxy::HasPanel() {
  std::shared_lock l(FPanelLock);
  return Current() != nullptr;
}

// Called with FPanelLock held exclusively.
void TRenderPanelProxy::CreatePanel(TRenderingMode Mode) {
  const bool gl = Mode == TRenderingMode::rmOpenGL;
  WriteLog(gl ? QStringLiteral("[CreateOGLPanel] Creating OpenGL panel")
              : QStringLiteral("[CreateD2DPanel] Creating Direct2D panel"),
           false);
  // The proxy is passed as the parent widget, so Qt's child ownership backs up the explicit
  // deletes.
  TPaintPanelBase* p = FFactory(Mode, this, _Viewer);
  // A null result becomes an exception, so SwitchRenderMode handles it like a failed constructor.
  // The pointer is stored straight after, so a panel whose setup fails later can still be found
  // and deleted.
  if (p == nullptr) throw std::runtime_error("no panel");
  (gl ? _OGLPanel : _D2DPanel) = p;
  QWidget* w = p->Widget();
  w->setGeometry(rect());
  // Qt does not show a child added to a parent that is already visible, so it is shown explicitly,
  // after it has its size.
  w->setVisible(true);
  QString path;
  bool active;
  TQXTC2D2Canvas_Options options;
  TonShowMessage handler;
  {
    // The settings are copied out first, so FOwnLock is not held while the panel takes its own
    // lock or opens its log.
    std::lock_guard o(FOwnLock);
    path = _logPath;
    active = _logActive;
    options = _Options;
    handler = _onShowMessage;
  }
  // The path goes before the activation, because SetLogActive opens the log file with the path it
  // finds.
  p->SetLogPath(path);
  p->SetLogActive(active);
  p->SetOptions(options);
  if (handler) p->SetOnShowMessage(handler);
  WriteLog(gl ? QStringLiteral("[CreateOGLPanel] OpenGL panel created successfully")
              : QStringLiteral("[CreateD2DPanel] Direct2D panel created successfully"),
           false);
}

// Goes by _RenderingMode, so it must run before the mode changes. Widget() is the panel object
// itself, and deleting it through QWidget's virtual destructor destroys the entire panel. Needs
// FPanelLock held exclusively.
void TRenderPanelProxy::DestroyCurrentPanel() {
  if (_RenderingMode.load() == TRenderingMode::rmOpenGL && _OGLPanel) {
    WriteLog(QStringLiteral("[DestroyCurrentPanel] Destroying OpenGL panel"), false);
    delete _OGLPanel->Widget();
    _OGLPanel = nullptr;
  } else if (_RenderingMode.load() == TRenderingMode::rmDirect2D && _D2DPanel) {
    WriteLog(QStringLiteral("[DestroyCurrentPanel] Destroying D2D panel"), false);
    delete _D2DPanel->Widget();
    _D2DPanel = nullptr;
  }
}

// Without a current panel the result keeps its default values. The picture is not part of the
// state: a new panel has none until the next SetFrame.
TRenderPanelProxy::TRenderState TRenderPanelProxy::SaveRenderState() {
  TRenderState s;
  if (auto* p = Current()) {
    s.Status = p->GetStatus();
    s.Active = p->GetActive();
    s.LogActive = p->LogActive();
    s.LogPath = p->LogPath();
    s.DebugOn = p->DebugOn();
    s.OnlyViewing = p->OnlyVieving();
    s.DesktopWidth = p->DesktopWidth();
    s.DesktopHeight = p->DesktopHeight();
    const auto o = p->Options();
    s.BackGroundColor = o.BackGroundColor;
    s.TextColor = o.TextColor;
    s.TextFontFamily = o.TextFontFamily;
  }
  return s;
}

void TRenderPanelProxy::RestoreRenderState(const TRenderState& s) {
  auto* p = Current();
  if (!p) return;
  p->SetLogPath(s.LogPath);
  p->SetLogActive(s.LogActive);
  p->SetDebugOn(s.DebugOn);
  p->SetOnlyVieving(s.OnlyViewing);
  // Starts from the options that CreatePanel applied, so fields that the saved state does not
  // carry keep their values.
  auto o = p->Options();
  o.BackGroundColor = s.BackGroundColor;
  o.TextColor = s.TextColor;
  o.TextFontFamily = s.TextFontFamily;
  p->SetOptions(o);
  // An unknown size is left out; a new panel already starts at 0 by 0.
  if (s.DesktopWidth > 0 && s.DesktopHeight > 0) p->SetDesktop(s.DesktopWidth, s.DesktopHeight);
  // Connected starts the panel threads in TPaintPanelBase, so the log, flags and desktop size are
  // in place before it.
  p->SetStatus(s.Status);
  p->SetActive(s.Active);
}

void TRenderPanelProxy::SwitchRenderMode(TRenderingMode Value) {
  if (Value == _RenderingMode.load()) {
    WriteLog(QStringLiteral("[SwitchRenderMode] Already in ") + RenderingModeName(Value) + QStringLiteral(" mode"),
             false);
    return;
  }
  WriteLog(QStringLiteral("[SwitchRenderMode] Switching from ") + RenderingModeName(_RenderingMode.load()) +
               QStringLiteral(" to ") + RenderingModeName(Value),
           false);
  // One switch at a time, with _SwitchLock taken before FPanelLock. The exclusive lock waits until
  // running forwarded calls have left the old panel; later ones find the new panel.
  std::lock_guard sw(_SwitchLock);
  std::unique_lock l(FPanelLock);
  // The order matters: the state is read while the old panel lives, the panel is destroyed under
  // the old mode, and only then does the mode change. CreatePanel and RestoreRenderState need the
  // new mode, since Current() chooses the pointer by it.
  const TRenderState saved = SaveRenderState();
  DestroyCurrentPanel();
  _RenderingMode.store(Value);
  try {
    CreatePanel(Value);
    RestoreRenderState(saved);
    if (auto* p = Current()) p->Widget()->update();
    // Logged after the restore: it is not an error line, so the panel writes it only if the debug
    // flag just restored is on.
    WriteLog(QStringLiteral("[SwitchRenderMode] Switch completed successfully"), false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SwitchRenderMode] ERROR creating ") + RenderingModeName(Value) +
                 QStringLiteral(" panel: ") + QString::fromUtf8(e.what()),
             true);
    // Direct2D is itself the fallback, so its failure leaves nothing to try and goes to the
    // caller.
    if (Value == TRenderingMode::rmDirect2D) throw;
    WriteLog(QStringLiteral("[SwitchRenderMode] Fallback to Direct2D"), true);
    // A half-made OpenGL panel goes at once.
    if (_OGLPanel) {
      delete _OGLPanel->Widget();
      _OGLPanel = nullptr;
    }
    // The mode goes back before the panel is made, so the restore and the log lines reach the
    // Direct2D panel.
    _RenderingMode.store(TRenderingMode::rmDirect2D);
    try {
      CreatePanel(TRenderingMode::rmDirect2D);
      RestoreRenderState(saved);
      WriteLog(QStringLiteral("[SwitchRenderMode] Fallback successful"), true);
    } catch (const std::exception& e2) {
      WriteLog(QStringLiteral("[SwitchRenderMode] CRITICAL: Fallback failed: ") + QString::fromUtf8(e2.what()), true);
      // With both panels failed, the caller gets the second exception and the proxy stays in
      // Direct2D mode.
      throw;
    }
  }
}

// Declares l and p and returns, so it has to be the last statement of its scope; expr uses p, and
// fallback answers when there is no panel. It must not run on a thread that already holds
// FPanelLock exclusively, as during a switch.
#define CORVANE_FORWARD_GET(expr, fallback) \
  std::shared_lock l(FPanelLock);           \
  auto* p = Current();                      \
  return p ? (expr) : (fallback)
// Does nothing without a panel. The shared lock lasts to the end of the enclosing scope, not just
// of stmt.
#define CORVANE_FORWARD_DO(stmt)  \
  std::shared_lock l(FPanelLock); \
  if (auto* p = Current()) stmt

bool TRenderPanelProxy::GetActive() { CORVANE_FORWARD_GET(p->GetActive(), false); }
// No panel counts as Disconnected.
ViewerStatus TRenderPanelProxy::GetStatus() { CORVANE_FORWARD_GET(p->GetStatus(), ViewerStatus::Disconnected); }
bool TRenderPanelProxy::GetMouseMoving() { CORVANE_FORWARD_GET(p->GetMouseMoving(), false); }
void TRenderPanelProxy::SetMouseMoving(bool Value) { CORVANE_FORWARD_DO(p->SetMouseMoving(Value)); }
bool TRenderPanelProxy::GetMouseMoved() { CORVANE_FORWARD_GET(p->GetMouseMoved(), false); }
void TRenderPanelProxy::SetMouseMoved(bool Value) { CORVANE_FORWARD_DO(p->SetMouseMoved(Value)); }
int TRenderPanelProxy::GetFPSFrame() { CORVANE_FORWARD_GET(p->GetFPSFrame(), 0); }
void TRenderPanelProxy::SetFPSFrame(int Value) { CORVANE_FORWARD_DO(p->SetFPSFrame(Value)); }
int TRenderPanelProxy::GetFPSFrameCounter() { CORVANE_FORWARD_GET(p->GetFPSFrameCounter(), 0); }
void TRenderPanelProxy::SetFPSFrameCounter(int Value) { CORVANE_FORWARD_DO(p->SetFPSFrameCounter(Value)); }

// A line is dropped when there is no current panel, as while a switch is between two panels.
void TRenderPanelProxy::WriteLog(const QString& msg, bool Error) {
  // Also called with FPanelLock held exclusively by a switch: read the pointer directly then.
  if (auto* p = Current()) p->WriteLog(msg, Error);
}

int TRenderPanelProxy::FPS() { CORVANE_FORWARD_GET(p->FPS(), 0); }
std::int64_t TRenderPanelProxy::ConnectionTime() { CORVANE_FORWARD_GET(p->ConnectionTime(), 0); }
int TRenderPanelProxy::DesktopWidth() { CORVANE_FORWARD_GET(p->DesktopWidth(), 0); }
int TRenderPanelProxy::DesktopHeight() { CORVANE_FORWARD_GET(p->DesktopHeight(), 0); }
TFrameData TRenderPanelProxy::ImgBuffer() { CORVANE_FORWARD_GET(p->ImgBuffer(), nullptr); }
void TRenderPanelProxy::SetStatus(ViewerStatus Value) { CORVANE_FORWARD_DO(p->SetStatus(Value)); }
void TRenderPanelProxy::SetActive(bool Value) { CORVANE_FORWARD_DO(p->SetActive(Value)); }
bool TRenderPanelProxy::LogActive() { CORVANE_FORWARD_GET(p->LogActive(), false); }

// Kept in the proxy as well, so the setting outlives the panel and is there even if no panel
// exists now.
void TRenderPanelProxy::SetLogActive(bool Value) {
  {
    std::lock_guard o(FOwnLock);
    _logActive = Value;
  }
  CORVANE_FORWARD_DO(p->SetLogActive(Value));
}

QString TRenderPanelProxy::LogPath() { CORVANE_FORWARD_GET(p->LogPath(), QString()); }

void TRenderPanelProxy::SetLogPath(const QString& Value) {
  {
    std::lock_guard o(FOwnLock);
    _logPath = Value;
  }
  CORVANE_FORWARD_DO(p->SetLogPath(Value));
}

bool TRenderPanelProxy::DebugOn() { CORVANE_FORWARD_GET(p->DebugOn(), false); }
void TRenderPanelProxy::SetDebugOn(bool Value) { CORVANE_FORWARD_DO(p->SetDebugOn(Value)); }
bool TRenderPanelProxy::OnlyVieving() { CORVANE_FORWARD_GET(p->OnlyVieving(), false); }
void TRenderPanelProxy::SetOnlyVieving(bool Value) { CORVANE_FORWARD_DO(p->SetOnlyVieving(Value)); }

std::optional<TQXTC2D2Canvas_Options> TRenderPanelProxy::Options() {
  CORVANE_FORWARD_GET(std::optional<TQXTC2D2Canvas_Options>(p->Options()), std::nullopt);
}

void TRenderPanelProxy::SetOptions(const TQXTC2D2Canvas_Options& Value) {
  {
    std::lock_guard o(FOwnLock);
    _Options = Value;
  }
  {
    // The extra braces release FPanelLock before update() is called.
    CORVANE_FORWARD_DO(p->SetOptions(Value));
  }
  update();
}

bool TRenderPanelProxy::AlpahScreenCursor() { CORVANE_FORWARD_GET(p->AlpahScreenCursor(), false); }
void TRenderPanelProxy::SetAlpahScreenCursor(bool Value) { CORVANE_FORWARD_DO(p->SetAlpahScreenCursor(Value)); }
QString TRenderPanelProxy::CounterMsg() { CORVANE_FORWARD_GET(p->CounterMsg(), QString()); }
void TRenderPanelProxy::SetCounterMsg(const QString& Value) { CORVANE_FORWARD_DO(p->SetCounterMsg(Value)); }
QString TRenderPanelProxy::AttemptMSG() { CORVANE_FORWARD_GET(p->AttemptMSG(), QString()); }
void TRenderPanelProxy::SetAttemptMSG(const QString& Value) { CORVANE_FORWARD_DO(p->SetAttemptMSG(Value)); }
TViewerCursorInfo TRenderPanelProxy::ScreeCursroInfo() { CORVANE_FORWARD_GET(p->ScreeCursroInfo(), TViewerCursorInfo{}); }

void TRenderPanelProxy::SetScreeCursroInfo(const TViewerCursorInfo& Value) {
  {
    std::lock_guard o(FOwnLock);
    _ScreeCursroInfo = Value;
  }
  CORVANE_FORWARD_DO(p->SetScreeCursroInfo(Value));
}

// Changes only the proxy's record; the panel sees it with the next SetFrame. Change runs under
// FOwnLock, so it must not call a method that takes that lock, such as CursorRecord.
void TRenderPanelProxy::UpdateCursorRecord(const std::function<void(TViewerCursorInfo&)>& Change) {
  std::lock_guard o(FOwnLock);
  Change(_ScreeCursroInfo);
}

// The proxy's own record, which can be newer than the panel's copy returned by ScreeCursroInfo.
TViewerCursorInfo TRenderPanelProxy::CursorRecord() {
  std::lock_guard o(FOwnLock);
  return _ScreeCursroInfo;
}

TonShowMessage TRenderPanelProxy::OnShowMessage() { CORVANE_FORWARD_GET(p->OnShowMessage(), TonShowMessage{}); }

void TRenderPanelProxy::SetOnShowMessage(TonShowMessage Value) {
  {
    std::lock_guard o(FOwnLock);
    // Copied here because the original is moved into the panel below.
    _onShowMessage = Value;
  }
  CORVANE_FORWARD_DO(p->SetOnShowMessage(std::move(Value)));
}

int TRenderPanelProxy::GetMousePrevX() { CORVANE_FORWARD_GET(p->GetMousePrevX(), 0); }
int TRenderPanelProxy::GetMousePrevY() { CORVANE_FORWARD_GET(p->GetMousePrevY(), 0); }

void TRenderPanelProxy::SetFrame(const void* Value, qint64 Length) {
  // Held through the whole pixel copy, so a switch cannot delete the panel in the middle of it.
  std::shared_lock l(FPanelLock);
  auto* p = Current();
  if (!p) return;
  TViewerCursorInfo cursor;
  {
    // FOwnLock is taken inside FPanelLock, as in CreatePanel. The setters release FOwnLock before
    // they take FPanelLock, so the two are not nested the other way round.
    std::lock_guard o(FOwnLock);
    cursor = _ScreeCursroInfo;
  }
  // The cursor goes first because the panel's SetFrame ends by requesting a repaint, which should
  // find the pointer that belongs to this picture.
  p->SyncCursorInfo(cursor);
  p->SetFrame(Value, Length);
}

// False means an unchanged or refused size, or no panel at all.
bool TRenderPanelProxy::SetDesktop(int HostDesktopWidth, int HostDesktopHeight) {
  CORVANE_FORWARD_GET(p->SetDesktop(HostDesktopWidth, HostDesktopHeight), false);
}

void TRenderPanelProxy::SetPrivacyMode(bool Value) { CORVANE_FORWARD_DO(p->SetPrivacyMode(Value)); }
void TRenderPanelProxy::SafeInvalidate() { CORVANE_FORWARD_DO(p->SafeInvalidate()); }

void TRenderPanelProxy::UpdatePanel() {
  // A size that no longer matches the proxy is corrected before the repaint. The block is a single
  // macro argument, so a comma outside parentheses would break it.
  CORVANE_FORWARD_DO({
    QWidget* w = p->Widget();
    if (w->width() != width() || w->height() != height()) w->setGeometry(0, 0, width(), height());
    p->UpdatePanel();
  });
}

void TRenderPanelProxy::PanCenter() { CORVANE_FORWARD_DO(p->PanCenter()); }
void TRenderPanelProxy::ZoomFull() { CORVANE_FORWARD_DO(p->ZoomFull()); }

// Fills just the exposed part, in the panel's background colour, or black when there is no panel.
void TRenderPanelProxy::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  QColor c(Qt::black);
  if (auto o = Options()) c = o->BackGroundColor;
  painter.fillRect(e->rect(), c);
}

void TRenderPanelProxy::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // CurrentWidget releases FPanelLock before it returns, so the panel's own resize handling runs
  // without the lock.
  if (QWidget* w = CurrentWidget()) w->setGeometry(rect());
}
