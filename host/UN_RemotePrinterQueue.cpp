#include "UN_RemotePrinterQueue.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Accounts.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "UN_GlobalFunctions.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_ProcessFunctions.h"

namespace pf = corvane::platform;

namespace {

// lpadmin from the system's folder, with an argument list; its output when it failed.
bool runLpadmin(const QStringList& Args, QString& Error) {
  QProcess p;
  p.setProgram(QStringLiteral("/usr/sbin/lpadmin"));
  p.setArguments(Args);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start();
  if (!p.waitForStarted(5000)) {
    Error = QStringLiteral("lpadmin: ") + p.errorString();
    return false;
  }
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(2000);
    Error = QStringLiteral("lpadmin: no answer");
    return false;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    Error = QStringLiteral("lpadmin: ") + QString::fromLocal8Bit(p.readAll()).trimmed();
    return false;
  }
  return true;
}

// The folder of the job folders: this process's, mode 0711, so that each user reaches the own
// folder in it without listing the others'; the folder above it (this process's) lets everyone
// pass. Links are not followed.
bool makeJobsFolder(const QString& Folder, QString& Error) {
  const auto failed = [&](const QString& path, const QString& why) {
    Error = path + QStringLiteral(": ") + why;
    return false;
  };
  // A folder of this user, never a link, with exactly the rights Mode, or at least them.
  const auto ownFolder = [&](const QString& path, mode_t mode, bool exactly) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return failed(path, QStringLiteral("not a folder of this user"));
    const mode_t wanted = exactly ? mode : ((st.st_mode & 07777) | mode);
    if ((st.st_mode & 07777) != wanted && ::chmod(native.constData(), wanted) != 0)
      return failed(path, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
  };
  const QString parent = QFileInfo(Folder).absolutePath();
  pf::ensureDir(parent, true);
  if (!ownFolder(parent, 0111, false)) return false;
  if (::mkdir(QFile::encodeName(Folder).constData(), 0711) != 0 && errno != EEXIST)
    return failed(Folder, QString::fromLocal8Bit(std::strerror(errno)));
  return ownFolder(Folder, 0711, true);
}

}  // namespace

QString RP_QueueMachineRoot() { return pf::isElevated() ? pf::machineRoot() : pf::elevatedMachineRoot(); }

QString RP_QueueJobsFolder() { return pf::joinPath(RP_QueueMachineRoot(), QStringLiteral("spool/printjobs")); }

QString RP_OwnJobFolder() { return pf::joinPath(RP_QueueJobsFolder(), pf::currentUserName()); }

QString RP_BackendName() {
  // One settings file per folder of job folders, so two installations on one computer keep
  // apart, and a queue that writes elsewhere (added in an earlier form) reads as one to update.
  const QByteArray root = QFile::encodeName(RP_QueueJobsFolder());
  return QStringLiteral("corvane-") +
         QString::fromLatin1(QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(12));
}

QString RP_RemotePrinterDeviceUri() { return QStringLiteral("cups-pdf:/") + RP_BackendName(); }

bool RP_IsSpoolFolderForm(const QString& Folder) {
  if (!Folder.startsWith(QLatin1Char('/')) || Folder.contains(QLatin1String("${"))) return false;
  for (const QChar c : Folder)
    if (c.category() == QChar::Other_Control) return false;
  return true;
}

bool RP_WriteBackendSettings(const QString& ConfigFolder, const QString& JobsFolder, QString& Error) {
  // The folder becomes a line of the backend's settings, which root's backend reads.
  if (!RP_IsSpoolFolderForm(JobsFolder)) {
    Error = QStringLiteral("the spool folder is not an absolute path without control characters and \"${\"");
    return false;
  }
  if (!makeJobsFolder(JobsFolder, Error)) return false;
  // Every job becomes a PDF file in the job folder of the user who printed it, written as that
  // user; the jobs of a user the system does not know are refused (no anonymous user).
  QSaveFile conf(pf::joinPath(ConfigFolder, QStringLiteral("cups-pdf-") + RP_BackendName() + QStringLiteral(".conf")));
  if (!conf.open(QIODevice::WriteOnly)) {
    Error = conf.fileName() + QStringLiteral(": ") + conf.errorString();
    return false;
  }
  conf.write("Out " + QFile::encodeName(JobsFolder) + "/${USER}\nAnonUser \nLabel 2\n");
  conf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  if (!conf.commit()) {
    Error = conf.fileName() + QStringLiteral(": ") + conf.errorString();
    return false;
  }
  return true;
}

QString RP_RemotePrinterOpPolicy() { return QStringLiteral("authenticated"); }

QStringList RP_LpadminArguments() {
  // The backend writes each job as the job's user into that user's folder: the scheduler takes
  // a job for this queue only from a user it authenticated (on its local socket by the peer's
  // credentials), never from the user name a request claims. The machine's other printers keep
  // their own policy.
  return {QStringLiteral("-p"),
          QString::fromLatin1(kRemotePrinterQueue),
          QStringLiteral("-D"),
          QStringLiteral("Custom Remote Printer"),
          QStringLiteral("-E"),
          QStringLiteral("-v"),
          RP_RemotePrinterDeviceUri(),
          QStringLiteral("-P"),
          QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"),
          QStringLiteral("-o"),
          QStringLiteral("printer-op-policy=") + RP_RemotePrinterOpPolicy()};
}

bool RP_InstallRemotePrinter(const QString& ConfigFolder, const QString& JobsFolder, QString& Error) {
  return RP_WriteBackendSettings(ConfigFolder, JobsFolder, Error) && runLpadmin(RP_LpadminArguments(), Error);
}

QString RP_InstallPrinterSwitch() { return QStringLiteral("-INSTALLPRINTER"); }

int RP_RunPrinterInstallCopy() {
  const QString tag = QStringLiteral("[RP_RunPrinterInstallCopy]");
  // Everything comes from this copy's own machine root and fixed names: nothing the copy that
  // asked could choose reaches lpadmin or the settings file.
  GF_WriteLog(tag + QStringLiteral(" lpadmin ") + RP_RemotePrinterDeviceUri() + QStringLiteral(" into ") +
                  RP_QueueJobsFolder(),
              true);
  if (!pf::isElevated()) {
    GF_WriteLog(tag + QStringLiteral(" not root"), true);
    return kPrinterNotInstalledExitCode;
  }
  QString error;
  if (!RP_InstallRemotePrinter(QStringLiteral("/etc/cups"), RP_QueueJobsFolder(), error)) {
    GF_WriteLog(tag + QLatin1Char(' ') + error, true);
    return kPrinterNotInstalledExitCode;
  }
  GF_WriteLog(tag + QStringLiteral(" installed"), true);
  return kPrinterInstalledExitCode;
}

TPrinterInstallAsAdmin RP_InstallRemotePrinterAsAdministrator(const QString& Program, const QString& User,
                                                              const QString& Password, const QString& Domain, int WaitMs,
                                                              uint32_t& Error) {
  constexpr uint32_t kErrorCancelled = 1223;
  uint32_t pid = 0;
  Error = 0;
  if (!PF_RunProcessAsUser(Program, RP_InstallPrinterSwitch(), QFileInfo(Program).absolutePath(), User, Domain,
                           Password, pid, Error)) {
    if (Error == kErrorLogonFailure) return TPrinterInstallAsAdmin::WrongCredentials;
    if (Error == kErrorCancelled) return TPrinterInstallAsAdmin::Dismissed;
    return TPrinterInstallAsAdmin::NotStarted;
  }
  // No process: the copy had ended, with success, before its start was seen.
  if (pid == 0) return TPrinterInstallAsAdmin::Installed;
  int code = -1;
  if (!pf::waitForChild(qint64(pid), WaitMs, &code)) return TPrinterInstallAsAdmin::Unknown;
  GF_WriteLog(QStringLiteral("[RP_InstallRemotePrinterAsAdministrator] the copy ended with %1").arg(code), true);
  return code == kPrinterInstalledExitCode ? TPrinterInstallAsAdmin::Installed : TPrinterInstallAsAdmin::NotInstalled;
}
