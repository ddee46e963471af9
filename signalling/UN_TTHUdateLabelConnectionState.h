#pragma once
// The worker that notices a changed connection state and refreshes the window's display.
// Every 100 ms it asks the window whether the state changed (full step) or only the texts
// need redrawing. On each change to Connected it also lets a rebranded program add itself to
// its partner's address book once, publishes the program's status for the local management
// service and lets a pending link connection start.
//
// The window's SetFormStatus runs on the main thread and is waited for; the rest of the step
// runs here, with this thread's own connection to the user's database. The thread is the kit's
// owned thread; a stop ends its wait at once, and Join waits a bounded time (a step waiting for
// the main thread must not hold up a main thread that joins it).

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_RemoteUtils.h"
#include "UN_SignallingState.h"
#include "UN_ThreadKit.h"

class TDBUser;
class TWEB_CONSOLE_HTTP_THREAD;

// What the worker reads besides the window; every member has a program default.
struct TConnectionStateThreadDeps {
  std::function<bool()> UserInfoSet;                         // GV_UserInfoSet
  std::function<QString()> DbFolder;                         // the user database's folder
  std::function<QString()> QxchIniPath;                      // GV_QxchIniPath
  std::function<bool(const QString& Service)> ServiceRunning;  // installed and running
  std::function<void()> ConsoleCall;                         // one call to the management service
  std::function<TConsoleStatusInput()> StatusInput;
  std::function<QList<CT_inAddresBookEl>()> InAddressBooks;  // snapshot of the membership list
  std::function<bool()> RebrandingAbm;                       // flag "abm"
  std::function<QString()> RebrandingPassword;               // preset password "cp"
  int PeriodMs = 100;
};

class TTHUdateLabelConnectionState {
 public:
  static inline const QString kConsoleService = QStringLiteral("CorvaneCAsvc");
  static inline const QString kZedService = QStringLiteral("CorvaneZEDService");

  TTHUdateLabelConnectionState(IRemoteMainFormWeak PrimaryForm, QString ApplicationExeName,
                               TConnectionStateThreadDeps Deps = {});
  ~TTHUdateLabelConnectionState();  // stops and joins
  TTHUdateLabelConnectionState(const TTHUdateLabelConnectionState&) = delete;
  TTHUdateLabelConnectionState& operator=(const TTHUdateLabelConnectionState&) = delete;

  void Start();
  void Stop();
  bool IsTerminated() const { return _Stop.load(); }
  bool Finished() const { return !thread_.Started() || thread_.Ended(); }
  bool Join(int TimeoutMs);
  // Full steps run so far (tests).
  int FullSteps() const { return fullSteps_.load(); }

  // One full step on the calling thread (the loop runs it on its own thread).
  void UpdateState();

 private:
  void Execute();
  bool EnsureDb();
  void RebrandingAddToAddressBook(const std::shared_ptr<IRemoteMainForm>& Form);
  void WriteConsoleStatus();

  std::atomic<bool> _Stop{false};
  std::unique_ptr<TDBUser> _DBConn;
  IRemoteMainFormWeak _PrimaryForm;
  const QString _ApplicationExeName;
  TConnectionStateThreadDeps deps_;
  std::unique_ptr<TWEB_CONSOLE_HTTP_THREAD> consoleCall_;
  std::atomic<int> fullSteps_{0};
  TStopSignal wake_;  // stopped by Stop: ends the wait between steps
  TOwnedThread thread_;
};
