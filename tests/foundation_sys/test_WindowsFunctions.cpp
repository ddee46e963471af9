/*
 * Checks the account control switch, elevation, file access for everyone, logon names, error names
 * and the lock state. Settings and files live under a TempRoot, so the machine's own are left
 * alone. Results that depend on the effective user are checked for root and for an ordinary user,
 * and one run covers just one of the two.
 */
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Processes.h"
#include "Registry.h"
#include "TempRoot.h"
#include "UN_WindowsFunctions.h"

namespace pf = corvane::platform;

namespace {
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
  return st.st_mode & 07777;
}
}  // namespace

TEST(WindowsFunctions, UserAccountControl) {
  // Only the value 1 means on: a missing value, 0 and 2 count as off.
  EXPECT_FALSE(WF_UACEnabledFromValue(std::nullopt));
  EXPECT_TRUE(WF_UACEnabledFromValue(1u));
  EXPECT_FALSE(WF_UACEnabledFromValue(0u));
  EXPECT_FALSE(WF_UACEnabledFromValue(2u));

  corvane::test::TempRoot root;
  EXPECT_FALSE(WF_IsUACEnabled());
  const QString key = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
  ASSERT_TRUE(pf::registry::writeDWord(pf::RegHive::LocalMachine, key, QStringLiteral("EnableLUA"), 1));
  EXPECT_TRUE(WF_IsUACEnabled());
  // The answer changes with the written value, so the setting is read at each call and not
  // remembered from the first.
  ASSERT_TRUE(pf::registry::writeDWord(pf::RegHive::LocalMachine, key, QStringLiteral("EnableLUA"), 2));
  EXPECT_FALSE(WF_IsUACEnabled());
}

TEST(WindowsFunctions, ElevationFollowsTheEffectiveUser) {
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(WF_IsProcessElevated(), root);
  EXPECT_EQ(WF_IsElevatedAsSystem(), root);
  if (root) {
    EXPECT_TRUE(WF_IsUserAdmin());
  }
  WF_EnableAllTokenPrivileges();  // nothing to do, and nothing breaks
}

TEST(WindowsFunctions, AccessForEveryoneNeverMakesWritable) {
  corvane::test::TempRoot root;
  EXPECT_FALSE(WF_SettaPermessiPieniEveryone(root.path() + QStringLiteral("/missing")));
  struct Case {
    const char* name;
    bool dir;
    mode_t before, after;
  };
  // The call opens reading to everyone and takes writing from group and others: 0600 becomes 0644,
  // and 0666 comes down to 0644 too. A program its owner can execute ends at 0755, as do the
  // folders.
  const Case cases[] = {
      {"private.txt", false, 0600, 0644},
      {"program", false, 0700, 0755},
      {"open.txt", false, 0666, 0644},
      {"folder", true, 0700, 0755},
      {"shared", true, 0777, 0755},
  };
  for (const Case& c : cases) {
    const QString path = root.path() + QLatin1Char('/') + QString::fromLatin1(c.name);
    const QByteArray native = QFile::encodeName(path);
    // The modes given at creation do not matter. They are subject to the umask, so chmod() sets
    // the exact starting mode afterwards.
    if (c.dir) {
      ::mkdir(native.constData(), 0700);
    } else {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::chmod(native.constData(), c.before);
    EXPECT_TRUE(WF_SettaPermessiPieniEveryone(path)) << c.name;
    EXPECT_EQ(modeOf(path), c.after) << c.name;
  }
}

TEST(WindowsFunctions, LogonNamesAndErrorNames) {
  struct Case {
    const char* entry;
    const char* unpacked;
    const char* user;
    const char* domain;
  };
  // The entry is split at its first backslash, so "a\b\c" gives domain "a" and user "b\c". Without
  // a backslash the unpacked domain is used. A leading backslash counts as an empty domain, so "X"
  // is not used for "\mario".
  const Case cases[] = {
      {"OFFICE\\mario", "", "mario", "OFFICE"},
      {"mario", "WORKGROUP", "mario", "WORKGROUP"},
      {"\\mario", "X", "mario", ""},
      {"a\\b\\c", "", "b\\c", "a"},
  };
  for (const Case& c : cases) {
    QString user, domain;
    WF_SplitLogonName(QString::fromLatin1(c.entry), QString::fromLatin1(c.unpacked), user, domain);
    EXPECT_EQ(user, QString::fromLatin1(c.user));
    EXPECT_EQ(domain, QString::fromLatin1(c.domain));
  }
  EXPECT_EQ(WF_CredUIErrorName(87), QStringLiteral("ERROR_INVALID_PARAMETER"));
  EXPECT_EQ(WF_CredUIErrorName(1004), QStringLiteral("ERROR_INVALID_FLAGS"));
  // The spelling with three Rs is the text the function returns, here and for the unknown code 5,
  // and must be matched as it is.
  EXPECT_EQ(WF_CredUIErrorName(1223), QStringLiteral("ERRROR_CANCELLED"));
  EXPECT_EQ(WF_CredUIErrorName(1312), QStringLiteral("ERROR_NO_SUCH_LOGON_SESSION"));
  EXPECT_EQ(WF_CredUIErrorName(5), QStringLiteral("ERRROR_UNKNOW"));
}

TEST(WindowsFunctions, RunAsAdmin) {
  // An ordinary user gets 50 and the root cases are left out. As root, 2 reports a missing program
  // and 0 a successful start.
  if (::geteuid() != 0) {
    EXPECT_EQ(WF_RunAsAdmin(QStringLiteral(VERSIONED_PEER), QStringLiteral("1"), 0), 50u);
    return;
  }
  EXPECT_EQ(WF_RunAsAdmin(QStringLiteral("/nonexistent/program"), QString(), 0), 2u);
  EXPECT_EQ(WF_RunAsAdmin(QStringLiteral(VERSIONED_PEER), QStringLiteral("exit 0"), 0), 0u);
}

TEST(WindowsFunctions, LockStateWithoutADisplay) {
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  QString state;
  // Without a display the session is reported as locked, the opposite of the answer on a working
  // display.
  EXPECT_TRUE(WF_GetLockScreenState(state));
  EXPECT_EQ(state, QStringLiteral("Session_Locked"));
  if (!display.isEmpty()) qputenv("DISPLAY", display);
}
