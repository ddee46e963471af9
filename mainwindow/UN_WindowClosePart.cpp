#include "UN_WindowClosePart.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormServices.h"
#include "UN_MainFormVars.h"
#include "UN_ProcessFunctions.h"
#include "UN_THSetRegistryKeyForHookExecution.h"
#include "UN_ThreadKit.h"
#include "UN_SignallingService.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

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
// away: the program's state in "qxch.ini" and one call that the close does not wait for. The
// call runs on a thread of the kit, which joins it once it has ended (its request gives up
// after 15 s), at the latest at the program's end.
void tellManagementServiceOfClose() {
  const QString service = QStringLiteral("CorvaneCAsvc");
  try {
    if (!PF_IsServiceInstalled(QString(), service) || !PF_IsServiceRunning(QString(), service)) return;
    TOwnIniFile(GV_QxchIniPath).WriteString(QStringLiteral("CH"), QStringLiteral("CHCO"), QStringLiteral("0"));
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - call to console START"));
    auto call = std::make_shared<TWEB_CONSOLE_HTTP_THREAD>(true, GF_ManagementServiceURL());
    UN_StartKitTask(QStringLiteral("TPrimaryForm.FormCloseQuery.console"), [call] { call->QueryConsoleAgent(); });
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - call to console END"));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] - error call to console ") + QString::fromUtf8(e.what()), true);
  }
}

}  // namespace

TWindowClosePart::TWindowClosePart(std::unique_ptr<IWindowCloseHost> Host) : host_(std::move(Host)) {}

void TWindowClosePart::Reset() {
  waitForCloseApp_ = false;
  closeAllTask_ = false;
  disconnecting_ = false;
}

void TWindowClosePart::CloseButtonClick() {
  action_ = TUserFinality::ufClose;
  host_->CloseWindow();
}

void TWindowClosePart::CloseWithoutQuestion() {
  log(QStringLiteral("[TPrimaryForm.CloseWithoutQuestion] the system closes the program"), true);
  closeWithoutQuestion_ = true;
  // Started by the service a close by hand only hides the window; this one ends the program.
  if (GV_bStartedByService.load()) GV_bAppTerminating = true;
  // Nobody is there to answer: a box waiting for an answer closes unanswered.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible() && box->isModal()) box->reject();
  // A close under way goes on without its question.
  if (closing_ || exited_) return;
  action_ = TUserFinality::ufClose;
  host_->CloseWindow();
}

void TWindowClosePart::CloseEvent() {
  if (exited_ || closing_) return;
  closing_ = true;
  const bool go = FormCloseQuery();
  closing_ = false;
  (void)go;
}

void TWindowClosePart::SetWaitForCloseApp(bool Value) {
  waitForCloseApp_.store(Value);
  if (!Value)
    host_->RunOnMain([this] {
      if (pendingClose_) {
        pendingClose_ = false;
        log(QStringLiteral("[TPrimaryForm.FormCloseQuery] end other tasks "));
        host_->CloseWindow();
      }
    }, false);
}

bool TWindowClosePart::FormCloseQuery() {
  TMainFormServices& services = host_->Services();
  // 2. Settings being saved are never cut off: the close runs again when they are done.
  if (waitForCloseApp_.load()) {
    host_->ShowWallpaper();
    log(QStringLiteral("[TPrimaryForm.FormCloseQuery] waiting other tasks "));
    pendingClose_ = true;
    return false;
  }
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] no wait"));
  // 3. Started by the service: a close by hand only hides the window.
  if (GV_bStartedByService.load() && !GV_bAppTerminating.load()) {
    host_->HideWindow();
    const QString name = GF_GetProgramName();
    if (services.TrayBalloon)
      services.TrayBalloon(name + QLatin1Char(' ') + GV_VersionText.get(),
                           LF_TradStrParams(QStringLiteral("@1 running as service and minimized"), {name}));
    return false;
  }
  // 4. Active connections: ask, then close the viewers. A viewer whose session has ended is no
  // connection, though its program may still be ending: it is closed without a question.
  const int peers = host_->PeerCount();
  const auto viewerCount = [&services] { return services.ViewerCount ? services.ViewerCount() : 0; };
  const int openViewers = services.OpenViewerCount ? services.OpenViewerCount() : viewerCount();
  if (peers > 0 || viewerCount() > 0) {
    if (closeWithoutQuestion_) {
      log(QStringLiteral("[TPrimaryForm.FormCloseQuery] active connections: closed without a question"));
    } else if (peers == 0 && openViewers == 0) {
      log(QStringLiteral("[TPrimaryForm.FormCloseQuery] no active connection: every viewer's session has ended"));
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
        if (services.DisconnectAndCloseViewers) services.DisconnectAndCloseViewers();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000);
        while (viewerCount() > 0 && std::chrono::steady_clock::now() < until) {
          QEventLoop loop;
          QTimer::singleShot(50, &loop, &QEventLoop::quit);
          loop.exec();
        }
        QApplication::restoreOverrideCursor();
      } catch (...) {
        QApplication::restoreOverrideCursor();
        log(QStringLiteral("[TPrimaryForm.FormCloseQuery] viewers EX"), true);
      }
    }
  }
  // 5. Withdraw: from here on the program ends.
  GF_BeginOrderlyEnd();
  host_->ShowWallpaper();
  GV_bAppTerminating = true;
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide all window"));
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide"));
  host_->HideWindow();
  DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
  // 6. The local management service.
  tellManagementServiceOfClose();
  // 7. The end.
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] TIF_RemoveTrayIcon"));
  closeAllTask_ = true;
  log(QStringLiteral("[TPrimaryForm.FormCloseQuery] GF_ClosePipe "));
  if (services.ClosePipeBridge) services.ClosePipeBridge();
  QEventLoop loop;
  QTimer::singleShot(100, &loop, &QEventLoop::quit);
  loop.exec();
  ExitProcess(0);
  return true;
}

bool TWindowClosePart::DisconnectFromGateway(CT_TReasonsToDisconnect reason) {
  TMainFormServices& services = host_->Services();
  try {
    disconnecting_ = true;
    const bool closing = reason != CT_TReasonsToDisconnect::toRefreshConnection &&
                         reason != CT_TReasonsToDisconnect::toChangeServer;
    GV_bAppTerminating = closing;
    if (closing) {
      log(QStringLiteral("[DisconnectFromGateway]: TerminateAllThread "));
      TerminateAllThread();
    }
    const std::shared_ptr<TSignallingService> signalling = services.Signalling;
    if (signalling && signalling->SocketConnected()) {
      log(QStringLiteral("[DisconnectFromGateway]: WebSocket disconnect "));
      try {
        // The websocket lives on the main thread.
        host_->RunOnMain([signalling] { signalling->StopSocketConnection(); }, false);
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
        if (services.CloseAllControlConnections) services.CloseAllControlConnections(reason);
        log(QStringLiteral("[DisconnectFromGateway]: ") + QString::fromLatin1(reasonName(reason)) +
            QStringLiteral(" done"));
    }
    if (closing) {
      log(QStringLiteral("[DisconnectFromGateway]: CloseAllHostConnection"));
      log(QStringLiteral("[DisconnectFromGateway]: RtcClient set active to false"));
      if (services.DeactivateWebRtcClient) services.DeactivateWebRtcClient();
      log(QStringLiteral("[DisconnectFromGateway]: RtcClient set false"));
    }
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[DisconnectFromGateway]: EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

bool TWindowClosePart::TerminateAllThread() {
  // Signals only; the exit hook joins.
  host_->StopThreads();
  return true;
}

void TWindowClosePart::AppTerminate() {
  GV_bAppTerminating = true;
  try {
    host_->RunOnMain([this] { host_->HideWindow(); }, false);
    TerminateAllThread();
    log(QStringLiteral("[AppTerminate] Disconnect host from gateway"));
    DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
    log(QStringLiteral("[AppTerminate] Host disconnected"));
    if (host_->Services().ClosePipeBridge) host_->Services().ClosePipeBridge();
    std::this_thread::sleep_for(std::chrono::milliseconds(UN_IsMainThread() ? 0 : 100));
    ExitFromAnyThread(0);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TFRM_MAINFORM.AppTerminate] (std::exception ) error raised, with message : ") +
        QString::fromUtf8(e.what()));
  }
}

void TWindowClosePart::CloseFromTaskBar() {
  // From the pipe: the close runs on the main thread and asks about active connections
  // there; it never ends the process on its own.
  host_->RunOnMain([this] {
    try {
      if (host_->PeerCount() > 0) host_->BringAppToFront(false);
      action_ = TUserFinality::ufClose;
      host_->CloseWindow();
    } catch (...) {
      log(QStringLiteral("[TPrimaryForm.CloseFromTaskBar] EX"), true);
      ExitProcess(0);
    }
  }, false);
}

void TWindowClosePart::RebootCorvaneRemote() {
  if (GV_PasswordMode.get() == QStringLiteral("A")) GF_SaveTemporaryPassword();
  DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
  if (!GV_bStartedByService.load()) {
    if (host_->Services().RestartProgram) host_->Services().RestartProgram();
    return;
  }
  host_->ShowWallpaper();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (host_->Services().ClosePipeBridge) host_->Services().ClosePipeBridge();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ExitFromAnyThread(0);
}

void TWindowClosePart::ExitFromAnyThread(int Code) {
  host_->RunOnMain([this, Code] { ExitProcess(Code); }, false);
}

void TWindowClosePart::ExitProcess(int Code) {
  if (exited_) return;
  exited_ = true;
  GF_BeginOrderlyEnd();
  closeAllTask_ = true;
  log(QStringLiteral("[TPrimaryForm] exit ") + QString::number(Code), true);
  host_->JoinThreads();
  if (host_->Services().Exit) host_->Services().Exit(Code);
}
