#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MachineId.h"
#include "MachineRoot.h"
#include "NamedEvent.h"
#include "NamedMutex.h"
#include "Registry.h"
#include "Services.h"
#include "TempRoot.h"

using namespace corvane::platform;

TEST(MachineRoot, FollowsEnvironmentAndKeepsEveryFolderBelowIt) {
  corvane::test::TempRoot root;
  EXPECT_EQ(machineRoot(), QDir(root.path()).absolutePath());
  EXPECT_TRUE(rootFromEnvironment());
  for (const QString& dir : {programDataDir(), logDir(), registryDir(), serviceDir(), runtimeDir(),
                             machineTempDir(), userDataDir(), userConfigDir(), userCacheDir(), userTempDir()}) {
    EXPECT_TRUE(dir.startsWith(root.path() + QLatin1Char('/'))) << dir.toStdString();
  }
  EXPECT_NE(userDataDir(), userConfigDir());
}

TEST(MachineRoot, TwoRootsAreTwoMachines) {
  QString first, second;
  {
    corvane::test::TempRoot a;
    first = programDataDir();
  }
  {
    corvane::test::TempRoot b;
    second = programDataDir();
  }
  EXPECT_NE(first, second);
}

TEST(MachineRoot, EnsureDirCreatesPrivateFoldersWithParents) {
  corvane::test::TempRoot root;
  const QString deep = joinPath(root.path(), QStringLiteral("a/b/c"));
  ASSERT_TRUE(ensureDir(deep));
  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(deep).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const QString shared = joinPath(root.path(), QStringLiteral("s"));
  ASSERT_TRUE(ensureDir(shared, true));
  ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u);
  EXPECT_TRUE(ensureDir(deep));  // existing folder
  EXPECT_FALSE(ensureDir(QString()));
}

// Another local user who makes our private folder first, or a folder above it, gets nothing:
// the folder is refused and nothing is made inside it.
TEST(MachineRoot, APrivateFolderAnotherUserCouldChangeIsRefused) {
  corvane::test::TempRoot root;
  const uid_t other = ::geteuid() + 4321;
  struct Case {
    const char* name;
    const char* folder;  // made before, with owner and mode below
    uid_t owner;
    mode_t mode;
    const char* asked;   // the private folder asked for
    bool usable;
  };
  const Case cases[] = {
      {"another user's folder open to all", "squat", other, 0777, "squat", false},
      {"another user's closed folder", "theirs", other, 0700, "theirs", false},
      {"our folder open to all", "open", ::geteuid(), 0777, "open", false},
      {"our folder writable by the group", "group", ::geteuid(), 0770, "group", false},
      {"below another user's folder", "corvane-x", other, 0777, "corvane-x/CorvaneRemoteTemp", false},
      {"below a sticky folder open to all", "sticky", ::geteuid(), 01777, "sticky/mine", true},
      {"our own folder", "mine", ::geteuid(), 0700, "mine", true},
      {"our own folder readable by others", "readable", ::geteuid(), 0755, "readable", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray made = QFile::encodeName(joinPath(root.path(), QString::fromLatin1(c.folder)));
    ASSERT_EQ(::mkdir(made.constData(), 0700), 0);
    ASSERT_EQ(::chown(made.constData(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(made.constData(), c.mode), 0);
    const QString asked = joinPath(root.path(), QString::fromLatin1(c.asked));
    EXPECT_EQ(ensureDir(asked), c.usable);
    EXPECT_EQ(isPrivateFolder(asked), c.usable);
    if (!c.usable && asked != QFile::decodeName(made)) { EXPECT_FALSE(QFileInfo::exists(asked)); }
  }
  // A link in the way counts only when this user or root could have made it.
  ASSERT_EQ(::symlink(QFile::encodeName(joinPath(root.path(), "mine")).constData(),
                      QFile::encodeName(joinPath(root.path(), "link")).constData()), 0);
  EXPECT_TRUE(isPrivateFolder(joinPath(root.path(), "link")));
  ASSERT_EQ(::lchown(QFile::encodeName(joinPath(root.path(), "link")).constData(), other, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(isPrivateFolder(joinPath(root.path(), "link")));
  EXPECT_FALSE(ensureDir(joinPath(root.path(), "link/below")));
  // Shared folders keep what they were.
  EXPECT_TRUE(ensureDir(joinPath(root.path(), "squat"), true));
}

TEST(MachineRoot, JoinPathPutsOneSlash) {
  struct Case { const char* a; const char* b; const char* joined; };
  const Case cases[] = {
      {"/x", "y", "/x/y"}, {"/x/", "/y", "/x/y"}, {"/", "y", "/y"}, {"", "y", "y"}, {"/x", "", "/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joinPath(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), QString::fromLatin1(c.joined)) << c.a << "+" << c.b;
}

// Everything below the root that is neither a socket nor a shared-memory stand-in.
static QStringList groupOrWorldWritable(const QString& top) {
  QStringList found;
  QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
      found << QStringLiteral("%1 %2").arg(path).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
  }
  return found;
}

TEST(MachineRoot, WithUmaskZeroNothingCreatedIsWritableByOthers) {
  corvane::test::TempRoot root;
  const mode_t previous = ::umask(0);
  ASSERT_TRUE(ensureDir(joinPath(programDataDir(), QStringLiteral("a/b")), true));
  ASSERT_TRUE(ensureDir(joinPath(logDir(), QStringLiteral("client"))));
  const QString file = joinPath(programDataDir(), QStringLiteral("a/b/file.txt"));
  ASSERT_TRUE(writeFileAtomically(file, "one", 0644));
  ASSERT_TRUE(writeFileAtomically(file, "two", 0600));  // replaced, with the new mode
  ASSERT_TRUE(registry::writeString(RegHive::LocalMachine, QStringLiteral("SOFTWARE\\Corvane"), QStringLiteral("v"), QStringLiteral("1")));
  ASSERT_TRUE(registry::writeString(RegHive::CurrentUser, QStringLiteral("SOFTWARE\\Corvane"), QStringLiteral("v"), QStringLiteral("1")));
  ServiceConfig c;
  c.name = QStringLiteral("CorvaneService");
  c.binaryPath = QStringLiteral("/bin/true");
  ASSERT_TRUE(services::install(c));
  EXPECT_FALSE(machineId().isEmpty());
  NamedMutex mutex(QStringLiteral("Global\\UmaskTest"));
  EXPECT_TRUE(mutex.isValid());
  auto event = NamedEvent::create(QStringLiteral("Global\\UmaskEvent"), true, false);
  EXPECT_NE(event, nullptr);
  ::umask(previous);

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("two"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(joinPath(logDir(), QStringLiteral("client"))).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(QDir(joinPath(programDataDir(), QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("file.txt")}));  // no temporary file left
  EXPECT_EQ(groupOrWorldWritable(root.path()), QStringList());
}
