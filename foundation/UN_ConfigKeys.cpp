/*
 * Holds the table of known configuration keys and answers, for each, which database it lives in
 * and how its stored value reads as on or off. A key name goes through CK_Find to its row;
 * CK_Database turns the row's file class and the current session mode into a database, and
 * CK_ReadFlag turns the row's rule and the stored value into a bool. The encrypted pair works on
 * the database it is handed without consulting the table. The functions keep no state of their
 * own: the table is constant, and only CK_Database reads globals, at the time of the call.
 */
#include "UN_ConfigKeys.h"

#include <array>

#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"

namespace {

using F = TConfigFile;
using K = TConfigKind;
using R = TFlagRule;

// One row per key: name, file class, kind, on/off rule and an optional text. Names must stay
// unique, because CK_Find stops at the first match and a second row would never be reached by
// name. The rule matters more than the kind when a flag is read: a row with R::None reads as off
// whatever is stored.
constexpr TConfigKeyInfo kKeys[] = {
    // Security and behaviour of this computer.
    {"NeedAuthToConn", F::User, K::Flag, R::OnWhen1, nullptr},
    {"AllowOnlyViewing", F::User, K::Flag, R::OnWhen1, nullptr},
    {"NotAllowAddAddressBook", F::User, K::Flag, R::OnWhen1, nullptr},
    {"ShareFiles", F::User, K::Flag, R::OnUnless0, nullptr},
    {"AllowChangeResolution", F::User, K::Flag, R::OnWhen1, nullptr},
    {"AllowRemoveDesktopBackground", F::User, K::Flag, R::OnWhen1, "1"},
    {"NotShareClipboardd", F::User, K::Flag, R::OnWhen1, "0"},
    {"NeedAuthToElevate", F::User, K::Flag, R::OnUnless0, nullptr},
    {"PrivateMode", F::System, K::Number, R::NValue1, nullptr},
    {"ConnectionRestricted", F::System, K::Number, R::NValue1, nullptr},
    {"BlockScreenOnEndSession", F::User, K::Flag, R::OnWhen1, nullptr},
    {"PreventSystemSleep", F::User, K::Flag, R::OnWhen1, nullptr},
    {"PromptForNote", F::User, K::Flag, R::OnWhen1, nullptr},
    {"WindowsNotifications", F::User, K::Flag, R::OnWhen1, "1"},
    {"PromoNotifications", F::User, K::Flag, R::OnWhen1, "1"},
    {"EnableSystemAudio", F::User, K::Flag, R::OnWhen1, nullptr},
    {"EnableOpenGL", F::User, K::Flag, R::OnWhen1, nullptr},
    {"FitToWindowsAtConnection", F::User, K::Flag, R::OnWhen1, nullptr},
    {"RememberControlWindowSize", F::User, K::Flag, R::OnWhen1, nullptr},
    {"ConfirmClosingControlWindow", F::User, K::Flag, R::OnUnless0, nullptr},
    {"ShowPcNotAssignedToGroup", F::User, K::Flag, R::OnWhen1, nullptr},
    {"ShowPcNotConnected", F::User, K::Flag, R::OnWhen1, nullptr},
    {"AllowAutoRec", F::User, K::Flag, R::OnWhen1, nullptr},
    {"CustomRecordingPath", F::User, K::Text, R::None, nullptr},
    {"BetaChannel", F::User, K::Flag, R::OnWhen1, nullptr},
    {"DebugMode", F::System, K::Flag, R::OnWhen1, nullptr},
    {"MultiUser", F::System, K::Flag, R::OnWhen1, nullptr},
    {"SpeedSetTuning", F::User, K::Text, R::None, nullptr},
    {"VideoCodec", F::User, K::TextAndNumber, R::None, nullptr},
    {"Listype", F::User, K::TextAndNumber, R::NValue1, nullptr},
    {"ListCronoType", F::User, K::TextAndNumber, R::NValue1, nullptr},
    {"LanguageFile", F::User, K::Text, R::None, nullptr},
    {"CompanyNameOrganization", F::User, K::Text, R::None, nullptr},
    {"ComputerDescr", F::User, K::Text, R::None, nullptr},
    {"FQDNServer4", F::User, K::Text, R::None, nullptr},
    // Passwords and accounts.
    {"HP", F::UserInMultiUser, K::Text, R::None, nullptr},  // encrypted or plain as the caller asks
    {"THP", F::UserInMultiUser, K::Text, R::None, nullptr},
    {"CP", F::User, K::Encrypted, R::None, nullptr},
    {"ABP", F::User, K::Encrypted, R::None, nullptr},
    {"ImpUsername", F::User, K::Text, R::None, nullptr},
    {"ImpPassword", F::User, K::Encrypted, R::None, nullptr},
    {"ACC", F::User, K::Encrypted, R::None, nullptr},
    {"LogExportPassword", F::System, K::Encrypted, R::None, nullptr},  // absent: the former built-in password
    {"M_ACCOUNTS", F::User, K::MultiRow, R::None, nullptr},
    {"CurrentMA", F::User, K::Text, R::None, nullptr},
    {"MasterAccountUsername", F::User, K::Text, R::None, nullptr},
    {"MasterAccountPassword", F::User, K::Text, R::None, nullptr},
    {"EnableMFA", F::User, K::Flag, R::OnWhen1, nullptr},
    {"Enable2FASavedLogin", F::User, K::Flag, R::OnWhen1, nullptr},
    {"Enable2FAReconnection", F::User, K::Flag, R::OnWhen1, nullptr},
    // Identity.
    {"ID", F::UserInRemoteMultiUser, K::TextAndNumber, R::None, nullptr},
    {"guid_remote", F::UserInRemoteMultiUser, K::Text, R::None, nullptr},
    {"Device_GUID", F::System, K::Text, R::None, nullptr},
    {"IDMIG", F::System, K::Text, R::None, nullptr},
    {"is_onbook", F::UserInRemoteMultiUser, K::Text, R::None, nullptr},
    // Network.
    {"ProxyAddress", F::SystemAndUser, K::Text, R::None, nullptr},
    {"ProxyPort", F::SystemAndUser, K::TextAndNumber, R::None, nullptr},
    {"ProxyUsername", F::SystemAndUser, K::Text, R::None, nullptr},
    {"ProxyPassword", F::SystemAndUser, K::Encrypted, R::None, nullptr},
    {"ProxyAutoDetect", F::SystemAndUser, K::Number, R::NValue1, nullptr},
    {"AUTOProxyHost", F::System, K::Text, R::None, nullptr},
    {"AUTOProxyPort", F::System, K::TextAndNumber, R::None, nullptr},
    {"ATLS", F::System, K::Number, R::NValue1, nullptr},
    // Database bookkeeping (the system database carries it too).
    {"DBPatch", F::SystemAndUser, K::Number, R::None, "2"},
    // Hand-over values for the local management service.
    {"CHLN", F::User, K::Encrypted, R::None, nullptr},
    {"CHPI", F::User, K::Text, R::None, nullptr},
    {"CHKA", F::User, K::Text, R::None, nullptr},
    {"CHBS", F::User, K::Flag, R::OnWhen1, nullptr},
    {"CHFP", F::User, K::Text, R::None, nullptr},
    {"CHPV", F::User, K::Text, R::None, nullptr},
    {"CHGA", F::User, K::Text, R::None, nullptr},
    {"SHORTID", F::User, K::Text, R::None, nullptr},
    {"CHCO", F::User, K::Flag, R::OnWhen1, nullptr},
    // Per-host value read by the viewer hand-over.
    {"BrowserLastDirectiory", F::User, K::Text, R::None, nullptr},
};

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const TConfigKeyInfo> CK_AllKeys() { return kKeys; }

// Linear search with an exact, case-sensitive match, so "debugmode" does not find "DebugMode". The
// result points into the constant table and is nullptr for a key without a row; callers must test
// it.
const TConfigKeyInfo* CK_Find(const QString& key) {
  for (const auto& k : kKeys)
    if (key == QLatin1String(k.Key)) return &k;
  return nullptr;
}

// True selects the user database, false the system one. For example, "ID" is in the user database
// only when both flags are true; with multiUser true and remoteSession false it falls back to the
// system database, while "HP" is already in the user one.
bool CK_InUserDatabase(const TConfigKeyInfo& info, bool multiUser, bool remoteSession) {
  switch (info.File) {
    case TConfigFile::System:
      return false;
    case TConfigFile::User:
    // A key carried by both databases resolves to the user one here; code that wants the system
    // copy has to address that database directly.
    case TConfigFile::SystemAndUser:
      return true;
    case TConfigFile::UserInMultiUser:
      return multiUser;
    case TConfigFile::UserInRemoteMultiUser:
      return multiUser && remoteSession;
  }
  // Reached only if File holds a value outside the cases above; such a key counts as a system key.
  return false;
}

// The returned pointer is borrowed from the global that owns the database. The mode flags are read
// on each call, so a result kept across a mode change can name the wrong database.
TDBUser* CK_Database(const QString& key) {
  const TConfigKeyInfo* info = CK_Find(key);
  // An unknown key gives nullptr instead of a default database, so a misspelled name cannot read
  // or write in the wrong place.
  if (!info) return nullptr;
  return CK_InUserDatabase(*info, GV_MultiUser, GV_bRemoteSession) ? GV_UserDB.get() : GV_SystemDB.get();
}

// Only the value that the rule names is looked at: sValue for the two text rules, nValue for
// NValue1. The text rules differ for anything but "0" and "1": an empty text is off for
// "NeedAuthToConn" (OnWhen1) but on for "ShareFiles" (OnUnless0). Changing a key's rule therefore
// flips what an empty value means.
bool CK_IsOn(const TConfigKeyInfo& info, const QString& sValue, double nValue) {
  switch (info.Rule) {
    case TFlagRule::None:
      return false;
    case TFlagRule::OnWhen1:
      return sValue == QLatin1String("1");
    case TFlagRule::OnUnless0:
      return sValue != QLatin1String("0");
    case TFlagRule::NValue1:
      return nValue == 1;
  }
  return false;
}

// Reads from the database given, without checking that it is the one CK_Database would choose for
// the key. An unknown key is off, even though a known OnUnless0 key with an empty text is on.
bool CK_ReadFlag(TDBUser& db, const QString& key) {
  const TConfigKeyInfo* info = CK_Find(key);
  if (!info) return false;
  // NValue1 keys such as "PrivateMode" are judged by their number, so the text is not fetched and
  // an empty one is passed in its place.
  if (info->Rule == TFlagRule::NValue1) return CK_IsOn(*info, QString(), db.GetConfigValueN(key));
  return CK_IsOn(*info, db.GetConfigValueS(key), 0);
}

QString CK_ReadEncrypted(TDBUser& db, const QString& key) {
  const QString stored = db.GetConfigValueS(key);
  // An empty stored value means no secret and is returned as empty without a decryption attempt,
  // matching what CK_WriteEncrypted stores for an empty text.
  return stored.isEmpty() ? QString() : DecryptWithMachineKey(stored);
}

// The key's kind is not checked, so the caller must pair this with CK_ReadEncrypted: a plain read
// of the same key yields the encrypted text.
void CK_WriteEncrypted(TDBUser& db, const QString& key, const QString& plain) {
  db.SetConfigValue(key, plain.isEmpty() ? QString() : EncryptWithMachineKey(plain), 0);
}
