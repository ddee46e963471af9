/*
 * Asks for passwords in frameless dialogs and reads the saved account. Both dialogs build their
 * own title panel and derive from TTitleDragDialog, whose event filter replaces the dragging a
 * window frame would give. A confirm click runs a free check function first; on failure it warns
 * and leaves the dialog open, on success it stores the result in a public field and then accepts.
 * Callers read that field after the dialog has closed.
 */
#include "UN_PasswordPrompts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

namespace {

// Moves Window while the left button is held on its title panel.
bool dragTitle(QWidget* Window, QEvent* Event, QPoint& From, bool& Dragging) {
  // The result tells the event filter whether the event is used up. From and Dragging belong to
  // the caller and carry the drag from one event to the next.
  const QEvent::Type type = Event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return false;
  auto* m = static_cast<QMouseEvent*>(Event);
  if (type == QEvent::MouseButtonPress) {
    // Presses of other buttons pass on and start no drag.
    if (m->button() != Qt::LeftButton) return false;
    From = m->globalPosition().toPoint();
    Dragging = true;
    return true;
  }
  if (type == QEvent::MouseMove) {
    if (!Dragging) return false;
    // Works in screen coordinates, because positions relative to the window would shift as it
    // moves. From follows the pointer, so each step adds only the newest distance: from (100,50)
    // to (104,47) the window moves by (4,-3).
    Window->move(Window->pos() + (m->globalPosition().toPoint() - From));
    From = m->globalPosition().toPoint();
    return true;
  }
  Dragging = false;
  return true;
}

QFrame* titlePanel(QDialog* Dialog, const QString& Name, const QString& Caption, QLabel*& Title, QToolButton*& Close,
                   const QString& CloseName) {
  // The panel belongs to Dialog, and the label and button belong to the panel, so nothing here
  // needs deleting. Title and Close are handed back through the references; the caller connects
  // the button and puts the panel into its layout.
  auto* panel = new QFrame(Dialog);
  panel->setObjectName(Name);
  auto* row = new QHBoxLayout(panel);
  Title = new QLabel(Caption, panel);
  Title->setObjectName(QStringLiteral("lblTitle"));
  Close = new QToolButton(panel);
  Close->setObjectName(CloseName);
  Close->setText(QStringLiteral("\u2715"));
  row->addWidget(Title, 1);
  row->addWidget(Close);
  return panel;
}

void prepare(QDialog* Dialog) {
  // Both constructors call this last, when their child widgets exist. The flags are set before the
  // first show, since changing them on a shown window hides it.
  Dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  Dialog->setModal(true);
  LF_ModifyFontsFor(Dialog, QStringLiteral("Roboto"));
  LF_TradForm(Dialog);
}

}  // namespace

// "abc" is refused and "abcd" accepted. Spaces count as characters. The warning in btnOKClick
// names 4 as the minimum, so the two must change together.
bool PP_RequestPasswordAccepted(const QString& Text) { return Text.size() > 3; }

QStringList PP_CustomPasswordWarnings(const QString& Password, const QString& Confirmation, int MinLength) {
  QStringList warnings;
  // Trimming serves only this check; the comparison and the length use the text as typed. Two
  // empty fields give two warnings, none set and too short. Four spaces in both give only the
  // first, and "abc" with "abd" gives the mismatch and the length.
  if (Password.trimmed().isEmpty() || Confirmation.trimmed().isEmpty())
    warnings << QStringLiteral(LF_TEXT("Passwords required but none set"));
  if (Password != Confirmation) warnings << QStringLiteral(LF_TEXT("Passwords does not match"));
  if (Password.size() < MinLength) warnings << QStringLiteral("The password must be at least @1 characters long");
  return warnings;
}

// ---- the saved account ----

void GetCurrentAccountToken(const QString& TempCurrentMA, QString& Token, QString& AccountPassword) {
  // Cleared first, so a return without an account leaves both results empty.
  Token.clear();
  AccountPassword.clear();
  QString account = TempCurrentMA;
  // A given TempCurrentMA wins over the database, which is asked only when it is empty and the
  // database is open.
  if (account.isEmpty() && GV_UserDB) account = GV_UserDB->GetConfigValueS(QStringLiteral("CurrentMA"));
  if (account.isEmpty()) return;
  // Split at the first bar: "user1|abc" gives user "user1" and stored "abc". Without a bar the
  // whole text is the user and AccountPassword stays empty; further bars stay in the stored part.
  const qsizetype bar = account.indexOf(QLatin1Char('|'));
  const QString user = bar < 0 ? account : account.left(bar);
  const QString stored = bar < 0 ? QString() : account.mid(bar + 1);
  if (!stored.isEmpty()) AccountPassword = DecryptWithMachineKey(stored);
  // Set even when no password was stored or no token can be read. With no account found, the
  // earlier value is kept.
  GV_CurrentMA.set(user);
  if (GV_SystemDB) Token = GV_SystemDB->GetToken(user, QStringLiteral("S"));
}

// ---- dialogs ----

void TTitleDragDialog::SetDragHandle(QWidget* Handle) {
  // One handle at a time: after a second call the former handle's events still arrive in the
  // filter but no longer match.
  handle_ = Handle;
  Handle->installEventFilter(this);
}

bool TTitleDragDialog::eventFilter(QObject* Watched, QEvent* Event) {
  // Events used for dragging stop here and do not reach the panel; the rest take the normal way.
  if (Watched == handle_ && dragTitle(this, Event, dragFrom_, dragging_)) return true;
  return QDialog::eventFilter(Watched, Event);
}

// ---- TFRM_REQUEST_PASSWORD ----

TFRM_REQUEST_PASSWORD::TFRM_REQUEST_PASSWORD(QWidget* Parent) : TTitleDragDialog(Parent) {
  setObjectName(QStringLiteral("FRM_REQUEST_PASSWORD"));
  auto* column = new QVBoxLayout(this);
  // Sets lblTitle and CloseButton_RP, so it has to run before the button is connected below and
  // before SetCaption can be used.
  pan_title = titlePanel(this, QStringLiteral("pan_title"), LF_TradStr(QStringLiteral("Authentication")), lblTitle, CloseButton_RP,
                         QStringLiteral("CloseButton_RP"));
  MessageLabel = new QLabel(this);
  LF_SetText(MessageLabel, QStringLiteral("Password"));
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  edtPassword = new QLineEdit(this);
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  edtPassword->setEchoMode(QLineEdit::Password);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton(this);
  LF_SetText(btnOK, QStringLiteral("Connect"));
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnAnnulla = new QPushButton(this);
  LF_SetText(btnAnnulla, QStringLiteral("Close"));
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  buttons->addWidget(btnOK);
  buttons->addWidget(btnAnnulla);
  column->addWidget(pan_title);
  column->addWidget(MessageLabel);
  column->addWidget(edtPassword);
  column->addLayout(buttons);
  SetDragHandle(pan_title);
  connect(btnOK, &QPushButton::clicked, this, &TFRM_REQUEST_PASSWORD::btnOKClick);
  // Enter in the field goes through the same check as the button.
  connect(edtPassword, &QLineEdit::returnPressed, this, &TFRM_REQUEST_PASSWORD::btnOKClick);
  connect(btnAnnulla, &QPushButton::clicked, this, &QDialog::reject);
  connect(CloseButton_RP, &QToolButton::clicked, this, &QDialog::reject);
  prepare(this);
}

void TFRM_REQUEST_PASSWORD::SetCaption(const QString& Caption) {
  // The frameless window shows its caption in the panel's label. The window title is set as well,
  // which keeps showEvent from putting its default there.
  lblTitle->setText(Caption);
  setWindowTitle(Caption);
}

void TFRM_REQUEST_PASSWORD::showEvent(QShowEvent* Event) {
  if (windowTitle().isEmpty()) setWindowTitle(LF_TradStr(QStringLiteral("Enter your password")));
  QDialog::showEvent(Event);
  // Focus is set on every show, so typing can start without a click.
  edtPassword->setFocus();
}

void TFRM_REQUEST_PASSWORD::btnOKClick() {
  if (!PP_RequestPasswordAccepted(edtPassword->text())) {
    MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The password must be at least @1 characters long"),
                   {QStringLiteral("4")});
    // The dialog stays open with the typed text, and _pwd is left as it was.
    return;
  }
  // Stored before accept(), which ends the dialog and lets the caller read it.
  _pwd = edtPassword->text();
  accept();
}


// ---- TRequestClientCustomPassword ----

TRequestClientCustomPassword::TRequestClientCustomPassword(QWidget* Parent) : TTitleDragDialog(Parent) {
  setObjectName(QStringLiteral("RequestClientCustomPassword"));
  auto* column = new QVBoxLayout(this);
  // Needed only to receive the label from titlePanel; the caption of this dialog is not changed
  // later, so no field keeps it.
  QLabel* title = nullptr;
  pan_title = titlePanel(this, QStringLiteral("pan_title"), LF_TradStr(QStringLiteral("Set password")), title, CloseButton_CCP,
                         QStringLiteral("CloseButton_CCP"));
  edtPassword = new QLineEdit(this);
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  LF_SetText(edtPassword, QStringLiteral("Password"));
  edtPassword->setEchoMode(QLineEdit::Password);
  edtPasswordConf = new QLineEdit(this);
  edtPasswordConf->setObjectName(QStringLiteral("edtPasswordConf"));
  LF_SetText(edtPasswordConf, QStringLiteral("Confirm password"));
  edtPasswordConf->setEchoMode(QLineEdit::Password);
  auto* buttons = new QHBoxLayout;
  scGPButton_Confirm = new QPushButton(this);
  LF_SetText(scGPButton_Confirm, QStringLiteral("Confirm"));
  scGPButton_Confirm->setObjectName(QStringLiteral("scGPButton_Confirm"));
  scGPButton_Annulla = new QPushButton(this);
  LF_SetText(scGPButton_Annulla, QStringLiteral("Close"));
  scGPButton_Annulla->setObjectName(QStringLiteral("scGPButton_Annulla"));
  buttons->addWidget(scGPButton_Confirm);
  buttons->addWidget(scGPButton_Annulla);
  column->addWidget(pan_title);
  column->addWidget(edtPassword);
  column->addWidget(edtPasswordConf);
  column->addLayout(buttons);
  SetDragHandle(pan_title);
  connect(scGPButton_Confirm, &QPushButton::clicked, this, &TRequestClientCustomPassword::ConfirmClick);
  connect(scGPButton_Annulla, &QPushButton::clicked, this, [this] {
    // Puts both results back to "nothing chosen", even when an earlier confirmation had filled
    // them.
    sChoosenPassword.clear();
    bCanceled = true;
    reject();
  });
  connect(CloseButton_CCP, &QToolButton::clicked, this, &QDialog::reject);
  prepare(this);
}

void TRequestClientCustomPassword::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  edtPassword->setFocus();
}

void TRequestClientCustomPassword::ConfirmClick() {
  const QStringList warnings = PP_CustomPasswordWarnings(edtPassword->text(), edtPasswordConf->text());
  // Shows one message per failed check, in the order of the list. The minimum length goes along
  // with each, though only the length text has a place for it.
  for (const QString& w : warnings)
    MU_ShowWarning(QStringLiteral("Warning"), w, {QString::number(kMinCustomPasswordLength)});
  if (!warnings.isEmpty()) return;
  // Both results are in place before accept() hands control back to the caller.
  sChoosenPassword = edtPassword->text();
  bCanceled = false;
  accept();
}

