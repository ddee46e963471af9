#include "UN_ServiceControl.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "MachineRoot.h"
#include "MachineRootFiles.h"
#include "Services.h"
#include "UN_ElevationHandOver.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"

namespace pf = corvane::platform;

namespace {
const QString kServiceName = QStringLiteral("CorvaneService");
const QString kDisplayName = QStringLiteral("CorvaneRemoteService");
const QString kTag = QStringLiteral("[GF_IstallCorvaneService]");
const QString kServiceProgramName = QStringLiteral("CorvaneRemoteService");

void recordError(const QString& text) { GV_LastServiceErrorText.set(text); }

// Only this machine's table exists.
bool localMachine(const QString& machine) {
  if (machine.isEmpty()) return true;
  recordError(QStringLiteral("The RPC server is unavailable."));
  return false;
}

bool writeOneLine(const QString& path, const QString& line) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
  f.write(line.toUtf8() + "\r\n");
  if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
  QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

QString argumentAt(int index) { return index < GV_CommandLineArgs.size() ? GV_CommandLineArgs.at(index) : QString(); }

QString serviceHelperFile() { return GV_ProgramFilesPath + kServiceProgramName; }

// A control value of the command line at index; "*": the value handed over on the standard
// input (the window's elevated relaunch).
QString controlValue(int index, const char* handedOver) {
  return argumentAt(index) == QLatin1String("*") ? GF_HandedOverValue(QLatin1String(handedOver)) : argumentAt(index);
}

// The caller of a command-line install or removal knows the console's digest (and the console
// may connect) or the installer's; the digests are logged.
bool controlValuesAllowed(const QString& tag, const QString& consoleValue, const QString& installerValue,
                          QString& consoleDigest) {
  consoleDigest = GF_ConsoleControlDigest();
  const QString installerDigest = GF_InstallerControlDigest();
  GF_WriteLog(tag + QStringLiteral(" console digest ") + consoleDigest);
  GF_WriteLog(tag + QStringLiteral(" installer digest ") + installerDigest);
  return (!consoleValue.isEmpty() && consoleValue.compare(consoleDigest, Qt::CaseInsensitive) == 0 &&
          GF_IsConsoleConnectionAllowed()) ||
         (!installerValue.isEmpty() && installerValue.compare(installerDigest, Qt::CaseInsensitive) == 0);
}

// The user who asked for this copy through pkexec, when it is not root; 0 otherwise.
uid_t askingUser() {
  bool ok = false;
  const uint asker = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
  return ok ? uid_t(asker) : 0;
}

QByteArray userRootsText() {
  QFile f(pf::userRootsFile());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The service's roots file with this text: root's alone.
bool keepUserRoots(const QByteArray& text) { return pf::writeFileAtomically(pf::userRootsFile(), text, 0600); }

// The user who asked for the install: the service is to start that user's program on the
// machine root that user's program had (handed over), when it is a folder of that user that no
// other user can change (what the service checks before a start there). Another is refused,
// said on the standard error and in the log, and nothing is installed.
bool askingUsersRootAccepted() {
  const uid_t asker = askingUser();
  const QString root = GF_HandedOverValue(QStringLiteral("ROOT"));
  if (asker == 0 || root.isEmpty()) return true;
  QString refused;
  if (!pf::userRootForService(asker, root, &refused).isEmpty()) return true;
  const QString text =
      kTag + QStringLiteral(" - the machine root %1 of user %2 is refused: %3").arg(root, QString::number(asker), refused);
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  GF_WriteLog(text, true);
  recordError(text);
  return false;
}

// The accepted machine root of the user who asked is kept for the service.
void recordAskingUsersRoot() {
  const uid_t asker = askingUser();
  const QString root = GF_HandedOverValue(QStringLiteral("ROOT"));
  if (asker == 0 || root.isEmpty()) return;
  if (keepUserRoots(pf::withUserRoot(userRootsText(), asker, root)))
    GF_WriteLog(kTag + QStringLiteral(" - machine root of user %1: ").arg(asker) + root, true);
  else
    GF_WriteLog(kTag + QStringLiteral(" - the machine root of user %1 cannot be kept in ").arg(asker) + pf::userRootsFile(), true);
}

// The user who asked for the removal no longer has a machine root kept for the service.
void forgetAskingUsersRoot(const QString& tag) {
  const uid_t asker = askingUser();
  const QByteArray text = userRootsText();
  if (asker == 0 || pf::recordedUserRoot(text, asker).isEmpty()) return;
  if (keepUserRoots(pf::withoutUserRoot(text, asker)))
    GF_WriteLog(tag + QStringLiteral(" - machine root of user %1 forgotten").arg(asker), true);
  else
    GF_WriteLog(tag + QStringLiteral(" - the machine root of user %1 cannot be taken out of ").arg(asker) + pf::userRootsFile(), true);
}

// A copy of a program that nobody but root can change: a new file beside the target, mode
// 0755 only once complete, renamed over the target. The empty text, else the reason.
QString copyProgram(const QString& from, const QString& to) {
  const QFileInfo source(from), target(to);
  if (target.exists() && source.canonicalFilePath() == target.canonicalFilePath()) return {};
  auto failed = [&](const char* step) { return QStringLiteral("%1 %2: %3").arg(QLatin1String(step), from, QString::fromLocal8Bit(std::strerror(errno))); };
  const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed("open");
  QByteArray temp = QFile::encodeName(to) + ".XXXXXX";
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (out < 0) {
    const QString why = failed("copy");
    ::close(in);
    return why;
  }
  bool ok = true;
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += std::max<ssize_t>(w, 0);
    }
  }
  ok = ok && ::fchmod(out, 0755) == 0 && ::fsync(out) == 0;
  const QString why = ok ? QString() : failed("copy");
  ::close(in);
  ok = ::close(out) == 0 && ok;
  if (ok && ::rename(temp.constData(), QFile::encodeName(to).constData()) == 0) return {};
  const QString reason = why.isEmpty() ? failed("copy") : why;
  ::unlink(temp.constData());
  return reason;
}
}  // namespace

std::function<void(int)>& GF_ServiceInstallSleep() {
  static std::function<void(int)> sleep = [](int ms) { QThread::msleep(ulong(ms)); };
  return sleep;
}

bool ServiceInstall(const QString& BinaryPath, const QString& ServiceName, const QString& DisplayName,
                    const QString& StartName, const QString& Password, bool Interactive) {
  pf::ServiceConfig config;
  config.name = ServiceName;
  config.displayName = DisplayName;
  config.binaryPath = BinaryPath;
  config.startName = Password.isEmpty() ? QString() : StartName;
  config.autoStart = true;
  QString error;
  const bool ok = pf::services::install(config, &error);
  if (!ok) recordError(error);
  return ok;
}

bool ServiceUninstall(const QString& ServiceName) {
  QString error;
  const bool ok = pf::services::remove(ServiceName, &error);
  if (!ok) recordError(error);
  return ok;
}

int ServiceGetStatus(const QString& Machine, const QString& ServiceName) {
  if (!localMachine(Machine)) return 0;
  return pf::services::status(ServiceName);
}

QString ServiceGetBinaryPath(const QString& Machine, const QString& ServiceName) {
  if (!localMachine(Machine)) return {};
  return pf::services::binaryPath(ServiceName);
}

bool ServiceStart(const QString& Machine, const QString& ServiceName) {
  if (!localMachine(Machine)) return false;
  QString error;
  if (!pf::services::start(ServiceName, &error)) {
    recordError(error);
    return false;
  }
  return pf::services::status(ServiceName) == pf::kServiceRunning;
}

bool ServiceStop(const QString& Machine, const QString& ServiceName) {
  if (!localMachine(Machine)) return false;
  QString error;
  // The wait is bounded: a program that does not end in time is ended.
  if (!pf::services::stop(ServiceName, 10000, &error)) {
    recordError(error);
    return false;
  }
  return pf::services::status(ServiceName) == pf::kServiceStopped;
}

bool ServiceIsInstalled(const QString& Machine, const QString& ServiceName) {
  return ServiceGetStatus(Machine, ServiceName) != 0;
}

bool ServiceIsRunning(const QString& Machine, const QString& ServiceName) {
  return ServiceGetStatus(Machine, ServiceName) == pf::kServiceRunning;
}

bool StartCorvaneService() { return ServiceStart(QString(), kServiceName); }

void GetCorvaneServicePathIfRunning(bool& Running, QString& Path) {
  Running = ServiceIsRunning(QString(), kServiceName);
  Path = Running ? ServiceGetBinaryPath(QString(), kServiceName) : QString();
}

QString GF_CorvaneServiceBinaryPath() {
  // The emulated table starts the program itself; systemd runs the service program beside it,
  // which starts the program in the sessions.
  const QString program = QLatin1Char('"') + GV_ProgramFilesPath + GV_AppExeName + QLatin1Char('"');
  if (pf::services::emulatedTable()) return program;
  return QLatin1Char('"') + serviceHelperFile() + QStringLiteral("\" ") + program;
}

QString GF_CopyServicePrograms() {
  if (!pf::ensureDir(GV_ProgramFilesPath, true)) {
    recordError(GV_ProgramFilesPath + QStringLiteral(" cannot be made"));
    GF_WriteLog(kTag + QStringLiteral(" ") + GV_LastServiceErrorText.get(), true);
    return {};
  }
  QList<std::pair<QString, QString>> copies{{GV_AppFileName, GV_ProgramFilesPath + GV_AppExeName}};
  if (!pf::services::emulatedTable())
    copies.append({QFileInfo(GV_AppFileName).absolutePath() + QLatin1Char('/') + kServiceProgramName, serviceHelperFile()});
  for (const auto& [from, to] : copies) {
    const QString why = copyProgram(from, to);
    if (why.isEmpty()) continue;
    recordError(why);
    GF_WriteLog(kTag + QStringLiteral(" fail to copy ") + from + QStringLiteral(" to ") + to + QStringLiteral(" - ") + why, true);
    return {};
  }
  return copies.first().second;
}

QString GF_ConsoleControlDigest(const QString& ProgramFilesPath) {
  return SHA256Hex((ProgramFilesPath.isNull() ? GV_ProgramFilesPath : ProgramFilesPath).toLower() + QStringLiteral("-vqk"));
}
QString GF_InstallerControlDigest(const QString& ProgramFilesPath) {
  return SHA256Hex((ProgramFilesPath.isNull() ? GV_ProgramFilesPath : ProgramFilesPath).toLower() + QStringLiteral("-vqj"));
}

bool GF_IstallCorvaneService() {
  if (!askingUsersRootAccepted()) return false;
  pf::ensureDir(GV_ProgramFilesPath, true);
  pf::ensureDir(GV_ProgramLogPath, true);
  // Both steps are best effort: a failure is logged and the installation goes on.
  UN_Attempt(
      [] { writeOneLine(GV_ProgramDataPath + QStringLiteral("killbill.ini"), QString::number(GV_OwnPid.load())); },
      [](const std::exception& e) {
        GF_WriteLog(kTag + QStringLiteral(" Create ") + GV_ProgramDataPath + QStringLiteral("killbill.ini EX ") +
                        QString::fromUtf8(e.what()),
                    true);
      });
  UN_Attempt(
      [] {
        if (!GV_bIsRebranded.load()) return;
        const QString preset = GF_GetRebrandingCustomPassword();
        if (!preset.isEmpty()) GF_SaveHostPassword(preset, true);
        writeOneLine(GV_ProgramDataPath + QStringLiteral("rebrname.ini"), GV_AppExeName);
      },
      [](const std::exception& e) {
        GF_WriteLog(kTag + QStringLiteral(" rebranding EX ") + QString::fromUtf8(e.what()), true);
      });

  GF_WriteLog(kTag + QStringLiteral(" program ") + GV_AppFileName);
  // "*": the host password stored already, or handed over on the standard input just before
  // (the window's elevated relaunch passes no password).
  const QString password = argumentAt(2) == QLatin1String("*") ? GF_GetHostPassword(false) : argumentAt(2);
  const QString consoleValue = controlValue(3, "CONSOLE");
  QString consoleDigest;
  if (!controlValuesAllowed(kTag, consoleValue, controlValue(4, "INSTALLER"), consoleDigest)) {
    GF_WriteLog(QStringLiteral(" [GF_IstallCorvaneService] Cannot install service from command line: permission "
                               "disallowed by user or verification failed (") +
                    consoleValue + QStringLiteral(" - ") + consoleDigest + QLatin1Char(')'),
                true);
    return false;
  }
  auto& sleep = GF_ServiceInstallSleep();
  try {
    if (ServiceIsInstalled(QString(), kServiceName)) {
      GF_WriteLog(kTag + QStringLiteral(" - Service is present"));
      if (ServiceIsRunning(QString(), kServiceName)) {
        ServiceStop(QString(), kServiceName);
        sleep(2000);
      }
      ServiceUninstall(kServiceName);
      sleep(2000);
      GF_WriteLog(kTag + QStringLiteral(" - Service uninstalled"));
    }
    if (!password.trimmed().isEmpty() && password.trimmed().size() >= 4) {
      GF_SaveHostPassword(password.trimmed(), true);
      // The service runs its programs from the program folder, never from where this copy was
      // started (a folder its user may write).
      const bool installed = !GF_CopyServicePrograms().isEmpty() &&
                             ServiceInstall(GF_CorvaneServiceBinaryPath(), kServiceName, kDisplayName, QString(), QString(), false);
      GF_WriteLog(installed ? kTag + QStringLiteral(" - Service is installed")
                            : kTag + QStringLiteral(" - Servizio is not installed"),
                  true);
      if (installed) recordAskingUsersRoot();
      sleep(2000);
    } else {
      GF_WriteLog(kTag + QStringLiteral(" - Cannot install service from command line: the password hasn't been specified"));
    }
    if (ServiceIsInstalled(QString(), kServiceName)) {
      GF_WriteLog(kTag + QStringLiteral(" - Check Service installed"));
      if (StartCorvaneService()) {
        GF_WriteLog(kTag + QStringLiteral(" - Service is started"), true);
        GV_bAppTerminating = true;
        GF_WriteLog(kTag + QStringLiteral(" - AppTerminate... "), true);
        return true;
      }
      GF_WriteLog(kTag + QStringLiteral(" - Error starting the service: ") + GV_LastServiceErrorText.get(), true);
    } else {
      GF_WriteLog(kTag + QStringLiteral(" - Error installing the service: ") + GV_LastServiceErrorText.get(), true);
    }
  } catch (const std::exception& e) {
    GF_WriteLog(kTag + QStringLiteral(" - std::exception: ") + QString::fromUtf8(e.what()), true);
  } catch (...) {
    GF_WriteLog(kTag + QStringLiteral(" - unknown exception"), true);
  }
  return false;
}

bool GF_DisinstallaCorvaneService() {
  const QString tag = QStringLiteral("[GF_DisinstallaCorvaneService]");
  GF_WriteLog(tag + QStringLiteral(" program ") + GV_AppFileName);
  const QString consoleValue = controlValue(2, "CONSOLE");
  QString consoleDigest;
  if (!controlValuesAllowed(tag, consoleValue, controlValue(3, "INSTALLER"), consoleDigest)) {
    GF_WriteLog(tag + QStringLiteral(" Cannot remove service from command line: permission disallowed by user or "
                                     "verification failed (") +
                    consoleValue + QStringLiteral(" - ") + consoleDigest + QLatin1Char(')'),
                true);
    return false;
  }
  try {
    if (ServiceIsInstalled(QString(), kServiceName)) {
      GF_WriteLog(tag + QStringLiteral(" - Service is present"));
      if (ServiceIsRunning(QString(), kServiceName) && !ServiceStop(QString(), kServiceName))
        GF_WriteLog(tag + QStringLiteral(" - Error stopping the service: ") + GV_LastServiceErrorText.get(), true);
      if (ServiceUninstall(kServiceName))
        GF_WriteLog(tag + QStringLiteral(" - Service uninstalled"), true);
      else
        GF_WriteLog(tag + QStringLiteral(" - Error removing the service: ") + GV_LastServiceErrorText.get(), true);
    } else {
      GF_WriteLog(tag + QStringLiteral(" - Service is not present"), true);
    }
    QFile::remove(GV_ProgramDataPath + QStringLiteral("rebrname.ini"));
    // While the unit stays, it still starts the user's program: on that user's root.
    const bool removed = !ServiceIsInstalled(QString(), kServiceName);
    if (removed) forgetAskingUsersRoot(tag);
    return removed;
  } catch (const std::exception& e) {
    GF_WriteLog(tag + QStringLiteral(" - std::exception: ") + QString::fromUtf8(e.what()), true);
  } catch (...) {
    GF_WriteLog(tag + QStringLiteral(" - unknown exception"), true);
  }
  return false;
}
