#pragma once
// TInsertNewAccount: adds a saved operator account or changes one after testing it against
// the server. In change mode the password box holds the stored (encrypted) password; left
// untouched, that stored password is kept as it is and never encrypted again.

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "UN_AccountFormsHost.h"
#include "UN_FormFrame.h"

class TManageMOAccounts;

class TInsertNewAccount : public TFramedDialog {
  Q_OBJECT
 public:
  TInsertNewAccount(QWidget* AOwner, IAccountFormsHost& Host, IAccountFunctions& Accounts,
                    TManageMOAccounts* List = nullptr);

  // The "M_ACCOUNTS" row (user name, "=", escaped encrypted password) of the account being
  // changed; empty when adding.
  void SetWinAccountInModifica(const QString& Row) { _WinAccountInModifica = Row; }
  QString GetWinAccountInModifica() const { return _WinAccountInModifica; }
  bool Modified() const { return _modified; }

  QLineEdit* scEdit_Username;
  QLineEdit* scPasswordEdit_Password;
  QPushButton* scGPButton_Confirm;
  QPushButton* scGPButton_Annulla;

  // Confirm: tests the account and saves it by the rules of its result. True when saved.
  bool btnOKClick();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString _WinAccountInModifica;
  bool _modified = false;
  IAccountFormsHost& host_;
  IAccountFunctions& accounts_;
  QPointer<TManageMOAccounts> list_;
};
