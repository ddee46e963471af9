/*
 * Checks where the machine root and its folders lie, and which folders are used, made or refused,
 * on a real file system. A temporary root stands in for the machine; owners, modes and links are
 * set below it with system calls, and the resulting paths go to the functions under test. Where a
 * refusal gives a reason, only its end is compared, because the path begins with the temporary
 * folder. Giving folders to another user takes root, so some tests cannot pass without it. The
 * last test needs no folders and works on the text of the record alone.
 */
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
    // The slash matters: without it the root itself, or a neighbour whose name merely begins with
    // the root's, would pass as being below it.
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
  // For a shared folder only the write bit for everyone is checked; the other bits are left open
  // here.
  EXPECT_EQ(st.st_mode & 0002, 0u);
  EXPECT_TRUE(ensureDir(deep));  // existing folder
  EXPECT_FALSE(ensureDir(QString()));
}

// Another local user who makes our private folder first, or a folder above it, gets nothing:
// the folder is refused and nothing is made inside it.
TEST(MachineRoot, APrivateFolderAnotherUserCouldChangeIsRefused) {
  corvane::test::TempRoot root;
  // The offset makes this a user other than the one running the test; run as root it is 4321,
  // which is not root either.
  const uid_t other = ::geteuid() + 4321;
  struct Case {
    const char* name;
    const char* folder;  // made before, with owner and mode below
    uid_t owner;
    mode_t mode;
    const char* asked;   // the private folder asked for
    // Expected of both ensureDir and isPrivateFolder, which must agree on every case.
    bool usable;
  };
  // What counts is who can change a folder, so 0755 passes although others can read it, while 0770
  // fails. The sticky folder passes as a parent because in a 01777 folder, as in /tmp, other users
  // cannot rename or delete an entry that is not theirs.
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
    // The folder is made closed and gets its final mode last, by chmod: the mode given to mkdir is
    // cut by the umask, so 0777 would usually come out as 0755. The group of -1 in chown leaves
    // the group as it is.
    ASSERT_EQ(::mkdir(made.constData(), 0700), 0);
    ASSERT_EQ(::chown(made.constData(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(made.constData(), c.mode), 0);
    const QString asked = joinPath(root.path(), QString::fromLatin1(c.asked));
    EXPECT_EQ(ensureDir(asked), c.usable);
    EXPECT_EQ(isPrivateFolder(asked), c.usable);
    // Only a folder asked for below the prepared one can be checked for absence, as with
    // corvane-x/CorvaneRemoteTemp; where both are the same, the test itself made it.
    if (!c.usable && asked != QFile::decodeName(made)) { EXPECT_FALSE(QFileInfo::exists(asked)); }
  }
  // A link in the way counts only when this user or root could have made it.
  ASSERT_EQ(::symlink(QFile::encodeName(joinPath(root.path(), "mine")).constData(),
                      QFile::encodeName(joinPath(root.path(), "link")).constData()), 0);
  EXPECT_TRUE(isPrivateFolder(joinPath(root.path(), "link")));
  // lchown changes the link and not its target, so "mine" still belongs to this user and the owner
  // of the link alone turns the answer.
  ASSERT_EQ(::lchown(QFile::encodeName(joinPath(root.path(), "link")).constData(), other, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(isPrivateFolder(joinPath(root.path(), "link")));
  EXPECT_FALSE(ensureDir(joinPath(root.path(), "link/below")));
  // Shared folders keep what they were.
  EXPECT_TRUE(ensureDir(joinPath(root.path(), "squat"), true));
}

// The machine root of a copy run as root for another user: used only when nobody but root can
// change it, nor a folder above it or a link on the way, nor the folders below it that root
// writes first. A missing one is made only where nobody else can make it first.
TEST(MachineRoot, ARootForRootIsOneOnlyRootCanChange) {
  ASSERT_EQ(::geteuid(), 0u) << "gives folders to another user";
  corvane::test::TempRoot base;
  const uid_t other = 4321;
  // Makes one folder with the given owner and mode. The parent must exist already, so "theirs" has
  // to come before "theirs/ours".
  const auto folder = [&](const char* name, uid_t owner, mode_t mode) {
    const QByteArray path = QFile::encodeName(joinPath(base.path(), QString::fromLatin1(name)));
    return ::mkdir(path.constData(), 0700) == 0 && ::chown(path.constData(), owner, owner) == 0 &&
           ::chmod(path.constData(), mode) == 0;
  };
  // The target is written as a full path below the base, and the link itself gets the owner,
  // whoever owns the target.
  const auto link = [&](const char* name, const char* target, uid_t owner) {
    const QByteArray path = QFile::encodeName(joinPath(base.path(), QString::fromLatin1(name)));
    return ::symlink(QFile::encodeName(joinPath(base.path(), QString::fromLatin1(target))).constData(), path.constData()) == 0 &&
           ::lchown(path.constData(), owner, owner) == 0;
  };
  ASSERT_TRUE(folder("ours", 0, 0755));
  ASSERT_TRUE(folder("theirs", other, 0755));
  ASSERT_TRUE(folder("theirs/ours", 0, 0755));
  ASSERT_TRUE(folder("open", 0, 0777));
  ASSERT_TRUE(link("their-link", "ours", other));
  ASSERT_TRUE(link("our-link", "theirs/ours", 0));
  ASSERT_TRUE(folder("with-data", 0, 0755));
  ASSERT_TRUE(folder("with-data/ProgramData", other, 0755));
  ASSERT_TRUE(folder("made", 0, 0755));
  // Gives, for example, the ending "/theirs belongs to user 4321".
  const QString theirs = QStringLiteral(" belongs to user %1").arg(other);
  struct Case {
    const char* name;
    const char* root;
    bool usable;
    QString why;  // the end of the reason given
  };
  // The reason names the place that fails, not the root asked for. "our-link" is root's own and
  // passes, but it leads through "theirs", so "theirs" is named. "with-data" is fine in itself and
  // fails for the ProgramData folder below it.
  const Case cases[] = {
      {"a folder of root's", "ours", true, QString()},
      {"another user's folder", "theirs", false, QStringLiteral("/theirs") + theirs},
      {"a folder of root's in another user's folder", "theirs/ours", false, QStringLiteral("/theirs") + theirs},
      {"a folder of root's that everyone may write", "open", false, QStringLiteral("/open may be written by other users")},
      {"another user's link to a folder of root's", "their-link", false, QStringLiteral("/their-link is a link of user 4321")},
      {"root's link into another user's folder", "our-link", false, QStringLiteral("/theirs") + theirs},
      {"program data of another user's below", "with-data", false, QStringLiteral("/with-data/ProgramData") + theirs},
      {"a missing root below a folder of root's", "made/new/root", true, QString()},
      {"a missing root below another user's folder", "theirs/new/root", false, QStringLiteral("/theirs") + theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString root = joinPath(base.path(), QString::fromLatin1(c.root));
    ::setenv(kRootEnvVar, QFile::encodeName(root).constData(), 1);
    resetForTests();
    QString why;
    EXPECT_EQ(noOtherUserCanChangeMachineRoot(&why), c.usable) << why.toStdString();
    if (!c.usable) {
      EXPECT_TRUE(why.endsWith(c.why)) << why.toStdString();
      continue;
    }
    struct stat st {};
    {
      // For "made/new/root" this also shows that the check has created the missing root, owned by
      // root and with 0755 whatever the umask; "ours" had both from the start.
      ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
  }
  // Nothing was made in another user's folder.
  EXPECT_FALSE(QFileInfo::exists(joinPath(base.path(), "theirs/new")));
}

TEST(MachineRoot, JoinPathPutsOneSlash) {
  struct Case { const char* a; const char* b; const char* joined; };
  // An empty part adds no slash: "" and "y" give "y", which stays relative, and "/x" and "" give
  // "/x".
  const Case cases[] = {
      {"/x", "y", "/x/y"}, {"/x/", "/y", "/x/y"}, {"/", "y", "/y"}, {"", "y", "y"}, {"/x", "", "/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joinPath(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), QString::fromLatin1(c.joined)) << c.a << "+" << c.b;
}

// Everything below the root that is neither a socket nor a shared-memory stand-in.
static QStringList groupOrWorldWritable(const QString& top) {
  QStringList found;
  // Hidden and system entries are asked for by name, since the iterator would leave them out
  // otherwise. The top folder itself is not among the results.
  QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    // lstat looks at the link and not at what it points to. Links are skipped because on Linux
    // their mode reads 0777 and would always be reported. An entry that has gone since it was
    // listed is passed over.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    // One of the two bits is enough. A file of mode 0664 is listed as its path followed by 0664,
    // in octal and padded to four digits, so a failure shows what is wrong.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
      found << QStringLiteral("%1 %2").arg(path).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
  }
  return found;
}

TEST(MachineRoot, WithUmaskZeroNothingCreatedIsWritableByOthers) {
  corvane::test::TempRoot root;
  // With a umask of zero nothing is taken off the modes the code asks for, so a mode that is too
  // wide shows up instead of being hidden by the usual 022. The umask belongs to the whole process
  // and is put back once everything has been created.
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
  // The mutex lives until the end of the test, so whatever it keeps below the root is still there
  // when the tree is searched.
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
  // The mode is that of the second write; had the replaced file kept its first one, this would be
  // 0644.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(joinPath(logDir(), QStringLiteral("client"))).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Hidden files are listed too, so a leftover whose name begins with a dot would be seen.
  EXPECT_EQ(QDir(joinPath(programDataDir(), QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("file.txt")}));  // no temporary file left
  EXPECT_EQ(groupOrWorldWritable(root.path()), QStringList());
}

// The machine root the service starts a user's program on: the one recorded for that user, when
// it is a folder of that user that nobody but root and that user can change; none recorded, the
// program's own default (empty); any other recorded folder refused, with the reason.
TEST(MachineRoot, AUsersRootForTheServiceIsAFolderOnlyThatUserCanChange) {
  ASSERT_EQ(::geteuid(), 0u) << "gives folders to other users";
  corvane::test::TempRoot base;
  // The base belongs to root and nobody else can write to it, so each verdict below comes from the
  // prepared folders and not from the one above them.
  ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
  const uid_t person = 4321, other = 4322;
  const auto folder = [&](const char* name, uid_t owner, mode_t mode) {
    const QByteArray path = QFile::encodeName(joinPath(base.path(), QString::fromLatin1(name)));
    return ::mkdir(path.constData(), 0700) == 0 && ::chown(path.constData(), owner, owner) == 0 &&
           ::chmod(path.constData(), mode) == 0;
  };
  ASSERT_TRUE(folder("own", person, 0700));
  ASSERT_TRUE(folder("roots", 0, 0755));
  ASSERT_TRUE(folder("theirs", other, 0755));
  // The user owns this folder, but the owner of "theirs" could rename it and put another in its
  // place, which is why it must be refused.
  ASSERT_TRUE(folder("theirs/own", person, 0700));
  ASSERT_TRUE(folder("shared", person, 0775));
  ASSERT_TRUE(folder("others", other, 0700));
  ASSERT_TRUE(::symlink(QFile::encodeName(joinPath(base.path(), "own")).constData(),
                        QFile::encodeName(joinPath(base.path(), "their-link")).constData()) == 0 &&
              ::lchown(QFile::encodeName(joinPath(base.path(), "their-link")).constData(), other, other) == 0);
  const QString file = joinPath(base.path(), "file");
  ASSERT_TRUE(writeFileAtomically(file, "x", 0600));
  ASSERT_EQ(::chown(QFile::encodeName(file).constData(), person, person), 0);
  // An empty chosen root stands for two outcomes: nothing recorded, where the reason is empty too,
  // and a refusal, where the reason is given.
  struct Case {
    const char* name;
    QString recorded;
    QString chosen;
    QString why;  // the end of the reason given
  };
  const QString at = base.path();
  // The path "/roots/../own" leads to the very folder that is accepted as "/own"; it is refused
  // for its spelling alone, as is the relative "own".
  const Case cases[] = {
      {"none recorded", QString(), QString(), QString()},
      {"the user's own folder", at + "/own", at + "/own", QString()},
      {"root's folder", at + "/roots", QString(), "/roots belongs to user 0"},
      {"another user's folder", at + "/others", QString(), QStringLiteral("/others belongs to user %1").arg(other)},
      {"the user's folder in another user's", at + "/theirs/own", QString(), QStringLiteral("/theirs belongs to user %1").arg(other)},
      {"the user's folder its group may write", at + "/shared", QString(), "/shared may be written by other users"},
      {"another user's link to the user's folder", at + "/their-link", QString(), QStringLiteral("/their-link is a link of user %1").arg(other)},
      {"a file of the user's", file, QString(), "/file is no folder"},
      {"a missing folder", at + "/missing", QString(), "/missing does not exist"},
      {"a relative path", "own", QString(), "own is not a clean absolute path"},
      {"a path with dots", at + "/roots/../own", QString(), "/roots/../own is not a clean absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text put in beforehand shows that the reason is cleared when there is nothing to refuse,
    // and not merely left alone.
    QString why = QStringLiteral("untouched");
    EXPECT_EQ(userRootForService(person, c.recorded, &why), c.chosen);
    if (c.why.isEmpty())
      EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    else
      EXPECT_TRUE(why.endsWith(c.why)) << why.toStdString();
  }
}

// Each user's line of the record: put in place of the earlier one, the other users' kept.
TEST(MachineRoot, TheRecordKeepsOneRootPerUser) {
  QByteArray text = withUserRoot({}, 1000, QStringLiteral("/home/a/root"));
  text = withUserRoot(text, 1001, QStringLiteral("/home/b/my root=x"));
  text = withUserRoot(text, 1000, QStringLiteral("/home/a/other"));
  // The second root of user 1000 removes that user's first line and is added at the end, so 1001
  // now comes first. The value of 1001 holds a space and a second equals sign: a line is split at
  // its first equals sign only, and the rest is the path.
  EXPECT_EQ(text, QByteArray("1001=/home/b/my root=x\n1000=/home/a/other\n"));
  EXPECT_EQ(recordedUserRoot(text, 1000), QStringLiteral("/home/a/other"));
  EXPECT_EQ(recordedUserRoot(text, 1001), QStringLiteral("/home/b/my root=x"));
  // Another uid that begins with the same digits has no line.
  EXPECT_EQ(recordedUserRoot(text, 100), QString());
  // The other way round: 10001 begins with the digits of 1000, which has a line, and must not be
  // given that one.
  EXPECT_EQ(recordedUserRoot(text, 10001), QString());
}
