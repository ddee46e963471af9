// UN_GlobalFunctions: rebranding values and flags, the program name and the host password
// store that the rebranding writes through.
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

#include <exception>

#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_ElevationHandOver.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_StringFunctions.h"

namespace {

const QString kRebrSection = QStringLiteral("REBR");
const QString kDefaultProgramName = QStringLiteral("Corvane Remote");
const QString kDefaultProgramNameNoSpaces = QStringLiteral("CorvaneRemote");

// Constructor and ReadString both build their keys here, which makes lookups ignore case and outer
// blanks. The newline is a separator that no parsed line can contain, so section "ab" with key "c"
// never collides with section "a" with key "bc".
QString iniKey(const QString& section, const QString& key) {
  return section.trimmed().toLower() + QLatin1Char('\n') + key.trimmed().toLower();
}

QString contactField(int index) {
  try {
    const QString info = GF_GetRebrandingContactInfo();
    if (info.isEmpty()) return QString();
    // Trailing fields may be absent: for "A|B|C" index 1 gives "B" and index 3 gives an empty
    // string.
    const QStringList fields = info.split(QLatin1Char('|'));
    return index < fields.size() ? fields.at(index) : QString();
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_GetRebrandingContactInfo] EX unknown exception"), true);
    return QString();
  }
}

// A flag setting of the user database, written as "1" or "0".
void writeFlagSetting(const QString& key, bool on) {
  // Exceptions are caught per setting, so one failed write does not stop the settings that
  // GF_SetRebrandingData writes after it. Without an open user database the write is skipped
  // silently.
  try {
    if (GV_UserDB) GV_UserDB->SetConfigValue(key, on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_SetRebrandingData] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void writeTextSetting(const QString& key, const QString& value) {
  try {
    if (GV_UserDB) GV_UserDB->SetConfigValue(key, value, 0);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_SetRebrandingData] EX ") + QString::fromUtf8(e.what()), true);
  }
}

QPixmap mainIcon(int size) {
  // QPixmap needs a running GUI application. QIcon may return a smaller picture than asked for, as
  // it does not enlarge one.
  QIcon icon(GF_ResourcePath(QStringLiteral("MAINICON")));
  return icon.pixmap(size, size);
}

}  // namespace

// Parses line by line, with each section header applying to the lines after it. Blank lines, lines
// starting with a semicolon and entries before the first header are dropped.
TRebrandingIni::TRebrandingIni(const QByteArray& Text) {
  QString section;
  for (QByteArray raw : Text.split('\n')) {
    if (raw.endsWith('\r')) raw.chop(1);
    const QString line = QString::fromLatin1(raw).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      // Cuts off the brackets: "[REBR]" has 6 characters, and the 4 from position 1 are "REBR".
      section = line.mid(1, line.size() - 2);
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // An index of -1 means no equals sign and 0 an empty name; both are skipped. The cut is at the
    // first sign, so "a=b=c" gives key "a" and value "b=c".
    if (eq <= 0 || section.isEmpty()) continue;
    const QString key = iniKey(section, line.left(eq));
    // The first of several equal keys wins; a plain insert would let the last one replace it.
    if (!FValues.contains(key)) FValues.insert(key, line.mid(eq + 1).trimmed());
  }
}

// Default applies when the key is absent. A key present with nothing after its equals sign gives
// an empty string instead.
QString TRebrandingIni::ReadString(const QString& Section, const QString& Key, const QString& Default) const {
  return FValues.value(iniKey(Section, Key), Default);
}

void GF_LoadRebrandingData() {
  try {
    // While loading runs, readers find no INI and get empty values rather than those of an earlier
    // load. If an exception follows, this state remains.
    GV_RebrandingIni.set(nullptr);
    auto ini = std::make_shared<const TRebrandingIni>();
    QFile resource(GF_ResourcePath(kRebrSection));
    if (resource.open(QIODevice::ReadOnly)) ini = std::make_shared<const TRebrandingIni>(resource.readAll());
    // Published once fully parsed. The object is const and shared, so a reader that took the
    // previous one can finish with it.
    GV_RebrandingIni.set(ini);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_LoadRebrandingData] EX unknown exception"), true);
    // Without the resource the INI stays empty.
  }
}

QString GF_GetRebrandingValue(const QString& Key) {
  try {
    // The local reference keeps the INI alive even if GF_LoadRebrandingData replaces it meanwhile.
    const std::shared_ptr<const TRebrandingIni> ini = GV_RebrandingIni.get();
    if (!ini) return QString();
    // The key is encoded before the lookup and the found text decoded after it; only then is it
    // decrypted. A missing INI, a missing key and an exception all end as an empty string.
    const QString stored = IniDecodeText(ini->ReadString(kRebrSection, IniEncodeText(Key), QString()));
    if (stored.isEmpty()) return QString();
    return DecryptWithPassword(stored, GF_RebrandingPassPhrase());
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_GetRebrandingValue] EX unknown exception"), true);
    return QString();
  }
}

bool GF_GetRebrandingFlag(const QString& Key) {
  // The flag is the second field: "x|1" is true, while "x|0" and a lone "1" are false. A missing
  // value splits into one empty field and so counts as false.
  const QStringList fields = GF_GetRebrandingValue(Key).split(QLatin1Char('|'));
  return fields.size() >= 2 && fields.at(1) == QLatin1String("1");
}

QString GF_GetRebrandingName() { return GF_GetRebrandingValue(QStringLiteral("an")); }
QString GF_GetRebrandingMasterAccount() { return GF_GetRebrandingValue(QStringLiteral("mau")); }
QString GF_GetRebrandingCustomPassword() { return GF_GetRebrandingValue(QStringLiteral("cp")); }
QString GF_GetRebrandingLanguage() { return GF_GetRebrandingValue(QStringLiteral("lan")); }
QString GF_GetRebrandingContactInfo() { return GF_GetRebrandingValue(QStringLiteral("ci")); }
QString GF_GetRebrandingAU() { return GF_GetRebrandingValue(QStringLiteral("au")); }

QString GF_GetRebrandingContactName() { return contactField(0); }
QString GF_GetRebrandingContactWeb() { return contactField(1); }
QString GF_GetRebrandingContactEmail() { return contactField(2); }
QString GF_GetRebrandingContactTel() { return contactField(3); }

bool GF_GetRebrandingFlagVO() { return GF_GetRebrandingFlag(QStringLiteral("vo")); }
bool GF_GetRebrandingFlagRO() { return GF_GetRebrandingFlag(QStringLiteral("ro")); }
bool GF_GetRebrandingFlagRS() { return GF_GetRebrandingFlag(QStringLiteral("rs")); }
bool GF_GetRebrandingFlagSS() { return GF_GetRebrandingFlag(QStringLiteral("ss")); }
bool GF_GetRebrandingFlagABM() { return GF_GetRebrandingFlag(QStringLiteral("abm")); }
bool GF_GetRebrandingFlagAAB() { return GF_GetRebrandingFlag(QStringLiteral("aab")); }
bool GF_GetRebrandingFlagEINV() { return GF_GetRebrandingFlag(QStringLiteral("einv")); }
bool GF_GetRebrandingFlagECIC() { return GF_GetRebrandingFlag(QStringLiteral("ecic")); }
bool GF_GetRebrandingFlagEPRO() { return GF_GetRebrandingFlag(QStringLiteral("epro")); }
bool GF_GetRebrandingFlagEWNY() { return GF_GetRebrandingFlag(QStringLiteral("ewny")); }
bool GF_GetRebrandingFlagERDB() { return GF_GetRebrandingFlag(QStringLiteral("erdb")); }
bool GF_GetRebrandingCustomIcon() { return GF_GetRebrandingFlag(QStringLiteral("ic")); }

// Evaluates the INI itself, needing both name and contact info, and neither reads nor sets
// GV_bIsRebranded, which the name functions below go by.
bool GF_IsRebranded() { return !GF_GetRebrandingName().isEmpty() && !GF_GetRebrandingContactInfo().isEmpty(); }

QString GF_GetProgramName() {
  if (!GV_bIsRebranded.load()) return kDefaultProgramName;
  const QString name = GF_GetRebrandingName();
  return name.isEmpty() ? kDefaultProgramName : name;
}

QString GF_GetProgramNameNoSpaces() {
  if (!GV_bIsRebranded.load()) return kDefaultProgramNameNoSpaces;
  // The test comes after the spaces are removed, so a name made up of spaces also falls back to
  // the default.
  const QString name = SF_RemoveSpaces(GF_GetRebrandingName());
  return name.isEmpty() ? kDefaultProgramNameNoSpaces : name;
}

// Needs GF_LoadRebrandingData first and an open user database. Without a loaded INI the flags all
// read as false and would be stored as "0".
void GF_SetRebrandingData() {
  GV_RebrandingLanguage.set(GF_GetRebrandingLanguage());
  const QString master = GF_GetRebrandingMasterAccount();
  // Unlike the language, an empty master account or password leaves the current value alone.
  if (!master.isEmpty()) GV_RebrandingMasterAccount.set(master);
  const QString password = GF_GetRebrandingCustomPassword();
  // The value was decrypted when read, so true asks for encryption with the machine key before
  // storing.
  if (!password.isEmpty()) GF_SaveHostPassword(password, true);

  writeFlagSetting(QStringLiteral("AllowOnlyViewing"), GF_GetRebrandingFlagVO());
  writeFlagSetting(QStringLiteral("NotAllowAddAddressBook"), GF_GetRebrandingFlagAAB());
  writeFlagSetting(QStringLiteral("BlockScreenOnEndSession"), GF_GetRebrandingFlag(QStringLiteral("lc")));
  writeFlagSetting(QStringLiteral("NeedAuthToConn"), GF_GetRebrandingFlagECIC());
  writeFlagSetting(QStringLiteral("AllowRemoveDesktopBackground"), GF_GetRebrandingFlagERDB());
  // This switch and the two set below live in memory alone, so they have to be set again in each
  // run.
  GV_RebrandingInvitations = GF_GetRebrandingFlagEINV();
  writeFlagSetting(QStringLiteral("WindowsNotifications"), GF_GetRebrandingFlagEWNY());
  writeFlagSetting(QStringLiteral("PromoNotifications"), GF_GetRebrandingFlagEPRO());
  GV_RebrandingReceiveOnly = GF_GetRebrandingFlagRO();
  GV_RebrandingKeepRemoteButtons = GF_GetRebrandingFlagRS();

  const QStringList args = QCoreApplication::arguments();
  // The switch is found in any letter case and position, but the values come from fixed places: in
  // "program -changeinfo Org Desc", index 2 is "Org" and index 3 is "Desc". Beyond the end value()
  // gives an empty string, which leaves the setting untouched.
  if (args.join(QLatin1Char(' ')).toUpper().contains(QStringLiteral("-CHANGEINFO"))) {
    GF_WriteLog(QStringLiteral("[GF_SetRebrandingData]: Rebranded with CHANGEINFO "), true);
    const QString organization = args.value(2);
    if (!organization.isEmpty()) {
      GF_WriteLog(QStringLiteral("[GF_SetRebrandingData]:  CHANGEINFO CompanyNameOrganization ") + organization, true);
      writeTextSetting(QStringLiteral("CompanyNameOrganization"), organization);
    }
    const QString description = args.value(3);
    if (!description.isEmpty()) {
      writeTextSetting(QStringLiteral("ComputerDescr"), description);
      GF_WriteLog(QStringLiteral("[GF_SetRebrandingData]:  CHANGEINFO ComputerDescr ") + description, true);
    }
  }
}

// Depends on GV_bIsRebranded alone, not on the custom icon flag. Entry 3 keeps its icon, and
// indices past the end are skipped, so the list never grows.
void GF_SetRebrandedTrayIcons(QList<QIcon>& ImageList) {
  if (!GV_bIsRebranded.load()) return;
  const QIcon small(mainIcon(16));
  for (int index : {0, 1, 2, 4})
    if (index < ImageList.size()) ImageList[index] = small;
}

// A non-null ImageList marks the call as coming from the main window; other forms pass null and
// get just the caption picture.
void GF_ConfigureCaptionBarIcon(QLabel* Image, QList<QIcon>* ImageList) {
  try {
    const bool custom = GV_bIsRebranded.load() && GF_GetRebrandingCustomIcon();
    if (ImageList) {
      // Main window form: the about area's large icon is made anew on every call.
      GV_RebrandingLargeIcon() = QPixmap();
      if (!custom) return;
      if (Image) {
        // Without scaling, the 16-pixel picture keeps its size inside the 20-pixel label.
        Image->setScaledContents(false);
        Image->setFixedSize(20, 20);
        Image->clear();
        Image->setPixmap(mainIcon(16));
      }
      GV_RebrandingLargeIcon() = mainIcon(60);
      const QIcon small(mainIcon(16));
      for (int index : {0, 1, 2, 3})
        if (index < ImageList->size()) (*ImageList)[index] = small;
      return;
    }
    if (!custom || !Image) return;
    Image->setScaledContents(false);
    Image->setFixedSize(20, 20);
    Image->setPixmap(mainIcon(20));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_GlobalFunctions.GF_ConfigureCaptionBarIcon] - Errore(): ") +
                QString::fromUtf8(e.what()));
  }
}

bool GF_SaveHostPassword(const QString& Password, bool Encrypt) {
  // A run with a hand-over changes its own host password, never root's stored one.
  if (GF_HandOverTaken()) {
    // The handed-over value is kept in plain form. With Encrypt set, Password is already plain;
    // otherwise it is machine-key text and gets decrypted, except when empty.
    GF_KeepHandedOverValue(QStringLiteral("HP"), Encrypt || Password.isEmpty() ? Password : DecryptWithMachineKey(Password));
    return true;
  }
  try {
    // Multi-user mode stores per user, otherwise the system database is used. Both belong to the
    // main thread, so this path does too.
    TDBUser* db = GV_MultiUser.load() ? GV_UserDB.get() : GV_SystemDB.get();
    if (!db) return false;
    // With Encrypt false the text is stored as it stands, so the caller must pass it already
    // encrypted with the machine key.
    db->SetConfigValue(QStringLiteral("HP"), Encrypt ? EncryptWithMachineKey(Password) : Password, 0);
    return true;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_SaveHostPassword] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}
