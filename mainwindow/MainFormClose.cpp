// Close paths, restart, session and display events of the main window.

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QShowEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include "MainForm.h"
#include "UN_MainFormVars.h"
#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormEngines.h"
#include "UN_ProcessFunctions.h"
#include "UN_SmallWindows.h"
#include "UN_THSetRegistryKeyForHookExecution.h"
#include "UN_ThreadKit.h"
#include "UN_WindowThreads.h"

namespace {

// Being in the unnamed namespace, this short form is local to the file. The forced flag goes on to
// GF_WriteLog unchanged and is off unless the caller sets it.
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// Used for log text only. The switch has no default, so a compiler that warns about unhandled
// enumerators points here when a reason is added; until then such a value logs as "?". The
// returned literals live as long as the program.
const char* reasonName(CT_TReasonsToDisconnect r) {
  switch (r) {
    case CT_TReasonsToDisconnect::toUpdate: return "toUpdate";
    case CT_TReasonsToDisconnect::toRestart: return "toRestart";
    case CT_TReasonsToDisconnect::toDisconnect: return "toDisconnect";
    case CT_TReasonsToDisconnect::toIstallService: return "toIstallService";
    case CT_TReasonsToDisconnect::toRefreshConnection: return "toRefreshConnection";
    case CT_TReasonsToDisconnect::toChangeServer: return "toChangeServer";
    case CT_TReasonsToDisconnect::toChangeDisplaySettings: return "toChangeDisplaySettings";
    case CT_TReasonsToDisconnect::toRestartSystem: return "toRestartSystem";
  }
  return "?";
}

// The local management service, when it is installed and runs, learns that the program goes
// away: the program's state in "qxch.ini" and one call that nobody waits for (the process ends
// meanwhile, as it would end the call's thread).
void tellManagementServiceOfClose() {
  const QString service = QStringLiteral("CorvaneCAsvc");
  try {
    // Both tests must pass: a service that is installed but stopped gets neither the ini entry nor
    // the call.
    if (!PF_IsServiceInstalled(QString(), service) || !PF_IsServiceRunning(QString(), service)) return;
    // Written before the call is started, so the entry is already made when the call goes out.
    TOwnIniFile(GV_QxchIniPath).WriteString(QStringLiteral("CH"), QStringLiteral("CHCO"), QStringLiteral("0"));
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - call to console START"));
    // The thread is detached and can outlive this function, so its lambda holds its own shared
    // pointer to the call object. A local object or a captured reference would be gone while the
    // request still runs.
    auto call = std::make_shared<TWEB_CONSOLE_HTTP_THREAD>(true, GF_ManagementServiceURL());
    std::thread([call] { call->QueryConsoleAgent(); }).detach();
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - call to console END"));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - error call to console ") + QString::fromUtf8(e.what()), true);
  }
}

}  // namespace

// The callback in services_ takes precedence over the engines. With neither of them the count is
// 0, so a close asks nothing on account of peers. ControllerCountNow follows the same order.
int TPrimaryForm::PeerCountNow() {
  if (services_.PeerCount) return services_.PeerCount();
  return engines_ ? engines_->PeerCount() : 0;
}

int TPrimaryForm::ControllerCountNow() {
  if (services_.ControllerCount) return services_.ControllerCount();
  return engines_ ? engines_->ControllerCount() : 0;
}

void TPrimaryForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  visible_ = true;
  // Qt marks events that come from the window system, such as a restore after minimizing, as
  // spontaneous. FormShow therefore runs only when the program itself shows the window, while
  // visible_ is set in both cases.
  if (!event->spontaneous()) FormShow();
}

void TPrimaryForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  visible_ = false;
}

void TPrimaryForm::CloseButtonClick() {
  // Set before close(), because close() delivers closeEvent, and with it the whole FormCloseQuery,
  // before it returns.
  _action = TUserFinality::ufClose;
  close();
}

void TPrimaryForm::CloseWithoutQuestion() {
  log(QStringLiteral("[TPrimaryForm.CloseWithoutQuestion] the system closes the program"), true);
  // Set before the open boxes are rejected. FormCloseQuery may be waiting in its question, and
  // when the rejected box returns it reads this flag to go on despite the missing OK.
  closeWithoutQuestion_ = true;
  // Started by the service a close by hand only hides the window; this one ends the program.
  if (GV_bStartedByService.load()) GV_bAppTerminating = true;
  // Nobody is there to answer: a box waiting for an answer closes unanswered.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible() && box->isModal()) box->reject();
  // A close under way goes on without its question.
  if (closing_ || exited_) return;
  _action = TUserFinality::ufClose;
  close();
}

void TPrimaryForm::closeEvent(QCloseEvent* event) {
  // FormCloseQuery runs nested event loops for the question and the waits, so a second close can
  // arrive while the first is still at work. It is ignored here, as is one that comes after the
  // exit has begun.
  if (exited_ || closing_) {
    event->ignore();
    return;
  }
  // Held for exactly the length of FormCloseQuery. When the user declines the question the flag
  // falls back to false, and a later close is accepted again.
  closing_ = true;
  const bool go = FormCloseQuery();
  closing_ = false;
  // The window is never destroyed by a close: the process ends through the exit hook.
  event->ignore();
  (void)go;
}

// Callers set true around work that a close must not interrupt, and false when it is done. Suppose
// a close comes in between: FormCloseQuery finds the flag, sets pendingClose_ and returns false.
// The later call with false then finds pendingClose_ on the main thread and closes again.
void TPrimaryForm::SetWaitForCloseApp(bool Value) {
  _waitForCloseApp.store(Value);
  if (!Value)
    OnMain([this] {
      if (pendingClose_) {
        // Cleared before close(), since that close may find new work under way and set it again.
        // Clearing it afterwards would lose that second request.
        pendingClose_ = false;
        log(QStringLiteral("[TPrimaryForm.FormCloseQuery] end other tasks "));
        close();
      }
    }, false);
}

// Returns true when the shutdown sequence ran (the process is ending).
bool TPrimaryForm::FormCloseQuery() {
  // 2. Settings being saved are never cut off: the close runs again when they are done.
  if (_waitForCloseApp.load()) {
    ShowWallpaper();
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] waiting other tasks "));
    pendingClose_ = true;
    return false;
  }
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] no wait"));
  // 3. Started by the service: a close by hand only hides the window.
  if (GV_bStartedByService.load() && !GV_bAppTerminating.load()) {
    // Reached only while GV_bAppTerminating is off. CloseWithoutQuestion turns it on for a program
    // started by the service, and so gets past this point to the real end.
    hide();
    const QString name = GF_GetProgramName();
    // The balloon is optional; without the callback the window hides with no message.
    if (services_.TrayBalloon)
      services_.TrayBalloon(name + QLatin1Char(' ') + GV_VersionText.get(),
                            LF_TradStrParams(QStringLiteral("@1 running as service and minimized"), {name}));
    return false;
  }
  // 4. Active connections: ask, then close the viewers.
  const int peers = PeerCountNow();
  // A lambda instead of a stored number, because the count falls while the viewers close and has
  // to be read afresh each time. Without a callback it is 0, which skips the waiting below.
  const auto viewerCount = [this] { return services_.ViewerCount ? services_.ViewerCount() : 0; };
  // Either kind of connection brings up the question. With two peers and no viewer the user is
  // asked, and after OK the viewer block is skipped; the peers are closed later, by
  // DisconnectFromGateway.
  if (peers > 0 || viewerCount() > 0) {
    if (closeWithoutQuestion_) {
      log(QStringLiteral("[TPrimaryForm.FormCloseQuery] active connections: closed without a question"));
    } else {
      const int answer = MU_ShowConfirm(QStringLiteral("Warning"),
                                        QStringLiteral("There are active connections. Close the program anyway?"), {},
                                        false, 0, false, false);
      // A close the system asked for while the question was shown goes on without the answer.
      if (answer != MU_mrOk && !closeWithoutQuestion_) return false;
    }
    if (viewerCount() > 0) {
      try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (services_.DisconnectAndCloseViewers) services_.DisconnectAndCloseViewers();
        // The wait ends after ten seconds at the latest, about 200 rounds of 50 ms, even if a
        // viewer never goes away. The steady clock keeps a change of the system time from
        // stretching or cutting it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000);
        while (viewerCount() > 0 && std::chrono::steady_clock::now() < until) {
          // A short event loop instead of a sleep: this is the main thread, and closing viewers
          // need their events handled before the count can drop.
          QEventLoop loop;
          QTimer::singleShot(50, &loop, &QEventLoop::quit);
          loop.exec();
        }
        QApplication::restoreOverrideCursor();
      } catch (...) {
        // Qt stacks override cursors, so the one set above must be taken off on this path too, or
        // the wait cursor would stay. The error is logged and the close goes on.
        QApplication::restoreOverrideCursor();
        log(QStringLiteral("[TPrimaryForm.FormCloseQuery] viewers EX"), true);
      }
    }
  }
  // 5. Withdraw.
  ShowWallpaper();
  // From here the close is not called off. The flag is up before the window hides and the
  // connections go, so code that reads it meanwhile sees the program ending.
  GV_bAppTerminating = true;
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide all window"));
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide"));
  hide();
  // The result is not looked at: a failed disconnect is logged there and does not hold up the rest
  // of the sequence.
  DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
  // 6. The local management service.
  tellManagementServiceOfClose();
  // 7. The end.
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] TIF_RemoveTrayIcon"));
  _CloseAllTask = true;
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] GF_ClosePipe "));
  if (services_.ClosePipeBridge) services_.ClosePipeBridge();
  // Gives the main thread 100 ms to handle what is already queued for it before the exit starts
  // joining threads.
  QEventLoop loop;
  QTimer::singleShot(100, &loop, &QEventLoop::quit);
  loop.exec();
  // This is the window's own member, not the Windows function of the same name, so it can return.
  // The line below is then reached with exited_ set.
  ExitProcess(0);
  return true;
}

// The reason splits this into two courses. toRefreshConnection and toChangeServer drop only the
// socket and leave threads, control connections and WebRTC alone. Other reasons count as closing:
// with toRestart the threads are signalled, the socket is stopped, the control connections are
// closed with that reason and the WebRTC client is deactivated. A std::exception on the way gives
// false.
bool TPrimaryForm::DisconnectFromGateway(CT_TReasonsToDisconnect reason) {
  try {
    _disconnecting = true;
    const bool closing = reason != CT_TReasonsToDisconnect::toRefreshConnection &&
                         reason != CT_TReasonsToDisconnect::toChangeServer;
    // An assignment in both directions: a refresh or a change of server also switches the flag
    // off.
    GV_bAppTerminating = closing;
    if (closing) {
      log(QStringLiteral("[DisconnectFromGateway]: TerminateAllThread "));
      TerminateAllThread();
    }
    // A missing callback counts as no connection, so nothing is stopped. StopSocketConnection has
    // its own test, as the two are set independently.
    if (services_.SocketConnected && services_.SocketConnected()) {
      log(QStringLiteral("[DisconnectFromGateway]: WebSocket disconnect "));
      try {
        // The websocket lives on the main thread.
        if (services_.StopSocketConnection) OnMain(services_.StopSocketConnection, false);
      } catch (...) {
        log(QStringLiteral("[DisconnectFromGateway]: WebSocket disconnect EX"));
      }
    }
    switch (reason) {
      case CT_TReasonsToDisconnect::toChangeServer:
        log(QStringLiteral("[DisconnectFromGateway]: toChangeServer done"));
        break;
      case CT_TReasonsToDisconnect::toRefreshConnection: break;
      default:
        // The reason travels with the call, so the receiver of the callback can tell a restart
        // from a plain disconnect.
        if (services_.CloseAllControlConnections) services_.CloseAllControlConnections(reason);
        log(QStringLiteral("[DisconnectFromGateway]: ") + QString::fromLatin1(reasonName(reason)) +
            QStringLiteral(" done"));
    }
    if (closing) {
      log(QStringLiteral("[DisconnectFromGateway]: CloseAllHostConnection"));
      log(QStringLiteral("[DisconnectFromGateway]: RtcClient set active to false"));
      if (services_.DeactivateWebRtcClient) services_.DeactivateWebRtcClient();
      log(QStringLiteral("[DisconnectFromGateway]: RtcClient set false"));
    }
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[DisconnectFromGateway]: EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

// DisconnectFromGateway calls this for each closing reason, and AppTerminate calls it once more
// beforehand, so every Stop here must be harmless when repeated. The parts have to be built by
// then, since some of them are used without a null test.
bool TPrimaryForm::TerminateAllThread() {
  // Signals only; the exit hook joins.
  windowThreads_->Stop(TMainFormThreadKind::UdateLabelConnectionState);
  windowThreads_->Stop(TMainFormThreadKind::ControlIfModulesIsActive);
  windowThreads_->Stop(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite);
  windowThreads_->Stop(TMainFormThreadKind::GetPromoNotifications);
  windowThreads_->Stop(TMainFormThreadKind::ShowPromoNotifications);
  windowThreads_->Stop(TMainFormThreadKind::ControlsAreConnected);
  windowThreads_->Stop(TMainFormThreadKind::ShowUpdateBellButtonBadge);
  // ---- other parts stop their threads: each area adds its call below its own line ----
  // incoming road:
  StopIncomingRoad();

  // outgoing road:

  // remote printing:
  StopRemotePrinting();

  // service and update:

  // accounts:

  // address book:
  StopAddressBookThreads();

  // settings:

  // pages:
  StopPagesThreads();

  // ---- end of other parts ----
  return true;
}

// Ends the program without the question and without FormCloseQuery, and may be called from another
// thread: hiding the window and the exit itself are both handed to OnMain.
void TPrimaryForm::AppTerminate() {
  GV_bAppTerminating = true;
  try {
    OnMain([this] { hide(); }, false);
    TerminateAllThread();
    log(QStringLiteral("[AppTerminate] Disconnect host from gateway"));
    DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
    log(QStringLiteral("[AppTerminate] Host disconnected"));
    if (services_.ClosePipeBridge) services_.ClosePipeBridge();
    // On a worker thread the pause leaves the main thread time for the hide and the socket stop
    // handed to it. On the main thread it is 0, since sleeping there would only block that work.
    std::this_thread::sleep_for(std::chrono::milliseconds(UN_IsMainThread() ? 0 : 100));
    ExitFromAnyThread(0);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TFRM_MAINFORM.AppTerminate] (std::exception ) error raised, with message : ") +
        QString::fromUtf8(e.what()));
  }
}

void TPrimaryForm::CloseFromTaskBar() {
  // From the pipe: the close runs on the main thread and asks about active connections
  // there; it never ends the process on its own.
  OnMain([this] {
    try {
      // FormCloseQuery is about to ask about the connections, so the window is brought forward
      // first. Without peers it stays where it is.
      if (PeerCountNow() > 0) BringAppToFront(false);
      _action = TUserFinality::ufClose;
      close();
    } catch (...) {
      log(QStringLiteral("[TPrimaryForm.CloseFromTaskBar] EX"), true);
      ExitProcess(0);
    }
  }, false);
}

// Two ways to restart. Started by hand, the program calls RestartProgram and returns, with no exit
// made here. Started by the service, it closes the pipe and exits with code 0.
void TPrimaryForm::RebootCorvaneRemote() {
  // Done before the disconnect, which already starts taking the program down.
  if (GV_PasswordMode.get() == QStringLiteral("A")) GF_SaveTemporaryPassword();
  DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
  if (!GV_bStartedByService.load()) {
    if (services_.RestartProgram) services_.RestartProgram();
    return;
  }
  ShowWallpaper();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (services_.ClosePipeBridge) services_.ClosePipeBridge();
  // Together with the pause above, this blocks the calling thread for 150 ms before the exit is
  // handed over.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ExitFromAnyThread(0);
}

void TPrimaryForm::ExitFromAnyThread(int Code) {
  // The code is captured by value because the lambda may run after this call has returned on the
  // caller's thread.
  OnMain([this, Code] { ExitProcess(Code); }, false);
}

// The one exit of the process: stop and join what the window started, then the hook.
void TPrimaryForm::ExitProcess(int Code) {
  // The first call wins and its code is the one passed on; later calls return here. The flag is
  // set before the joins, so a call that comes in during them does not start a second round.
  if (exited_) return;
  exited_ = true;
  _CloseAllTask = true;
  log(QStringLiteral("[TPrimaryForm] exit ") + QString::number(Code), true);
  if (_objThreadProgBar) {
    _objThreadProgBar->Stop();
    _objThreadProgBar.reset();
  }
  // The listener is stopped ahead of the joins, so that they do not wait for a thread nobody has
  // told to end.
  windowThreads_->StopShutdownListener();
  windowThreads_->JoinShort();
  windowThreads_->JoinAll(3000);
  // Last, because the hook ends the process and nothing after it can be counted on. If no hook is
  // set the method simply returns, with exited_ still refusing further closes.
  if (services_.Exit) services_.Exit(Code);
}

// ---------------------------------------------------------------------------------------
// Session events

void TPrimaryForm::SessionChange(int Code) {
  // Handled on the main thread whichever thread reports the change. Logon, logoff, unlock and
  // terminate lead to actions; the other codes listed are only logged, and one that is not listed,
  // such as 1, is ignored.
  OnMain([this, Code] {
    try {
      const QString pre = QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE : ");
      switch (Code) {
        case 3: log(pre + QStringLiteral("WTS_REMOTE_CONNECT-> 3")); break;
        case 4: log(pre + QStringLiteral("WTS_REMOTE_DISCONNECT-> 4")); break;
        case 5:
          log(pre + QStringLiteral("WTS_SESSION_LOGON-> 5"));
          // Needed only when the program started before a user was known. The session and the
          // custom settings are read again before the socket restarts, so the new connection is
          // opened after both. With the user already known only the wallpaper step below remains.
          if (!GV_bSessionUserKnown.load()) {
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE :session not authenticated "));
            if (services_.RereadSession) services_.RereadSession(true);
            if (services_.LoadCustomProgramSettings) services_.LoadCustomProgramSettings();
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE :restart socket connection "));
            if (services_.RestartSocketConnection) services_.RestartSocketConnection();
          }
          if (services_.HideWallpaperWhenControlled) services_.HideWallpaperWhenControlled();
          break;
        case 6:
        case 11:
          log(QStringLiteral("[TPrimaryForm.WndProc]WM_WTSSESSION_CHANGE : ") +
              (Code == 6 ? QStringLiteral("WTS_SESSION_LOGOFF ->6") : QStringLiteral("WTS_SESSION_TERMINATE ->11")));
          // The session ends: no questions, no sequence.
          if (services_.ClosePipeBridge) services_.ClosePipeBridge();
          // Goes past FormCloseQuery, so DisconnectFromGateway and the message to the management
          // service do not run on this path.
          ExitProcess(0);
          break;
        case 7: log(pre + QStringLiteral("WTS_SESSION_LOCK ->7")); break;
        case 8:
          log(pre + QStringLiteral("WTS_SESSION_UNLOCK ->8"));
          // The same recovery as at logon, but RereadSession gets false and the custom settings
          // are not loaded again.
          if (!GV_bSessionUserKnown.load()) {
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE : session is not authenticated "));
            if (services_.RereadSession) services_.RereadSession(false);
            log(QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE :restart socket connection "));
            if (services_.RestartSocketConnection) services_.RestartSocketConnection();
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
// Display changes

void TPrimaryForm::ScreensChanged() {
  QScreen* primary = QGuiApplication::primaryScreen();
  // Qt returns null while no screen is attached. The last known size then stays in place until a
  // screen is back.
  if (!primary) return;
  DisplayChange(primary->geometry().width(), primary->geometry().height());
}

// Suppose a second monitor is attached and the primary stays at 1920 by 1080. The kept list has
// one entry and the new one two, so the count changed and the size did not: the globals are
// updated, the primary becomes the active monitor and SendMonitorsUpdate runs, while
// SendChangeResolution does not.
void TPrimaryForm::DisplayChange(int Width, int Height) {
  try {
    const QList<TMainFormMonitor> now = services_.Monitors ? services_.Monitors() : QList<TMainFormMonitor>{};
    // The count is compared with the list kept from before the change.
    const bool monitorChange = now.size() != monitors_.size();
    const bool resolutionChange = Width != GV_ScreenWidth.load() || Height != GV_ScreenHeight.load();
    // Kept even when the method returns on the next line, so the stored list follows changes that
    // alter neither the count nor the size.
    monitors_ = now;
    if (!monitorChange && !resolutionChange) return;
    GV_ScreenWidth = Width;
    GV_ScreenHeight = Height;
    GV_MonitorCount = int(now.size());
    if (services_.UpdateDisplaySettings) services_.UpdateDisplaySettings();
    // What follows is only for connected controllers. The globals and UpdateDisplaySettings come
    // before this test, so they are kept up to date with nobody connected.
    if (ControllerCountNow() < 1) return;
    if (monitorChange) {
      // The first monitor marked primary is taken; if none is marked, index 0 stands.
      int active = 0;
      for (const TMainFormMonitor& m : now)
        if (m.Primary) {
          active = m.Index;
          break;
        }
      GV_ActiveMonitor = active;
      GV_DefaultMonitor = active;
      log(QStringLiteral("[TPrimaryForm.WndProc] - monitorChange %1x %2 Monitor count:%3").arg(Width).arg(Height).arg(now.size()));
      log(QStringLiteral("[TPrimaryForm.WndProc] WM_DISPLAYCHANGE : SendMonitorsUpdate "));
      if (services_.SendMonitorsUpdate) services_.SendMonitorsUpdate(GV_ActiveMonitor.load());
    }
    // Independent of the block above: a change of both count and size sends both messages, the
    // monitors first.
    if (resolutionChange) {
      log(QStringLiteral("[TPrimaryForm.WndProc] WM_DISPLAYCHANGE : SendChangeResolution "));
      if (services_.SendChangeResolution) services_.SendChangeResolution(Width, Height);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.WndProc]  - EX ") + QString::fromUtf8(e.what()), true);
  }
}
