// The window's service operations: the switch, installation and removal of the program's
// service, the elevated install, the restart under an administrator, the sign-out asked by
// the tray menu, and the service's end of the service pipe when this program is the service.

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "MainForm.h"
#include "UN_SettingsPage.h"
#include "MessageUnit.h"
#include "Processes.h"
#include "Services.h"
#include "UN_AboutUpdatePanel.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HandOver.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PasswordPrompts.h"
#include "UN_ServiceControl.h"
#include "UN_ServiceFlow.h"
#include "UN_ServicePipe.h"
#include "UN_WindowsFunctions.h"

namespace pf = corvane::platform;

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// The switch's place on the screen in the debug log, each time it is drawn somewhere new.
class SwitchPlaceLog : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* w = qobject_cast<QWidget*>(Watched);
    if (w && Event->type() == QEvent::Paint && GV_DebugMode.load()) {
      const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
      if (r != last_) {
        last_ = r;
        log(QStringLiteral("[Geometry] %1 %2,%3,%4,%5").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
      }
    }
    return QObject::eventFilter(Watched, Event);
  }

 private:
  QRect last_;
};

bool askYes(const QString& title, const QString& text, int autoCloseMs) {
  return MU_ShowConfirm(title, text, {}, autoCloseMs > 0, autoCloseMs, true, false) == MU_mrOk;
}
}  // namespace

void TPrimaryForm::CloseOtherCopiesOfProgram() {
  // Only this root's instances of the program: never every process of the name.
  const QList<qint64> others =
      services_.OtherInstances ? services_.OtherInstances(GV_OwnPid.load()) : QList<qint64>{};
  if (others.isEmpty()) return;
  for (qint64 pid : others)
    if (services_.SendCloseToApp) services_.SendCloseToApp(pid);
  if (!pf::waitForProcessesToExit(others, 5000))
    for (qint64 pid : others)
      if (pf::processExists(pid)) pf::terminateProcess(pid);
}

void TPrimaryForm::PlaceStartServiceSwitch() {
  if (!Page_Home_ || Page_Home_->findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_StartService"))) return;
  auto* sw = new QCheckBox(Page_Home_);
  sw->setObjectName(QStringLiteral("scGPToggleSwitch_StartService"));
  LF_SetText(sw, QStringLiteral("Automatic start (unattended access)"));
  // Under the computer's own ID and password, above the boxes of the computer to connect to.
  if (auto* home = qobject_cast<QVBoxLayout*>(Page_Home_->layout())) {
    const int at = lblIDTargetHost_ ? home->indexOf(lblIDTargetHost_) : -1;
    home->insertWidget(at >= 0 ? at : home->count(), sw);
  }
  // Where the switch is on the screen, for the debug log.
  sw->installEventFilter(new SwitchPlaceLog(sw));
  connect(sw, &QCheckBox::toggled, this, [this, sw] {
    Touched();
    log(QStringLiteral("[TPrimaryForm.scGPToggleSwitch_StartService] turned ") + (sw->isChecked() ? QStringLiteral("on") : QStringLiteral("off")));
    if (settingsPage_) settingsPage_->scGPToggleSwitch_StartServiceChangeState(sw);
  });
}

void TPrimaryForm::CreateServiceAndUpdate() {
  PlaceStartServiceSwitch();
  serviceHooks_ = std::make_unique<TServiceFlowHooks>();
  TServiceFlowHooks& h = *serviceHooks_;
  h.Ask = askYes;
  // The host password is asked twice, in the set-password dialog.
  h.AskPassword = [this] {
    TRequestClientCustomPassword dialog(this);
    dialog.exec();
    return dialog.bCanceled ? QString() : dialog.sChoosenPassword;
  };
  h.Warn = [](const QString& title, const QString& text) {
    log(QStringLiteral("[TPrimaryForm.ServiceWarning] ") + text, true);
    MU_ShowWarning(title, text);
  };
  h.SetSwitch = [this](bool on) {
    serviceSwitch_ = on;
    // Set with the loading guard, so the switch's handler does not run for it.
    if (auto* sw = Page_Home_ ? Page_Home_->findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_StartService")) : nullptr) {
      const bool loading = GV_SettingsLoading.exchange(true);
      sw->setChecked(on);
      GV_SettingsLoading = loading;
    }
    log(QStringLiteral("[TPrimaryForm.SetServiceSwitch] ") + (on ? QStringLiteral("on") : QStringLiteral("off")), true);
  };
  h.IsElevated = [] { return WF_IsProcessElevated(); };
  h.RunElevated = [](const QString& program, const QStringList& args) {
    return WF_RunAsAdmin(program, args.join(QLatin1Char(' ')), 0);
  };
  h.CloseOtherCopies = [this] { CloseOtherCopiesOfProgram(); };
  h.DisconnectFromGateway = [this](CT_TReasonsToDisconnect reason) { DisconnectFromGateway(reason); };
  h.ClosePipeBridge = [this] {
    if (services_.ClosePipeBridge) services_.ClosePipeBridge();
  };
  h.Restart = [this] {
    if (services_.RestartProgram) services_.RestartProgram();
  };
  h.AppTerminate = [this] { AppTerminate(); };
  h.Busy = [this](bool on) {
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      ShowThreadBar();
    } else {
      HideThreadBar();
      QApplication::restoreOverrideCursor();
    }
  };
  h.SleepProcessingMessages = [](int ms) { GF_SleepProcessingMessages(ms); };
  h.MultiUser = [] { return GV_MultiUser.load(); };
  h.StartedByService = [] { return GV_bStartedByService.load(); };
  h.Pipe = &GF_ServicePipe();
  // Where the emulated table starts the program itself as the service, the program answers
  // the window's commands on the service pipe; under systemd the service program does.
  if (GV_bStartedByService.load() && pf::services::emulatedTable()) {
    servicePipeEnd_ = std::make_unique<TServicePipeEnd>();
    TServicePipeActions a;
    a.CloseInstances = [this](int64_t caller) {
      const QList<qint64> others =
          services_.OtherInstances ? services_.OtherInstances(GV_OwnPid.load()) : QList<qint64>{};
      QList<qint64> toClose;
      for (qint64 pid : others)
        if (pid != caller) toClose << pid;
      for (qint64 pid : toClose)
        if (services_.SendCloseToApp) services_.SendCloseToApp(pid);
      pf::waitForProcessesToExit(toClose, 5000);
    };
    a.SetMultiUser = [](bool on) {
      if (GV_SystemDB) GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
    };
    a.StartInSession = [this](int64_t killPid, int32_t) {
      const QList<qint64> others =
          services_.OtherInstances ? services_.OtherInstances(GV_OwnPid.load()) : QList<qint64>{};
      if (killPid != GV_OwnPid.load() && others.contains(killPid) && services_.SendCloseToApp)
        services_.SendCloseToApp(killPid);
      SetAppInForeground(0);
    };
    if (!servicePipeEnd_->Start(std::move(a))) log(QStringLiteral("[ServicePipe] the service pipe is not served"), true);
  }
  // The line to the service is made when the first command goes out.
  RefreshServiceSwitch();
}

TServiceFlowHooks& TPrimaryForm::ServiceHooks() { return *serviceHooks_; }

int TPrimaryForm::RefreshServiceSwitch() { return TServiceFlow(*serviceHooks_).RefreshServiceSwitch(); }

bool TPrimaryForm::StoppaDisinstallaServizio(bool AskUser) {
  return TServiceFlow(*serviceHooks_).StoppaDisinstallaServizio(AskUser);
}

bool TPrimaryForm::InstallaAvviaServizio(bool AskUser, const QString& Caller) {
  return TServiceFlow(*serviceHooks_).InstallaAvviaServizio(AskUser, Caller);
}

bool TPrimaryForm::InstallServiceAsAdmin() { return TServiceFlow(*serviceHooks_).InstallServiceAsAdmin(); }

void TPrimaryForm::SendCloseMessaggeToService() {
  if (serviceHooks_->Pipe) serviceHooks_->Pipe->SendCloseMessaggeToService();
}

bool TPrimaryForm::SendChangeModeToService(bool State) {
  return serviceHooks_->Pipe && serviceHooks_->Pipe->SendChangeModeToService(State);
}

void TPrimaryForm::ManageCorvaneService() {
  OnMain([this] {
    Touched();
    BringAppToFront(false);
    if (ServiceIsInstalled(QString(), TServiceFlow::ServiceName))
      StoppaDisinstallaServizio(true);
    else
      InstallaAvviaServizio(true, QString());
  }, false);
}

void TPrimaryForm::AutoLogoff() {
  OnMain([this] {
    Touched();
    BringAppToFront(false);
    // The operator account is signed out: the account switch goes off and all settings are
    // saved as "Save all" does, so the settings keep no account to sign in with.
    log(QStringLiteral("[TPrimaryForm.AutoLogoff] sign out"));
    if (settingsPage_) {
      if (auto* use = settingsPage_->Control<QCheckBox>("scGPToggleSwitch_UseMasterAccount")) use->setChecked(false);
      settingsPage_->scGPCharGlyphButton_SaveAllSettingsClick();
    }
    ResetOperatorInfo();
  }, false);
}

void TPrimaryForm::RestartProgramToAdministrativeUser() {
  while (true) {
    uint32_t lastError = 0;
    const int code = GF_RestartProgramToAdministrativeUser(lastError);
    switch (code) {
      case 0:
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (GV_PasswordMode.get() == QLatin1String("A")) GF_SaveTemporaryPassword();
        DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
        for (int i = 0; i < 5; ++i) GF_SleepProcessingMessages(100);
        QApplication::restoreOverrideCursor();
        if (services_.ClosePipeBridge) services_.ClosePipeBridge();
        GF_SleepProcessingMessages(100);
        ExitProcess(0);
        return;
      case 1:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The entered user is not an administrator user"));
        continue;
      case 2:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The entered credentials are incorrect"));
        continue;
      case 3:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Generic error"));
        log(QStringLiteral("[TPrimaryForm.RestartProgramToAdministrativeUser]) Error Code :") +
            QString::number(lastError));
        return;
      case 5:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The program cannot be started as an administrator"));
        return;
      default:
        return;
    }
  }
}
