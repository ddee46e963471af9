// Several writers on one file at the same time: two processes and two threads of this one,
// each with a TDBUser of its own, write settings and history; nothing is lost and a key
// written by all of them keeps one row.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "DbTestSupport.h"

using dbtest::DbRoot;

namespace {

const QByteArray kKey = dbtest::defaultKey();
constexpr int kRounds = 40;

// Returns 0 when every write of this writer went through.
int writeMany(const QString& folder, const QString& who) {
  try {
    TDBUser db(folder);
    if (!db.ConnectDBNoCreate().isEmpty()) return 2;
    for (int i = 0; i < kRounds; ++i) {
      const QString tag = QStringLiteral("%1_%2").arg(who).arg(i);
      db.SetConfigValue(QStringLiteral("K_") + tag, tag, i);
      db.SetConfigValue(QStringLiteral("Shared"), tag, i);
      db.InsertHistoryHostConnection(who + QString::number(i), tag, "", "", "", "", "", "", "", "", "", "", "1", "1",
                                     QStringLiteral("20260101000000"), "1", i, "");
      db.InsertHistoryHostConnection(QStringLiteral("same-host"), tag, "", "", "", "", "", "", "", "", "", "", "1", "1",
                                     QStringLiteral("20260101000000"), "1", i, "");
      db.InsertControlAction(who, tag, "", "", "", "", "", "", "", QStringLiteral("20260101000000"), "CONNECT");
      db.SetHostConfigValue(QStringLiteral("h"), QStringLiteral("BrowserLastDirectiory"), tag);
    }
    return 0;
  } catch (const std::exception&) {
    return 3;
  }
}

TEST(Concurrency, ProcessesAndThreadsLoseNothing) {
  DbRoot r;
  { ASSERT_EQ(r.open()->GetConfigValueN(QStringLiteral("DBPatch")), 2); }
  std::vector<pid_t> children;
  for (const char* who : {"procA", "procB"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(writeMany(r.folder(), QLatin1String(who)));
    children.push_back(pid);
  }
  int threadResults[2] = {-1, -1};
  std::thread t1([&] { threadResults[0] = writeMany(r.folder(), QStringLiteral("thrA")); });
  std::thread t2([&] { threadResults[1] = writeMany(r.folder(), QStringLiteral("thrB")); });
  t1.join();
  t2.join();
  EXPECT_EQ(threadResults[0], 0);
  EXPECT_EQ(threadResults[1], 0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const QString n = QString::number(4 * kRounds);
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM Configs WHERE Key LIKE 'K\\_%' ESCAPE '\\'"), n);
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(DISTINCT SValue) FROM Configs WHERE Key LIKE 'K\\_%' ESCAPE '\\'"), n);
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM Configs WHERE Key='Shared'"), QStringLiteral("1"));
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM History WHERE Host_id != 'same-host'"), n);
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM History WHERE Host_id = 'same-host'"), QStringLiteral("1"));
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM History_Control"), n);
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM HostsConfigs"), QStringLiteral("1"));
  EXPECT_FALSE(dbtest::hasPlainHeader(r.file()));
}

// Two processes that find no database and create it at the same moment: both end with a
// working database, the same one, and nothing is set aside as damaged.
TEST(Concurrency, TwoProcessesCreatingTheDatabaseAtOnceBothSucceed) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    DbRoot r;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(go[1]);
        char b;
        if (read(go[0], &b, 1) != 1) _exit(4);  // both start when the pipe closes... or a byte arrives
        try {
          TDBUser db(r.folder());
          if (!db.ConnectDB().isEmpty()) _exit(2);
          db.SetConfigValue(QStringLiteral("Creator%1").arg(c), QStringLiteral("yes"), c);
          _exit(db.GetConfigValueS(QStringLiteral("Creator%1").arg(c)) == QStringLiteral("yes") ? 0 : 5);
        } catch (const std::exception&) {
          _exit(3);
        }
      }
      children.push_back(pid);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(r.setAside(), QStringList());
    EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM Configs WHERE Key LIKE 'Creator%'"), QStringLiteral("2"));
  }
}

}  // namespace
