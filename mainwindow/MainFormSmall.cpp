// Foreground, the busy bar, the minimised flag, the alias shortcut and small helpers.

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindowStateChangeEvent>

#include "MainForm.h"
#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_MainFormVars.h"
#include "UN_SmallWindows.h"
#include "UN_StringFunctions.h"

// Written by changeEvent at each change of the window's state. Being atomic, it can be read from
// another thread without asking the widget itself.
std::atomic<bool> GV_bMainFormMinimized{false};

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

// Brings the window up in a fixed order: show, restore, raise, activate, and last the optional
// service that receives the native window id.
void TPrimaryForm::BringAppToFront(bool FirstExecution) {
  // Queued from other threads: a caller never waits on the main thread.
  OnMain([this] {
    Touched();
    // Hidden and minimised need separate tests, because Qt also reports a minimised window as
    // visible: show() alone would not be called for it, and showNormal() is what restores it.
    if (!isVisible()) {
      log(QStringLiteral("[TPrimaryForm.BringAppToFront] PrimaryForm.Show "));
      show();
    }
    if (GV_bMainFormMinimized.load()) {
      log(QStringLiteral("[TPrimaryForm.BringAppToFront] Application.restore "));
      showNormal();
    }
    log(QStringLiteral("[TPrimaryForm.BringAppToFront] GF_SendMakeMeForeground"));
    raise();
    activateWindow();  // _NET_ACTIVE_WINDOW through the window manager
    if (services_.MakeMeForeground) services_.MakeMeForeground(uint64_t(winId()));
  }, false);
  // The TLS advice concerns only old Windows versions.
  (void)FirstExecution;
}

// Repeated calls are not counted: while the bar is visible and has its worker, another call
// changes nothing, and one HideThreadBar ends the display however many calls came before it.
void TPrimaryForm::ShowThreadBar() {
  OnMain([this] {
    UN_Guard(QStringLiteral("TPrimaryForm.ShowThreadBar"), [this] {
      Touched();
      if (pnlThreadBar_->isVisible() && _objThreadProgBar) return;
      pnlThreadBar_->show();
      pnlProgressMsg_->show();
      const int bevel = 1;
      // Leaves a border of one pixel free on each side: contents of 200 x 20 at (0, 0) become 198
      // x 18 at (1, 1).
      const QRect rect = pnlThreadBar_->contentsRect().adjusted(bevel, bevel, -bevel, -bevel);
      // The cast is unchecked, so pnlThreadBar_ must really be a QLabel. Assigning here also
      // destroys a worker left from an earlier call, which can happen because isVisible() is false
      // while the whole window is hidden.
      _objThreadProgBar = std::make_unique<TWorkingThreadBar>(static_cast<QLabel*>(pnlThreadBar_), rect,
                                                              QColor(Qt::white), QColor(0xF4, 0x43, 0x0C), 25);
      _objThreadProgBar->Start();
    });
  }, false);
}

void TPrimaryForm::HideThreadBar() {
  OnMain([this] {
    UN_Guard(QStringLiteral("TPrimaryForm.HideThreadBar"), [this] {
      Touched();
      pnlThreadBar_->hide();
      pnlProgressMsg_->hide();
      // Hiding without an earlier show is allowed, hence the test. The worker is stopped before it
      // is destroyed.
      if (_objThreadProgBar) {
        _objThreadProgBar->Stop();
        _objThreadProgBar.reset();
      }
    });
  }, false);
}

bool TPrimaryForm::ThreadBarRunning() const { return _objThreadProgBar && _objThreadProgBar->Running(); }

void TPrimaryForm::ShowWallpaper() {
  log(QStringLiteral("[TPrimaryForm.ShowWallpaper]"));
  if (services_.ShowWallpaper) services_.ShowWallpaper();
}

void TPrimaryForm::MinButtonClick() { showMinimized(); }

void TPrimaryForm::changeEvent(QEvent* event) {
  // Taking the state from the event, not from MinButtonClick, also covers minimising and restoring
  // through the window manager.
  if (event->type() == QEvent::WindowStateChange) GV_bMainFormMinimized = isMinimized();
  QWidget::changeEvent(event);
}

void TPrimaryForm::keyPressEvent(QKeyEvent* event) {
  // The produced text is compared, not a key code, so the shortcut works with whatever key
  // combination gives "@" on the keyboard layout in use.
  if (event->text() != QStringLiteral("@")) {
    QWidget::keyPressEvent(event);
    return;
  }
  // "@" never reaches a control: it asks for an alias to connect to.
  event->accept();
  const QString alias = MU_InputBox(QStringLiteral("Notice"), QStringLiteral("Insert alias to connect"));
  if (alias.isEmpty() || alias == QStringLiteral("Abort") || !GV_UserDB) return;
  QString id;
  const bool found = UN_Attempt(
      [&] {
        id = SF_FormatID(GV_UserDB->GetIdFromAlias(alias));
        return true;
      },
      [](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.FormKeyPress] EX: ") + QString::fromUtf8(e.what()), true);
        return false;
      });
  // A lookup that threw and an alias without an ID both end here, before the connection fields are
  // touched.
  if (!found || id.trimmed().isEmpty()) return;
  // Takes the same way as a connection typed by hand, so the handlers of btnConnect_ apply here
  // too. click() has no effect while the button is disabled.
  ed_IDTargetHost_->setText(id);
  scGPPasswordEdit_HomeConnect_->setFocus();
  btnConnect_->click();
}

// Empties the operator's data in a single update call. The empty sOperatorRole is what
// TAccountPanel::OpenWebAdminArea reads as nobody signed in.
void TPrimaryForm::ResetOperatorInfo() {
  GV_OperatorInfo.update([](CT_TOperatorInfo& o) {
    o.sOperatorRole.clear();
    o.sOperatorID.clear();
    o.sToken.clear();
    o.sIdMasterAccout.clear();
    o.ma_username.clear();
    o.firstname.clear();
    o.lastname.clear();
    o.username.clear();
    o.iToken_expires = 0;
    o.dToken_start = DTF_FromQDateTime(QDateTime::currentDateTime());
    return 0;
  });
}

// The ID goes through SF_RemoveSpaces before it is stored, while the alias is stored as given. An
// empty ID or a missing user database makes the call do nothing.
void TPrimaryForm::SaveAlias(const QString& Id, const QString& Alias) {
  if (Id.isEmpty() || !GV_UserDB) return;
  GV_UserDB->InsertAlias(SF_RemoveSpaces(Id), Alias);
}

void TPrimaryForm::ShowFadeMessage(const QString& Text) {
  // The window is the parent and so destroys the message at the latest with itself. An empty text
  // leaves the label's own default text in place.
  auto* fade = new TFormFadeMessage(this);
  if (!Text.isEmpty()) fade->scGPLabel_Message->setText(Text);
  // The offset is half of 200 x 50. For a window of 800 x 600 at (0, 0), center() is (399, 299),
  // so the message's top left corner goes to (299, 274).
  fade->move(geometry().center() - QPoint(100, 25));
  fade->show();
}
