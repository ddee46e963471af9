#pragma once
// Processes: the list comes from /proc; programs are started through one long-lived
// launcher thread so that the parent-death signal of a child (tied by Linux to the thread
// that forked it) fires only when the whole process ends.
//
// Jobs: children started with a job name end with this process (PR_SET_PDEATHSIG) and share
// one process group per job name, which endJob() ends as a whole, as closing a job object
// with kill-on-close would.

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace corvane::platform {

struct ProcessInfo {
  qint64 pid = 0;
  qint64 parentPid = 0;
  uid_t uid = 0;
  QString exePath;  // full path of the program file; empty when it cannot be read
  QString name;     // file name of the program (from exePath, else the kernel's short name)
  quint64 startTime = 0;  // start time in clock ticks since boot (tells reused ids apart)
};

QList<ProcessInfo> listProcesses();
std::optional<ProcessInfo> processInfo(qint64 pid);
// True while the process exists and has not ended (a zombie has ended).
bool processExists(qint64 pid);

// True when a debugger (or any tracer) is attached to this process.
bool processIsTraced();

// The path of this process's program file.
QString ownExecutablePath();

// Does the process match a program name? Ignoring case, the file name of its program or
// its whole program path equals the name.
bool processMatchesName(const ProcessInfo& p, const QString& name);
QList<ProcessInfo> findProcessesByName(const QString& name);

// The arguments a running process was started with (its program first); empty when the
// process is gone or cannot be read.
QStringList processArguments(qint64 pid);

// True when pid runs and its parent is parentPid.
bool isChildOf(qint64 pid, qint64 parentPid);

// Waits until every listed process has ended; true when all did within timeoutMs
// (negative: no limit).
bool waitForProcessesToExit(const QList<qint64>& pids, int timeoutMs);

// Ends a process (SIGKILL). Only processes of this process's user, unless it runs as root;
// never this process itself. False with the reason logged otherwise.
bool terminateProcess(qint64 pid);

struct LaunchOptions {
  QString program;
  QStringList arguments;
  QString workingDir;         // empty: the current folder
  QStringList environment;    // "NAME=value" entries set in addition to the inherited ones
  QString jobName;            // non-empty: the child ends with this process and joins the job
  bool detached = false;      // the child outlives this process (double fork, new session)
  std::optional<uid_t> runAsUid;  // root only: run under this user (its groups, HOME, USER)
  QString display;            // non-empty: DISPLAY for the child
  int inheritFd = -1;         // >= 0: this descriptor stays open across the child's exec
  int stdinFd = -1;           // >= 0: the child's standard input
  int stdoutFd = -1;          // >= 0: the child's standard output
  int stderrFd = -1;          // >= 0: the child's standard error
  bool ignoreSigpipe = false; // the child starts with SIGPIPE ignored: a write to a pipe nobody reads fails
};

// Starts the program. True with *pid set when exec succeeded; false with *error set.
bool startProcess(const LaunchOptions& options, qint64* pid, QString* error = nullptr);

// Waits for a child of this process started without `detached` and reads its exit code.
// True when it ended within timeoutMs (negative: no limit); the child is then reaped. A wait
// that abandon (looked at every few milliseconds) ends early returns false as a time-out does:
// the child is reaped later, without a waiter.
bool waitForChild(qint64 pid, int timeoutMs, int* exitCode, const std::function<bool()>& abandon = {});

// How a start through polkit's pkexec went: Started once pkexec has run the program as root
// (pid is then the program's), otherwise pkexec's exit code (126: the prompt was dismissed,
// 127: not authorised) or, with exitCode -1, the reason pkexec could not be started.
struct ElevatedStart {
  bool started = false;
  int exitCode = -1;
  qint64 pid = 0;
  QString error;
  QString said;  // what pkexec wrote on its standard error before it ended ("No authentication agent found")
};

// Starts the program as root through pkexec, with an argument list. pkexec clears the
// environment, so the entries given ("NAME=value") are handed to the program through env.
// Returns when pkexec has started the program or has ended; the prompt is polkit's agent's.
// Called from the application's running event loop, that loop goes on while the prompt stands
// (user input included): the caller must bear what events do meanwhile; another start asked
// meanwhile is refused at once (see below).
// When that loop is told to end meanwhile (the program ends), pkexec is ended, and with it its
// question, and the call returns at once (not started). One start at a time in this process:
// one asked while another waits is refused at once (not started, error said so).
// `input` (at most a pipe's buffer) is the program's standard input, which pkexec passes on:
// what no other user may read never goes on a command line or into an environment. pkexec's
// standard error comes through this process, so that its own words can be read; what the program
// run as root writes there still reaches this process's standard error, also after this process
// has ended (a `cat` of its own copies it on then). Whatever becomes of that `cat`, the program
// run as root goes on: it starts with SIGPIPE ignored, and its standard error never blocks (a
// line written while nobody takes it is lost, never waited for).
ElevatedStart startElevated(const QString& program, const QStringList& arguments, const QStringList& environment,
                            const QByteArray& input = {});
// True while a start through pkexec waits (any thread).
bool elevatedStartUnderWay();

// Ends every process of the job's process group.
void endJob(const QString& jobName);

// Gives the heap's free memory back to the system (malloc_trim). Callable from any thread;
// one trim runs at a time.
void releaseFreeMemory();

}  // namespace corvane::platform
