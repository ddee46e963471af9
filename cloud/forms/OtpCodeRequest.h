#pragma once
// TForm_OtpCodeRequest: asks for the six-digit verification code of a two-factor login, of an
// operator account or of a remote computer being connected to. OK is taken only with exactly
// six digits; a code refused before shows the "invalid code" hint until the user types.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "UN_FormFrame.h"
#include "UN_MasterAccountUtils.h"

enum class TAuthType { atOperatorAccount = 0, atDevice = 1 };

class TForm_OtpCodeRequest : public TFramedDialog {
  Q_OBJECT
 public:
  explicit TForm_OtpCodeRequest(QWidget* AOwner = nullptr);

  void SetTypeAutentication(TAuthType AuthType);
  // Shows or hides the "invalid code" hint (the constructor sets it from the connection
  // being set up: its error flag with "MFA_INVALID" as the previous error).
  void SetInvalidCodeHint(bool Visible);
  bool InvalidCodeHintShown() const { return invalidHint_; }

  QPushButton* btnAnnulla;
  QPushButton* btnEnable;
  QLineEdit* scGPEdit_VerificationCode;
  QLabel* scGPLabel_MFaIstructionsDown;
  QToolButton* scGPCharGlyphButton_AccountCheck;
  QLabel* scGPCharImageType;

  // The code taken when the user confirmed.
  QString _otpcode;

  // A code the dialog confirms: exactly six digits.
  static bool IsCompleteCode(const QString& Text);

 private:
  void codeChanged(const QString& Text);
  void confirm();
  void cancel();
  bool invalidHint_ = false;
};

// Asks for a code modally. InvalidBefore shows the hint of a refused code. True when the user
// confirmed, with the six digits in Code.
bool OTP_AskCode(QWidget* Parent, bool InvalidBefore, QString& Code, TAuthType Kind = TAuthType::atDevice,
                 const QString& Instruction = QString());

// The operator-account prompt of the account functions, on this dialog.
class TOtpCodeDialogPrompt : public IOtpCodePrompt {
 public:
  bool AskOtpCode(TAutenticationType Kind, const QString& Instruction, QString& Code) override;
};
