/*
 * Logs a widget's screen rectangle from an event filter that watches its paint events.
 */
#include "UN_PlaceLog.h"

#include <QEvent>
#include <QRect>
#include <QWidget>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace {

class PlaceLog : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* w = qobject_cast<QWidget*>(Watched);
    // Debug mode is read at each paint, so it can be switched on after the filter was installed.
    if (w && Event->type() == QEvent::Paint && GV_DebugMode.load()) {
      const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
      // Repaints at the same place and size write nothing.
      if (r != last_) {
        last_ = r;
        GF_WriteLog(QStringLiteral("[Geometry] %1 %2,%3,%4,%5")
                        .arg(w->objectName())
                        .arg(r.x())
                        .arg(r.y())
                        .arg(r.width())
                        .arg(r.height()));
      }
    }
    return QObject::eventFilter(Watched, Event);
  }

 private:
  QRect last_;
};

}  // namespace

// The filter is a child of Control and is deleted with it.
void MF_LogPlaceWhenDrawn(QWidget* Control) { Control->installEventFilter(new PlaceLog(Control)); }
