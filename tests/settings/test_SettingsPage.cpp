// The settings page against real databases: every key of the table through fill and save,
// change flags, the page-change question, password pairs, a save that fails half-way, and
// the language and speed tables.
#include <gtest/gtest.h>

#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSet>

#include <map>

#include "SettingsTestSupport.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_LanguageMenu.h"
#include "UN_MainFormVars.h"
#include "UN_NetFunctions.h"
#include "UN_SettingsSave.h"
#include "UN_SettingsTable.h"
#include "UN_SpeedPresets.h"

using namespace corvane::test;

namespace {

// Snapshot of one key: its text half, its number half and whether the key exists at all. The
// presence flag is what separates a missing key from one stored as an empty text with the number
// 0.
struct Stored {
  bool present = false;
  QString s;
  double n = 0;
};

// Values are fetched just when the key is present, so a missing key keeps the defaults (empty
// text, 0) and two snapshots of missing keys compare as equal.
Stored read(TDBUser* db, const QString& key) {
  Stored r;
  r.present = ST_KeyPresent(db, key);
  if (r.present) {
    r.s = db->GetConfigValueS(key);
    r.n = db->GetConfigValueN(key);
  }
  return r;
}

// Removes the key itself instead of storing an empty text, because the missing-key scenario needs
// ST_KeyPresent to answer false.
void clearKey(TDBUser* db, const QString& key) { db->DeleteAllRercordByKey(key); }

// One key: where it lives, what a fresh root and a root without the key store after fill and
// save, and a stored value that must come back unchanged. "=" means the save leaves the key as
// it was; a value starting "ENC:" is compared decrypted.
struct KeyCase {
  const char* key;
  // Decides through dbOf which database is prepared, read and compared for this key; any letter
  // but 'M' ends up at the user database.
  char db;  // 'U' user, 'M' machine
  const char* fresh;
  // The number half is checked apart from the text half and need not follow it: PrivateMode set to
  // on holds "1" with 1, PreventSystemSleep holds "1" with 0.
  int freshN;
  const char* missing;
  int missingN;
  const char* stored;
  int storedN;
};

// A new row in the page's table needs a line here, or the round trip reports its key. Fresh and
// missing are separate columns because they can differ: AllowRemoveDesktopBackground saves as "1"
// on a fresh root but "0" once its key is gone, and NotShareClipboardd goes from "0" to "1". The
// failed-save test walks the same list for its before and after comparison.
const KeyCase kKeys[] = {
    {"FQDNServer4", 'U', "Automatic", 0, "Automatic", 0, "@EUROPE", 0},
    {"CompanyNameOrganization", 'U', "", 0, "", 0, "Acme", 0},
    {"ComputerDescr", 'U', "", 0, "", 0, "Desk 4", 0},
    {"PreventSystemSleep", 'U', "0", 0, "0", 0, "1", 0},
    {"ConfirmClosingControlWindow", 'U', "1", 0, "1", 0, "0", 0},
    {"RememberControlWindowSize", 'U', "0", 0, "0", 0, "1", 0},
    {"EnableSystemAudio", 'U', "0", 0, "0", 0, "1", 0},
    {"EnableOpenGL", 'U', "0", 0, "0", 0, "1", 0},
    {"AllowOnlyViewing", 'U', "0", 0, "0", 0, "1", 0},
    {"AllowRemoveDesktopBackground", 'U', "1", 0, "0", 0, "0", 0},
    {"NotShareClipboardd", 'U', "0", 0, "1", 0, "1", 0},
    {"AllowChangeResolution", 'U', "1", 0, "1", 0, "0", 0},
    {"NotAllowAddAddressBook", 'U', "0", 0, "0", 0, "1", 0},
    {"ShareFiles", 'U', "1", 0, "1", 0, "0", 0},
    {"NeedAuthToConn", 'U', "0", 0, "0", 0, "1", 0},
    {"NeedAuthToElevate", 'U', "1", 0, "1", 0, "0", 0},
    {"PrivateMode", 'M', "0", 0, "0", 0, "1", 1},
    {"PromptForNote", 'U', "0", 0, "0", 0, "1", 0},
    {"WindowsNotifications", 'U', "1", 0, "0", 0, "0", 0},
    {"PromoNotifications", 'U', "1", 0, "0", 0, "0", 0},
    {"BlockScreenOnEndSession", 'U', "0", 0, "0", 0, "1", 0},
    {"DebugMode", 'M', "0", 0, "0", 0, "1", 0},
    {"AllowAutoRec", 'U', "0", 0, "0", 0, "1", 0},
    {"CustomRecordingPath", 'U', "", 0, "", 0, "/rec/", 0},
    {"ACC", 'U', "ENC:1SI", 0, "ENC:1SI", 0, "ENC:0NO", 0},
    {"ShowPcNotAssignedToGroup", 'U', "1", 0, "1", 0, "0", 0},
    {"ShowPcNotConnected", 'U', "1", 0, "1", 0, "0", 0},
    {"SpeedSetTuning", 'U', "VQ_Medium", 1, "VQ_Medium", 1, "VQ_Lower", 2},
    {"FitToWindowsAtConnection", 'U', "0", 0, "0", 0, "1", 0},
    {"VideoCodec", 'U', "H264", 0, "H264", 0, "VP9", 1},
    {"HP", 'M', "", 0, "", 0, "ENC:hostpw", 0},
    {"CP", 'U', "", 0, "", 0, "ENC:cfgpw", 0},
    {"ABP", 'U', "", 0, "", 0, "ENC:abpw", 0},
    {"MasterAccountUsername", 'U', "", 0, "", 0, "op@example.org", 0},
    {"MasterAccountPassword", 'U', "", 0, "", 0, "ENC:oppw", 0},
    {"CurrentMA", 'U', "", 0, "", 0, "op@example.org|ENC:oppw", 0},
    {"ProxyAddress", 'U', "", 0, "", 0, "127.0.0.1", 0},
    {"ProxyPort", 'U', "", 0, "", 0, "3128", 3128},
    {"ProxyUsername", 'U', "", 0, "", 0, "pu", 0},
    {"ProxyPassword", 'U', "", 0, "", 0, "ENC:pp", 0},
    {"ProxyAutoDetect", 'U', "0", 0, "0", 0, "0", 0},
    {"AUTOProxyHost", 'M', "=", 0, "=", 0, "127.0.0.1", 0},
    {"AUTOProxyPort", 'M', "=", 0, "=", 0, "8080", 8080},
    {"ConnectionRestricted", 'M', "0", 0, "0", 0, "1", 1},
    {"ImpUsername", 'U', "", 0, "", 0, "imp", 0},
    {"ImpPassword", 'U', "", 0, "", 0, "ENC:ip", 0},
    {"MultiUser", 'M', "=", 0, "=", 0, "1", 1},
    {"BetaChannel", 'U', "=", 0, "=", 0, "1", 0},
    {"EnableMFA", 'U', "=", 0, "=", 0, "1", 0},
    {"Enable2FASavedLogin", 'U', "=", 0, "=", 0, "1", 0},
    {"Enable2FAReconnection", 'U', "=", 0, "=", 0, "1", 0},
    {"LanguageFile", 'U', "=", 0, "=", 0, "English", 0},
};

// Looks the database up at each call and hands out a pointer it does not own. SettingsFixture may
// put a new object into GV_UserDB while it is built, so a pointer fetched before the fixture
// exists must not be kept.
TDBUser* dbOf(char c) { return c == 'M' ? GV_SystemDB.get() : GV_UserDB.get(); }

// Encrypted parts of a stored value are written once per run and kept, so a value the save
// does not write again compares as the same text.
QString storedText(const char* v, std::map<QString, QString>& enc) {
  QString s = QString::fromUtf8(v);
  // The relay host comes from the program's own server groups, so the expected text follows that
  // list instead of repeating a host name here.
  if (s == QLatin1String("@EUROPE")) return NF_GetServerGroupHosts(TServerGroup::European).RelayHost + QStringLiteral(" (Europe)");
  const qsizetype at = s.indexOf(QLatin1String("ENC:"));
  if (at < 0) return s;
  const QString plain = s.mid(at + 4);
  // The map is filled on the first request for a plain text and reused after that. "oppw"
  // therefore has one encrypted form in MasterAccountPassword, in CurrentMA and in the account
  // row, and these can be compared as plain strings.
  if (!enc.count(plain)) enc[plain] = EncryptWithMachineKey(plain);
  return s.left(at) + enc[plain];
}

// Selects two things at once: how the databases are prepared before the fill, and which column of
// kKeys is expected after the save.
enum class Scenario { Fresh, Missing, Stored };

}  // namespace

class SettingsRoundTrip : public ::testing::TestWithParam<Scenario> {};

// The order is fixed: build the fixture, prepare the databases for the scenario, take the
// snapshot, fill the page, save, then compare each key. Nothing on the page is touched between
// fill and save, so a difference comes from the round trip itself.
TEST_P(SettingsRoundTrip, FillThenSaveStoresEveryKeyOfTheTable) {
  SettingsFixture f;
  std::map<QString, QString> enc;
  // Every key of the page's table has a case here.
  for (const TSettingRow& row : ST_SettingsTable()) {
    // The check runs from the page's table to the cases, so a case whose key is not in that table
    // would pass unnoticed. EXPECT lets one run list each uncovered key.
    bool found = false;
    for (const KeyCase& k : kKeys) found = found || QLatin1String(k.key) == QLatin1String(row.Key);
    EXPECT_TRUE(found) << row.Key;
  }
  // The keys are deleted after the fixture has made its databases, so what is tested is an
  // existing root that lacks the keys, not a root being created.
  if (GetParam() == Scenario::Missing)
    for (const KeyCase& k : kKeys) clearKey(dbOf(k.db), QString::fromLatin1(k.key));
  if (GetParam() == Scenario::Stored) {
    // Text and number are both set, since the comparison at the end looks at both halves.
    for (const KeyCase& k : kKeys)
      dbOf(k.db)->SetConfigValue(QString::fromLatin1(k.key), storedText(k.stored, enc), k.storedN);
    // Taken through the same map as the rows above, so the account row carries exactly the
    // encrypted text that CurrentMA and MasterAccountPassword hold.
    const QString accountPwd = storedText("ENC:oppw", enc);
    GV_UserDB->updateMultipleRecord({{QStringLiteral("M_ACCOUNTS"), QStringLiteral("op@example.org=") + accountPwd, 0}});
    // The machine database gets the same proxy as the user database, text and number alike. For
    // ProxyPort the number is read back as a double and cast to int, which keeps 3128 exact.
    for (const char* k : {"ProxyAddress", "ProxyPort", "ProxyUsername", "ProxyPassword", "ProxyAutoDetect"})
      GV_SystemDB->SetConfigValue(QString::fromLatin1(k), GV_UserDB->GetConfigValueS(QString::fromLatin1(k)),
                                  int(GV_UserDB->GetConfigValueN(QString::fromLatin1(k))));
    // Belongs with the ConnectionRestricted case, which is on in this scenario; the list is read
    // back at the end of the test.
    GV_SystemDB->InsertRestrictedIDIP(QStringLiteral("123456789"), 1);
  }
  std::map<QString, Stored> before;
  // The snapshot must be taken after the preparation and before the fill. Keys marked "=" are
  // compared with it, and a later snapshot would hide anything the fill itself had written.
  for (const KeyCase& k : kKeys) before[QString::fromLatin1(k.key)] = read(dbOf(k.db), QString::fromLatin1(k.key));

  f.fill();
  QString why;
  ASSERT_TRUE(f.p().SalvaOpzioni(&why)) << why.toStdString();

  for (const KeyCase& k : kKeys) {
    SCOPED_TRACE(k.key);
    const QString key = QString::fromLatin1(k.key);
    const Stored now = read(dbOf(k.db), key);
    const char* want = GetParam() == Scenario::Fresh ? k.fresh : GetParam() == Scenario::Missing ? k.missing : k.stored;
    const int wantN = GetParam() == Scenario::Fresh ? k.freshN : GetParam() == Scenario::Missing ? k.missingN : k.storedN;
    // For "=" the key's existence and text must match the snapshot; the number half is not
    // compared. A key that was missing before must still be missing, which is why presence is
    // checked and not just the text.
    if (QLatin1String(want) == QLatin1String("=")) {
      EXPECT_EQ(now.present, before[key].present);
      EXPECT_EQ(now.s, before[key].s);
      continue;
    }
    ASSERT_TRUE(now.present);
    const QString expected = storedText(want, enc);
    // Just a value that starts with the marker is compared decrypted. CurrentMA has the account
    // name in front, so it takes the plain comparison below and relies on the shared encrypted
    // text from storedText.
    if (QLatin1String(want).startsWith(QLatin1String("ENC:")))
      EXPECT_EQ(DecryptWithMachineKey(now.s), DecryptWithMachineKey(expected));
    else
      EXPECT_EQ(now.s, expected);
    // The stored number is a double and the expectation an int; the values used are small whole
    // numbers, so exact equality is fine.
    EXPECT_EQ(now.n, wantN);
  }
  if (GetParam() == Scenario::Stored) {
    // The proxy goes to both databases; the restricted list comes back as it was.
    for (const char* k : {"ProxyAddress", "ProxyPort", "ProxyUsername", "ProxyPassword"})
      EXPECT_EQ(GV_SystemDB->GetConfigValueS(QString::fromLatin1(k)), GV_UserDB->GetConfigValueS(QString::fromLatin1(k)))
          << k;
    // Reading the list back from the database shows that the save kept the one identifier, neither
    // dropping it nor storing it twice.
    QStringList list;
    EXPECT_TRUE(GV_SystemDB->LoadRestrictedIDIP(list));
    EXPECT_EQ(list, QStringList{QStringLiteral("123456789")});
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsRoundTrip,
                         ::testing::Values(Scenario::Fresh, Scenario::Missing, Scenario::Stored),
                         [](const auto& info) {
                           // These become the last part of the test's name in place of an index.
                           // GoogleTest accepts just letters, digits and underscores here, and
                           // each name must be unique.
                           return std::string(info.param == Scenario::Fresh     ? "FreshRoot"
                                              : info.param == Scenario::Missing ? "MissingKeys"
                                                                                : "StoredValues");
                         });

// The stored values have to be in place before the fill. The test then follows each secret three
// ways: what the field shows, what the websocket proxy receives, and what a save without typing
// leaves in the databases.
TEST(SettingsPage, FillShowsStoredSecretsOnlyInTheirStoredForm) {
  SettingsFixture f;
  GV_SystemDB->SetConfigValue(QStringLiteral("HP"), EncryptWithMachineKey(QStringLiteral("hostpw")), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("CP"), EncryptWithMachineKey(QStringLiteral("cfgpw")), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("ProxyAddress"), QStringLiteral("127.0.0.1"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("ProxyUsername"), QStringLiteral("pu"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("ProxyPassword"), EncryptWithMachineKey(QStringLiteral("proxypw")), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("ImpUsername"), QStringLiteral("imp"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("ImpPassword"), EncryptWithMachineKey(QStringLiteral("imppw")), 0);
  f.fill();
  const std::pair<const char*, const char*> fields[] = {
      {"scPasswordEdit_UnattendedAccess", "hostpw"},     {"scPasswordEdit_UnattendedAccess_Check", "hostpw"},
      {"scPasswordEdit_ProtectConfiguration", "cfgpw"}, {"scPasswordEdit_PasswordProxy", "proxypw"},
      {"scPasswordEdit_PasswordProxy_Check", "proxypw"}, {"scPasswordEdit_Impersonation", "imppw"},
  };
  for (auto [name, secret] : fields) {
    SCOPED_TRACE(name);
    QLineEdit* e = f.edit(name);
    // The field must show something, so that a password is seen to be set, yet not the password
    // itself. An empty field would pass the second check alone.
    EXPECT_FALSE(e->text().isEmpty());
    EXPECT_FALSE(e->text().contains(QLatin1String(secret)));
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    // The button is found by the field's name with "_Eye" added, as in
    // scPasswordEdit_PasswordProxy_Eye. It stays hidden while the field shows the stored form; the
    // password-pair test expects it to appear once something is typed.
    EXPECT_TRUE(f.page->Control<QWidget>((std::string(name) + "_Eye").c_str())->isHidden());
  }
  // The websocket's proxy gets the password itself.
  EXPECT_TRUE(SE_WebSocketProxy().Enabled);
  // The database holds the encrypted text, so this value can be met just by decrypting it during
  // the fill.
  EXPECT_EQ(SE_WebSocketProxy().Password, QStringLiteral("proxypw"));
  // Switches with a stored password are on; saving without typing keeps each secret.
  EXPECT_TRUE(f.sw("scGPToggleSwitch_UnattendedAccess")->isChecked());
  EXPECT_TRUE(f.sw("scGPToggleSwitch_Impersonation")->isChecked());
  QString why;
  ASSERT_TRUE(f.p().SalvaOpzioni(&why)) << why.toStdString();
  // The save runs with the fields still showing the stored form. If that text were taken for a
  // typed password, decrypting HP would no longer give "hostpw".
  EXPECT_EQ(DecryptWithMachineKey(GV_SystemDB->GetConfigValueS(QStringLiteral("HP"))), QStringLiteral("hostpw"));
  EXPECT_EQ(DecryptWithMachineKey(GV_UserDB->GetConfigValueS(QStringLiteral("ProxyPassword"))), QStringLiteral("proxypw"));
  // The proxy password was put into the user database alone, so finding it here shows that the
  // save copied it to the machine database.
  EXPECT_EQ(DecryptWithMachineKey(GV_SystemDB->GetConfigValueS(QStringLiteral("ProxyPassword"))), QStringLiteral("proxypw"));
}

TEST(SettingsPage, ProxyOffClearsOnlyTheUserCopyAndAUserNameAloneIsNotStored) {
  SettingsFixture f;
  // Both databases start with the same proxy, so after the save it can be told which copy was
  // cleared.
  for (TDBUser* db : {GV_UserDB.get(), GV_SystemDB.get()}) {
    db->SetConfigValue(QStringLiteral("ProxyAddress"), QStringLiteral("127.0.0.1"), 0);
    db->SetConfigValue(QStringLiteral("ProxyPort"), QStringLiteral("3128"), 3128);
  }
  GV_UserDB->SetConfigValue(QStringLiteral("ImpUsername"), QStringLiteral("imp"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("ImpPassword"), EncryptWithMachineKey(QStringLiteral("ip")), 0);
  f.fill();
  ASSERT_TRUE(f.sw("scGPToggleSwitch_UseProxy")->isChecked());
  EXPECT_EQ(SE_WebSocketProxy().Port, 3128);
  f.sw("scGPToggleSwitch_UseProxy")->setChecked(false);
  // Changes the name but leaves the password fields alone. The save still succeeds, and the stored
  // name remains "imp".
  f.edit("scEdit_Impersonation")->setText(QStringLiteral("someone-else"));
  ASSERT_TRUE(f.p().SalvaOpzioni());
  EXPECT_TRUE(GV_UserDB->GetConfigValueS(QStringLiteral("ProxyAddress")).isEmpty());
  // The save with the switch off empties the address in the user database and leaves the machine's
  // copy, while the websocket proxy is switched off at once.
  EXPECT_EQ(GV_SystemDB->GetConfigValueS(QStringLiteral("ProxyAddress")), QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(SE_WebSocketProxy().Enabled);
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("ImpUsername")), QStringLiteral("imp"));
  // A new password with the name stores both.
  f.p().SetAllSettingsFields(QStringLiteral("test"));
  f.edit("scEdit_Impersonation")->setText(QStringLiteral("someone-else"));
  // Typed key by key, because the key events are what make the field drop its stored form; setText
  // on its own sends none. Both fields of the pair need the same text for the save to go through.
  SettingsFixture::type(f.edit("scPasswordEdit_Impersonation"), QStringLiteral("np"));
  SettingsFixture::type(f.edit("scPasswordEdit_Impersonation_Check"), QStringLiteral("np"));
  ASSERT_TRUE(f.p().SalvaOpzioni());
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("ImpUsername")), QStringLiteral("someone-else"));
  EXPECT_EQ(DecryptWithMachineKey(GV_UserDB->GetConfigValueS(QStringLiteral("ImpPassword"))), QStringLiteral("np"));
}

// Two connections to one database file, as when the user and machine databases are the same file.
// SQLite lets one connection write at a time, so separate transactions on both would stand in each
// other's way; SE_StoreAll has to see that the files are the same.
TEST(SettingsPage, TwoObjectsOnOneDatabaseFileSaveThroughOneTransaction) {
  ProgramRoot root;
  const QString folder = root.path() + QStringLiteral("/shared/");
  TDBUser a(folder), b(folder);
  ASSERT_TRUE(a.ConnectDB().isEmpty());
  ASSERT_TRUE(b.ConnectDB().isEmpty());
  QString why;
  ASSERT_TRUE(SE_StoreAll({{&a, QStringLiteral("DebugMode"), QStringLiteral("1"), 0},
                           {&b, QStringLiteral("PrivateMode"), QStringLiteral("1"), 1}},
                          &b, QStringList{QStringLiteral("987654321")}, why))
      << why.toStdString();
  // Each key is read through the object that did not write it: DebugMode went in by way of a and
  // is read by b, PrivateMode the other way round. That shows the values reached the file.
  EXPECT_EQ(b.GetConfigValueS(QStringLiteral("DebugMode")), QStringLiteral("1"));
  EXPECT_EQ(a.GetConfigValueN(QStringLiteral("PrivateMode")), 1);
  QStringList list;
  a.LoadRestrictedIDIP(list);
  EXPECT_EQ(list, QStringList{QStringLiteral("987654321")});
}

// One user action and the three flags expected right after it. The action is a function over the
// fixture, so a switch, a text field and a combo fit in the same list.
struct FlagCase {
  const char* name;
  std::function<void(SettingsFixture&)> act;
  bool modified, send, server;
};

TEST(SettingsPage, EachControlSetsItsChangeFlags) {
  SettingsFixture f;
  // Each helper returns an action that keeps the control's name and looks the control up when it
  // runs. The names are string literals, so the captured pointers stay valid.
  auto flip = [](const char* n) { return [n](SettingsFixture& x) { x.sw(n)->toggle(); }; };
  auto text = [](const char* n) { return [n](SettingsFixture& x) { x.edit(n)->setText(QStringLiteral("x")); }; };
  auto item = [](const char* n) {
    // Picks item 0 or 1 and in each case a different one from the current: 0 gives 1, 1 gives 0, 2
    // gives 1, 3 gives 0. Setting the current index again would emit no change signal and no flag
    // would be set.
    return [n](SettingsFixture& x) { x.combo(n)->setCurrentIndex((x.combo(n)->currentIndex() + 1) % 2); };
  };
  const FlagCase cases[] = {
      {"resolution", flip("scCheckBox_AllowChangeResolution"), true, false, false},
      {"remote control", flip("scCheckBox_AllowRemoteControl"), true, true, false},
      {"lock screen", flip("scCheckBox_LockScreenSessionEnd"), true, true, false},
      {"company", text("scEdit_CompanyName"), true, true, false},
      {"recording path", text("scGPEdit_CustomRecordingPath"), true, true, false},
      {"proxy address", text("scEdit_AddressProxy"), true, false, true},
      {"server", item("scGPComboBox_ConnectionServer"), true, false, true},
      {"codec", item("scGPComboBox_VideoCodec"), true, false, false},
      {"speed", item("scGPComboBox_SpeedSetTuning"), true, false, false},
      {"open gl", flip("scGPToggleSwitch_EnableOPENGL"), true, false, false},
      {"privacy mode", flip("scGPToggleSwitch_PrivateMode"), true, false, false},
      {"auto recording", flip("scGPToggleSwitch_AllowAutoRec"), true, true, false},
      {"console", flip("scGPToggleSwitch_CorvaneConsoleManagement"), true, false, true},
      {"unattended", flip("scGPToggleSwitch_UnattendedAccess"), true, true, false},
      {"use proxy", flip("scGPToggleSwitch_UseProxy"), true, true, true},
      {"share clipboard", flip("scGPToggleSwitch_ShareClipboard"), true, false, false},
      {"impersonation", text("scEdit_Impersonation"), true, false, false},
  };
  f.fill();
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filling again puts the values back and clears the flags the previous case left, so each case
    // starts from none set. The line after it checks that start.
    f.p().SetAllSettingsFields(QStringLiteral("test"));
    EXPECT_FALSE(f.p().Modified() || f.p().SendModify() || f.p().ChangeServer());
    c.act(f);
    EXPECT_EQ(f.p().Modified(), c.modified);
    EXPECT_EQ(f.p().SendModify(), c.send);
    EXPECT_EQ(f.p().ChangeServer(), c.server);
  }
  // Filling sets no flag, also where a handler ran for the filled value.
  GV_SystemDB->SetConfigValue(QStringLiteral("PrivateMode"), QStringLiteral("1"), 1);
  f.fill();
  EXPECT_FALSE(f.p().Modified() || f.p().SendModify() || f.p().ChangeServer());
}

// Names the switch, the two fields and the label of one password pair, with the texts to type. The
// expected mismatch drives two checks: the label is shown and saving is disabled.
struct PairCase {
  const char* name;
  const char* sw;
  const char* first;
  const char* check;
  const char* label;
  const char* typedFirst;
  const char* typedCheck;  // nullptr: not typed
  bool mismatch;
};

TEST(SettingsPage, PasswordPairsFollowTheirKeyRules) {
  // Letter case is ignored for a to z alone: "PassWord" agrees with "password", while "Äpfel" and
  // "äpfel" differ because Ä is outside that range.
  const PairCase cases[] = {
      {"only the first typed", "scGPToggleSwitch_UnattendedAccess", "scPasswordEdit_UnattendedAccess", "scPasswordEdit_UnattendedAccess_Check",
       "scGPLabel_PasswordNotMatch", "newpw", nullptr, true},
      {"both alike", "scGPToggleSwitch_ConfigPasswordProtection", "scPasswordEdit_ProtectConfiguration", "scPasswordEdit_ProtectConfiguration_Check",
       "scGPLabel_ConfigPasswordNotMatch", "Secret", "Secret", false},
      {"case of a to z ignored", "scGPToggleSwitch_Impersonation", "scPasswordEdit_Impersonation", "scPasswordEdit_Impersonation_Check",
       "scGPLabel_PasswordImpersonationNotMatch", "PassWord", "password", false},
      {"other letters keep their case", "scGPToggleSwitch_UseProxy", "scPasswordEdit_PasswordProxy", "scPasswordEdit_PasswordProxy_Check",
       "scGPLabel_ProxyPasswordNotMatch", "\u00c4pfel", "\u00e4pfel", true},
      {"different", "scGPToggleSwitch_AddressBookProtection", "scGPPasswordEdit_AddressBook", "scGPPasswordEdit_AddressBook_Check",
       "scGPLabel_AddressBookPasswordNotMatch", "abc1", "abc2", true},
  };
  SettingsFixture f;
  // Stored before the fill so that the first case has a stored form in its confirmation field.
  // Typing just the first field must leave that text as it is and count as a mismatch.
  GV_SystemDB->SetConfigValue(QStringLiteral("HP"), EncryptWithMachineKey(QStringLiteral("stored")), 0);
  f.fill();
  auto* save = f.page->Control<QPushButton>("scGPButton_SaveAllSettings");
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    f.p().SetAllSettingsFields(QStringLiteral("test"));
    f.sw(c.sw)->setChecked(true);  // its fields are enabled with it
    QLineEdit* first = f.edit(c.first);
    QLineEdit* check = f.edit(c.check);
    // Read before any typing, because a key in the first field could change the second; the case
    // that does not type the confirmation compares with this.
    const QString storedCheck = check->text();
    SettingsFixture::type(first, QString::fromUtf8(c.typedFirst));
    // The first key replaced what the field showed.
    EXPECT_EQ(first->text(), QString::fromUtf8(c.typedFirst));
    EXPECT_FALSE(f.page->Control<QWidget>((std::string(c.first) + "_Eye").c_str())->isHidden());
    EXPECT_TRUE(f.p().Modified());
    if (c.typedCheck) SettingsFixture::type(check, QString::fromUtf8(c.typedCheck));
    else EXPECT_EQ(check->text(), storedCheck);
    // The label and the save button go together: a mismatch shows the label and disables the
    // button, agreement does the reverse.
    EXPECT_EQ(f.page->Control<QLabel>(c.label)->isHidden(), !c.mismatch);
    EXPECT_EQ(save->isEnabled(), !c.mismatch);
  }
  // A fill puts every pair back to the stored text with no label shown.
  f.p().SetAllSettingsFields(QStringLiteral("test"));
  for (const PairCase& c : cases) EXPECT_TRUE(f.page->Control<QLabel>(c.label)->isHidden()) << c.name;
  EXPECT_TRUE(save->isEnabled());
}

// Here the fields change without key events, so the label and the button are no guide and
// SalvaOpzioni has to compare the pair itself. It must also refuse an empty password while the
// switch is on.
TEST(SettingsPage, TypedPasswordsSaveOnlyWhenThePairAgreesAndHoldsOne) {
  SettingsFixture f;
  f.fill();
  struct Case {
    const char* name;
    const char* first;
    const char* check;  // set without key events (a paste)
    bool saved;
  };
  // The order matters: the case that saves comes last. The earlier ones expect HP to be empty, and
  // a saved password would still be there for them.
  const Case cases[] = {
      {"mismatch made without keys", "hostpw", "other", false},
      {"empty password with the switch on", "", "", false},
      {"letter case of the confirmation", "HostPw", "hostpw", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.p().SetAllSettingsFields(QStringLiteral("test"));
    f.sw("scGPToggleSwitch_UnattendedAccess")->setChecked(true);
    QLineEdit* first = f.edit("scPasswordEdit_UnattendedAccess");
    // One real key press makes the field count as typed, so it no longer stands for the stored
    // password. The setText after it then replaces "x" without further key events.
    SettingsFixture::type(first, QStringLiteral("x"));
    first->setText(QString::fromLatin1(c.first));
    f.edit("scPasswordEdit_UnattendedAccess_Check")->setText(QString::fromLatin1(c.check));
    QString why;
    EXPECT_EQ(f.p().SalvaOpzioni(&why), c.saved) << why.toStdString();
    const QString hp = GV_SystemDB->GetConfigValueS(QStringLiteral("HP"));
    // HP is filled exactly when the save was accepted, so a refused save that had already written
    // the password would be caught here.
    EXPECT_EQ(hp.isEmpty(), !c.saved);
    if (c.saved) {
      // The first field's text is what is saved, and incoming sessions take it at once.
      EXPECT_EQ(DecryptWithMachineKey(hp), QString::fromLatin1(c.first));
      EXPECT_EQ(GV_PasswordMode.get(), QStringLiteral("C"));
      EXPECT_EQ(GV_HostPassword.get(), QString::fromLatin1(c.first));
    }
  }
}

// Unattended access switched off: the host password is no longer what incoming sessions take;
// a temporary password of this run does.
TEST(SettingsPage, SwitchingTheHostPasswordOffReplacesItWithATemporaryOne) {
  // Works in two steps on one page: save a host password and see it in use, then switch it off and
  // save again. Without the first step the second could pass with no password ever having been
  // replaced.
  SettingsFixture f;
  QStringList sessionPasswords;
  // The hook is put in after the page was built, through the environment the page holds. It keeps
  // each password passed to it, so the last entry is the one in force for sessions.
  f.page->Env().SetSessionPassword = [&](const QString& p) { sessionPasswords << p; };
  f.fill();
  f.sw("scGPToggleSwitch_UnattendedAccess")->setChecked(true);
  QLineEdit* first = f.edit("scPasswordEdit_UnattendedAccess");
  SettingsFixture::type(first, QStringLiteral("x"));
  first->setText(QStringLiteral("HostPw1"));
  f.edit("scPasswordEdit_UnattendedAccess_Check")->setText(QStringLiteral("HostPw1"));
  ASSERT_TRUE(f.p().SalvaOpzioni());
  ASSERT_EQ(GV_PasswordMode.get(), QStringLiteral("C"));
  ASSERT_EQ(sessionPasswords.last(), QStringLiteral("HostPw1"));

  f.sw("scGPToggleSwitch_UnattendedAccess")->setChecked(false);
  ASSERT_TRUE(f.p().SalvaOpzioni());
  EXPECT_TRUE(GV_SystemDB->GetConfigValueS(QStringLiteral("HP")).isEmpty());
  EXPECT_EQ(GV_PasswordMode.get(), QStringLiteral("A"));
  const QString now = GV_TemporaryPassword.get();
  EXPECT_FALSE(now.isEmpty());
  // Being non-empty is not enough: the old host password would pass that check too, so the new one
  // must also differ from it.
  EXPECT_NE(now, QStringLiteral("HostPw1"));
  // Three places must agree on the new password: the temporary password, the host password in
  // memory and the one given to the session hook.
  EXPECT_EQ(GV_HostPassword.get(), now);
  EXPECT_EQ(sessionPasswords.last(), now);
}

TEST(SettingsPage, SaveThatFailsHalfWayLeavesBothDatabasesAsTheyWere) {
  SettingsFixture f;
  f.fill();
  // The machine database refuses the restricted list, which is written after every key.
  GV_SystemDB->qry.SetSQL(QStringLiteral(
      "CREATE TRIGGER refuse BEFORE INSERT ON connection_restrictions BEGIN SELECT RAISE(ABORT, 'disk refused'); END"));
  GV_SystemDB->qry.ExecSQL();
  GV_SystemDB->qry.Close();
  // Taken after the trigger is in place and before the edits, so it shows what both databases must
  // hold again after the failed save.
  std::map<QString, Stored> before;
  for (const KeyCase& k : kKeys) before[QString::fromLatin1(k.key)] = read(dbOf(k.db), QString::fromLatin1(k.key));
  // The edits reach both databases: the description belongs to the user's, privacy mode to the
  // machine's. Both then have something to undo when the list is refused.
  f.edit("scEdit_ComputerDescription")->setText(QStringLiteral("changed"));
  f.sw("scGPToggleSwitch_LogMode")->setChecked(true);
  f.sw("scGPToggleSwitch_PrivateMode")->setChecked(true);
  // The switch and an entry in the list are both set so that the save gets as far as inserting a
  // restricted identifier, which is the insert the trigger refuses.
  f.sw("scGPToggleSwitchRestrictIDIP")->setChecked(true);
  f.page->Control<QListWidget>("scListBox_RestrictedIDIP")->addItem(QStringLiteral("123456789"));
  f.boxes.boxes.clear();
  // Clicks the button instead of calling SalvaOpzioni, because the message box and the
  // announcements checked below belong to the whole save action.
  f.page->Control<QPushButton>("scGPButton_SaveAllSettings")->click();
  for (const KeyCase& k : kKeys) {
    const Stored now = read(dbOf(k.db), QString::fromLatin1(k.key));
    EXPECT_EQ(now.present, before[QString::fromLatin1(k.key)].present) << k.key;
    EXPECT_EQ(now.s, before[QString::fromLatin1(k.key)].s) << k.key;
  }
  // The user is told; the page keeps the edit; nothing was announced or shown as saved.
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  EXPECT_TRUE(f.boxes.boxes[0].text.contains(QLatin1String("disk refused")));
  EXPECT_EQ(f.edit("scEdit_ComputerDescription")->text(), QStringLiteral("changed"));
  EXPECT_FALSE(f.env.trace.has(QStringLiteral("updatelogin1")));
  for (const QString& t : f.env.trace.items()) EXPECT_FALSE(t.startsWith(QLatin1String("fade:"))) << t.toStdString();
}

// The trace is the complete, ordered list of requests the page should make of the program for this
// change, starting from the given connection state.
struct SaveCase {
  const char* name;
  CT_TClientState state;
  std::function<void(SettingsFixture&)> change;
  QStringList trace;
};

TEST(SettingsPage, SaveAllReconnectsOrAnnouncesAsTheChangesAsk) {
  const SaveCase cases[] = {
      {"description while connected", CT_TClientState::Connected,
       [](SettingsFixture& f) { f.edit("scEdit_ComputerDescription")->setText(QStringLiteral("new")); },
       {QStringLiteral("updatelogin1"), QStringLiteral("fade:Options saved successfully")}},
      {"server while connected", CT_TClientState::Connected,
       [](SettingsFixture& f) { f.combo("scGPComboBox_ConnectionServer")->setCurrentIndex(1); },
       {QStringLiteral("gateway:leave:%1").arg(int(CT_TReasonsToDisconnect::toChangeServer)),
        QStringLiteral("socket:restart"), QStringLiteral("fade:Options saved successfully")}},
      {"server while disconnected", CT_TClientState::Disconnected,
       [](SettingsFixture& f) { f.combo("scGPComboBox_ConnectionServer")->setCurrentIndex(2); },
       {QStringLiteral("socket:restart"), QStringLiteral("fade:Options saved successfully")}},
      {"description while disconnected", CT_TClientState::Disconnected,
       [](SettingsFixture& f) { f.edit("scEdit_ComputerDescription")->setText(QStringLiteral("other")); },
       {QStringLiteral("fade:Options saved successfully")}},
  };
  // One page serves all cases, so each starts from what the one before saved. The server combo
  // starts on Automatic, item 0, and moves to 1 and then to 2, which makes each of these a real
  // change.
  SettingsFixture f;
  f.fill();
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    f.env.trace.clear();
    // Set for each case, since the recorder's DisconnectFromGateway switches the state to
    // Disconnected during the second one.
    f.env.state = c.state;
    c.change(f);
    f.page->Control<QPushButton>("scGPButton_SaveAllSettings")->click();
    // Compares the whole list, so an extra request, a missing one or another order fails. A server
    // change while connected must leave the gateway before the socket is restarted.
    EXPECT_EQ(f.env.trace.items(), c.trace);
    EXPECT_FALSE(f.p().Modified() || f.p().SendModify() || f.p().ChangeServer());
  }
  // The two values saved last across the cases: server item 2 from the third and the description
  // "other" from the fourth.
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("FQDNServer4")), f.combo("scGPComboBox_ConnectionServer")->itemText(2));
  EXPECT_EQ(GV_ComputerDescr.get(), QStringLiteral("other"));
}

TEST(SettingsPage, SaveWithAnAccountSwitchButNoAccountStoresNothing) {
  SettingsFixture f;
  f.fill();
  // The fresh root has no account to choose, so switching the master account on leaves the page
  // with a choice it cannot save.
  f.sw("scGPToggleSwitch_UseMasterAccount")->setChecked(true);
  f.edit("scEdit_ComputerDescription")->setText(QStringLiteral("not stored"));
  bool waiting = false;
  // Records the last state the page asked for. If the save turned the waiting state on, it has to
  // turn it off again on this early way out.
  f.page->Env().WaitForCloseApp = [&waiting](bool on) { waiting = on; };
  f.page->Control<QPushButton>("scGPButton_SaveAllSettings")->click();
  ASSERT_EQ(f.boxes.boxes.size(), 1u);
  EXPECT_EQ(f.boxes.boxes[0].text, QStringLiteral("Please select a Master/Operator account"));
  EXPECT_TRUE(GV_UserDB->GetConfigValueS(QStringLiteral("ComputerDescr")).isEmpty());
  EXPECT_FALSE(waiting);
}

// Ties the answer given in the box to two outcomes: which page is shown afterwards, and whether
// the fields were filled again from the database.
struct PageChangeCase {
  const char* name;
  bool modified;
  int answer;
  bool stayOnSettings;
  bool refilled;
};

TEST(SettingsPage, LeavingWithChangesAsksOnceByTheAnswer) {
  const PageChangeCase cases[] = {
      {"nothing changed", false, MU_mrOk, false, false},
      {"changes thrown away", true, MU_mrOk, false, true},
      {"changes kept", true, MU_mrAbort, true, false},
  };
  for (const PageChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case, because an answered question changes what later page changes do,
    // as the second half of the test shows.
    SettingsFixture f;
    f.fill();
    f.p().scGPCharGlyphButton_OptionsClick();
    ASSERT_EQ(f.main.currentWidget(), f.options);
    if (c.modified) f.edit("scEdit_CompanyName")->setText(QStringLiteral("edited"));
    // The answer is queued before the page asks. With nothing changed no box opens and the answer
    // stays unused.
    f.boxes.answer(c.answer);
    f.p().checkPendingSettings(f.home);
    EXPECT_EQ(f.boxes.boxes.size(), c.modified ? 1u : 0u);
    if (c.modified) {
      EXPECT_EQ(f.boxes.boxes[0].title, QStringLiteral("Settings not saved"));
    }
    EXPECT_EQ(f.main.currentWidget(), c.stayOnSettings ? f.options : f.home);
    // On this root the company name is stored empty, so an empty field means either that it was
    // not edited or that the refill threw the edit away. Just the kept case still shows "edited".
    EXPECT_EQ(f.edit("scEdit_CompanyName")->text().isEmpty(), !c.modified || c.refilled);
  }
  // The page change of the window: No goes back without a second question; later changes ask no more.
  SettingsFixture f;
  f.fill();
  f.p().scGPCharGlyphButton_OptionsClick();
  f.edit("scEdit_CompanyName")->setText(QStringLiteral("edited"));
  f.boxes.answer(MU_mrAbort);
  // Changes the page of the viewer directly, as a click elsewhere in the window would. The page
  // has to notice it, ask, and go back to the settings on the queued Abort.
  f.main.setCurrentWidget(f.home);
  EXPECT_EQ(f.main.currentWidget(), f.options);
  EXPECT_EQ(f.boxes.boxes.size(), 1u);
  // The same change again now goes through, and the box count stays at 1, so the refusal given
  // before is not asked about a second time.
  f.main.setCurrentWidget(f.home);
  EXPECT_EQ(f.main.currentWidget(), f.home);
  EXPECT_EQ(f.boxes.boxes.size(), 1u);
}

TEST(SettingsPage, ConfigurationPasswordGuardsTheSettingsUntilLockedAgain) {
  SettingsFixture f;
  // The unlocked password is a global that outlives a single test, so it is cleared first; a value
  // left over could open the settings without a question.
  GV_UnlockedConfigPassword.set(QString());
  // The stored password is deliberately the very word a cancelled box returns, so that the typed
  // text and the password agree and the settings must still stay closed.
  GV_UserDB->SetConfigValue(QStringLiteral("CP"), EncryptWithMachineKey(QStringLiteral("Abort")), 0);
  f.fill();
  // "Abort" is what a cancelled box answers: it never unlocks.
  f.boxes.answer(MU_mrOk, QStringLiteral("Abort"));
  f.p().scGPCharGlyphButton_OptionsClick();
  EXPECT_EQ(f.main.currentWidget(), f.home);
  EXPECT_EQ(f.boxes.boxes.size(), 1u);  // the input box only
  GV_UserDB->SetConfigValue(QStringLiteral("CP"), EncryptWithMachineKey(QStringLiteral("Right1")), 0);
  f.boxes.boxes.clear();
  // Differs from the stored "Right1" in the case of one letter and must be refused. The comparison
  // is strict here, unlike that of a password with its confirmation. The second box is the
  // refusal.
  f.boxes.answer(MU_mrOk, QStringLiteral("right1"));
  f.p().scGPCharGlyphButton_OptionsClick();
  EXPECT_EQ(f.main.currentWidget(), f.home);
  ASSERT_EQ(f.boxes.boxes.size(), 2u);
  EXPECT_EQ(f.boxes.boxes[1].text, QStringLiteral("Password not valid. You cannot access program settings"));
  f.boxes.answer(MU_mrOk, QStringLiteral("Right1"));
  f.p().scGPCharGlyphButton_OptionsClick();
  EXPECT_EQ(f.main.currentWidget(), f.options);
  auto* lock = f.page->Control<QPushButton>("scGPCharGlyphButton_LockOptions");
  EXPECT_FALSE(lock->isHidden());
  // Leaving through another page keeps it open; the lock asks again next time.
  f.main.setCurrentWidget(f.home);
  f.boxes.boxes.clear();
  f.p().scGPCharGlyphButton_OptionsClick();
  EXPECT_TRUE(f.boxes.boxes.empty());
  f.p().scGPCharGlyphButton_LockOptionsClick();
  EXPECT_EQ(f.main.currentWidget(), f.home);
  // The lock works by emptying the remembered password, and therefore the click below has to ask
  // again.
  EXPECT_TRUE(GV_UnlockedConfigPassword.get().isEmpty());
  f.boxes.answer(MU_mrAbort, QStringLiteral("Abort"));
  f.p().scGPCharGlyphButton_OptionsClick();
  EXPECT_EQ(f.boxes.boxes.size(), 1u);
}

// Covers both directions of use for the speed setting: the stored name selects the combo's item,
// and it also sets the quality level used for streaming.
TEST(SettingsPage, SpeedPresetsAndCodecsMapToStoredFormsAndLevels) {
  SettingsFixture f;
  struct Case {
    const char* stored;
    bool present;
    int item;  // -1: the combo keeps its item
    TQXTCVideoQualty level;
  };
  // The order counts: "vq_poor" comes last and names no item because letter case matters. The
  // combo then keeps the item of the case before it, 2, while the level goes to medium.
  const Case cases[] = {
      {"VQ_Poor", true, 0, TQXTCVideoQualty::VQ_Poor},      {"VQ_Highest", true, 1, TQXTCVideoQualty::VQ_Highest},
      {"VQ_Medium", true, 2, TQXTCVideoQualty::VQ_Medium},  {"VQ_Lower", true, 3, TQXTCVideoQualty::VQ_Lower},
      {"", false, 2, TQXTCVideoQualty::VQ_Medium},          {"vq_poor", true, -1, TQXTCVideoQualty::VQ_Medium},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    if (c.present) GV_UserDB->SetConfigValue(QStringLiteral("SpeedSetTuning"), QString::fromLatin1(c.stored), 0);
    else GV_UserDB->DeleteAllRercordByKey(QStringLiteral("SpeedSetTuning"));
    // Read before the fill, as it is what the combo must still show when the stored value names no
    // item.
    const int before = f.combo("scGPComboBox_SpeedSetTuning")->currentIndex();
    f.p().SetAllSettingsFields(QStringLiteral("test"));
    EXPECT_EQ(f.combo("scGPComboBox_SpeedSetTuning")->currentIndex(), c.item < 0 ? before : c.item);
    EXPECT_EQ(GV_StreamingQuality.load(), c.level);
  }
  // Caption to codec, with H264 as the answer for a caption that is not offered ("VP8") and for an
  // empty one.
  const std::pair<const char*, TVideoCodec> codecs[] = {
      {"VP9", TVideoCodec::VP9}, {"H264", TVideoCodec::H264}, {"H265", TVideoCodec::H265},
      {"AV1", TVideoCodec::AV1}, {"VP8", TVideoCodec::H264},  {"", TVideoCodec::H264}};
  for (auto [caption, codec] : codecs) EXPECT_EQ(SP_CodecOfCaption(QString::fromLatin1(caption)), codec) << caption;
}

TEST(SettingsTable, ASpeedValueThatNamesNoItemStoresTheDefaultPreset) {
  const TSettingRow* row = ST_Row(QStringLiteral("SpeedSetTuning"));
  ASSERT_TRUE(row);
  // The input is the combo's index as text. 0 to 3 name the four presets; an index just outside, a
  // very large one, an empty text and a text that is no number all give "VQ_Medium".
  const std::pair<const char*, const char*> cases[] = {
      {"0", "VQ_Poor"}, {"3", "VQ_Lower"},  // the ends of the combo
      {"-1", "VQ_Medium"}, {"4", "VQ_Medium"}, {"2147483647", "VQ_Medium"}, {"", "VQ_Medium"}, {"x", "VQ_Medium"},
  };
  for (const auto& [value, stored] : cases) {
    const TStoredValue v = ST_StoredValue(*row, QString::fromLatin1(value));
    EXPECT_EQ(v.SValue, QString::fromLatin1(stored)) << value;
    // The number stored beside the name comes from the preset's own entry and is not the combo's
    // index: VQ_Medium is item 2 but is stored with 1, VQ_Lower is item 3 and is stored with 2.
    EXPECT_EQ(v.NValue, kSpeedPresets[SP_IndexOfStored(v.SValue, true)].Number) << value;
  }
}

TEST(SettingsPage, ServerComboOffersTwoRegionsAndFallsBackToAutomatic) {
  SettingsFixture f;
  auto* server = f.combo("scGPComboBox_ConnectionServer");
  // Automatic at item 0 and five regions after it, hence the shift by one between item and regions
  // entry below.
  ASSERT_EQ(server->count(), 6);
  const char* regions[] = {"(Europe)", "(North America)", "(China)", "(Asia - Oceania)", "(South America)"};
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(server->itemText(i).endsWith(QLatin1String(regions[i - 1]))) << i;
  auto* view = qobject_cast<QListView*>(server->view());
  ASSERT_NE(view, nullptr);
  // All six items exist in the combo, but rows 3 to 5 are hidden in its list, so the user can pick
  // items 0 to 2. Removing the hidden ones would change the count and fail the check above.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(view->isRowHidden(i), i >= 3) << i;
  // The first case leaves item 2 selected, so the unknown name after it has to move the combo back
  // to 0. The text in capitals shows that a server is matched with its letter case.
  const std::pair<QString, int> cases[] = {{server->itemText(2), 2},
                                           {QStringLiteral("unknown.example (Mars)"), 0},
                                           {server->itemText(2).toUpper(), 0}};
  for (const auto& [stored, item] : cases) {
    GV_UserDB->SetConfigValue(QStringLiteral("FQDNServer4"), stored, 0);
    f.p().SetAllSettingsFields(QStringLiteral("test"));
    EXPECT_EQ(server->currentIndex(), item) << stored.toStdString();
  }
}

TEST(SettingsPage, LanguageChoiceSetsCodesStoresItAndTellsTheSiblings) {
  SettingsFixture f;
  struct Case {
    const char* caption;
    const char* stored;
    const char* domain;
    const char* web;
    const char* admin;
  };
  // The stored name can differ from the caption, as with "PortugueseBr". Turkish, Dutch and
  // Japanese have no codes of their own here and get ".com", "en" and "en_US".
  const Case cases[] = {
      {"Brazilian Portuguese", "PortugueseBr", ".com.br", "pt-br", "pt_PT"},
      {"Turkish", "Turkish", ".com", "en", "en_US"},
      {"Dutch", "Dutch", ".com", "en", "en_US"},
      {"German", "German", ".de", "de", "de_DE"},
      {"Japanese", "Japanese", ".com", "en", "en_US"},
  };
  auto* lang = f.combo("scGPComboBox_Language");
  // Every language with a table of its own can be chosen.
  QStringList listed;
  for (int i = 0; i < lang->count(); ++i) listed << lang->itemData(i).toString();
  // Compared as sets because the menu's order is its own. The size check after it catches a
  // language listed twice, which a set would hide.
  EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()), QSet<QString>(LF_LanguageNames.begin(), LF_LanguageNames.end()));
  EXPECT_EQ(listed.size(), LF_LanguageNames.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    f.env.trace.clear();
    // Choosing the item is enough: the language is stored, the codes are set and the siblings are
    // told with no "Save all". Exactly one announcement is expected for each choice.
    lang->setCurrentIndex(lang->findText(QString::fromLatin1(c.caption)));
    EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("LanguageFile")), QString::fromLatin1(c.stored));
    EXPECT_EQ(GV_sCurrentLanguageName, QString::fromLatin1(c.stored));
    EXPECT_EQ(GV_CurrentLanguageDomain, QString::fromLatin1(c.domain));
    EXPECT_EQ(GV_CurrentLanguageWebCode, QString::fromLatin1(c.web));
    EXPECT_EQ(GV_AdminAreaLanguage, QString::fromLatin1(c.admin));
    EXPECT_EQ(f.env.trace.items(), QStringList{QStringLiteral("siblings:lang:") + QString::fromLatin1(c.stored)});
  }
  // In German the page and all four speed captions are translated.
  EXPECT_EQ(f.page->Control<QPushButton>("scGPButton_SaveAllSettings")->text(), LF_TradStr(QStringLiteral("Save all")));
  // Guards the check before it: if the lookup gave back its own key, both sides there would read
  // "Save all" and the comparison would pass without any translation.
  EXPECT_NE(f.page->Control<QPushButton>("scGPButton_SaveAllSettings")->text(), QStringLiteral("Save all"));
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(f.combo("scGPComboBox_SpeedSetTuning")->itemText(i), QString::fromLatin1(kSpeedPresets[i].Caption)) << i;
  // A name stored in another letter case still selects its item; the flags of the list.
  GV_sCurrentLanguageName = QStringLiteral("english");
  // Builds the menu again from the global language name, the way to test a name that did not come
  // from the combo.
  f.p().CreateLangMenu();
  EXPECT_EQ(lang->currentText(), QStringLiteral("English"));
  GV_sCurrentLanguageName = QStringLiteral("Japanese");
  f.p().CreateLangMenu();
  EXPECT_EQ(lang->currentText(), QStringLiteral("Japanese"));
  // Unlike the menu, this lookup is strict about letter case: "english" gets 255, the same answer
  // as a name that does not exist.
  const std::pair<const char*, int> flags[] = {{"Italian", 0}, {"Turkish", 13}, {"ChineseTrad", 10}, {"Klingon", 255},
                                               {"english", 255}};
  for (auto [name, index] : flags) EXPECT_EQ(LanguageNameToIndex(QString::fromLatin1(name)), index) << name;
  // The language is global to the process, and other tests compare English texts such as "Options
  // saved successfully", so it is put back at the end.
  GF_ApplyLanguage(QStringLiteral("English"));
}

namespace {

// The account section exists once: the controls the sign-in, the login reply and the admin area
// use (the account panel's) are the ones "Save all" stores and the fill shows.
TEST(SettingsPage, TheAccountChosenInTheOneSectionIsSavedAndShownAgain) {
  SettingsFixture f;
  // Builds an account entry as name, equals sign and the encrypted password. The password passes
  // through IniEncodeText after the encryption.
  const auto row = [](const char* user, const char* pw) {
    return QString::fromLatin1(user) + QLatin1Char('=') + IniEncodeText(EncryptWithMachineKey(QString::fromLatin1(pw)));
  };
  // Both entries use the same key, M_ACCOUNTS, and must be there before the fill, which builds the
  // combo's two items from them.
  GV_UserDB->updateMultipleRecord({{QStringLiteral("M_ACCOUNTS"), row("ada", "pw1"), 0},
                                   {QStringLiteral("M_ACCOUNTS"), row("bob", "pw2"), 0}});
  f.fill();
  for (const char* name : {"scPanel_MasterAccountSection", "scGPToggleSwitch_UseMasterAccount", "scComboBox_MasterAccounts",
                           "scGPToggleSwitch_Enable2FA", "scGPToggleSwitch_Enable2FASavedLogin",
                           "scGPCharGlyphButton_AdminArea"}) {
    SCOPED_TRACE(name);
    // Searched from the main viewer down, so a second copy of a control on another page would be
    // found as well. Two copies could show different accounts, with just one of them being saved.
    EXPECT_EQ(f.main.findChildren<QWidget*>(QString::fromLatin1(name)).size(), 1);
  }
  QComboBox* combo = f.accounts->scComboBox_MasterAccounts;
  // Compares the pointers: the control the page finds by name must be the same object the account
  // panel holds, not merely one with an equal name.
  ASSERT_EQ(f.combo("scComboBox_MasterAccounts"), combo);
  ASSERT_EQ(combo->count(), 2);
  f.accounts->scGPToggleSwitch_UseMasterAccount->setChecked(true);
  combo->setCurrentIndex(1);
  // The controls belong to the account panel, yet changing them must set the settings page's
  // flags, or "Save all" would not know of the change.
  EXPECT_TRUE(f.p().Modified() && f.p().SendModify());
  // The switch greys the account row only: the two factors and the admin area stay usable.
  EXPECT_TRUE(f.accounts->scGPToggleSwitch_Enable2FA->isEnabled());
  f.page->Control<QPushButton>("scGPButton_SaveAllSettings")->click();
  EXPECT_TRUE(f.boxes.boxes.empty());
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("MasterAccountUsername")), QStringLiteral("bob"));
  // The item's data is what gets stored as the current account, and the plain name goes under its
  // own key.
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("CurrentMA")), combo->itemData(1).toString());

  // Filled again (as at the next start) the section shows the account saved.
  combo->setCurrentIndex(0);
  f.accounts->scGPToggleSwitch_UseMasterAccount->setChecked(false);
  f.fill();
  EXPECT_EQ(combo->currentText(), QStringLiteral("bob"));
  EXPECT_TRUE(f.accounts->scGPToggleSwitch_UseMasterAccount->isChecked());
  EXPECT_TRUE(combo->isEnabled());
}

}  // namespace
