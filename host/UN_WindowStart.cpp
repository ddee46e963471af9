/*
 * Carries out the start steps that need no widget and leaves most results in program-wide values
 * that later steps read. TPrimaryForm::FormCreate clears old logs first, then runs at most one of
 * the two checks for other instances, and goes on to the identity and the screen only if that
 * check returned false. The hooks in TMainFormServices may be unset, so each is tested before it
 * is called.
 */
#include "UN_WindowStart.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUuid>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_ElevationHandOver.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_MainFormVars.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// Processes window messages for at most Ms milliseconds (the main thread never sleeps).
void processMessagesFor(int Ms) {
  // A nested event loop: other handlers of this thread can run before it returns.
  QEventLoop loop;
  QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

void MF_ClearOldLog() {
  try {
    GF_ClearOldLogs(GV_ProgramLogPath);
  } catch (...) {
    log(QStringLiteral("[TPrimaryForm.ClearOldLog] EX"), true);
  }
}

bool MF_CloseOtherInstancesBeforeStart(const TMainFormServices& S) {
  try {
    // Without the hook the list is empty, and the start goes on as if the program ran alone.
    const QList<qint64> others = S.OtherInstances ? S.OtherInstances(GV_OwnPid.load()) : QList<qint64>{};
    if (others.isEmpty()) return false;
    const int answer = MU_ShowConfirm(
        QStringLiteral("Confirm"),
        QStringLiteral("There are other instances of @1 running. Starting the program the other instances will be "
                       "terminated. Proceed?"),
        {GF_GetProgramName()}, true, 20000, true, false);
    // Any answer but OK leaves the other instances running and ends this start.
    if (answer != MU_mrOk) {
      if (S.ClosePipeBridge) S.ClosePipeBridge();
      return true;
    }
    // With the service installed, this start ends even if the line could not be sent. For others
    // 4120 and 5300 in session 2 it carries killpid "4120" and session "2".
    if (S.ServiceInstalled && S.ServiceInstalled()) {
      const QString line = QStringLiteral("{\"command\":\"STARTINSESSION\",\"killpid\":\"%1\",\"session\":\"%2\"}")
                               .arg(others.first())
                               .arg(GV_SessionId.load());
      if (!S.SendToService || !S.SendToService(line))
        log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] not connected to pipe "));
      return true;
    }
    for (qint64 pid : others) {
      if (S.SendCloseToApp) S.SendCloseToApp(pid);
      processMessagesFor(50);
    }
    if (S.WaitForProcessesToExit) S.WaitForProcessesToExit(others, 3000);
    // Signalled for every listed process, whatever the wait returned.
    for (qint64 pid : others)
      if (S.SignalShutdownEvent) S.SignalShutdownEvent(pid);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] -  Error: ") + QString::fromUtf8(e.what()) +
            QStringLiteral(" - "),
        true);
  }
  // Also reached after a caught exception, so an error here does not stop the start.
  return false;
}

bool MF_CloseAppForOtherInstancesAndUserIsNotAdmin(const TMainFormServices& S) {
  if (!GV_bMainMutexExisted.load()) return false;
  log(QStringLiteral("[closeAppForOtherInstancesAndUserISnotAdmin] "), true);
  MU_ShowWarning(QStringLiteral("Notice"),
                 QStringLiteral("Another instance of @1 is already running, and you do not have the necessary "
                                "permissions to terminate it. To open @1, you must have administrator privileges or "
                                "ask an administrator to terminate the other instance."),
                 {GF_GetProgramName()}, true, 20000);
  try {
    // Has its own try block, so a failure to close the pipe still lets the function return true.
    if (S.ClosePipeBridge) S.ClosePipeBridge();
  } catch (...) {
    log(QStringLiteral("[closeAppForOtherInstancesAndUserISnotAdmin] ClosePipe EX"), true);
  }
  return true;
}

void MF_ReadIdentity() {
  try {
    GF_GetOldSettingsIniName();
    const QString id = GF_GetIDRemote();
    log(QStringLiteral("[TPrimaryForm.FormCreate] ID ") + id);
    GV_IDRemote.set(id);
    GV_GuidRemote.set(GF_GetGuidRemote());
    GF_GetIsOnBook();
    // A stored host password is the password of this run ("C"); without one a temporary
    // password is taken or made ("A").
    const QString hostPassword = GF_GetHostPassword(false);
    if (!hostPassword.isEmpty()) GV_TemporaryPassword.set(hostPassword);
    if (GV_SystemDB) GV_SystemDB->SetConfigValue(QStringLiteral("IDMIG"), QStringLiteral("S"), 0);
    // The order matters: a stored password is put in GV_TemporaryPassword before this call, and
    // GV_HostPassword copies the outcome after it. FormCreate later gives that copy to the session
    // engine.
    GF_InitTemporaryPassword();
    GV_HostPassword.set(GV_TemporaryPassword.get());
    if (const QString handedOver = GF_HandedOverValue(QStringLiteral("DEVICE")); !handedOver.isEmpty()) {
      GV_Device_GUID.set(handedOver);
    } else if (GV_SystemDB) {
      // Read first and created only when empty, so later starts get the same GUID. A handed-over
      // value takes precedence and is not stored here.
      QString guid = GV_SystemDB->GetConfigValueS(QStringLiteral("Device_GUID"));
      if (guid.isEmpty()) {
        guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        GV_SystemDB->SetConfigValue(QStringLiteral("Device_GUID"), guid, 0);
      }
      GV_Device_GUID.set(guid);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.FormCreate] identity EX: ") + QString::fromUtf8(e.what()), true);
  }
}

QList<TMainFormMonitor> MF_ReadScreen(const TMainFormServices& S) {
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    // Qt gives device-independent pixels: at scale factor 2, a screen 3840 pixels wide reads 1920.
    GV_ScreenWidth = primary->geometry().width();
    GV_ScreenHeight = primary->geometry().height();
  }
  GV_MonitorCount = int(QGuiApplication::screens().size());
  log(QStringLiteral("[TPrimaryForm.FormCreate] - SystemMetrics info %1x %2 Monitor count:%3")
          .arg(GV_ScreenWidth.load())
          .arg(GV_ScreenHeight.load())
          .arg(GV_MonitorCount.load()));
  QList<TMainFormMonitor> monitors = S.Monitors ? S.Monitors() : QList<TMainFormMonitor>{};
  // The count from Qt stays when the hook reports no monitors. If Qt sees 1 and the hook lists 2,
  // the result is 2.
  if (!monitors.isEmpty()) GV_MonitorCount = int(monitors.size());
  for (const TMainFormMonitor& m : monitors)
    if (m.Primary) {
      log(QStringLiteral("[TPrimaryForm.FormCreate] - Monitor Info %1x %2 Monitor count:%3")
              .arg(m.Geometry.width())
              .arg(m.Geometry.height())
              .arg(monitors.size()));
      // Replaces the size taken from Qt. Without a primary monitor in the list, that size and both
      // monitor indexes stay as they were.
      GV_ScreenWidth = m.Geometry.width();
      GV_ScreenHeight = m.Geometry.height();
      GV_ActiveMonitor = m.Index;
      GV_DefaultMonitor = m.Index;
    }
  return monitors;
}
