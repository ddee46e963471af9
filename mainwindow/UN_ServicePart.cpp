#include "UN_ServicePart.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <memory>

#include "MessageUnit.h"
#include "Processes.h"
#include "Services.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormServices.h"
#include "UN_PasswordPrompts.h"
#include "UN_PlaceLog.h"
#include "UN_ServiceControl.h"
#include "UN_ServiceFlow.h"
#include "UN_ServicePipe.h"
#include "UN_SettingsPage.h"
#include "UN_ThreadKit.h"
#include "UN_WindowsFunctions.h"

namespace pf = corvane::platform;

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

const QString kSwitchName = QStringLiteral("scGPToggleSwitch_StartService");

QList<qint64> otherInstances(const TMainFormServices& Services) {
  return Services.OtherInstances ? Services.OtherInstances(GV_OwnPid.load()) : QList<qint64>{};
}
}  // namespace

// What the service operations ask, answered by the window, the user and the system.
class TWindowServiceHooks final : public TServiceFlowHooks {
 public:
  explicit TWindowServiceHooks(TServicePart& Part) : part_(Part) {}
  // The window's end: a wait for a root copy still under way is abandoned and its thread joined.
  ~TWindowServiceHooks() override {
    abandon_->store(true);
    waiter_.Join();
  }
  TWindowServiceHooks(const TWindowServiceHooks&) = delete;
  TWindowServiceHooks& operator=(const TWindowServiceHooks&) = delete;

  bool Ask(const QString& Title, const QString& Text, int AutoCloseMs) override {
    return MU_ShowConfirm(Title, Text, {}, AutoCloseMs > 0, AutoCloseMs, true, false) == MU_mrOk;
  }
  // The host password is asked twice, in the set-password dialog.
  QString AskPassword() override {
    TRequestClientCustomPassword dialog(part_.host_.DialogParent());
    dialog.exec();
    return dialog.bCanceled ? QString() : dialog.sChoosenPassword;
  }
  void Warn(const QString& Title, const QString& Text) override {
    log(QStringLiteral("[TPrimaryForm.ServiceWarning] ") + Text, true);
    // Nobody is asked to read a box once the program ends.
    if (!GF_OrderlyEndBegun()) MU_ShowWarning(Title, Text);
  }
  void SetSwitch(bool On) override { part_.SetSwitch(On); }
  bool IsElevated() override { return WF_IsProcessElevated(); }
  uint32_t RunElevated(const QString& Program, const QStringList& Arguments, const QMap<QString, QString>& HandOver,
                       qint64& Pid) override {
    return WF_RunAsAdmin(Program, Arguments, 0, HandOver, &Pid);
  }
  bool WaitForEnd(qint64 Pid, int Milliseconds) override {
    QElapsedTimer clock;
    clock.start();
    while (pf::processExists(Pid)) {
      if (clock.elapsed() >= Milliseconds || GF_OrderlyEndBegun()) return false;
      GF_SleepProcessingMessages(100);
    }
    return true;
  }
  void CloseOtherCopies() override { part_.CloseOtherCopiesOfProgram(); }
  void DisconnectFromGateway(CT_TReasonsToDisconnect Reason) override { part_.host_.DisconnectFromGateway(Reason); }
  void ClosePipeBridge() override {
    if (part_.services_.ClosePipeBridge) part_.services_.ClosePipeBridge();
  }
  // An end that began meanwhile (while the administrator's prompt stood) goes on: no restart.
  void Restart() override {
    if (GF_OrderlyEndBegun()) {
      log(QStringLiteral("[TPrimaryForm.ServiceRestart] not restarted: the program ends"), true);
      return;
    }
    if (part_.services_.RestartProgram) part_.services_.RestartProgram();
  }
  void AppTerminate() override { part_.host_.AppTerminate(); }
  void Busy(bool On) override {
    if (On) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      part_.host_.ShowThreadBar();
    } else {
      part_.host_.HideThreadBar();
      QApplication::restoreOverrideCursor();
    }
  }
  bool StartService() override { return StartCorvaneService(); }
  int WaitForExitCode(qint64 Pid, int Milliseconds) override {
    // Reaped by a thread of the window's own, so that nothing else takes the exit code
    // meanwhile; the window goes on meanwhile. An end that begins meanwhile does not wait for
    // the copy: its result no longer matters, and the window's end abandons the wait.
    struct TWait {
      std::atomic<bool> Done{false};
      int Code = -1;
    };
    auto wait = std::make_shared<TWait>();
    waiter_.Start(QStringLiteral("RootCopyWait"), [wait, Pid, Milliseconds, abandon = abandon_] {
      if (!pf::waitForChild(Pid, Milliseconds, &wait->Code, [&] { return abandon->load(); })) wait->Code = -1;
      wait->Done = true;
    });
    while (!wait->Done.load()) {
      if (GF_OrderlyEndBegun()) return -1;
      GF_SleepProcessingMessages(50);
    }
    waiter_.Join();
    return wait->Code;
  }
  void SleepProcessingMessages(int Milliseconds) override { GF_SleepProcessingMessages(Milliseconds); }
  bool MultiUser() override { return GV_MultiUser.load(); }
  bool StartedByService() override { return GV_bStartedByService.load(); }
  CPipeToService* Pipe() override { return &GF_ServicePipe(); }

 private:
  TServicePart& part_;
  const std::shared_ptr<std::atomic<bool>> abandon_ = std::make_shared<std::atomic<bool>>(false);
  TOwnedThread waiter_;  // the wait for the root copy's end (WaitForExitCode)
};

class TServicePart::TTurn {
 public:
  explicit TTurn(bool& Acting) : acting_(Acting) { acting_ = true; }
  ~TTurn() { acting_ = false; }
  TTurn(const TTurn&) = delete;
  TTurn& operator=(const TTurn&) = delete;

 private:
  bool& acting_;
};

std::unique_ptr<TServicePart::TTurn> TServicePart::TakeTurn(const QString& What) {
  if (acting_ || pf::elevatedStartUnderWay()) {
    log(QStringLiteral("[TPrimaryForm.") + What + QStringLiteral("] refused: another administrator's action is under way"),
        true);
    return nullptr;
  }
  return std::make_unique<TTurn>(acting_);
}

TServicePart::TServicePart(std::unique_ptr<IServicePartHost> Host, TMainFormServices& Services)
    : ownHost_(std::move(Host)), host_(*ownHost_), services_(Services) {}

TServicePart::~TServicePart() = default;

void TServicePart::CloseOtherCopiesOfProgram() {
  // Only this root's instances of the program: never every process of the name.
  const QList<qint64> others = otherInstances(services_);
  if (others.isEmpty()) return;
  for (qint64 pid : others)
    if (services_.SendCloseToApp) services_.SendCloseToApp(pid);
  if (!pf::waitForProcessesToExit(others, 5000))
    for (qint64 pid : others)
      if (pf::processExists(pid)) pf::terminateProcess(pid);
}

void TServicePart::PlaceStartServiceSwitch() {
  QWidget* home = host_.HomePage();
  if (!home || home->findChild<QCheckBox*>(kSwitchName)) return;
  auto* sw = new QCheckBox(home);
  sw->setObjectName(kSwitchName);
  LF_SetText(sw, QStringLiteral("Automatic start (unattended access)"));
  // Under the computer's own ID and password, above the boxes of the computer to connect to.
  if (auto* layout = qobject_cast<QVBoxLayout*>(home->layout())) {
    QWidget* anchor = host_.ServiceSwitchAnchor();
    const int at = anchor ? layout->indexOf(anchor) : -1;
    layout->insertWidget(at >= 0 ? at : layout->count(), sw);
  }
  // Where the switch is on the screen, for the debug log.
  MF_LogPlaceWhenDrawn(sw);
  QObject::connect(sw, &QCheckBox::toggled, sw, [this, sw] {
    host_.Touched();
    log(QStringLiteral("[TPrimaryForm.scGPToggleSwitch_StartService] turned ") +
        (sw->isChecked() ? QStringLiteral("on") : QStringLiteral("off")));
    if (TSettingsPage* settings = host_.SettingsPage()) settings->scGPToggleSwitch_StartServiceChangeState(sw);
  });
}

void TServicePart::SetSwitch(bool On) {
  switchOn_ = On;
  // Set with the loading guard, so the switch's handler does not run for it.
  QWidget* home = host_.HomePage();
  if (auto* sw = home ? home->findChild<QCheckBox*>(kSwitchName) : nullptr) {
    const bool loading = GV_SettingsLoading.exchange(true);
    sw->setChecked(On);
    GV_SettingsLoading = loading;
  }
  log(QStringLiteral("[TPrimaryForm.SetServiceSwitch] ") + (On ? QStringLiteral("on") : QStringLiteral("off")), true);
}

void TServicePart::StartPipeEnd() {
  pipeEnd_ = std::make_unique<TServicePipeEnd>();
  TServicePipeActions a;
  a.CloseInstances = [this](int64_t caller) {
    QList<qint64> toClose;
    for (qint64 pid : otherInstances(services_))
      if (pid != caller) toClose << pid;
    for (qint64 pid : toClose)
      if (services_.SendCloseToApp) services_.SendCloseToApp(pid);
    pf::waitForProcessesToExit(toClose, 5000);
  };
  a.SetMultiUser = [](bool on) {
    if (GV_SystemDB)
      GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), on ? QStringLiteral("1") : QStringLiteral("0"),
                                  on ? 1 : 0);
  };
  a.StartInSession = [this](int64_t killPid, int32_t) {
    const QList<qint64> others = otherInstances(services_);
    if (killPid != GV_OwnPid.load() && others.contains(killPid) && services_.SendCloseToApp)
      services_.SendCloseToApp(killPid);
    host_.SetAppInForeground(0);
  };
  if (!pipeEnd_->Start(std::move(a))) log(QStringLiteral("[ServicePipe] the service pipe is not served"), true);
}

void TServicePart::Create() {
  PlaceStartServiceSwitch();
  hooks_ = std::make_unique<TWindowServiceHooks>(*this);
  // Where the emulated table starts the program itself as the service, the program answers the
  // window's commands on the service pipe; under systemd the service program does.
  if (GV_bStartedByService.load() && pf::services::emulatedTable()) StartPipeEnd();
  // The line to the service is made when the first command goes out.
  RefreshServiceSwitch();
}

int TServicePart::RefreshServiceSwitch() { return TServiceFlow(*hooks_).RefreshServiceSwitch(); }

// A refused operation leaves the switch as the service table has it.
bool TServicePart::StoppaDisinstallaServizio(bool AskUser) {
  const auto turn = TakeTurn(QStringLiteral("StoppaDisinstallaServizio"));
  if (!turn) {
    RefreshServiceSwitch();
    return false;
  }
  return TServiceFlow(*hooks_).StoppaDisinstallaServizio(AskUser);
}

bool TServicePart::InstallaAvviaServizio(bool AskUser, const QString& Caller) {
  const auto turn = TakeTurn(QStringLiteral("InstallaAvviaServizio"));
  if (!turn) {
    RefreshServiceSwitch();
    return false;
  }
  return TServiceFlow(*hooks_).InstallaAvviaServizio(AskUser, Caller);
}

bool TServicePart::InstallServiceAsAdmin() {
  const auto turn = TakeTurn(QStringLiteral("InstallServiceAsAdmin"));
  return turn && TServiceFlow(*hooks_).InstallServiceAsAdmin();
}

void TServicePart::SendCloseMessaggeToService() {
  if (CPipeToService* pipe = hooks_->Pipe()) pipe->SendCloseMessaggeToService();
}

bool TServicePart::SendChangeModeToService(bool State) {
  CPipeToService* pipe = hooks_->Pipe();
  return pipe && pipe->SendChangeModeToService(State);
}

void TServicePart::ManageCorvaneService() {
  host_.RunOnMain(
      [this] {
        host_.Touched();
        host_.BringAppToFront(false);
        if (ServiceIsInstalled(QString(), TServiceFlow::ServiceName))
          StoppaDisinstallaServizio(true);
        else
          InstallaAvviaServizio(true, QString());
      },
      false);
}

void TServicePart::AutoLogoff() {
  host_.RunOnMain(
      [this] {
        host_.Touched();
        host_.BringAppToFront(false);
        // The operator account is signed out: the account switch goes off and all settings are
        // saved as "Save all" does, so the settings keep no account to sign in with.
        log(QStringLiteral("[TPrimaryForm.AutoLogoff] sign out"));
        if (TSettingsPage* settings = host_.SettingsPage()) {
          if (auto* use = settings->Control<QCheckBox>("scGPToggleSwitch_UseMasterAccount")) use->setChecked(false);
          settings->scGPCharGlyphButton_SaveAllSettingsClick();
        }
        host_.ResetOperatorInfo();
      },
      false);
}

void TServicePart::RestartProgramToAdministrativeUser() {
  const auto turn = TakeTurn(QStringLiteral("RestartProgramToAdministrativeUser"));
  if (!turn) return;
  while (true) {
    uint32_t lastError = 0;
    const int code = GF_RestartProgramToAdministrativeUser(lastError);
    switch (code) {
      case 0:
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (GV_PasswordMode.get() == QLatin1String("A")) GF_SaveTemporaryPassword();
        host_.DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
        for (int i = 0; i < 5; ++i) GF_SleepProcessingMessages(100);
        QApplication::restoreOverrideCursor();
        if (services_.ClosePipeBridge) services_.ClosePipeBridge();
        GF_SleepProcessingMessages(100);
        host_.ExitProcess(0);
        return;
      case 1:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The entered user is not an administrator user"));
        continue;
      case 2:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The entered credentials are incorrect"));
        continue;
      case 3:
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Generic error"));
        log(QStringLiteral("[TPrimaryForm.RestartProgramToAdministrativeUser]) "
                           "Error Code :") +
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
