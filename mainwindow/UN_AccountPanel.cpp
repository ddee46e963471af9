/*
 * Signs a user in with an account and offers the stored accounts, two-factor authentication and
 * the way to the admin site in the settings. The widgets live under two parents, while the window,
 * the user database and the account functions are reached through the hooks in h_. A login is
 * checked first and then either stored and saved with all settings or used without storing.
 * Requests for the admin token and for disabling two-factor authentication finish in callbacks,
 * with a busy flag set until then. Switches also signal when the program sets them, so handlers
 * compare with stored values or are blocked.
 */
#include "UN_AccountPanel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QUrlQuery>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_RestAsync.h"
#include "UN_RestThread.h"
#include "UN_SettingsPage.h"
#include "UN_StringFunctions.h"

namespace {
// The admin web site, the tracking tag of the link into it and the check salt of the disable
// request; each can be set in "SConf.ini", section "RestAPI".
QString confValue(const QString& key, const QString& fallback) {
  // The file lies in the program's folder and is read at each call, so a changed value applies
  // from the next use. The fallback serves when the key is not set.
  const QString ini = QDir(GV_AppPath).filePath(QStringLiteral("SConf.ini"));
  return IniReadString(ini, QStringLiteral("RestAPI"), key, fallback, true);
}
QString adminSite() { return confValue(QStringLiteral("AdminSite"), QStringLiteral("https://admin.corvane-remote.com")); }
QString adminPos() { return confValue(QStringLiteral("AdminPos"), QStringLiteral("desktopapp")); }
QString mfaSalt() { return confValue(QStringLiteral("MfaSalt"), QStringLiteral("corvanermtsl$2024")); }

}  // namespace

QString AP_ContentServerHost() { return confValue(QStringLiteral("ContentServer"), QStringLiteral("www.corvane-remote.com")); }

namespace {
const QColor kGreen(0, 128, 0);         // 32768
const QColor kOrangeRed(244, 67, 12);   // $000C43F4

}  // namespace

// The panel object belongs to LoginParent, while the settings widgets and the menu belong to
// SettingsParent; the hooks are owned by the panel. The settings switches are connected after
// their first states are set, so building them triggers no handler.
TAccountPanel::TAccountPanel(QWidget* LoginParent, QWidget* SettingsParent, std::unique_ptr<TAccountPanelHooks> Hooks)
    : QObject(LoginParent), h_(std::move(Hooks)) {
  // Login form.
  LoginBox = new QFrame(LoginParent);
  LoginBox->setObjectName(QStringLiteral("scGPPanel_Login"));
  auto* ll = new QVBoxLayout(LoginBox);
  scGPEdit_Username = new QLineEdit(LoginBox);
  scGPEdit_Username->setObjectName(QStringLiteral("scGPEdit_Username"));
  LF_SetText(scGPEdit_Username, QStringLiteral("Master / Operator username"));
  scGPPasswordEdit_PasswordLogin = new QLineEdit(LoginBox);
  scGPPasswordEdit_PasswordLogin->setObjectName(QStringLiteral("scGPPasswordEdit_PasswordLogin"));
  LF_SetText(scGPPasswordEdit_PasswordLogin, QStringLiteral("Password"));
  scGPPasswordEdit_PasswordLogin->setEchoMode(QLineEdit::Password);
  scGPCheckBox_StayLoggedAndSave = new QCheckBox(LoginBox);
  LF_SetText(scGPCheckBox_StayLoggedAndSave, QStringLiteral("Keep me logged in"));
  scGPCheckBox_StayLoggedAndSave->setObjectName(QStringLiteral("scGPCheckBox_StayLoggedAndSave"));
  scGPCheckBox_StayLoggedAndSave->setChecked(true);
  scGPButton_Login = new QPushButton(LoginBox);
  LF_SetText(scGPButton_Login, QStringLiteral("LOGIN"));
  scGPButton_Login->setObjectName(QStringLiteral("scGPButton_Login"));
  for (QWidget* w : std::initializer_list<QWidget*>{scGPEdit_Username, scGPPasswordEdit_PasswordLogin,
                                                    scGPCheckBox_StayLoggedAndSave, scGPButton_Login})
    ll->addWidget(w);
  connect(scGPButton_Login, &QPushButton::clicked, this, &TAccountPanel::scGPButton_LoginClick);
  // Return in the password field does the same as the login button.
  connect(scGPPasswordEdit_PasswordLogin, &QLineEdit::returnPressed, this, &TAccountPanel::scGPButton_LoginClick);

  // Settings: the account section.
  scPanel_MasterAccountSection = new QFrame(SettingsParent);
  scPanel_MasterAccountSection->setObjectName(QStringLiteral("scPanel_MasterAccountSection"));
  auto* sl = new QVBoxLayout(scPanel_MasterAccountSection);
  scGPToggleSwitch_UseMasterAccount = new QCheckBox(scPanel_MasterAccountSection);
  LF_SetText(scGPToggleSwitch_UseMasterAccount, QStringLiteral("Use the following account:"));
  scGPToggleSwitch_UseMasterAccount->setObjectName(QStringLiteral("scGPToggleSwitch_UseMasterAccount"));
  auto* row = new QHBoxLayout;
  scComboBox_MasterAccounts = new QComboBox(scPanel_MasterAccountSection);
  scComboBox_MasterAccounts->setObjectName(QStringLiteral("scComboBox_MasterAccounts"));
  scGPButton_ManageAccount = new QPushButton(scPanel_MasterAccountSection);
  LF_SetText(scGPButton_ManageAccount, QStringLiteral("Accounts"));
  scGPButton_ManageAccount->setObjectName(QStringLiteral("scGPButton_ManageAccount"));
  row->addWidget(scComboBox_MasterAccounts, 1);
  row->addWidget(scGPButton_ManageAccount);
  scGPCharGlyphButton_AccountCheck = new QToolButton(scPanel_MasterAccountSection);
  scGPCharGlyphButton_AccountCheck->setObjectName(QStringLiteral("scGPCharGlyphButton_AccountCheck"));
  // Used as a label, not as a button: it is disabled and shows just the text that
  // ShowAccountVerification gives it.
  scGPCharGlyphButton_AccountCheck->setEnabled(false);
  scGPCharGlyphButton_AccountCheck->setToolButtonStyle(Qt::ToolButtonTextOnly);
  sl->addWidget(scGPToggleSwitch_UseMasterAccount);
  sl->addLayout(row);
  sl->addWidget(scGPCharGlyphButton_AccountCheck);
  // Security: two-factor authentication of this computer and the admin area, beside the
  // account section (its switch greys the section, never these).
  scPanel_AccountSecurity = new QFrame(SettingsParent);
  scPanel_AccountSecurity->setObjectName(QStringLiteral("scPanel_AccountSecurity"));
  auto* al = new QVBoxLayout(scPanel_AccountSecurity);
  scGPToggleSwitch_Enable2FA = new QCheckBox(scPanel_AccountSecurity);
  LF_SetText(scGPToggleSwitch_Enable2FA, QStringLiteral("Enable Two-Factor Authentication"));
  scGPToggleSwitch_Enable2FA->setObjectName(QStringLiteral("scGPToggleSwitch_Enable2FA"));
  al->addWidget(scGPToggleSwitch_Enable2FA);
  scPanel_2FAOptions = new QFrame(scPanel_AccountSecurity);
  scPanel_2FAOptions->setObjectName(QStringLiteral("scPanel_2FAOptions"));
  auto* ol = new QVBoxLayout(scPanel_2FAOptions);
  scGPToggleSwitch_Enable2FASavedLogin = new QCheckBox(scPanel_2FAOptions);
  LF_SetText(scGPToggleSwitch_Enable2FASavedLogin, QStringLiteral("Enable for unattended access from address book"));
  scGPToggleSwitch_Enable2FASavedLogin->setObjectName(QStringLiteral("scGPToggleSwitch_Enable2FASavedLogin"));
  scGPToggleSwitch_EnableForReconnection = new QCheckBox(scPanel_2FAOptions);
  LF_SetText(scGPToggleSwitch_EnableForReconnection,
             QStringLiteral("Enable when reconnecting automatically (i.e. after updating)"));
  scGPToggleSwitch_EnableForReconnection->setObjectName(QStringLiteral("scGPToggleSwitch_EnableForReconnection"));
  scGPToggleSwitch_Enable2FASavedLogin->setEnabled(false);
  scGPToggleSwitch_EnableForReconnection->setEnabled(false);
  ol->addWidget(scGPToggleSwitch_Enable2FASavedLogin);
  ol->addWidget(scGPToggleSwitch_EnableForReconnection);
  scPanel_2FAOptions->hide();
  al->addWidget(scPanel_2FAOptions);
  scGPCharGlyphButton_AdminArea = new QPushButton(scPanel_AccountSecurity);
  LF_SetText(scGPCharGlyphButton_AdminArea, QStringLiteral("Administrative area"));
  scGPCharGlyphButton_AdminArea->setObjectName(QStringLiteral("scGPCharGlyphButton_AdminArea"));
  al->addWidget(scGPCharGlyphButton_AdminArea);
  // Without a parent or a layout the frames are created all the same but are not placed.
  if (SettingsParent && SettingsParent->layout()) {
    SettingsParent->layout()->addWidget(scPanel_MasterAccountSection);
    SettingsParent->layout()->addWidget(scPanel_AccountSecurity);
  }
  if (LoginParent && LoginParent->layout()) LoginParent->layout()->addWidget(LoginBox);
  PopupMenu_AccountAction = new QMenu(SettingsParent);
  PopupMenu_AccountAction->setObjectName(QStringLiteral("PopupMenu_AccountAction"));
  SignOut_Menu = PopupMenu_AccountAction->addAction(QString());
  LF_SetText(SignOut_Menu, QStringLiteral("Sign out"));
  SignOut_Menu->setObjectName(QStringLiteral("SignOut_Menu"));

  connect(SignOut_Menu, &QAction::triggered, this, &TAccountPanel::SignOut_MenuClick);
  connect(scGPButton_ManageAccount, &QPushButton::clicked, this, [this] { h_->ShowAccountManager(); });
  // toggled also comes when the program changes a switch. Code that must not start the handlers
  // blocks the signals, as the login and EnableDisableToggleEnable2FA do.
  connect(scGPToggleSwitch_UseMasterAccount, &QCheckBox::toggled, this, &TAccountPanel::useMasterAccountChanged);
  connect(scGPToggleSwitch_Enable2FA, &QCheckBox::toggled, this, &TAccountPanel::scGPToggleSwitch_Enable2FAChangeState);
  // These key names must stay the same as the ones DisableMFA deletes, or a stored choice would
  // outlive the disabling.
  connect(scGPToggleSwitch_Enable2FASavedLogin, &QCheckBox::toggled, this,
          [this](bool on) { setSubSwitch(QStringLiteral("Enable2FASavedLogin"), on); });
  connect(scGPToggleSwitch_EnableForReconnection, &QCheckBox::toggled, this,
          [this](bool on) { setSubSwitch(QStringLiteral("Enable2FAReconnection"), on); });
  connect(scGPCharGlyphButton_AdminArea, &QPushButton::clicked, this, &TAccountPanel::OpenWebAdminArea);
  // Starts in the neutral state, with no verdict shown.
  ShowAccountVerification(QString());
}

// Turns a closed database into a null pointer, so callers need one test for both missing and
// closed. The hook is asked at each call and the pointer is not kept.
TDBUser* TAccountPanel::db() const {
  TDBUser* d = h_->UserDB();
  return d && d->Connected() ? d : nullptr;
}

void TAccountPanel::ShowThreadBar() { h_->ShowThreadBar(); }
void TAccountPanel::HideThreadBar() { h_->HideThreadBar(); }
void TAccountPanel::UpdateLogin(bool value) { h_->UpdateLogin(value); }
bool TAccountPanel::AccountPageShown() { return h_->AccountPageShown(); }

// Greys the inputs and clears the section's switches. The main switch is passed over in the loop
// and cleared last.
void TAccountPanel::DisableAccountSection() {
  for (QWidget* w : scPanel_MasterAccountSection->findChildren<QWidget*>()) {
    if (w->objectName().contains(QLatin1String("scGPToggleSwitch_UseMasterAccount"))) continue;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) w->setStyleSheet(QStringLiteral("background:#e0e0e0;"));
    // Only direct children of the section are cleared; a check box in a nested panel would keep
    // its state.
    if (auto* c = qobject_cast<QCheckBox*>(w); c && w->parentWidget() == scPanel_MasterAccountSection &&
                                              c != scGPToggleSwitch_Enable2FA)
      c->setChecked(false);
  }
  // If the switch was on, this emits toggled, and useMasterAccountChanged then also removes the
  // shown verdict.
  scGPToggleSwitch_UseMasterAccount->setChecked(false);
}

// Checks the typed account and, on result 0, either stores it or uses it for this login only,
// depending on the "Keep me logged in" box. The other results show a message, except a cancelled
// code prompt, which ends silently.
void TAccountPanel::scGPButton_LoginClick() {
  const QString user = scGPEdit_Username->text();
  const QString password = scGPPasswordEdit_PasswordLogin->text();
  if (user.trimmed().isEmpty() || password.trimmed().isEmpty()) {
    MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Username or password not set"));
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ShowThreadBar();
  // The cursor and the busy bar are restored after the guarded block, so that all results pass
  // through the same two calls.
  UN_Guard(QStringLiteral("TPrimaryForm.scGPButton_LoginClick"), [&] {
    const uint8_t result = h_->Accounts().MAF_CheckAccount(user, password, false);
    switch (result) {
      case 0: {
        const bool keep = scGPCheckBox_StayLoggedAndSave->isChecked();
        // Saved before the list is refilled, because RiempiComboboxAccounts reads the stored
        // accounts.
        if (keep) h_->Accounts().MAF_SaveAccount(user, password, false);
        // Has the form user, "|", encrypted password. RiempiComboboxAccounts clears it again, so
        // it outlasts this login only when the account is not kept.
        _tempCurrentMA = user.trimmed() + QLatin1Char('|') + EncryptWithMachineKey(password.trimmed());
        if (keep) {
          RiempiComboboxAccounts(true);
          {
            // The sign-in already told the server: "Save all" stores the account without a
            // second "updatelogin1" (its login values carry no account, and its answer would
            // end the sign-in just made). The save's fill shows the section enabled.
            QSignalBlocker block(scGPToggleSwitch_UseMasterAccount);
            scGPToggleSwitch_UseMasterAccount->setChecked(true);
          }
          // The blocked switch did not call its handler, so the old verdict is removed by hand.
          useMasterAccountChanged();
          h_->SaveAll();
        } else {
          // Nothing is stored on this path: the login is reported through UpdateLogin and the
          // recording settings are loaded again.
          UpdateLogin(false);
          h_->LoadRecordingSettings();
        }
        h_->ShowPageAfterLogin();
        // The fields are emptied only after success, so that a rejected entry can be corrected
        // without typing it all again.
        scGPEdit_Username->clear();
        scGPPasswordEdit_PasswordLogin->clear();
        break;
      }
      case 1: MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Invalid OTP Code")); break;
      case 2:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Username or password is incorrect or account is invalid"));
        break;
      case 3: MU_ShowError(QStringLiteral("Error"), QStringLiteral("Server connection temporarily unavailable ")); break;
      case 5: MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("You are not connected with the server")); break;
      default: break;  // 4: the user cancelled the code prompt
    }
  });
  QApplication::restoreOverrideCursor();
  HideThreadBar();
}

// Rebuilds the list from the stored accounts. With bKeepSelected the stored "CurrentMA" is
// selected again; otherwise the search text is "-1", which has no "|" and so matches no entry, and
// the first account stays selected.
void TAccountPanel::RiempiComboboxAccounts(bool bKeepSelected) {
  TDBUser* d = db();
  const QString select = bKeepSelected && d ? d->GetConfigValueS(QStringLiteral("CurrentMA")) : QStringLiteral("-1");
  // Clearing and filling change the current index several times; blocking keeps these steps from
  // reaching anything connected to the box.
  QSignalBlocker block(scComboBox_MasterAccounts);
  scComboBox_MasterAccounts->clear();
  if (d) {
    for (const QString& row : d->GetConfigValueSList(QStringLiteral("M_ACCOUNTS"))) {
      // Cuts at the first "=", so later ones stay in the password part: "user1=abc=" gives "user1"
      // and "abc=". A row without "=" becomes a user with an empty password.
      const qsizetype eq = row.indexOf(QLatin1Char('='));
      const QString user = eq < 0 ? row : row.left(eq);
      const QString pass = eq < 0 ? QString() : IniDecodeText(row.mid(eq + 1));
      // The visible text is the user, while the item data holds user and password joined by "|".
      // The search below needs this form to match "CurrentMA", and OpenWebAdminArea splits it
      // again.
      scComboBox_MasterAccounts->addItem(user, user + QLatin1Char('|') + pass);
    }
  }
  // The default is the first entry, or -1 for an empty list. It remains when the search finds
  // nothing, for example because the stored password part differs from the one in "CurrentMA".
  scComboBox_MasterAccounts->setCurrentIndex(scComboBox_MasterAccounts->count() > 0 ? 0 : -1);
  _tempCurrentMA.clear();
  const int i = scComboBox_MasterAccounts->findData(select);
  if (i >= 0) scComboBox_MasterAccounts->setCurrentIndex(i);
}

// A verdict belongs to the state in which it was given, so switching the account use on or off
// removes it.
void TAccountPanel::useMasterAccountChanged() { ShowAccountVerification(QString()); }

// Shows "OK" as a green tick and "KO" as an orange-red cross, each with its text. Every other
// value, the empty one included, gives the neutral state without text.
void TAccountPanel::ShowAccountVerification(const QString& result) {
  QString text;
  QColor colour;
  int alpha = 255;
  QString glyph = QStringLiteral("\u2716 ");  // 13, a cross
  if (result == QLatin1String("OK")) {
    text = LF_TradStr(QStringLiteral("Account verified"));
    glyph = QStringLiteral("\u2714 ");  // 12, a tick
    colour = kGreen;
  } else if (result == QLatin1String("KO")) {
    text = LF_TradStr(QStringLiteral("Username or password is incorrect"));
    colour = kOrangeRed;
  } else {
    colour = QApplication::palette().color(QPalette::Highlight);
    // Alpha 0 makes the neutral colour fully transparent, so the highlight colour chosen here is
    // not seen.
    alpha = 0;
  }
  colour.setAlpha(alpha);
  checkColour_ = colour;
  scGPCharGlyphButton_AccountCheck->setText(text.isEmpty() ? QString() : glyph + text);
  // For "OK" this gives rgba(0,128,0,255), which serves both the text and the border of the
  // account box.
  const QString rgba = QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
  scGPCharGlyphButton_AccountCheck->setStyleSheet(QStringLiteral("QToolButton{border:none;color:%1;}").arg(rgba));
  // With an empty result the style sheet is removed, which gives the box its normal border back; a
  // transparent border would not.
  scComboBox_MasterAccounts->setStyleSheet(
      result.isEmpty() ? QString() : QStringLiteral("QComboBox{border:1px solid %1;}").arg(rgba));
}

// Clears the stored login first and then reloads the settings, so that the reload does not find
// the old account. UpdateLogin follows, and the fields are filled last. The list in "M_ACCOUNTS"
// is not touched, so the account can still be chosen afterwards.
void TAccountPanel::SignOut_MenuClick() {
  scGPToggleSwitch_UseMasterAccount->setChecked(false);
  ShowAccountVerification(QString());
  // Without an open database the stored keys stay as they are, but the reload, the login update
  // and the fill still run.
  if (TDBUser* d = db()) {
    for (const char* key : {"MasterAccountUsername", "MasterAccountPassword", "CurrentMA"})
      d->SetConfigValue(QString::fromLatin1(key), QString(), 0);
  }
  h_->LoadCustomProgramSettings();
  UpdateLogin(true);
  h_->SetAllSettingsFields(QStringLiteral("SignOut_MenuClick"));
}

// Compares the switch with the stored "EnableMFA" instead of trusting the signal. Empty and
// switched on opens the setup dialog, "1" and switched off starts the disabling; when both agree,
// as after a fill, nothing happens.
void TAccountPanel::scGPToggleSwitch_Enable2FAChangeState() {
  TDBUser* d = db();
  if (!d) return;
  if (d->GetConfigValueS(QStringLiteral("EnableMFA")).isEmpty() && scGPToggleSwitch_Enable2FA->isChecked()) {
    scGPToggleSwitch_Enable2FA->setEnabled(false);
    h_->ShowTwoFactorDialog();
  }
  // The value is read again, because the dialog step above may have changed it in the meantime.
  if (d->GetConfigValueS(QStringLiteral("EnableMFA")) == QLatin1String("1") && !scGPToggleSwitch_Enable2FA->isChecked()) {
    // The switch stays disabled while the request runs; EnableDisableToggleEnable2FA enables it
    // with the final state.
    scGPToggleSwitch_Enable2FA->setEnabled(false);
    DisableMFA();
  }
}

// Hashes the two identifiers, the separator and the salt as one text. For "G1" and "123" it begins
// with "G1-_-123", followed by the salt. Any change to the order or the separator gives a
// different value.
QString TAccountPanel::DisableMfaCrc(const QString& DeviceGuid, const QString& IdRemote) {
  return SHA256Hex(DeviceGuid + QStringLiteral("-_-") + IdRemote + mfaSalt());
}

// Sends the request and returns at once. The outcome is handled in two later steps: the callback
// takes the result, and a timer shows it half a second afterwards.
void TAccountPanel::DisableMFA() {
  const bool failed = UN_Guard(QStringLiteral("TPrimaryForm.DisableMFA"), [&] {
    // Stays set until the delayed step has ended, thus well past the return of this method.
    disableBusy_ = true;
    ShowThreadBar();
    auto th = std::make_shared<TRestThread>(CT_TThreadOperation::oDisableMFA);
    th->_device_guid = GV_Device_GUID.get();
    th->_id_remote = GV_IDRemote.get();
    // Computed from the values already stored in the request, so that the check value and the sent
    // identifiers agree.
    th->_crc = DisableMfaCrc(th->_device_guid, th->_id_remote);
    RA_Run(this, th, [this](TRestThread& t) {
      // Copied into a plain bool, so the delayed step does not depend on the request object. The
      // timer's context is this, which drops the step if the panel is destroyed first.
      const bool ok = t.get_result();
      QTimer::singleShot(500, this, [this, ok] {
        if (ok) {
          MU_ShowInfo(QStringLiteral("Success"), QStringLiteral("Two-factor Authentication disabled"));
          if (TDBUser* d = db()) {
            // The keys go only after the server has agreed. They are deleted, not set to "0",
            // because the switch's handler opens the setup dialog only when "EnableMFA" reads as
            // empty.
            for (const char* key : {"EnableMFA", "Enable2FASavedLogin", "Enable2FAReconnection"})
              d->DeleteAllRercordByKey(QString::fromLatin1(key));
          }
          EnableDisableToggleEnable2FA(false);
        } else {
          MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Two-factor Authentication not disabled. Please try again."));
          // The stored "1" is still there, so the switch is put back on to match it.
          EnableDisableToggleEnable2FA(true);
        }
        disableBusy_ = false;
      });
    });
  });
  // With a failure inside the guard the delayed step cannot be relied on to clear the flag, so it
  // is cleared here.
  if (failed) disableBusy_ = false;
}

// Common end of a two-factor change: removes the busy bar, makes the switch usable again and shows
// the state given in st.
void TAccountPanel::EnableDisableToggleEnable2FA(bool st) {
  HideThreadBar();
  scGPToggleSwitch_Enable2FA->setEnabled(true);
  // Set by the program: the switch's handler has nothing to do for these states.
  QSignalBlocker block(scGPToggleSwitch_Enable2FA);
  scGPToggleSwitch_Enable2FA->setChecked(st);
}

// The signal is not blocked here, so a real change is also stored through setSubSwitch, unless the
// settings are being loaded.
void TAccountPanel::EnableDisable2FASavedLogin(bool st) { scGPToggleSwitch_Enable2FASavedLogin->setChecked(st); }

void TAccountPanel::setSubSwitch(const QString& Key, bool On) {
  // The settings fill shows the stored state: nothing to write back.
  if (GV_SettingsLoading.load()) return;
  // The state is written both as text and as number, "1" with 1 or "0" with 0. Without an open
  // database it is not stored.
  if (TDBUser* d = db()) d->SetConfigValue(Key, On ? QStringLiteral("1") : QStringLiteral("0"), On ? 1 : 0);
}

// An empty token gives the plain site address. Otherwise the link leads to the login page with the
// origin, the language and the token as query items.
QString TAccountPanel::AdminAreaLink(const QString& Token, const QString& Language) {
  if (Token.isEmpty()) return adminSite();
  QUrl url(adminSite() + QStringLiteral("/home/login"));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("prov"), QStringLiteral("adminareahome"));
  q.addQueryItem(QStringLiteral("pos"), adminPos());
  q.addQueryItem(QStringLiteral("lang"), Language);
  q.addQueryItem(QStringLiteral("token"), Token);
  url.setQuery(q);
  // Full encoding keeps special characters inside their item: a space in a value becomes %20.
  return url.toString(QUrl::FullyEncoded);
}

// Has three ways out: with nobody signed in a message, for a role other than "Admin" the plain
// site, and for "Admin" a link with a token requested for the selected account.
void TAccountPanel::OpenWebAdminArea() {
  // Ignores further clicks while a request runs. Once the flag is set below, each path has to end
  // in finish, or the button would stay disabled and the flag set.
  if (adminBusy_) return;
  // The area belongs to an account: with nobody signed in the person is told to sign in first.
  if (GV_OperatorInfo.get().sOperatorRole.isEmpty()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AdminAreaClick] nobody signed in: asked to sign in "
                               "first"),
                true);
    MU_ShowInfo(QStringLiteral("Administrative area"),
                QStringLiteral("Sign in with your account first to open the administrative area. The sign-in is on "
                               "the home page."));
    return;
  }
  adminBusy_ = true;
  ShowThreadBar();
  scGPCharGlyphButton_AdminArea->setEnabled(false);
  scGPCharGlyphButton_AdminArea->setDown(false);
  // Captures this and no local variable, so a copy can run in the callback after the method has
  // returned. The link is opened inside a guard so that a failure there does not skip the
  // restoring of the button and the flag. An empty link opens nothing.
  auto finish = [this](const QString& link) {
    UN_Guard(QStringLiteral("TPrimaryForm.scGPCharGlyphButton_AdminAreaClick"), [&] {
      if (!link.isEmpty()) h_->OpenLink(link);
    });
    HideThreadBar();
    scGPCharGlyphButton_AdminArea->setEnabled(true);
    adminBusy_ = false;
  };
  if (GV_OperatorInfo.get().sOperatorRole != QLatin1String("Admin")) {
    // The empty token makes AdminAreaLink return the plain address, so no request is needed.
    finish(AdminAreaLink(QString(), QString()));
    return;
  }
  // GetAdminAreaToken: a one-time token for the account chosen in the settings.
  QString user, password;
  // Requires the account switch to be on and the list to have an entry. The data "user1|abc" gives
  // "user1" as token 0 and "abc" as token 1; otherwise both stay empty and the link is not opened.
  if (scGPToggleSwitch_UseMasterAccount->isChecked() && scComboBox_MasterAccounts->count() > 0) {
    const QString data = scComboBox_MasterAccounts->currentData().toString();
    user = SF_GetToken(data, QStringLiteral("|"), 0);
    password = SF_GetToken(data, QStringLiteral("|"), 1);
  }
  if (user.isEmpty() || password.isEmpty()) {
    finish(QString());  // no token: the link is not opened
    return;
  }
  auto th = std::make_shared<TRestThread>(CT_TThreadOperation::oGetOTP);
  th->_usernameM = user;
  th->_passwordM = password;
  th->_grant_type = QStringLiteral("password");
  th->_requester = GV_IDRemote.get();
  // Read before the request starts and copied into the callback, so the link uses the language
  // that applied at the click.
  const QString lang = h_->AdminAreaLanguage();
  RA_Run(this, th, [finish, lang](TRestThread& t) {
    // A failed request leaves the token empty, and nothing is opened. If the server asks for a
    // second factor, the word "Require2FA" takes the token's place in the link, so the page is
    // opened in that case too.
    QString token;
    if (t.get_result())
      token = t._require_mfa == QLatin1String("Require2FA") ? QStringLiteral("Require2FA") : t._token;
    finish(token.isEmpty() ? QString() : AdminAreaLink(token, lang));
  });
}
