/*
 * Installs, removes, starts, stops and queries services through one of two back ends, which
 * emulatedTable() selects on each call: systemd, through unit files and systemctl, or a table with
 * one JSON file per service. In the table, the routines that change something take TableLock, load
 * the entry and then write or delete it, while queries read without the lock. A table entry knows
 * its running instance by process id and start time together. On the systemd side every answer
 * passes through the Systemctl record, whose errorText() becomes the caller's error. Both back
 * ends use splitCommandLine() and safeToRun() on the command line.
 */
#include "Services.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileLock.h"
#include "MachineRoot.h"
#include "ObjectNames.h"
#include "PlatformLog.h"
#include "Processes.h"

namespace corvane::platform::services {

namespace {

// Every change of the table runs under its lock file.
class TableLock : public FileLock {
 public:
  // The folder has to exist before a lock file can be made in it, so it is created while the base
  // class argument is worked out. When that fails, the base gets an empty path instead.
  TableLock() : FileLock(ensureDir(serviceDir(), true) ? joinPath(serviceDir(), QStringLiteral("table.lock")) : QString()) {}
};

// The name as the caller typed it is kept only in the entry's "name" field.
QString entryFile(const QString& name) {
  // Service names compare without regard to case.
  return joinPath(serviceDir(), objectFileName(name.toLower()) + QStringLiteral(".json"));
}

// An empty object stands for "no such service": an empty name, a file that cannot be opened and
// text that does not parse all give it. An installed entry is never empty, because install()
// inserts its fields, so callers need only test isEmpty().
QJsonObject load(const QString& name) {
  QFile f(entryFile(name));
  if (name.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// The whole entry is replaced, so load, change and save belong under one TableLock; otherwise a
// change made in between would be overwritten.
bool save(const QString& name, const QJsonObject& entry) {
  // Only the owner of the table may change what a service starts.
  return writeFileAtomically(entryFile(name), QJsonDocument(entry).toJson(), 0644);
}

// Process id of the recorded instance when that very process still runs.
qint64 liveInstance(const QJsonObject& entry) {
  // JSON numbers are doubles, exact for whole numbers up to 2^53. A missing field reads as 0,
  // which counts as not running.
  const qint64 pid = qint64(entry.value(QStringLiteral("pid")).toDouble());
  if (pid <= 0) return 0;
  // The system hands out process ids again, so the id alone could name an unrelated process. If
  // the entry holds pid 500 with start time 9000 and process 500 now reports 12000, the recorded
  // instance has ended and the answer is 0.
  auto p = processInfo(pid);
  if (!p || p->startTime != quint64(entry.value(QStringLiteral("startTime")).toDouble())) return 0;
  return pid;
}

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

bool hasLineBreak(const QString& text) { return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')); }

}  // namespace

bool safeToRun(const QString& commandLine, QString* error) {
  const QStringList parts = splitCommandLine(commandLine);
  if (parts.isEmpty() || hasLineBreak(commandLine)) {
    setError(error, QStringLiteral("The parameter is incorrect."));
    return false;
  }
  // Part 0 is the program and is checked however it is written. Later parts are checked only when
  // they are absolute paths, so a switch such as "-SERVICE" is skipped.
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0 && !parts.at(i).startsWith(QLatin1Char('/'))) continue;
    QString why;
    if (!noOtherUserCanWrite(parts.at(i), &why)) {
      setError(error, QStringLiteral("%1 is not run: another user could change it (%2).").arg(parts.at(i), why));
      return false;
    }
  }
  return true;
}

// Quotes group blanks and are dropped; a backslash is an ordinary character here, and a quote left
// open runs to the end of the text. The line "/opt/my app/run" -x "" gives three parts: /opt/my
// app/run, -x and an empty one.
QStringList splitCommandLine(const QString& commandLine) {
  QStringList out;
  QString cur;
  bool quoted = false, any = false;
  for (QChar c : commandLine) {
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
      // Marks that a part has begun even if no character follows, which is how "" becomes an empty
      // argument while a run of blanks adds nothing.
      any = true;
    } else if (c.isSpace() && !quoted) {
      if (any) out << cur;
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  // The last part has no blank after it to close it.
  if (any) out << cur;
  return out;
}

namespace emulated {

bool install(const ServiceConfig& config, QString* error) {
  if (config.name.isEmpty() || config.binaryPath.trimmed().isEmpty()) {
    setError(error, QStringLiteral("The parameter is incorrect."));
    return false;
  }
  // Both checks come before the lock, so a refused configuration leaves the table folder
  // untouched.
  if (!safeToRun(config.binaryPath, error)) return false;
  TableLock lock;
  if (!lock.ok()) {
    setError(error, QStringLiteral("The service table cannot be written."));
    return false;
  }
  // The test for an existing entry and the save below happen under the same lock; without it two
  // installs of one name could both find it free.
  if (!load(config.name).isEmpty()) {
    setError(error, QStringLiteral("The specified service already exists."));
    return false;
  }
  QJsonObject e;
  e.insert(QStringLiteral("name"), config.name);
  e.insert(QStringLiteral("displayName"), config.displayName);
  e.insert(QStringLiteral("binaryPath"), config.binaryPath);
  e.insert(QStringLiteral("startName"), config.startName);
  e.insert(QStringLiteral("autoStart"), config.autoStart);
  e.insert(QStringLiteral("serviceSwitch"), config.serviceSwitch);
  e.insert(QStringLiteral("uid"), double(::geteuid()));
  if (!save(config.name, e)) {
    setError(error, QStringLiteral("The service table cannot be written."));
    return false;
  }
  return true;
}

// Deletes only the entry file. The recorded process id goes with it, so status() then answers
// unknown even while the program still runs.
bool remove(const QString& name, QString* error) {
  TableLock lock;
  if (load(name).isEmpty()) {
    setError(error, QStringLiteral("The specified service does not exist as an installed service."));
    return false;
  }
  if (!QFile::remove(entryFile(name))) {
    setError(error, QStringLiteral("The service table cannot be written."));
    return false;
  }
  return true;
}

bool isInstalled(const QString& name) { return !load(name).isEmpty(); }

// A recorded process that has ended reads as stopped; the entry is not rewritten for that.
int status(const QString& name) {
  const QJsonObject e = load(name);
  if (e.isEmpty()) return kServiceUnknown;
  return liveInstance(e) > 0 ? kServiceRunning : kServiceStopped;
}

QString binaryPath(const QString& name) { return load(name).value(QStringLiteral("binaryPath")).toString(); }

qint64 runningPid(const QString& name) { return liveInstance(load(name)); }

bool start(const QString& name, QString* error) {
  TableLock lock;
  QJsonObject e = load(name);
  if (e.isEmpty()) {
    setError(error, QStringLiteral("The specified service does not exist as an installed service."));
    return false;
  }
  if (liveInstance(e) > 0) return true;
  QStringList parts = splitCommandLine(e.value(QStringLiteral("binaryPath")).toString());
  if (parts.isEmpty()) {
    setError(error, QStringLiteral("The system cannot find the file specified."));
    return false;
  }
  QString unsafe;
  // Checked again although install() did so, since the files or their permissions may have changed
  // since then.
  if (!safeToRun(e.value(QStringLiteral("binaryPath")).toString(), &unsafe)) {
    setError(error, unsafe);
    platformLog(QStringLiteral("[services.start] %1: %2").arg(name, unsafe), true);
    return false;
  }
  LaunchOptions o;
  // Taking the program off the front leaves only its arguments in parts. The switch is added after
  // them: a binary path of "/opt/a b/svc" -v with the default switch starts /opt/a b/svc with -v
  // -SERVICE.
  o.program = parts.takeFirst();
  o.arguments = parts;
  const QString sw = e.value(QStringLiteral("serviceSwitch")).toString();
  if (!sw.isEmpty()) o.arguments << sw;
  o.detached = true;
  // Gives the started program the same machine root this process works with.
  o.environment << QStringLiteral("CORVANE_ROOT=") + machineRoot();
  qint64 pid = 0;
  QString why;
  if (!startProcess(o, &pid, &why)) {
    setError(error, why);
    platformLog(QStringLiteral("[services.start] %1: %2").arg(name, why), true);
    return false;
  }
  // The start time is stored beside the process id because liveInstance() accepts the process only
  // when both match.
  auto info = processInfo(pid);
  e.insert(QStringLiteral("pid"), double(pid));
  e.insert(QStringLiteral("startTime"), double(info ? info->startTime : 0));
  save(name, e);
  return true;
}

bool stop(const QString& name, int timeoutMs, QString* error) {
  TableLock lock;
  QJsonObject e = load(name);
  if (e.isEmpty()) {
    setError(error, QStringLiteral("The specified service does not exist as an installed service."));
    return false;
  }
  // Because the start time is compared too, the signals below do not go to a process that merely
  // got the old id.
  const qint64 pid = liveInstance(e);
  if (pid <= 0) {
    setError(error, QStringLiteral("The service has not been started."));
    return false;
  }
  if (::kill(pid_t(pid), SIGTERM) != 0) {
    setError(error, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // The wait after SIGTERM lasts up to timeoutMs; SIGKILL, which a program cannot catch, gets 2000
  // ms more. With the default of 10000 the two waits add up to at most about 12 seconds, and the
  // table lock is held throughout.
  if (!waitForProcessesToExit({pid}, timeoutMs)) {
    ::kill(pid_t(pid), SIGKILL);
    if (!waitForProcessesToExit({pid}, 2000)) {
      setError(error, QStringLiteral("The service did not respond to the start or control request in a timely fashion."));
      return false;
    }
  }
  // Reached only once the process is gone. After a failed stop both fields stay, so a later call
  // can still find the instance.
  e.remove(QStringLiteral("pid"));
  e.remove(QStringLiteral("startTime"));
  save(name, e);
  return true;
}

}  // namespace emulated


namespace {

// Limit for one systemctl call, 90 seconds. By default systemctl start and stop wait for the
// unit's job to finish, so this bounds those waits too.
constexpr int kSystemctlTimeoutMs = 90000;

// systemctl's answer: its exit code and its own texts.
struct Systemctl {
  // Stays false when systemctl could not be started, was killed after the time limit or crashed;
  // code means something only when this is true.
  bool ran = false;
  int code = -1;
  QString out;
  QString err;
  // Takes the first text that is not blank: standard error, then standard output, then a sentence
  // of its own. With code 5 and no output it gives "systemctl ended with code 5". Line breaks
  // become blanks so that the text fits one log line.
  QString errorText() const {
    QString t = err.trimmed();
    if (t.isEmpty()) t = out.trimmed();
    if (t.isEmpty()) t = ran ? QStringLiteral("systemctl ended with code %1").arg(code) : QStringLiteral("systemctl cannot be run");
    return t.replace(QLatin1Char('\n'), QLatin1Char(' '));
  }
};

Systemctl systemctl(const QStringList& args) {
  Systemctl r;
  QProcess p;
  p.setProgram(QStringLiteral("systemctl"));
  // A password question or a pager would wait for a user who is not there, and the call would hang
  // until the time limit.
  p.setArguments(QStringList{QStringLiteral("--no-ask-password"), QStringLiteral("--no-pager")} + args);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Output without colours and in the C locale keeps the texts the same whatever the user's
  // settings.
  env.insert(QStringLiteral("SYSTEMD_COLORS"), QStringLiteral("0"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  p.setProcessEnvironment(env);
  p.start();
  if (!p.waitForStarted(10000)) {
    r.err = p.errorString();
    return r;
  }
  if (!p.waitForFinished(kSystemctlTimeoutMs)) {
    // The process has to end before p goes out of scope, so the kill is followed by a short wait.
    p.kill();
    p.waitForFinished(2000);
    r.err = QStringLiteral("systemctl did not answer in time");
    return r;
  }
  r.ran = p.exitStatus() == QProcess::NormalExit;
  r.code = p.exitCode();
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

QString unitName(const QString& name) { return name + QStringLiteral(".service"); }

// Properties of a unit as systemctl shows them.
QMap<QString, QString> unitProperties(const QString& name) {
  QMap<QString, QString> out;
  const Systemctl r = systemctl({QStringLiteral("show"), QStringLiteral("--property=LoadState,ActiveState,SubState,FragmentPath"),
                                 unitName(name)});
  // An empty map means that systemctl gave no usable answer; systemdStatus() reports that as
  // unknown.
  if (!r.ran || r.code != 0) return out;
  for (const QString& line : r.out.split(QLatin1Char('\n'))) {
    const int eq = line.indexOf(QLatin1Char('='));
    // Cut at the first equals sign only, so a path that holds one stays whole.
    if (eq > 0) out.insert(line.left(eq), line.mid(eq + 1).trimmed());
  }
  return out;
}

// One value of the unit: quoted, with what systemd would expand escaped (variables are
// expanded in the arguments of command lines only).
QString quoteForUnit(QString arg, bool commandLine = true) {
  // Backslashes are doubled first. Done after the quotes, this would also double the backslashes
  // put before them and end the quoted value early. An argument 50% $x becomes "50%% $$x".
  arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  arg.replace(QLatin1Char('"'), QStringLiteral("\\\""));
  arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
  if (commandLine) arg.replace(QLatin1Char('$'), QStringLiteral("$$"));
  return QLatin1Char('"') + arg + QLatin1Char('"');
}

// The unit's ExecStart back as a command line (the program quoted).
QString execStartOf(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (!line.startsWith(QLatin1String("ExecStart="))) continue;
    // "ExecStart=" is ten characters long. The first such line with this prefix decides the
    // result.
    QStringList parts = splitCommandLine(line.mid(10));
    QStringList out;
    for (QString p : parts) {
      p.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
      p.replace(QStringLiteral("%%"), QStringLiteral("%"));
      // out is still empty for the program, whose dollar signs unitText() did not double, so only
      // the arguments are turned back.
      if (!out.isEmpty()) p.replace(QStringLiteral("$$"), QStringLiteral("$"));
      // The program is quoted in any case, an argument only when it holds a blank:
      // ExecStart="/opt/a" "50%%" comes back as "/opt/a" 50%.
      out << (p.contains(QLatin1Char(' ')) || out.isEmpty() ? QLatin1Char('"') + p + QLatin1Char('"') : p);
    }
    return out.join(QLatin1Char(' '));
  }
  return {};
}

// Unlike setError() this also logs the text, so a failure leaves a trace even when the caller
// passes no error pointer.
void setErr(QString* error, const QString& text) {
  if (error) *error = text;
  platformLog(QStringLiteral("[services] ") + text, true);
}

}  // namespace

// Read from the environment on each call and not cached; any other value, or none, selects
// systemd.
bool emulatedTable() { return qgetenv("CORVANE_SERVICE_TABLE") == "emulated"; }

QString noServiceManagerText() {
  return QStringLiteral("No service manager (systemd) runs on this computer: the service cannot be installed or started.");
}

bool managerAvailable(QString* why) {
  if (emulatedTable()) return true;
  // systemd's own test of a booted system (sd_booted), and its control program.
  if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir() &&
      !QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
    return true;
  if (why) *why = noServiceManagerText();
  return false;
}

QString unitDirectory() {
  if (rootFromEnvironment()) return joinPath(machineRoot(), QStringLiteral("etc/systemd/system"));
  return QStringLiteral("/etc/systemd/system");
}

QString unitFile(const QString& name) { return joinPath(unitDirectory(), unitName(name)); }

QString unitText(const ServiceConfig& config) {
  // The list is still empty when the first part is quoted, which is how the program is told from
  // its arguments: /opt/$a/svc -p $5 becomes "/opt/$a/svc" "-p" "$$5".
  QStringList exec;
  // Variables are expanded in the arguments, never in the program's path.
  for (const QString& part : splitCommandLine(config.binaryPath)) exec << quoteForUnit(part, !exec.isEmpty());
  QString t;
  t += QStringLiteral("[Unit]\n");
  // A setting ends with its line, so a newline in the display name is turned into a blank.
  t += QStringLiteral("Description=") + QString(config.displayName).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n');
  // The service looks for the graphical sessions through logind.
  t += QStringLiteral("Wants=systemd-logind.service\nAfter=systemd-logind.service network-online.target\n\n");
  t += QStringLiteral("[Service]\nType=simple\n");
  t += QStringLiteral("ExecStart=") + exec.join(QLatin1Char(' ')) + QLatin1Char('\n');
  // The quotes keep a root with blanks in one assignment. systemd does not expand dollar signs in
  // Environment=, so they are not doubled here.
  t += QStringLiteral("Environment=") + quoteForUnit(QStringLiteral("CORVANE_ROOT=") + machineRoot(), false) + QLatin1Char('\n');
  // Without a User= line systemd runs a system unit as root.
  if (!config.startName.isEmpty()) t += QStringLiteral("User=") + config.startName + QLatin1Char('\n');
  // Stopping the service ends the service program only: the programs it started in the
  // sessions end through their own close.
  t += QStringLiteral("KillMode=process\nRestart=on-failure\nRestartSec=5\n\n");
  t += QStringLiteral("[Install]\nWantedBy=") +
       (config.autoStart ? QStringLiteral("multi-user.target") : QStringLiteral("default.target")) + QLatin1Char('\n');
  return t;
}

// Only puts the file in place. systemd learns of it at the next daemon-reload, which the caller
// has to ask for, as install() does.
bool writeUnit(const ServiceConfig& config, QString* error) {
  // A line break would start a line of the unit's own; the root comes from the environment.
  if (hasLineBreak(machineRoot()) || hasLineBreak(config.startName)) {
    setErr(error, QStringLiteral("The parameter is incorrect."));
    return false;
  }
  // Line breaks in the command line need no test above, because safeToRun() refuses them.
  QString unsafe;
  if (!safeToRun(config.binaryPath, &unsafe)) {
    setErr(error, unsafe);
    return false;
  }
  // Folders made here are root's, readable by all and writable by nobody else, whatever the umask.
  if (!ensureDir(unitDirectory(), true)) {
    setErr(error, QStringLiteral("%1 cannot be made").arg(unitDirectory()));
    return false;
  }
  if (!writeFileAtomically(unitFile(config.name), unitText(config).toUtf8(), 0644)) {
    setErr(error, QStringLiteral("%1 cannot be written: %2").arg(unitFile(config.name), QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  return true;
}

namespace {

// Success takes both a normal end and exit code 0; otherwise systemctl's text is logged and handed
// to the caller.
bool systemdOk(const Systemctl& r, QString* error) {
  if (r.ran && r.code == 0) return true;
  setErr(error, r.errorText());
  return false;
}

int systemdStatus(const QString& name) {
  const auto p = unitProperties(name);
  // systemctl show also succeeds for a unit that does not exist and reports LoadState=not-found,
  // so the exit code alone does not tell whether the service is there.
  if (p.isEmpty() || p.value(QStringLiteral("LoadState")) != QLatin1String("loaded")) return kServiceUnknown;
  const QString active = p.value(QStringLiteral("ActiveState"));
  if (active == QLatin1String("active") || active == QLatin1String("reloading")) return kServiceRunning;
  if (active == QLatin1String("activating")) return kServiceStartPending;
  if (active == QLatin1String("deactivating")) return kServiceStopPending;
  // Other states, such as "inactive" and "failed", count as stopped.
  return kServiceStopped;
}

}  // namespace

bool install(const ServiceConfig& config, QString* error) {
  if (emulatedTable()) return emulated::install(config, error);
  QString why;
  // setErr() returns nothing; the comma operator makes false the value returned.
  if (!managerAvailable(&why)) return setErr(error, why), false;
  if (config.name.isEmpty() || splitCommandLine(config.binaryPath).isEmpty()) return setErr(error, QStringLiteral("The parameter is incorrect.")), false;
  // Two tests, because systemd may know a unit from another folder, and a file in this folder may
  // not have been loaded yet.
  if (systemdStatus(config.name) != kServiceUnknown || QFileInfo::exists(unitFile(config.name)))
    return setErr(error, QStringLiteral("Unit %1 exists already.").arg(unitName(config.name))), false;
  if (!writeUnit(config, error)) return false;
  // The reload makes systemd read the new file before enable works on it. Enabling sets up the
  // start at boot and does not start the service now.
  if (!systemdOk(systemctl({QStringLiteral("daemon-reload")}), error) ||
      !systemdOk(systemctl({QStringLiteral("enable"), unitName(config.name)}), error)) {
    // Takes the new file back and lets systemd forget it; left in place, it would make the next
    // install() fail as already existing.
    QFile::remove(unitFile(config.name));
    systemctl({QStringLiteral("daemon-reload")});
    return false;
  }
  return true;
}

bool remove(const QString& name, QString* error) {
  if (emulatedTable()) return emulated::remove(name, error);
  QString why;
  if (!managerAvailable(&why)) return setErr(error, why), false;
  if (systemdStatus(name) == kServiceUnknown && !QFileInfo::exists(unitFile(name)))
    return setErr(error, QStringLiteral("Unit %1 not loaded.").arg(unitName(name))), false;
  // Disabling comes first, while the unit file is still there, and removes the links that enable
  // made; the reload at the end makes systemd drop the deleted unit.
  if (!systemdOk(systemctl({QStringLiteral("disable"), unitName(name)}), error)) return false;
  if (QFileInfo::exists(unitFile(name)) && !QFile::remove(unitFile(name)))
    return setErr(error, QStringLiteral("%1 cannot be removed").arg(unitFile(name))), false;
  return systemdOk(systemctl({QStringLiteral("daemon-reload")}), error);
}

// Also false when no service manager runs, even if a unit file lies on the disk.
bool isInstalled(const QString& name) { return status(name) != kServiceUnknown; }

int status(const QString& name) {
  if (emulatedTable()) return emulated::status(name);
  if (!managerAvailable()) return kServiceUnknown;
  return systemdStatus(name);
}

QString binaryPath(const QString& name) {
  if (emulatedTable()) return emulated::binaryPath(name);
  if (!managerAvailable()) return {};
  // FragmentPath is the file systemd really loaded, which may lie in another folder. It is empty
  // for a unit systemd does not know, and then the file in unitDirectory() is tried.
  QString file = unitProperties(name).value(QStringLiteral("FragmentPath"));
  if (file.isEmpty()) file = unitFile(name);
  return execStartOf(file);
}

qint64 runningPid(const QString& name) {
  if (emulatedTable()) return emulated::runningPid(name);
  if (!managerAvailable()) return 0;
  const Systemctl r = systemctl({QStringLiteral("show"), QStringLiteral("--property=MainPID"), QStringLiteral("--value"), unitName(name)});
  // systemd reports MainPID 0 for a unit without a main process, and text that is no number
  // converts to 0 as well, so both mean not running.
  return r.ran && r.code == 0 ? r.out.trimmed().toLongLong() : 0;
}

bool start(const QString& name, QString* error) {
  if (emulatedTable()) return emulated::start(name, error);
  QString why;
  if (!managerAvailable(&why)) return setErr(error, why), false;
  // The unit is of Type=simple, for which systemd counts the start as done once the process is
  // launched; a program that fails soon afterwards can still give true here.
  return systemdOk(systemctl({QStringLiteral("start"), unitName(name)}), error);
}

bool stop(const QString& name, int timeoutMs, QString* error) {
  if (emulatedTable()) return emulated::stop(name, timeoutMs, error);
  QString why;
  if (!managerAvailable(&why)) return setErr(error, why), false;
  return systemdOk(systemctl({QStringLiteral("stop"), unitName(name)}), error);
}

}  // namespace corvane::platform::services
