/*
 * Paints the remote screen on a plain QWidget and passes local mouse input to the shared panel
 * base. Each repaint of an active panel refits and recentres the view, then lets the base draw the
 * content and hand back a cursor to set. SafeInvalidate is the way to ask for a repaint from
 * another thread.
 */
#include "QXTCD2DUtils.h"

#include "UN_Ini.h"
#include "UN_ThreadKit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSettings>
#include <QThread>
#include <QWheelEvent>

TFD2DPaintPanel::TFD2DPaintPanel(QWidget* Parent, std::weak_ptr<IWinViewer> Viewer,
                                 std::shared_ptr<corvane::platform::Clock> Clock)
    : QWidget(Parent), TPaintPanelBase(std::move(Viewer), QStringLiteral("QXTC_D2D"), std::move(Clock)) {
  // Qt no longer clears the background before a paint, so paintEvent has to cover the whole widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, Qt reports moves only while a button is held.
  setMouseTracking(true);
  _InterpolationMode = ReadInterpolationMode(QCoreApplication::applicationDirPath());
  StartPanelThreads();
}

TFD2DPaintPanel::~TFD2DPaintPanel() { StopPanelThreads(); }

unsigned TFD2DPaintPanel::ReadInterpolationMode(const QString& Folder) {
  unsigned mode = 5;
  const QString ini = Folder + QStringLiteral("/sConf.ini");
  if (IniFileExists(ini)) {
    bool ok = false;
    const int v = IniReadString(ini, QStringLiteral("Rendering"), QStringLiteral("InterpolationMode"), QStringLiteral("5"), false)
                      .trimmed()
                      .toInt(&ok);
    // Text that is no number, or a negative one, falls back to 5 here, and the return does the
    // same above 7: "0" stays 0, "-3" and "9" give 5.
    mode = ok && v >= 0 ? unsigned(v) : 5;
  }
  return mode > 7 ? 5 : mode;
}

void TFD2DPaintPanel::SafeInvalidate() {
  // QWidget::update() may be called only on the widget's own thread.
  if (QThread::currentThread() == thread()) {
    update();
  } else {
    UN_RunOnMainThread(this, QStringLiteral("SafeInvalidate"), [this] { update(); });
  }
}

void TFD2DPaintPanel::RecalcView() {
  ZoomFull();
  PanCenter();
}

void TFD2DPaintPanel::UpdatePanel() {
  UN_Guard(QStringLiteral("UpdatePanel"), [this] {
    RecalcView();
    update();
  }, GuardLog());
}

void TFD2DPaintPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!GetActive()) {
    p.fillRect(rect(), Options().BackGroundColor);
    return;
  }
  UN_Guard(QStringLiteral("Paint"), [&] {
    RecalcView();
    const auto cursor =
        PaintContent(p, width(), height(), _InterpolationMode == 0 ? Qt::FastTransformation : Qt::SmoothTransformation);
    if (cursor) setCursor(*cursor);
  }, GuardLog());
}

void TFD2DPaintPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (GetActive()) RecalcView();
}

void TFD2DPaintPanel::mousePressEvent(QMouseEvent* e) {
  QWidget::mousePressEvent(e);
  ForwardMouseDown(e->button(), e->modifiers(), e->position().toPoint());
}

void TFD2DPaintPanel::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  ForwardMouseUp(e->button(), e->modifiers(), e->position().toPoint());
}

void TFD2DPaintPanel::mouseMoveEvent(QMouseEvent* e) {
  QWidget::mouseMoveEvent(e);
  ForwardMouseMove(e->position().toPoint());
}

void TFD2DPaintPanel::wheelEvent(QWheelEvent* e) {
  // A wheel turn the base does not take goes to QWidget, which ignores it so that the parent can
  // have it.
  if (ForwardMouseWheel(e->position().toPoint(), e->angleDelta().y()))
    e->accept();
  else
    QWidget::wheelEvent(e);
}

// Double clicks on the panel are not forwarded.
void TFD2DPaintPanel::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
