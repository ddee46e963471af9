// TPrimaryForm: its service and update parts, and what they need of the window.

#include <QLabel>
#include <QStackedWidget>

#include "MainForm.h"
#include "UN_ServicePart.h"
#include "UN_UpdatePart.h"

// The window as the service and update parts see it.
class TWindowServiceHost final : public IServicePartHost, public IUpdatePartHost {
 public:
  explicit TWindowServiceHost(TPrimaryForm& Form) : f_(Form) {}

  QWidget* HomePage() override { return f_.Page_Home_; }
  QWidget* ServiceSwitchAnchor() override { return f_.lblIDTargetHost_; }
  QWidget* DialogParent() override { return &f_; }
  TSettingsPage* SettingsPage() override { return f_.settingsPage_; }
  void Touched() override { f_.Touched(); }
  void ShowThreadBar() override { f_.ShowThreadBar(); }
  void HideThreadBar() override { f_.HideThreadBar(); }
  bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason) override { return f_.DisconnectFromGateway(Reason); }
  void AppTerminate() override { f_.AppTerminate(); }
  void SetAppInForeground(uint64_t ProcHandle) override { f_.SetAppInForeground(ProcHandle); }
  void BringAppToFront(bool FirstExecution) override { f_.BringAppToFront(FirstExecution); }
  void ResetOperatorInfo() override { f_.ResetOperatorInfo(); }
  void ExitProcess(int Code) override { f_.ExitProcess(Code); }
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }
  void RepaintNow() override { f_.repaint(); }
  void ShowOptionsPage() override { f_.PGV_Main_->setCurrentWidget(f_.Page_Opzioni_); }

 private:
  TPrimaryForm& f_;
};

void TPrimaryForm::BuildServiceAndUpdateWidgets() {
  updatePart_ = std::make_shared<TUpdatePart>(std::make_unique<TWindowServiceHost>(*this));
  updatePart_->BuildWidgets(Page_Opzioni_, this);
  aboutUpdate_ = updatePart_->AboutUpdatePanel();
}

void TPrimaryForm::CreateServiceAndUpdate() {
  servicePart_ = std::make_shared<TServicePart>(std::make_unique<TWindowServiceHost>(*this), services_);
  servicePart_->Create();
}

int TPrimaryForm::RefreshServiceSwitch() { return servicePart_->RefreshServiceSwitch(); }
bool TPrimaryForm::StoppaDisinstallaServizio(bool AskUser) { return servicePart_->StoppaDisinstallaServizio(AskUser); }
bool TPrimaryForm::InstallaAvviaServizio(bool AskUser, const QString& Caller) {
  return servicePart_->InstallaAvviaServizio(AskUser, Caller);
}
bool TPrimaryForm::SendChangeModeToService(bool State) { return servicePart_->SendChangeModeToService(State); }
void TPrimaryForm::ManageCorvaneService() { servicePart_->ManageCorvaneService(); }
void TPrimaryForm::AutoLogoff() { servicePart_->AutoLogoff(); }

void TPrimaryForm::CheckForUpdate() { updatePart_->CheckForUpdate(); }
void TPrimaryForm::scGPButton_DoUpdateClick() { updatePart_->scGPButton_DoUpdateClick(); }
bool TPrimaryForm::RunAutoUpdate(bool Silent) { return updatePart_->RunAutoUpdate(Silent); }
bool TPrimaryForm::LaunchAutoUpdater() { return updatePart_->LaunchAutoUpdater(); }
bool TPrimaryForm::UnattendedControlUpdate(QString& Link) { return updatePart_->UnattendedControlUpdate(Link); }
bool TPrimaryForm::RunUnattendedUpdate(const std::function<void()>& CallerCleanUp) {
  return updatePart_->RunUnattendedUpdate(CallerCleanUp);
}
QPushButton* TPrimaryForm::DoUpdateButton() const { return updatePart_->DoUpdateButton(); }
