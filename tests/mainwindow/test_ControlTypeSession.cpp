// The multi-user session-type watch: logind's record of the session, the restart once the
// session has become a remote-desktop session, the ends without a restart, and the program's
// thread factory giving the watch.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "UN_ControlTypeSession.h"
#include "UN_MainFormServices.h"

namespace {

// ASSERT_TRUE returns from this helper, not from the test that called it, so a failed open marks
// the test as failed while its body runs on. The QFile destructor closes the file, so the record
// is complete on disk when the helper returns.
void writeRecord(const QString& Folder, const QString& Name, const QByteArray& Text) {
  QFile f(Folder + QLatin1Char('/') + Name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Text);
}

TEST(SessionRecord, RemoteOnlyWhenLogindMarksIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  writeRecord(dir.path(), QStringLiteral("3"), "# This is private data.\nUID=1000\nREMOTE=1\nTYPE=x11\n");
  writeRecord(dir.path(), QStringLiteral("4"), "UID=1000\nREMOTE=0\nTYPE=x11\n");
  writeRecord(dir.path(), QStringLiteral("5"), "UID=1000\nTYPE=x11\n");
  // Near misses: a longer key that begins with REMOTE, and a value that begins with 1. A search
  // for the bare text "REMOTE=1" would find it in "REMOTE=10" and wrongly report session 6 as
  // remote.
  writeRecord(dir.path(), QStringLiteral("6"), "REMOTE_HOST=1\nREMOTE=10\n");
  QDir(dir.path()).mkdir(QStringLiteral("sub"));
  // This record exists and says REMOTE=1, so the false expected for "sub/7" can come only from
  // refusing a session name that leads into another folder.
  writeRecord(dir.path() + QStringLiteral("/sub"), QStringLiteral("7"), "REMOTE=1\n");
  const std::pair<const char*, bool> cases[] = {{"3", true}, {"4", false}, {"5", false}, {"6", false},
                                                {"99", false}, {"", false}, {"sub/7", false}, {"../3", false}};
  for (const auto& [session, remote] : cases)
    EXPECT_EQ(GF_SessionIsRemote(dir.path(), QString::fromLatin1(session)), remote) << session;
}

struct Watch {
  std::atomic<int> looks{0};
  std::atomic<int> restarts{0};
  std::atomic<bool> remote{false};
  std::atomic<bool> closing{false};
  // The hooks capture this Watch by pointer, so it has to outlive the thread object; the tests
  // declare it first, which destroys it last. The counters are atomic because the test body polls
  // them while the watch runs.
  TTHControlTypeSession::TDeps deps() {
    TTHControlTypeSession::TDeps d;
    d.IsRemote = [this] {
      ++looks;
      return remote.load();
    };
    d.CloseAllTask = [this] { return closing.load(); };
    d.Restart = [this] { ++restarts; };
    d.PeriodMs = 20;
    d.StepMs = 5;
    return d;
  }
};

TEST(SessionTypeWatch, RestartsOnceWhenTheSessionBecomesRemote) {
  Watch w;
  TTHControlTypeSession t(w.deps());
  t.Start();
  // A few looks at the console session change nothing.
  while (w.looks.load() < 3) std::this_thread::yield();
  EXPECT_EQ(w.restarts.load(), 0);
  EXPECT_FALSE(t.Finished());
  w.remote = true;
  ASSERT_TRUE(t.Join(20000));
  EXPECT_EQ(w.restarts.load(), 1);
  EXPECT_FALSE(t._isRDP);
}

TEST(SessionTypeWatch, EndsWithoutRestartWhenTheWindowClosesOrItIsStopped) {
  for (const bool byClose : {true, false}) {
    Watch w;
    TTHControlTypeSession t(w.deps());
    t.Start();
    while (w.looks.load() < 1) std::this_thread::yield();
    if (byClose) w.closing = true;
    else t.Stop();
    ASSERT_TRUE(t.Join(20000)) << byClose;
    EXPECT_EQ(w.restarts.load(), 0) << byClose;
  }
}

TEST(SessionTypeWatch, AStoppedWatchEndsInsideItsWait) {
  Watch w;
  auto d = w.deps();
  // With an hour between looks, Join can succeed within its limit only if Stop is noticed during
  // the wait, which StepMs = 5 cuts into short steps.
  d.PeriodMs = 3600 * 1000;
  TTHControlTypeSession t(std::move(d));
  t.Start();
  t.Stop();
  ASSERT_TRUE(t.Join(20000));
  EXPECT_EQ(w.looks.load(), 0);
  EXPECT_EQ(w.restarts.load(), 0);
}

TEST(SessionTypeWatch, TheProgramsFactoryGivesTheWatch) {
  auto factory = MainFormProgramThreadFactory();
  auto t = factory->Create(TMainFormThreadKind::ControlTypeSession, IRemoteMainFormWeak{});
  ASSERT_NE(t, nullptr);
  // Without a window there is nothing to watch for: it ends at its first look.
  t->Start();
  EXPECT_TRUE(t->Join(20000));
  EXPECT_TRUE(t->Finished());
}

}  // namespace
