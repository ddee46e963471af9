#pragma once
// The OpenGL render panel: the same picture, cursor, privacy mark and status texts as the
// raster panel, drawn into an OpenGL surface (Mesa's software renderer where there is no
// GPU). A context that cannot be made leaves a panel that draws nothing; a platform without
// OpenGL refuses the panel, and the proxy falls back to the raster panel.

#include <QOpenGLWidget>

#include <atomic>

#include "QXTCPaintPanelBase.h"

class TOpenGLPaintPanel final : public QOpenGLWidget, public TPaintPanelBase {
  Q_OBJECT
 public:
  // Throws when the platform has no OpenGL at all.
  TOpenGLPaintPanel(QWidget* Parent, std::weak_ptr<IWinViewer> Viewer,
                    std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock());
  ~TOpenGLPaintPanel() override;

  QWidget* Widget() override { return this; }
  void SafeInvalidate() override;
  void UpdatePanel() override { SafeInvalidate(); }
  void SetStatus(ViewerStatus Value) override;
  std::int64_t ConnectionTime() override;
  bool Initialized() const { return FInitialized.load(); }

 protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  std::atomic<bool> FInitialized{false};
  TStopwatch FConnectionTimer;
};
