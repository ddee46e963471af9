/*
 * Collects the state of the settings page into one list of key writes, stores the list as a unit
 * and only then applies it to the running program. The save button runs SalvaOpzioni, which checks
 * the password pairs, fills the list and hands it to SE_StoreAll; when that fails, nothing is
 * applied. After a success LoadCustomProgramSettings reads stored rows back into program-wide
 * variables and passes some on through env_. The button then reconnects or updates the login, as
 * the change flags demand.
 */
#include "UN_SettingsSave.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <map>
#include <set>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_ProgramState.h"
#include "UN_MainFormVars.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_SettingsPage.h"
#include "UN_SettingsTable.h"
#include "UN_SpeedPresets.h"

// These values hold until a save or a load overwrites them; as atomics they can be read from
// another thread without a lock.
std::atomic<bool> GV_bRememberControlWindowSize{false};
// True before anything is loaded, in agreement with the settings table, where a missing
// ConfirmClosingControlWindow row also counts as on.
std::atomic<bool> GV_bConfirmClosingControlWindow{true};
std::atomic<bool> GV_bEnableSystemAudio{false};
std::atomic<bool> GV_bEnableOpenGL{false};
std::atomic<bool> GV_bFitToWindowAtConnection{false};
std::atomic<bool> GV_bAllowRemoveDesktopBackground{false};
std::atomic<bool> GV_bPromptForNote{false};
std::atomic<bool> GV_bAllowAutoRec{false};
TGuarded<QString> GV_CustomRecordingPath;

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// For statements without parameters. A database error leaves as an exception, which is how
// SE_StoreAll learns that it must roll back.
void exec(TDBUser* db, const QString& sql) {
  db->qry.SetSQL(sql);
  db->qry.ExecSQL();
  db->qry.Close();
}

struct OldRow {
  QString s;
  double n;
};

// The rows a key has now (to put them back).
std::vector<OldRow> rowsOf(TDBUser* db, const QString& key) {
  // Stays empty for an absent key, and the restore in SE_StoreAll relies on that: no old rows
  // means the key must be absent again.
  std::vector<OldRow> rows;
  db->qry.SetSQL(QStringLiteral("SELECT SValue, NValue FROM Configs WHERE Key=:key"));
  db->qry.ParamByName(QStringLiteral("key"), key);
  for (db->qry.Open(); !db->qry.Eof(); db->qry.Next())
    rows.push_back({db->qry.FieldByName(QStringLiteral("SValue")).toString(),
                    db->qry.FieldByName(QStringLiteral("NValue")).toDouble()});
  db->qry.Close();
  return rows;
}

void writeRow(TDBUser* db, const TSettingWrite& w) {
  // Decides between UPDATE and INSERT. Inside the transaction it also sees earlier writes, so a
  // second write of one key becomes an UPDATE and the last one wins.
  const bool present = !rowsOf(db, w.Key).empty();
  db->qry.SetSQL(present ? QStringLiteral("UPDATE Configs SET SValue=:svalue, NValue=:nvalue  WHERE Key=:key")
                         : QStringLiteral("INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)"));
  db->qry.ParamByName(QStringLiteral("key"), w.Key);
  db->qry.ParamByName(QStringLiteral("svalue"), w.SValue);
  db->qry.ParamByName(QStringLiteral("nvalue"), w.NValue);
  db->qry.ExecSQL();
  db->qry.Close();
}

}  // namespace

// Merges objects that share a file, begins a transaction on each database, writes while
// remembering the old rows, then commits one by one. Separate connections have no common commit,
// so a failure after the first commit is repaired by writing the remembered rows back. Every write
// needs a non-null Db, and Machine must not be null when Restricted is given.
bool SE_StoreAll(const std::vector<TSettingWrite>& WritesIn, TDBUser* MachineIn,
                 const std::optional<QStringList>& Restricted, QString& Why) {
  // Two objects on one file (the user's folder is the machine's when no session user is
  // known) write through one connection, so one transaction holds both.
  std::vector<TDBUser*> objects;
  // Gives the first object seen for a file. The canonical path is empty for a file that does not
  // exist; such an object matches only itself, or two absent files would pass for one.
  auto canon = [&objects](TDBUser* db) -> TDBUser* {
    if (!db) return nullptr;
    const QString file = QFileInfo(db->FileName()).canonicalFilePath();
    for (TDBUser* o : objects)
      if (o == db || (!file.isEmpty() && QFileInfo(o->FileName()).canonicalFilePath() == file)) return o;
    objects.push_back(db);
    return db;
  };
  std::vector<TSettingWrite> Writes = WritesIn;
  for (TSettingWrite& w : Writes) w.Db = canon(w.Db);
  // May turn into the user's object when both share a file. The comparisons with w.Db below work
  // only because both sides went through canon.
  TDBUser* Machine = canon(MachineIn);
  // The databases in the order of their commits (the machine database last when it is written).
  std::vector<TDBUser*> dbs;
  auto use = [&dbs](TDBUser* db) {
    if (db && std::find(dbs.begin(), dbs.end(), db) == dbs.end()) dbs.push_back(db);
  };
  // The first pass leaves the machine database out and the second adds it, so writes to user,
  // machine, user give the order user, machine.
  for (const TSettingWrite& w : Writes)
    if (w.Db != Machine) use(w.Db);
  for (const TSettingWrite& w : Writes) use(w.Db);
  // Without this, a restricted list that comes with no machine key would be written outside a
  // transaction.
  if (Restricted) use(Machine);
  // All connections are checked before the first BEGIN, so this exit has nothing to roll back.
  for (TDBUser* db : dbs)
    if (!db->Connected()) {
      Why = QStringLiteral("database not connected");
      return false;
    }
  std::map<TDBUser*, std::map<QString, std::vector<OldRow>>> before;
  // Holds the databases whose transaction has begun and not ended; rollback works from this list
  // alone.
  std::vector<TDBUser*> open;
  auto rollback = [&open] {
    for (TDBUser* db : open) {
      // Each ROLLBACK has its own try, so a failure on one database does not keep the others from
      // being rolled back.
      try {
        exec(db, QStringLiteral("ROLLBACK"));
      } catch (const std::exception&) {
      }
    }
  };
  try {
    for (TDBUser* db : dbs) {
      // IMMEDIATE asks for the write lock now and not at the first write, so a lock held elsewhere
      // shows before anything is changed. Only a database whose BEGIN succeeded joins the open
      // list.
      exec(db, QStringLiteral("BEGIN IMMEDIATE"));
      open.push_back(db);
    }
    for (const TSettingWrite& w : Writes) {
      auto& old = before[w.Db];
      // Only the first write of a key records its rows; a second record would hold the value just
      // written, not the one to restore.
      if (!old.count(w.Key)) old[w.Key] = rowsOf(w.Db, w.Key);
      writeRow(w.Db, w);
    }
    if (Restricted) {
      // The table is emptied and filled again, so entries removed on the page disappear from it
      // too.
      exec(Machine, QStringLiteral("DELETE FROM connection_restrictions"));
      for (const QString& entry : *Restricted) {
        Machine->qry.SetSQL(
            QStringLiteral("INSERT INTO connection_restrictions(idremote,idip, access ) VALUES (:idremote, :idip, :access )"));
        Machine->qry.ParamByName(QStringLiteral("idremote"), GV_IDRemote.get());
        Machine->qry.ParamByName(QStringLiteral("idip"), entry);
        Machine->qry.ParamByName(QStringLiteral("access"), 1);
        Machine->qry.ExecSQL();
        Machine->qry.Close();
      }
    }
  } catch (const std::exception& e) {
    Why = QString::fromUtf8(e.what());
    rollback();
    return false;
  }
  std::vector<TDBUser*> committed;
  // With a user and a machine database, a failed user commit leaves nothing to repair, while a
  // failed machine commit means that the user's rows must be put back.
  for (TDBUser* db : dbs) {
    try {
      exec(db, QStringLiteral("COMMIT"));
      // A finished commit cannot be rolled back, so the database leaves the open list at once and
      // joins those that need a repair.
      open.erase(std::find(open.begin(), open.end(), db));
      committed.push_back(db);
    } catch (const std::exception& e) {
      Why = QString::fromUtf8(e.what());
      rollback();
      // What the earlier commits stored is put back as it was.
      for (TDBUser* done : committed) {
        try {
          exec(done, QStringLiteral("BEGIN IMMEDIATE"));
          // Restoring Configs is enough: the restricted list is in the machine database, which
          // commits last and so cannot be among the committed ones here.
          for (const auto& [key, rows] : before[done]) {
            // DELETE and INSERT cover every case: a key that was new just disappears, and a key
            // that had two rows gets both back.
            done->qry.SetSQL(QStringLiteral("DELETE FROM Configs WHERE Key=:key "));
            done->qry.ParamByName(QStringLiteral("key"), key);
            done->qry.ExecSQL();
            done->qry.Close();
            for (const OldRow& r : rows) {
              done->qry.SetSQL(QStringLiteral("INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)"));
              done->qry.ParamByName(QStringLiteral("key"), key);
              done->qry.ParamByName(QStringLiteral("svalue"), r.s);
              done->qry.ParamByName(QStringLiteral("nvalue"), r.n);
              done->qry.ExecSQL();
              done->qry.Close();
            }
          }
          exec(done, QStringLiteral("COMMIT"));
        } catch (const std::exception& e2) {
          // The repair is a transaction of its own, so a failure halfway does not leave some keys
          // restored and others not. It goes to the log, since Why already holds the reason of the
          // failed commit.
          try {
            exec(done, QStringLiteral("ROLLBACK"));
          } catch (const std::exception&) {
          }
          log(QStringLiteral("[SalvaOpzioni] the stored settings could not be put back: ") + QString::fromUtf8(e2.what()),
              true);
        }
      }
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Saving

bool TSettingsPage::SalvaOpzioni(QString* Why) {
  // The steps below only add to the list w; storing happens in one call near the end. A failed
  // check or store therefore returns before any program-wide variable is changed.
  QString why;
  if (!PairsAgree(&why)) {
    if (Why) *Why = why;
    return false;
  }
  auto sw = [this](const char* n) { return Control<QCheckBox>(n)->isChecked(); };
  auto edit = [this](const char* n) { return Control<QLineEdit>(n); };
  // A Tag of 1 marks a field with newly typed text. Without that test the stored form shown in a
  // field could be encrypted a second time.
  auto typed = [this](const char* n) { return Control<QLineEdit>(n)->property("Tag").toInt() == 1; };
  TDBUser* user = GV_UserDB.get();
  TDBUser* machine = GV_SystemDB.get();
  std::vector<TSettingWrite> w;
  // Writes for a null database are dropped here, which keeps null out of the list that SE_StoreAll
  // receives.
  auto put = [&w](TDBUser* db, const char* key, const QString& s, int n = 0) {
    if (db) w.push_back({db, QString::fromLatin1(key), s, n});
  };
  // 1-2. Configuration password.
  const bool cpOn = sw("scGPToggleSwitch_ConfigPasswordProtection");
  // Off stores an empty CP and a typed password stores its encrypted form. On without typing adds
  // nothing, so the stored password stays.
  if (!cpOn) put(user, "CP", QString());
  else if (typed("scPasswordEdit_ProtectConfiguration"))
    put(user, "CP", EncryptWithMachineKey(edit("scPasswordEdit_ProtectConfiguration")->text()));
  // 3. Address-book password: a change of its switch needs the current password first.
  auto* abSwitch = Control<QCheckBox>("scGPToggleSwitch_AddressBookProtection");
  const QString abp = user ? user->GetConfigValueS(QStringLiteral("ABP")) : QString();
  bool abGoOn = true;
  // Asks only when the switch was changed, a password is stored and the address book has not been
  // unlocked yet.
  if (abSwitch->property("Tag").toInt() == 1 && !abp.isEmpty() && GV_UnlockedAddressBookPassword.get().isEmpty()) {
    const QString answer =
        MU_InputBox(GF_GetProgramName(), QStringLiteral("Please enter your current address book password"));
    // A wrong or cancelled answer does not stop the save, it only keeps ABP out of the list. Abort
    // counts as cancelled and brings no warning.
    abGoOn = answer != QLatin1String("Abort") && answer == DecryptWithMachineKey(abp);
    if (!abGoOn && answer != QLatin1String("Abort"))
      MU_ShowWarning(QStringLiteral("Warning"),
                     QStringLiteral("Password not valid. Address book access security settings cannot be changed."));
  }
  const bool abOn = abSwitch->isChecked();
  if (abGoOn) {
    if (!abOn) put(user, "ABP", QString());
    else if (typed("scGPPasswordEdit_AddressBook"))
      put(user, "ABP", EncryptWithMachineKey(edit("scGPPasswordEdit_AddressBook")->text()));
  }
  // 4. Host password.
  const bool hpOn = sw("scGPToggleSwitch_UnattendedAccess");
  const bool hpTyped = typed("scPasswordEdit_UnattendedAccess");
  const QString hostPassword = edit("scPasswordEdit_UnattendedAccess")->text();
  // ST_ReadDb picks the user's database in multi-user mode and the machine's otherwise, so writing
  // and reading HP must both go through it. The HP row has to stay in the table, as the result of
  // ST_Row is dereferenced directly.
  if (!hpOn) put(ST_ReadDb(*ST_Row(QStringLiteral("HP"))), "HP", QString());
  else if (hpTyped) put(ST_ReadDb(*ST_Row(QStringLiteral("HP"))), "HP", EncryptWithMachineKey(hostPassword));
  // 5. Accounts.
  auto* accounts = Control<QComboBox>("scComboBox_MasterAccounts");
  if (accounts->count() == 0) Control<QCheckBox>("scGPToggleSwitch_UseMasterAccount")->setChecked(false);
  if (sw("scGPToggleSwitch_UseMasterAccount")) {
    const QString data = accounts->currentData().toString();
    // The text is split at the first bar only: ann|x|y gives the user name ann and the password
    // x|y.
    put(user, "MasterAccountUsername", data.section(QLatin1Char('|'), 0, 0));
    put(user, "MasterAccountPassword", data.section(QLatin1Char('|'), 1));
    put(user, "CurrentMA", data);
  } else {
    for (const char* k : {"MasterAccountUsername", "MasterAccountPassword", "CurrentMA"}) put(user, k, QString());
  }
  // 7. Proxy: on goes to both databases, off clears the user database's copy only.
  const bool proxyOn = sw("scGPToggleSwitch_UseProxy");
  const bool detect = sw("scGPToggleSwitch_DetectProxyServer");
  QString proxyPassword;
  if (proxyOn) {
    const QString port = edit("scEdit_Portproxy")->text();
    // The password field shows the stored form until a new one is typed.
    const QString storedPwd = user ? user->GetConfigValueS(QStringLiteral("ProxyPassword")) : QString();
    const QString encPwd = typed("scPasswordEdit_PasswordProxy")
                               ? EncryptWithMachineKey(edit("scPasswordEdit_PasswordProxy")->text())
                               : storedPwd;
    // encPwd is in encrypted form in both cases, so this gives the plain password for the
    // websocket proxy, typed now or earlier.
    proxyPassword = DecryptWithMachineKey(encPwd);
    for (TDBUser* db : {user, machine}) {
      put(db, "ProxyAddress", edit("scEdit_AddressProxy")->text());
      // Stored as text and as a number: 8080 fills both, while text that is not a number gives 0
      // as the number.
      put(db, "ProxyPort", port, port.toInt());
      put(db, "ProxyUsername", edit("scEdit_UsernameProxy")->text());
      put(db, "ProxyPassword", encPwd);
      put(db, "ProxyAutoDetect", detect ? QStringLiteral("1") : QStringLiteral("0"), detect ? 1 : 0);
    }
  } else {
    for (const char* k : {"ProxyAddress", "ProxyPort", "ProxyUsername", "ProxyPassword"}) put(user, k, QString());
    put(user, "ProxyAutoDetect", QStringLiteral("0"));
  }
  // 6, 8-18. The rows of the table that the page writes as they stand.
  for (const TSettingRow& row : ST_SettingsTable()) {
    // Step rows need the special handling coded in this method, and Handler rows are left to the
    // change handlers; a plain copy of the control would bypass both.
    if (row.Form == TSettingForm::Step || row.Form == TSettingForm::Handler) continue;
    const QString value = ControlValue(QString::fromLatin1(row.Control));
    // With no preset chosen the index is -1 and the stored row stays. ST_StoredValue would turn -1
    // into the default preset and overwrite it.
    if (row.Form == TSettingForm::Preset && (value.toInt() < 0 || value.toInt() > 3)) continue;
    const TStoredValue v = ST_StoredValue(row, value);
    put(ST_ReadDb(row), row.Key, v.SValue, v.NValue);
  }
  // 14. Impersonation: stored with a newly typed password only.
  if (!sw("scGPToggleSwitch_Impersonation")) {
    put(user, "ImpUsername", QString());
    put(user, "ImpPassword", QString());
  } else if (typed("scPasswordEdit_Impersonation")) {
    put(user, "ImpUsername", edit("scEdit_Impersonation")->text());
    put(user, "ImpPassword", EncryptWithMachineKey(edit("scPasswordEdit_Impersonation")->text()));
  }
  // 19. Restricted list.
  auto* list = Control<QListWidget>("scListBox_RestrictedIDIP");
  // An empty list turns the switch off before it is read, so ConnectionRestricted is not stored as
  // 1 without an entry.
  if (list->count() == 0) Control<QCheckBox>("scGPToggleSwitchRestrictIDIP")->setChecked(false);
  const bool restricted = sw("scGPToggleSwitchRestrictIDIP");
  put(machine, "ConnectionRestricted", restricted ? QStringLiteral("1") : QStringLiteral("0"), restricted ? 1 : 0);
  QStringList entries;
  // The entries are stored with the restriction off as well, so the list is still there when it is
  // turned on again.
  for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();

  if (!SE_StoreAll(w, machine, machine ? std::optional<QStringList>(entries) : std::nullopt, why)) {
    log(QStringLiteral("[SalvaOpzioni] nothing stored: ") + why, true);
    if (Why) *Why = why;
    return false;
  }

  // Stored: what takes effect at once.
  if (!cpOn) {
    ResetPair(*pairs_[1], QString());
    GV_UnlockedConfigPassword.set(QString());
    lockButton_->hide();
  } else if (typed("scPasswordEdit_ProtectConfiguration")) {
    // The one who just set it has it: the settings stay unlocked under the new password.
    if (user) GV_UnlockedConfigPassword.set(user->GetConfigValueS(QStringLiteral("CP")));
  }
  if (abGoOn) {
    // Ends the pending change. A refused change keeps its Tag, so the next save asks for the
    // password again.
    abSwitch->setProperty("Tag", 0);
    if (!abOn) {
      ResetPair(*pairs_[2], QString());
      GV_UnlockedAddressBookPassword.set(QString());
      if (auto* b = window()->findChild<QWidget*>(QStringLiteral("scGPCharGlyphButton_LockAddressBook"))) b->hide();
    }
  }
  if (!hpOn) {
    ResetPair(*pairs_[0], QString());
    if (GV_PasswordMode.get() == QLatin1String("C")) {
      // The removed password is no longer accepted: a temporary one takes its place.
      GV_HostPassword.set(QString());
      GV_TemporaryPassword.set(QString());
      // GV_HostPassword is copied from GV_TemporaryPassword, so the temporary one has to be made
      // first.
      GF_InitTemporaryPassword();
      GV_HostPassword.set(GV_TemporaryPassword.get());
    }
  } else if (hpTyped) {
    GV_HostPassword.set(hostPassword);
    GV_TemporaryPassword.set(hostPassword);
    GV_PasswordMode.set(QStringLiteral("C"));
  }
  // Must follow the password branches, so that the session gets the password they have just put in
  // force.
  if (env_.SetSessionPassword) env_.SetSessionPassword(GV_TemporaryPassword.get());
  GF_GetWebSocketPort();
  // Keeps its defaults when the proxy is off and is still handed over below, so it replaces the
  // proxy of an earlier save.
  TWebSocketProxy proxy;
  if (proxyOn) {
    proxy.Enabled = true;
    // The typed address comes first as a fallback: with detection on, it is replaced only when the
    // system names a non-empty host.
    proxy.Host = edit("scEdit_AddressProxy")->text();
    proxy.Port = edit("scEdit_Portproxy")->text().toInt();
    if (!detect) {
      log(QStringLiteral("[SalvaOpzioni] Proxy manual: %1:%2").arg(proxy.Host).arg(proxy.Port));
    } else {
      QString host;
      int port = 0;
      if (env_.SystemProxy && env_.SystemProxy(host, port) && !host.isEmpty()) {
        proxy.Host = host;
        proxy.Port = port;
        log(QStringLiteral("[SalvaOpzioni] Proxy auto:  %1:%2").arg(host).arg(port));
        if (machine) {
          // Detection runs after the store, so these two rows are outside its transaction and a
          // failure here does not undo the saved settings.
          machine->SetConfigValue(QStringLiteral("AUTOProxyHost"), host, 0);
          machine->SetConfigValue(QStringLiteral("AUTOProxyPort"), QString::number(port), port);
        }
      }
    }
    if (!edit("scEdit_UsernameProxy")->text().isEmpty()) {
      proxy.User = edit("scEdit_UsernameProxy")->text();
      proxy.Password = proxyPassword;
    }
  } else {
    for (const char* e : {"scEdit_AddressProxy", "scEdit_Portproxy", "scEdit_UsernameProxy"}) edit(e)->clear();
    ResetPair(*pairs_[3], QString());
  }
  SE_SetWebSocketProxy(proxy);
  GV_bRememberControlWindowSize = sw("scGPToggleSwitch_RememberControlWindowSize");
  GV_bConfirmClosingControlWindow = sw("scGPToggleSwitch_ConfirmClosingControlWindow");
  GV_bEnableSystemAudio = sw("scGPToggleSwitch_EnableSystemAudio");
  GV_bEnableOpenGL = sw("scGPToggleSwitch_EnableOPENGL");
  GV_bWindowsNotifications = sw("scGPToggleSwitch_WindowsNotifications");
  GV_bFitToWindowAtConnection = sw("scGPToggleSwitch_fitToWindowAtConnection");
  const int preset = Control<QComboBox>("scGPComboBox_SpeedSetTuning")->currentIndex();
  // An index of -1, with nothing chosen, must not reach the array; the quality in force then
  // stays.
  if (preset >= 0 && preset < 4) GV_StreamingQuality = kSpeedPresets[preset].Level;
  GV_DefaultVideoCodec = SP_CodecOfCaption(Control<QComboBox>("scGPComboBox_VideoCodec")->currentText());
  return true;
}

void TSettingsPage::scGPCharGlyphButton_SaveAllSettingsClick() {
  // Qt stacks override cursors, so each busy(true) needs one busy(false), on the early returns
  // too.
  auto busy = [this](bool on) {
    if (env_.WaitForCloseApp) env_.WaitForCloseApp(on);
    if (env_.Busy) env_.Busy(on);
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  };
  busy(true);
  // Has to come before SalvaOpzioni, which turns the switch off by itself when there is no account
  // and would save without this warning.
  if (Control<QCheckBox>("scGPToggleSwitch_UseMasterAccount")->isChecked() &&
      Control<QComboBox>("scComboBox_MasterAccounts")->count() == 0) {
    repaint();
    MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Please select a Master/Operator account"));
    busy(false);
    return;
  }
  try {
    QString why;
    if (!SalvaOpzioni(&why)) {
      // Nothing was stored: the page keeps the edits and says why.
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The settings were not saved: @1"), {LF_TradStr(why)});
      busy(false);
      return;
    }
    LoadCustomProgramSettings();
    const bool connected = env_.ClientState && env_.ClientState() == CT_TClientState::Connected;
    // A changed server wins over a login update: with both flags set, only the reconnection runs.
    if (_ShouldChangeServer) {
      if (connected) {
        log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] DisconnectFromGateway "));
        if (env_.DisconnectFromGateway) env_.DisconnectFromGateway(CT_TReasonsToDisconnect::toChangeServer);
        QElapsedTimer t;
        t.start();
        // Waits up to 5 seconds in rounds of 50 ms. The nested event loop lets the disconnection
        // proceed, but other events of the page run meanwhile too. Without a Disconnected callback
        // the full 5 seconds pass.
        while (t.elapsed() < 5000 && !(env_.Disconnected && env_.Disconnected())) {
          QEventLoop loop;
          QTimer::singleShot(50, &loop, &QEventLoop::quit);
          loop.exec();
        }
        log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] Diconnected in  MS %1").arg(t.elapsed()));
      }
      log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] ConnectToGateway "));
      log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick]  PrimaryForm.ConnectToGateway"));
      // Runs without an earlier connection as well, and after a wait that timed out.
      if (env_.RestartSocketConnection) env_.RestartSocketConnection();
    } else if (connected && _SouldSendModify) {
      log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] UpdateLogin "));
      if (env_.UpdateLogin) env_.UpdateLogin();
    }
    SetAllSettingsFields(QStringLiteral("scGPCharGlyphButton_SaveAllSettingsClick"));
    if (env_.FadeMessage) env_.FadeMessage(LF_TradStr(QStringLiteral("Options saved successfully")));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_SaveAllSettingsClick] EX ") + QString::fromUtf8(e.what()));
  }
  _modified = false;
  _SouldSendModify = false;
  _ShouldChangeServer = false;
  busy(false);
}

// Does nothing without a user database; not even DebugMode is read from the machine's. An error is
// logged and not passed on: variables set before it have their new values, later ones keep the
// old.
void TSettingsPage::LoadCustomProgramSettings() {
  try {
    TDBUser* user = GV_UserDB.get();
    if (!user) return;
    // Creates the row once, set to on. Without a row, the settings table would show this switch as
    // off.
    if (!ST_KeyPresent(user, QStringLiteral("AllowChangeResolution")))
      user->SetConfigValue(QStringLiteral("AllowChangeResolution"), QStringLiteral("1"), 1);
    GV_CompanyNameOrganization.set(user->GetConfigValueS(QStringLiteral("CompanyNameOrganization")));
    GV_ComputerDescr.set(user->GetConfigValueS(QStringLiteral("ComputerDescr")));
    // A debug mode the start ordered stays on for the run.
    GV_DebugMode = debugFromStart_ || (GV_SystemDB && GV_SystemDB->GetConfigValueS(QStringLiteral("DebugMode")) == QLatin1String("1"));
    const auto options = LoadSecurityOptions();
    GV_SecurityOptions.set(options);
    // Options can be absent; changing the resolution then counts as not allowed.
    if (env_.SetAllowChangeResolution) env_.SetAllowChangeResolution(options && options->AllowChangeScreenResoultion);
    auto on = [user](const char* k) { return user->GetConfigValueS(QLatin1String(k)) == QLatin1String("1"); };
    GV_bPreventSystemSleep = on("PreventSystemSleep");
    GV_bBlockScreenOnEndSession = on("BlockScreenOnEndSession");
    GV_bAllowRemoveDesktopBackground = on("AllowRemoveDesktopBackground");
    GV_bWindowsNotifications = on("WindowsNotifications");
    GV_bEnableSystemAudio = on("EnableSystemAudio");
    GV_bPromptForNote = on("PromptForNote");
    // Needs GV_DebugMode set above, as the engines and the siblings get the merged value, not just
    // the stored one.
    if (env_.SetEnginesDebug) env_.SetEnginesDebug(GV_DebugMode.load());
    if (env_.DebugToSiblings) env_.DebugToSiblings(GV_DebugMode.load());
    if (env_.ShareClipboardToFileViewer) env_.ShareClipboardToFileViewer(options && options->ShareClipoard);
    LoadRecordingSettings();
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.LoadCustomProgramSettings] Err: ") + QString::fromUtf8(e.what()) +
            QStringLiteral(" "),
        true);
  }
}
