// Database files: encryption on disk, plain files of older versions, damaged files, locks
// held by another process, table creation and upgrade.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <sys/wait.h>
#include <unistd.h>

#include "DbTestSupport.h"
#include "MachineRoot.h"

using dbtest::DbRoot;

namespace {

// Each test puts a database file into a temporary machine root of its own, either through TDBUser,
// through raw engine calls or by writing plain bytes, and then opens it the way the program does.
// The outcome is read twice where it matters: through the connected object, and through a separate
// raw connection or the bytes on disk, so that a mistake in TDBUser cannot hide itself. DbRoot has
// to be constructed first, because the machine folders and the ini file are looked up below its
// root. DbRoot::open stores the answer of ConnectDB, and an empty lastError means success.
const QByteArray kKey = dbtest::defaultKey();

TEST(DBFiles, NewFileIsEncryptedAndReopensWithTheKey) {
  DbRoot r;
  {
    // The object lives only in this block, so the bytes examined below are those of a file that is
    // no longer in use.
    auto db = r.open();
    ASSERT_EQ(r.lastError(), QString());
    db->SetConfigValue(QStringLiteral("ComputerDescr"), QStringLiteral("PLAINTEXT_MARKER_4711"), 0);
  }
  const QByteArray bytes = dbtest::fileBytes(r.file());
  ASSERT_FALSE(bytes.isEmpty());
  EXPECT_FALSE(dbtest::hasPlainHeader(r.file()));
  // An unencrypted SQLite file holds text values and the CREATE statements of its tables
  // literally, so either string in the bytes would show pages written in the clear.
  EXPECT_FALSE(bytes.contains("PLAINTEXT_MARKER_4711"));
  EXPECT_FALSE(bytes.contains("CREATE TABLE"));
  // SQLite reads the file only when a statement needs it, so a missing or wrong key shows at the
  // first query and not at opening. queryRaw returns that failure as text beginning with ERROR,
  // whatever the code.
  EXPECT_TRUE(dbtest::queryRaw(r.file(), QByteArray(), "SELECT count(*) FROM sqlite_master").startsWith("ERROR"));
  EXPECT_TRUE(dbtest::queryRaw(r.file(), "wrong", "SELECT count(*) FROM sqlite_master").startsWith("ERROR"));
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT SValue FROM Configs WHERE Key='ComputerDescr'"),
            QStringLiteral("PLAINTEXT_MARKER_4711"));
  // A second start opens the file without change.
  auto db = r.open();
  EXPECT_EQ(r.lastError(), QString());
  EXPECT_EQ(db->GetConfigValueS(QStringLiteral("ComputerDescr")), QStringLiteral("PLAINTEXT_MARKER_4711"));
  EXPECT_TRUE(r.setAside().isEmpty());
}

TEST(DBFiles, NewFileHoldsPatchLevelAndDefaults) {
  DbRoot r;
  auto db = r.open();
  ASSERT_TRUE(db->Connected());
  EXPECT_EQ(db->GetConfigValueN(QStringLiteral("DBPatch")), 2);
  // The level is kept both as number and as text in the one row, so both readers must agree.
  EXPECT_EQ(db->GetConfigValueS(QStringLiteral("DBPatch")), QStringLiteral("2"));
  for (const char* k : {"WindowsNotifications", "PromoNotifications", "AllowRemoveDesktopBackground"})
    EXPECT_EQ(db->GetConfigValueS(QLatin1String(k)), QStringLiteral("1")) << k;
  EXPECT_EQ(db->GetConfigValueS(QStringLiteral("NotShareClipboardd")), QStringLiteral("0"));
  EXPECT_FALSE(db->CheckFirstInstallation());
  EXPECT_TRUE(db->CheckColumnExistsInTable(QStringLiteral("History"), QStringLiteral("mac_address")));
  EXPECT_TRUE(db->CheckColumnExistsInTable(QStringLiteral("Tokens"), QStringLiteral("dtStart")));
  EXPECT_FALSE(db->CheckColumnExistsInTable(QStringLiteral("History"), QStringLiteral("nothing")));
  // The quote in the name would close a quoted identifier and start a second statement. The name
  // has to be treated as that of an unknown table, which gives false.
  EXPECT_FALSE(db->CheckColumnExistsInTable(QStringLiteral("History\"); DROP TABLE Configs; --"), QStringLiteral("id")));
  // Connecting again changes nothing: one row per default.
  db->Disconnect();
  ASSERT_EQ(db->ConnectDB(), QString());
  // The list reader returns one entry per row, so a default inserted a second time would give 2
  // here; the single-value reader would not show it.
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("WindowsNotifications")).size(), 1);
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("DBPatch")).size(), 1);
}

TEST(DBFiles, PlainFileOfAnOlderVersionIsEncryptedWithItsRows) {
  DbRoot r;
  // The empty key makes this a plain file. M_ACCOUNTS is there twice on purpose: Key is not
  // unique, and the conversion must carry over both rows in their order. History has Host_screenw
  // but no mac_address, so it is to be extended and not replaced.
  ASSERT_EQ(dbtest::execRaw(r.file(), QByteArray(),
                            "CREATE TABLE Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double);"
                            "INSERT INTO Configs VALUES('ComputerDescr','old description',0);"
                            "INSERT INTO Configs VALUES('M_ACCOUNTS','a',0);INSERT INTO Configs VALUES('M_ACCOUNTS','b',0);"
                            "CREATE TABLE History (id INTEGER, Host_id NVARCHAR(15), Host_screenw VARCHAR(10), "
                            "Last_connection_datetime VARCHAR(14));"
                            "INSERT INTO History VALUES(1,'123456789','1920','20260101120000');"),
            0);
  ASSERT_TRUE(dbtest::hasPlainHeader(r.file()));
  auto db = r.open();
  ASSERT_EQ(r.lastError(), QString());
  EXPECT_FALSE(dbtest::hasPlainHeader(r.file()));
  EXPECT_FALSE(dbtest::fileBytes(r.file()).contains("old description"));
  EXPECT_EQ(db->GetConfigValueS(QStringLiteral("ComputerDescr")), QStringLiteral("old description"));
  EXPECT_EQ(db->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")), (QStringList{"a", "b"}));
  // History had Host_screenw: kept, and gains mac_address.
  EXPECT_TRUE(db->CheckColumnExistsInTable(QStringLiteral("History"), QStringLiteral("mac_address")));
  // Without any connection the answer is 0, so a positive value shows that the date of the old
  // history row came through the conversion.
  EXPECT_EQ(db->getLastInOutConnectTime() > 0, true);
  EXPECT_TRUE(r.setAside().isEmpty());
  // No file under this name, which carries the id of the converting process, may stay beside the
  // finished database.
  EXPECT_FALSE(QFile::exists(r.file() + QStringLiteral(".encrypting-%1").arg(getpid())));
}

TEST(DBFiles, OldHistoryLayoutWithoutScreenSizeIsRecreatedEmpty) {
  DbRoot r;
  // The file already has the right key, so only the layout matters here: History lacks
  // Host_screenw, and in that case the table is made anew and its row given up, unlike in the test
  // before.
  ASSERT_EQ(dbtest::execRaw(r.file(), kKey,
                            "CREATE TABLE History (id INTEGER, Host_id NVARCHAR(15));"
                            "INSERT INTO History VALUES(1,'123456789');"),
            0);
  auto db = r.open();
  ASSERT_EQ(r.lastError(), QString());
  EXPECT_TRUE(db->CheckColumnExistsInTable(QStringLiteral("History"), QStringLiteral("Host_screenw")));
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM History"), QStringLiteral("0"));
}

// One unusable file. With otherKey set, the engine creates a valid database under a different key
// and content is ignored; otherwise content is written to the file as it is.
struct DamagedCase {
  const char* name;
  QByteArray content;
  bool otherKey;
};

TEST(DBFiles, DamagedOrForeignFileIsSetAsideAndKept) {
  // The explicit length of the last case is needed because the literal contains zero bytes, at
  // which a plain C string would end. The 24 bytes begin with the 16 of a genuine SQLite header,
  // so looking at the header alone would take the file for a plain database to convert.
  const DamagedCase cases[] = {
      {"text file", QByteArray("this is not a database\n").repeated(100), false},
      {"other password", QByteArray(), true},
      {"truncated header", QByteArray("SQLite format 3\0\x10\x00garbage", 24), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbRoot r;
    if (c.otherKey) {
      ASSERT_EQ(dbtest::execRaw(r.file(), "another password", "CREATE TABLE t(x); INSERT INTO t VALUES(1);"), 0);
    } else {
      QFile f(r.file());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.content);
    }
    // Taken before the opening, to prove that the copy is the untouched original, byte for byte.
    const QByteArray before = dbtest::fileBytes(r.file());
    auto db = r.open();
    EXPECT_EQ(r.lastError(), QString());
    EXPECT_TRUE(db->Connected());
    const QStringList aside = r.setAside();
    // Has to stop the test on failure, since the next lines index the list.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^corvane_remote_db\\.s3db_\\d{14}$")).match(aside[0]).hasMatch()) << aside[0].toStdString();
    EXPECT_EQ(dbtest::fileBytes(r.folder() + aside[0]), before);
    EXPECT_FALSE(dbtest::hasPlainHeader(r.file()));
    EXPECT_EQ(db->GetConfigValueN(QStringLiteral("DBPatch")), 2);
  }
}

TEST(DBFiles, SecondDamageInTheSameSecondKeepsBothCopies) {
  DbRoot r;
  // The clock is fixed so that both rounds ask for the same time stamp in the name of the copy. It
  // is a static of the class, shared by all tests, and is therefore put back after the loop.
  TDBUser::Clock = [] { return QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0)); };
  for (int i = 0; i < 2; ++i) {
    QFile f(r.file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The second round overwrites the good database that the first one left. The lengths differ,
    // 1600 and 1608 bytes, so the two damaged files are not the same. Constructing the object is
    // enough to have the file set aside; ConnectDB is not called.
    f.write(QByteArray("garbage ").repeated(200 + i));
    f.close();
    TDBUser db(r.folder());
  }
  TDBUser::Clock = [] { return QDateTime::currentDateTime(); };
  // The folder listing is sorted by name, which puts the bare time stamp before the one with the
  // added number.
  EXPECT_EQ(r.setAside(), (QStringList{"corvane_remote_db.s3db_20260501100000", "corvane_remote_db.s3db_20260501100000_2"}));
}

TEST(DBFiles, PasswordComesFromTheIniSetting) {
  DbRoot r;
  QDir().mkpath(corvane::platform::programDataDir());
  {
    QSettings s(corvane::platform::programDataDir() + QStringLiteral("/corvane_db.ini"), QSettings::IniFormat);
    // In an ini file a bare semicolon can begin a comment, so this value tests that the password
    // comes back whole. The settings object writes the file when it goes out of scope, before the
    // password is asked for.
    s.setValue(QStringLiteral("Database/Password"), QStringLiteral("another; secret"));
  }
  EXPECT_EQ(TDBUser::DatabasePassword(), QStringLiteral("another; secret"));
  {
    auto db = r.open();
    ASSERT_EQ(r.lastError(), QString());
  }
  EXPECT_EQ(dbtest::queryRaw(r.file(), "another; secret", "SELECT count(*) > 0 FROM sqlite_master"), QStringLiteral("1"));
  EXPECT_TRUE(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM sqlite_master").startsWith("ERROR"));
  QFile::remove(corvane::platform::programDataDir() + QStringLiteral("/corvane_db.ini"));
  // With the ini file gone the built-in password is back at once, so the setting is looked up
  // again on a later call and not remembered from the first.
  EXPECT_EQ(TDBUser::DatabasePassword(), TDBUser::DefaultPassword());
  // The size counts characters. As key bytes the password is one longer, because one of its
  // characters takes two bytes in UTF-8.
  EXPECT_EQ(TDBUser::DefaultPassword().size(), 10);
}

// A file opened once is opened again without deriving its key anew; what decides whether a
// file is ours stays the password and the file's pages, not what an earlier opening found.
TEST(DBFiles, AFileOpenedBeforeIsJudgedByThePasswordAndItsPagesAsAtTheFirstOpening) {
  // The first case must succeed with what is remembered of the key; the other two must be refused
  // in spite of it, one for the password and one for the pages.
  enum class Then { SameFileAgain, PasswordSettingChanged, SaltKeptPagesDamaged };
  const struct {
    const char* name;
    Then then;
    bool setAside;
  } cases[] = {
      {"the same file again", Then::SameFileAgain, false},
      {"the password setting changed", Then::PasswordSettingChanged, true},
      {"the file's first bytes kept, the rest damaged", Then::SaltKeptPagesDamaged, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbRoot r;
    const QString ini = corvane::platform::programDataDir() + QStringLiteral("/corvane_db.ini");
    {
      auto db = r.open();
      ASSERT_EQ(r.lastError(), QString());
      db->SetConfigValue(QStringLiteral("ComputerDescr"), QStringLiteral("kept"), 0);
    }
    {
      auto db = r.open();  // the key is known from here on
      ASSERT_EQ(db->GetConfigValueS(QStringLiteral("ComputerDescr")), QStringLiteral("kept"));
    }
    // The file itself stays intact here. It was written under the built-in password, so with the
    // new setting it counts as foreign and is set aside.
    if (c.then == Then::PasswordSettingChanged) {
      QDir().mkpath(corvane::platform::programDataDir());
      QSettings s(ini, QSettings::IniFormat);
      s.setValue(QStringLiteral("Database/Password"), QStringLiteral("changed"));
    } else if (c.then == Then::SaltKeptPagesDamaged) {
      QByteArray bytes = dbtest::fileBytes(r.file());
      // The first 16 bytes stay as they are, so the file still looks like the one opened before.
      // The XOR with a value other than zero changes each later byte, for example 00 to 5a, and
      // keeps the length.
      for (int i = 16; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5a);
      QFile f(r.file());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
    }
    {
      auto db = r.open();
      EXPECT_EQ(r.lastError(), QString());
      EXPECT_EQ(r.setAside().size(), c.setAside ? 1 : 0);
      // After setting the file aside a new database takes its place, which has no ComputerDescr
      // and so answers with an empty string.
      EXPECT_EQ(db->GetConfigValueS(QStringLiteral("ComputerDescr")), c.setAside ? QString() : QStringLiteral("kept"));
    }
    QFile::remove(ini);
  }
}

// A child process holds an exclusive transaction for a moment; the parent waits for it and
// neither repairs nor loses anything.
TEST(DBFiles, FileHeldByAnotherProcessIsWaitedForAndKeepsItsRows) {
  // The plain case is the harder one: opening also converts the file, and a conversion that did
  // not wait for the child's commit would lose the child's row.
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "encrypted file" : "plain file");
    DbRoot r;
    const QByteArray key = encrypted ? kKey : QByteArray();
    ASSERT_EQ(dbtest::execRaw(r.file(), key,
                              "CREATE TABLE Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double);"
                              "INSERT INTO Configs VALUES('Before','kept',0);"),
              0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The fork comes before the parent opens its object, as an SQLite connection must not be
    // carried over into a child process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Child: hold the write lock for 1.5 s, then commit one more row.
      close(fds[0]);
      // _exit leaves without running destructors, so the child does not clean up the DbRoot that
      // the parent still works with.
      _exit(dbtest::holdLockAndInsert(r.file(), key, fds[1], 1500) == 0 ? 0 : 1);
    }
    // The parent must give up its own writing end: otherwise the read below would block for ever
    // if the child ended before sending its byte.
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);  // the child holds the lock now
    close(fds[0]);
    auto db = r.open();
    EXPECT_EQ(r.lastError(), QString());
    EXPECT_EQ(db->GetConfigValueS(QStringLiteral("Before")), QStringLiteral("kept"));
    // This row becomes visible only with the child's commit, so finding it shows that the child's
    // work was waited for and kept.
    EXPECT_EQ(db->GetConfigValueS(QStringLiteral("ByChild")), QStringLiteral("yes"));
    EXPECT_TRUE(r.setAside().isEmpty());
    EXPECT_FALSE(dbtest::hasPlainHeader(r.file()));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(DBFiles, UpgradePatchesRebuildHistoryTablesOrRollBack) {
  // The full old column set, without mac_address, without a DBPatch row and with plain integer
  // ids. Each table holds one row with a known id, to follow it through the rebuilding.
  const char* oldLayout =
      "CREATE TABLE Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double);"
      "CREATE TABLE History (id INTEGER, Host_id NVARCHAR(15), Host_computername NVARCHAR(255), "
      "Host_computerdescr NVARCHAR(255), Host_companyorganization NVARCHAR(255), Host_password NVARCHAR(255), "
      "Host_ip VARCHAR(30), Host_lanip VARCHAR(30), Host_language NVARCHAR(30), Host_country NVARCHAR(10), "
      "Host_osversion NVARCAHR(100), Host_username NVARCHAR(100), Host_versionremote VARCHAR(19), "
      "Host_screenw VARCHAR(10), Host_screenh VARCHAR(10), Last_connection_datetime VARCHAR(14), "
      "Last_connection_pid VARCHAR(10), Last_connection_duration BIGINT, screenshot BLOB);"
      "INSERT INTO History(id, Host_id) VALUES (7, '111222333');"
      "CREATE TABLE History_Control (id INTEGER, Control_id NVARCHAR(15), Control_username NVARCHAR(255), "
      "Control_computername NVARCHAR(255), Control_computerdescr NVARCHAR(255), "
      "Control_companyorganization NVARCHAR(255), Control_ip VARCHAR(30), Control_lanip VARCHAR(30), "
      "Control_country NVARCHAR(10), Control_versionremote VARCHAR(19), Action_datetime VARCHAR(14), "
      "Action_description VARCHAR(50));"
      "INSERT INTO History_Control(id, Control_id) VALUES (3, '999888777');";
  // Table creation adds mac_address to the old History first: patch 1 then fails and is rolled
  // back, patch 2 runs, and the level becomes 2.
  DbRoot r;
  ASSERT_EQ(dbtest::execRaw(r.file(), kKey, oldLayout), 0);
  auto db = r.open();
  ASSERT_EQ(r.lastError(), QString());
  // Connecting to an existing file does not raise the level: without a DBPatch row it reads as 0,
  // whereas a new file starts at 2.
  EXPECT_EQ(db->GetConfigValueN(QStringLiteral("DBPatch")), 0);
  EXPECT_FALSE(db->UpgradeTables01());
  // The failed patch must leave the table and its row as they were.
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT Host_id FROM History WHERE id=7"), QStringLiteral("111222333"));
  DB_UpgradeUserDatabase(*db);
  EXPECT_EQ(db->GetConfigValueN(QStringLiteral("DBPatch")), 2);
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT Control_id FROM History_Control WHERE id=3"), QStringLiteral("999888777"));
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT sql FROM sqlite_master WHERE name='History_Control'").contains("AUTOINCREMENT"), true);
  // No table whose name begins with Bkp may be left over once the patches are through.
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'Bkp%'"), QStringLiteral("0"));
  db->InsertControlAction("1", "", "", "", "", "", "", "", "", "20260101000000", "CONNECT");
  // Numbering goes on after the rows taken over: the old row kept id 3, so the new one gets 4.
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT max(id) FROM History_Control"), QStringLiteral("4"));
}

TEST(DBFiles, FoldersOfTheTwoDatabasesLieBelowTheMachineRoot) {
  DbRoot r;
  EXPECT_EQ(DB_SystemDBFolder(), corvane::platform::programDataDir() + QStringLiteral("/"));
  EXPECT_EQ(DB_UserDBFolder(), corvane::platform::userDataDir() + QStringLiteral("/CorvaneRemote/"));
  EXPECT_TRUE(DB_SystemDBFolder().startsWith(r.root().path()));
  EXPECT_TRUE(DB_UserDBFolder().startsWith(r.root().path()));
  TDBUser system(DB_SystemDBFolder());
  TDBUser user(DB_UserDBFolder());
  ASSERT_EQ(system.ConnectDB(), QString());
  ASSERT_EQ(user.ConnectDB(), QString());
  system.SetConfigValue(QStringLiteral("DebugMode"), QStringLiteral("1"), 1);
  // Both databases use the same file name and differ only in folder, so a value set in one must
  // not appear in the other.
  EXPECT_EQ(user.GetConfigValueS(QStringLiteral("DebugMode")), QString());
  EXPECT_NE(system.FileName(), user.FileName());
}

TEST(DBFiles, UnusableObjectAnswersEmptyEverywhere) {
  DbRoot r;
  // The folder is a file: nothing can be created there.
  QFile blocker(r.folder() + QStringLiteral("blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // This path treats a regular file as a folder, so creating the database below it fails whatever
  // rights the tests run with.
  TDBUser db(r.folder() + QStringLiteral("blocked/"));
  EXPECT_FALSE(db.Usable());
  EXPECT_TRUE(db.ConnectDB().startsWith(QStringLiteral("TDBUser.ConnectDB - DB connection error ")));
  EXPECT_TRUE(db.ConnectDBNoCreate().startsWith(QStringLiteral("TDBUser.ConnectDBNoCreate - DB connection error ")));
  EXPECT_EQ(db.GetConfigValueS(QStringLiteral("ID")), QString());
  // Writing without a usable database must neither throw nor leave a value that the next reading
  // would find.
  db.SetConfigValue(QStringLiteral("ID"), QStringLiteral("1"), 1);
  EXPECT_EQ(db.GetConfigValueN(QStringLiteral("ID")), 0);
  EXPECT_FALSE(db.DeleteExpiredInvite());
  EXPECT_FALSE(db.InsertInviteToSession("a", "b", "c", "d", 0, "1", "0", "1", "1"));
  // H is the answer of an object without a database; a working but empty database answers C.
  EXPECT_EQ(db.CheckMostUsageTypeControlOrHost(), QStringLiteral("H"));
}

}  // namespace
