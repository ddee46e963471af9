// The filling of the settings area from the store, the switches that act at once and the
// language change.

#include "UN_SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_LanguageMenu.h"
#include "UN_NetFunctions.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_SettingsSave.h"
#include "UN_SettingsTable.h"
#include "UN_SpeedPresets.h"

#include "UN_SettingsPageKit.h"

using namespace settings_page;

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

// ---------------------------------------------------------------------------------------
// Filling

void TSettingsPage::SetAllSettingsFields(const QString& prov) {
  // Must run on the main thread, because it reads and sets widgets directly. Stored values go into
  // the controls first, and the program-wide copies are then read back from those controls, so the
  // order of the sections matters.
  checkMainThread("SetAllSettingsFields");
  Q_UNUSED(prov);
  // Setting a control can fire its change handler. While this flag is up, the multi-user and
  // service handlers return at once and the beta handler only copies its state, so filling neither
  // opens dialogs nor starts or stops the service.
  GV_SettingsLoading = true;
  auto* allowRemote = Control<QCheckBox>("scCheckBox_AllowRemoteControl");
  _bNoControlChecked = !allowRemote->isChecked();
  UN_Guard(QStringLiteral("SetAllSettingsFields"), [&] {
    // Either database may be absent. Without the user database userS gives an empty text for each
    // key, so the fields it feeds are filled as if nothing had been stored.
    TDBUser* user = GV_UserDB.get();
    TDBUser* machine = GV_SystemDB.get();
    auto userS = [user](const char* k) { return user ? user->GetConfigValueS(QLatin1String(k)) : QString(); };
    // 2-5. Configuration password, unattended access, address-book password.
    const QString cp = userS("CP");
    // The lock button appears only when a password is stored and has also been unlocked; with
    // either one missing its visibility is left as it was.
    if (!cp.isEmpty() && !GV_UnlockedConfigPassword.get().isEmpty()) lockButton_->show();
    // Fills one password pair and derives its switch from the stored text: non-empty means on,
    // empty means off. In pairs_, 0 is unattended access, 1 the configuration password, 2 the
    // address book, 3 the proxy and 4 impersonation. The switch is used without a null check, so
    // the name passed must exist on the page.
    auto fillPair = [this](int index, const char* sw, const QString& stored) {
      ResetPair(*pairs_[index], stored);
      findChild<QAbstractButton*>(QLatin1String(sw))->setChecked(!stored.isEmpty());
    };
    fillPair(0, "scGPToggleSwitch_UnattendedAccess", GF_GetHostPassword(true));
    // The panel takes its state from the switch named here, so this call has to follow the
    // fillPair that sets the switch. The same order holds for the other panels.
    PanelBySwitch("scPanel_UnattendedPassword", "scGPToggleSwitch_UnattendedAccess");
    const QString abp = userS("ABP");
    if (!abp.isEmpty() && !GV_UnlockedAddressBookPassword.get().isEmpty())
      if (auto* b = window()->findChild<QWidget*>(QStringLiteral("scGPCharGlyphButton_LockAddressBook"))) b->show();
    fillPair(2, "scGPToggleSwitch_AddressBookProtection", abp);
    PanelBySwitch("scPanel_AddressBookPassword", "scGPToggleSwitch_AddressBookProtection");
    setTag(Control<QCheckBox>("scGPToggleSwitch_AddressBookProtection"), 0);
    fillPair(1, "scGPToggleSwitch_ConfigPasswordProtection", cp);
    PanelBySwitch("scPanel_ProtectSoftwareConfiguration", "scGPToggleSwitch_ConfigPasswordProtection");
    // 6. Accounts: item data is user name, "|", encrypted password.
    const QStringList accounts = user ? user->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")) : QStringList();
    auto* combo = Control<QComboBox>("scComboBox_MasterAccounts");
    const QString current = userS("CurrentMA");
    if (combo && !accounts.isEmpty()) {
      combo->clear();
      for (const QString& row : accounts) {
        // The split is at the first equals sign, so further ones stay in the password part. A row
        // "anna=X" gives the name "anna" and the decoded form of "X"; a row "anna" without the
        // sign gives an empty password and the item data "anna|".
        const qsizetype eq = row.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? row : row.left(eq);
        const QString pwd = eq < 0 ? QString() : IniDecodeText(row.mid(eq + 1));
        combo->addItem(name, name + QLatin1Char('|') + pwd);
        // CurrentMA is compared with the whole item data, so name and password must both match. An
        // account whose stored password has changed since it was chosen is no longer selected
        // here.
        if (name + QLatin1Char('|') + pwd == current) combo->setCurrentIndex(combo->count() - 1);
      }
    }
    if (auto* use = Control<QCheckBox>("scGPToggleSwitch_UseMasterAccount"))
      use->setChecked(!current.isEmpty() && !accounts.isEmpty());
    PanelBySwitch("scPanel_MasterAccountSection", "scGPToggleSwitch_UseMasterAccount");
    if (combo)
      log(QStringLiteral("[SetAllSettingsFields] account shown: %1")
              .arg(combo->currentIndex() >= 0 ? combo->currentText() : QStringLiteral("none")));
    // The reconnection switch of the two factors carries a name of its own.
    SetControlValue(QStringLiteral("scGPToggleSwitch_EnableForReconnection"),
                    userS("Enable2FAReconnection") == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0"));
    // 7-8. Generic rows of the table (switches, texts, server, speed, codec, console, ...).
    for (const TSettingRow& row : ST_SettingsTable()) {
      // Rows without a control name have nothing to fill, and Step rows are not handled by this
      // loop.
      if (row.Form == TSettingForm::Step || !*row.Control) continue;
      const QString v = ST_ReadControlValue(row);
      if (row.Form == TSettingForm::Preset) {
        if (v.isEmpty()) continue;  // another stored text changes nothing
        // The value is used as an index: "2" takes the Level of kSpeedPresets[2]. There is no
        // range check here, so ST_ReadControlValue must return either an empty text or a valid
        // index for Preset rows.
        GV_StreamingQuality = kSpeedPresets[v.toInt()].Level;
      }
      // The language row is left out because scGPComboBox_LanguageChange does not test the loading
      // flag; changing that combo during the fill could run a whole language change.
      if (row.Form == TSettingForm::Handler && QLatin1String(row.Key) == QLatin1String("LanguageFile")) continue;
      SetControlValue(QString::fromLatin1(row.Control), v);
    }
    // 9. Proxy.
    QString host;
    // host and port end up as the proxy in use, whether detected, remembered or typed in. An empty
    // host means no proxy, and the port is then not used.
    int port = 0;
    const bool detect = user && user->GetConfigValueN(QStringLiteral("ProxyAutoDetect")) == 1;
    if (detect) {
      QString found;
      int foundPort = 0;
      // A detected proxy counts only with a non-empty host. It is also kept in the machine
      // database, so that when a later detection finds nothing the last known host and port are
      // taken from there.
      if (env_.BridgeProxy && env_.BridgeProxy(found, foundPort) && !found.isEmpty()) {
        host = found;
        port = foundPort;
        if (machine) {
          machine->SetConfigValue(QStringLiteral("AUTOProxyHost"), host, 0);
          machine->SetConfigValue(QStringLiteral("AUTOProxyPort"), QString::number(port), port);
        }
      } else if (machine) {
        host = machine->GetConfigValueS(QStringLiteral("AUTOProxyHost"));
        if (!host.isEmpty()) port = machine->GetConfigValueS(QStringLiteral("AUTOProxyPort")).toInt();
      }
      log(QStringLiteral("[SetAllSettingsFields] Proxy auto %1 %2").arg(host).arg(port));
    } else {
      host = userS("ProxyAddress");
      port = userS("ProxyPort").toInt();
      log(QStringLiteral("[SetAllSettingsFields] Proxy manual %1 %2").arg(host).arg(port));
    }
    TWebSocketProxy proxy;
    if (!host.isEmpty()) {
      // The edit fields show the manually stored address and port even when a detected proxy is in
      // use; the detected one goes only into the proxy object below. A stored port of 0 or
      // unreadable text shows as an empty field.
      Control<QLineEdit>("scEdit_AddressProxy")->setText(userS("ProxyAddress"));
      const int storedPort = userS("ProxyPort").toInt();
      Control<QLineEdit>("scEdit_Portproxy")->setText(storedPort > 0 ? QString::number(storedPort) : QString());
      Control<QLineEdit>("scEdit_UsernameProxy")->setText(userS("ProxyUsername"));
      // The field shows the stored (encrypted) form; the websocket gets the password itself.
      ResetPair(*pairs_[3], userS("ProxyPassword"));
      Control<QCheckBox>("scGPToggleSwitch_UseProxy")->setChecked(true);
      Control<QCheckBox>("scGPToggleSwitch_DetectProxyServer")->setChecked(detect);
      proxy = {true, host, port, QString(), QString()};
      // The credentials come from the user settings in both modes, so a detected proxy gets them
      // too. Without a user name both stay empty and the stored password is not decrypted.
      if (!userS("ProxyUsername").isEmpty()) {
        proxy.User = userS("ProxyUsername");
        proxy.Password = DecryptWithMachineKey(userS("ProxyPassword"));
      }
    } else {
      Control<QCheckBox>("scGPToggleSwitch_UseProxy")->setChecked(false);
      ResetPair(*pairs_[3], QString());
    }
    // Called with or without a host: when there is none, the default-constructed object replaces
    // whatever proxy was set before.
    SE_SetWebSocketProxy(proxy);
    PanelBySwitch("scPanel_ProxyConfig", "scGPToggleSwitch_UseProxy");
    // 10. Organisation: the one registered with the system when none is stored.
    auto* company = Control<QLineEdit>("scEdit_CompanyName");
    // Runs after the generic rows, so an empty field here means that no name was stored. The
    // system name is only shown in the field; this method does not write it to the database.
    if (company->text().isEmpty() && env_.RegisteredOrganization) company->setText(env_.RegisteredOrganization());
    // 11, 14, 18. Program-wide copies of the switches.
    GV_bRememberControlWindowSize = Control<QCheckBox>("scGPToggleSwitch_RememberControlWindowSize")->isChecked();
    // These copies are read from the switches, not from the database, so they must come after the
    // loop over the settings table has set them.
    GV_bConfirmClosingControlWindow = Control<QCheckBox>("scGPToggleSwitch_ConfirmClosingControlWindow")->isChecked();
    GV_bEnableSystemAudio = Control<QCheckBox>("scGPToggleSwitch_EnableSystemAudio")->isChecked();
    GV_bEnableOpenGL = Control<QCheckBox>("scGPToggleSwitch_EnableOPENGL")->isChecked();
    // A debug mode requested at start stays on even when the stored log switch is off.
    GV_DebugMode = debugFromStart_ || Control<QCheckBox>("scGPToggleSwitch_LogMode")->isChecked();
    GV_bFitToWindowAtConnection = Control<QCheckBox>("scGPToggleSwitch_fitToWindowAtConnection")->isChecked();
    // 13. Security switches from the options in use.
    if (auto o = GV_SecurityOptions.get(); o && o->Loaded) {
      // Once options are loaded they override what the table loop put into these switches. The
      // first entry is inverted: AllowOnlyViewing true leaves scCheckBox_AllowRemoteControl
      // unchecked.
      const std::pair<const char*, bool> sec[] = {
          {"scCheckBox_AllowRemoteControl", !o->AllowOnlyViewing},
          {"scGPToggleSwitch_AllowHideDesktop", o->AllowRemoveDesktopBackGround},
          {"scGPToggleSwitch_ShareClipboard", o->ShareClipoard},
          {"scCheckBox_AllowChangeResolution", o->AllowChangeScreenResoultion},
          {"scGPToggleSwitch_NotAllowAddAddressBook", o->NotAllowAddAddressBook},
          {"scGPToggleSwitch_PrivateMode", o->AllowPrivacyMode},
          {"scGPToggleSwitch_requireConfirmInConn", o->NeedAuthToConn},
          {"scGPToggleSwitch_RequireConfirmationToElevate", o->RequestConfirmationToElevate},
          {"scGPToggleSwitch_allowFileSharing", o->AllowFileSharing},
          {"scGPToggleSwitchRestrictIDIP", o->RestrictedArea},
      };
      for (auto [name, on] : sec) findChild<QAbstractButton*>(QLatin1String(name))->setChecked(on);
    }
    auto* restrict = Control<QCheckBox>("scGPToggleSwitchRestrictIDIP");
    QStringList restricted;
    // The list and its on/off state are read from the machine database first, as the fallback.
    // With loaded options the list is replaced by theirs and the switch keeps the value set from
    // RestrictedArea above.
    const bool restrictedOn = machine && machine->LoadRestrictedIDIP(restricted);
    if (auto o = GV_SecurityOptions.get(); o && o->Loaded) restricted = o->RestrictIpOrIDArea;
    else restrict->setChecked(restrictedOn);
    // The add button follows the switch, so it is set only after the switch has its final state.
    Control<QPushButton>("scGPGlyphButton_addIPID")->setEnabled(restrict->isChecked());
    auto* list = Control<QListWidget>("scListBox_RestrictedIDIP");
    list->clear();
    list->addItems(restricted);
    // 16. Impersonation: on only with a user name and a password.
    Control<QLineEdit>("scEdit_Impersonation")->setText(userS("ImpUsername"));
    ResetPair(*pairs_[4], userS("ImpPassword"));
    Control<QCheckBox>("scGPToggleSwitch_Impersonation")
        ->setChecked(!userS("ImpUsername").isEmpty() && !userS("ImpPassword").isEmpty());
    PanelBySwitch("scPanel_Impersonate", "scGPToggleSwitch_Impersonation");
    // 19. Codec in use.
    GV_DefaultVideoCodec = SP_CodecOfCaption(Control<QComboBox>("scGPComboBox_VideoCodec")->currentText());
    // 20. Beta channel (its handler does nothing while filling).
    GV_bBetaChannel = Control<QCheckBox>("scGPToggleSwitch_BetaChannel")->isChecked();
    // 21.
    LoadRecordingSettings();
  });
  // The flags are cleared after the last control has been set, so changes made by the fill do not
  // count as edits by the user. The loading flag is dropped last for the same reason.
  _modified = false;
  _SouldSendModify = false;
  _ShouldChangeServer = false;
  saveAll_->setEnabled(true);
  GV_SettingsLoading = false;
}

void TSettingsPage::LoadRecordingSettings() {
  // Without a user database the globals and both controls keep their present values.
  if (!GV_UserDB) return;
  GV_bAllowAutoRec = GV_UserDB->GetConfigValueS(QStringLiteral("AllowAutoRec")) == QLatin1String("1");
  GV_CustomRecordingPath.set(GV_UserDB->GetConfigValueS(QStringLiteral("CustomRecordingPath")));
  // This method also runs inside SetAllSettingsFields, where the flag is already up. The earlier
  // value is saved and put back at the end; writing plain false there would end the outer fill's
  // protection too early.
  const bool loading = GV_SettingsLoading.exchange(true);
  Control<QCheckBox>("scGPToggleSwitch_AllowAutoRec")->setChecked(GV_bAllowAutoRec.load());
  Control<QLineEdit>("scGPEdit_CustomRecordingPath")->setText(GV_CustomRecordingPath.get());
  GV_SettingsLoading = loading;
}

void TSettingsPage::scGPButton_SelPathClick() {
  QString folder;
  // A supplied ChooseFolder hook replaces the Qt dialog. Either way an empty result, such as a
  // cancelled dialog, leaves the path field alone.
  if (env_.ChooseFolder) {
    folder = env_.ChooseFolder();
  } else {
    folder = QFileDialog::getExistingDirectory(window(), LF_TradStr(QStringLiteral("Select Directory")),
                                               GV_DesktopPath.get(), QFileDialog::ShowDirsOnly);
  }
  if (folder.isEmpty()) return;
  // The path in the field always ends in one slash separator: "/data/rec" becomes "/data/rec/",
  // while "/" stays as it is. Only the field changes here, not GV_CustomRecordingPath.
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  Control<QLineEdit>("scGPEdit_CustomRecordingPath")->setText(folder);
}

// ---------------------------------------------------------------------------------------
// Switches that act at once

void TSettingsPage::scGPToggleSwitch_MultiUserChangeState() {
  if (GV_SettingsLoading.load()) return;
  // Kept up for the whole handler, because the setChecked calls below that put the switch back
  // would otherwise start it again and show a second dialog.
  GV_SettingsLoading = true;
  auto* sw = Control<QCheckBox>("scGPToggleSwitch_MultiUser");
  auto store = [](bool on) {
    if (GV_SystemDB)
      GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
  };
  UN_Guard(QStringLiteral("scGPToggleSwitch_MultiUserChangeState"), [&] {
    // There are two ways into the switching-off part: the user turned the switch off, or turned it
    // on and then declined the confirmation.
    bool turnOff = !sw->isChecked();
    if (sw->isChecked()) {
      // A hook that is not set counts as "not ready", which leads to the path that installs the
      // service instead of the restart.
      const bool ready = env_.ServiceInstalled && env_.ServiceInstalled() && env_.ServiceRunning && env_.ServiceRunning();
      const QString text =
          ready ? QStringLiteral("To activate multi-user mode it is necessary to restart Corvane Remote. Are you sure you "
                                 "want to proceed?")
                : QStringLiteral("To activate multi-user mode you must activate unattended access. Are you sure you "
                                 "want to proceed?");
      if (MU_ShowConfirm(QStringLiteral("Confirm"), text) == MU_mrOk) {
        // Stored before the service is told, because on success the process exits a few lines
        // below and nothing could be written afterwards. If the service does not accept the
        // change, the value and the switch are both taken back.
        store(true);
        if (ready) {
          if (env_.SendChangeModeToService && env_.SendChangeModeToService(true)) {
            // The gateway is told the reason and the pipe is closed before the exit, as neither
            // can be done once the process ends.
            if (env_.DisconnectFromGateway) env_.DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
            if (env_.ClosePipe) env_.ClosePipe();
            if (env_.ExitProcess) env_.ExitProcess(0);
          } else {
            store(false);
            sw->setChecked(false);
          }
        } else if (env_.InstallaAvviaServizio) {
          env_.InstallaAvviaServizio(false, QStringLiteral("MULTIUSER"));
        }
      } else {
        turnOff = true;
      }
    }
    if (turnOff) {
      // GV_MultiUser tells whether the mode is actually in use. When it is not, for example after
      // a declined activation, clearing the stored value and the switch is enough and the service
      // is left alone.
      if (!GV_MultiUser.load()) {
        store(false);
        sw->setChecked(false);
      } else if (env_.RemoteSession && env_.RemoteSession()) {
        MU_ShowWarning(QStringLiteral("Warning"),
                       QStringLiteral("To deactivate multi-user you should run in a console session"));
        sw->setChecked(true);
      } else if (MU_ShowConfirm(QStringLiteral("Confirm"),
                                QStringLiteral("To deactivate multi-user mode it is necessary to deactivate unattended "
                                               "access. Are you sure you want to proceed?")) == MU_mrOk) {
        store(false);
        sw->setChecked(false);
        if (env_.StoppaDisinstallaServizio) env_.StoppaDisinstallaServizio(false);
      } else {
        sw->setChecked(true);
      }
    }
  });
  GV_SettingsLoading = false;
}

void TSettingsPage::scGPToggleSwitch_StartServiceChangeState(QAbstractButton* StartService) {
  if (GV_SettingsLoading.load() || !StartService) return;
  if (GV_MultiUser.load()) {
    // While multi-user mode is in use the service may not be removed, so the switch goes back on.
    // The loading flag around setChecked makes the nested call of this handler return on its first
    // line.
    if (!StartService->isChecked()) {
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("To uninstall the service you must deactivate multi-user mode."));
      GV_SettingsLoading = true;
      StartService->setChecked(true);
      GV_SettingsLoading = false;
    }
    return;
  }
  const bool installed = env_.ServiceInstalled && env_.ServiceInstalled();
  if (StartService->isChecked()) {
    // Installation is requested when the service is missing or installed but not running; for a
    // running one nothing happens. A missing ServiceRunning hook counts as not running.
    if ((!installed || !(env_.ServiceRunning && env_.ServiceRunning())) && env_.InstallaAvviaServizio)
      env_.InstallaAvviaServizio(true, QString());
  } else if (installed && env_.StoppaDisinstallaServizio) {
    env_.StoppaDisinstallaServizio(true);
  }
}

void TSettingsPage::ResetUpdateArea() {
  // The label is reset before the check starts, so a result reported by the check is not
  // overwritten by this text.
  Control<QLabel>("scGPLabel_MessageUpdate")
      ->setText(LF_TradStr(GF_GetProgramName()) + QStringLiteral(" is up to date"));
  if (env_.CheckForUpdate) env_.CheckForUpdate();
}

void TSettingsPage::scGPToggleSwitch_BetaChannelChangeState() {
  auto* sw = Control<QCheckBox>("scGPToggleSwitch_BetaChannel");
  if (GV_SettingsLoading.load()) {
    GV_bBetaChannel = sw->isChecked();
    return;
  }
  // The former state is kept to tell a real change from a repeated call: the update area is reset
  // only when old and new differ.
  const bool old = GV_bBetaChannel.load();
  const bool on = sw->isChecked();
  GV_bBetaChannel = on;
  bool consent = true;
  // Only joining needs consent; leaving the channel goes straight to storing "0".
  if (on)
    consent = MU_ShowConfirm(QStringLiteral("Confirm"),
                             QStringLiteral("Joining the beta channel gives you early access to try out new features "
                                            "before they are officially released. However, it may affect your "
                                            "experience with the software. Are you sure you want to proceed?"),
                             {}, true, 20000, false, true) == MU_mrOk;
  if (consent) {
    if (GV_UserDB)
      GV_UserDB->SetConfigValue(QStringLiteral("BetaChannel"), on ? QStringLiteral("1") : QStringLiteral("0"), 0);
    if (on != old) ResetUpdateArea();
  } else {
    // Example of a refusal: the outer call has already set GV_bBetaChannel to true, so the nested
    // one sees old true and on false, stores "0" and resets the update area.
    sw->setChecked(false);  // runs this handler again for the change to off
  }
  // Read from the switch and not from the local value, which is still true after a refusal.
  GV_bBetaChannel = sw->isChecked();
}

// ---------------------------------------------------------------------------------------
// Language

void TSettingsPage::scGPComboBox_LanguageChange() {
  auto* combo = Control<QComboBox>("scGPComboBox_Language");
  // An index below zero means that no language is selected, so there is no item to apply.
  if (combo->currentIndex() < 0) return;
  TLanguageChangeHooks h;
  // The page translates its own texts first and then passes on to the hook for the rest of the
  // window, if one is set.
  h.TranslateWindow = [this] {
    TranslateTexts();
    if (env_.TranslateWindow) env_.TranslateWindow();
  };
  h.ToSiblings = env_.LanguageToSiblings;
  h.RedrawStateLabel = env_.RedrawStateLabel;
  LM_ApplyLanguage(LM_ItemObj(combo, combo->currentIndex()), h);
  // The speed menu is translated by a separate call, made after the language has been applied so
  // that it uses the new texts. The signal comes last, when the page is done.
  SP_TranslateSpeedMenu(Control<QComboBox>("scGPComboBox_SpeedSetTuning"));
  emit languageChanged();
}
