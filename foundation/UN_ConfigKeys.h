#pragma once
// Catalogue of the configuration keys kept in table Configs: in which database each key
// lives, what it holds, and how readers turn its text into a flag.

#include <QString>

#include <span>

class TDBUser;

// Where a key lives.
enum class TConfigFile {
  System,                   // system database
  User,                     // user database
  UserInMultiUser,          // user database when the multi-user switch is on, else system
  UserInRemoteMultiUser,    // user database in a remote session with the multi-user switch on, else system
  SystemAndUser,            // written to both, read from the user database
};

// What the row holds.
enum class TConfigKind {
  Flag,           // "1"/"0" in SValue (NValue beside it)
  Number,         // NValue is the value
  Text,           // free text in SValue
  TextAndNumber,  // text in SValue and a number in NValue
  Encrypted,      // SValue encrypted with the machine key
  MultiRow,       // one row per list element
};

// How a flag reads when the key is absent or holds another text.
enum class TFlagRule {
  None,       // not a flag
  OnWhen1,    // on when SValue is "1"
  OnUnless0,  // on unless SValue is "0" (absent reads as on)
  NValue1,    // on when NValue is 1
};

struct TConfigKeyInfo {
  const char* Key;
  TConfigFile File;
  TConfigKind Kind;
  TFlagRule Rule;
  const char* NewDatabaseValue;  // value a new database holds, or nullptr
};

// Every key of the catalogue.
std::span<const TConfigKeyInfo> CK_AllKeys();
// The entry of a key (exact spelling), or nullptr.
const TConfigKeyInfo* CK_Find(const QString& key);

// True when the key lives in the user database under these switches.
bool CK_InUserDatabase(const TConfigKeyInfo& info, bool multiUser, bool remoteSession = false);
// GV_UserDB or GV_SystemDB for the key under the current multi-user switch and session kind
// (GV_bRemoteSession; nullptr when that database is not open or the key is unknown).
TDBUser* CK_Database(const QString& key);

// The flag rule applied to stored values.
bool CK_IsOn(const TConfigKeyInfo& info, const QString& sValue, double nValue);
// Reads a flag through its rule from the given database.
bool CK_ReadFlag(TDBUser& db, const QString& key);

// Values marked encrypted: written with EncryptWithMachineKey, read with DecryptWithMachineKey
// (a value that does not decrypt reads as the empty text). Writing the empty text clears the
// value ("" with 0).
QString CK_ReadEncrypted(TDBUser& db, const QString& key);
void CK_WriteEncrypted(TDBUser& db, const QString& key, const QString& plain);
