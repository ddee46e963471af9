/*
 * Lists the rows stored under M_ACCOUNTS by name and lets the user add, change or delete one. The
 * database holds the master copy: RefreshAccountList rebuilds the list from it on showing, after a
 * deletion and when the entry dialog has saved. An item carries its full row in kRowRole, which
 * the change and delete paths read, because the visible text is the name alone. Deleting also has
 * to keep the login state and the main window's account page in step, which goes through host_.
 */
#include "Manage_MOAccounts.h"

#include <QBoxLayout>
#include <QStyle>

#include "Insert_NewAccount.h"
#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

namespace {
const QString kAccounts = QStringLiteral("M_ACCOUNTS");

QString rowName(const QString& row) { return SF_GetToken(row, QStringLiteral("="), 0); }
}  // namespace

TManageMOAccounts::TManageMOAccounts(QWidget* AOwner, IAccountFormsHost& Host, IAccountFunctions& Accounts,
                                     TDBUser* Db)
    : TFramedDialog(AOwner, QStringLiteral("ManageMOAccounts"), QStringLiteral("Manage accounts"), 386, 420),
      host_(Host),
      accounts_(Accounts),
      db_(Db) {
  setWindowTitle(QStringLiteral("Manage Master / Operator Accounts"));
  CaptionBar()->setObjectName(QStringLiteral("pan_title"));
  CloseButton()->setObjectName(QStringLiteral("CloseButton_MACC"));
  Body()->setObjectName(QStringLiteral("scGPPanel_Body"));
  lstAccounts = new QListWidget(Body());
  lstAccounts->setObjectName(QStringLiteral("lstAccounts"));
  lstAccounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* row = new QHBoxLayout;
  scGPButton_AddAccount = new QPushButton(QStringLiteral("Add"), Body());
  scGPButton_AddAccount->setObjectName(QStringLiteral("scGPButton_AddAccount"));
  scGPButton_ModAccount = new QPushButton(QStringLiteral("Modify"), Body());
  scGPButton_ModAccount->setObjectName(QStringLiteral("scGPButton_ModAccount"));
  scGPButton_RemoveAccount = new QPushButton(QStringLiteral("Delete"), Body());
  scGPButton_RemoveAccount->setObjectName(QStringLiteral("scGPButton_RemoveAccount"));
  row->addWidget(scGPButton_AddAccount);
  row->addWidget(scGPButton_ModAccount);
  row->addWidget(scGPButton_RemoveAccount);
  BodyLayout()->addWidget(lstAccounts, 1);
  BodyLayout()->addLayout(row);
  scGPButton_Close = new QPushButton(QStringLiteral("Close"), ButtonRow());
  scGPButton_Close->setObjectName(QStringLiteral("scGPButton_Close"));
  ButtonLayout()->addWidget(scGPButton_Close);
  LF_ModifyFontsFor(this, QStringLiteral("Roboto"));
  LF_TradForm(this);
  connect(scGPButton_AddAccount, &QPushButton::clicked, this, &TManageMOAccounts::AddAccountClick);
  connect(scGPButton_ModAccount, &QPushButton::clicked, this, &TManageMOAccounts::ModAccountClick);
  connect(scGPButton_RemoveAccount, &QPushButton::clicked, this, &TManageMOAccounts::RemoveAccountClick);
  // Both close buttons go through CloseClick, so the host learns of the changed list either way.
  connect(scGPButton_Close, &QPushButton::clicked, this, &TManageMOAccounts::CloseClick);
  connect(CloseButton(), &QToolButton::clicked, this, &TManageMOAccounts::CloseClick);
}

// Prefers the database given to the constructor over the global one and connects on demand. The
// result is null when there is none or the connection fails, so callers test it.
TDBUser* TManageMOAccounts::db() {
  TDBUser* d = db_ ? db_ : GV_UserDB.get();
  if (d && !d->Connected()) d->ConnectDB();
  return d && d->Connected() ? d : nullptr;
}

void TManageMOAccounts::showEvent(QShowEvent* e) {
  RefreshAccountList();
  CentreOnOwner();
  TFramedDialog::showEvent(e);
}

void TManageMOAccounts::RefreshAccountList() {
  lstAccounts->clear();
  TDBUser* d = db();
  if (!d) return;
  for (const QString& r : d->GetConfigValueSList(kAccounts)) {
    auto* item = new QListWidgetItem(rowName(r), lstAccounts);
    item->setData(kRowRole, r);
    item->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
  }
}

QListWidgetItem* TManageMOAccounts::selectedOrOnly() {
  // Qt can keep a current item that is not selected, so both are tested.
  if (QListWidgetItem* it = lstAccounts->currentItem(); it && it->isSelected()) return it;
  if (lstAccounts->count() == 1) {
    lstAccounts->setCurrentRow(0);
    return lstAccounts->item(0);
  }
  MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("No account selected"));
  return nullptr;
}

void TManageMOAccounts::AddAccountClick() {
  TInsertNewAccount w(this, host_, accounts_, this);
  w.exec();
}

void TManageMOAccounts::ModAccountClick() {
  QListWidgetItem* it = selectedOrOnly();
  if (!it) return;
  TInsertNewAccount w(this, host_, accounts_, this);
  // Must precede exec(): the row puts the dialog into change mode when it is shown.
  w.SetWinAccountInModifica(it->data(kRowRole).toString());
  w.exec();
}

void TManageMOAccounts::RemoveAccountClick() {
  QListWidgetItem* it = selectedOrOnly();
  if (!it) return;
  TDBUser* d = db();
  if (!d) return;
  const QString name = it->text();
  const QString row = it->data(kRowRole).toString();
  const QString current = d->GetConfigValueS(QStringLiteral("CurrentMA"));
  const qsizetype bar = current.indexOf(QLatin1Char('|'));
  // CurrentMA separates name and password with a bar, the account row with "=". For the comparison
  // "op1|AB" becomes "op1=AB", and a value without a bar, "op1", becomes "op1=".
  const QString currentRow =
      bar < 0 ? current + QLatin1Char('=') : current.left(bar) + QLatin1Char('=') + current.mid(bar + 1);
  const qsizetype eq = row.indexOf(QLatin1Char('='));
  // The row's password is stored escaped, so it is decoded first; otherwise an escaped character
  // would hide the match. Name and password both have to be equal.
  const QString selectedRow = eq < 0 ? row : row.left(eq + 1) + IniDecodeText(row.mid(eq + 1));
  const bool isCurrent = !current.isEmpty() && currentRow == selectedRow;
  const int answer =
      isCurrent ? MU_ShowConfirm(QStringLiteral("User action required"),
                                 QStringLiteral("This is the currently logged in account, delete it anyway ?"))
                : MU_ShowConfirm(QStringLiteral("User action required"), QStringLiteral("Delete selected account ?"));
  if (answer != 1) return;
  try {
    // Read again after the question, so the deletion starts from the stored rows and not from the
    // list on screen.
    QStringList rows = d->GetConfigValueSList(kAccounts);
    for (qsizetype i = 0; i < rows.size(); ++i) {
      // Names match without regard to letter case, and the first match alone is removed.
      if (rowName(rows.at(i)).compare(name, Qt::CaseInsensitive) == 0) {
        rows.removeAt(i);
        break;
      }
    }
    if (!rows.isEmpty()) {
      std::vector<TDBUser::Configs> configs;
      for (const QString& r : rows) configs.push_back({kAccounts, r, 0});
      d->updateMultipleRecord(configs);
    } else {
      // With no row left the remembered login is emptied too; the host is told afterwards, when
      // the database already holds the new state.
      d->DeleteAllRercordByKey(kAccounts);
      d->SetConfigValue(QStringLiteral("MasterAccountUsername"), QString(), 0);
      d->SetConfigValue(QStringLiteral("MasterAccountPassword"), QString(), 0);
      d->SetConfigValue(QStringLiteral("CurrentMA"), QString(), 0);
      host_.UpdateLogin(true);
    }
    if (isCurrent && host_.AccountPageShown()) host_.RiempiComboboxAccounts(true);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TManageMOAccounts.RemoveAccountClick] EX: ") + QString::fromUtf8(e.what()), true);
  }
  // Outside the try, so the list shows the stored rows after a failed deletion too.
  RefreshAccountList();
}

void TManageMOAccounts::CloseClick() {
  if (host_.AccountPageShown()) host_.RiempiComboboxAccounts(true);
  if (lstAccounts->count() == 0) host_.DisableAccountSection();
  reject();
}
