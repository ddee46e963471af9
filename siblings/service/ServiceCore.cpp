/*
 * Keeps one process of the configured program running in each session served, as that session's
 * user, and answers commands on a local socket. Reconcile is the centre: it compares the current
 * sessions with instances_, ends what is no longer served and launches what is missing. The poll
 * timer, unexpected ends and commands lead to it, mostly by setting flags of an Instance first. A
 * client passes through acceptClients, serve and Handle. Lines that other users cause go through
 * note and logFor, which bound them by period and by day. All of this shares its state without
 * locks, on the event loop's thread.
 */
#include "ServiceCore.h"

#include "QXTCPipeCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "LocalPipe.h"
#include "MachineRoot.h"
#include "MachineRootFiles.h"
#include "Processes.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace pf = corvane::platform;
using ojson = nlohmann::ordered_json;

namespace corvane::service {

namespace {

void log(const QString& text, bool forced = true) { GF_WriteLog(QStringLiteral("[CorvaneRemoteService] ") + text, forced); }

// Every user may pass through the service's own runtime folder to its pipe, also when a copy of
// the program run as root made the folder first, for itself alone (mode 0700): read and search
// rights for all, writing still for nobody else. A folder of another user, or a link, stays as
// it is.
void openToEveryoneForSearch(const QString& folder) {
  // The folder is opened once, then tested and changed through the descriptor, so that what was
  // tested is what is changed. O_NOFOLLOW makes the open fail on a link.
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // 0055 is read and search for group and others: 0700 and 0711 both become 0755. The other bits
  // are carried over, and a folder that has these rights already is not touched.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0055) != 0055)
    ::fchmod(fd, (st.st_mode & 07777) | 0055);
  ::close(fd);
}

// What the commands hand to Done when they answer; serve adds the line end.
const QString kActDone = PipeLine(PipeWord(PipeCmd::ACTDONE));

// Holds copies of the passwd entry's texts, since the entry points into a buffer that ends with
// accountOf. With found false the other fields mean nothing.
struct Account {
  bool found = false;
  uid_t uid = 0;
  gid_t gid = 0;
  QString name, home, shell;
  std::vector<gid_t> groups;
};

Account accountOf(uid_t uid) {
  Account a;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[8192];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found) return a;
  a.found = true;
  a.uid = found->pw_uid;
  a.gid = found->pw_gid;
  a.name = QString::fromLocal8Bit(found->pw_name);
  a.home = QString::fromLocal8Bit(found->pw_dir);
  a.shell = QString::fromLocal8Bit(found->pw_shell);
  // When the array is too small, getgrouplist returns -1 and puts the number needed into count.
  // For a user in 80 groups the first call sets count to 80 and the second fills them; the last
  // resize cuts the list to what was filled.
  int count = 64;
  a.groups.resize(size_t(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, a.groups.data(), &count) < 0) {
    a.groups.resize(size_t(count));
    ::getgrouplist(found->pw_name, found->pw_gid, a.groups.data(), &count);
  }
  a.groups.resize(size_t(std::max(count, 0)));
  return a;
}

// The most clients in all: a quarter of the descriptors this process may open, at most
// kMaxClients.
int clientLimit() {
  // A limit of 1024 descriptors gives 256 clients, unless kMaxClients is lower; a limit below 4
  // would give 0 and is raised to 1. The rest is left for the log, the files and the session
  // queries.
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return TCorvaneService::kMaxClients;
  return int(std::clamp<rlim_t>(r.rlim_cur / 4, 1, TCorvaneService::kMaxClients));
}

// The kernel recorded these credentials when the client connected, so they do not depend on what
// the client says. On failure *uid stays as the caller set it.
bool peerCredentials(qintptr fd, uid_t* uid) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

}  // namespace

TCorvaneService::TCorvaneService(ServiceOptions options, QObject* parent) : QObject(parent), o_(std::move(options)) {
  if (o_.modeFile.isEmpty()) o_.modeFile = pf::joinPath(pf::programDataDir(), QStringLiteral("CorvaneService.mode"));
  QFile f(o_.modeFile);
  // saveMode writes "1" or "0" with a line end, hence the trim. Any other content means
  // single-user mode, and without a readable file multiUser_ keeps its initial value.
  if (f.open(QIODevice::ReadOnly)) multiUser_ = f.readAll().trimmed() == "1";
  // The timers are connected here but not running yet: Start starts the poll, and the first
  // bounded log line starts noteLog_.
  connect(&poll_, &QTimer::timeout, this, [this] { Reconcile(); });
  connect(&noteLog_, &QTimer::timeout, this, [this] { logNotes(false); });
}

TCorvaneService::~TCorvaneService() {
  logNotes(true);
  // The programs in the sessions go on running: they end through their own close.
  for (auto& inst : instances_)
    if (inst.pid > 0) log(QStringLiteral("leaves pid %1 of session %2 running").arg(inst.pid).arg(inst.session.id), false);
  // The notifier goes before the descriptor it watches is closed. After a failed listen listenFd_
  // is -1, so no socket file is removed then.
  delete acceptNotifier_;
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(QFile::encodeName(socketPath_).constData());
  }
  if (spareFd_ >= 0) ::close(spareFd_);
}

bool TCorvaneService::Start() {
  log(QStringLiteral("start: program %1, %2 mode").arg(o_.program, multiUser_ ? QStringLiteral("multi-user") : QStringLiteral("single-user")));
  // The folder has to exist, and be searchable for other users, before the socket is bound in it;
  // the mode of the socket alone would not let them reach it.
  pf::ensureDir(pf::runtimeDir(), true);
  openToEveryoneForSearch(pf::runtimeDir());
  const QString path = pf::pipeSocketPath(o_.pipeName);
  if (!listen(path)) {
    // listen leaves the errno of the step that failed, which this text reports.
    log(QStringLiteral("the pipe %1 cannot be served: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  // The instance that installed the service is told to end before the first Reconcile starts one
  // of the service's own.
  EndInstallingInstance();
  poll_.start(o_.pollMs);
  Reconcile();
  return true;
}

// Sessions whose process has ended, waits for its restart or was given up have a pid of 0 and are
// left out.
QHash<QString, qint64> TCorvaneService::Instances() const {
  QHash<QString, qint64> out;
  for (auto it = instances_.begin(); it != instances_.end(); ++it)
    if (it->pid > 0) out.insert(it.key(), it->pid);
  return out;
}

// targets_ is the result of the latest Reconcile: in single-user mode the user of the one chosen
// session is let in, besides root and the service's own user. serve asks once for each connection,
// so a client already connected stays when the session changes.
bool TCorvaneService::PeerAllowed(uid_t PeerUid) const {
  if (PeerUid == 0 || PeerUid == ::geteuid()) return true;
  for (const GraphicalSession& s : targets_)
    if (s.uid == PeerUid) return true;
  return false;
}

void TCorvaneService::Reconcile() {
  QString error;
  const QList<GraphicalSession> sessions = query_.graphicalSessions(&error);
  if (!error.isEmpty()) {
    static QString lastError;
    // Logged when the text differs from the last one, or else each poll would repeat it.
    if (error != lastError) log(QStringLiteral("sessions cannot be asked: ") + error);
    lastError = error;
  }
  QList<GraphicalSession> targets;
  // The first active session is taken and a later active one on seat0 replaces it: with active
  // sessions on seat1 and then seat0, the one on seat0 is served. With no active session nothing
  // is.
  if (multiUser_) {
    targets = sessions;
  } else {
    // The active graphical session, the one of the first seat first.
    for (const GraphicalSession& s : sessions)
      if (s.active && (targets.isEmpty() || s.seat == QLatin1String("seat0"))) targets = {s};
  }
  // Stored before anything is launched, because PeerAllowed judges clients by this list.
  targets_ = targets;
  QSet<QString> wanted;
  for (const GraphicalSession& s : targets) wanted.insert(s.id);
  // An entry outlives its session while its process runs, since the pid is still needed to collect
  // and, if need be, kill it. Once the pid is 0, a later pass erases the entry, and its failure
  // count goes with it.
  for (auto it = instances_.begin(); it != instances_.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    if (it->pid > 0) {
      // An end asked for earlier is still under way and is not asked for again at each poll. The
      // cause -1 marks the service's own doing, whose log lines are not bounded.
      if (!it->expectedEnd) {
        it->cause = -1;
        log(QStringLiteral("session %1 is no longer served: ending pid %2").arg(it.key()).arg(it->pid));
        endInstance(*it);
      }
      ++it;
    } else {
      it = instances_.erase(it);
    }
  }
  for (const GraphicalSession& s : targets) {
    auto it = instances_.find(s.id);
    if (it == instances_.end()) {
      Instance inst;
      inst.session = s;
      it = instances_.insert(s.id, inst);
    }
    Instance& inst = *it;
    // While a process runs, the entry keeps the session data it was started with.
    if (inst.pid <= 0) inst.session = s;
    // restartPending holds a start back until its delay is over. gaveUp and closedOnRequest last
    // until a command clears them or the session, and so the entry, goes.
    if (inst.pid <= 0 && !inst.restartPending && !inst.gaveUp && !inst.closedOnRequest) launch(inst);
  }
}

// The checks come before the fork, and one that fails sets gaveUp, so that the poll does not
// repeat the attempt and its log line. A failed fork sets no flag: the next Reconcile tries again.
void TCorvaneService::launch(Instance& inst) {
  const GraphicalSession& s = inst.session;
  // Who asked for this start: its lines are that uid's.
  const qint64 cause = std::exchange(inst.cause, -1);
  const Account a = accountOf(s.uid);
  if (!a.found) {
    instanceLog(cause, QStringLiteral("session %1: user %2 unknown").arg(s.id).arg(s.uid));
    inst.gaveUp = true;
    return;
  }
  if (::geteuid() != 0 && s.uid != ::geteuid()) {
    instanceLog(cause, QStringLiteral("session %1 of %2: only root starts the program for another user").arg(s.id, a.name));
    inst.gaveUp = true;
    return;
  }
  QString unsafe;
  // Tested at each start and not once, as the rights on the file and its folders can change while
  // the service runs.
  if (!pf::noOtherUserCanWrite(o_.program, &unsafe)) {
    instanceLog(cause, QStringLiteral("session %1: %2 is not started: another user could change it (%3)").arg(s.id, o_.program, unsafe));
    inst.gaveUp = true;
    return;
  }
  // The service's own machine root is one only its user may write: the program of another user
  // runs on that user's own, the one recorded when that user turned unattended access on, else
  // on its own default for that user.
  QString root = pf::machineRoot();
  if (s.uid != ::geteuid()) {
    QString refused;
    root = pf::userRootForService(s.uid, userRoot(s.uid), &refused);
    // A refusal stops the start; it does not fall back to the default root, which would run the
    // program on another state than the user recorded.
    if (!refused.isEmpty()) {
      instanceLog(cause, QStringLiteral("session %1 of %2: the program is not started on the recorded machine root: %3").arg(s.id, a.name, refused));
      inst.gaveUp = true;
      return;
    }
  }
  // The child begins with the service's environment, less what describes the service's own
  // display, bus and systemd unit: with NOTIFY_SOCKET or LISTEN_FDS it would speak for the
  // service's unit. XAUTHORITY and the bus address are set again below from the session's data,
  // where there are any.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "NOTIFY_SOCKET",
                           "INVOCATION_ID", "JOURNAL_STREAM", "LISTEN_FDS", "LISTEN_PID"})
    env.remove(QString::fromLatin1(name));
  // The service user's folders are not another user's.
  if (s.uid != ::geteuid())
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("HOME"), a.home);
  env.insert(QStringLiteral("USER"), a.name);
  env.insert(QStringLiteral("LOGNAME"), a.name);
  if (!a.shell.isEmpty()) env.insert(QStringLiteral("SHELL"), a.shell);
  if (!env.contains(QStringLiteral("PATH"))) env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
  env.insert(QStringLiteral("DISPLAY"), s.display);
  if (!s.xauthority.isEmpty()) env.insert(QStringLiteral("XAUTHORITY"), s.xauthority);
  env.insert(QStringLiteral("XDG_SESSION_ID"), s.id);
  if (!s.seat.isEmpty()) env.insert(QStringLiteral("XDG_SEAT"), s.seat);
  const QString runtime = QStringLiteral("/run/user/%1").arg(s.uid);
  // Another user's XDG_RUNTIME_DIR was taken out above and is set when the folder exists:
  // /run/user/1000 for uid 1000, with the bus at unix:path=/run/user/1000/bus. The service's own
  // user keeps the inherited value.
  if (QFileInfo(runtime).isDir() && s.uid != ::geteuid()) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  if (QFileInfo::exists(runtime + QStringLiteral("/bus")))
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
  // Without a root for this user the inherited variable has to go, or the program would work on
  // the service's root.
  if (root.isEmpty())
    env.remove(QString::fromLatin1(pf::kRootEnvVar));
  else
    env.insert(QString::fromLatin1(pf::kRootEnvVar), root);
  // Root's machine root, where the program finds this service's pipe and where a copy it runs
  // as root keeps its state: this service's own.
  env.insert(QString::fromLatin1(pf::kAdminRootEnvVar), pf::machineRoot());

  // Everything the child needs is made before the fork.
  const QByteArray program = QFile::encodeName(o_.program);
  const QByteArray serviceSwitch = "-SERVICE";
  // The child of a process with threads may make just async-signal-safe calls before execve: an
  // allocation could wait for a lock whose holder does not exist in the child. The strings are
  // complete before envp takes their addresses, and envBytes has to live as long as envp is used.
  // execve needs the closing null.
  std::vector<QByteArray> envBytes;
  for (const QString& e : env.toStringList()) envBytes.push_back(e.toLocal8Bit());
  std::vector<char*> envp;
  for (auto& e : envBytes) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(serviceSwitch.constData()), nullptr};
  const QByteArray home = QFile::encodeName(a.home);
  // Ids are changed when root starts the program for somebody else. In the other cases let through
  // above, the child already has the right user.
  const bool dropRights = ::geteuid() == 0 && a.uid != 0;
  std::vector<gid_t> groups = a.groups;
  const pid_t pid = ::fork();
  if (pid < 0) {
    instanceLog(cause, QStringLiteral("session %1: fork failed: %2").arg(s.id, QString::fromLocal8Bit(std::strerror(errno))));
    return;
  }
  if (pid == 0) {
    // The child: the session's user, its groups and home, the service's signals back to normal.
    ::setsid();
    // execve hands on blocked and ignored signals. Without an empty mask and default actions, the
    // SIGTERM of endInstance might not end the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    if (dropRights) {
      // The order matters: once setuid has given up root, the process may no longer set its groups
      // or gid. A step that fails ends the child with 126 before any code of the program runs, so
      // it cannot start with root's rights or groups.
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(a.gid) != 0 || ::setuid(a.uid) != 0) ::_exit(126);
      if (::setuid(0) == 0) ::_exit(126);  // the rights must be gone for good
    }
    // Done after the change of user, so the home folder is entered with that user's rights; if
    // that fails the child works in "/". A failed execve ends as exit code 127 and reaches ended
    // like any other end.
    if (::chdir(home.constData()) != 0) [[maybe_unused]] int ignored = ::chdir("/");
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  inst.pid = pid;
  inst.expectedEnd = false;
  inst.ending = false;
  // ended measures from here whether the run was long enough to count as stable.
  inst.running.start();
  instanceLog(cause, QStringLiteral("started %1 -SERVICE as %2 on display %3 (session %4, seat %5): pid %6")
          .arg(o_.program, a.name, s.display, s.id, s.seat)
          .arg(pid));
  // The child is ours: its end is collected here.
  auto* watch = new QTimer(this);
  // The id and uid are copied for the callback, since the entry may be changed or erased before
  // the process ends.
  const QString id = s.id;
  const uid_t uid = s.uid;
  connect(watch, &QTimer::timeout, this, [this, watch, pid, id, uid] {
    int status = 0;
    // Asks for this one pid and does not wait, so other children of the service are not collected
    // by mistake. 0 means it still runs; any other answer ends the watch.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return;
    watch->stop();
    watch->deleteLater();
    auto it = instances_.find(id);
    // The end is reported only while the entry still names this pid.
    if (it == instances_.end() || it->pid != pid) return;
    // Asked for: the asker's doing; else its user's, who may end it.
    const qint64 cause = it->expectedEnd ? it->cause : qint64(uid);
    // The cause was read before this call, because ended and the Reconcile in it can change the
    // entry. An end by a signal has no exit code and is passed as -1.
    ended(id, WIFEXITED(status) ? WEXITSTATUS(status) : -1, !WIFEXITED(status));
    if (!WIFEXITED(status) && WIFSIGNALED(status))
      instanceLog(cause, QStringLiteral("pid %1 was ended by signal %2").arg(pid).arg(WTERMSIG(status)), false);
  });
  watch->start(200);
}

// Decides what follows the end of a process: nothing when it was asked for, else a delayed restart
// or giving up. The entry is looked up by its id again after Reconcile, which may erase it, so no
// reference may be held across that call.
void TCorvaneService::ended(const QString& sessionId, int exitCode, bool crashed) {
  const qint64 pid = instances_[sessionId].pid;
  instances_[sessionId].pid = 0;
  // An end that was asked for is no failure and plans no restart. Unless closedOnRequest is set,
  // the next Reconcile may launch the session again.
  if (instances_[sessionId].expectedEnd) {
    instanceLog(instances_[sessionId].cause, QStringLiteral("pid %1 of session %2 ended as asked").arg(pid).arg(sessionId));
    return;
  }
  // Held back while the sessions are looked at: gone with its session, nothing starts again.
  instances_[sessionId].restartPending = true;
  Reconcile();
  auto it = instances_.find(sessionId);
  if (it == instances_.end()) {
    log(QStringLiteral("pid %1 ended with its session %2").arg(pid).arg(sessionId));
    return;
  }
  Instance& again = *it;
  // Its user may end it: the end and the start after it are that user's.
  again.cause = again.session.uid;
  // A run of at least stableRunMs clears the earlier failures; this end is then counted as the
  // first of a new row.
  if (again.running.isValid() && again.running.elapsed() >= o_.stableRunMs) {
    again.failures = 0;
    again.nextDelayMs = 0;
  }
  ++again.failures;
  const QString how = crashed ? QStringLiteral("ended by a signal") : QStringLiteral("exit code %1").arg(exitCode);
  // With giveUpAfter at 3, the third short run in a row ends the attempts.
  if (again.failures >= o_.giveUpAfter) {
    again.restartPending = false;
    again.gaveUp = true;
    instanceLog(again.cause, QStringLiteral("pid %1 of session %2 ended unexpectedly (%3), %4 times in a row: giving up until the service "
                       "starts again or the session ends")
            .arg(pid)
            .arg(sessionId, how)
            .arg(again.failures));
    return;
  }
  // The delay doubles up to the bound: with a first delay of 1000 ms and a maximum of 5000, the
  // restarts wait 1000, 2000, 4000, 5000 and 5000 ms.
  const int delay = again.nextDelayMs > 0 ? again.nextDelayMs : o_.firstRestartDelayMs;
  again.nextDelayMs = std::min(delay * 2, o_.maxRestartDelayMs);
  instanceLog(again.cause, QStringLiteral("pid %1 of session %2 ended unexpectedly (%3): starting it again in %4 ms")
          .arg(pid)
          .arg(sessionId, how)
          .arg(delay));
  // The session may end during the delay, so the entry is looked up by id. Reconcile does the
  // launch, and with it checks again that the session is still served.
  QTimer::singleShot(delay, this, [this, sessionId] {
    auto it = instances_.find(sessionId);
    if (it == instances_.end()) return;
    it->restartPending = false;
    Reconcile();
  });
}

// Asks with SIGTERM and kills after closeBoundMs. The ending flag makes a second call do nothing,
// so one process gets one signal and one timer.
void TCorvaneService::endInstance(Instance& inst) {
  if (inst.pid <= 0 || inst.ending) return;
  inst.ending = true;
  inst.expectedEnd = true;
  ::kill(pid_t(inst.pid), SIGTERM);
  const qint64 pid = inst.pid, cause = inst.cause;
  QTimer::singleShot(o_.closeBoundMs, this, [pid, cause, this] {
    // Looked up by pid once more: ended sets the pid to 0 when the process is collected, so a
    // number already given back to the system is not signalled.
    for (const Instance& i : instances_)
      if (i.pid == pid) {
        instanceLog(cause, QStringLiteral("pid %1 did not end in time: killed").arg(pid));
        ::kill(pid_t(pid), SIGKILL);
      }
  });
}

// Read at each start, so a root recorded while the service runs counts from the next launch. An
// empty result means none is known.
QString TCorvaneService::userRoot(uid_t uid) const {
  QFile f(pf::userRootsFile());
  return f.open(QIODevice::ReadOnly) ? pf::recordedUserRoot(f.readAll(), uid) : QString();
}

// Decides both what a caller may do and whether its log lines are bounded. When the service does
// not run as root, its own user ranks with root.
bool TCorvaneService::privileged(uid_t peerUid) const { return peerUid == 0 || peerUid == ::geteuid(); }

// Root closes all instances, another user those of its own sessions. done runs at once when there
// is nothing to wait for, else from a timer after this call has returned, so it must not refer to
// the caller's locals.
void TCorvaneService::closeInstances(qint64 callerPid, uid_t peerUid, std::function<void()> done) {
  QList<qint64> waitFor;
  int ending = 0;  // not ended yet by an earlier request
  for (Instance& inst : instances_) {
    if (!privileged(peerUid) && inst.session.uid != peerUid) continue;
    // Set on entries without a process too, so that a restart already planned does not bring the
    // program back.
    inst.closedOnRequest = true;
    inst.cause = peerUid;
    if (inst.pid <= 0) continue;
    // The caller is neither signalled nor waited for, as it is still there to receive the answer.
    // Marking its end as expected keeps it from being counted as a failure.
    if (inst.pid == callerPid) {
      inst.expectedEnd = true;  // it closes itself
      continue;
    }
    waitFor << inst.pid;
    // Counted before endInstance sets the flag. Two requests in a row both wait for the same
    // processes, but the first alone logs their end.
    if (!inst.ending) ++ending;
    endInstance(inst);
  }
  note(Noted::Command, peerUid, QStringLiteral("CLOSEAREMOTE from %1 (uid %2): closing %3 instance(s)").arg(callerPid).arg(peerUid).arg(waitFor.size()));
  if (waitFor.isEmpty()) {
    done();
    return;
  }
  auto* check = new QTimer(this);
  // The pids vanish from instances_ as the watch timers collect them. The wait is bounded because
  // endInstance kills what does not end in time.
  connect(check, &QTimer::timeout, this, [this, check, waitFor, ending, done, peerUid] {
    for (const Instance& i : instances_)
      if (i.pid > 0 && waitFor.contains(i.pid)) return;
    check->stop();
    check->deleteLater();
    // Said once: by the request that ended them.
    if (ending > 0) instanceLog(peerUid, QStringLiteral("CLOSEAREMOTE: the instances ended"));
    done();
  });
  check->start(100);
}

void TCorvaneService::EndInstallingInstance() {
  const QString file = pf::joinPath(pf::programDataDir(), QStringLiteral("killbill.ini"));
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return;
  const qint64 pid = f.readAll().trimmed().toLongLong();
  f.close();
  // Removed before its content is judged, so that a stale or unreadable number is not met again at
  // the next start.
  QFile::remove(file);
  // Only an instance of the program: the file names a process id, nothing more.
  const auto info = pid > 0 ? pf::processInfo(pid) : std::nullopt;
  // The file name of the executable is compared, not its folder, so an instance run from another
  // place counts. A pid of 0 or less has no info and stops here: kill would take it for a whole
  // process group.
  if (!info || QFileInfo(info->exePath).fileName() != QFileInfo(o_.program).fileName()) {
    log(QStringLiteral("killbill.ini names pid %1, which is no instance of the program: left alone").arg(pid));
    return;
  }
  log(QStringLiteral("ending the instance that installed the service: pid %1").arg(pid));
  ::kill(pid_t(pid), SIGTERM);
}

void TCorvaneService::saveMode() {
  // The mode in memory stands even if the write fails; what is lost is the choice for the next
  // start.
  pf::ensureOwnerOnlyDir(QFileInfo(o_.modeFile).absolutePath());
  if (!pf::writeFileAtomically(o_.modeFile, multiUser_ ? "1\n" : "0\n", 0600))
    log(QStringLiteral("the mode cannot be kept in ") + o_.modeFile);
}

// Bounds the lines of one kind that one uid causes. In a period of repeatLogMs the first burst
// lines are written and the others counted: with a burst of 3, seven lines give three lines and
// then "4 more" with the last text. The count is written by the first line after the period or by
// the noteLog_ timer, whichever comes first.
void TCorvaneService::note(Noted kind, uid_t uid, const QString& text, bool forced, int burst) {
  // Lines for debug mode are dropped here, before they can use up the burst.
  if (!forced && !GV_DebugMode) return;
  // Root's and the service's own user's lines are written, each of them.
  if (privileged(uid)) {
    log(text, forced);
    return;
  }
  Notes& n = notes_[noteKey(kind, uid)];
  if (n.since.isValid() && n.since.elapsed() < o_.repeatLogMs && n.written >= burst) {
    ++n.count;
    n.last = text;
    // One forced line among those counted is enough to have the count written outside debug mode.
    n.forced |= forced;
  } else if (n.since.isValid() && n.since.elapsed() < o_.repeatLogMs) {
    ++n.written;
    logFor(uid, text, forced);
  } else {
    // The old period's count goes first, to keep the log in order. logCount resets the entry for a
    // counted period, and the lines below then make it a fresh one.
    if (n.count > 0) logCount(noteKey(kind, uid), n);
    logFor(uid, text, forced);
    n.since.start();
    n.written = 1;
  }
  if (!noteLog_.isActive()) noteLog_.start(o_.repeatLogMs);
}

void TCorvaneService::instanceLog(qint64 cause, const QString& text, bool forced) {
  // A negative cause is the service itself. It is tested before the cast, which would turn -1 into
  // a huge uid.
  if (cause < 0 || privileged(uid_t(cause)))
    log(text, forced);
  else
    note(Noted::Instance, uid_t(cause), text, forced, kInstanceLinesPerRepeat);
}

// The last bound before the log for users other than root: each uid has a share of bytes a day,
// and together they must leave the reserve free.
void TCorvaneService::logFor(uid_t uid, const QString& text, bool forced) {
  if (privileged(uid)) {
    log(text, forced);
    return;
  }
  if (!forced && !GV_DebugMode) return;
  const QDate today = QDate::currentDate();
  // The shares are renewed by the first such line of a new day, not by a timer.
  if (today != logDay_) {
    logDay_ = today;
    userLogBytes_.clear();
    usersShareFull_ = false;
  }
  const QString line = text.size() > kMaxUserLine ? text.left(kMaxUserLine) + QStringLiteral("...") : text;
  // What the log adds to each line, about.
  constexpr qint64 kLineFrame = 100;
  qint64& used = userLogBytes_[uid];
  if (used >= kMaxUserLogBytes) return;
  const qint64 bytes = line.toUtf8().size() + kLineFrame;
  if (used + bytes > kMaxUserLogBytes) {
    // Setting the share to its full size makes the test above drop later lines silently, even one
    // short enough to fit, so this notice appears once a day for a uid.
    used = kMaxUserLogBytes;
    log(QStringLiteral("the lines of uid %1 are not written for the rest of the day: it used its %2 bytes")
            .arg(qint64(uid))
            .arg(kMaxUserLogBytes));
    return;
  }
  // Users' lines stop kReservedLogBytes before the log's bound, which leaves that room for root
  // and the service. A line dropped here is not charged to the uid's share, and without a logBytes
  // function this bound does not apply.
  if (o_.logBytes && o_.logBytes() >= kMaxLogBytes - kReservedLogBytes) {
    if (!usersShareFull_)
      log(QStringLiteral("the lines of users other than root are not written for the rest of the day: the log has no room "
                         "left for them"));
    usersShareFull_ = true;
    return;
  }
  used += bytes;
  log(line, forced);
}

// The key holds the uid above its two lowest bits and the kind in them: 4001 is uid 1000 and kind
// 1, "commands". The words have to stay in the order of the kinds; min keeps a value of 3 inside
// the array.
void TCorvaneService::logCount(quint64 key, Notes& n) {
  static const QString kWords[] = {QStringLiteral("refused"), QStringLiteral("commands"),
                                   QStringLiteral("starts and ends of instances")};
  const QString quote = n.last.size() > kMaxQuote ? n.last.left(kMaxQuote) + QStringLiteral("...") : n.last;
  logFor(uid_t(key >> 2),
         QStringLiteral("%1 more %2 of uid %3 in %4 s, the last: %5")
             .arg(n.count)
             .arg(kWords[std::min<quint64>(key & 3, 2)])
             .arg(qint64(uid_t(key >> 2)))
             .arg(n.since.elapsed() / 1000)
             .arg(quote),
         n.forced);
  // The count opens a new period in which no line is written by itself, so a steady stream of
  // lines costs one line a period.
  n.since.start();
  n.count = 0;
  // The lines of the new period after a counted one are counted from the first.
  n.written = std::numeric_limits<int>::max();
  n.last.clear();
  n.forced = false;
}

// An entry with counted lines is written and kept for another period; one that stayed quiet for a
// whole period is erased, so that uid's next line is written at once. With all set, as at the end
// of the service, no period is waited for.
void TCorvaneService::logNotes(bool all) {
  for (auto it = notes_.begin(); it != notes_.end();) {
    if (!all && it->since.elapsed() < o_.repeatLogMs) {
      ++it;
    } else if (it->count > 0) {
      logCount(it.key(), *it);
      ++it;
    } else {
      it = notes_.erase(it);
    }
  }
  if (notes_.isEmpty()) noteLog_.stop();
}

// Carries out one line. False means it was refused, which serve counts against the client. Done
// can come later than the return, as with CLOSEAREMOTE, or not at all when the line is refused.
bool TCorvaneService::Handle(const QString& Line, uid_t PeerUid, std::function<void(const QString&)> Done) {
  ojson j;
  try {
    j = corvane::protocol::ReadJsonOrThrow<ojson>(Line.toStdString());
  } catch (const std::exception& e) {
    refuse(PeerUid, QStringLiteral("not a command line from uid %1: %2").arg(PeerUid).arg(QString::fromUtf8(e.what()).left(kMaxQuote)));
    return false;
  }
  const QString command = j.is_object() ? PipeString(j, "command") : QString();
  bool carriedOut = true;
  // The table is built for each line because its handlers refer to this call's line, caller and
  // result; they have to run before Handle returns. What runs later, like the callback of
  // CLOSEAREMOTE, takes its own copy of Done.
  TPipeCommandTable commands;
  commands.On(PipeCmd::CLOSEAREMOTE, [&](const ojson&) {
    closeInstances(PipeString(j, "pid").toLongLong(), PeerUid, [Done] { Done(kActDone); });
  });
  commands.On(PipeCmd::MUTLIUSER, [&](const ojson&) {
    if (!privileged(PeerUid)) {
      refuse(PeerUid, QStringLiteral("MUTLIUSER from uid %1 refused: the mode is root's").arg(PeerUid));
      carriedOut = false;
      return;
    }
    // Any state other than "1" means single-user mode.
    multiUser_ = PipeString(j, "state") == QLatin1String("1");
    note(Noted::Command, PeerUid,
         QStringLiteral("MUTLIUSER from uid %1: multi-user mode %2").arg(PeerUid).arg(multiUser_ ? QStringLiteral("on") : QStringLiteral("off")));
    saveMode();
    // A change of mode starts the sessions afresh.
    for (Instance& inst : instances_) {
      inst.closedOnRequest = false;
      inst.gaveUp = false;
      inst.cause = -1;
    }
    // Ends the sessions the new mode no longer serves and starts those it adds. The answer does
    // not wait for the ends.
    Reconcile();
    Done(kActDone);
  });
  commands.On(PipeCmd::STARTINSESSION, [&](const ojson&) {
    const qint64 killPid = PipeString(j, "killpid").toLongLong();
    const QString session = PipeString(j, "session");
    note(Noted::Command, PeerUid, QStringLiteral("STARTINSESSION from uid %1: killpid %2").arg(PeerUid).arg(killPid), false);
    // Only one of the program's instances of the caller's own user is ended (root: any of
    // them, and any instance the service started).
    if (killPid > 0) {
      const auto info = pf::processInfo(killPid);
      // The pid comes from the caller, so the process behind it is looked at: its executable must
      // have the program's file name and, for an ordinary user, belong to that user. Root may also
      // name a process the service started itself.
      const bool program = info && QFileInfo(info->exePath).fileName() == QFileInfo(o_.program).fileName();
      bool ours = false;
      for (const Instance& i : instances_) ours |= i.pid == killPid;
      if (info && (privileged(PeerUid) ? ours || program : program && info->uid == PeerUid)) {
        for (Instance& i : instances_)
          if (i.pid == killPid) {
            // Marked before the signal is sent, so that ended does not take it for a failure. The
            // ending flag stays unset: this way of ending has no timed kill.
            i.expectedEnd = true;
            i.cause = PeerUid;
          }
        ::kill(pid_t(killPid), SIGTERM);
      } else {
        refuse(PeerUid,
               QStringLiteral("STARTINSESSION: pid %1 is not an instance of the program of uid %2: left alone").arg(killPid).arg(PeerUid));
        carriedOut = false;
      }
    }
    // Frees the entries without a process for a new start: the caller's own and, for root, the
    // session named, or each of them when none is named. The failure count stays, so a program
    // that was given up gets one more try and a short run gives it up again.
    for (auto it = instances_.begin(); it != instances_.end(); ++it)
      if ((it->session.uid == PeerUid || (privileged(PeerUid) && (it.key() == session || session.isEmpty()))) && it->pid <= 0) {
        it->closedOnRequest = false;
        it->gaveUp = false;
        it->cause = PeerUid;
      }
    Reconcile();
    // The answer is sent even when killpid was refused, since the start is dealt with apart from
    // it; carriedOut still reports the refusal.
    Done(kActDone);
  });
  if (!commands.Has(command)) {
    refuse(PeerUid, QStringLiteral("not a command of the service from uid %1: \"%2\"").arg(PeerUid).arg(command.left(64)));
    return false;
  }
  commands.Dispatch(j);
  return carriedOut;
}

bool TCorvaneService::listen(const QString& path) {
  sockaddr_un addr{};
  const QByteArray native = QFile::encodeName(path);
  // A path as long as sun_path is refused too, as its last byte is needed for the closing zero.
  if (native.isEmpty() || size_t(native.size()) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
  // Non-blocking, because acceptClients takes clients until accept4 reports EAGAIN. A socket file
  // left from an earlier run is removed next, or bind would fail with the address in use.
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return false;
  ::unlink(addr.sun_path);
  // Everyone may connect (mode 0666); the peer's user is checked on each connection.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(addr.sun_path, 0666) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    // close may change errno, which Start reports.
    const int error = errno;
    ::close(listenFd_);
    listenFd_ = -1;
    errno = error;
    return false;
  }
  socketPath_ = path;
  // Kept open for the moment when descriptors run out; acceptClients then gives it up to take one
  // waiting client.
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  acceptNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read);
  connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { acceptClients(); });
  return true;
}

void TCorvaneService::acceptClients() {
  while (true) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      serve(fd);
      continue;
    }
    // An interrupted call, or a client that left before it was accepted, says nothing about the
    // others waiting.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    const int error = errno;
    // The spare descriptor may have been taken by another thread the last time it was freed.
    if ((error == EMFILE || error == ENFILE) && spareFd_ < 0) spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if ((error == EMFILE || error == ENFILE) && spareFd_ >= 0) {
      // No descriptor left: the waiting client is taken with the spare one and let go, so it
      // learns at once and the pipe goes on listening.
      ::close(spareFd_);
      const int dropped = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Stands for an unknown user when the client could not be taken or asked; it is logged as
      // 4294967295.
      uid_t uid = uid_t(-1);
      if (dropped >= 0) {
        peerCredentials(dropped, &uid);
        ::close(dropped);
      }
      // Taken back at once for the next client. If this fails, spareFd_ is -1 and the step above
      // tries again.
      spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      refuse(uid, QStringLiteral("a client of uid %1 was let go: no descriptor left (%2)")
                      .arg(qint64(uid))
                      .arg(QString::fromLocal8Bit(std::strerror(error))));
      continue;
    }
    // Another failure: the pipe listens again a little later rather than spin on it.
    log(QStringLiteral("the pipe cannot accept a client: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    acceptNotifier_->setEnabled(false);
    QTimer::singleShot(200, this, [this] { acceptNotifier_->setEnabled(true); });
    return;
  }
}

// Owns fd until the socket has taken it over: each way out before that closes it.
void TCorvaneService::serve(int fd) {
  uid_t uid = 0;
  if (!peerCredentials(fd, &uid) || !PeerAllowed(uid)) {
    refuse(uid, QStringLiteral("refused a client of uid %1 on the service pipe").arg(qint64(uid)));
    ::close(fd);
    return;
  }
  // The bound for one uid keeps a single user from taking up all the places of the others.
  if (clientsByUid_.value(uid) >= kMaxClientsPerUid || clients_ >= clientLimit()) {
    refuse(uid, QStringLiteral("refused a client of uid %1 on the service pipe: %2 of its clients and %3 in all are connected")
                    .arg(qint64(uid))
                    .arg(clientsByUid_.value(uid))
                    .arg(clients_));
    ::close(fd);
    return;
  }
  auto* socket = new QLocalSocket(this);
  // Qt keeps no more of a client's bytes than one line can need.
  socket->setReadBufferSize(kMaxLine + 2);
  if (!socket->setSocketDescriptor(fd)) {
    ::close(fd);
    delete socket;
    return;
  }
  // Counted once the socket holds the descriptor and given back when the object is destroyed, so
  // the count is right whichever side ends the connection.
  ++clients_;
  ++clientsByUid_[uid];
  connect(socket, &QObject::destroyed, this, [this, uid] {
    --clients_;
    if (--clientsByUid_[uid] <= 0) clientsByUid_.remove(uid);
  });
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  // The rest of an unfinished line and the number of refusals last from one readyRead to the next,
  // and are freed with the connection's handler.
  auto buffer = std::make_shared<QByteArray>();
  auto refusedLines = std::make_shared<int>(0);
  QPointer<QLocalSocket> guarded(socket);
  connect(socket, &QLocalSocket::readyRead, this, [this, guarded, buffer, refusedLines, uid] {
    while (guarded && guarded->bytesAvailable() > 0) {
      // With a kMaxLine of 10 the buffer holds at most 12 bytes, just a full line with its "\r\n".
      // After the checks below at most 11 are left, so there is room for at least one byte and the
      // loop moves on.
      buffer->append(guarded->read(kMaxLine + 2 - buffer->size()));
      bool tooLong = false;
      qsizetype nl;
      while ((nl = buffer->indexOf('\n')) >= 0) {
        QByteArray line = buffer->left(nl);
        buffer->remove(0, nl + 1);
        if (line.endsWith('\r')) line.chop(1);
        // Measured without the line end, so a line of exactly kMaxLine bytes passes.
        if ((tooLong = line.size() > kMaxLine)) break;
        const bool carriedOut = Handle(QString::fromUtf8(line), uid, [guarded](const QString& answer) {
          // The answer may come after the client has gone: the guarded pointer is null once the
          // socket is deleted, and the state is tested for one that is closing.
          if (guarded && guarded->state() == QLocalSocket::ConnectedState) {
            guarded->write(answer.toUtf8() + "\r\n");
            guarded->flush();
          }
        });
        // The count covers the whole connection; a line carried out in between does not reset it.
        if (!carriedOut && ++*refusedLines >= kMaxRefusedLines) {
          refuse(uid, QStringLiteral("%1 lines refused: client of uid %2 dropped").arg(*refusedLines).arg(uid));
          break;
        }
      }
      // A line over the bound, or more bytes without a line end than a line and its "\r".
      if (guarded && (tooLong || buffer->size() > kMaxLine + 1)) {
        refuse(uid, QStringLiteral("a line of more than %1 bytes: client of uid %2 dropped").arg(kMaxLine).arg(uid));
        *refusedLines = kMaxRefusedLines;
      }
      // Both reasons for dropping a client meet here, as a line too long sets the count to its
      // bound. abort closes without waiting, and lines still in the buffer are not carried out.
      if (guarded && *refusedLines >= kMaxRefusedLines) {
        guarded->abort();
        guarded->deleteLater();
        return;
      }
    }
  });
}

}  // namespace corvane::service
