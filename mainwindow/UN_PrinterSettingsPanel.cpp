/*
 * Shows the state of the remote printer's CUPS queue and installs the queue on request. A click
 * takes one of two roads: with root rights lpadmin runs as a child process, otherwise
 * administrator credentials are asked for and a background task starts a copy of the program. The
 * installing_ flag spans either road and blocks a second start. When an installation ends, Refresh
 * asks the scheduler again, so the label shows what is really there and not what the installer
 * reported.
 */
#include "UN_PrinterSettingsPanel.h"

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <cups/cups.h>

#include "Accounts.h"
#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_PlaceLog.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_ThreadKit.h"
#include "UN_WindowsFunctions.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// How long the program waits for the copy run as root to add the queue and end.
constexpr int kAdministratorCopyWaitMs = 300000;

void warn(const QString& text) {
  log(QStringLiteral("[TPrinterSettingsPanel.InstallAsAdministrator] ") + text, true);
  MU_ShowWarning(QStringLiteral("Warning"), text);
}

// The virtual printer's operation policy as the scheduler reports it; empty when it does not.
QString queuePolicy() {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   kRemotePrinterQueue);
  // Asks for the one attribute needed, as the policy is compared separately from the options that
  // the destination list gives.
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-op-policy");
  // cupsDoRequest frees the request itself, so only the answer is deleted below. The answer is
  // null when the scheduler cannot be reached.
  ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  ipp_attribute_t* policy = answer ? ippFindAttribute(answer, "printer-op-policy", IPP_TAG_NAME) : nullptr;
  // Copied into a QString before the answer is deleted, because the returned text points into it.
  const QString name = policy ? QString::fromUtf8(ippGetString(policy, 0, nullptr)) : QString();
  ippDelete(answer);
  return name;
}

}  // namespace

TRemotePrinterState RP_RemotePrinterState() {
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // Stays so when the list is empty, which is also the case when the scheduler does not answer.
  TRemotePrinterState state = TRemotePrinterState::NotInstalled;
  for (int i = 0; i < n; ++i) {
    // A destination with an instance is a saved set of options for the same queue; only the plain
    // queue counts.
    if (!dests[i].name || QString::fromUtf8(dests[i].name) != QLatin1String(kRemotePrinterQueue) || dests[i].instance)
      continue;
    // A queue that writes elsewhere, or one that takes jobs under any name a request gives
    // (added by an earlier version), is to be installed again.
    const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
    // The address is compared first, so the extra request for the policy is sent only when it
    // matches. A right address with another policy, or with none reported, gives ShouldBeUpdated.
    state = uri && QString::fromUtf8(uri) == RP_RemotePrinterDeviceUri() && queuePolicy() == RP_RemotePrinterOpPolicy()
                ? TRemotePrinterState::Installed
                : TRemotePrinterState::ShouldBeUpdated;
    if (state == TRemotePrinterState::ShouldBeUpdated) log(QStringLiteral("QX Printer not updated"));
    break;
  }
  // Frees the text uri points to as well, so it must come after the last use of it.
  cupsFreeDests(n, dests);
  return state;
}

QString RP_RemotePrinterStateText(TRemotePrinterState State) {
  switch (State) {
    case TRemotePrinterState::NotInstalled: return QStringLiteral(LF_TEXT("The Remote printer is not installed"));
    case TRemotePrinterState::Installed: return QStringLiteral(LF_TEXT("The Remote printer is installed"));
    case TRemotePrinterState::ShouldBeUpdated: return QStringLiteral(LF_TEXT("The Remote printer should be updated"));
  }
  // Reached only by a value outside the enumeration; the switch names each state.
  return {};
}

// ---------------------------------------------------------------------------------------

TPrinterSettingsPanel::TPrinterSettingsPanel(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("scGPPageViewerPage_Printers"));
  auto* l = new QVBoxLayout(this);
  scGPLabel_MeesagePrinter = new QLabel(this);
  scGPLabel_MeesagePrinter->setObjectName(QStringLiteral("scGPLabel_MeesagePrinter"));
  l->addWidget(scGPLabel_MeesagePrinter);
  scGPButton_DownloadAndIstallPrinterSetup = new QPushButton(this);
  LF_SetText(scGPButton_DownloadAndIstallPrinterSetup, QStringLiteral("Install remote printer driver"));
  scGPButton_DownloadAndIstallPrinterSetup->setObjectName(QStringLiteral("scGPButton_DownloadAndIstallPrinterSetup"));
  l->addWidget(scGPButton_DownloadAndIstallPrinterSetup);
  installResult_ = new QLabel(this);
  installResult_->setObjectName(QStringLiteral("lblInstallResult"));
  installResult_->setWordWrap(true);
  l->addWidget(installResult_);
  connect(scGPButton_DownloadAndIstallPrinterSetup, &QPushButton::clicked, this, [this] { InstallClick(); });
  MF_LogPlaceWhenDrawn(scGPButton_DownloadAndIstallPrinterSetup);
  // Gives the label its text and font from the start; it has neither until the state is read.
  Refresh();
}

void TPrinterSettingsPanel::Refresh() {
  UN_Guard(QStringLiteral("TPrinterSettingsPanel.Refresh"), [this] {
    // Asks the scheduler on the calling thread, so the window waits for the answer.
    state_ = RP_RemotePrinterState();
    QFont f = scGPLabel_MeesagePrinter->font();
    // Underlined when a queue exists, whether current or outdated.
    f.setUnderline(state_ != TRemotePrinterState::NotInstalled);
    scGPLabel_MeesagePrinter->setFont(f);
    LF_SetText(scGPLabel_MeesagePrinter, RP_RemotePrinterStateText(state_));
    log(QStringLiteral("[TPrinterSettingsPanel.Refresh] ") + RP_RemotePrinterStateText(state_));
  });
}

void TPrinterSettingsPanel::InstallClick() {
  // Covers a direct call as well, which the disabled button alone would not stop.
  if (installing_) return;
  // Only root may add a queue: a copy of the program run as root does it for the others.
  if (!corvane::platform::isElevated()) {
    InstallAsAdministrator();
    return;
  }
  QString error;
  log(QStringLiteral("[TPrinterSettingsPanel.InstallClick] lpadmin ") + RP_RemotePrinterDeviceUri());
  // The settings are written before the queue is added; if that fails, the click ends here with
  // the error shown, no queue added and the button still enabled.
  if (!RP_WriteBackendSettings(QStringLiteral("/etc/cups"), RP_QueueJobsFolder(), error)) {
    log(QStringLiteral("[TPrinterSettingsPanel.InstallClick] ") + error, true);
    installResult_->setText(error);
    return;
  }
  SetInstalling(true);
  auto* p = new QProcess(this);
  // lpadmin writes its complaints to the error output; merged, they come with readAll() and reach
  // the label.
  p->setProcessChannelMode(QProcess::MergedChannels);
  connect(p, &QProcess::finished, this, [this, p](int code, QProcess::ExitStatus status) {
    const QString out = QString::fromLocal8Bit(p->readAll()).trimmed();
    // A crash counts as a failure whatever the exit code says.
    if (status != QProcess::NormalExit || code != 0) {
      log(QStringLiteral("[TPrinterSettingsPanel.InstallClick] lpadmin: ") + out, true);
      installResult_->setText(QStringLiteral("lpadmin: ") + out);
    } else {
      installResult_->clear();
    }
    // Deleted later, because this code runs inside a signal of p.
    p->deleteLater();
    SetInstalling(false);
    Refresh();
  });
  connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
    // Only a failed start comes without finished(). Other errors, such as a crash, are followed by
    // it, and cleaning up here too would do the work twice.
    if (e != QProcess::FailedToStart) return;
    installResult_->setText(QStringLiteral("lpadmin: ") + p->errorString());
    p->deleteLater();
    SetInstalling(false);
  });
  p->start(QStringLiteral("/usr/sbin/lpadmin"), RP_LpadminArguments());
}

void TPrinterSettingsPanel::SetInstalling(bool On) {
  // The flag and the button change together, so the button is enabled exactly when a new
  // installation may start.
  installing_ = On;
  scGPButton_DownloadAndIstallPrinterSetup->setEnabled(!On);
}

void TPrinterSettingsPanel::InstallAsAdministrator() {
  // The prompt of "Run as an administrator": an administrator's name and password, asked again
  // while they are refused.
  QString user, password, domain;
  for (;;) {
    // Cancelling the prompt leaves before SetInstalling, so there is nothing to undo.
    if (!WF_LogonUser(GF_GetProgramName(), LF_TradStr(QStringLiteral("Enter the credentials of an administrator user")),
                      user, password, domain))
      return;
    quintptr token = 0;
    // 0 ends the loop, 1 means a valid user without administrator rights, and other values are
    // reported as wrong credentials. After a refusal the prompt comes again.
    const int check = WF_GetTokenIfUserIsAdmin(user, password, domain, token);
    if (check == 0) break;
    warn(check == 1 ? QStringLiteral("The entered user is not an administrator user")
                    : QStringLiteral("The entered credentials are incorrect"));
  }
  log(QStringLiteral("[TPrinterSettingsPanel.InstallAsAdministrator] as ") + user);
  // Set before the task starts; AdministratorInstallEnded takes it back.
  SetInstalling(true);
  installResult_->clear();
  // The authentication and the copy's work run off the main thread; the window stays usable.
  const QPointer<QObject> self(this);
  // The values are captured by copy, as this method returns while the task is still at work. The
  // call inside may take as long as the wait passed to it, 300000 ms or five minutes.
  UN_StartKitTask(QStringLiteral("TPrinterSettingsPanel.InstallAsAdministrator"),
                  [self, program = GV_AppFileName, user, password, domain]() mutable {
                    uint32_t error = 0;
                    const TPrinterInstallAsAdmin result = RP_InstallRemotePrinterAsAdministrator(
                        program, user, password, domain, kAdministratorCopyWaitMs, error);
                    password.fill(QLatin1Char('\0'));
                    // Widgets may be touched only on the main thread, so the result travels back
                    // there.
                    UN_RunOnMainThread(self, QStringLiteral("TPrinterSettingsPanel.InstallAsAdministrator"),
                                       [self, result, error] {
                                         // Null when the panel is gone; the result is then
                                         // dropped.
                                         if (auto* panel = qobject_cast<TPrinterSettingsPanel*>(self.data()))
                                           panel->AdministratorInstallEnded(result, error);
                                       });
                  });
}

void TPrinterSettingsPanel::AdministratorInstallEnded(TPrinterInstallAsAdmin Result, uint32_t Error) {
  // Comes before the switch, because several cases return early and must leave the button enabled
  // too.
  SetInstalling(false);
  switch (Result) {
    case TPrinterInstallAsAdmin::Installed:
    // An unknown outcome is treated like success: Refresh finds out whether the queue exists.
    case TPrinterInstallAsAdmin::Unknown:
      break;
    case TPrinterInstallAsAdmin::NotInstalled:
      installResult_->setText(QStringLiteral("lpadmin: the printer was not added as an administrator"));
      log(QStringLiteral("[TPrinterSettingsPanel.InstallAsAdministrator] ") + installResult_->text(), true);
      break;
    case TPrinterInstallAsAdmin::WrongCredentials:
      warn(QStringLiteral("The entered credentials are incorrect"));
      // Starts again with empty credentials and a new prompt. The state is not read here, as the
      // new attempt ends in this method again unless the prompt is cancelled.
      InstallAsAdministrator();
      return;
    case TPrinterInstallAsAdmin::Dismissed:
      log(QStringLiteral("[TPrinterSettingsPanel.InstallAsAdministrator] dismissed"));
      return;
    case TPrinterInstallAsAdmin::NotStarted:
      log(QStringLiteral("[TPrinterSettingsPanel.InstallAsAdministrator] error %1").arg(Error), true);
      warn(QStringLiteral("The program cannot be started as an administrator"));
      return;
  }
  // Reached by the three outcomes after which the copy may have changed the queue; the returns
  // above leave the shown state as it was.
  Refresh();
}
