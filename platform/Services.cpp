#include "Services.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
  TableLock() : FileLock(ensureDir(serviceDir(), true) ? joinPath(serviceDir(), QStringLiteral("table.lock")) : QString()) {}
};

QString entryFile(const QString& name) {
  // Service names compare without regard to case.
  return joinPath(serviceDir(), objectFileName(name.toLower()) + QStringLiteral(".json"));
}

QJsonObject load(const QString& name) {
  QFile f(entryFile(name));
  if (name.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

bool save(const QString& name, const QJsonObject& entry) {
  // Only the owner of the table may change what a service starts.
  return writeFileAtomically(entryFile(name), QJsonDocument(entry).toJson(), 0644);
}

// Process id of the recorded instance when that very process still runs.
qint64 liveInstance(const QJsonObject& entry) {
  const qint64 pid = qint64(entry.value(QStringLiteral("pid")).toDouble());
  if (pid <= 0) return 0;
  auto p = processInfo(pid);
  if (!p || p->startTime != quint64(entry.value(QStringLiteral("startTime")).toDouble())) return 0;
  return pid;
}

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

}  // namespace

QStringList splitCommandLine(const QString& commandLine) {
  QStringList out;
  QString cur;
  bool quoted = false, any = false;
  for (QChar c : commandLine) {
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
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
  if (any) out << cur;
  return out;
}

bool install(const ServiceConfig& config, QString* error) {
  if (config.name.isEmpty() || config.binaryPath.trimmed().isEmpty()) {
    setError(error, QStringLiteral("The parameter is incorrect."));
    return false;
  }
  TableLock lock;
  if (!lock.ok()) {
    setError(error, QStringLiteral("The service table cannot be written."));
    return false;
  }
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
  LaunchOptions o;
  o.program = parts.takeFirst();
  o.arguments = parts;
  const QString sw = e.value(QStringLiteral("serviceSwitch")).toString();
  if (!sw.isEmpty()) o.arguments << sw;
  o.detached = true;
  o.environment << QStringLiteral("CORVANE_ROOT=") + machineRoot();
  qint64 pid = 0;
  QString why;
  if (!startProcess(o, &pid, &why)) {
    setError(error, why);
    platformLog(QStringLiteral("[services.start] %1: %2").arg(name, why), true);
    return false;
  }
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
  const qint64 pid = liveInstance(e);
  if (pid <= 0) {
    setError(error, QStringLiteral("The service has not been started."));
    return false;
  }
  if (::kill(pid_t(pid), SIGTERM) != 0) {
    setError(error, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (!waitForProcessesToExit({pid}, timeoutMs)) {
    ::kill(pid_t(pid), SIGKILL);
    if (!waitForProcessesToExit({pid}, 2000)) {
      setError(error, QStringLiteral("The service did not respond to the start or control request in a timely fashion."));
      return false;
    }
  }
  e.remove(QStringLiteral("pid"));
  e.remove(QStringLiteral("startTime"));
  save(name, e);
  return true;
}

}  // namespace corvane::platform::services
