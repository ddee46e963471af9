/*
 * Runs the registry functions against hive files in a temporary root, so every expectation starts
 * from a registry with no keys. The first test walks one key through its life: absent, written,
 * read back under other spellings, deleted. The second has two processes write to the same key
 * together and then counts the values. The third damages the hive file directly, then checks what
 * a read, a write and the folder contents show afterwards.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MachineRoot.h"
#include "Registry.h"
#include "TempRoot.h"

using namespace corvane::platform;

TEST(Registry, TypedValuesKeysAndCaseInsensitiveNames) {
  corvane::test::TempRoot root;
  const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  EXPECT_FALSE(registry::keyExists(RegHive::LocalMachine, key));
  // The reads return an optional, so this checks that no value is present; a stored 0 would still
  // count as one.
  EXPECT_FALSE(registry::readDWord(RegHive::LocalMachine, key, QStringLiteral("CurrentMajorVersionNumber")));

  ASSERT_TRUE(registry::writeDWord(RegHive::LocalMachine, key, QStringLiteral("CurrentMajorVersionNumber"), 10));
  ASSERT_TRUE(registry::writeString(RegHive::LocalMachine, key, QStringLiteral("CurrentVersion"), QStringLiteral("6.3")));
  // The empty middle entry shows that a list keeps its empty strings and their positions instead
  // of ending or closing up at them.
  ASSERT_TRUE(registry::writeMultiString(RegHive::LocalMachine, key, QStringLiteral("List"),
                                         {QStringLiteral("a"), QString(), QStringLiteral("c")}));

  // A leading backslash is skipped; key and value names ignore case.
  const QString other = QStringLiteral("\\software\\MICROSOFT\\windows nt\\currentversion");
  EXPECT_EQ(registry::readDWord(RegHive::LocalMachine, other, QStringLiteral("currentmajorversionnumber")), 10u);
  EXPECT_EQ(registry::readString(RegHive::LocalMachine, other, QStringLiteral("CURRENTVERSION")), QStringLiteral("6.3"));
  EXPECT_EQ(registry::readMultiString(RegHive::LocalMachine, key, QStringLiteral("List")),
            QStringList({QStringLiteral("a"), QString(), QStringLiteral("c")}));
  // A value of another type is not read as this one.
  EXPECT_FALSE(registry::readString(RegHive::LocalMachine, key, QStringLiteral("CurrentMajorVersionNumber")));
  EXPECT_TRUE(registry::keyExists(RegHive::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft")));
  // Only direct children are listed, in the spelling they were created with: "Windows NT" appears,
  // its own subkey CurrentVersion does not.
  EXPECT_EQ(registry::subKeys(RegHive::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft")),
            QStringList{QStringLiteral("Windows NT")});

  // The user hive is a different file.
  EXPECT_FALSE(registry::keyExists(RegHive::CurrentUser, key));
  EXPECT_NE(registry::hiveFile(RegHive::CurrentUser), registry::hiveFile(RegHive::LocalMachine));

  EXPECT_TRUE(registry::deleteValue(RegHive::LocalMachine, key, QStringLiteral("List")));
  EXPECT_FALSE(registry::deleteValue(RegHive::LocalMachine, key, QStringLiteral("List")));
  // The key still has Windows NT\CurrentVersion below it, so this delete has to take the whole
  // subtree, while the parent SOFTWARE stays.
  EXPECT_TRUE(registry::deleteKey(RegHive::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft")));
  EXPECT_FALSE(registry::keyExists(RegHive::LocalMachine, key));
  EXPECT_TRUE(registry::keyExists(RegHive::LocalMachine, QStringLiteral("SOFTWARE")));
  EXPECT_FALSE(registry::deleteKey(RegHive::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft")));
}

TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  corvane::test::TempRoot root;
  constexpr int kPerProcess = 40;
  const QString key = QStringLiteral("SOFTWARE\\CorvaneRemote");
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    // The child reports through its exit status, since a failed expectation in its copy of the
    // test would not reach the parent. _exit also skips the destructors, so the child's copy of
    // root cleans up nothing.
    if (children[c] == 0) {
      bool ok = true;
      for (int i = 0; i < kPerProcess; ++i)
        ok &= registry::writeDWord(RegHive::LocalMachine, key, QStringLiteral("v%1_%2").arg(c).arg(i), uint32_t(i));
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The names never overlap (v0_0 to v0_39 and v1_0 to v1_39), so 80 must remain; a write based on
  // a stale copy of the hive would lose some.
  EXPECT_EQ(registry::valueNames(RegHive::LocalMachine, key).size(), 2 * kPerProcess);
  EXPECT_EQ(registry::readDWord(RegHive::LocalMachine, key, QStringLiteral("v1_39")), 39u);
}

TEST(Registry, AHiveThatDoesNotParseIsKeptAndNeverOverwritten) {
  // Damage is more than bad syntax: the last two are valid JSON of the wrong shape, an array at
  // the top and a string under "keys".
  const QByteArray cases[] = {"{\"keys\": {\"software\": {\"name\"", "not json at all", "[1, 2]", "{\"keys\": \"x\"}"};
  corvane::test::TempRoot root;
  const QString key = QStringLiteral("SOFTWARE\\CorvaneRemote");
  const QString file = registry::hiveFile(RegHive::LocalMachine);
  QStringList kept;
  for (const QByteArray& damaged : cases) {
    SCOPED_TRACE(damaged.toStdString());
    ASSERT_TRUE(ensureDir(registryDir(), true));
    {
      // The inner scope closes the file, so the damaged bytes are on disk before the registry
      // reads them. From the second round on they replace the good hive the previous round wrote.
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(damaged);
    }
    EXPECT_FALSE(registry::readString(RegHive::LocalMachine, key, QStringLiteral("ID")));  // reads as empty
    // Reading alone sets nothing aside: in the third round there are still just the two files kept
    // earlier. The write below adds the next one.
    EXPECT_EQ(QDir(registryDir()).entryList({QStringLiteral("HKLM.json_*")}, QDir::Files).size(), kept.size());
    ASSERT_TRUE(registry::writeString(RegHive::LocalMachine, key, QStringLiteral("ID"), QStringLiteral("123456789")));
    EXPECT_EQ(registry::readString(RegHive::LocalMachine, key, QStringLiteral("ID")), QStringLiteral("123456789"));
    EXPECT_EQ(registry::valueNames(RegHive::LocalMachine, key), QStringList({QStringLiteral("ID")}));
    // The damaged file is kept byte for byte under a new name; earlier ones stay as they were.
    const QStringList aside = QDir(registryDir()).entryList({QStringLiteral("HKLM.json_*")}, QDir::Files, QDir::Time);
    ASSERT_EQ(aside.size(), kept.size() + 1);
    // Stays empty when no new name turns up, and the pattern below then fails.
    QString added;
    for (const QString& a : aside)
      if (!kept.contains(a)) added = a;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^HKLM\\.json_\\d{14}(_\\d+)?$")).match(added).hasMatch()) << added.toStdString();
    QFile f(QDir(registryDir()).filePath(added));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), damaged);
    kept << added;
  }
}
