#pragma once
// A window as the signalling service sees it, without a window: each method runs the function
// of its name when a test gives one, otherwise it answers as a window that shows nothing and
// holds no engine (nothing done, false, empty).

#include <functional>

#include "UN_SignallingService.h"

class TFakeSignallingWindow : public ISignallingObserver, public ISignallingWindowWork {
 public:
  // The outgoing road's prompts: the attempt's wait and its warnings.
  std::function<void(const std::function<bool()>&)> WaitFn;
  std::function<void(const QString&)> WarningFn;
  // The incoming road's: its dialog, the window to the front, the engine and the controllers.
  std::function<void(const TApprovalRequest&)> ShowApprovalFn;
  std::function<void(const QString&)> CloseApprovalFn;
  std::function<void()> BringToFrontFn;
  std::function<IIncomingEngine*()> IncomingEngineFn;
  std::function<bool(const QString&)> IsControllerFn;
  std::function<void(const QString&)> DisconnectControlFn;

  void StateChanged(CT_TClientState) override {}
  void ConnectionProblem(const QString&) override {}
  void IdentityChanged() override {}
  void AccountDisplayChanged() override {}
  void AccountVerification(const QString&) override {}
  void AddressBooksChanged() override {}
  bool RenewOperatorToken() override { return true; }
  QString IdBoxText() override { return QString(); }
  QString PasswordBoxText() override { return QString(); }
  void ClearPasswordBox() override {}
  void HomeLabel(const QString&) override {}
  QString AskHostPassword() override { return QString(); }
  bool AskOtpCode(bool, QString&) override { return false; }
  void Warning(const QString& Text, const QStringList&, int) override {
    if (WarningFn) WarningFn(Text);
  }
  void RunInProgress(const QString&, const std::function<bool()>& Poll, const std::function<void()>&) override {
    if (WaitFn) WaitFn(Poll);
  }
  void Cursor(bool) override {}
  void ShowApproval(const TApprovalRequest& Request) override {
    if (ShowApprovalFn) ShowApprovalFn(Request);
  }
  void CloseApproval(const QString& Id) override {
    if (CloseApprovalFn) CloseApprovalFn(Id);
  }
  void BringToFront() override {
    if (BringToFrontFn) BringToFrontFn();
  }

  IIncomingEngine* IncomingEngine() override { return IncomingEngineFn ? IncomingEngineFn() : nullptr; }
  bool IsController(const QString& Id) override { return IsControllerFn && IsControllerFn(Id); }
  void DisconnectControl(const QString& Id) override {
    if (DisconnectControlFn) DisconnectControlFn(Id);
  }
  bool EngineUsable() override { return true; }
  bool SessionConnected() override { return false; }
  int SessionPeers() override { return 0; }
  void ConnectSession(const QString&) override {}
  void DisconnectSession() override {}
  void CloseAllControlConnections(CT_TReasonsToDisconnect) override {}
  void DeactivateWebRtcClient() override {}
  void TellControllersRemovedFromBook(const QString&) override {}
  bool UseMasterAccountSwitch() override { return false; }
  bool IsConnectedController(const QString&) override { return false; }
  bool ControlUpdate(QString&) override { return false; }
  bool RunAutoUpdate() override { return false; }
  bool LaunchAutoUpdater() override { return false; }
  bool StoppaDisinstallaServizio(bool) override { return false; }
};
