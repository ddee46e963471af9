#pragma once
// The raster render panel: the last frame scaled to fit and centred with QPainter, the
// remote cursor and the privacy mark over it, the status texts when not connected, and the
// local pointer passed to the viewer in remote pixels.

#include <QWidget>

#include "QXTCPaintPanelBase.h"

// Final: its panel threads start at the end of its constructor and stop first in its
// destructor, when no other constructor or destructor can change the object's type.
class TFD2DPaintPanel final : public QWidget, public TPaintPanelBase {
  Q_OBJECT
 public:
  TFD2DPaintPanel(QWidget* Parent, std::weak_ptr<IWinViewer> Viewer,
                  std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock());
  ~TFD2DPaintPanel() override;

  QWidget* Widget() override { return this; }
  void SafeInvalidate() override;
  void UpdatePanel() override;
  // 0 nearest neighbour, anything else smooth; from "sConf.ini" [Rendering] InterpolationMode.
  unsigned InterpolationMode() const { return _InterpolationMode; }
  // The mode "sConf.ini" in Folder gives (5 without the file or key, 5 above 7).
  static unsigned ReadInterpolationMode(const QString& Folder);
  void RecalcView();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  unsigned _InterpolationMode = 5;
};

// The panel the proxy creates in raster mode.
using TD2DPaintPanel = TFD2DPaintPanel;
