#pragma once
// The window's service part: the home page's "Automatic start (unattended access)" switch,
// installation and removal of the program's service with their questions, the elevated install, the
// restart under an administrator, the sign-out the tray menu asks for, the lines to the service,
// and the service's end of the service pipe when this program is the service. What it needs of the
// window comes through IServicePartHost.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "UN_RemoteUtils.h"

class QWidget;
class TServiceFlowHooks;
class TServicePipeEnd;
class TSettingsPage;
struct TMainFormServices;

// The window as the service part sees it.
class IServicePartHost {
 public:
  virtual ~IServicePartHost() = default;
  // The home page and the widget the switch goes above (null: at the end of the page).
  virtual QWidget* HomePage() = 0;
  virtual QWidget* ServiceSwitchAnchor() = 0;
  // The parent of the part's dialogs.
  virtual QWidget* DialogParent() = 0;
  virtual TSettingsPage* SettingsPage() = 0;
  // Marks the widgets as written on this thread (checked to be the main thread).
  virtual void Touched() = 0;
  virtual void ShowThreadBar() = 0;
  virtual void HideThreadBar() = 0;
  virtual bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason) = 0;
  virtual void AppTerminate() = 0;
  virtual void SetAppInForeground(uint64_t ProcHandle) = 0;
  virtual void BringAppToFront(bool FirstExecution) = 0;
  virtual void ResetOperatorInfo() = 0;
  virtual void ExitProcess(int Code) = 0;
  // Runs Fn on the main thread: at once there, else queued (or blocking-queued).
  virtual void RunOnMain(std::function<void()> Fn, bool Blocking) = 0;
};

class TServicePart {
 public:
  TServicePart(std::unique_ptr<IServicePartHost> Host, TMainFormServices& Services);
  ~TServicePart();

  // The switch on the home page, the hooks of the service operations, the service pipe's end
  // (program started as the service by the emulated table), the switch's first state.
  void Create();
  // 0 none, 1 stopped, 2 running.
  int RefreshServiceSwitch();
  bool StoppaDisinstallaServizio(bool AskUser);
  bool InstallaAvviaServizio(bool AskUser, const QString& Caller);
  bool InstallServiceAsAdmin();
  void SendCloseMessaggeToService();
  bool SendChangeModeToService(bool State);
  // The tray menu's service item and sign-out (any thread; done on the main thread).
  void ManageCorvaneService();
  void AutoLogoff();
  void RestartProgramToAdministrativeUser();
  // The position of the start-as-service switch as these operations last set it.
  bool ServiceSwitchOn() const { return switchOn_; }

 private:
  friend class TWindowServiceHooks;
  class TTurn;
  // One administrator's action at a time (the operations above that may ask for root, whoever
  // asks for them: the switch, the tray menu, a sibling, the server): the turn, or none, logged,
  // while another action or another start as root is under way.
  std::unique_ptr<TTurn> TakeTurn(const QString& What);
  void PlaceStartServiceSwitch();
  void CloseOtherCopiesOfProgram();
  void SetSwitch(bool On);
  void StartPipeEnd();

  const std::unique_ptr<IServicePartHost> ownHost_;
  IServicePartHost& host_;
  TMainFormServices& services_;
  std::unique_ptr<TServiceFlowHooks> hooks_;
  std::unique_ptr<TServicePipeEnd> pipeEnd_;
  bool switchOn_ = false;
  bool acting_ = false;
};
