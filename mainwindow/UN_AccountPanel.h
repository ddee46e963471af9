#pragma once
// The main window's side of operator accounts: the login form of the home page, the account
// switch, list and check display of the settings, signing out, the two-factor switch with its
// two sub-switches, and the link into the web admin area with a one-time token. The window
// builds one panel and hands it what it needs of the program (TAccountPanelHooks).

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <memory>

#include "UN_AccountFormsHost.h"
#include "UN_MainFormServices.h"

class QAction;
class QMenu;
class TDBUser;

// What the panel needs of the program. The program answers every one with its real work;
// tests answer with recordings.
class TAccountPanelHooks {
 public:
  virtual ~TAccountPanelHooks() = default;
  // The account functions (MAF_CheckAccount, MAF_SaveAccount).
  virtual IAccountFunctions& Accounts() = 0;
  // The user database (null: none open).
  virtual TDBUser* UserDB() = 0;
  virtual void ShowThreadBar() = 0;
  virtual void HideThreadBar() = 0;
  // "updatelogin1" to the signalling server.
  virtual void UpdateLogin(bool NoAccount) = 0;
  // "Save all" of the settings, pressed by the program.
  virtual void SaveAll() = 0;
  virtual void LoadRecordingSettings() = 0;
  virtual void LoadCustomProgramSettings() = 0;
  virtual void SetAllSettingsFields(const QString& Caller) = 0;
  // Shows the page to go to after a login (none: stay).
  virtual void ShowPageAfterLogin() = 0;
  // The settings area shows its account page.
  virtual bool AccountPageShown() = 0;
  // Shows the two-factor set-up dialog modally.
  virtual void ShowTwoFactorDialog() = 0;
  // Shows the account manager modally.
  virtual void ShowAccountManager() = 0;
  // Opens a web link as the window opens every link.
  virtual void OpenLink(const QString& Url) = 0;
  // The admin-area language code.
  virtual QString AdminAreaLanguage() = 0;
};

class TAccountPanel : public QObject, public IAccountFormsHost {
  Q_OBJECT
 public:
  // The login form goes into LoginParent, the settings part into SettingsParent (the settings
  // page built later in that parent takes the two panels into its sub-page).
  TAccountPanel(QWidget* LoginParent, QWidget* SettingsParent, std::unique_ptr<TAccountPanelHooks> Hooks);

  // Login form of the home page.
  QFrame* LoginBox;
  QLineEdit* scGPEdit_Username;
  QLineEdit* scGPPasswordEdit_PasswordLogin;
  QCheckBox* scGPCheckBox_StayLoggedAndSave;
  QPushButton* scGPButton_Login;
  // Settings: the account section and the security switches.
  QFrame* scPanel_MasterAccountSection;
  QCheckBox* scGPToggleSwitch_UseMasterAccount;
  QComboBox* scComboBox_MasterAccounts;
  QPushButton* scGPButton_ManageAccount;
  QToolButton* scGPCharGlyphButton_AccountCheck;
  // The two-factor switches and the admin-area link (outside the section the account switch greys).
  QFrame* scPanel_AccountSecurity;
  QCheckBox* scGPToggleSwitch_Enable2FA;
  QFrame* scPanel_2FAOptions;
  QCheckBox* scGPToggleSwitch_Enable2FASavedLogin;
  QCheckBox* scGPToggleSwitch_EnableForReconnection;
  QPushButton* scGPCharGlyphButton_AdminArea;
  QMenu* PopupMenu_AccountAction;
  QAction* SignOut_Menu;

  // The account signed in without "Keep me logged in" (user, "|", encrypted password).
  QString _tempCurrentMA;

  void scGPButton_LoginClick();
  void RiempiComboboxAccounts(bool bKeepSelected) override;
  void ShowAccountVerification(const QString& result);
  void SignOut_MenuClick();
  void scGPToggleSwitch_Enable2FAChangeState();
  void DisableMFA();
  void EnableDisableToggleEnable2FA(bool st);
  void EnableDisable2FASavedLogin(bool st);
  void OpenWebAdminArea();
  // The link OpenWebAdminArea opens for a token ("" for the start page).
  static QString AdminAreaLink(const QString& Token, const QString& Language);
  // The check value of the disable request.
  static QString DisableMfaCrc(const QString& DeviceGuid, const QString& IdRemote);

  // IAccountFormsHost (the account dialogs).
  void ShowThreadBar() override;
  void HideThreadBar() override;
  void UpdateLogin(bool value) override;
  bool AccountPageShown() override;
  void DisableAccountSection() override;

  // Colour shown by the check display (tests).
  QColor CheckColour() const { return checkColour_; }
  // The last admin-area request ended (tests wait for it).
  bool AdminAreaBusy() const { return adminBusy_; }
  bool DisableBusy() const { return disableBusy_; }

 private:
  TDBUser* db() const;
  void setSubSwitch(const QString& Key, bool On);
  void useMasterAccountChanged();
  std::unique_ptr<TAccountPanelHooks> h_;
  QColor checkColour_;
  bool adminBusy_ = false;
  bool disableBusy_ = false;
};

// The window's notification threads (bell badge, promotion download and show, inbox-viewer
// keeper); nullptr for any other kind.
std::unique_ptr<IMainFormThread> AP_NotificationThread(TMainFormThreadKind Kind, const IRemoteMainFormWeak& Form);
// The content server's host (promotions): "ContentServer" of "SConf.ini", section "RestAPI".
QString AP_ContentServerHost();
