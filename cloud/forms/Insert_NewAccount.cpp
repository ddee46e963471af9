/*
 * Collects a user name and password, has the account tested through accounts_ and, depending on
 * the numeric result and the user's answer, saves it through the same interface.
 * SetWinAccountInModifica must be called before the dialog is shown, since showEvent fills the
 * boxes from that row. _modified links the steps: the event filter sets it on the first entry into
 * the password box, and btnOKClick reads it to tell a typed password from the stored one.
 */
#include "Insert_NewAccount.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QScreen>

#include "Manage_MOAccounts.h"
#include "MessageUnit.h"
#include "RestConvert.h"
#include "UN_GlobalFunctions.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_MasterAccountUtils.h"
#include "UN_StringFunctions.h"

uint8_t TMasterAccountFunctions::MAF_CheckAccount(const QString& user, const QString& password,
                                                  bool passwordEncrypted) {
  return utils_.MAF_CheckAccount(user, password, passwordEncrypted);
}

bool TMasterAccountFunctions::MAF_SaveAccount(const QString& user, const QString& password, bool passwordEncrypted) {
  return utils_.MAF_SaveAccount(user, password, passwordEncrypted);
}

TInsertNewAccount::TInsertNewAccount(QWidget* AOwner, IAccountFormsHost& Host, IAccountFunctions& Accounts,
                                     TManageMOAccounts* List)
    : TFramedDialog(AOwner, QStringLiteral("InsertNewAccount"), QStringLiteral("Insert new account"), 460, 190),
      host_(Host),
      accounts_(Accounts),
      list_(List) {
  CaptionBar()->setObjectName(QStringLiteral("pan_title"));
  CloseButton()->setObjectName(QStringLiteral("CloseButton_INACC"));
  scEdit_Username = new QLineEdit(Body());
  scEdit_Username->setObjectName(QStringLiteral("scEdit_Username"));
  scEdit_Username->setPlaceholderText(QStringLiteral("Master / Operator username"));
  scPasswordEdit_Password = new QLineEdit(Body());
  scPasswordEdit_Password->setObjectName(QStringLiteral("scPasswordEdit_Password"));
  scPasswordEdit_Password->setPlaceholderText(QStringLiteral("Password"));
  scPasswordEdit_Password->setEchoMode(QLineEdit::Password);
  BodyLayout()->addWidget(scEdit_Username);
  BodyLayout()->addWidget(scPasswordEdit_Password);
  scGPButton_Annulla = new QPushButton(QStringLiteral("Close"), ButtonRow());
  scGPButton_Annulla->setObjectName(QStringLiteral("scGPButton_Annulla"));
  scGPButton_Confirm = new QPushButton(QStringLiteral("Confirm"), ButtonRow());
  scGPButton_Confirm->setObjectName(QStringLiteral("scGPButton_Confirm"));
  ButtonLayout()->addWidget(scGPButton_Annulla);
  ButtonLayout()->addWidget(scGPButton_Confirm);
  LF_ModifyFontsFor(this, QStringLiteral("Roboto"));
  LF_TradForm(this);
  // Without this filter _modified would stay false, and in change mode a newly typed password
  // would be passed on as already encrypted.
  scPasswordEdit_Password->installEventFilter(this);
  connect(scGPButton_Confirm, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(scGPButton_Annulla, &QPushButton::clicked, this, &QDialog::reject);
  connect(CloseButton(), &QToolButton::clicked, this, &QDialog::reject);
}

void TInsertNewAccount::showEvent(QShowEvent* e) {
  const qreal dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
  // Keeps 30 pixels free at 96 dpi and scales with the screen: 144 dpi gives 45.
  scEdit_Username->setTextMargins(qRound(30 * dpi / 96.0), 0, 0, 0);
  if (!_WinAccountInModifica.isEmpty()) {
    const QString user = SF_GetToken(_WinAccountInModifica, QStringLiteral("="), 0);
    // The password starts after the first "=", so it may contain more of them: "op1=AB==" gives eq
    // = 3 and the text "AB==" before unescaping.
    const qsizetype eq = _WinAccountInModifica.indexOf(QLatin1Char('='));
    SetCaption(LF_TradStr(QStringLiteral("Modify account")) + QStringLiteral(" (") + user + QStringLiteral(")"));
    scEdit_Username->setText(user);
    // Showing the dialog again must not overwrite a password typed meanwhile.
    if (!_modified)
      scPasswordEdit_Password->setText(eq < 0 ? QString() : IniDecodeText(_WinAccountInModifica.mid(eq + 1)));
  } else {
    SetCaption(LF_TradStr(QStringLiteral("Add new account")));
  }
  CentreOnOwner();
  TFramedDialog::showEvent(e);
}

bool TInsertNewAccount::eventFilter(QObject* watched, QEvent* event) {
  // Entering the password box the first time empties it: a new password is typed whole.
  if (watched == scPasswordEdit_Password && event->type() == QEvent::FocusIn && !_modified) {
    scPasswordEdit_Password->clear();
    // Stays set for the life of the dialog, so later visits to the box keep what was typed;
    // leaving the box empty makes btnOKClick refuse.
    _modified = true;
  }
  return TFramedDialog::eventFilter(watched, event);
}

bool TInsertNewAccount::btnOKClick() {
  const QString user = scEdit_Username->text();
  const QString password = scPasswordEdit_Password->text();
  // Trimming serves this test only; the texts go on with their spaces.
  if (user.trimmed().isEmpty() || password.trimmed().isEmpty()) {
    MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Username or password not set"));
    return false;
  }
  // A changed account whose password box was never entered still holds the stored, already
  // encrypted password: it goes on as such.
  const bool encrypted = !_WinAccountInModifica.isEmpty() && !_modified;
  bool saved = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  host_.ShowThreadBar();
  try {
    bool save = false;
    // Only 0 saves without a question. With 2, 3 or 5 the user decides; with 1 or 4 save stays
    // false, the dialog remains open and the entries can be corrected.
    switch (accounts_.MAF_CheckAccount(user, password, encrypted)) {
      case 0: save = true; break;
      case 1: MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Invalid OTP Code")); break;
      case 2: save = MU_ShowConfirm(QStringLiteral("Warning"), QStringLiteral("Invalid account. Save it anyway?")) == 1; break;
      case 3:
      case 5:
        save = MU_ShowConfirm(QStringLiteral("Warning"),
                              QStringLiteral("Server connection temporarily unavailable. Unable to verify account, "
                                             "save it anyway?")) == 1;
        break;
      default: break;  // 4: the code prompt was cancelled
    }
    if (save) {
      saved = accounts_.MAF_SaveAccount(user, password, encrypted);
      // The pointer is null when no list window was given or once it is destroyed.
      if (list_) list_->RefreshAccountList();
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TInsertNewAccount.btnOKClick] EX: ") + corvane::cloud::ExcText(e), true);
    saved = false;
  }
  // Reached after a caught exception as well, so the wait cursor and the bar set before the try
  // are taken back.
  QApplication::restoreOverrideCursor();
  host_.HideThreadBar();
  if (saved) accept();
  return saved;
}
