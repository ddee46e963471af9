#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PeerProcess.h"
#include "Processes.h"
#include "TempRoot.h"

using namespace corvane::platform;

TEST(Processes, ListFindAndParent) {
  auto self = processInfo(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->parentPid, ::getppid());
  EXPECT_EQ(self->uid, ::getuid());
  EXPECT_EQ(QFileInfo(self->exePath).canonicalFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());

  // The name matches the file name or the whole path, ignoring case.
  EXPECT_TRUE(processMatchesName(*self, self->name.toUpper()));
  EXPECT_TRUE(processMatchesName(*self, self->exePath));
  EXPECT_FALSE(processMatchesName(*self, self->name + QStringLiteral("_bk")));
  bool found = false;
  for (const ProcessInfo& p : findProcessesByName(self->name)) found |= p.pid == ::getpid();
  EXPECT_TRUE(found);
  EXPECT_FALSE(processExists(0));
  EXPECT_FALSE(processInfo(-5));
  EXPECT_EQ(QFileInfo(ownExecutablePath()).canonicalFilePath(), QFileInfo(self->exePath).canonicalFilePath());
  EXPECT_FALSE(processIsTraced());
}

TEST(Processes, StartWaitAndExitCodes) {
  LaunchOptions o;
  o.program = QStringLiteral("/bin/sh");
  o.arguments << QStringLiteral("-c") << QStringLiteral("exit 7");
  qint64 pid = 0;
  ASSERT_TRUE(startProcess(o, &pid));
  int code = -1;
  EXPECT_TRUE(waitForChild(pid, 5000, &code));
  EXPECT_EQ(code, 7);

  // The shell hands its process over: a child of it would outlive the test for five seconds.
  o.arguments = {QStringLiteral("-c"), QStringLiteral("exec sleep 5")};
  ASSERT_TRUE(startProcess(o, &pid));
  EXPECT_TRUE(isChildOf(pid, ::getpid()));
  EXPECT_FALSE(waitForProcessesToExit({pid}, 100));
  EXPECT_TRUE(terminateProcess(pid));
  EXPECT_TRUE(waitForProcessesToExit({pid}, 3000));  // the ended child counts as gone
  EXPECT_FALSE(processExists(pid));
  EXPECT_TRUE(waitForProcessesToExit({}, 0));

  LaunchOptions missing;
  missing.program = QStringLiteral("/nonexistent/program");
  QString error;
  EXPECT_FALSE(startProcess(missing, &pid, &error));
  EXPECT_FALSE(error.isEmpty());

  EXPECT_FALSE(terminateProcess(::getpid()));
  EXPECT_FALSE(terminateProcess(1));
}

TEST(Processes, ChildOfAJobEndsWhenItsParentIsKilled) {
  corvane::test::TempRoot root;
  corvane::test::PeerProcess parent(root.path(), {QStringLiteral("child")});
  ASSERT_TRUE(parent.readUntil(QStringLiteral("child")));
  const qint64 child = parent.value(QStringLiteral("child")).toLongLong();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(processExists(child));
  EXPECT_TRUE(isChildOf(child, parent.pid()));
  parent.kill();
  EXPECT_TRUE(waitForProcessesToExit({child}, 5000));
}

TEST(Processes, JobEndsAllItsProcesses) {
  LaunchOptions o;
  o.program = QStringLiteral("/bin/sleep");
  o.arguments << QStringLiteral("30");
  o.jobName = QStringLiteral("TestJob");
  qint64 a = 0, b = 0;
  ASSERT_TRUE(startProcess(o, &a));
  ASSERT_TRUE(startProcess(o, &b));
  EXPECT_EQ(::getpgid(pid_t(a)), ::getpgid(pid_t(b)));
  EXPECT_NE(::getpgid(pid_t(a)), ::getpgid(0));
  endJob(QStringLiteral("TestJob"));
  EXPECT_TRUE(waitForProcessesToExit({a, b}, 5000));
}

// A wait for a child that its owner gives up (the owner ends) returns at once, not when its
// time has passed; the child it leaves is reaped once it ends, without a waiter.
TEST(Processes, AnAbandonedWaitForAChildEndsAtOnce) {
  LaunchOptions o;
  o.program = QStringLiteral("/bin/sh");
  o.arguments << QStringLiteral("-c") << QStringLiteral("exec sleep 60");
  qint64 pid = 0;
  ASSERT_TRUE(startProcess(o, &pid));
  std::atomic<bool> abandon{false}, returned{false};
  bool ended = true;
  std::thread waiter([&] {
    int code = -1;
    ended = waitForChild(pid, 120000, &code, [&] { return abandon.load(); });
    returned = true;
  });
  EXPECT_FALSE(waitForProcessesToExit({pid}, 50));
  abandon = true;
  waiter.join();
  EXPECT_FALSE(ended);
  EXPECT_TRUE(returned);
  EXPECT_TRUE(terminateProcess(pid));
  EXPECT_TRUE(waitForProcessesToExit({pid}, 20000));
}

TEST(Processes, StartForAnotherUserWithADisplay) {
  LaunchOptions o;
  o.program = QStringLiteral("/bin/sh");
  o.arguments << QStringLiteral("-c") << QStringLiteral("test \"$(id -u)\" = 65534 && test \"$DISPLAY\" = :77 && test \"$HOME\" != \"\"");
  o.runAsUid = 65534;
  o.display = QStringLiteral(":77");
  o.workingDir = QStringLiteral("/");
  qint64 pid = 0;
  QString error;
  if (::geteuid() != 0) {
    EXPECT_FALSE(startProcess(o, &pid, &error));  // only root may
    EXPECT_FALSE(error.isEmpty());
    return;
  }
  ASSERT_TRUE(startProcess(o, &pid, &error)) << error.toStdString();
  int code = -1;
  ASSERT_TRUE(waitForChild(pid, 5000, &code));
  EXPECT_EQ(code, 0);
}

// Transfers that end together each give their memory back at the same moment; with those as
// the process's first trims (each round a fresh process), the trims must not walk the
// allocator's state while another sets it up.
TEST(Processes, FreeMemoryGoesBackFromManyThreadsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 10; ++round) {
    EXPECT_EXIT(
        {
          std::atomic<bool> go{false};
          std::vector<std::thread> threads;
          for (int i = 0; i < 16; ++i)
            threads.emplace_back([&go] {
              while (!go.load()) std::this_thread::yield();
              releaseFreeMemory();
            });
          go.store(true);
          for (auto& t : threads) t.join();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

namespace {

// True once Condition holds, looked at every 20 ms for at most Ms.
template <typename F>
bool waitUntil(F Condition, int Ms) {
  const QDeadlineTimer deadline(Ms);
  while (!Condition()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

// The state letter /proc shows for a process ('T' once stopped); 0 when it is gone.
char processState(qint64 Pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(Pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray stat = f.readAll();
  const qsizetype close = stat.lastIndexOf(')');
  return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

// A child of this process running Name; 0 when there is none.
qint64 childNamed(const QString& Name) {
  for (const ProcessInfo& p : listProcesses())
    if (p.parentPid == ::getpid() && p.name == Name) return p.pid;
  return 0;
}

}  // namespace

// The program run as root keeps the standard error pkexec had, and a `cat` of this user reads
// it on. pkexec is a stand-in here that does its part (past its own switch, every descriptor
// above 2 closed, then the program), so the program keeps what this process gave it. Whatever
// becomes of that `cat` (it ends, or it is stopped), the program run as root goes on: it writes
// far more than a pipe holds to its standard error, and ends normally.
TEST(Processes, TheProgramRunAsRootGoesOnWhateverBecomesOfTheReaderOfItsErrorOutput) {
  corvane::test::TempRoot root;
  const QString bin = root.path() + QStringLiteral("/bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  QFile pkexec(bin + QStringLiteral("/pkexec"));
  ASSERT_TRUE(pkexec.open(QIODevice::WriteOnly));
  pkexec.write(
      "#!/usr/bin/perl\n"
      "use POSIX ();\n"
      "shift if @ARGV && $ARGV[0] eq '--disable-internal-agent';\n"
      "POSIX::close($_) for 3 .. 1023;\n"
      "exec { $ARGV[0] } @ARGV or exit 127;\n");
  pkexec.close();
  ASSERT_TRUE(pkexec.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin) + ':' + path);

  // The program run as root: a line, then, once told, 256 KiB at once, then its normal end.
  const QString program = QStringLiteral(
      "echo started >&2; while [ ! -e \"$0\" ]; do sleep 0.05; done; printf '%0262144d' 0 >&2; exit 0");
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"the reader ended", SIGKILL}, {"the reader stopped", SIGSTOP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString go = root.path() + QStringLiteral("/go-%1").arg(c.signal);
    const QString said = root.path() + QStringLiteral("/said-%1").arg(c.signal);
    // This process's standard error is a file while the start runs: the `cat` writes there.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(said).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    const ElevatedStart start = startElevated(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), program, go}, {});
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ASSERT_TRUE(start.started) << start.error.toStdString();
    // While the reader is there, the words reach this process's standard error.
    EXPECT_TRUE(waitUntil(
        [&] {
          QFile f(said);
          return f.open(QIODevice::ReadOnly) && f.readAll().contains("started");
        },
        30000));
    qint64 cat = 0;
    ASSERT_TRUE(waitUntil([&] { return (cat = childNamed(QStringLiteral("cat"))) != 0; }, 30000));
    ASSERT_EQ(::kill(pid_t(cat), c.signal), 0);
    ASSERT_TRUE(waitUntil([&] { const char s = processState(cat); return s == 0 || s == 'Z' || s == 'T' || s == 't'; }, 30000));
    QFile(go).open(QIODevice::WriteOnly);
    int code = -1;
    const bool ended = waitForChild(start.pid, 30000, &code);
    ::kill(pid_t(cat), SIGKILL);
    ::kill(pid_t(cat), SIGCONT);
    if (!ended) {
      ::kill(pid_t(start.pid), SIGKILL);
      waitForChild(start.pid, 30000, nullptr);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(waitForProcessesToExit({cat}, 30000));
  }
  qputenv("PATH", path);
}
