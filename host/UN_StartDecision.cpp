/*
 * Works out from a set of start-up facts whether this process goes on to its window or ends, and
 * runs the actions that the chosen way needs. A first ladder covers relaunching and handing over,
 * a console update can replace its outcome, and only a process that is not closing by then reaches
 * the service tasks and the elevation check. Order matters because the first return wins. The
 * actions are injected functions, and an empty one counts as not done. The remote-session query at
 * the end stands apart and asks the login sessions over the bus.
 */
#include "UN_StartDecision.h"

#include <exception>

#include "LoginSessions.h"
#include "UN_GlobalFunctions.h"

namespace {
void log(const char* text, bool forced = false) { GF_WriteLog(QString::fromUtf8(text), forced); }
}  // namespace

const char* GF_StartRoadName(TStartRoad Road) {
  switch (Road) {
    case TStartRoad::RelaunchedElevated: return "RelaunchedElevated";
    case TStartRoad::HandedOver: return "HandedOver";
    case TStartRoad::HandOverFailed: return "HandOverFailed";
    case TStartRoad::ConsoleUpdate: return "ConsoleUpdate";
    case TStartRoad::ServiceStarted: return "ServiceStarted";
    case TStartRoad::ServiceRemoved: return "ServiceRemoved";
    case TStartRoad::ServiceNotInstalled: return "ServiceNotInstalled";
    case TStartRoad::ElevationRefused: return "ElevationRefused";
    case TStartRoad::Window: return "Window";
    case TStartRoad::WindowHidden: return "WindowHidden";
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can
  // still warn when a new road has no name here.
  return "?";
}

TStartDecision GF_DecideStart(const TStartFacts& f, const TStartActions& a) {
  bool close = false;
  TStartRoad road = TStartRoad::Window;
  // Example: a plain second start has the three flags false and finds the mutex taken, so it may
  // hand over; the first instance has MutexMissingOrExisted false and goes on towards its window.
  const bool handOverAllowed = !f.AutoUpdate && !f.Reboot && !f.RunAutoUpdate && f.MutexMissingOrExisted;

  // First ladder: the messenger roles.
  if (!f.InstallService && !f.UninstallService) {
    if (f.ChangeUIAccess) {
      log("[CorvaneRemote]: DIRECT elevate application to change UI Access");
      uint32_t err = 0;
      // Neither the result nor err is looked at: once this branch is taken, the ladder marks the
      // process for closing even when no elevated copy came up.
      if (a.RelaunchElevated) a.RelaunchElevated(err);
      close = true;
      road = TStartRoad::RelaunchedElevated;
    } else if (!f.SessionUserKnown) {
      // Nobody is known in the session: nothing to decide here.
    } else if (f.ToElevate) {
      log("[CorvaneRemote]: DIRECT elevate application ", true);
      uint32_t err = 0;
      if (a.RelaunchElevated) a.RelaunchElevated(err);
      close = true;
      road = TStartRoad::RelaunchedElevated;
    } else if (f.SystemNoAutoElevation) {
      // The elevated copy neither hands over nor elevates again.
    } else if (f.SystemOrDebugger) {
      if (handOverAllowed) {
        log("[CorvaneRemote]: GF_WakeUpandStartRemoteSessionAsSystem");
        bool error = false;
        close = a.HandOverAsSystem ? a.HandOverAsSystem(error) : false;
        // This road counts only if close is true. When the action returns false without an error,
        // the later checks choose their own road.
        road = TStartRoad::HandedOver;
        if (error) {
          log("[CorvaneRemote]: GF_WakeUpandStartRemoteSessionAsSystem in error close application ", true);
          close = true;
          road = TStartRoad::HandOverFailed;
        }
      }
    } else if (handOverAllowed) {
      log("[CorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser");
      bool error = false;
      close = a.HandOverAsUser ? a.HandOverAsUser(error) : false;
      road = TStartRoad::HandedOver;
      if (error) {
        log("[CorvaneRemote]: GF_WakeUpandStartRemoteSessionAsUser in error close application ", true);
        // In a remote session an error does not force an end: close keeps what the action
        // returned, so false lets the process go on to the later checks.
        if (!f.RemoteSession) {
          close = true;
          road = TStartRoad::HandOverFailed;
        }
      }
    }
  }

  if (f.RunAutoUpdate) {
    log("[CorvaneRemote]:chek if update from console ");
    try {
      // This assignment replaces whatever the ladder put in close, and an exception makes it
      // false, so a failed update order leads on to the checks below.
      close = a.ConsoleUpdate ? a.ConsoleUpdate() : false;
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[CorvaneRemote]: console update EX ") + QString::fromUtf8(e.what()), true);
      close = false;
    } catch (...) {
      log("[CorvaneRemote]: console update EX (unknown)", true);
      close = false;
    }
    road = TStartRoad::ConsoleUpdate;
  }

  if (close) {
    log("[CorvaneRemote]: Close Application ");
    return {false, road};
  }

  log("[CorvaneRemote]: going to other checks ");
  // A copy started to install or remove the service does that and ends, whatever came of it,
  // with an exit code that says how it went: one run as root because a user asked would
  // otherwise hand that user root's window.
  if (f.InstallService) {
    log("[CorvaneRemote]: install service");
    const bool started = a.InstallService ? a.InstallService() : false;
    if (started) return {false, TStartRoad::ServiceStarted};
    log("[CorvaneRemote]: the service was not installed: end", true);
    return {false, TStartRoad::ServiceNotInstalled, kCommandTaskFailedExitCode};
  }
  if (f.UninstallService) {
    log("[CorvaneRemote]: uninstall service");
    const bool removed = a.UninstallService ? a.UninstallService() : false;
    return {false, TStartRoad::ServiceRemoved, removed ? 0 : kCommandTaskFailedExitCode};
  }
  // Tested before the elevation check, so a copy started by the service is never relaunched or
  // handed over from there.
  if (f.StartedByService) return {true, TStartRoad::WindowHidden};

  log("[CorvaneRemote]: not started by service ");
  if (f.ElevatedAsSystem) {
    log("[CorvaneRemote]: elevated as system");
    return {true, TStartRoad::Window};
  }
  if (a.NeedAutoElevation && a.NeedAutoElevation()) {
    log("[CorvaneRemote]: try to elevate application ");
    uint32_t err = 0;
    if (a.RelaunchElevated && a.RelaunchElevated(err)) return {false, TStartRoad::RelaunchedElevated};
    // err starts at 0, so a failure that reports no code is not taken for a refusal and falls
    // through to the hand-over.
    if (err == 1223) {
      log("[CorvaneRemote]: operation aborted by user ");
      return {false, TStartRoad::ElevationRefused};
    }
    log("[CorvaneRemote]: ElevateApplication failed ");
    bool error = false;
    const bool handed = a.HandOverAsUser ? a.HandOverAsUser(error) : false;
    // The error is tested before handed, so it decides the road even if the action also returned
    // true. With both false the program opens its window unelevated.
    if (error) return {false, TStartRoad::HandOverFailed};
    if (handed) return {false, TStartRoad::HandedOver};
    return {true, TStartRoad::Window};
  }
  return {true, TStartRoad::Window};
}

bool GF_StartInRemoteSession(const QString& BusAddress, const QString& Display, const QString& SessionId) {
  corvane::platform::LoginSessions sessions({}, BusAddress);
  if (!sessions.start(Display, SessionId)) {
    GF_WriteLog(QStringLiteral("[CorvaneRemote] session kind unknown: ") + sessions.error());
    return false;
  }
  const bool remote = sessions.remote();
  log(remote ? "[CorvaneRemote] remote session" : "[CorvaneRemote] console session");
  return remote;
}
