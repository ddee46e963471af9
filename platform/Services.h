#pragma once
// The system's services. On Linux the service manager is systemd: a service is a system unit
// "<name>.service" in unitDirectory(), enabled for boot, started, stopped and asked through
// systemctl; every failure carries systemd's own text. Where no systemd runs, every routine
// fails with noServiceManagerText() and changes nothing.
//
// Tests select an emulated table below serviceDir() instead (environment variable
// CORVANE_SERVICE_TABLE=emulated): one file per service with its display name, binary path
// (a command line: the program, quoted when it holds blanks, and its arguments), start type
// and the switch it is started with. Starting such a service launches the program detached
// with that switch; the running instance's process id is recorded.
// States use the system's numbers.

#include <QString>

namespace corvane::platform {

enum ServiceState : int {
  kServiceUnknown = 0,  // not installed, or the table cannot be read
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};

struct ServiceConfig {
  QString name;
  QString displayName;
  QString binaryPath;
  QString startName;                        // account; empty = the installing user
  bool autoStart = true;
  QString serviceSwitch = QStringLiteral("-SERVICE");
};

namespace services {

// True when the emulated table is selected (CORVANE_SERVICE_TABLE=emulated).
bool emulatedTable();
// True when a service manager runs: the emulated table, or a booted systemd. False with the
// one-line reason otherwise.
bool managerAvailable(QString* why = nullptr);
QString noServiceManagerText();

// systemd: the folder of the system units (/etc/systemd/system; below the machine root when
// the root was given through CORVANE_ROOT), the unit file of a service and its text.
QString unitDirectory();
QString unitFile(const QString& name);
QString unitText(const ServiceConfig& config);
// Writes the unit file (0644); false with the error when it cannot be written.
bool writeUnit(const ServiceConfig& config, QString* error = nullptr);

// False (error set) when the service exists already or the table cannot be written.
bool install(const ServiceConfig& config, QString* error = nullptr);
// Removes the service from the table (a running instance goes on running).
bool remove(const QString& name, QString* error = nullptr);
bool isInstalled(const QString& name);
int status(const QString& name);
QString binaryPath(const QString& name);
// Launches the program; true when it runs. A running service answers true at once.
bool start(const QString& name, QString* error = nullptr);
// Asks the program to end (SIGTERM), waits up to timeoutMs, then ends it (SIGKILL).
bool stop(const QString& name, int timeoutMs = 10000, QString* error = nullptr);
// Process id of the running instance; 0 when it does not run.
qint64 runningPid(const QString& name);

// Splits a binary path into program and arguments (double quotes group blanks).
QStringList splitCommandLine(const QString& commandLine);

// May a service run this command line? Not when it holds a line break, nor when another user
// than root (or this process's own) could change its program or a file an argument names
// (an argument starting with "/"), or a folder above them (noOtherUserCanWrite). install(),
// writeUnit() and the emulated start refuse what fails here, with the reason in *error.
bool safeToRun(const QString& commandLine, QString* error = nullptr);

}  // namespace services
}  // namespace corvane::platform
