#pragma once
// The window's service operations: turn unattended access on (install and start the
// program's service) or off (stop and remove it), with their questions, waits and restarts.
// Everything the window, the user or the system answers comes through hooks, so the
// decisions can be followed step by step; the service table is the real one of the root.

#include <QString>
#include <QStringList>

#include <functional>

#include "UN_RemoteUtils.h"

class CPipeToService;

struct TServiceFlowHooks {
  // A question with Yes and No that closes itself (as No) after AutoCloseMs (0: never).
  std::function<bool(const QString& Title, const QString& Text, int AutoCloseMs)> Ask;
  // The host password prompt: the typed password, empty when cancelled.
  std::function<QString()> AskPassword;
  std::function<void(const QString& Title, const QString& Text)> Warn;
  // The start-as-service switch of the settings page.
  std::function<void(bool On)> SetSwitch;
  std::function<bool()> IsElevated;
  // The program started elevated with these arguments; 0 when it started, else the error.
  std::function<uint32_t(const QString& Program, const QStringList& Arguments)> RunElevated;
  // Ends this root's other instances of the program.
  std::function<void()> CloseOtherCopies;
  std::function<void(CT_TReasonsToDisconnect Reason)> DisconnectFromGateway;
  std::function<void()> ClosePipeBridge;
  // Restarts the program with "-REBOOT" (ends this process in the program).
  std::function<void()> Restart;
  std::function<void()> AppTerminate;
  std::function<void(bool On)> Busy;  // hourglass and thread bar
  std::function<bool()> StartService;
  std::function<void(int Milliseconds)> SleepProcessingMessages;
  std::function<bool()> MultiUser;
  std::function<bool()> StartedByService;
  CPipeToService* Pipe = nullptr;
};

class TServiceFlow {
 public:
  explicit TServiceFlow(TServiceFlowHooks Hooks);
  // 0 not installed, 1 installed and stopped, 2 running; the switch follows.
  int RefreshServiceSwitch();
  // True when the removal ran to its restart.
  bool StoppaDisinstallaServizio(bool AskUser);
  // True when the service was installed and started.
  bool InstallaAvviaServizio(bool AskUser, const QString& Caller);
  // True when this process may install the service itself.
  bool InstallServiceAsAdmin();

  static const QString ServiceName;
  static const QString DisplayName;

 private:
  TServiceFlowHooks h_;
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
