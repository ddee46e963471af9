// Settings store: the key catalogue (database, type, value in a new database, flag rule)
// and the Configs operations.
#include <gtest/gtest.h>

#include <QSet>

#include "DbTestSupport.h"
#include "UN_ConfigKeys.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"

using dbtest::DbRoot;

namespace {

// One expected catalogue entry. A new row must use one of the five tags for `file`: the test
// compares them as text, so any other tag would match no branch and leave the key's database
// unchecked.
struct KeyCase {
  const char* key;
  const char* file;  // "S", "U", "U/MU" (user db in multi-user mode), "U/RMU", "S+U"
  TConfigKind kind;
  const char* newDb;  // value in a new database ("" = absent)
};

// These rows pin down kind, database and new value for the listed keys. The loop over CK_AllKeys
// further down covers uniqueness and new values for the whole catalogue, so a key missing here
// still gets those two checks.
const KeyCase kCases[] = {
    {"NeedAuthToConn", "U", TConfigKind::Flag, ""},
    {"ShareFiles", "U", TConfigKind::Flag, ""},
    {"AllowRemoveDesktopBackground", "U", TConfigKind::Flag, "1"},
    {"NotShareClipboardd", "U", TConfigKind::Flag, "0"},
    {"WindowsNotifications", "U", TConfigKind::Flag, "1"},
    {"PromoNotifications", "U", TConfigKind::Flag, "1"},
    {"PrivateMode", "S", TConfigKind::Number, ""},
    {"ConnectionRestricted", "S", TConfigKind::Number, ""},
    {"DebugMode", "S", TConfigKind::Flag, ""},
    {"MultiUser", "S", TConfigKind::Flag, ""},
    {"SpeedSetTuning", "U", TConfigKind::Text, ""},
    {"VideoCodec", "U", TConfigKind::TextAndNumber, ""},
    {"HP", "U/MU", TConfigKind::Text, ""},
    {"THP", "U/MU", TConfigKind::Text, ""},
    {"CP", "U", TConfigKind::Encrypted, ""},
    {"ABP", "U", TConfigKind::Encrypted, ""},
    {"ImpPassword", "U", TConfigKind::Encrypted, ""},
    {"ACC", "U", TConfigKind::Encrypted, ""},
    {"M_ACCOUNTS", "U", TConfigKind::MultiRow, ""},
    {"ID", "U/RMU", TConfigKind::TextAndNumber, ""},
    {"guid_remote", "U/RMU", TConfigKind::Text, ""},
    {"is_onbook", "U/RMU", TConfigKind::Text, ""},
    {"Device_GUID", "S", TConfigKind::Text, ""},
    {"IDMIG", "S", TConfigKind::Text, ""},
    {"ProxyPassword", "S+U", TConfigKind::Encrypted, ""},
    {"ProxyAutoDetect", "S+U", TConfigKind::Number, ""},
    {"AUTOProxyHost", "S", TConfigKind::Text, ""},
    {"ATLS", "S", TConfigKind::Number, ""},
    {"DBPatch", "S+U", TConfigKind::Number, "2"},
    {"CHLN", "U", TConfigKind::Encrypted, ""},
    {"BrowserLastDirectiory", "U", TConfigKind::Text, ""},
};

// Looks up each row with CK_Find, asks CK_InUserDatabase where the key lives in three modes, then
// reads the key from a freshly created database. Nothing is written in between, so each value read
// is one the creation itself put there.
TEST(SettingsCatalogue, EachKeyToItsDatabaseTypeAndNewValue) {
  DbRoot r;
  auto db = r.open();
  ASSERT_TRUE(db->Connected());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    const TConfigKeyInfo* info = CK_Find(QLatin1String(c.key));
    // ASSERT rather than EXPECT, because info is dereferenced on the following lines. An unknown
    // key ends the whole test here, not just its own row.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Kind, c.kind);
    const QString f = QLatin1String(c.file);
    const bool single = CK_InUserDatabase(*info, false);
    const bool multi = CK_InUserDatabase(*info, true);
    // The third argument matters for the "U/RMU" keys: they answer false for multi-user alone and
    // true only once this argument is true as well. "U/MU" keys already answer true without it.
    const bool remoteMulti = CK_InUserDatabase(*info, true, true);
    if (f == "S") { EXPECT_TRUE(!single && !multi && !remoteMulti); }
    // "S+U" keys must give the same three answers as plain "U" keys, so CK_InUserDatabase alone
    // cannot tell the two groups apart.
    if (f == "U" || f == "S+U") { EXPECT_TRUE(single && multi && remoteMulti); }
    if (f == "U/MU") { EXPECT_TRUE(!single && multi); }
    if (f == "U/RMU") { EXPECT_TRUE(!single && !multi && remoteMulti); }
    // A missing row reads as an empty string, which is why "" in the table can stand for absent.
    EXPECT_EQ(db->GetConfigValueS(QLatin1String(c.key)), QLatin1String(c.newDb));
  }
  // The catalogue holds each key once, and every value a new database holds is in it.
  QSet<QString> seen;
  for (const auto& k : CK_AllKeys()) {
    EXPECT_FALSE(seen.contains(QLatin1String(k.Key))) << k.Key;
    seen.insert(QLatin1String(k.Key));
    // A null NewDatabaseValue means the catalogue promises nothing for a new database, so such
    // keys are skipped. For DBPatch the catalogue and the stored row must both say "2".
    if (k.NewDatabaseValue) { EXPECT_EQ(db->GetConfigValueS(QLatin1String(k.Key)), QLatin1String(k.NewDatabaseValue)) << k.Key; }
  }
  // Lookup is case-sensitive: ShareFiles is a key, its lower-case spelling is not.
  EXPECT_EQ(CK_Find(QStringLiteral("sharefiles")), nullptr);
}

// CK_Database picks between the two global databases from the key's placement and GV_MultiUser.
// Only the returned pointers are compared, so neither database is connected. HP moves from system
// to user when the switch goes on, ShareFiles is in the user database with it off, and an unknown
// key gives null.
TEST(SettingsCatalogue, DatabaseFollowsTheMultiUserSwitch) {
  DbRoot r;
  GV_SystemDB = std::make_unique<TDBUser>(r.folder() + QStringLiteral("system/"));
  GV_UserDB = std::make_unique<TDBUser>(r.folder() + QStringLiteral("user/"));
  GV_MultiUser = false;
  EXPECT_EQ(CK_Database(QStringLiteral("HP")), GV_SystemDB.get());
  EXPECT_EQ(CK_Database(QStringLiteral("ShareFiles")), GV_UserDB.get());
  GV_MultiUser = true;
  EXPECT_EQ(CK_Database(QStringLiteral("HP")), GV_UserDB.get());
  // ID stays in the system database even in multi-user mode, because this call does not ask for
  // the remote variant that would move a "U/RMU" key.
  EXPECT_EQ(CK_Database(QStringLiteral("ID")), GV_SystemDB.get());
  EXPECT_EQ(CK_Database(QStringLiteral("unknown")), nullptr);
  // These globals outlive the test, so they are put back for tests that run later in the same
  // process.
  GV_MultiUser = false;
  GV_SystemDB.reset();
  GV_UserDB.reset();
}

// `stored` and `n` are the text and the number written together under one key. They disagree in
// some cases on purpose, to show which of the two decides a flag.
struct FlagCase {
  const char* key;
  const char* stored;  // nullptr: absent
  double n;
  bool on;
};

TEST(SettingsCatalogue, FlagRules) {
  DbRoot r;
  auto db = r.open();
  // Three rules show up here. ShareFiles is on unless the text is "0", so absent and "x" both
  // count as on. NeedAuthToConn is on for "1" but off for "yes" and when absent. PrivateMode and
  // ConnectionRestricted go by the number: "1" with 0 is off, "0" with 1 is on.
  const FlagCase cases[] = {
      {"ShareFiles", nullptr, 0, true},          {"ShareFiles", "0", 0, false},
      {"ShareFiles", "x", 0, true},              {"NeedAuthToElevate", nullptr, 0, true},
      {"NeedAuthToConn", nullptr, 0, false},     {"NeedAuthToConn", "1", 1, true},
      {"NeedAuthToConn", "yes", 1, false},       {"ConfirmClosingControlWindow", nullptr, 0, true},
      {"PrivateMode", "1", 1, true},             {"PrivateMode", "1", 0, false},
      {"PrivateMode", "", 0, false},             {"ConnectionRestricted", "0", 1, true},
      {"NotShareClipboardd", nullptr, 0, false},  // a new database holds "0"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(absent)"));
    // Removes what an earlier case or the new database left. Without it the absent case of
    // NotShareClipboardd would test the stored "0" instead of a missing row.
    db->DeleteAllRercordByKey(QLatin1String(c.key));
    if (c.stored) db->SetConfigValue(QLatin1String(c.key), QLatin1String(c.stored), static_cast<int>(c.n));
    EXPECT_EQ(CK_ReadFlag(*db, QLatin1String(c.key)), c.on);
  }
}

// Shows the difference between the two writers: SetConfigValue changes the rows a key already has,
// or adds one if there are none, while updateMultipleRecord replaces the key's whole set of rows.
TEST(Settings, ReadWriteAndMultiRowKeys) {
  DbRoot r;
  auto db = r.open();
  EXPECT_EQ(db->GetConfigValueS(QStringLiteral("Absent")), QString());
  EXPECT_EQ(db->GetConfigValueN(QStringLiteral("Absent")), 0);
  // A new key: exactly one row.
  db->SetConfigValue(QStringLiteral("ID"), QStringLiteral("123456789"), 123456789);
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("ID")), QStringList{QStringLiteral("123456789")});
  EXPECT_EQ(db->GetConfigValueN(QStringLiteral("ID")), 123456789.0);
  // A key with three rows: all three are updated.
  db->updateMultipleRecord({{"M_ACCOUNTS", "a", 1}, {"M_ACCOUNTS", "b", 2}, {"M_ACCOUNTS", "c", 3}});
  db->SetConfigValue(QStringLiteral("M_ACCOUNTS"), QStringLiteral("z"), 9);
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")), (QStringList{"z", "z", "z"}));
  // updateMultipleRecord with two rows leaves exactly those.
  db->updateMultipleRecord({{"M_ACCOUNTS", "first", 0}, {"M_ACCOUNTS", "second", 0}});
  // The three "z" rows are gone and the new ones come back in the order given, so the old rows are
  // deleted before the new ones are inserted.
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")), (QStringList{"first", "second"}));
  db->DeleteAllRercordByKey(QStringLiteral("M_ACCOUNTS"));
  EXPECT_TRUE(db->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")).isEmpty());
  // Clearing keeps the row; values with quotes and SQL text are data.
  db->SetConfigValue(QStringLiteral("ID"), QString(), 0);
  // The row count is checked because GetConfigValueS returns an empty string for a cleared row and
  // for a missing one alike.
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("ID")).size(), 1);
  const QString nasty = QStringLiteral("x'); DROP TABLE Configs; -- \"ü€");
  db->SetConfigValue(nasty, nasty, 1);
  EXPECT_EQ(db->GetConfigValueS(nasty), nasty);
  // Reading a value from the creation of the database shows that the Configs table survived the
  // SQL text used as key and value.
  EXPECT_EQ(db->GetConfigValueS(QStringLiteral("DBPatch")), QStringLiteral("2"));
}

TEST(Settings, FailedMultiRowWriteIsRolledBackAndRaises) {
  DbRoot r;
  auto db = r.open();
  db->updateMultipleRecord({{"M_ACCOUNTS", "keep", 0}});
  // The trigger lets "good" in and refuses "bad", so the failure comes halfway, after "keep" was
  // removed and one new row added. RAISE(ABORT) undoes just the failing statement in SQLite, so
  // restoring "keep" depends on updateMultipleRecord rolling back its transaction.
  dbtest::execRaw(r.file(), dbtest::defaultKey(),
                  "CREATE TRIGGER no_b BEFORE INSERT ON Configs WHEN NEW.SValue='bad' BEGIN SELECT RAISE(ABORT,'refused'); END;");
  EXPECT_THROW(db->updateMultipleRecord({{"M_ACCOUNTS", "good", 0}, {"M_ACCOUNTS", "bad", 0}}), EDBError);
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")), QStringList{QStringLiteral("keep")});
  // The connection is usable afterwards (no transaction left open).
  db->SetConfigValue(QStringLiteral("After"), QStringLiteral("1"), 1);
  EXPECT_EQ(db->GetConfigValueS(QStringLiteral("After")), QStringLiteral("1"));
}

TEST(Settings, EncryptedValuesRoundTrip) {
  DbRoot r;
  auto db = r.open();
  for (const char* key : {"CP", "ABP", "ImpPassword", "ACC", "ProxyPassword", "CHLN"}) {
    SCOPED_TRACE(key);
    // Each key gets its own plain text, so a value read from the wrong key would be noticed, and
    // the "ü" checks that text beyond ASCII survives encryption.
    const QString plain = QStringLiteral("s3cret-") + QLatin1String(key) + QString::fromUtf8(" ü");
    CK_WriteEncrypted(*db, QLatin1String(key), plain);
    const QString stored = db->GetConfigValueS(QLatin1String(key));
    EXPECT_NE(stored, plain);
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cret")));
    // Decrypting the stored text directly ties CK_WriteEncrypted to the machine key; the round
    // trip below would also pass with another key used on both sides.
    EXPECT_EQ(DecryptWithMachineKey(stored), plain);
    EXPECT_EQ(CK_ReadEncrypted(*db, QLatin1String(key)), plain);
    CK_WriteEncrypted(*db, QLatin1String(key), QString());
    EXPECT_EQ(CK_ReadEncrypted(*db, QLatin1String(key)), QString());
  }
  // A value written on another machine reads as empty here.
  db->SetConfigValue(QStringLiteral("CP"), Encrypt128NetComp(QStringLiteral("x"), QStringLiteral("other-machine")), 0);
  EXPECT_EQ(CK_ReadEncrypted(*db, QStringLiteral("CP")), QString());
}

// Constructing TDBUser does not connect it. Until then reads give empty results or 0, and writes
// return without raising an error.
TEST(Settings, NotConnectedGivesEmptyResults) {
  DbRoot r;
  TDBUser db(r.folder());
  EXPECT_EQ(db.GetConfigValueS(QStringLiteral("DBPatch")), QString());
  EXPECT_EQ(db.GetConfigValueN(QStringLiteral("DBPatch")), 0);
  EXPECT_TRUE(db.GetConfigValueSList(QStringLiteral("DBPatch")).isEmpty());
  db.SetConfigValue(QStringLiteral("X"), QStringLiteral("1"), 1);
  db.updateMultipleRecord({{"X", "1", 1}});
  ASSERT_EQ(db.ConnectDBNoCreate(), QString());
  // The earlier writes to X were dropped, not queued: they do not appear after the connect call.
  EXPECT_EQ(db.GetConfigValueS(QStringLiteral("X")), QString());
}

}  // namespace
