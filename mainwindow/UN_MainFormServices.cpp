/*
 * Connects the main window to the rest of the program. TMainFormServices::Program fills a struct
 * of callables through which the window reaches processes, the service, the tray, the viewers and
 * the screens. Callables that act on the window look it up through PrimaryForm() at call time, so
 * they hold no ownership and do nothing once it is gone. The thread factory puts the worker
 * threads behind one interface and passes the kinds it does not make itself to
 * AP_NotificationThread. A watch on the login session turns its events into the numeric codes the
 * window handles.
 */
#include "UN_MainFormServices.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>

#include "HostStartup.h"
#include "LoginSessions.h"
#include "Processes.h"
#include "UN_AccountPanel.h"
#include "UN_ControlTypeSession.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HandOver.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_PipeSenders.h"
#include "UN_SignallingService.h"
#include "UN_THControlIfPipeProgramIsACtive.h"
#include "UN_ProcessFunctions.h"
#include "UN_ProgramState.h"
#include "UN_ServiceControl.h"
#include "UN_ServicePipe.h"
#include "UN_THClearOldSqlLiteDbData.h"
#include "UN_ViewerList.h"
#include "UN_TTHUdateLabelConnectionState.h"
#include "MainForm.h"
#include "UN_IncomingRoadPart.h"
#include "UN_SettingsPage.h"
#include "UN_WindowClosePart.h"
#include "UN_WindowEventsPart.h"
#include "WebrtcClientVcl.h"
#include "WinapiJingle.h"

namespace pf = corvane::platform;

const char* MainFormThreadName(TMainFormThreadKind Kind) {
  // There is no default branch, so a compiler that checks enum switches can report a new kind
  // without a name. The "?" answers a value outside the enum.
  switch (Kind) {
    case TMainFormThreadKind::ControlTypeSession: return "TTHControlTypeSession";
    case TMainFormThreadKind::UdateLabelConnectionState: return "TTHUdateLabelConnectionState";
    case TMainFormThreadKind::ControlIfModulesIsActive: return "TTHControlIfModulesIsActive";
    case TMainFormThreadKind::ControlsAreConnected: return "TTHControlsAreConnected";
    case TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite:
      return "TTHStartInboxViewerProgramAndSincronizeInvite";
    case TMainFormThreadKind::ClearOldSqlLiteDbData: return "TTHClearOldSqlLiteDbData";
    case TMainFormThreadKind::ShowUpdateBellButtonBadge: return "TTHShowUpdateBellButtonBadge";
    case TMainFormThreadKind::GetPromoNotifications: return "TTHGetPromoNotifications";
    case TMainFormThreadKind::ShowPromoNotifications: return "TTHShowPromoNotifications";
    case TMainFormThreadKind::SetRegistryKeyForHookExecution: return "TTHSetRegistryKeyForHookExecution";
  }
  return "?";
}

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// The clean-up thread, owned here: releasing it stops it and waits for it.
class TClearOldDataThread final : public IMainFormThread {
 public:
  void Start() override {
    // The thread is made here and not in a constructor, so thread_ is null until Start. The other
    // methods allow for that: a thread never started counts as finished, and Join succeeds at
    // once.
    thread_ = TTHClearOldSqlLiteDbData::Create(true);
    thread_->start();
  }
  void Stop() override {
    if (thread_) thread_->Stop();
  }
  bool Finished() const override { return !thread_ || thread_->isFinished(); }
  // False means the thread was still running when the time ran out.
  bool Join(int TimeoutMs) override { return !thread_ || thread_->wait(TimeoutMs); }

 private:
  std::unique_ptr<TTHClearOldSqlLiteDbData> thread_;
};

// The connection-state display thread, owned here: releasing it stops it and waits for it.
class TConnectionStateThread final : public IMainFormThread {
 public:
  TConnectionStateThread(const IRemoteMainFormWeak& Form, std::weak_ptr<TSignallingService> Signalling) {
    TConnectionStateThreadDeps deps;
    // The lambda holds the service weakly, so this thread does not prolong its life. Once the
    // service is gone, the thread sees an empty list of address books.
    deps.InAddressBooks = [Signalling] {
      const auto s = Signalling.lock();
      return s ? s->InAddressBooks() : QList<CT_inAddresBookEl>{};
    };
    thread_ = std::make_unique<TTHUdateLabelConnectionState>(Form, QCoreApplication::applicationFilePath(), deps);
  }
  void Start() override { thread_->Start(); }
  void Stop() override { thread_->Stop(); }
  bool Finished() const override { return thread_->Finished(); }
  bool Join(int TimeoutMs) override { return thread_->Join(TimeoutMs); }

 private:
  std::unique_ptr<TTHUdateLabelConnectionState> thread_;
};

// The sibling watchdog, owned here: releasing it stops it and waits for it. With a
// file-transfer viewer named by "pid_viewer.ini" only the pipe bridge is watched.
class TSiblingWatchdogThread final : public IMainFormThread {
 public:
  // thread_ is already made by its member initialiser when this body runs, and the flag is set
  // before Start, so the thread sees it from its first pass.
  TSiblingWatchdogThread() { thread_->_controlFileViewer = !GV_bDebugHostViewer.load(); }
  void Start() override { thread_->Start(); }
  void Stop() override { thread_->Stop(); }
  bool Finished() const override { return thread_->Finished(); }
  bool Join(int TimeoutMs) override { return thread_->Join(TimeoutMs); }

 private:
  std::unique_ptr<TTHControlIfModulesIsActive> thread_ = std::make_unique<TTHControlIfModulesIsActive>();
};

// The multi-user session-type watch, owned here: releasing it stops it and waits for it. A
// program that starts in a remote-desktop session keeps it made and never started. The
// restart is the window's, on the main thread.
class TSessionTypeWatchThread final : public IMainFormThread {
 public:
  explicit TSessionTypeWatchThread(const IRemoteMainFormWeak& Form) {
    // The form is held weakly and narrowed to the program's window class. A form of another class,
    // or one already gone, gives an empty pointer that both callbacks below allow for.
    std::weak_ptr<TPrimaryForm> window = std::dynamic_pointer_cast<TPrimaryForm>(Form.lock());
    TTHControlTypeSession::TDeps deps;
    deps.IsRemote = [] { return GF_OwnSessionIsRemote(); };
    // Answers true when the window is gone: no task of it is left to close, so the watch is not
    // held up.
    deps.CloseAllTask = [window] {
      const auto w = window.lock();
      return !w || w->ClosePart().CloseAllTask();
    };
    // Called by the watch, which may run on its own thread, so the work is queued to the window's
    // thread instead of being done here.
    deps.Restart = [window] {
      const auto w = window.lock();
      if (!w) return;
      // The window can be destroyed between queuing and running. The QPointer becomes null then,
      // and the restart is dropped.
      QPointer<TPrimaryForm> target(w.get());
      QMetaObject::invokeMethod(w.get(), [target] {
        if (target) target->ClosePart().RebootCorvaneRemote();
      }, Qt::QueuedConnection);
    };
    // Must come before the next line, which moves deps away. The answer is taken once: a program
    // that started in a remote session stays unwatched even if the session type changes later.
    startsRemote_ = deps.IsRemote();
    thread_ = std::make_unique<TTHControlTypeSession>(std::move(deps));
  }
  void Start() override {
    if (!startsRemote_) thread_->Start();
  }
  void Stop() override { thread_->Stop(); }
  bool Finished() const override { return thread_->Finished(); }
  bool Join(int TimeoutMs) override { return thread_->Join(TimeoutMs); }

 private:
  bool startsRemote_ = false;
  std::unique_ptr<TTHControlTypeSession> thread_;
};

class TProgramThreadFactory final : public IMainFormThreadFactory {
 public:
  // Holds the service weakly, so keeping the factory does not keep the service alive.
  explicit TProgramThreadFactory(std::weak_ptr<TSignallingService> Signalling) : signalling_(std::move(Signalling)) {}
  std::unique_ptr<IMainFormThread> Create(TMainFormThreadKind Kind, const IRemoteMainFormWeak& Form) override {
    switch (Kind) {
      case TMainFormThreadKind::ClearOldSqlLiteDbData: return std::make_unique<TClearOldDataThread>();
      case TMainFormThreadKind::UdateLabelConnectionState:
        return std::make_unique<TConnectionStateThread>(Form, signalling_);
      case TMainFormThreadKind::ControlIfModulesIsActive: return std::make_unique<TSiblingWatchdogThread>();
      case TMainFormThreadKind::ControlTypeSession: return std::make_unique<TSessionTypeWatchThread>(Form);
      // The program's registry keys are written once by the process host after the window
      // is shown; the window does not start a second writer.
      default: return AP_NotificationThread(Kind, Form);
    }
  }

 private:
  std::weak_ptr<TSignallingService> signalling_;
};

// Instances of this program recorded in this machine root's instance list ("ini_pid.ini",
// one process id per session) that still run: two roots are two computers.
QList<qint64> recordedInstances(qint64 ownPid) {
  QList<qint64> result;
  QStringList ids, sessions;
  // When the process check reports nothing, the instance file is not read at all.
  if (!PF_CheckAltreIstanzeExeByOriginalFileName(uint32_t(ownPid), ids, sessions)) return result;
  const QString ini = GV_ProgramDataPath + QStringLiteral("ini_pid.ini");
  QSet<qint64> recorded;
  for (const QString& key : TOwnIniFile(ini).ReadSection(QStringLiteral("PIDS"))) {
    bool ok = false;
    // An entry that is not a number, or is not above zero, is left out.
    const qint64 pid = IniReadString(ini, QStringLiteral("PIDS"), key, QString(), true).toLongLong(&ok);
    if (ok && pid > 0) recorded.insert(pid);
  }
  for (const QString& id : ids) {
    const qint64 pid = id.toLongLong();
    // An id must be both running and recorded, and must not be our own. With 120, 340 and 560
    // running, 120 our own, and 120 and 340 recorded, the result is 340; 560 belongs to another
    // root. An id that is no number turns into 0, which is never recorded.
    if (pid != ownPid && recorded.contains(pid)) result << pid;
  }
  return result;
}

// The desktop session as systemd-logind reports it, in the codes of the window's session
// events: log-on 5, log-off 6, lock 7, unlock 8, terminate 11.
class TLoginSessionWatch final : public IMainFormSessionWatch {
 public:
  // The callback is moved into the lambda that LoginSessions keeps, and an empty one is allowed.
  // Nothing is watched until Start.
  explicit TLoginSessionWatch(std::function<void(int)> OnEvent)
      : sessions_([onEvent = std::move(OnEvent)](pf::LoginSessionEvent e) {
          if (onEvent) onEvent(codeOf(e));
        }) {}
  // Error is written only on failure; on success the caller's text stays as it was.
  bool Start(QString& Error) {
    if (sessions_.start()) return true;
    Error = sessions_.error();
    return false;
  }
  bool LockWorkStation(QString& Error) override {
    // A failure handed to the callback goes to the log as a forced entry; success is not logged.
    return sessions_.lock(Error, [](bool ok, const QString& why) {
      if (!ok) log(QStringLiteral("[LockAtSessionEnd] LockWorkStation err : ") + why, true);
    });
  }
  QString SessionId() const { return sessions_.sessionId(); }

 private:
  static int codeOf(pf::LoginSessionEvent e) {
    switch (e) {
      case pf::LoginSessionEvent::Logon: return 5;
      case pf::LoginSessionEvent::Logoff: return 6;
      case pf::LoginSessionEvent::Lock: return 7;
      case pf::LoginSessionEvent::Unlock: return 8;
      case pf::LoginSessionEvent::Terminate: return 11;
    }
    // Reached only by a value outside the enum; 0 is none of the codes above.
    return 0;
  }
  pf::LoginSessions sessions_;
};

// Returns null with the reason in error when the watch cannot start. A session id may still be
// missing after a successful start, which the log shows as "none yet".
std::unique_ptr<IMainFormSessionWatch> watchLoginSessions(std::function<void(int)> onEvent, QString& error) {
  auto watch = std::make_unique<TLoginSessionWatch>(std::move(onEvent));
  if (!watch->Start(error)) return nullptr;
  log(QStringLiteral("[CreateWnd] login session ") +
      (watch->SessionId().isEmpty() ? QStringLiteral("none yet") : watch->SessionId()));
  return watch;
}

}  // namespace

std::shared_ptr<IMainFormThreadFactory> MainFormProgramThreadFactory(std::shared_ptr<TSignallingService> Signalling) {
  return std::make_shared<TProgramThreadFactory>(Signalling);
}

TMainFormServices TMainFormServices::Program(std::shared_ptr<TSignallingService> Signalling) {
  TMainFormServices s;
  // From here on the parameter is empty, so later lines must use s.Signalling.
  s.Signalling = std::move(Signalling);
  s.EngineLibraryLoaded = [] { return NativeEngineLoaded(); };
  // The engine library next to the program.
  s.CreateWebRtcClient = [] { return std::make_shared<TWebRtcClientVcl>(); };
  // The process id comes from the caller, and the list returned leaves it out.
  s.OtherInstances = [](qint64 own) { return recordedInstances(own); };
  s.SendCloseToApp = [](qint64 pid) { return GF_SendCloseToApp(pid); };
  s.WaitForProcessesToExit = [](const QList<qint64>& pids, int ms) { return pf::waitForProcessesToExit(pids, ms); };
  s.SignalShutdownEvent = [](qint64 pid) { return GF_SignalShutdownEvent(pid); };
  s.ServiceInstalled = [] { return ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")); };
  s.SendToService = [](const QString& line) {
    // An exception from the service pipe becomes false, so the window treats it like a line that
    // could not be sent.
    try {
      return GF_ServicePipe().SendLine(line);
    } catch (const std::exception&) {
      return false;
    }
  };
  s.ClosePipeBridge = [] { GF_ClosePipe(); };
  s.ShowWallpaper = [] { GF_ShowHideWallpaper(false); };
  s.MakeMeForeground = [](uint64_t h) { return GF_SendMakeMeForeground(h); };
  // A plain balloon and a state request take the same way to the tray; the plain one passes 0 as
  // its icon number, the state request the number from its caller.
  s.TrayBalloon = [](const QString& title, const QString& text) {
    GF_ShowTrayIconBalloon(title, text, 0, QStringLiteral("bi_none"));
  };
  s.TrayStateRequest = [](const QString& title, const QString& text, int icon) {
    GF_ShowTrayIconBalloon(title, text, icon, QStringLiteral("bi_none"));
  };
  // The desktop viewers this program started, one per remote host (the list of the pipe server).
  s.ViewerCount = [] { return GV_ViewerList.Count(); };
  s.OpenViewerCount = [] { return GV_ViewerList.OpenCount(); };
  s.DisconnectAndCloseViewers = [] { SG_DisconnectAndCloseViewers(); };
  s.CloseAllControlConnections = [](CT_TReasonsToDisconnect r) {
    if (auto form = PrimaryForm().lock()) form->IncomingPart().CloseAllConrtolConnection(r);
  };
  s.DeactivateWebRtcClient = [] {
    if (auto form = PrimaryForm().lock()) form->DeactivateRtcClient();
  };
  s.Monitors = [] {
    QList<TMainFormMonitor> list;
    const auto screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    // A monitor's number is its position in Qt's screen list, counted from 0. It can change when
    // screens are added or removed, so the list is built anew at each call.
    for (int i = 0; i < screens.size(); ++i) list.push_back({i, screens[i]->geometry(), screens[i] == primary});
    return list;
  };
  s.UpdateDisplaySettings = [] {
    // The window's part is reached through a locked pointer, which keeps the window alive for the
    // length of the call.
    if (auto form = PrimaryForm().lock()) form->WindowEvents().SendDisplaySettingsToServer();
  };
  s.SendMonitorsUpdate = [](int active) {
    if (auto form = PrimaryForm().lock()) form->WindowEvents().SendMonitorsUpdateToControls(active);
  };
  s.SendChangeResolution = [](int width, int height) {
    if (auto form = PrimaryForm().lock()) form->WindowEvents().SendChangeResolutionToControls(width, height);
  };
  s.RereadSession = [](bool logon) { GF_GetSessionInfo(logon); };
  s.WatchSessionEvents = [](std::function<void(int)> onEvent, QString& error) {
    return watchLoginSessions(std::move(onEvent), error);
  };
  s.LoadCustomProgramSettings = [] {
    if (auto form = PrimaryForm().lock())
      if (TSettingsPage* page = form->SettingsPage()) page->LoadCustomProgramSettings();
  };
  s.HideWallpaperWhenControlled = [] {
    if (auto form = PrimaryForm().lock()) form->IncomingPart().HideWallpaper(true);
  };
  // Ends in the exit hook that CreatePrimaryFormForProgram installs, so the window takes part in
  // the shutdown.
  s.RestartProgram = [] { GF_RestartProgram(false); };
  // The process host releases the pipe server, the databases and the logs when the loop
  // ends: leaving every loop is the orderly end of the process. An end asked while the window
  // is being made ends the start before the loop runs.
  s.Exit = [](int code) { corvane::host::endProgram(code); };
  // Reads the service from s, because the parameter was moved away at the top.
  s.Threads = MainFormProgramThreadFactory(s.Signalling);
  return s;
}
