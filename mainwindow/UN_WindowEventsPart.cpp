/*
 * Turns desktop events into actions of the host program: session codes lead to a reread session, a
 * new server connection or the exit, and screen changes lead to new global sizes and messages to
 * the controllers. Most work is queued to the main thread without waiting, since events and
 * callers may come from other threads. DisplayChange compares the new state with the monitor list
 * and the sizes kept from the last change, so it depends on being the one that updates them. The
 * session watch has to be started before LockWorkStation can work, and it is dropped in the
 * destructor at the latest. Service hooks may be unset and are tested before use.
 */
#include "UN_WindowEventsPart.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "QXTCDesktopControl.h"
#include "UN_DisplaySettings.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_MainFormEngines.h"
#include "UN_MainFormVars.h"
#include "UN_SignallingClient.h"
#include "WebrtcClientVcl.h"
#include "UN_SignallingService.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

TWindowEventsPart::TWindowEventsPart(std::unique_ptr<IWindowEventsHost> Host) : host_(std::move(Host)) {}

TWindowEventsPart::~TWindowEventsPart() { StopSessionEvents(); }

// ---------------------------------------------------------------------------------------
// Desktop session

void TWindowEventsPart::StartSessionEvents() {
  log(QStringLiteral("[CreateWnd]  "));
  TMainFormServices& services = host_->Services();
  if (!services.WatchSessionEvents) return;
  // The callback can fire late, so it checks that the window still exists before it touches this
  // part.
  const QPointer<QWidget> window(host_->Window());
  QString error;
  try {
    sessionWatch_ = services.WatchSessionEvents(
        [this, window](int code) {
          if (window) SessionChange(code);
        },
        error);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  // An exception and an empty result end the same way: no watch, and the reason kept for
  // LockWorkStation to report.
  if (sessionWatch_) {
    log(QStringLiteral("[CreateWnd] WTSRegisterSessionNotification ok  "));
  } else {
    // Said once; the program goes on without session events.
    sessionWatchError_ = error;
    log(QStringLiteral("[CreateWnd] WTSRegisterSessionNotification err : ") + error, true);
  }
}

void TWindowEventsPart::StopSessionEvents() {
  // Makes a repeated call harmless: the destructor calls this even if the watch was stopped
  // earlier or never started.
  if (!sessionWatch_) return;
  log(QString::asprintf("[DestroyWnd] Handle=%p -> Unregister WTS", static_cast<void*>(host_->Window())), true);
  try {
    sessionWatch_.reset();
  } catch (const std::exception& e) {
    log(QStringLiteral("[DestroyWnd] Unregister EX: ") + QString::fromUtf8(e.what()), true);
  }
}

bool TWindowEventsPart::LockWorkStation(QString& Why) {
  if (sessionWatch_) return sessionWatch_->LockWorkStation(Why);
  // The stored error is empty when the service offers no watch at all or the failed start gave no
  // reason; the general text then stands in.
  Why = sessionWatchError_.isEmpty() ? QStringLiteral("the desktop session is not watched") : sessionWatchError_;
  return false;
}

// The whole switch runs later on the main thread, so the try block sits inside the queued
// function: one around RunOnMain would not catch what the queued work throws.
void TWindowEventsPart::SessionChange(int Code) {
  host_->RunOnMain([this, Code] {
    TMainFormServices& services = host_->Services();
    try {
      const QString pre = QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE : ");
      switch (Code) {
        case 3: log(pre + QStringLiteral("WTS_REMOTE_CONNECT-> 3")); break;
        case 4: log(pre + QStringLiteral("WTS_REMOTE_DISCONNECT-> 4")); break;
        case 5:
          log(pre + QStringLiteral("WTS_SESSION_LOGON-> 5"));
          // Only a session whose user was not yet known is read again. The settings are loaded
          // after that and the socket restarted last, so the new connection starts from the
          // refreshed state. With a known user the running connection is left alone.
          if (!GV_bSessionUserKnown.load()) {
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE :session not authenticated "));
            if (services.RereadSession) services.RereadSession(true);
            if (services.LoadCustomProgramSettings) services.LoadCustomProgramSettings();
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE :restart socket connection "));
            if (services.Signalling) services.Signalling->RestartSocketConnection();
          }
          if (services.HideWallpaperWhenControlled) services.HideWallpaperWhenControlled();
          break;
        case 6:
        case 11:
          log(QStringLiteral("[TPrimaryForm.WndProc]WM_WTSSESSION_CHANGE : ") +
              (Code == 6 ? QStringLiteral("WTS_SESSION_LOGOFF ->6") : QStringLiteral("WTS_SESSION_TERMINATE ->11")));
          // The session ends: no questions, no sequence.
          if (services.ClosePipeBridge) services.ClosePipeBridge();
          // Goes straight to the exit, past the close question, so the pipe bridge has to be
          // closed before this call.
          host_->ExitProcess(0);
          break;
        case 7: log(pre + QStringLiteral("WTS_SESSION_LOCK ->7")); break;
        case 8:
          log(pre + QStringLiteral("WTS_SESSION_UNLOCK ->8"));
          // Same idea as at logon, but RereadSession gets false and the custom settings are not
          // loaded again.
          if (!GV_bSessionUserKnown.load()) {
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE : session is not authenticated "));
            if (services.RereadSession) services.RereadSession(false);
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE :restart socket connection "));
            if (services.Signalling) services.Signalling->RestartSocketConnection();
          }
          break;
        case 9: log(pre + QStringLiteral("WTS_SESSION_REMOTE_CONTROL-> 9")); break;
        case 10: log(pre + QStringLiteral("WTS_SESSION_CREATE ->10")); break;
        default: break;
      }
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.WndProc]  - EX ") + QString::fromUtf8(e.what()), true);
    }
  }, false);
}

// ---------------------------------------------------------------------------------------
// Display

void TWindowEventsPart::ScreensChanged() {
  QScreen* primary = QGuiApplication::primaryScreen();
  // Without a primary screen there is no size to compare, so the last known values stay in force.
  if (!primary) return;
  DisplayChange(primary->geometry().width(), primary->geometry().height());
}

// Works out what changed and tells only that. With one monitor going from 1920x1080 to 1280x720,
// the count stays 1 and only the resolution is sent. With a second monitor added beside an
// unchanged primary, 2 differs from 1 and only the monitor update is sent. Both can happen in one
// call.
void TWindowEventsPart::DisplayChange(int Width, int Height) {
  TMainFormServices& services = host_->Services();
  try {
    const QList<TMainFormMonitor> now = services.Monitors ? services.Monitors() : QList<TMainFormMonitor>{};
    // The count is compared with the list kept from before the change.
    const bool monitorChange = now.size() != monitors_.size();
    const bool resolutionChange = Width != GV_ScreenWidth.load() || Height != GV_ScreenHeight.load();
    // Stored even when nothing is reported, so the next call compares with the latest list. A swap
    // that keeps both the count and the primary size ends on the next line.
    monitors_ = now;
    if (!monitorChange && !resolutionChange) return;
    GV_ScreenWidth = Width;
    GV_ScreenHeight = Height;
    GV_MonitorCount = int(now.size());
    if (services.UpdateDisplaySettings) services.UpdateDisplaySettings();
    // The globals and the display settings are brought up to date even with nobody connected; only
    // the messages below need a controller.
    if (host_->ControllerCount() < 1) return;
    if (monitorChange) {
      // Stays 0 when no monitor is marked primary. The value taken is the monitor's own Index, not
      // its place in the list.
      int active = 0;
      for (const TMainFormMonitor& m : now)
        if (m.Primary) {
          active = m.Index;
          break;
        }
      // Set before any message goes out: the update below sends this value, and
      // SendChangeResolutionToControls reads it to choose the monitor to capture.
      GV_ActiveMonitor = active;
      GV_DefaultMonitor = active;
      log(QStringLiteral("[TPrimaryForm.WndProc] - monitorChange %1x %2 Monitor count:%3").arg(Width).arg(Height).arg(now.size()));
      log(QStringLiteral("[TPrimaryForm.WndProc] WM_DISPLAYCHANGE : SendMonitorsUpdate "));
      if (services.SendMonitorsUpdate) services.SendMonitorsUpdate(GV_ActiveMonitor.load());
    }
    if (resolutionChange) {
      log(QStringLiteral("[TPrimaryForm.WndProc] WM_DISPLAYCHANGE : SendChangeResolution "));
      if (services.SendChangeResolution) services.SendChangeResolution(Width, Height);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.WndProc]  - EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TWindowEventsPart::SendDisplaySettingsToServer() {
  // The signalling connection lives on the main thread; the monitor events of the session
  // engine come on its threads.
  host_->RunOnMain([this] {
    // Both functions below hold this shared pointer, so the service outlives the call. An empty
    // pointer counts as not connected.
    const std::shared_ptr<TSignallingService> s = host_->Services().Signalling;
    if (!DS_UpdateDisplaySettings(
            DS_DisplaySettingsValues(SC_ProgramLoginValues()), [s] { return s && s->SocketConnected(); },
            [s](const QString& Text) {
              if (s) s->SendToSocketServer(Text);
            }))
      GF_WriteLog(QStringLiteral("[UpdateDisplaySettings] not connected: the server is not told"));
  }, false);
}

void TWindowEventsPart::SendMonitorsUpdateToControls(int Active) {
  TMainFormEngines* engines = host_->Engines();
  const auto dc = engines ? engines->RTCDesktopControl : nullptr;
  if (!dc) return;
  // The session engine's list as the display has it now: the count it announces and the
  // monitor it points the capture at come from it.
  dc->LoadMonitorsInfo();
  dc->SendMonitorsUpdate(Active);
}

void TWindowEventsPart::SendChangeResolutionToControls(int Width, int Height) {
  TMainFormEngines* engines = host_->Engines();
  // An empty engine set and a missing desktop control both end in the return below, which is why
  // engines can be used without a test further down.
  const auto dc = engines ? engines->RTCDesktopControl : nullptr;
  if (!dc) return;
  dc->LoadMonitorsInfo();
  // The capture keeps the area of the monitor it was started on: started again on the shown
  // monitor it takes the monitor's new size, and the controllers' pictures follow.
  const auto client = engines->rtcClient;
  const int active = GV_ActiveMonitor.load();
  // A missing client or a refused monitor is only logged; the controllers still get the new size.
  if (!client || !client->ChangeMonitor(active))
    GF_WriteLog(QStringLiteral("[SendChangeResolution] no capture restarted on monitor %1").arg(active));
  dc->SendChangeResolution(Width, Height);
}

// ---------------------------------------------------------------------------------------
// Foreground

void TWindowEventsPart::BringAppToFront(bool FirstExecution) {
  // Queued from other threads: a caller never waits on the main thread.
  host_->RunOnMain([this] {
    host_->Touched();
    QWidget* w = host_->Window();
    if (!w->isVisible()) {
      log(QStringLiteral("[TPrimaryForm.BringAppToFront] PrimaryForm.Show "));
      w->show();
    }
    // Tested apart from visibility, because a minimized window still counts as visible in Qt and
    // show() would be skipped for it.
    if (GV_bMainFormMinimized.load()) {
      log(QStringLiteral("[TPrimaryForm.BringAppToFront] Application.restore "));
      w->showNormal();
    }
    log(QStringLiteral("[TPrimaryForm.BringAppToFront] GF_SendMakeMeForeground"));
    w->raise();
    w->activateWindow();  // _NET_ACTIVE_WINDOW through the window manager
    if (host_->Services().MakeMeForeground) host_->Services().MakeMeForeground(uint64_t(w->winId()));
  }, false);
  // The TLS advice concerns only old Windows versions.
  (void)FirstExecution;
}

void TWindowEventsPart::SetAppInForeground(uint64_t ProcHandle) {
  host_->RunOnMain([this, ProcHandle] {
    host_->Touched();
    QWidget* w = host_->Window();
    // Our own window is raised here; any other window through the pipe bridge.
    if (ProcHandle == 0 || ProcHandle == uint64_t(w->winId())) {
      w->show();
      w->raise();
      w->activateWindow();
    } else if (host_->Services().MakeMeForeground) {
      host_->Services().MakeMeForeground(ProcHandle);
    }
  }, false);
}
