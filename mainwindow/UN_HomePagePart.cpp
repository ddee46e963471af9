/*
 * Runs the part of the home page that shows this computer's ID and password and takes those of the
 * computer to connect to. BuildWidgets has to come first, because the methods that show something
 * write to the widgets it creates; TranslateTexts and ResetConnectBoxes then supply the labels and
 * prompts. The ID and password shown are read afresh from the shared GV_ values, while connecting,
 * renewing the password and the tray message go through the host. A click, Enter and the
 * programmatic requests all end in the host's ConnectClick. The ID list is separate from the
 * widgets and guarded by its own mutex.
 */
#include "UN_HomePagePart.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HomePage.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_ProcessFunctions.h"
#include "UN_StringFunctions.h"
#include "UN_ThreadKit.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

// Takes sole ownership of the host. The methods call it without a null check, so a real one must
// be given.
THomePagePart::THomePagePart(std::unique_ptr<IHomePageHost> Host) : host_(std::move(Host)) {}

THomePagePart::~THomePagePart() = default;

// Page becomes the Qt parent of every widget made here and deletes them with itself, so the
// pointers kept in the members are valid only while Page lives. Most texts stay empty until
// TranslateTexts.
void THomePagePart::BuildWidgets(QWidget* Page) {
  auto* home = new QVBoxLayout(Page);
  lblYourID_ = new QLabel(Page);
  home->addWidget(lblYourID_);
  lblIDRemote_ = new QLabel(Page);
  lblIDRemote_->setObjectName(QStringLiteral("lblIDRemote"));
  lblIDRemote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont big = lblIDRemote_->font();
  big.setPointSize(18);
  lblIDRemote_->setFont(big);
  // A glyph every installed font family of the system has (DejaVu).
  scGPCharGlyphButton_CopyID_ = new QPushButton(QStringLiteral("\u2750"), Page);
  scGPCharGlyphButton_CopyID_->setObjectName(QStringLiteral("scGPCharGlyphButton_CopyID"));
  // Page is the context object, so the connection ends when Page is destroyed. The lambda holds
  // this, so the part must not go away while Page can still deliver clicks; the same holds for the
  // connections below.
  QObject::connect(scGPCharGlyphButton_CopyID_, &QPushButton::clicked, Page, [this] { CopyIdClick(); });
  auto* idRow = new QHBoxLayout();
  idRow->addWidget(lblIDRemote_, 1);
  idRow->addWidget(scGPCharGlyphButton_CopyID_);
  home->addLayout(idRow);
  lblPasswordTitle_ = new QLabel(Page);
  home->addWidget(lblPasswordTitle_);
  lblPassword_ = new QLabel(Page);
  lblPassword_->setObjectName(QStringLiteral("lblPassword"));
  lblPassword_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblPassword_->setFont(big);
  scGPCharGlyphButton_RefreshPswd_ = new QPushButton(QStringLiteral("\u21BB"), Page);
  scGPCharGlyphButton_RefreshPswd_->setObjectName(QStringLiteral("scGPCharGlyphButton_RefreshPswd"));
  QObject::connect(scGPCharGlyphButton_RefreshPswd_, &QPushButton::clicked, Page, [this] { RefreshPswdClick(); });
  auto* pwdRow = new QHBoxLayout();
  pwdRow->addWidget(lblPassword_, 1);
  pwdRow->addWidget(scGPCharGlyphButton_RefreshPswd_);
  home->addLayout(pwdRow);
  // The boxes of the computer to connect to, each with its label and its prompt.
  lblIDTargetHost_ = new QLabel(Page);
  lblIDTargetHost_->setObjectName(QStringLiteral("lblIDTargetHost"));
  home->addWidget(lblIDTargetHost_);
  ed_IDTargetHost_ = new QLineEdit(Page);
  ed_IDTargetHost_->setObjectName(QStringLiteral("ed_IDTargetHost"));
  lblIDTargetHost_->setBuddy(ed_IDTargetHost_);
  home->addWidget(ed_IDTargetHost_);
  lblPasswordHomeConnect_ = new QLabel(Page);
  lblPasswordHomeConnect_->setObjectName(QStringLiteral("lblPasswordHomeConnect"));
  home->addWidget(lblPasswordHomeConnect_);
  scGPPasswordEdit_HomeConnect_ = new QLineEdit(Page);
  scGPPasswordEdit_HomeConnect_->setObjectName(QStringLiteral("scGPPasswordEdit_HomeConnect"));
  scGPPasswordEdit_HomeConnect_->setEchoMode(QLineEdit::Password);
  lblPasswordHomeConnect_->setBuddy(scGPPasswordEdit_HomeConnect_);
  home->addWidget(scGPPasswordEdit_HomeConnect_);
  btnConnect_ = new QPushButton(Page);
  btnConnect_->setObjectName(QStringLiteral("btnConnect"));
  home->addWidget(btnConnect_);
  // The button and Enter in either box share one handler, so the checks made on connecting can't
  // differ between them.
  QObject::connect(btnConnect_, &QPushButton::clicked, Page, [this] { host_->ConnectClick(); });
  QObject::connect(ed_IDTargetHost_, &QLineEdit::returnPressed, Page, [this] { host_->ConnectClick(); });
  QObject::connect(scGPPasswordEdit_HomeConnect_, &QLineEdit::returnPressed, Page,
                   [this] { host_->ConnectClick(); });
  // One line under the boxes for what a control of the page has to say.
  scGPLabel_WrongIdFormat_ = new QLabel(Page);
  scGPLabel_WrongIdFormat_->setObjectName(QStringLiteral("scGPLabel_WrongIdFormat"));
  scGPLabel_WrongIdFormat_->setWordWrap(true);
  home->addWidget(scGPLabel_WrongIdFormat_);
  // The stretch takes the spare height and keeps the rows together at the top.
  home->addStretch(1);
}

// Needs the widgets of BuildWidgets and the rebranding values already loaded. MaxButton belongs to
// the caller and may be null, in which case it is skipped.
void THomePagePart::Rebrand(QWidget* MaxButton) {
  const THomePageRebranding r = HP_RebrandedHomePage(GV_bIsRebranded.load(), GV_RebrandingReceiveOnly.load(),
                                                     GV_RebrandingKeepRemoteButtons.load(),
                                                     GV_RebrandingInvitations.load());
  // Stored before the early return, so a build without rebranding also gets its count, the full 6.
  optionsBarButtons_ = r.OptionsBarButtons;
  if (!r.Applies) return;
  if (r.HideConnectControls) {
    // Receive only: nothing that connects to another computer, no maximising.
    for (QWidget* w : std::initializer_list<QWidget*>{btnConnect_, scGPPasswordEdit_HomeConnect_, ed_IDTargetHost_,
                                                      MaxButton})
      if (w) w->hide();
  }
  log(QStringLiteral("[TPrimaryForm.FormCreate] rebranded home page: %1 option buttons").arg(optionsBarButtons_));
}

// Sets every text anew and keeps no state, so it can be repeated after a language change. The
// prompts inside the two boxes are not set here but in ResetConnectBoxes.
void THomePagePart::TranslateTexts() {
  lblYourID_->setText(LF_TradStr(QStringLiteral("Your ID")));
  lblPasswordTitle_->setText(LF_TradStr(QStringLiteral("Password")));
  scGPCharGlyphButton_CopyID_->setToolTip(LF_TradStr(QStringLiteral("Copy ID to clipboard")));
  scGPCharGlyphButton_RefreshPswd_->setToolTip(LF_TradStr(QStringLiteral("Generate new password")));
  lblIDTargetHost_->setText(LF_TradStr(QStringLiteral("Destination ID")));
  lblPasswordHomeConnect_->setText(LF_TradStr(QStringLiteral("Password")));
  btnConnect_->setText(LF_TradStr(QStringLiteral("CONNECT")));
}

// Reads the current values on each call, so it has to be called again whenever the ID, the
// password or the password mode changes. It writes to widgets and therefore belongs on the main
// thread.
void THomePagePart::UpdateIDAndPassword() {
  host_->Touched();
  const QString id = GV_IDRemote.get();
  // An empty ID, as before the server has given one, blanks the label instead of going through the
  // formatting.
  lblIDRemote_->setText(id.isEmpty() ? QString() : SF_FormatID(id));
  // Only a generated password is shown and renewed; the user's own is never shown.
  const bool automatic = GV_PasswordMode.get() == QLatin1String("A");
  lblPassword_->setText(automatic ? GV_TemporaryPassword.get() : QStringLiteral("*******"));
  scGPCharGlyphButton_RefreshPswd_->setVisible(automatic);
  // What the ID field shows, as read back from it (the password never).
  log(QStringLiteral("[TPrimaryForm.UpdateIDAndPassword] ID shown: ") + lblIDRemote_->text(), true);
}

// Each notice replaces the one before, and an empty Text clears the line. Without Error the style
// sheet is emptied too, otherwise the red of an earlier error would stay on the next message.
void THomePagePart::HomeNotice(const QString& Text, bool Error) {
  host_->Touched();
  scGPLabel_WrongIdFormat_->setStyleSheet(Error ? QStringLiteral("color: #F4430C;") : QString());
  scGPLabel_WrongIdFormat_->setText(Text);
}

// Restores prompts and colours and clears the notice, but leaves what the user has typed in both
// boxes.
void THomePagePart::ResetConnectBoxes() {
  host_->Touched();
  ed_IDTargetHost_->setPlaceholderText(LF_TradStr(QStringLiteral("Destination ID")));
  scGPPasswordEdit_HomeConnect_->setPlaceholderText(LF_TradStr(QStringLiteral("Password")));
  ed_IDTargetHost_->setStyleSheet(QString());
  scGPPasswordEdit_HomeConnect_->setStyleSheet(QString());
  HomeNotice(QString(), false);
}

void THomePagePart::RefreshPswdClick() {
  host_->Touched();
  // Override cursors are stacked in Qt: this one needs exactly one restoreOverrideCursor, done
  // below before the result is shown.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  scGPCharGlyphButton_RefreshPswd_->setEnabled(false);
  // Only while connected to the server; the page shows the new password with its answer.
  const bool sent = host_->RenewPassword();
  scGPCharGlyphButton_RefreshPswd_->setEnabled(true);
  QApplication::restoreOverrideCursor();
  // Runs whether or not the renewal was sent, so the label matches the stored password in both
  // cases.
  UpdateIDAndPassword();
  if (!sent) {
    // A new password counts only when the server has it: without the connection the
    // renewal does not take place.
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_RefreshPswdClick] no new password: not sent to the server"),
        true);
    HomeNotice(LF_TradStr(QStringLiteral("A new password needs the connection to the server")), true);
    return;
  }
  HomeNotice(QString(), false);
}

// Copies the ID and reports the outcome in the notice line, plus a tray message on success.
// Exceptions are caught here because they must not leave a slot called by Qt's event loop.
void THomePagePart::CopyIdClick() {
  try {
    host_->Touched();
    // The clipboard gets the ID without spaces, unlike the label, which shows it formatted.
    const QString id = SF_RemoveSpaces(GV_IDRemote.get());
    if (id.isEmpty()) {
      log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] no ID yet"), true);
      HomeNotice(LF_TradStr(QStringLiteral("There is no ID yet: the server gives it at the first connection")), true);
      return;
    }
    GF_WriteTXTToClipoard(id);
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] ID copied"));
    HomeNotice(LF_TradStr(QStringLiteral("ID copied into clipboard")), false);
    host_->TrayBalloon(GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(),
                       LF_TradStr(QStringLiteral("ID copied into clipboard")));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] error ") + QString::fromUtf8(e.what()), true);
  }
}

// Can be called from any thread: off the main thread it hands itself to the host's RunOnMain and
// returns, and the second pass does the work.
void THomePagePart::SetFormInormationforShow() {
  if (!UN_IsMainThread()) {
    host_->RunOnMain([this] { SetFormInormationforShow(); }, false);
    return;
  }
  UpdateIDAndPassword();
  const QString sep = QStringLiteral("[================================]");
  const QString pipe = QCoreApplication::applicationFilePath();
  log(sep);
  log(QStringLiteral("[SetFormInormationforShow] ID REMOTE : ") + GV_IDRemote.get());
  log(QStringLiteral("[SetFormInormationforShow] - GUID REMOTE : ") + GV_Device_GUID.get());
  // The switch is searched for in the joined arguments without regard to case, so -service counts
  // as well.
  log(QStringLiteral("[SetFormInormationforShow] - Service: ") +
      (QCoreApplication::arguments().join(QLatin1Char(' ')).contains(QStringLiteral("-SERVICE"), Qt::CaseInsensitive)
           ? QStringLiteral("True")
           : QStringLiteral("False")));
  log(QStringLiteral("[SetFormInormationforShow] - Pipe: ") + pipe);
  // The lookup goes by file name alone: for /opt/demo/app it asks for app.
  log(QStringLiteral("[SetFormInormationforShow] - Pipe PID: ") +
      QString::number(PF_GetProcessIdByExeName(QFileInfo(pipe).fileName())));
  log(sep);
  host_->PagesInformationForShow();
}

void THomePagePart::Seted_IDTargetHost(const QString& id) {
  GF_WriteLog(QStringLiteral("[TPrimaryForm.Seted_IDTargetHost] ") + SF_RemoveSpaces(id));
  // The lambda takes its own copy of id, since the caller's reference may be gone by the time it
  // runs.
  host_->RunOnMain([this, id] {
    host_->Touched();
    ed_IDTargetHost_->setText(SF_FormatID(id));
  }, false);
}

void THomePagePart::ClickConnettiButton() {
  // Pressing the button, rather than calling the host directly, takes the same path as a user's
  // click.
  host_->RunOnMain([this] {
    host_->Touched();
    btnConnect_->click();
  }, false);
}

// Turns an alias into an ID through the user database and starts the connection. An empty or
// aborted answer, or no database, ends it with the boxes unchanged.
void THomePagePart::AskAliasAndConnect() {
  const QString alias = MU_InputBox(QStringLiteral("Notice"), QStringLiteral("Insert alias to connect"));
  if (alias.isEmpty() || alias == QStringLiteral("Abort") || !GV_UserDB) return;
  QString id;
  // An exception in the lookup is logged and counts as not found. The ID is declared outside the
  // lambda because it is used after it.
  const bool found = UN_Attempt(
      [&] {
        id = SF_FormatID(GV_UserDB->GetIdFromAlias(alias));
        return true;
      },
      [](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.FormKeyPress] EX: ") + QString::fromUtf8(e.what()), true);
        return false;
      });
  // A lookup that succeeds with a blank ID is dropped as well, so the box is never overwritten
  // with nothing.
  if (!found || id.trimmed().isEmpty()) return;
  ed_IDTargetHost_->setText(id);
  // The password box keeps its contents and gets the focus before the click, which connects with
  // whatever it holds.
  scGPPasswordEdit_HomeConnect_->setFocus();
  btnConnect_->click();
}

// Leaves an existing but empty list in either case, creating it on first use.
void THomePagePart::ResetIDList() {
  std::lock_guard<std::mutex> lock(idListMutex_);
  if (IDLIst_)
    IDLIst_->clear();
  else
    IDLIst_ = std::make_unique<QStringList>();
}

// Replaces the whole list under the lock, so a reader gets the old list or the new one, not a
// mixture.
void THomePagePart::SetIdList(const QStringList& Value) {
  std::lock_guard<std::mutex> lock(idListMutex_);
  IDLIst_ = std::make_unique<QStringList>(Value);
}

// Returns a copy, which the caller can go through without the lock while other threads change the
// list. A list not yet created reads as empty.
QStringList THomePagePart::IdList() {
  std::lock_guard<std::mutex> lock(idListMutex_);
  return IDLIst_ ? *IDLIst_ : QStringList();
}
