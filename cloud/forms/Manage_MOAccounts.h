#pragma once
// TManageMOAccounts: the list of saved operator accounts ("M_ACCOUNTS") with Add, Modify and
// Delete. Deleting the last account clears the account settings.

#include <QListWidget>
#include <QPushButton>

#include "UN_AccountFormsHost.h"
#include "UN_FormFrame.h"

class TDBUser;

class TManageMOAccounts : public TFramedDialog {
  Q_OBJECT
 public:
  // Db: the user database (null: GV_UserDB at call time).
  TManageMOAccounts(QWidget* AOwner, IAccountFormsHost& Host, IAccountFunctions& Accounts, TDBUser* Db = nullptr);

  void RefreshAccountList();

  void SetAccountType(const QString& v) { _sAccountType = v; }
  QString GetAccountType() const { return _sAccountType; }
  void SetSelectedAccountSection(const QString& v) { _sSelectedAccountSection = v; }
  QString GetSelectedAccountSection() const { return _sSelectedAccountSection; }

  QListWidget* lstAccounts;
  QPushButton* scGPButton_AddAccount;
  QPushButton* scGPButton_ModAccount;
  QPushButton* scGPButton_RemoveAccount;
  QPushButton* scGPButton_Close;

  // The handlers of the buttons (Add and Modify show the add/change window modally).
  void AddAccountClick();
  void ModAccountClick();
  void RemoveAccountClick();
  void CloseClick();

  // Role of a list item holding the whole "M_ACCOUNTS" row.
  static constexpr int kRowRole = Qt::UserRole + 1;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  // The selected item, or the only one when none is selected; warns and returns null otherwise.
  QListWidgetItem* selectedOrOnly();
  TDBUser* db();

  QString _sAccountType;
  QString _sSelectedAccountSection;
  bool _bFirstAccount = false;
  IAccountFormsHost& host_;
  IAccountFunctions& accounts_;
  TDBUser* const db_;
};
