// The window's watch of the desktop session: registered at its start, released at its end;
// the events themselves are handled by SessionChange.

#include <QPointer>

#include "MainForm.h"
#include "UN_GlobalFunctions.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

}  // namespace

void TPrimaryForm::StartSessionEvents() {
  log(QStringLiteral("[CreateWnd]  "));
  if (!services_.WatchSessionEvents) return;
  const QPointer<TPrimaryForm> self(this);
  QString error;
  try {
    sessionWatch_ = services_.WatchSessionEvents(
        [self](int code) {
          if (self) self->SessionChange(code);
        },
        error);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (sessionWatch_) {
    log(QStringLiteral("[CreateWnd] WTSRegisterSessionNotification ok  "));
  } else {
    // Said once; the program goes on without session events.
    sessionWatchError_ = error;
    log(QStringLiteral("[CreateWnd] WTSRegisterSessionNotification err : ") + error, true);
  }
}

void TPrimaryForm::StopSessionEvents() {
  if (!sessionWatch_) return;
  log(QString::asprintf("[DestroyWnd] Handle=%p -> Unregister WTS", static_cast<void*>(this)), true);
  try {
    sessionWatch_.reset();
  } catch (const std::exception& e) {
    log(QStringLiteral("[DestroyWnd] Unregister EX: ") + QString::fromUtf8(e.what()), true);
  }
}
