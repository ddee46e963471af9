#pragma once
// The window's service operations: turn unattended access on (install and start the
// program's service) or off (stop and remove it), with their questions, waits and restarts.
// Everything the window, the user or the system answers comes through hooks, so the
// decisions can be followed step by step; the service table is the real one of the root.

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include "UN_RemoteUtils.h"

class CPipeToService;

// What the service operations ask of the user, the window and the system. The program
// answers every one of them with its real work; tests answer with a script.
class TServiceFlowHooks {
 public:
  virtual ~TServiceFlowHooks() = default;
  // A question with Yes and No that closes itself (as No) after AutoCloseMs (0: never).
  virtual bool Ask(const QString& Title, const QString& Text, int AutoCloseMs) = 0;
  // The host password prompt: the typed password, empty when cancelled.
  virtual QString AskPassword() = 0;
  virtual void Warn(const QString& Title, const QString& Text) = 0;
  // The start-as-service switch of the settings page.
  virtual void SetSwitch(bool On) = 0;
  virtual bool IsElevated() = 0;
  // The program started elevated with these arguments and HandOver's values added to the
  // identity it takes over; 0 when it started, else the error. Pid: the elevated copy while it
  // runs, 0 when it has ended already.
  virtual uint32_t RunElevated(const QString& Program, const QStringList& Arguments,
                               const QMap<QString, QString>& HandOver, qint64& Pid) = 0;
  // Processes messages until the process Pid has ended; false when it still runs after
  // Milliseconds.
  virtual bool WaitForEnd(qint64 Pid, int Milliseconds) = 0;
  // Ends this root's other instances of the program.
  virtual void CloseOtherCopies() = 0;
  virtual void DisconnectFromGateway(CT_TReasonsToDisconnect Reason) = 0;
  virtual void ClosePipeBridge() = 0;
  // Restarts the program with "-REBOOT" (ends this process in the program).
  virtual void Restart() = 0;
  virtual void AppTerminate() = 0;
  virtual void Busy(bool On) = 0;  // hourglass and thread bar
  virtual bool StartService() = 0;
  // Processes messages until the elevated copy Pid (a child of this process) has ended: its exit
  // code, or -1 when it still runs after Milliseconds or how it ended is not known.
  virtual int WaitForExitCode(qint64 Pid, int Milliseconds) = 0;
  virtual void SleepProcessingMessages(int Milliseconds) = 0;
  virtual bool MultiUser() = 0;
  virtual bool StartedByService() = 0;
  // The line to the service (none: no service commands go out).
  virtual CPipeToService* Pipe() = 0;
};

class TServiceFlow {
 public:
  // Hooks must outlive the flow.
  explicit TServiceFlow(TServiceFlowHooks& Hooks);
  // 0 not installed, 1 installed and stopped, 2 running; the switch follows.
  int RefreshServiceSwitch();
  // True when the removal ran to its restart. Without root the removal is a copy's run as root
  // ("-UNINSTALLSERVICE"); when that copy cannot be started this process keeps running.
  bool StoppaDisinstallaServizio(bool AskUser);
  // True when the service was installed and started.
  bool InstallaAvviaServizio(bool AskUser, const QString& Caller);
  // True when this process may install the service itself.
  bool InstallServiceAsAdmin();

  static const QString ServiceName;
  static const QString DisplayName;

 private:
  std::function<void(const QString&, const QString&)> warn();
  // The elevated start with the control values of root's program folder; 0 or the error.
  uint32_t RunAsAdmin(const QStringList& Arguments, qint64& Pid);
  bool RemoveServiceAsAdmin(bool AskUser);
  TServiceFlowHooks& h_;
};

// The program's file name and folder where the service runs it from: GV_ProgramFilesPath +
// GV_AppExeName.
QString SF_ServiceProgramFile();
// The service program in the program folder.
QString SF_ServiceHelperFile();
// The command line the service runs for the program file: the service program beside it
// with the program as its argument (systemd), or the program itself (emulated table).
QString SF_ServiceBinaryPath(const QString& ProgramFile);
// False, with the person told in one line through Warn (Before runs first), when no service
// manager runs.
bool SF_ServiceManagerAvailable(const std::function<void(const QString& Title, const QString& Text)>& Warn,
                                const std::function<void()>& Before = nullptr);
