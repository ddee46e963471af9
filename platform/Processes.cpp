#include "Processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "PlatformLog.h"
#include "Sessions.h"

extern char** environ;

namespace corvane::platform {

namespace {

// ---------------------------------------------------------------- /proc

std::optional<ProcessInfo> readProc(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.readAll();
  const qsizetype open = text.indexOf('(');
  const qsizetype close = text.lastIndexOf(')');
  if (open < 0 || close < open) return std::nullopt;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // fields[0] = state (field 3), fields[1] = ppid (4), fields[19] = starttime (22)
  if (fields.size() < 20) return std::nullopt;
  if (fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  ProcessInfo p;
  p.pid = pid;
  p.parentPid = fields[1].toLongLong();
  p.startTime = fields[19].toULongLong();
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Uid:")) {
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (!ids.isEmpty()) p.uid = uid_t(ids[0].toUInt());
        break;
      }
    }
  }
  p.exePath = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
  if (p.exePath.endsWith(QLatin1String(" (deleted)"))) p.exePath.chop(10);
  p.name = p.exePath.isEmpty() ? QString::fromLocal8Bit(text.mid(open + 1, close - open - 1))
                               : QFileInfo(p.exePath).fileName();
  return p;
}

// ---------------------------------------------------------------- launcher thread

class Launcher {
 public:
  static Launcher& instance() {
    static Launcher* l = new Launcher;  // lives as long as the process
    return *l;
  }
  // Runs f on the launcher thread and waits for its result.
  template <class F>
  auto run(F&& f) -> decltype(f()) {
    using R = decltype(f());
    std::mutex m;
    std::condition_variable done;
    std::optional<R> result;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back([&] {
        R r = f();
        std::lock_guard<std::mutex> l(m);
        result = r;
        done.notify_one();  // under the lock: the waiter cannot leave before this returns
      });
    }
    cv_.notify_one();
    std::unique_lock<std::mutex> lock(m);
    done.wait(lock, [&] { return result.has_value(); });
    return *result;
  }

  std::mutex jobsMutex;
  std::map<QString, pid_t> jobs;  // job name -> process group

 private:
  Launcher() {
    std::thread([this] {
      while (true) {
        std::function<void()> f;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          cv_.wait(lock, [this] { return !queue_.empty(); });
          f = std::move(queue_.front());
          queue_.pop_front();
        }
        f();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Children started without a waiter: reaped lazily so they do not stay as zombies.
std::mutex g_reapMutex;
std::set<pid_t> g_autoReap;

// A wait status as an exit code: the program's own, or 128 + the signal that ended it.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

void reapFinished() {
  std::lock_guard<std::mutex> lock(g_reapMutex);
  for (auto it = g_autoReap.begin(); it != g_autoReap.end();) {
    const pid_t r = ::waitpid(*it, nullptr, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD))
      it = g_autoReap.erase(it);
    else
      ++it;
  }
}

struct Prepared {
  std::vector<QByteArray> store;
  std::vector<char*> argv;
  std::vector<char*> envp;
  QByteArray workingDir;
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  int inheritFd = -1;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  bool ignoreSigpipe = false;
};

bool prepare(const LaunchOptions& o, Prepared* p, QString* error) {
  if (o.program.isEmpty()) {
    if (error) *error = QStringLiteral("no program");
    return false;
  }
  p->store.reserve(size_t(o.arguments.size()) + 64);
  p->store.push_back(QFile::encodeName(o.program));
  for (const QString& a : o.arguments) p->store.push_back(a.toLocal8Bit());
  const size_t argc = p->store.size();
  QStringList env;
  for (char** e = environ; e && *e; ++e) env << QString::fromLocal8Bit(*e);
  auto setVar = [&env](const QString& entry) {
    const QString key = entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
    env.erase(std::remove_if(env.begin(), env.end(), [&](const QString& x) { return x.startsWith(key); }), env.end());
    env << entry;
  };
  if (!o.display.isEmpty()) setVar(QStringLiteral("DISPLAY=") + o.display);
  if (o.runAsUid) {
    auto user = userById(*o.runAsUid);
    if (!user) {
      if (error) *error = QStringLiteral("unknown user %1").arg(*o.runAsUid);
      return false;
    }
    if (::geteuid() != 0 && *o.runAsUid != ::geteuid()) {
      if (error) *error = QStringLiteral("only root may start a program for another user");
      return false;
    }
    p->switchUser = *o.runAsUid != ::geteuid();
    p->uid = user->uid;
    p->gid = user->gid;
    int n = 64;
    p->groups.resize(size_t(n));
    const QByteArray name = user->name.toLocal8Bit();
    if (::getgrouplist(name.constData(), user->gid, p->groups.data(), &n) < 0) {
      p->groups.resize(size_t(n));
      ::getgrouplist(name.constData(), user->gid, p->groups.data(), &n);
    }
    p->groups.resize(size_t(std::max(n, 0)));
    if (p->switchUser) {
      setVar(QStringLiteral("HOME=") + user->home);
      setVar(QStringLiteral("USER=") + user->name);
      setVar(QStringLiteral("LOGNAME=") + user->name);
    }
  }
  for (const QString& e : o.environment) setVar(e);
  for (const QString& e : env) p->store.push_back(e.toLocal8Bit());
  for (size_t i = 0; i < argc; ++i) p->argv.push_back(p->store[i].data());
  p->argv.push_back(nullptr);
  for (size_t i = argc; i < p->store.size(); ++i) p->envp.push_back(p->store[i].data());
  p->envp.push_back(nullptr);
  p->workingDir = QFile::encodeName(o.workingDir);
  p->inheritFd = o.inheritFd;
  p->stdinFd = o.stdinFd;
  p->stdoutFd = o.stdoutFd;
  p->stderrFd = o.stderrFd;
  p->ignoreSigpipe = o.ignoreSigpipe;
  return true;
}

// In the child after fork: only async-signal-safe calls. Reports errno through `report`.
[[noreturn]] void execChild(const Prepared& p, int report, pid_t parent, pid_t group, bool endWithParent) {
  ::signal(SIGPIPE, p.ignoreSigpipe ? SIG_IGN : SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (group >= 0 && ::setpgid(0, group) != 0) ::setpgid(0, 0);
  if (p.switchUser) {
    if (::setgroups(p.groups.size(), p.groups.data()) != 0 || ::setgid(p.gid) != 0 || ::setuid(p.uid) != 0) {
      int e = errno;
      [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
      ::_exit(127);
    }
  }
  // After any change of user (which clears it), so the signal stays armed.
  if (endWithParent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
  }
  if (!p.workingDir.isEmpty() && ::chdir(p.workingDir.constData()) != 0) {
    int e = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
    ::_exit(127);
  }
  if (p.inheritFd >= 0) ::fcntl(p.inheritFd, F_SETFD, 0);
  if (p.stdinFd >= 0 && p.stdinFd != STDIN_FILENO) ::dup2(p.stdinFd, STDIN_FILENO);
  if (p.stdoutFd >= 0 && p.stdoutFd != STDOUT_FILENO) ::dup2(p.stdoutFd, STDOUT_FILENO);
  if (p.stderrFd >= 0 && p.stderrFd != STDERR_FILENO) ::dup2(p.stderrFd, STDERR_FILENO);
  ::execve(p.argv[0], p.argv.data(), p.envp.data());
  int e = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

QList<ProcessInfo> listProcesses() {
  reapFinished();
  QList<ProcessInfo> out;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& e : entries) {
    bool ok = false;
    const qint64 pid = e.toLongLong(&ok);
    if (!ok) continue;
    if (auto p = readProc(pid)) out << *p;
  }
  return out;
}

std::optional<ProcessInfo> processInfo(qint64 pid) {
  if (pid <= 0) return std::nullopt;
  reapFinished();
  return readProc(pid);
}

bool processIsTraced() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
  }
  return false;
}

QString ownExecutablePath() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

bool processExists(qint64 pid) { return processInfo(pid).has_value(); }

bool processMatchesName(const ProcessInfo& p, const QString& name) {
  if (name.isEmpty()) return false;
  return p.name.compare(name, Qt::CaseInsensitive) == 0 || p.exePath.compare(name, Qt::CaseInsensitive) == 0;
}

QList<ProcessInfo> findProcessesByName(const QString& name) {
  QList<ProcessInfo> out;
  for (const ProcessInfo& p : listProcesses())
    if (processMatchesName(p, name)) out << p;
  return out;
}

QStringList processArguments(qint64 pid) {
  if (pid <= 0) return {};
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray data = f.readAll();
  if (data.endsWith('\0')) data.chop(1);
  if (data.isEmpty()) return {};
  QStringList args;
  for (const QByteArray& a : data.split('\0')) args << QString::fromLocal8Bit(a);
  return args;
}

bool isChildOf(qint64 pid, qint64 parentPid) {
  auto p = processInfo(pid);
  return p && p->parentPid == parentPid;
}

bool waitForProcessesToExit(const QList<qint64>& pids, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
  while (true) {
    reapFinished();
    bool any = false;
    for (qint64 pid : pids)
      if (pid > 0 && readProc(pid)) any = true;
    if (!any) return true;
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
}

bool terminateProcess(qint64 pid) {
  if (pid <= 1 || pid == ::getpid()) {
    platformLog(QStringLiteral("[terminateProcess] refused for pid %1").arg(pid), true);
    return false;
  }
  auto p = processInfo(pid);
  if (!p) return false;
  if (::geteuid() != 0 && p->uid != ::geteuid()) {
    platformLog(QStringLiteral("[terminateProcess] pid %1 belongs to another user").arg(pid), true);
    return false;
  }
  if (::kill(pid_t(pid), SIGKILL) != 0) {
    platformLog(QStringLiteral("[terminateProcess] kill %1: %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno))),
                true);
    return false;
  }
  return true;
}

namespace {

// AutoReap: a child that is not detached is reaped by any later look at the processes unless
// somebody waits for it. Without it the caller alone reaps the child and so reads how it ended.
bool startChild(const LaunchOptions& options, qint64* pid, QString* error, bool AutoReap) {
  auto prepared = std::make_shared<Prepared>();
  if (!prepare(options, prepared.get(), error)) return false;
  reapFinished();
  Launcher& launcher = Launcher::instance();
  struct Outcome {
    pid_t pid = -1;
    int err = 0;
  };
  const Outcome outcome = launcher.run([&options, prepared, &launcher]() -> Outcome {
    Outcome out;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      out.err = errno;
      return out;
    }
    const pid_t parent = ::getpid();
    pid_t group = -1;
    if (!options.jobName.isEmpty()) {
      std::lock_guard<std::mutex> lock(launcher.jobsMutex);
      auto it = launcher.jobs.find(options.jobName);
      group = it != launcher.jobs.end() && ::kill(-it->second, 0) == 0 ? it->second : 0;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      out.err = errno;
      ::close(report[0]);
      ::close(report[1]);
      return out;
    }
    if (child == 0) {
      ::close(report[0]);
      if (options.detached) {
        // The grandchild runs the program; the child only reports its id and ends.
        ::setsid();
        const pid_t grand = ::fork();
        if (grand != 0) {
          pid_t g = grand;
          [[maybe_unused]] ssize_t n = ::write(report[1], &g, sizeof g);
          ::_exit(grand < 0 ? 127 : 0);
        }
        execChild(*prepared, report[1], parent, -1, false);
      }
      execChild(*prepared, report[1], parent, group, !options.jobName.isEmpty());
    }
    ::close(report[1]);
    if (group >= 0) ::setpgid(child, group > 0 ? group : child);
    pid_t running = child;
    if (options.detached) {
      pid_t grand = -1;
      if (::read(report[0], &grand, sizeof grand) != sizeof grand) grand = -1;
      ::waitpid(child, nullptr, 0);
      running = grand;
    }
    int e = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == sizeof e || running <= 0) {
      out.err = n == sizeof e ? e : ECHILD;
      if (!options.detached) ::waitpid(child, nullptr, 0);
      return out;
    }
    if (!options.jobName.isEmpty()) {
      std::lock_guard<std::mutex> lock(launcher.jobsMutex);
      launcher.jobs[options.jobName] = ::getpgid(child);
    }
    out.pid = running;
    return out;
  });
  if (outcome.pid <= 0) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(outcome.err));
    return false;
  }
  if (!options.detached && AutoReap) {
    std::lock_guard<std::mutex> lock(g_reapMutex);
    g_autoReap.insert(outcome.pid);
  }
  if (pid) *pid = outcome.pid;
  return true;
}

}  // namespace

bool startProcess(const LaunchOptions& options, qint64* pid, QString* error) {
  return startChild(options, pid, error, true);
}

bool waitForChild(qint64 pid, int timeoutMs, int* exitCode, const std::function<bool()>& abandon) {
  {
    std::lock_guard<std::mutex> lock(g_reapMutex);
    g_autoReap.erase(pid_t(pid));
  }
  QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid_t(pid), &status, WNOHANG);
    if (r == pid_t(pid)) {
      if (exitCode) *exitCode = exitCodeOf(status);
      return true;
    }
    if (r < 0) return false;
    if (deadline.hasExpired() || (abandon && abandon())) {
      std::lock_guard<std::mutex> lock(g_reapMutex);
      g_autoReap.insert(pid_t(pid));
      return false;
    }
    QThread::msleep(10);
  }
}

namespace {

// Waits until the descriptor can be read (its write end closed included): true then. Called
// from the application's running event loop, the loop goes on meanwhile, user input included:
// the windows repaint and answer, and the connections are served while a prompt stands; false
// when that loop is told to end meanwhile (the program ends). Before that loop runs (a start)
// the wait is a plain one.
bool waitReadable(int fd) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && app->thread() == QThread::currentThread() && QThread::currentThread()->loopLevel() > 0) {
    QEventLoop loop;
    QSocketNotifier readable(qintptr(fd), QSocketNotifier::Read);
    bool ready = false;
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
      ready = true;
      readable.setEnabled(false);
      loop.quit();
    });
    loop.exec(QEventLoop::AllEvents);
    return ready;
  }
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

// One start through pkexec at a time in this process.
std::atomic<bool> g_elevating{false};

// What waits in the pipe of pkexec's standard error (its read end, not blocking), copied to this
// process's standard error. When someone may still write there (the program pkexec ran, or what
// that program started), a `cat` of its own copies the rest on, for as long as they write: their
// standard error stays this process's, also after this process has ended. The pipe is closed
// here; the text read (at most 64 KiB) is returned.
QString passOnStandardError(int fd) {
  QByteArray text;
  bool writers = false;
  char buffer[4096];
  while (text.size() < 65536) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writers = n < 0;  // nothing yet (EAGAIN), or no writer left (0)
      break;
    }
    text.append(buffer, n);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(STDERR_FILENO, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    writers = true;
  }
  if (writers) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    LaunchOptions o;
    o.program = QStandardPaths::findExecutable(QStringLiteral("cat"));
    o.stdinFd = fd;
    o.stdoutFd = STDERR_FILENO;
    QString why;
    if (o.program.isEmpty() || !startProcess(o, nullptr, &why))
      platformLog(QStringLiteral("[startElevated] the standard error of the program run as root is not passed on: ") +
                      (o.program.isEmpty() ? QStringLiteral("no cat") : why),
                  true);
  }
  ::close(fd);
  return QString::fromLocal8Bit(text).trimmed();
}

}  // namespace

bool elevatedStartUnderWay() { return g_elevating.load(); }

ElevatedStart startElevated(const QString& program, const QStringList& arguments, const QStringList& environment,
                            const QByteArray& input) {
  ElevatedStart out;
  if (g_elevating.exchange(true)) {
    out.error = QStringLiteral("another administrator's action is under way");
    return out;
  }
  struct Done {
    ~Done() { g_elevating.store(false); }
  } done;
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
  if (pkexec.isEmpty() || env.isEmpty()) {
    out.error = QStringLiteral("pkexec is not installed");
    return out;
  }
  // pkexec marks every descriptor above 2 close-on-exec: the write end handed to it closes
  // when it runs the program, or when it ends without doing so.
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) {
    out.error = QString::fromLocal8Bit(std::strerror(errno));
    return out;
  }
  // The input waits whole in a pipe of its own before pkexec starts: nothing here blocks on a
  // program that never reads it.
  constexpr qsizetype kMaxInput = 16384;  // well inside a pipe's buffer
  int in[2];
  if (input.size() > kMaxInput || ::pipe2(in, O_CLOEXEC) != 0) {
    out.error = input.size() > kMaxInput ? QStringLiteral("input too long") : QString::fromLocal8Bit(std::strerror(errno));
    ::close(started[0]);
    ::close(started[1]);
    return out;
  }
  // pkexec's standard error: its own words say why it ran nothing.
  int said[2];
  if (::pipe2(said, O_CLOEXEC) != 0) {
    out.error = QString::fromLocal8Bit(std::strerror(errno));
    for (int fd : {started[0], started[1], in[0], in[1]}) ::close(fd);
    return out;
  }
  ::fcntl(said[0], F_SETFL, O_NONBLOCK);
  // The program run as root keeps this standard error, and its reader becomes a process of this
  // user (the `cat` below), which may end or stop at any time: a write there fails then (no
  // SIGPIPE, no wait in a full pipe) and the program goes on. Both hold through pkexec and env.
  ::fcntl(said[1], F_SETFL, O_NONBLOCK);
  for (qsizetype done = 0; done < input.size();) {
    const ssize_t n = ::write(in[1], input.constData() + done, size_t(input.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  ::close(in[1]);
  LaunchOptions o;
  o.program = pkexec;
  o.arguments << QStringLiteral("--disable-internal-agent") << env << environment << program << arguments;
  o.inheritFd = started[1];
  o.stdinFd = in[0];
  o.stderrFd = said[1];
  o.ignoreSigpipe = true;
  qint64 pid = 0;
  // pkexec stays this function's to reap until it is known how it went: a look at the
  // processes from another thread meanwhile would otherwise take its exit code, and a refusal
  // would read as a start.
  const bool launched = startChild(o, &pid, &out.error, false);
  ::close(in[0]);
  ::close(started[1]);
  ::close(said[1]);
  // Every end from here reads what pkexec said and passes its standard error on.
  const auto finish = [&]() -> ElevatedStart {
    out.said = passOnStandardError(said[0]);
    return out;
  };
  if (launched && !waitReadable(started[0])) {
    // The program ends while pkexec waits for its answer: pkexec ends with it, its question
    // withdrawn, and nothing is started.
    ::close(started[0]);
    ::kill(pid_t(pid), SIGTERM);
    int code = 0;
    if (!waitForChild(pid, 2000, &code)) {
      ::kill(pid_t(pid), SIGKILL);
      waitForChild(pid, 2000, &code);
    }
    out.error = QStringLiteral("the program ends: pkexec ended before its answer");
    return finish();
  }
  if (launched) {
    char byte;
    while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ::close(started[0]);
  if (!launched) return finish();
  // The pipe's end closed: pkexec ran env (and env the program), or pkexec is ending. An ending
  // pkexec has already let go of its memory, so its arguments read empty until it can be
  // reaped; a process in the middle of an exec reads empty for a moment too. So the look is
  // repeated until the process shows arguments other than pkexec's or has ended; it never
  // waits for the end of the program it started.
  for (int look = 0;; ++look) {
    int status = 0;
    const pid_t r = ::waitpid(pid_t(pid), &status, WNOHANG);
    if (r == pid_t(pid)) {
      out.exitCode = exitCodeOf(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;  // how it ended is not known: not a start
    const QStringList running = processArguments(pid);
    if ((!running.isEmpty() && running.first() != pkexec) || look >= 2000) {
      {
        std::lock_guard<std::mutex> lock(g_reapMutex);
        g_autoReap.insert(pid_t(pid));
      }
      out.started = true;
      out.exitCode = 0;
      out.pid = pid;
      return finish();
    }
    ::usleep(5000);
  }
  // pkexec's own failures end it with 126, 127 or 1; 0 is the program's own, when it ran and
  // ended before this look (a short root task such as an install).
  if (out.exitCode == 0) {
    out.started = true;
    return finish();
  }
  out.error = QStringLiteral("pkexec ended with %1").arg(out.exitCode);
  return finish();
}

void endJob(const QString& jobName) {
  Launcher& launcher = Launcher::instance();
  std::lock_guard<std::mutex> lock(launcher.jobsMutex);
  auto it = launcher.jobs.find(jobName);
  if (it == launcher.jobs.end()) return;
  ::kill(-it->second, SIGKILL);
  launcher.jobs.erase(it);
}

void releaseFreeMemory() {
  // Two trims at once can race in the C library's first set-up of its heap: one walks the
  // free lists while the other is still making them. Where another allocator stands in for the
  // C library's (the sanitizers'), that first set-up is a trim's, at any time.
  static std::mutex trimming;
  std::lock_guard<std::mutex> lock(trimming);
  ::malloc_trim(0);
}

}  // namespace corvane::platform
