#pragma once
// Password prompts of the main window and the host passwords it remembers.
//
// TFRM_REQUEST_PASSWORD asks for the password of a remote computer; TRequestClientCustomPassword
// asks for a new password twice. The checks both dialogs run are free functions, so they can be
// read without a window. The remembered host passwords are in UN_RememberedHostPasswords.h.

#include <QDateTime>
#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

#include "UN_CustomTypes.h"
#include "UN_RememberedHostPasswords.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QFrame;

// Minimum length of a password typed into the custom-password dialog.
inline constexpr int kMinCustomPasswordLength = 4;

// The remote computer's password is accepted by TFRM_REQUEST_PASSWORD (longer than 3 characters).
bool PP_RequestPasswordAccepted(const QString& Text);
// The warnings of "Confirm" in TRequestClientCustomPassword, every failing check in its order
// (texts untranslated; "@1" is the minimum length). Empty: the password is taken.
QStringList PP_CustomPasswordWarnings(const QString& Password, const QString& Confirmation,
                                      int MinLength = kMinCustomPasswordLength);

// The account saved on this computer: "CurrentMA" of the user database (or TempCurrentMA
// when set) is user + "|" + the password encrypted with the machine key. Token: the stored
// token of that user with scope "S". Sets the operator user name of GV_CurrentMA.
void GetCurrentAccountToken(const QString& TempCurrentMA, QString& Token, QString& AccountPassword);

// A borderless dialog moved by dragging its title panel.
class TTitleDragDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TTitleDragDialog(QWidget* Parent) : QDialog(Parent) {}

 protected:
  void SetDragHandle(QWidget* Handle);
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QWidget* handle_ = nullptr;
  QPoint dragFrom_;
  bool dragging_ = false;
};

// Asks for the password of a remote computer. _pwd is empty unless confirmed.
class TFRM_REQUEST_PASSWORD : public TTitleDragDialog {
  Q_OBJECT
 public:
  explicit TFRM_REQUEST_PASSWORD(QWidget* Parent = nullptr);

  QFrame* pan_title;
  QLabel* lblTitle;
  QLabel* MessageLabel;
  QLineEdit* edtPassword;
  QPushButton* btnOK;
  QPushButton* btnAnnulla;
  QToolButton* CloseButton_RP;
  QString _pwd;

  void SetCaption(const QString& Caption);
  void btnOKClick();

 protected:
  void showEvent(QShowEvent* Event) override;
};

// Asks for a new password twice.
class TRequestClientCustomPassword : public TTitleDragDialog {
  Q_OBJECT
 public:
  explicit TRequestClientCustomPassword(QWidget* Parent = nullptr);

  QFrame* pan_title;
  QLineEdit* edtPassword;
  QLineEdit* edtPasswordConf;
  QPushButton* scGPButton_Confirm;
  QPushButton* scGPButton_Annulla;
  QToolButton* CloseButton_CCP;
  QString sChoosenPassword;
  bool bCanceled = true;

  void ConfirmClick();

 protected:
  void showEvent(QShowEvent* Event) override;
};
