#pragma once
// The start-up's decision: is this process only a messenger (hand the start over to the
// running instance, relaunch itself elevated, install the service, update on the console's
// order) or the program with its window? Written over facts and actions that tests set.

#include <QString>

#include <cstdint>
#include <functional>

struct TStartFacts {
  bool InstallService = false;         // -INSTALLSERVICE
  bool UninstallService = false;       // -UNINSTALLSERVICE
  bool ChangeUIAccess = false;         // -CUIA
  bool ToElevate = false;              // -TOELEVATE
  bool SystemNoAutoElevation = false;  // -SYSNAE
  bool StartedByService = false;       // -SERVICE
  bool AutoUpdate = false;             // -AUTOUPDATE
  bool Reboot = false;                 // -REBOOT
  bool RunAutoUpdate = false;          // -RUNAUTOUPDATE
  bool SessionUserKnown = true;
  bool SystemOrDebugger = false;       // runs as the system account or under a debugger
  bool MutexMissingOrExisted = false;  // no instance mutex, or another instance holds it
  bool RemoteSession = false;          // runs in a remote-desktop session
  bool ElevatedAsSystem = false;
};

struct TStartActions {
  // True when the elevated copy was started; ErrorCode 1223 when the user refused.
  std::function<bool(uint32_t& ErrorCode)> RelaunchElevated;
  // True when the start was handed over (this process is to end); Error on failure.
  std::function<bool(bool& Error)> HandOverAsSystem;
  std::function<bool(bool& Error)> HandOverAsUser;
  // True when the console's update order was accepted; may raise.
  std::function<bool()> ConsoleUpdate;
  // True when the service was installed and started.
  std::function<bool()> InstallService;
  // True when the service was stopped and removed.
  std::function<bool()> UninstallService;
  std::function<bool()> NeedAutoElevation;
};

enum class TStartRoad {
  RelaunchedElevated,  // the elevated copy takes over; this process ends
  HandedOver,          // the running instance takes over; this process ends
  HandOverFailed,      // the hand-over reported an error; this process ends
  ConsoleUpdate,       // the console's update runs; this process ends
  ServiceStarted,      // the service was installed and started; this process ends
  ServiceRemoved,      // the removal of the service ran; this process ends
  ServiceNotInstalled, // the install failed; this process ends with kCommandTaskFailedExitCode
  ElevationRefused,    // the user refused the elevation prompt; this process ends
  Window,              // the program with its window
  WindowHidden,        // the program with its window, hidden (started by the service)
};

struct TStartDecision {
  bool CarryOn = false;
  TStartRoad Road = TStartRoad::Window;
  int ExitCode = 0;  // of a process that ends here
};

// The exit code of a copy started for a command-line task (install or remove the service) when
// the task failed: such a copy does its task and ends, never goes on to its window.
inline constexpr int kCommandTaskFailedExitCode = 6;

TStartDecision GF_DecideStart(const TStartFacts& Facts, const TStartActions& Actions);

// "RelaunchedElevated" ...
const char* GF_StartRoadName(TStartRoad Road);

// Whether the process runs in a remote session (xrdp and the like), as logind on the bus at
// BusAddress says of the own session (named by SessionId, else this process's or the one on
// Display). Without logind or a session of its own: false, a console session.
bool GF_StartInRemoteSession(const QString& BusAddress, const QString& Display, const QString& SessionId);
