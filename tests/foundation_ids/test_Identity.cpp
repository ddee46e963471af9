// Own ID and remote GUID, host and temporary passwords, the checks of IDs and addresses,
// and the restart of the program.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <optional>

#include "IdsTestSupport.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"

namespace {

// The machine GUID of the current root, as the platform keeps it.
void setMachineId(const QString& root, const char* hex32) {
  // The 32 hex digits and a line end replace whatever the file held, so one test can give the same
  // root a new machine identity by calling this again. A failed ASSERT leaves just this helper;
  // the calling test goes on.
  QFile f(root + QStringLiteral("/machine-id"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(hex32);
  f.write("\n");
}

// The settings file of an older version in the program data folder.
void writeOldSettings(const QString& guid, const QString& encryptedPassword) {
  // The name has to be set before the path is built from it. GV_ProgramDataPath is joined without
  // a separator, so it must already end with a slash.
  GV_OldSettingsIniName.set(QStringLiteral("CorvaneRemote.ini"));
  const QString file = GV_ProgramDataPath + GV_OldSettingsIniName.get();
  // The accounts section marks the file as old settings: a rebranded program looks for an INI file
  // that has this section, as OldSettingsFileName shows.
  ASSERT_TRUE(IniWriteString(file, QStringLiteral("ACCESS_ACCOUNTS"), QStringLiteral("Count"), QStringLiteral("0"), false));
  ASSERT_TRUE(IniWriteString(file, QStringLiteral("SETTINGS"), QStringLiteral("GUID"), guid, true));
  ASSERT_TRUE(IniWriteString(file, QStringLiteral("SETTINGS"), QStringLiteral("HP"), encryptedPassword, true));
}

// What the main window does at start with the identity (in this order).
struct StartResult {
  QString id, guid, hostPassword;
};
// Braced initialisation runs from left to right, so the ID is fetched before the GUID. The host
// password follows, and the IDMIG mark is set last.
StartResult startMainWindow() {
  StartResult r{GF_GetIDRemote(), GF_GetGuidRemote(), QString()};
  GF_GetIsOnBook();
  r.hostPassword = GF_GetHostPassword(false);
  // Once this mark is stored, the getters take nothing more from the old settings. Set any
  // earlier, it would leave ID, GUID and host password empty on a first start.
  GV_SystemDB->SetConfigValue(QStringLiteral("IDMIG"), QStringLiteral("S"), 0);
  return r;
}

class Identity : public ::testing::Test {
 protected:
  // These globals outlive a test, so they are put back here, where it happens even if an ASSERT
  // ended the test early.
  void TearDown() override {
    GV_MultiUser = false;
    GV_TemporaryPassword.set(QString());
    GV_PasswordMode.set(QString());
    GV_OldSettingsIniName.set(QString());
  }
};

// ---------------------------------------------------------------------------------------
// Own ID

TEST_F(Identity, TakenOverIdIsStableAcrossRestartsAndDiffersBetweenMachines) {
  // Kept outside the two blocks, so that the ID of the first machine can be compared after that
  // machine's root and databases are gone.
  QString firstId;
  {
    idstest::Machine a;
    setMachineId(a.root.path(), "1234567890abcdef1234567890abcdef");
    writeOldSettings(QStringLiteral("{old-guid-a}"), EncryptWithPassword(QStringLiteral("hostpw"), kOldIniPassword));
    const StartResult run1 = startMainWindow();
    EXPECT_TRUE(GF_IsValidID(run1.id)) << run1.id.toStdString();
    // The old settings hold no ID. On take-over it is computed from the machine, while GUID and
    // host password come from the file.
    EXPECT_EQ(run1.id, GF_ComputeMachineID());
    EXPECT_EQ(run1.guid, QStringLiteral("{old-guid-a}"));
    EXPECT_EQ(run1.hostPassword, QStringLiteral("hostpw"));
    firstId = run1.id;
    // With true the getter gives the password in its stored, encrypted form, which must be
    // unchanged after the restart.
    const QString storedPassword = GF_GetHostPassword(true);

    // The next start reads what the first one stored, even when the machine changed since.
    a.dbs.close();
    setMachineId(a.root.path(), "fedcba0987654321fedcba0987654321");
    // With the old file gone and another machine GUID in place, neither source can give the first
    // values again. If they still match, they were read from the database.
    QFile::remove(GV_ProgramDataPath + GV_OldSettingsIniName.get());
    a.dbs.open();
    const StartResult run2 = startMainWindow();
    EXPECT_EQ(run2.id, run1.id);
    EXPECT_EQ(run2.guid, run1.guid);
    EXPECT_EQ(GF_GetHostPassword(true), storedPassword);
  }
  {
    idstest::Machine b;
    setMachineId(b.root.path(), "9876543219abcdef9876543219abcdef");
    // An empty old password is taken over as no password.
    writeOldSettings(QStringLiteral("{old-guid-b}"), QString());
    const StartResult run = startMainWindow();
    EXPECT_TRUE(GF_IsValidID(run.id));
    EXPECT_NE(run.id, firstId);
    EXPECT_EQ(run.hostPassword, QString());
  }
}

TEST_F(Identity, NoTakeOverOnceMigratedOrWithoutTheAccountsSection) {
  idstest::Machine m;
  setMachineId(m.root.path(), "1234567890abcdef1234567890abcdef");
  EXPECT_EQ(GF_GetIDRemote(), QString());  // nothing stored, nothing to take over
  EXPECT_EQ(GF_GetIsOnBook(), QString());
  writeOldSettings(QStringLiteral("{g}"), EncryptWithPassword(QStringLiteral("pw"), kOldIniPassword));
  // The mark is set before any getter has run with the old file in place, so the empty results
  // below are due to the mark and not to an earlier take-over.
  GV_SystemDB->SetConfigValue(QStringLiteral("IDMIG"), QStringLiteral("S"), 0);
  EXPECT_EQ(GF_GetIDRemote(), QString());
  EXPECT_EQ(GF_GetGuidRemote(), QString());
  EXPECT_EQ(GF_GetHostPassword(false), QString());
  // A stored ID is what the program uses.
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("987654321"), 0);
  // A stored ID is returned although the migration mark is set; the mark stops only the take-over.
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("987654321"));
}

TEST_F(Identity, MachineIdDerivation) {
  corvane::test::TempRoot root;
  setMachineId(root.path(), "1234567890abcdef1234567890abcdef");
  const QString id = GF_ComputeMachineID();
  EXPECT_TRUE(GF_IsValidID(id)) << id.toStdString();
  EXPECT_EQ(GF_ComputeMachineID(), id);
  // The serial depends on the computer running the test, so only its form is checked: eight
  // upper-case hex digits.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(GF_GetVolumeSerial()).hasMatch())
      << GF_GetVolumeSerial().toStdString();
  // The 32 digits are cut into groups of 8, 4, 4, 4 and 12, with no digit changed or moved.
  EXPECT_EQ(GF_GetMachineGuid(), QStringLiteral("12345678-90ab-cdef-1234-567890abcdef"));
}

TEST_F(Identity, OldSettingsFileName) {
  corvane::test::TempRoot root;
  GV_ProgramDataPath = root.path() + QLatin1Char('/');
  GV_bIsRebranded = false;
  EXPECT_EQ(GF_GetOldSettingsIniName(), QStringLiteral("CorvaneRemote.ini"));
  // Rebranded: the newest INI file with the accounts section.
  GV_bIsRebranded = true;
  GV_RebrandingIni.set(nullptr);
  // The folder holds no INI file with the accounts section yet, so even a rebranded program falls
  // back to the ordinary name.
  EXPECT_EQ(GF_GetOldSettingsIniName(), QStringLiteral("CorvaneRemote.ini"));
  IniWriteString(GV_ProgramDataPath + QStringLiteral("older.ini"), QStringLiteral("ACCESS_ACCOUNTS"), QStringLiteral("a"),
                 QStringLiteral("1"), false);
  IniWriteString(GV_ProgramDataPath + QStringLiteral("newer.ini"), QStringLiteral("ACCESS_ACCOUNTS"), QStringLiteral("a"),
                 QStringLiteral("1"), false);
  IniWriteString(GV_ProgramDataPath + QStringLiteral("newest.ini"), QStringLiteral("OTHER"), QStringLiteral("a"),
                 QStringLiteral("1"), false);
  // File times are set by hand because files written right after each other could get the same
  // time. The base lies 100 seconds back, which keeps all three in the past.
  const QDateTime t0 = QDateTime::currentDateTime().addSecs(-100);
  auto touch = [&](const char* name, int secs) {
    QFile f(GV_ProgramDataPath + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // QFile can set a time only while the file is open. ReadWrite keeps the content, which
    // Truncate would lose along with the section being looked for.
    f.setFileTime(t0.addSecs(secs), QFileDevice::FileModificationTime);
  };
  touch("older.ini", 0);
  touch("newer.ini", 10);
  touch("newest.ini", 20);
  // newest.ini has the latest time (+20) but lacks the section, so it is passed over. Of the other
  // two, newer.ini (+10) wins over older.ini (0).
  EXPECT_EQ(GF_GetOldSettingsIniName(), QStringLiteral("newer.ini"));
  // The fixture's TearDown does not reset this flag, so the test does it itself.
  GV_bIsRebranded = false;
}

// ---------------------------------------------------------------------------------------
// Checks

TEST(Checks, ValidIdByTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Blanks are dropped wherever they stand, then exactly nine ASCII digits must remain. A tab or a
  // hyphen is not dropped. The row with escaped bytes has nine characters too, but the last is not
  // ASCII, so counting characters is not enough.
  for (const Case& c : {Case{"123456789", true}, Case{"123 456 789", true}, Case{" 1 2 3 4 5 6 7 8 9 ", true},
                        Case{"12345678", false}, Case{"12345678a", false}, Case{"1234567890", false},
                        Case{"", false}, Case{"123-456-789", false}, Case{"12345678\xd9\xa3", false},
                        Case{"123\t456789", false}}) {
    EXPECT_EQ(GF_IsValidID(QString::fromUtf8(c.text)), c.valid) << c.text;
  }
}

TEST(Checks, ValidIdOrIpByTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  // An address needs exactly four parts, each a plain number from 0 to 255: 256, an empty part, a
  // letter, a sign or a fifth part makes it fail. A nine-digit ID passes as well.
  for (const Case& c : {Case{"192.168.1.20", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
                        Case{"123 456 789", true}, Case{"192.168.1", false}, Case{"192.168.1.256", false},
                        Case{"192.168..1", false}, Case{"192.168.1.x", false}, Case{"1.2.3.4.5", false},
                        Case{"-1.2.3.4", false}, Case{"", false}}) {
    EXPECT_EQ(GF_IsValidIDOrIP(QString::fromUtf8(c.text)), c.valid) << c.text;
  }
  // The shortest password accepted has four characters.
  EXPECT_FALSE(GF_IsPasswordLongEnough(QStringLiteral("abc")));
  EXPECT_TRUE(GF_IsPasswordLongEnough(QStringLiteral("abcd")));
}

// ---------------------------------------------------------------------------------------
// Passwords

TEST_F(Identity, RandomPasswordsAreSevenHexCharacters) {
  const QRegularExpression form(QStringLiteral("^[0-9a-f]{7}$"));
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString pw = GF_GenerateRandomPassword();
    EXPECT_TRUE(form.match(pw).hasMatch()) << pw.toStdString();
    seen.insert(pw);
  }
  // Seven hex digits give 16^7, about 268 million values, so even one repeat in 200 draws is very
  // unlikely. The limit still passes with four repeats (196 different values) and fails for a
  // generator that keeps repeating itself.
  EXPECT_GT(seen.size(), 195);
}

TEST_F(Identity, TemporaryPasswordIsHandedToOneStartOnly) {
  idstest::Machine m;
  GV_TemporaryPassword.set(QStringLiteral("abc1234"));
  ASSERT_TRUE(GF_SaveTemporaryPassword());
  // Kept encrypted, not in the clear.
  const QString stored = GV_SystemDB->GetConfigValueS(QStringLiteral("THP"));
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_FALSE(stored.contains(QStringLiteral("abc1234")));
  // Clearing the variable makes sure that the value seen after GF_InitTemporaryPassword was read
  // from the database.
  GV_TemporaryPassword.set(QString());
  GF_InitTemporaryPassword();
  EXPECT_EQ(GV_TemporaryPassword.get(), QStringLiteral("abc1234"));
  EXPECT_EQ(GV_PasswordMode.get(), QStringLiteral("A"));
  // GF_InitTemporaryPassword has already used up the stored password, so a second reader gets
  // nothing.
  EXPECT_EQ(GF_TakeTemporaryPassword(), QString());
  // The next start makes a new one.
  GV_TemporaryPassword.set(QString());
  GF_InitTemporaryPassword();
  EXPECT_EQ(GV_TemporaryPassword.get().size(), 7);
  EXPECT_NE(GV_TemporaryPassword.get(), QStringLiteral("abc1234"));
  // A host password already in place: mode "C", nothing taken.
  GV_TemporaryPassword.set(QStringLiteral("hostpw"));
  GF_InitTemporaryPassword();
  EXPECT_EQ(GV_TemporaryPassword.get(), QStringLiteral("hostpw"));
  EXPECT_EQ(GV_PasswordMode.get(), QStringLiteral("C"));
}

TEST_F(Identity, HostPasswordIsStoredEncryptedInTheRightDatabase) {
  idstest::Machine m;
  EXPECT_FALSE(GF_IsHostPasswordSet());
  ASSERT_TRUE(GF_SaveHostPassword(QStringLiteral("s3cret"), true));
  const QString stored = GV_SystemDB->GetConfigValueS(QStringLiteral("HP"));
  EXPECT_NE(stored, QStringLiteral("s3cret"));
  // True returns the text as stored, false the decrypted password.
  EXPECT_EQ(GF_GetHostPassword(true), stored);
  EXPECT_EQ(GF_GetHostPassword(false), QStringLiteral("s3cret"));
  EXPECT_TRUE(GF_IsHostPasswordSet());
  // Deleting: the empty text as given.
  ASSERT_TRUE(GF_SaveHostPassword(QString(), false));
  EXPECT_FALSE(GF_IsHostPasswordSet());
  // In multi-user mode the password is written to the user database.
  GV_MultiUser = true;
  ASSERT_TRUE(GF_SaveHostPassword(QStringLiteral("mine"), true));
  EXPECT_EQ(DecryptWithMachineKey(GV_UserDB->GetConfigValueS(QStringLiteral("HP"))), QStringLiteral("mine"));
  // The system entry was emptied above, so this shows that the multi-user save did not write there
  // as well.
  EXPECT_EQ(GV_SystemDB->GetConfigValueS(QStringLiteral("HP")), QString());
  // Without databases: false, no crash.
  m.dbs.close();
  EXPECT_FALSE(GF_SaveHostPassword(QStringLiteral("x"), true));
}

// ---------------------------------------------------------------------------------------
// Restart

class Restart : public Identity {
 protected:
  // Copied while the fixture is being constructed, before SetUp puts in the recording hooks.
  TRestartHooks saved = GF_RestartHooks();
  // All four hooks append to this one list, so it shows the order of the steps as well as which of
  // them ran.
  QStringList calls;
  QString program, folder;
  QStringList arguments;
  // Stays empty until the exit hook runs, which keeps "never ended" apart from "ended with code
  // 0".
  std::optional<int> exitCode;
  // The start hook reads this when it is called, so a test may change it after SetUp.
  bool startSucceeds = true;
  void SetUp() override {
    GV_AppFileName = QStringLiteral("/opt/corvane/bin/corvaneremote");
    // The hooks only record, so GF_RestartProgram can run to its end without starting a program or
    // ending the test process.
    GF_RestartHooks() = TRestartHooks{
        [this] { calls << QStringLiteral("wallpaper"); },
        [this] { calls << QStringLiteral("pipe"); },
        [this](const QString& p, const QStringList& a, const QString& f, QString* error) {
          calls << QStringLiteral("start");
          program = p;
          arguments = a;
          folder = f;
          if (!startSucceeds && error) *error = QStringLiteral("no such file");
          return startSucceeds;
        },
        [this](int code) {
          calls << QStringLiteral("exit");
          exitCode = code;
        },
    };
  }
  void TearDown() override {
    // The recording hooks hold a pointer to this fixture, which is destroyed after the test. Left
    // in place, they would point to a dead object.
    GF_RestartHooks() = saved;
    Identity::TearDown();
  }
};

TEST_F(Restart, StartsTheProgramAgainThenEndsThisOne) {
  GF_RestartProgram(true);
  // The new instance is started before this one ends, and only after the wallpaper and pipe steps.
  EXPECT_EQ(calls, (QStringList{"wallpaper", "pipe", "start", "exit"}));
  EXPECT_EQ(program, GV_AppFileName);
  // True adds -CUIA after -REBOOT; with false, -REBOOT stands alone.
  EXPECT_EQ(arguments, (QStringList{"-REBOOT", "-CUIA"}));
  EXPECT_EQ(folder, QStringLiteral("/opt/corvane/bin"));
  EXPECT_EQ(exitCode, 0);
  calls.clear();
  GF_RestartProgram(false);
  EXPECT_EQ(arguments, QStringList{"-REBOOT"});
}

TEST_F(Restart, KeepsRunningWhenTheNewInstanceDoesNotStart) {
  startSucceeds = false;
  GF_RestartProgram(false);
  // The first two steps have already run when the start fails; only the exit is left out.
  EXPECT_EQ(calls, (QStringList{"wallpaper", "pipe", "start"}));
  EXPECT_FALSE(exitCode.has_value());
}

}  // namespace
