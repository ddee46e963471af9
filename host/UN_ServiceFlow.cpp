#include "UN_ServiceFlow.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

#include "MachineRoot.h"
#include "Services.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_ProgramState.h"
#include "UN_ServiceControl.h"
#include "UN_ServicePipe.h"
#include "UN_WindowsFunctions.h"

namespace pf = corvane::platform;

const QString TServiceFlow::ServiceName = QStringLiteral("CorvaneService");
const QString TServiceFlow::DisplayName = QStringLiteral("CorvaneRemoteService");

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
const QString kUserAction = QStringLiteral("User action required");

// The error and its cause, as the elevated start gave it (never a stale errno).
QString elevatedStartError(uint32_t Error) {
  return QStringLiteral("Errore nell`esecuzione del processo con privilegi di amministratore: ") + QString::number(Error) +
         QStringLiteral(" ") + WF_RunAsAdminFailure();
}
}  // namespace

QString SF_ServiceProgramFile() { return GV_ProgramFilesPath + GV_AppExeName; }

QString SF_ServiceHelperFile() { return GV_ProgramFilesPath + QStringLiteral("CorvaneRemoteService"); }

QString SF_ServiceBinaryPath(const QString& ProgramFile) {
  // The emulated table starts the program itself; systemd runs the service program, which
  // starts the program in the sessions.
  if (pf::services::emulatedTable()) return QLatin1Char('"') + ProgramFile + QLatin1Char('"');
  const QString helper = QFileInfo(ProgramFile).absolutePath() + QStringLiteral("/CorvaneRemoteService");
  return QLatin1Char('"') + helper + QStringLiteral("\" \"") + ProgramFile + QLatin1Char('"');
}

bool SF_ServiceManagerAvailable(const std::function<void(const QString&, const QString&)>& Warn,
                                const std::function<void()>& Before) {
  if (pf::services::managerAvailable()) return true;
  GF_WriteLog(QStringLiteral("[ServiceFlow] ") + pf::services::noServiceManagerText(), true);
  if (Before) Before();
  if (Warn)
    Warn(QStringLiteral("Warning"),
         QStringLiteral(LF_TEXT("No service manager (systemd) runs on this computer: unattended access cannot be turned on or off.")));
  return false;
}

TServiceFlow::TServiceFlow(TServiceFlowHooks& Hooks) : h_(Hooks) {}

std::function<void(const QString&, const QString&)> TServiceFlow::warn() {
  return [this](const QString& Title, const QString& Text) { h_.Warn(Title, Text); };
}

int TServiceFlow::RefreshServiceSwitch() {
  const bool installed = ServiceIsInstalled(QString(), ServiceName);
  h_.SetSwitch(installed);
  if (!installed) return 0;
  return ServiceIsRunning(QString(), ServiceName) ? 2 : 1;
}

bool TServiceFlow::StoppaDisinstallaServizio(bool AskUser) {
  if (!SF_ServiceManagerAvailable(warn(), [this] { RefreshServiceSwitch(); })) return false;
  const bool byService = h_.StartedByService();
  if (byService && AskUser) {
    const bool yes = h_.Ask(kUserAction,
                                      QStringLiteral("If you disable automatic start as a service, the program will "
                                                     "close and reopen. Confirm?"),
                                      10000);
    if (!yes) {
      h_.SetSwitch(true);
      return false;
    }
  }
  log(QStringLiteral("[StoppaDisinstallaServizio] Start "));
  h_.Busy(true);
  auto sleep = [&](int ms) { h_.SleepProcessingMessages(ms); };
  // The service table is root's: without root a copy run as root stops and removes the service.
  const bool elevated = h_.IsElevated();
  if (ServiceIsRunning(QString(), ServiceName)) {
    if (h_.MultiUser() && h_.Pipe()) {
      GV_bServiceActionDone = false;
      log(QStringLiteral("[StoppaDisinstallaServizio]  SendCloseMessaggeToService "));
      h_.Pipe()->SendCloseMessaggeToService();
      h_.Pipe()->WaitForActionDone(15000);
    }
    if (elevated) {
      log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Stop "));
      if (ServiceStop(QString(), ServiceName)) {
        sleep(1000);
      } else {
        log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Stop err :") + GV_LastServiceErrorText.get(), true);
        if (AskUser) h_.Warn(QStringLiteral("Warning"), GV_LastServiceErrorText.get());
      }
    }
  }
  if (!elevated) {
    if (ServiceIsInstalled(QString(), ServiceName) && !RemoveServiceAsAdmin(AskUser)) {
      h_.Busy(false);
      return false;
    }
  } else {
    log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Uninstall "));
    if (ServiceUninstall(ServiceName)) {
      sleep(1000);
      RefreshServiceSwitch();
    } else {
      log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Uninstall err :") + GV_LastServiceErrorText.get(), true);
      if (AskUser) h_.Warn(QStringLiteral("Warning"), GV_LastServiceErrorText.get());
    }
  }
  log(QStringLiteral("[StoppaDisinstallaServizio] HideThreadBar "));
  h_.Busy(false);
  h_.DisconnectFromGateway(CT_TReasonsToDisconnect::toIstallService);
  QFile::remove(GV_ProgramDataPath + QStringLiteral("rebrname.ini"));
  h_.Restart();
  return true;
}

uint32_t TServiceFlow::RunAsAdmin(const QStringList& Arguments, qint64& Pid) {
  // The elevated copy takes the control values, made for its own program folder, from the
  // hand-over on its standard input ("*"): none shows on a command line. With them goes this
  // program's machine root, the one the service is to start this user's program on.
  const QString folder = GF_ProgramFilesPathOf(pf::elevatedMachineRoot());
  return h_.RunElevated(GV_AppFileName, Arguments,
                        {{QStringLiteral("CONSOLE"), GF_ConsoleControlDigest(folder)},
                         {QStringLiteral("INSTALLER"), GF_InstallerControlDigest(folder)},
                         {QStringLiteral("ROOT"), pf::machineRoot()}},
                        Pid);
}

bool TServiceFlow::RemoveServiceAsAdmin(bool AskUser) {
  // The copy run as root stops and removes the service and ends; this one waits for that end and
  // then reads the service table. A copy that cannot be started leaves everything as it was.
  log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Uninstall as an administrator "));
  qint64 pid = 0;
  const uint32_t error = RunAsAdmin({QStringLiteral("-UNINSTALLSERVICE"), QStringLiteral("*"), QStringLiteral("*")}, pid);
  if (error != 0) {
    const QString text = elevatedStartError(error);
    log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Uninstall err :") + text, true);
    if (AskUser) h_.Warn(QStringLiteral("Warning"), text);
    RefreshServiceSwitch();
    return false;
  }
  if (pid != 0 && !h_.WaitForEnd(pid, 60000))
    log(QStringLiteral("[StoppaDisinstallaServizio] the administrator's copy still runs"), true);
  if (RefreshServiceSwitch() != 0) {
    GV_LastServiceErrorText.set(ServiceName + QStringLiteral(" is still installed: the administrator's copy did not remove it"));
    log(QStringLiteral("[StoppaDisinstallaServizio] Svc_Uninstall err :") + GV_LastServiceErrorText.get(), true);
    if (AskUser) h_.Warn(QStringLiteral("Warning"), GV_LastServiceErrorText.get());
  }
  return true;
}

bool TServiceFlow::InstallServiceAsAdmin() {
  if (h_.IsElevated()) return true;
  const bool yes = h_.Ask(QStringLiteral("Notice"),
                                    QStringLiteral("The program does not have sufficient privileges to perform this "
                                                   "operation. Install the service as an administrator?"),
                                    0);
  if (!yes) return false;
  // The elevated copy takes the host password from the hand-over too ("*").
  qint64 pid = 0;
  const uint32_t error = RunAsAdmin(
      {QStringLiteral("-INSTALLSERVICE"), QStringLiteral("*"), QStringLiteral("*"), QStringLiteral("*")}, pid);
  if (error != 0) {
    h_.Warn(QStringLiteral("Warning"), elevatedStartError(error));
    return false;
  }
  // The copy installs and starts the service and ends; its exit code says whether it did. (The
  // service may end the copy once it runs: a copy ended by a signal counts when it did.)
  const int code = pid == 0 ? 0 : h_.WaitForExitCode(pid, 120000);
  if (code != 0 && !((code < 0 || code > 128) && ServiceIsRunning(QString(), ServiceName))) {
    h_.Warn(QStringLiteral("Warning"),
            QStringLiteral("The service could not be installed: the administrator's copy ended with exit code %1.").arg(code));
    return false;
  }
  h_.SleepProcessingMessages(100);
  h_.ClosePipeBridge();
  h_.AppTerminate();
  return false;
}

bool TServiceFlow::InstallaAvviaServizio(bool AskUser, const QString& Caller) {
  auto switchOff = [&] {
    if (Caller.isEmpty()) h_.SetSwitch(false);
  };
  // The switch goes back off before the person reads why.
  if (!SF_ServiceManagerAvailable(warn(), [this] { h_.SetSwitch(false); })) return false;
  if (!GF_IsHostPasswordSet()) {
    const bool yes = h_.Ask(kUserAction,
                                      QStringLiteral("A password must be set to enable automatic startup as a "
                                                     "service. Do you want to set password ?"),
                                      10000);
    const QString password = yes ? h_.AskPassword() : QString();
    if (password.isEmpty()) {
      switchOff();
      return false;
    }
    GF_SaveHostPassword(password, true);
  }
  if (AskUser) {
    const bool yes = h_.Ask(kUserAction,
                                      QStringLiteral("The program will close and open again automatically in a few "
                                                     "seconds. Confirm?"),
                                      10000);
    if (!yes) {
      switchOff();
      return false;
    }
  }
  h_.CloseOtherCopies();
  h_.Busy(true);
  log(QStringLiteral("[ClientGUIAction]: istalling service ... "));
  if (GV_UserDB) GV_UserDB->SetConfigValue(QStringLiteral("HostReconnectInterval"), QString(), 0);
  auto done = [&](bool result) {
    h_.Busy(false);
    return result;
  };
  if (!InstallServiceAsAdmin()) {
    h_.SetSwitch(false);
    return done(false);
  }
  // The program itself is the service's program: a copy of it in the program folder, and the
  // service program beside it (a failure is logged; the install refuses what is missing).
  const QString target = SF_ServiceProgramFile();
  GF_CopyServicePrograms();
  if (ServiceIsInstalled(QString(), ServiceName)) {
    log(QStringLiteral("[TPrimaryForm.InstallaAvviaServizio]:  Svc_ServiceIsInstalled StoppaDisinstallaServizio "));
    if (StoppaDisinstallaServizio(true)) return done(false);
    log(QStringLiteral("[TPrimaryForm.InstallaAvviaServizio]:  Svc_ServiceIsInstalled TerminaAltreIstanzeExe "));
    h_.CloseOtherCopies();
  }
  {
    QFile f(GV_ProgramDataPath + QStringLiteral("killbill.ini"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::number(qint64(GV_OwnPid.load())) + "\r\n");
  }
  if (GV_bIsRebranded.load() && !(GF_GetRebrandingFlag(QStringLiteral("ro")) && !GF_GetRebrandingFlag(QStringLiteral("ss")))) {
    QFile f(GV_ProgramDataPath + QStringLiteral("rebrname.ini"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(GV_AppExeName.toUtf8() + "\r\n");
  }
  log(QStringLiteral("[TPrimaryForm.InstallaAvviaServizio]:  Svc_Install "));
  const QString binary = SF_ServiceBinaryPath(target);
  if (!ServiceInstall(binary, ServiceName, DisplayName, QString(), QString(), false)) {
    h_.Warn(QStringLiteral("Warning"), GV_LastServiceErrorText.get());
    h_.SetSwitch(false);
    return done(false);
  }
  GV_bAppTerminating = true;
  log(QStringLiteral("[InstallaAvviaServizio]: DisconnectFromGateway... "));
  h_.DisconnectFromGateway(CT_TReasonsToDisconnect::toIstallService);
  log(QStringLiteral("[InstallaAvviaServizio]: GF_WaitWithoutBlockinApp 200... "));
  log(QStringLiteral("[TPrimaryForm.InstallaAvviaServizio]:  AvviaServizio "));
  const bool started = h_.StartService();
  if (started) {
    log(QStringLiteral("[TPrimaryForm.InstallaAvviaServizio]:  Servizio avviato "));
    log(QStringLiteral("[TPrimaryForm.InstallaAvviaServizio]: GF_ClosePipe  "));
    h_.ClosePipeBridge();
  } else {
    log(QStringLiteral("[TPrimaryForm.InstallaAvviaServizio]: the service did not start: ") +
            GV_LastServiceErrorText.get(),
        true);
  }
  return done(started);
}
