/*
 * Describes in one table how each control of the settings page maps to a key in the databases, and
 * converts values in both directions. For reading, ST_ReadControlValue picks the database with
 * ST_ReadDb, tests for the row with ST_KeyPresent and lets ST_ControlValue turn text and number
 * into what the control shows. For saving, ST_StoredValue does the reverse. Both directions branch
 * on the Form of the row, so a change to one of them has to be matched in the other. The functions
 * keep no state of their own, but the database they pick depends on GV_MultiUser at the time of
 * the call.
 */
#include "UN_SettingsTable.h"

#include <QObject>

#include <iterator>

#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_SpeedPresets.h"

namespace {

using D = TSettingDb;
using F = TSettingForm;
using R = TFlagRule;

// A row gives the control, the key, the database, the form, the flag rule, the value shown when
// the key is missing, and a note on what the setting affects. Keys must keep their exact spelling,
// NotShareClipboardd included, or stored values are no longer found. The missing value is what the
// control shows, not a stored flag: AllowOnlyViewing has 1, so without a row the box is checked,
// while a stored 1 unchecks it. One control may serve several keys, and a row without a control
// must be a Step, which the save loop skips.
constexpr TSettingRow kRows[] = {
    // Passwords and accounts.
    {"scGPToggleSwitch_UnattendedAccess", "HP", D::HostPassword, F::Step, R::None, "",
     "GV_HostPassword, GV_HostPasswordMode, password of the session engine"},
    {"scGPToggleSwitch_ConfigPasswordProtection", "CP", D::User, F::Step, R::None, "", "page access"},
    {"scGPToggleSwitch_AddressBookProtection", "ABP", D::User, F::Step, R::None, "", "address-book access"},
    {"scGPToggleSwitch_UseMasterAccount", "MasterAccountUsername", D::User, F::Step, R::None, "",
     "operator account of the REST requests"},
    {"scGPToggleSwitch_UseMasterAccount", "MasterAccountPassword", D::User, F::Step, R::None, "",
     "operator account of the REST requests"},
    {"scGPToggleSwitch_UseMasterAccount", "CurrentMA", D::User, F::Step, R::None, "",
     "operator account of the REST requests"},
    // Connection.
    {"scGPComboBox_ConnectionServer", "FQDNServer4", D::User, F::Caption, R::None, "Automatic",
     "server endpoints; reconnection"},
    {"scEdit_AddressProxy", "ProxyAddress", D::Both, F::Step, R::None, "", "proxy of the signalling websocket"},
    {"scEdit_Portproxy", "ProxyPort", D::Both, F::Step, R::None, "", "proxy of the signalling websocket"},
    {"scEdit_UsernameProxy", "ProxyUsername", D::Both, F::Step, R::None, "", "proxy of the signalling websocket"},
    {"scPasswordEdit_PasswordProxy", "ProxyPassword", D::Both, F::Step, R::None, "",
     "proxy of the signalling websocket"},
    {"scGPToggleSwitch_DetectProxyServer", "ProxyAutoDetect", D::Both, F::Step, R::NValue1, "0",
     "system proxy detection"},
    {"", "AUTOProxyHost", D::Machine, F::Step, R::None, "", "websocket proxy"},
    {"", "AUTOProxyPort", D::Machine, F::Step, R::None, "", "websocket proxy"},
    // General.
    {"scEdit_CompanyName", "CompanyNameOrganization", D::User, F::Text, R::None, "",
     "GV_CompanyNameOrganization; announced to the server"},
    {"scEdit_ComputerDescription", "ComputerDescr", D::User, F::Text, R::None, "",
     "GV_ComputerDescr; announced to the server"},
    {"scGPToggleSwitch_PreventSleep", "PreventSystemSleep", D::User, F::Switch, R::OnWhen1, "0",
     "GV_bPreventSystemSleep"},
    {"scGPToggleSwitch_ConfirmClosingControlWindow", "ConfirmClosingControlWindow", D::User, F::Switch,
     R::OnUnless0, "1", "GV_bConfirmClosingControlWindow"},
    {"scGPToggleSwitch_RememberControlWindowSize", "RememberControlWindowSize", D::User, F::Switch, R::OnWhen1,
     "0", "GV_bRememberControlWindowSize"},
    {"scGPToggleSwitch_EnableSystemAudio", "EnableSystemAudio", D::User, F::Switch, R::OnWhen1, "0",
     "GV_bEnableSystemAudio"},
    {"scGPToggleSwitch_EnableOPENGL", "EnableOpenGL", D::User, F::Switch, R::OnWhen1, "0", "GV_bEnableOpenGL"},
    // Security.
    {"scCheckBox_AllowRemoteControl", "AllowOnlyViewing", D::User, F::Inverted, R::OnWhen1, "1",
     "security options; announced to the server"},
    {"scGPToggleSwitch_AllowHideDesktop", "AllowRemoveDesktopBackground", D::User, F::Switch, R::OnWhen1, "0",
     "security options, GV_bAllowRemoveDesktopBackground"},
    {"scGPToggleSwitch_ShareClipboard", "NotShareClipboardd", D::User, F::Inverted, R::OnWhen1, "0",
     "security options; file-transfer viewer"},
    {"scCheckBox_AllowChangeResolution", "AllowChangeResolution", D::User, F::Switch, R::OnWhen1, "0",
     "security options; session engine"},
    {"scGPToggleSwitch_NotAllowAddAddressBook", "NotAllowAddAddressBook", D::User, F::Switch, R::OnWhen1, "0",
     "security options; announced to the server"},
    {"scGPToggleSwitch_allowFileSharing", "ShareFiles", D::User, F::Switch, R::OnUnless0, "1", "security options"},
    {"scGPToggleSwitch_requireConfirmInConn", "NeedAuthToConn", D::User, F::Switch, R::OnWhen1, "0",
     "security options"},
    {"scGPToggleSwitch_RequireConfirmationToElevate", "NeedAuthToElevate", D::User, F::Switch, R::OnUnless0, "1",
     "security options"},
    {"scGPToggleSwitch_PrivateMode", "PrivateMode", D::Machine, F::SwitchNumber, R::NValue1, "0",
     "security options"},
    {"scGPToggleSwitchRestrictIDIP", "ConnectionRestricted", D::Machine, F::Step, R::NValue1, "0",
     "security options"},
    {"scGPToggleSwitch_PromptForNote", "PromptForNote", D::User, F::Switch, R::OnWhen1, "0", "GV_bPromptForNote"},
    {"scGPToggleSwitch_WindowsNotifications", "WindowsNotifications", D::User, F::Switch, R::OnWhen1, "0",
     "GV_bWindowsNotifications at once"},
    {"scGPToggleSwitch_PromoNotifications", "PromoNotifications", D::User, F::Switch, R::OnWhen1, "0",
     "promotions"},
    {"scCheckBox_LockScreenSessionEnd", "BlockScreenOnEndSession", D::User, F::Switch, R::OnWhen1, "0",
     "GV_bBlockScreenOnEndSession"},
    {"scGPToggleSwitch_LogMode", "DebugMode", D::Machine, F::Switch, R::OnWhen1, "0",
     "GV_DebugMode and the sibling programs"},
    {"scGPToggleSwitch_MultiUser", "MultiUser", D::Machine, F::Handler, R::OnWhen1, "0",
     "written by its change handler only"},
    // File system.
    {"scGPToggleSwitch_AllowAutoRec", "AllowAutoRec", D::User, F::Switch, R::OnWhen1, "0", "GV_bAllowAutoRec"},
    {"scGPEdit_CustomRecordingPath", "CustomRecordingPath", D::User, F::Text, R::None, "", "GV_CustomRecordingPath"},
    {"scGPToggleSwitch_CorvaneConsoleManagement", "ACC", D::User, F::Console, R::None, "1",
     "console access check"},
    {"scGPToggleSwitch_Impersonation", "ImpUsername", D::User, F::Step, R::None, "", "stored only"},
    {"scPasswordEdit_Impersonation", "ImpPassword", D::User, F::Step, R::None, "", "stored only"},
    {"scGPCheckBox_ShowComputersWithNoGroup", "ShowPcNotAssignedToGroup", D::User, F::Switch, R::OnWhen1, "1",
     "address book"},
    {"scGPCheckBox_ShowComputersNotConnected", "ShowPcNotConnected", D::User, F::Switch, R::OnWhen1, "1",
     "address book"},
    {"scGPComboBox_SpeedSetTuning", "SpeedSetTuning", D::User, F::Preset, R::None, "2", "GV_StreamingQuality"},
    {"scGPToggleSwitch_fitToWindowAtConnection", "FitToWindowsAtConnection", D::User, F::Switch, R::OnWhen1, "0",
     "GV_bFitToWindowAtConnection"},
    {"scGPComboBox_VideoCodec", "VideoCodec", D::User, F::CaptionIndex, R::None, "0", "GV_DefaultVideoCodec"},
    {"scGPToggleSwitch_BetaChannel", "BetaChannel", D::User, F::Handler, R::OnWhen1, "0",
     "written by its change handler only"},
    {"scGPToggleSwitch_Enable2FA", "EnableMFA", D::User, F::Handler, R::OnWhen1, "0", "two-factor handlers"},
    {"scGPToggleSwitch_Enable2FASavedLogin", "Enable2FASavedLogin", D::User, F::Handler, R::OnWhen1, "0",
     "two-factor handlers"},
    {"scGPToggleSwitch_Enable2FAReconnection", "Enable2FAReconnection", D::User, F::Handler, R::OnWhen1, "0",
     "two-factor handlers"},
    {"scGPComboBox_Language", "LanguageFile", D::User, F::Handler, R::None, "", "written by its change handler only"},
};

}  // namespace

// The span points into the constant table, so it stays valid for the whole run.
std::span<const TSettingRow> ST_SettingsTable() { return kRows; }

// Compares with case and gives the first match, so a key should appear in one row only. An unknown
// key gives null; otherwise the pointer stays valid for the whole run.
const TSettingRow* ST_Row(const QString& Key) {
  for (const TSettingRow& r : kRows)
    if (Key == QLatin1String(r.Key)) return &r;
  return nullptr;
}

// The result can be null while a database is not available. Both reads the user's copy, so a proxy
// stored only in the machine database does not show here.
TDBUser* ST_ReadDb(const TSettingRow& Row) {
  switch (Row.Db) {
    case TSettingDb::User:
    case TSettingDb::Both:
      return GV_UserDB.get();
    case TSettingDb::Machine:
      return GV_SystemDB.get();
    case TSettingDb::HostPassword:
      // Evaluated at each call, so the HP row moves to the other database when GV_MultiUser
      // changes.
      return GV_MultiUser.load() ? GV_UserDB.get() : GV_SystemDB.get();
  }
  return nullptr;
}

// False means that no row was found or that it could not be found out: a null or unconnected
// database and a failed query end the same way. Callers then fall back to a default.
bool ST_KeyPresent(TDBUser* Db, const QString& Key) {
  if (!Db || !Db->Connected()) return false;
  try {
    Db->qry.SetSQL(QStringLiteral("SELECT COUNT(*) AS N FROM Configs WHERE Key=:key"));
    Db->qry.ParamByName(QStringLiteral("key"), Key);
    Db->qry.Open();
    const bool present = Db->qry.FieldByName(QStringLiteral("N")).toLongLong() > 0;
    Db->qry.Close();
    return present;
  } catch (const std::exception&) {
    // Closes the query after an error too, since the object is shared by all users of this
    // database and must be ready for the next statement.
    Db->qry.Close();
    return false;
  }
}

// Touches no database, so the result depends on the arguments and, for Console rows, on the
// machine key. SValue and NValue are ignored when Present is false.
QString ST_ControlValue(const TSettingRow& Row, bool Present, const QString& SValue, double NValue) {
  if (!Present) return QString::fromLatin1(Row.Missing);
  auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
  switch (Row.Form) {
    case TSettingForm::Switch:
    case TSettingForm::SwitchNumber:
    case TSettingForm::Handler:
    case TSettingForm::Step:
      if (Row.Rule == TFlagRule::None) return SValue;
      // Looks at the number alone: a row with the text 1 and the number 0 shows as off.
      if (Row.Rule == TFlagRule::NValue1) return flag(NValue == 1);
      // Anything but 0 is on, an empty text included. Under OnWhen1, handled last, the same empty
      // text is off.
      if (Row.Rule == TFlagRule::OnUnless0) return flag(SValue != QLatin1String("0"));
      return flag(SValue == QLatin1String("1"));
    case TSettingForm::Inverted:
      // The switch shows the opposite of the stored flag.
      return flag(SValue != QLatin1String("1"));
    case TSettingForm::Text:
    case TSettingForm::Caption:
      return SValue;
    case TSettingForm::CaptionIndex:
      // The position comes from the number and not from the caption, so 1.0 gives the text 1.
      return QString::number(static_cast<int>(NValue));
    case TSettingForm::Preset: {
      const int i = SP_IndexOfStored(SValue, true);
      // A stored text that matches no preset gives an empty string, which differs from a missing
      // row: that one gives the index 2.
      return i < 0 ? QString() : QString::number(i);
    }
    case TSettingForm::Console:
      // The flag is stored encrypted, so it is decrypted before the comparison. Any result other
      // than 1SI, in whatever case, counts as off.
      return flag(DecryptWithMachineKey(SValue).compare(QLatin1String("1SI"), Qt::CaseInsensitive) == 0);
  }
  return SValue;
}

QString ST_ReadControlValue(const TSettingRow& Row) {
  TDBUser* db = ST_ReadDb(Row);
  const QString key = QString::fromLatin1(Row.Key);
  // Also guards the reads below: once it is true, db is neither null nor unconnected.
  if (!ST_KeyPresent(db, key)) return ST_ControlValue(Row, false, QString(), 0);
  return ST_ControlValue(Row, true, db->GetConfigValueS(key), db->GetConfigValueN(key));
}

// The reverse of ST_ControlValue. A form that is read back by its number must get the number here,
// and one read back by its text must get the text.
TStoredValue ST_StoredValue(const TSettingRow& Row, const QString& ControlValue) {
  const bool on = ControlValue == QLatin1String("1");
  switch (Row.Form) {
    case TSettingForm::Switch:
      // The number stays 0 because these rows are read by their text. A Switch row with the rule
      // NValue1 would come back as off after every save.
      return {on ? QStringLiteral("1") : QStringLiteral("0"), 0};
    case TSettingForm::SwitchNumber:
      // Fills the number as well, as PrivateMode is read back by the rule NValue1.
      return {on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0};
    case TSettingForm::Inverted:
      // A control at 1 stores 0, which ST_ControlValue turns into 1 again.
      return {on ? QStringLiteral("0") : QStringLiteral("1"), 0};
    case TSettingForm::Console:
      // Both states are encrypted, so the off state is a stored text as well and not an empty one.
      return {EncryptWithMachineKey(on ? QStringLiteral("1SI") : QStringLiteral("0NO")), 0};
    case TSettingForm::CaptionIndex: {
      const int i = ControlValue.toInt();
      // Indexes 0 to 2 store the caption with the number. Any other index stores an empty text but
      // keeps its number, so -1 is read back as -1.
      return {i >= 0 && i < 3 ? QString::fromLatin1(kVideoCodecItems[i]) : QString(), i};
    }
    case TSettingForm::Preset: {
      // A value that names no item (no item chosen: -1) stores the default preset.
      bool ok = false;
      // The ok flag is needed because toInt gives 0 for text that is not a number, and 0 is a
      // valid preset.
      int i = ControlValue.toInt(&ok);
      if (!ok || i < 0 || i >= int(std::size(kSpeedPresets))) i = kSpeedPresetMissing;
      // Text and number come from the same entry, so the two columns cannot disagree.
      return {QString::fromLatin1(kSpeedPresets[i].Stored), kSpeedPresets[i].Number};
    }
    default:
      // Text and Caption rows are stored as they stand. Step and Handler rows would land here too,
      // but the save loop skips them before it calls this function.
      return {ControlValue, 0};
  }
}
