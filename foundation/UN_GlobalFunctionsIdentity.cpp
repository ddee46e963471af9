// UN_GlobalFunctions: own ID and remote GUID, host and temporary passwords, restarts.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/statfs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <exception>

#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_ElevationHandOver.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_StringFunctions.h"
#include "UN_WindowsVersion.h"
#include "Processes.h"
#include "SystemInfo.h"

namespace {

// Supplies this installation's ID, GUID and passwords, each from several sources in a fixed order,
// and restarts the program. The getters for ID, GUID and host password ask the hand-over first,
// then copy values from an old settings file while that take-over is due, and read the databases
// last. The temporary password travels across a restart in "THP": GF_SaveTemporaryPassword stores
// it and GF_InitTemporaryPassword picks it up at the next start through GF_TakeTemporaryPassword.
// GF_RestartProgram does its work through replaceable hooks.
const QString kAccessAccounts = QStringLiteral("ACCESS_ACCOUNTS");
const QString kSettings = QStringLiteral("SETTINGS");

// A remote session (as logind said at start) with the multi-user switch on.
bool inRemoteMultiUserSession() { return GV_MultiUser.load() && GV_bRemoteSession.load(); }

TDBUser* systemDB() { return GV_SystemDB.get(); }
// "ID", "guid_remote", "is_onbook": the user database in a remote multi-user session.
TDBUser* identityDB() { return CK_Database(QStringLiteral("ID")); }
// "HP" (writing) and "THP": the user database in multi-user mode.
TDBUser* passwordDB() { return GV_MultiUser.load() ? GV_UserDB.get() : GV_SystemDB.get(); }

// A null database reads as an empty setting, so callers can pass the pointer on without testing
// it.
QString readSetting(TDBUser* db, const QString& key) { return db ? db->GetConfigValueS(key) : QString(); }

// The settings file of older versions when the take-over from it is still due.
QString oldSettingsFileToTakeOver() {
  // "S" ends the take-over. Until it is set, each call of a getter that gets this far looks at the
  // old file again.
  if (readSetting(systemDB(), QStringLiteral("IDMIG")) == QLatin1String("S")) return QString();
  const QString file = GV_ProgramDataPath + GV_OldSettingsIniName.get();
  // The name has to be tested too: with an empty one the path would be the data folder itself,
  // which exists.
  if (GV_OldSettingsIniName.get().isEmpty() || !QFileInfo::exists(file)) return QString();
  return IniSectionExists(file, kAccessAccounts) ? file : QString();
}

QString reversed(QString text) {
  std::reverse(text.begin(), text.end());
  return text;
}

// Copy(Text, Index, Count) with positions from 1; an index below 1 counts as 1.
QString copyFrom(const QString& text, qsizetype index, qsizetype count) {
  // copyFrom("12345", 2, 2) gives "23". The lower bound matters for a text of one character, where
  // half the size is 0. Positions past the end give an empty text.
  return text.mid(std::max<qsizetype>(index, 1) - 1, count);
}

// The first network adapter's hardware address (other than loopback and all zeros).
QString macAddressText() { return corvane::platform::firstAdapterHardwareAddress(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Identity

QString GF_GetIDRemote() {
  // A copy run as root for a person is the computer of that person's program.
  const QString handedOver = GF_HandedOverValue(QStringLiteral("ID"));
  if (!handedOver.isEmpty()) return handedOver;
  try {
    const QString oldFile = oldSettingsFileToTakeOver();
    // The old file's GUID is just the sign that it holds an identity; the ID is computed from the
    // machine and not read from the file.
    if (!oldFile.isEmpty() && !IniReadString(oldFile, kSettings, QStringLiteral("GUID"), QString(), true).isEmpty()) {
      const QString id = GF_ComputeMachineID();
      if (!id.isEmpty() && systemDB()) systemDB()->SetConfigValue(QStringLiteral("ID"), id, 0);
    }
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_GetIDRemote] EX unknown exception"), true);
    // A take-over that fails leaves the settings as they were.
  }
  // Asked after the take-over and before the database, so the companion product's ID wins over a
  // stored one, even one written a moment ago.
  const QString companion = GF_GetZEDIdRemoteFromRegistry();
  if (!companion.isEmpty()) return companion;
  return readSetting(identityDB(), QStringLiteral("ID"));
}

QString GF_GetGuidRemote() {
  const QString handedOver = GF_HandedOverValue(QStringLiteral("GUID"));
  if (!handedOver.isEmpty()) return handedOver;
  try {
    const QString oldFile = oldSettingsFileToTakeOver();
    if (!oldFile.isEmpty()) {
      // Unlike the ID, the GUID is copied from the old file as it stands.
      const QString guid = IniReadString(oldFile, kSettings, QStringLiteral("GUID"), QString(), true);
      if (!guid.isEmpty() && systemDB()) systemDB()->SetConfigValue(QStringLiteral("guid_remote"), guid, 0);
    }
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_GetGuidRemote] EX unknown exception"), true);
  }
  const QString companion = GF_GetZEDComputerGuidFromRegistry();
  if (!companion.isEmpty()) return companion;
  return readSetting(identityDB(), QStringLiteral("guid_remote"));
}

QString GF_GetIsOnBook() { return readSetting(identityDB(), QStringLiteral("is_onbook")); }

QString GF_GetMachineGuid() {
  const QString guid = ReadMachineGuid();
  if (guid.isEmpty()) GF_WriteLog(QStringLiteral("[GF_GetMachineGuid] EX"), true);
  return guid;
}

QString GF_ComputeMachineID() {
  // Everything used here is a property of the computer and nothing is random, so the same machine
  // gets the same ID again as long as its GUID, volume serial and name stay the same.
  const QString a = reversed(SF_DigitsOnly(ReadMachineGuid()));
  const QString b = reversed(SF_DigitsOnly(GF_GetVolumeSerial()));
  const QString t = QString(a + b).remove(QLatin1Char('0'));
  const QString computerName = GetComputerNameStr();
  const QString n = SF_DigitsOnly(MD5Hex(computerName)).remove(QLatin1Char('0'));
  // The pieces are 3 + 2 + 2 + 2 digits. With t = "123456789" and n = "98765432" they are "789",
  // "87", "45" and "65", which gives "789874565". Both sources have lost their zeros by now, so
  // this route yields digits 1 to 9.
  QString id = (SF_RightStr(t, 3) + copyFrom(n, 2, 2) + copyFrom(t, t.size() / 2, 2) + copyFrom(n, n.size() / 2, 2))
                   .left(9);
  // Short digit texts make the pieces overlap the end and come out incomplete. The ID is then
  // rebuilt from up to 7 digits of the hardware address, filled up to 9 with digits from the
  // hashed computer name.
  if (id.size() < 9) {
    const QString m = SF_DigitsOnly(SF_MixText(macAddressText())).left(7);
    id = (m + SF_DigitsOnly(MD5Hex(SF_MixText(computerName)))).left(9);
  }
  return id;
}

QString GF_GetVolumeSerial() {
  struct statfs info {};
  if (::statfs("/", &info) != 0) return QString();
  uint32_t serial = 0;
  static_assert(sizeof(info.f_fsid) >= sizeof(serial));
  // f_fsid is an opaque structure, so its first four bytes are copied out instead of being read
  // through a cast pointer.
  std::memcpy(&serial, &info.f_fsid, sizeof(serial));
  // Padded with zeros to the full width: 0x1a2b becomes "00001A2B".
  return QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
}

QString GF_GetOldSettingsIniName() {
  QString name = GF_GetProgramNameNoSpaces() + QStringLiteral(".ini");
  // With rebranding the program name may differ from the one the old file was named after, so the
  // folder is searched for the newest INI file with the accounts section. The default name stays
  // when none is found.
  if (!GV_bIsRebranded.load()) return name;
  try {
    QDateTime newest;
    const QFileInfoList files =
        QDir(GV_ProgramDataPath).entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
      if (!IniSectionExists(file.absoluteFilePath(), kAccessAccounts)) continue;
      // An invalid newest means no match so far, so the first candidate is taken whatever its
      // date. On equal times the earlier one in the listing stays.
      if (!newest.isValid() || file.lastModified() > newest) {
        newest = file.lastModified();
        name = file.fileName();
      }
    }
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_GetOldSettingsIniName] EX unknown exception"), true);
  }
  return name;
}

// ---------------------------------------------------------------------------------------
// Checks

bool GF_IsValidID(const QString& Text) {
  const QString id = QString(Text).remove(QLatin1Char(' '));
  // The explicit range admits ASCII digits only; QChar::isDigit would also accept digits of other
  // scripts. "123 456 789" passes, as the blanks are gone by now.
  return id.size() == 9 && std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool GF_IsValidIDOrIP(const QString& Text) {
  if (GF_IsValidID(Text)) return true;
  // Empty parts are kept by split, so "1..2.3" has four parts but fails because an empty one is no
  // number.
  const QStringList parts = Text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
    bool ok = false;
    const int value = part.toInt(&ok);
    return ok && value >= 0 && value <= 255;
  });
}

bool GF_IsPasswordLongEnough(const QString& Text) { return Text.size() >= 4; }

// ---------------------------------------------------------------------------------------
// Host password

QString GF_GetHostPassword(bool StoredForm) {
  // A run with a hand-over has the host password of the copy that asked, or none.
  if (GF_HandOverTaken()) {
    const QString handedOver = GF_HandedOverValue(QStringLiteral("HP"));
    // The handed-over password is plain text and is encrypted only for the stored form. An empty
    // one stays empty, so that "no password" does not turn into an encrypted empty text.
    return StoredForm && !handedOver.isEmpty() ? EncryptWithMachineKey(handedOver) : handedOver;
  }
  try {
    const QString oldFile = oldSettingsFileToTakeOver();
    if (!oldFile.isEmpty()) {
      const QString oldStored = IniReadString(oldFile, kSettings, QStringLiteral("HP"), QString(), true);
      if (!oldStored.isEmpty()) {
        // The old file uses its own encryption, so the password is decrypted and encrypted again
        // with the machine key before it is stored. The result is returned from here even when
        // there is no system database to write to.
        const QString plain = DecryptOldIniPassword(oldStored);
        const QString stored = EncryptWithMachineKey(plain);
        if (systemDB()) systemDB()->SetConfigValue(QStringLiteral("HP"), stored, 0);
        return StoredForm ? stored : plain;
      }
    }
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_GetHostPassword] EX unknown exception"), true);
  }
  try {
    const QString systemStored = readSetting(systemDB(), QStringLiteral("HP"));
    // An empty setting means no password and is not passed to the decryption.
    const QString s = StoredForm || systemStored.isEmpty() ? systemStored : DecryptWithMachineKey(systemStored);
    if (inRemoteMultiUserSession()) {
      const QString userStored = readSetting(GV_UserDB.get(), QStringLiteral("HP"));
      const QString u = StoredForm || userStored.isEmpty() ? userStored : DecryptWithMachineKey(userStored);
      // In a remote multi-user session the user's own password goes before the system one.
      if (!u.isEmpty()) return u;
      // Copies systemStored and not s: s is plain text when StoredForm is false, and "HP" must
      // hold the encrypted form.
      if (!s.isEmpty() && GV_UserDB) GV_UserDB->SetConfigValue(QStringLiteral("HP"), systemStored, 0);
    }
    return s;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_GetHostPassword] EX ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

// GF_GetHostPassword answers a failed decryption with an empty text, so such a password counts as
// not set.
bool GF_IsHostPasswordSet() { return !GF_GetHostPassword(false).isEmpty(); }

// ---------------------------------------------------------------------------------------
// Temporary password

QString GF_GenerateRandomPassword() {
  // The 32 hexadecimal digits are cut at both ends, which keeps clear of the fixed version and
  // variant digits in the middle. A GUID starting with "3f2a9c1e" and ending in "b7" gives
  // "3f2a9b7".
  const QString hex = QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
  return (hex.left(5) + hex.right(2)).toLower();
}

void GF_InitTemporaryPassword() {
  // Meant to run once per start, after the host password has had its chance to be put here. A
  // second call would find the password set by the first and switch the mode to "C".
  if (!GV_TemporaryPassword.get().isEmpty()) {
    GV_PasswordMode.set(QStringLiteral("C"));
    return;
  }
  QString password = GF_TakeTemporaryPassword();
  if (password.isEmpty()) password = GF_GenerateRandomPassword();
  GV_TemporaryPassword.set(password);
  GV_PasswordMode.set(QStringLiteral("A"));
}

QString GF_TakeTemporaryPassword() {
  if (GF_HandOverTaken()) {
    const QString handedOver = GF_HandedOverValue(QStringLiteral("THP"));
    // Replaced by an empty value, so a second call gets nothing, just as with the database below.
    GF_KeepHandedOverValue(QStringLiteral("THP"), QString());
    return handedOver;
  }
  try {
    TDBUser* db = passwordDB();
    if (!db) return QString();
    const QString stored = db->GetConfigValueS(QStringLiteral("THP"));
    // Cleared before the decryption, so a value that cannot be decrypted is not met again at the
    // next start.
    db->SetConfigValue(QStringLiteral("THP"), QString(), 0);
    return stored.isEmpty() ? QString() : DecryptWithMachineKey(stored);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_TakeTemporaryPassword] EX ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

bool GF_SaveTemporaryPassword() {
  if (GF_HandOverTaken()) {
    // A run with a hand-over passes the password back that way and leaves the databases alone.
    GF_KeepHandedOverValue(QStringLiteral("THP"), GV_TemporaryPassword.get());
    return true;
  }
  try {
    TDBUser* db = passwordDB();
    if (!db) return false;
    db->SetConfigValue(QStringLiteral("THP"), EncryptWithMachineKey(GV_TemporaryPassword.get()), 0);
    return true;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_SaveTemporaryPassword] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Restarts

namespace {

// The new instance outlives this process.
bool startDetached(const QString& program, const QStringList& arguments, const QString& folder, QString* error) {
  corvane::platform::LaunchOptions options;
  options.program = program;
  options.arguments = arguments;
  options.workingDir = folder;
  options.detached = true;
  qint64 pid = 0;
  return corvane::platform::startProcess(options, &pid, error);
}

}  // namespace

TRestartHooks& GF_RestartHooks() {
  // The order follows the members of TRestartHooks. The first two do nothing until the process
  // host sets them. std::exit runs the exit handlers and destroys static objects, but not the
  // local objects of the calling functions.
  static TRestartHooks hooks{
      [] {},
      [] {},
      startDetached,
      [](int code) { std::exit(code); },
  };
  return hooks;
}

void GF_RestartProgram(bool AddCUIA) {
  TRestartHooks& hooks = GF_RestartHooks();
  GF_WriteLog(QStringLiteral("[GF_RestartProgram]  "));
  // Each hook is tested first because calling an empty std::function throws.
  if (hooks.ShowWallpaper) hooks.ShowWallpaper();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pipe bridge is closed, with a pause after it, before the new instance is started.
  if (hooks.ClosePipe) hooks.ClosePipe();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QStringList arguments{QStringLiteral("-REBOOT")};
  if (AddCUIA) arguments << QStringLiteral("-CUIA");
  QString error;
  // A missing Start hook is treated like a failed start; the logged error text is then empty.
  if (!hooks.Start || !hooks.Start(GV_AppFileName, arguments, QFileInfo(GV_AppFileName).absolutePath(), &error)) {
    // Ending now would leave the computer without the program.
    GF_WriteLog(QStringLiteral("[GF_RestartProgram] start failed, the program keeps running: ") + error, true);
    return;
  }
  // Reached only once the new instance has been started. The default hook does not come back, but
  // a replaced one may, so nothing should follow that relies on the process having ended.
  if (hooks.Exit) hooks.Exit(0);
}
