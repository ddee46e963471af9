#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "MachineRoot.h"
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

TEST(MachineRoot, JoinPathPutsOneSlash) {
  struct Case { const char* a; const char* b; const char* joined; };
  const Case cases[] = {
      {"/x", "y", "/x/y"}, {"/x/", "/y", "/x/y"}, {"/", "y", "/y"}, {"", "y", "y"}, {"/x", "", "/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joinPath(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), QString::fromLatin1(c.joined)) << c.a << "+" << c.b;
}
