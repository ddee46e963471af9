/*
 * Runs the modal prompt for a six-digit code. Input goes from the edit box through codeChanged(),
 * which drives the Ok button, to confirm(), which stores the code in _otpcode and ends the dialog
 * with result 1. The "invalid code" hint starts from the shared GV_NewConnectionParam, or from the
 * caller in OTP_AskCode(), and goes away on the first edit. OTP_AskCode() wraps the dialog for
 * callers, and TOtpCodeDialogPrompt adapts that call to the IOtpCodePrompt interface.
 */
#include "OtpCodeRequest.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

namespace {
// Works on one copy of the parameters, so the test and the log lines speak of the same state.
// "MFA_INVALID" counts only while Error is set as well.
bool previousCodeRefused() {
  const TNewConnectionParam p = GV_NewConnectionParam.get();
  if (p.Error) {
    GF_WriteLog(QStringLiteral("[TForm_OtpCodeRequest.create] GV_NewConnectionParam.Error = true"));
    GF_WriteLog(QStringLiteral("[TForm_OtpCodeRequest.create] GV_NewConnectionParam.ErrorType ") + p.ErrorType);
    GF_WriteLog(QStringLiteral("[TForm_OtpCodeRequest.create] GV_NewConnectionParam.PrevErrorType ") + p.PrevErrorType);
  }
  return p.Error && p.PrevErrorType == QLatin1String("MFA_INVALID");
}

// Clears only PrevErrorType and leaves Error as it is; that is enough to make
// previousCodeRefused() return false for the next dialog.
void clearPrevErrorType() {
  GV_NewConnectionParam.update([](TNewConnectionParam& p) { p.PrevErrorType.clear(); });
}
}  // namespace

TForm_OtpCodeRequest::TForm_OtpCodeRequest(QWidget* AOwner)
    : TFramedDialog(AOwner, QStringLiteral("Form_OtpCodeRequest"), QStringLiteral("Verification code"), 500, 197) {
  auto* row = new QHBoxLayout;
  scGPCharImageType = new QLabel(Body());
  scGPCharImageType->setObjectName(QStringLiteral("scGPCharImageType"));
  scGPCharImageType->setFixedSize(48, 48);
  scGPCharImageType->setAlignment(Qt::AlignCenter);
  auto* col = new QVBoxLayout;
  scGPLabel_MFaIstructionsDown = new QLabel(
      QStringLiteral("Remote client requires two-factor authentication. Type Verification code"), Body());
  scGPLabel_MFaIstructionsDown->setObjectName(QStringLiteral("scGPLabel_MFaIstructionsDown"));
  scGPLabel_MFaIstructionsDown->setWordWrap(true);
  scGPEdit_VerificationCode = new QLineEdit(Body());
  scGPEdit_VerificationCode->setObjectName(QStringLiteral("scGPEdit_VerificationCode"));
  scGPEdit_VerificationCode->setPlaceholderText(QStringLiteral("Verification code"));
  scGPEdit_VerificationCode->setMaxLength(6);
  // The pattern also accepts an empty or short text, so Return is reported for those too; the
  // returnPressed handler therefore looks at the Ok button first.
  scGPEdit_VerificationCode->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), scGPEdit_VerificationCode));
  scGPCharGlyphButton_AccountCheck = new QToolButton(Body());
  scGPCharGlyphButton_AccountCheck->setObjectName(QStringLiteral("scGPCharGlyphButton_AccountCheck"));
  scGPCharGlyphButton_AccountCheck->setEnabled(false);
  scGPCharGlyphButton_AccountCheck->setToolButtonStyle(Qt::ToolButtonTextOnly);
  col->addWidget(scGPLabel_MFaIstructionsDown);
  col->addWidget(scGPEdit_VerificationCode);
  col->addWidget(scGPCharGlyphButton_AccountCheck);
  row->addWidget(scGPCharImageType);
  row->addLayout(col, 1);
  BodyLayout()->addLayout(row);

  btnAnnulla = new QPushButton(QStringLiteral("Cancel"), ButtonRow());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnEnable = new QPushButton(QStringLiteral("Ok"), ButtonRow());
  btnEnable->setObjectName(QStringLiteral("btnEnable"));
  btnEnable->setEnabled(false);
  // Without this a dialog's push buttons are auto-default, and Return in the edit box could click
  // one of them in addition to the returnPressed handler.
  btnEnable->setAutoDefault(false);
  btnAnnulla->setAutoDefault(false);
  ButtonLayout()->addWidget(btnAnnulla);
  ButtonLayout()->addWidget(btnEnable);

  SetTypeAutentication(TAuthType::atDevice);
  LF_TradForm(this);
  // Must follow the creation of the indicator button, which the hint is drawn on.
  SetInvalidCodeHint(previousCodeRefused());

  connect(scGPEdit_VerificationCode, &QLineEdit::textChanged, this, &TForm_OtpCodeRequest::codeChanged);
  connect(scGPEdit_VerificationCode, &QLineEdit::returnPressed, this, [this] {
    if (btnEnable->isEnabled()) confirm();
  });
  connect(btnEnable, &QPushButton::clicked, this, &TForm_OtpCodeRequest::confirm);
  connect(btnAnnulla, &QPushButton::clicked, this, &TForm_OtpCodeRequest::cancel);
  connect(CloseButton(), &QToolButton::clicked, this, [this] { done(2); });
  CentreOnOwner();
}

void TForm_OtpCodeRequest::SetTypeAutentication(TAuthType AuthType) {
  // A person for an operator account, a screen for a remote computer.
  scGPCharImageType->setText(AuthType == TAuthType::atOperatorAccount ? QStringLiteral("\U0001F464")
                                                                      : QStringLiteral("\U0001F5A5"));
  scGPCharImageType->setProperty("glyph", AuthType == TAuthType::atOperatorAccount ? 7 : 265);
}

void TForm_OtpCodeRequest::SetInvalidCodeHint(bool Visible) {
  invalidHint_ = Visible;
  FF_SetIndicator(scGPCharGlyphButton_AccountCheck, LF_TradStr(QStringLiteral("invalid code")), Visible);
}

// Leading zeros count as digits: "012345" passes, while "12345" does not.
bool TForm_OtpCodeRequest::IsCompleteCode(const QString& Text) {
  static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
  return six.match(Text).hasMatch();
}

// Any edit voids the earlier refusal, in the shared parameters and on screen. The sixth digit
// enables Ok and deleting it disables Ok again: "123456" has size 6, "12345" has 5.
void TForm_OtpCodeRequest::codeChanged(const QString& Text) {
  clearPrevErrorType();
  SetInvalidCodeHint(false);
  bool isNumber = false;
  Text.toLongLong(&isNumber);
  if (isNumber) btnEnable->setEnabled(Text.size() == 6);
}

void TForm_OtpCodeRequest::confirm() {
  // Only six digits confirm: an emptied or partial box leaves the dialog open.
  const QString code = scGPEdit_VerificationCode->text();
  // Tests the text itself rather than relying on the state of the Ok button.
  if (!IsCompleteCode(code)) return;
  _otpcode = code;
  done(1);
}

void TForm_OtpCodeRequest::cancel() {
  clearPrevErrorType();
  done(2);
}

bool OTP_AskCode(QWidget* Parent, bool InvalidBefore, QString& Code, TAuthType Kind, const QString& Instruction) {
  TForm_OtpCodeRequest dlg(Parent);
  // These calls override what the constructor chose: the icon, the instruction if one is given,
  // and the hint, which here follows InvalidBefore instead of the connection parameters.
  dlg.SetTypeAutentication(Kind);
  if (!Instruction.isEmpty()) dlg.scGPLabel_MFaIstructionsDown->setText(Instruction);
  dlg.SetInvalidCodeHint(InvalidBefore);
  // Result 1 comes only from confirm(). Every other way out makes Code empty, so a caller's old
  // value does not survive a cancelled prompt.
  const bool ok = dlg.exec() == 1 && TForm_OtpCodeRequest::IsCompleteCode(dlg._otpcode);
  Code = ok ? dlg._otpcode : QString();
  return ok;
}

// Every kind other than atOperatorAccount is shown as a device. The prompt has no owner window and
// starts without the hint.
bool TOtpCodeDialogPrompt::AskOtpCode(TAutenticationType Kind, const QString& Instruction, QString& Code) {
  return OTP_AskCode(nullptr, false, Code,
                     Kind == TAutenticationType::atOperatorAccount ? TAuthType::atOperatorAccount : TAuthType::atDevice,
                     Instruction);
}
