#include "HostStartup.h"

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "Accounts.h"
#include "LoginSessions.h"
#include "MachineRoot.h"
#include "MessageUnit.h"
#include "NamedMutex.h"
#include "PlatformLog.h"
#if defined(__SANITIZE_ADDRESS__)
#include "SanitizerEnd.h"
#endif
#include "Sessions.h"
#include "StandInMainForm.h"
#include "UN_AutoUpdate.h"
#include "UN_CommandLine.h"
#include "UN_DBUser.h"
#include "UN_ElevationHandOver.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HandOver.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LinkArgument.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_ProgramState.h"
#include "UN_RemotePrinterQueue.h"
#include "UN_ServiceControl.h"
#include "UN_StartDecision.h"
#include "UN_THSetRegistryKeyForHookExecution.h"
#include "UN_ThreadExecUtility.h"
#include "UN_ThreadKit.h"
#include "UN_TxtFileLog.h"
#include "WinLogon.h"
#include "XWindows.h"

namespace corvane::host {

namespace pf = corvane::platform;

namespace {

// Qt's X11 platform ends the process with exit(1) once its connection to the X server breaks
// (the server ended, the session closed under it). exit() runs the program's static
// destructors while its threads still run and use what they destroy; the program ends here
// instead, at once, with the code of a program that has no display.
QtMessageHandler g_qtMessages = nullptr;

[[noreturn]] void endWithoutDisplay(const QString& Why) {
  const QByteArray line = "[CorvaneRemote] the X display went away (" + Why.toLocal8Bit() + "): end\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
  ::_exit(kNoDisplayExitCode);
}

void onQtMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (Text.startsWith(QLatin1String("The X11 connection broke"))) endWithoutDisplay(Text);
  if (g_qtMessages) g_qtMessages(Type, Context, Text);
}

// The message above does not come when Qt's warnings are filtered out (QT_LOGGING_RULES), and
// a library may give up with exit() for reasons of its own. An exit() while the program runs
// is therefore ended here, before any destructor: the no-display end when the display's
// connection broke, else at once with the status given. Once the program's end has begun
// (GF_BeginOrderlyEnd) an exit() is left to run as it is.
void onExitWhileRunning(int Status, void*) {
  if (GF_OrderlyEndBegun()) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 && pf::xcbConnectionBroken(x11->connection()))
    endWithoutDisplay(QStringLiteral("exit(%1) with the connection broken").arg(Status));
  std::fflush(stderr);
  ::_exit(Status);
}

}  // namespace

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

TMainFormFactory g_mainFormFactory = nullptr;

void setPriorityHigh() {
  return UN_Attempt(
      [&] {
        if (::setpriority(PRIO_PROCESS, 0, -10) != 0)
          log(QStringLiteral("[GF_SetPriorityHight] SetPriorityClass failed"), true);
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[GF_SetPriorityHight] SetPriorityClass EX: ") + QString::fromUtf8(e.what()), true);
      });
}

void readDebugPids() {
  const QString viewerIni = GV_ProgramDataPath + QStringLiteral("pid_viewer.ini");
  if (QFileInfo::exists(viewerIni)) {
    bool ok = false;
    const int pid = IniReadString(viewerIni, QStringLiteral("Viewer"), QStringLiteral("pid"), QString(), true).toInt(&ok);
    GV_PID_HostViewer = ok ? pid : 0;
    if (GV_PID_HostViewer.load() != 0) {
      log(QStringLiteral("[CorvaneRemote] pid_viewer ") + QString::number(GV_PID_HostViewer.load()));
      GV_bDebugHostViewer = true;
    }
  }
  const QString inboxIni = GV_ProgramDataPath + QStringLiteral("pid_inbox.ini");
  if (GV_bUnderDebugger.load())
    IniWriteString(inboxIni, QStringLiteral("remote"), QStringLiteral("pid"), QString::number(GV_OwnPid.load()), true);
  else
    QFile::remove(inboxIni);
}

TStartFacts startFacts() {
  TStartFacts f;
  f.InstallService = GV_bInstallService;
  f.UninstallService = GV_bUninstallService;
  f.ChangeUIAccess = GV_bChangeUIAccess;
  f.ToElevate = GV_bToElevate;
  f.SystemNoAutoElevation = GV_bSystemNoAutoElevation;
  f.StartedByService = GV_bStartedByService;
  f.AutoUpdate = GV_bAutoUpdate;
  f.Reboot = GV_bReboot;
  f.RunAutoUpdate = GV_bRunAutoUpdate;
  f.SessionUserKnown = GV_bSessionUserKnown;
  f.SystemOrDebugger = GV_bIsSystemUser || GV_bUnderDebugger;
  f.MutexMissingOrExisted = !GV_hMainMutex || !GV_hMainMutex->isValid() || GV_bMainMutexExisted;
  // The session's kind, asked once: the hand-over to another instance and, in multi-user mode,
  // the identity's database follow it.
  GV_bRemoteSession =
      GF_StartInRemoteSession(pf::systemBusAddress(), pf::consoleDisplay(), qEnvironmentVariable("XDG_SESSION_ID"));
  f.RemoteSession = GV_bRemoteSession.load();
  f.ElevatedAsSystem = GV_IsElevatedAsSystem;
  return f;
}

TStartActions startActions() {
  TStartActions a;
  a.RelaunchElevated = [](uint32_t& err) { return GF_EelevateApplication(err); };
  a.HandOverAsSystem = [](bool& error) { return GF_WakeUpandStartRemoteSessionAsSystem(error); };
  a.HandOverAsUser = [](bool& error) { return GF_WakeUpandStartRemoteSessionAsUser(error); };
  a.ConsoleUpdate = [] { return GF_AutoUpdateFromConsole(); };
  a.InstallService = [] { return GF_IstallCorvaneService(); };
  a.UninstallService = [] { return GF_DisinstallaCorvaneService(); };
  a.NeedAutoElevation = [] { return GF_NeedAutoElevation(); };
  return a;
}

// The end the window asked for (its exit code), -1 while none was asked.
std::atomic<int> g_endCode{-1};

// Nobody is there to answer a box the program waits on: it closes unanswered.
void closeOpenBoxes() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible() && box->isModal()) box->reject();
}

// The close for the system; a window without one of its own closes as by its close button.
void closeWithoutQuestion(QWidget* Window) {
  if (!QMetaObject::invokeMethod(Window, "CloseWithoutQuestion", Qt::DirectConnection)) Window->close();
}

// The window part of the start (carry on).
int runWindow(TCorvaneApplication& app, const std::shared_ptr<TPipeServer>& server) {
  GF_CheckCMDFromConsole();
  if (GV_bIsRebranded.load()) GF_SetRebrandingData();
  log(QStringLiteral("[CorvaneRemote]: GF_RemoveRemoteSystemExs"));
  GF_RemoveRemoteSystemExs();
  if (!GV_bIsRebranded.load()) GF_DeleteRebrandingIni();
  log(QStringLiteral("[CorvaneRemote]: GF_ExtractDLLs"));
  GF_ExtractDLLs();
  log(QStringLiteral("[CorvaneRemote]: GF_SetPriorityHight"));
  setPriorityHigh();
  readDebugPids();
  log(QStringLiteral("[===================================]"));
  log(QStringLiteral("[CorvaneRemote] - Version Complete - ") + GV_VersionText.get() + QLatin1Char('.') + GV_VersionLSText.get());
  log(QStringLiteral("[CorvaneRemote] - OS Version - ") + GV_ComputerInfo.get().OS_VersionFull);

  // SIGTERM and SIGINT (log-out, shutdown, a service manager's stop, Ctrl+C) close the program
  // the way its window's close does, in order but without any question: nobody may be there
  // to answer it. Started by the service, a close by hand only hides the window: a signal is
  // no hand, it ends the program. One that comes while the window is being made closes the
  // box its start waits on unanswered (which ends the start) and the window once it stands.
  struct TCloseTarget {
    QPointer<QWidget> Window;
    bool Early = false;
  };
  auto target = std::make_shared<TCloseTarget>();
  GF_InstallCloseSignalHandlers([target](int) {
    GF_BeginOrderlyEnd();
    if (GV_bStartedByService.load()) GV_bAppTerminating = true;
    if (!target->Window) {
      target->Early = true;
      closeOpenBoxes();
      return;
    }
    closeWithoutQuestion(target->Window.data());
  });

  QWidget* window = nullptr;
  std::shared_ptr<IRemoteMainForm> form = g_mainFormFactory ? g_mainFormFactory(window) : nullptr;
  if (!form || !window) {
    auto standIn = std::make_shared<TStandInMainForm>();
    window = standIn.get();
    form = standIn;
  }
  target->Window = window;
  int code = 0;
  // The window ended the program while it was being made (another instance's question, for
  // one): the loop is not run.
  if (g_endCode.load() < 0) {
    GV_MainFormHandle = uint64_t(window->winId());
    if (server) {
      log(QStringLiteral("[CorvaneRemote] Pipe assigned"));
      server->SetPrimaryForm(form);
    }
    if (target->Early)
      QMetaObject::invokeMethod(window, [w = QPointer<QWidget>(window)] {
        if (w) closeWithoutQuestion(w.data());
      }, Qt::QueuedConnection);
    log(QStringLiteral("[CorvaneRemote] Set dimension"));
    GV_MainFormWidth = window->width();
    GV_MainFormHeight = window->height();
    if (GV_bIsRebranded.load() && GF_GetRebrandingFlagRO()) window->resize(window->width() / 2, window->height());
    if (GV_bStartedByService.load()) {
      window->hide();
      log(QStringLiteral("[CorvaneRemote] hide "));
    } else {
      window->show();
    }
    log(QStringLiteral("[CorvaneRemote]: GF_StartAllPipes"));
    IniWriteString(GV_ProgramDataPath + QStringLiteral("ini_pid.ini"), QStringLiteral("PIDS"),
                   QString::number(GV_SessionId.load()), QString::number(GV_OwnPid.load()), true);
    // The program's registry key and link scheme, once after start.
    TTHSetRegistryKeyForHookExecution registryWriter;
    log(QStringLiteral("[CorvaneRemote]: Run"), true);
    // Registered last, so it runs before the destructors of everything made so far.
    ::on_exit(onExitWhileRunning, nullptr);
    code = g_endCode.load() < 0 ? app.exec() : g_endCode.load();
    // However the loop ended (the window, the server's "terminate", a signal), what follows is
    // the end: a crash in it starts nothing again.
    GF_BeginOrderlyEnd();
  } else {
    code = g_endCode.load();
    log(QStringLiteral("[CorvaneRemote] ended while the window was made: ") + QString::number(code), true);
  }
  GF_RemoveCloseSignalHandlers();
  GF_HoldCloseSignalsToTheEnd();
  // The pipe bridge ends before this process does (its end would otherwise kill it wherever
  // it is in its own end), and nothing of it stays in the runtime folder.
  GF_EndPipeBridge(5000);
  // No handler may hold the window when it goes: the pipe stops first.
  if (server) {
    server->Stop();
    server->SetPrimaryForm({});
  }
  form.reset();
  return code;
}

// The box of a machine root the program cannot write; it closes by itself after a minute, so
// that a start nobody watches still ends.
void showRootNotWritable(const QString& folder, const QString& reason) {
  MU_ShowError(QString(),
               QStringLiteral("@1 cannot write its data folder \"@2\" (@3). Set CORVANE_ROOT to a folder this user "
                              "may write, or give this user the right to write it, and start @1 again."),
               {GF_GetProgramName(), folder, reason}, true, 60000);
}

int reportRootNotWritable(const QString& folder, const QString& reason) {
  const QString root = pf::machineRoot();
  std::fprintf(stderr, "%s\n", rootNotWritableMessage(root, folder, reason).toLocal8Bit().constData());
  log(QStringLiteral("[CorvaneRemote] machine root not writable: ") + folder + QStringLiteral(" (") + reason +
          QLatin1Char(')'),
      true);
  showRootNotWritable(folder, reason);
  return kRootNotWritableExitCode;
}

// A machine root where another user could change the folders above the private folder the
// program makes (the user's data folder): said on stderr and in a box, and the end, before
// anything is written below the root (the log included).
int refuseRootOthersCanChange(int& argc, char** argv, const QString& folder, const QString& why) {
  std::fprintf(stderr, "%s\n", rootNotWritableMessage(pf::machineRoot(), folder, why).toLocal8Bit().constData());
  TCorvaneApplication app(argc, argv);
  showRootNotWritable(folder, why);
  return kRootNotWritableExitCode;
}

// A copy that runs as root because a user asked for it through pkexec: the elevation's
// hand-over switch, or pkexec's note of a user other than root who asked. Its environment, and
// with it the machine root it names, is that user's.
bool rootCopyForAUser(int argc, char** argv) {
  if (!pf::isElevated()) return false;
  const QByteArray asker = qgetenv("PKEXEC_UID");
  if (!asker.isEmpty() && asker != "0") return true;
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return GF_FindCmdLineSwitchIn(arguments.join(QLatin1Char(' ')), GF_HandOverSwitch());
}

// The machine root such a copy was given is one another user could change: said on stderr and
// in a box, and the end, before anything is written below it (the log included).
int refuseMachineRoot(int& argc, char** argv, const QString& why) {
  std::fprintf(stderr, "%s\n", machineRootRefusedMessage(pf::machineRoot(), why).toLocal8Bit().constData());
  TCorvaneApplication app(argc, argv);
  MU_ShowError(QString(),
               QStringLiteral("@1 runs as an administrator and does not use the data folder \"@2\" (@3): as an "
                              "administrator it uses only a folder nobody but root can change."),
               {GF_GetProgramName(), pf::machineRoot(), why}, true, 60000);
  return kRootNotWritableExitCode;
}

// A copy run as root with "-SYSNAE" and "-TOKILL" (a start that elevated itself, or the
// restart as an administrator) replaces that instance of the user who asked: it ends before
// this copy's window starts and signs in with the same ID. The user who asked is the one
// pkexec names, else root itself.
void endInstanceItReplaces() {
  QString pid = GF_HandedOverValue(QStringLiteral("PIDTOKILL"));
  if (pid.isEmpty() && GV_bSystemNoAutoElevation.load() && GF_FindCmdLineSwitch(QStringLiteral("-TOKILL")))
    pid = GF_GetCmdLineSwitchValue(QStringLiteral("TOKILL"), QString(), true, QLatin1Char('-'), QLatin1Char('='),
                                   QLatin1Char('"'));
  if (pid.isEmpty()) return;
  bool ok = false;
  const qint64 target = pid.toLongLong(&ok);
  if (!ok) {
    log(QStringLiteral("[CorvaneRemote] PidToKill ") + pid + QStringLiteral(" is no process id: left alone"), true);
    return;
  }
  const uint asker = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
  GF_EndInstanceToKill(target, ok ? uid_t(asker) : ::getuid());
}

void releaseProcessState() {
  PipeServer.set(nullptr);
  pf::setLogSink(nullptr);
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GV_ErrorLog.set(nullptr);
  GV_MainLog.set(nullptr);
}

// The whole run of a copy that adds the virtual printer: its exit code.
int endAfterPrinterInstall() {
  const int code = RP_RunPrinterInstallCopy();
  releaseProcessState();
  GV_hMainMutex.reset();
  WinLogonFinalize();
  return code;
}

}  // namespace

void SetMainFormFactory(TMainFormFactory Factory) { g_mainFormFactory = Factory; }

void endProcess(int Code) {
  GF_BeginOrderlyEnd();
  // What the program handed to threads of their own (a last call to the management service)
  // ends first.
  UN_JoinReleasedThreads();
  std::fflush(nullptr);
  // Threads of the libraries the program used (GStreamer's streaming threads, the engine
  // library's worker, Qt's D-Bus thread) may still run and use static objects: the end runs
  // no destructor of one, in every build. The address sanitizer's leak check runs first; the
  // thread sanitizer's end runs in _exit().
#if defined(__SANITIZE_ADDRESS__)
  EndAfterSanitizerChecks(Code);
#else
  ::_exit(Code);
#endif
}

void endProgram(int Code) {
  GF_BeginOrderlyEnd();
  int none = -1;
  g_endCode.compare_exchange_strong(none, std::max(Code, 0));
  // Nothing when the loop does not run yet: the start then ends without running it.
  QCoreApplication::exit(g_endCode.load());
}

QString rootNotWritableMessage(const QString& Root, const QString& Folder, const QString& Reason) {
  return QStringLiteral("CorvaneRemote: the machine root \"%1\" cannot be written (%2: %3); set CORVANE_ROOT to a "
                        "folder this user may write.")
      .arg(Root, Folder, Reason);
}

QString machineRootRefusedMessage(const QString& Root, const QString& Reason) {
  return QStringLiteral("CorvaneRemote: running as root for another user, the machine root \"%1\" is refused: %2; "
                        "root uses only a folder nobody else can change.")
      .arg(Root, Reason);
}

QString noDisplayMessage() {
  return QStringLiteral("CorvaneRemote: no X display can be opened (DISPLAY=\"%1\"); start it inside an X session "
                        "or set DISPLAY to a running X server.")
      .arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
}

int runProgram(int argc, char** argv) {
#if defined(__GLIBC__)
  // One heap shared by all the threads. What a finished session freed goes back to the system
  // with the trim after its teardown only from the main heap: the free end of a thread's heap
  // stays resident, up to twice the largest picture in each, and the host grew by one to two MB
  // a session with four heaps; with one it stays flat, and sending costs no more. The C library
  // fixes its bound on heaps once, the first time its threads need more than eight: set here,
  // before the first thread, it holds (the engine's own bound comes after this program's threads
  // have made their heaps).
  mallopt(M_ARENA_MAX, 1);
#endif
  // The program captures and controls an X display: without one it cannot run. The display is
  // chosen once, before the first thread and before the window system opens it: the one it
  // was started on, never another.
  if (!qgetenv("DISPLAY").isEmpty()) WinLogonInitialize();
  if (qgetenv("DISPLAY").isEmpty() || SavedWindowStation().isEmpty()) {
    WinLogonFinalize();
    std::fprintf(stderr, "%s\n", noDisplayMessage().toLocal8Bit().constData());
    return kNoDisplayExitCode;
  }

  // A copy run as root for a user takes its machine root from that user's environment: it runs
  // only on one that nobody but root can change, checked before anything is written there.
  if (rootCopyForAUser(argc, argv)) {
    QString why;
    if (!pf::noOtherUserCanChangeMachineRoot(&why)) {
      const int code = refuseMachineRoot(argc, argv, why);
      WinLogonFinalize();
      return code;
    }
  }
  // The private folders below the machine root are made only where nobody else can change the
  // folders above them: a root where they cannot is refused before anything is written there.
  {
    const QString userData = pf::joinPath(pf::userDataDir(), QStringLiteral("CorvaneRemote"));
    QString why;
    if (!pf::privateFolderMayBeMade(userData, &why)) {
      const int code = refuseRootOthersCanChange(argc, argv, userData, why);
      WinLogonFinalize();
      return code;
    }
  }

  // 1. The instance mutex of this machine root.
  GV_hMainMutex = std::make_unique<pf::NamedMutex>(QStringLiteral("Global\\CorvaneRemoteMainApp"), true);
  GV_bMainMutexExisted = GV_hMainMutex->alreadyExisted();

  // 2. The application object: exceptions of event handlers reach AppExceptionHandler. A display
  // that goes away from here on ends the program at once.
  g_qtMessages = qInstallMessageHandler(onQtMessage);
  TCorvaneApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // 3.-5. Rebranding, command line, program-wide state.
  GF_LoadRebrandingData();
  QStringList args = QCoreApplication::arguments();
  if (!args.isEmpty()) args[0] = QCoreApplication::applicationFilePath();
  GF_ReadCommandLine(args);
  GF_InitializeGlobalVariables();
  // A machine root the program cannot write: said once to the person, and the end.
  QString folder, reason;
  if (!GF_ProgramFoldersWritable(folder, reason)) {
    const int code = reportRootNotWritable(folder, reason);
    releaseProcessState();
    GV_hMainMutex.reset();
    WinLogonFinalize();
    return code;
  }

  // A copy run as root to add the virtual printer does that alone and ends (the switch is one
  // whole argument, never part of another, such as a link's).
  if (args.mid(1).contains(RP_InstallPrinterSwitch())) return endAfterPrinterInstall();

  // A copy run as root through the elevation prompt: the identity and passwords of the copy
  // that asked come on the standard input, and nowhere else.
  if (GF_FindCmdLineSwitch(GF_HandOverSwitch()) && pf::isElevated())
    GF_TakeElevationHandOver(GF_ReadHandOverInput(STDIN_FILENO, 10000));
  if (pf::isElevated()) endInstanceItReplaces();
  pf::setLogSink([](const QString& text, bool forced) { GF_WriteLog(text, forced); });
  GF_InstallFatalSignalHandlers(GV_ProgramLogPath + QStringLiteral("LastErrorInfo.log"), GV_AppFileName,
                                args.mid(1), GV_bStartedByService.load());
  GF_RestartHooks().ClosePipe = [] { GF_ClosePipe(); };
  GF_RestartHooks().ShowWallpaper = [] { GF_ShowHideWallpaper(false); };
  // 6. Title.
  QGuiApplication::setApplicationDisplayName(GF_GetProgramName());
  // 7. The pipe server, listening before the window exists.
  auto server = std::make_shared<TPipeServer>();
  if (server->Listen(GF_InstancePipeName(GV_OwnPid.load())))
    PipeServer.set(server);
  else
    server.reset();
  // 8. The mutex state.
  if (GV_bMainMutexExisted.load())
    log(QStringLiteral("[CorvaneRemote]  Mutex Exists "));
  else if (GV_hMainMutex->isValid())
    log(QStringLiteral("[CorvaneRemote]  Mutex CREATED "));
  else
    log(QStringLiteral("[CorvaneRemote]  Mutex 0 : ") + QString::number(errno));
  // 9. Description and organisation given to the installer.
  if (GV_bInstallService.load() && GV_UserDB) {
    const QString des = GV_sCmdComputerDescr.get();
    const QString org = GV_sCmdOrganization.get();
    if (!des.isEmpty()) {
      log(QStringLiteral("[CorvaneRemote] DES ") + des);
      GV_UserDB->SetConfigValue(QStringLiteral("ComputerDescr"), des, 0);
    }
    if (!org.isEmpty()) {
      log(QStringLiteral("[CorvaneRemote] ORG ") + org);
      GV_UserDB->SetConfigValue(QStringLiteral("CompanyNameOrganization"), org, 0);
    }
  }
  // 10.-13. Messenger or program.
  const TStartDecision decision = GF_DecideStart(startFacts(), startActions());
  log(QStringLiteral("[CorvaneRemote] road ") + QString::fromLatin1(GF_StartRoadName(decision.Road)), true);
  int code = decision.ExitCode;
  if (decision.CarryOn) code = runWindow(app, server);
  // 15. End.
  server.reset();
  releaseProcessState();
  GV_hMainMutex.reset();
  WinLogonFinalize();
  return code == 0 ? 0 : code;
}

}  // namespace corvane::host
