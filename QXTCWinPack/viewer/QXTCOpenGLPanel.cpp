/*
 * Draws the same panel content through a QOpenGLWidget and measures how long the viewer has been
 * connected. Construction fails with an exception when no OpenGL context can be made. Qt calls
 * initializeGL before the first paintGL, and painting does nothing until that has succeeded. A
 * change of status starts or stops the connection timer and asks for a repaint, which may come
 * from any thread.
 */
#include "QXTCOpenGLPanel.h"
#include "UN_ThreadKit.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QThread>
#include <QWheelEvent>
#include <QOffscreenSurface>

#include <exception>
#include <stdexcept>

namespace {
// Whether this display can give an OpenGL context at all.
bool PlatformHasOpenGL() {
  // The context is a throwaway, destroyed on return; only whether it could be created matters.
  QOpenGLContext probe;
  return probe.create();
}
}  // namespace

TOpenGLPaintPanel::TOpenGLPaintPanel(QWidget* Parent, std::weak_ptr<IWinViewer> Viewer,
                                     std::shared_ptr<corvane::platform::Clock> Clock)
    : QOpenGLWidget(Parent),
      TPaintPanelBase(std::move(Viewer), QStringLiteral("QXTC_OpenGL"), Clock),
      FConnectionTimer(Clock) {
  // Thrown before the panel threads start, because the destructor that stops them does not run for
  // an object whose constructor threw.
  if (!PlatformHasOpenGL()) throw std::runtime_error("OpenGL is not available on this display");
  _Active.store(false);
  setMouseTracking(true);
  _MousePrevX.store(-1);
  _MousePrevY.store(-1);
  StartPanelThreads();
}

TOpenGLPaintPanel::~TOpenGLPaintPanel() {
  // The threads stop first, while the panel's members still exist.
  StopPanelThreads();
  WriteLog(QStringLiteral("[CleanupOpenGL] Cleaning up"), false);
}

void TOpenGLPaintPanel::SafeInvalidate() {
  if (QThread::currentThread() == thread())
    update();
  else
    UN_RunOnMainThread(this, QStringLiteral("SafeInvalidate"), [this] { update(); });
}

void TOpenGLPaintPanel::SetStatus(ViewerStatus Value) {
  const ViewerStatus old = GetStatus();
  // Repeating the current status causes no log line and no repaint.
  if (old == Value) return;
  WriteLog(QStringLiteral("[SetStatus] %1 -> %2").arg(int(old)).arg(int(Value)), false);
  TPaintPanelBase::SetStatus(Value);
  if (Value == ViewerStatus::Connected) {
    // A timer already running is left alone, so the time counted so far is kept; any status but
    // Connected stops it.
    if (!FConnectionTimer.IsRunning()) FConnectionTimer.Restart();
  } else {
    FConnectionTimer.Stop();
  }
  SafeInvalidate();
}

std::int64_t TOpenGLPaintPanel::ConnectionTime() {
  return FConnectionTimer.IsRunning() ? FConnectionTimer.ElapsedMilliseconds() : 0;
}

void TOpenGLPaintPanel::initializeGL() {
  WriteLog(QStringLiteral("[InitOpenGL] Starting OpenGL initialization"), false);
  QOpenGLContext* ctx = context();
  if (ctx == nullptr || !ctx->isValid()) {
    WriteLog(QStringLiteral("[InitOpenGL] ERROR: wglCreateContext failed"), true);
    return;
  }
  QOpenGLFunctions* f = ctx->functions();
  f->glDisable(GL_DEPTH_TEST);
  f->glDisable(GL_CULL_FACE);
  f->glEnable(GL_BLEND);
  // Usual transparency: a source alpha of 0.25 takes a quarter of the new colour and three
  // quarters of what is there.
  f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  f->glClearColor(0, 0, 0, 1);
  // Set only once setup is complete; after the early return above, paintGL keeps drawing nothing.
  FInitialized.store(true);
  WriteLog(QStringLiteral("[InitOpenGL] OpenGL initialized successfully"), false);
}

// The new size is not needed here, since paintGL reads the widget's size and fits the view anew.
void TOpenGLPaintPanel::resizeGL(int, int) { SafeInvalidate(); }

void TOpenGLPaintPanel::paintGL() {
  if (!FInitialized.load() || width() <= 0 || height() <= 0) return;
  UN_Guard(QStringLiteral("Paint"), [this] {
    // Being local to the guarded work, the painter ends its painting even when an exception leaves
    // the block.
    QPainter p(this);
    // The fit is computed at every render.
    ZoomFull();
    PanCenter();
    // The plain background is only for a connected but inactive panel. In any other status
    // PaintContent runs even when inactive, so that it can show the status text.
    if (GetActive() || GetStatus() != ViewerStatus::Connected) {
      const auto cursor = PaintContent(p, width(), height(), Qt::SmoothTransformation);
      if (cursor) setCursor(*cursor);
    } else {
      p.fillRect(rect(), Options().BackGroundColor);
    }
  }, GuardLog());
}

void TOpenGLPaintPanel::mousePressEvent(QMouseEvent* e) {
  QOpenGLWidget::mousePressEvent(e);
  ForwardMouseDown(e->button(), e->modifiers(), e->position().toPoint());
}

void TOpenGLPaintPanel::mouseReleaseEvent(QMouseEvent* e) {
  QOpenGLWidget::mouseReleaseEvent(e);
  ForwardMouseUp(e->button(), e->modifiers(), e->position().toPoint());
}

void TOpenGLPaintPanel::mouseMoveEvent(QMouseEvent* e) {
  QOpenGLWidget::mouseMoveEvent(e);
  ForwardMouseMove(e->position().toPoint());
}

void TOpenGLPaintPanel::wheelEvent(QWheelEvent* e) {
  // Whatever the base does not take is left to Qt's default handling, which offers it to the
  // parent widget.
  if (ForwardMouseWheel(e->position().toPoint(), e->angleDelta().y()))
    e->accept();
  else
    QOpenGLWidget::wheelEvent(e);
}
