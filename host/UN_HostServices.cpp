/*
 * Decides how the program ends after a failure or a close signal, and passes clipboard content,
 * balloons and drop paths on to where they are shown or needed. Exceptions from event handlers go
 * to AppExceptionHandler, fatal signals to onFatalSignal; both read g_endBegun, so a failure after
 * GF_BeginOrderlyEnd starts no new instance. SIGTERM and SIGINT travel as a byte through a socket
 * pair to a notifier, which lets ordinary code react outside the signal handler. Balloons take the
 * tray when the pipe bridge runs, otherwise a desktop notification, then the window, and at last
 * only the log.
 */
#include "UN_HostServices.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DesktopNotifications.h"
#include "LocalPipe.h"
#include "Processes.h"
#include "QXTCPipeCodec.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_RemoteUtils.h"
#include "UN_SiblingPrograms.h"
#include "UN_TxtFileLog.h"

TGuarded<TClipBoardReceived> GV_ClipBoardReceived;

TAppExceptionActions& GF_AppExceptionActions() {
  // Returned by reference, so the two actions can be replaced. _Exit ends the process without
  // running destructors or exit handlers.
  static TAppExceptionActions actions{[](int code) { std::_Exit(code); }, [] { GF_RestartProgram(false); }};
  return actions;
}

void AppExceptionHandler(const QObject* Sender, const QString& Message) {
  try {
    QString className = QStringLiteral("NIL");
    QString name = QStringLiteral("NoName Object");
    if (Sender) {
      // Reading the sender may itself throw. The inner guard keeps the placeholder names then, so
      // the original message is still logged and acted on.
      try {
        className = QString::fromLatin1(Sender->metaObject()->className());
        if (!Sender->objectName().isEmpty()) name = Sender->objectName();
      } catch (...) {
        GF_WriteLog(QStringLiteral("[AppExceptionHandler] the sender's name cannot be read"));
      }
    }
    const QString text = className + QLatin1Char(' ') + name + QLatin1Char(' ') + Message;
    GF_WriteLog(QStringLiteral("(#E) ") + text, true);
    if (auto errorLog = GV_ErrorLog.get()) errorLog->LogError(uint32_t(errno), text);
    // The program was ending anyway: its end goes on, nothing starts it again.
    if (GF_OrderlyEndBegun()) return;
    // Started by the service, the process just ends, with code 0; otherwise the program restarts
    // itself.
    if (GV_bStartedByService.load()) {
      GF_AppExceptionActions().EndProcess(0);
    } else {
      GF_AppExceptionActions().Restart();
    }
  } catch (const std::exception& e) {
    // Nothing may leave this function: it is called from catch blocks around event delivery, and a
    // second exception would escape into Qt's event loop.
    GF_WriteLog(QStringLiteral("(#EX) EX:") + QString::fromUtf8(e.what()), true);
  } catch (...) {
    GF_WriteLog(QStringLiteral("(#EX) EX:unknown"), true);
  }
}

bool TCorvaneApplication::notify(QObject* Receiver, QEvent* Event) {
  // Qt delivers events to receivers through notify, so this one override covers their event
  // handlers. Qt does not support exceptions passing through its event loop.
  return GF_RunEventHandler(Receiver, [&] { return QApplication::notify(Receiver, Event); });
}

bool GF_RunEventHandler(QObject* Receiver, const std::function<bool()>& Handler) {
  try {
    return Handler();
  } catch (const std::exception& e) {
    AppExceptionHandler(Receiver, QString::fromUtf8(e.what()));
  } catch (...) {
    AppExceptionHandler(Receiver, QStringLiteral("unknown exception"));
  }
  // After an exception the event is reported as not handled.
  return false;
}

// ---------------------------------------------------------------------------------------
// Fatal signals. Everything the handler needs is prepared beforehand: it only writes, forks,
// executes and ends, all async-signal-safe.

namespace {

// -1 means that no log is open; the fatal-signal handler then writes nothing but still ends or
// restarts the program.
int g_errorLogFd = -1;
bool g_service = false;
std::atomic<bool> g_endBegun{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by the fatal-signal handler");
// Never destroyed: a fatal signal raised while the exit handlers run still reads them.
std::vector<QByteArray>& g_argStore = *new std::vector<QByteArray>;
// Holds pointers into the bytes of g_argStore, so a change to the store makes it invalid until it
// is rebuilt.
std::vector<char*>& g_argv = *new std::vector<char*>;

void writeAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    // write may take only part of the text, so the rest is sent again. An error ends the loop
    // quietly, since a signal handler has nobody to report to.
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

// Ends the process by Sig's default action (a core dump where the system keeps one).
[[noreturn]] void endBySignal(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  // A signal is blocked while its own handler runs, so raise would leave it pending. The default
  // action is set first, then the signal is let through and raised; _exit with 128 + sig is the
  // fallback.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void onFatalSignal(int sig) {
  const bool ending = g_endBegun.load();
  if (g_errorLogFd >= 0) {
    // Built by hand because the printf family is not async-signal-safe. The longest line has 18 +
    // 7 + 28 = 53 characters, well inside the 128; longer texts have to keep to that limit, as the
    // loops below do not check it.
    char line[128];
    const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGILL ? "SIGILL"
                     : sig == SIGFPE ? "SIGFPE" : "SIGABRT";
    const char* what = ending ? ": while ending, no restart\r\n" : g_service ? ": end\r\n" : ": restart\r\n";
    size_t n = 0;
    for (const char* p = "(#E) fatal signal "; *p; ++p) line[n++] = *p;
    for (const char* p = name; *p; ++p) line[n++] = *p;
    for (const char* p = what; *p; ++p) line[n++] = *p;
    writeAll(g_errorLogFd, line, n);
  }
  // The program had decided to end: nothing starts it again.
  if (ending) endBySignal(sig);
  // The child gets a session of its own and becomes the new instance, while the parent ends at
  // once. The parent's exit code is 128 + sig, so 139 for SIGSEGV (11); a service start has no
  // child and ends with 0.
  if (!g_service && !g_argv.empty()) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      ::execv(g_argv[0], g_argv.data());
      ::_exit(127);
    }
  }
  ::_exit(g_service ? 0 : 128 + sig);
}

}  // namespace

void GF_InstallFatalSignalHandlers(const QString& ErrorLogFile, const QString& Program, const QStringList& Arguments,
                                   bool StartedByService) {
  // Opened once: later calls keep the first log file even when they name another. After a failed
  // open the next call tries again. O_CLOEXEC keeps the descriptor out of the restarted program.
  if (g_errorLogFd < 0)
    g_errorLogFd = ::open(QFile::encodeName(ErrorLogFile).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  g_service = StartedByService;
  g_argStore.clear();
  // Program becomes the first entry here, so Arguments must not contain the path. "/opt/p" with
  // "-DEBUGMODE" is restarted as "/opt/p -DEBUGMODE -REBOOT".
  g_argStore.push_back(QFile::encodeName(Program));
  bool reboot = false;
  for (const QString& a : Arguments) {
    g_argStore.push_back(a.toLocal8Bit());
    reboot = reboot || a.compare(QStringLiteral("-REBOOT"), Qt::CaseInsensitive) == 0;
  }
  // Added only when absent, so repeated restarts do not pile up the switch.
  if (!reboot) g_argStore.push_back(QByteArrayLiteral("-REBOOT"));
  g_argv.clear();
  // The pointers are taken after the last entry is in the store, because they point into its
  // bytes. execv needs the null pointer at the end.
  for (QByteArray& a : g_argStore) g_argv.push_back(a.data());
  g_argv.push_back(nullptr);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onFatalSignal;
  // The default action is back as soon as the handler starts, so the same signal raised again ends
  // the process instead of entering the handler anew.
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

void GF_BeginOrderlyEnd() { g_endBegun.store(true); }

bool GF_OrderlyEndBegun() { return g_endBegun.load(); }

// ---------------------------------------------------------------------------------------
// SIGTERM and SIGINT: one byte through a socket pair wakes the main thread.

namespace {

int g_closeSignalFds[2] = {-1, -1};  // [0] read by the main thread, [1] written by the handler
std::unique_ptr<QSocketNotifier> g_closeSignalNotifier;
struct sigaction g_previousTerm, g_previousInt;

void onCloseSignal(int sig) {
  // The interrupted code may be about to read errno, so the handler must leave it as it was.
  const int saved = errno;
  const char byte = char(sig);
  // Must not block inside a handler: with a full buffer this byte is lost, but those already in it
  // still wake the main thread.
  if (g_closeSignalFds[1] >= 0) (void)::send(g_closeSignalFds[1], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = saved;
}

void closeSignalFds() {
  for (int& fd : g_closeSignalFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

bool GF_InstallCloseSignalHandlers(std::function<void(int Signal)> OnSignal) {
  // Done first so that a second installation saves the program's earlier signal actions as
  // previous ones and not this file's own handler.
  GF_RemoveCloseSignalHandlers();
  // On failure no handler is installed and the signals keep their present action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_closeSignalFds) != 0) {
    GF_WriteLog(QStringLiteral("[GF_InstallCloseSignalHandlers] socketpair failed: ") +
                QString::fromLocal8Bit(std::strerror(errno)), true);
    g_closeSignalFds[0] = g_closeSignalFds[1] = -1;
    return false;
  }
  g_closeSignalNotifier = std::make_unique<QSocketNotifier>(g_closeSignalFds[0], QSocketNotifier::Read);
  QObject::connect(g_closeSignalNotifier.get(), &QSocketNotifier::activated, [OnSignal = std::move(OnSignal)] {
    char bytes[16];
    ssize_t n = 0;
    // Reads until the socket is empty. Each byte is one signal number, so two signals that arrive
    // before the main thread wakes lead to two calls of OnSignal.
    while ((n = ::recv(g_closeSignalFds[0], bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        const int sig = int(bytes[i]);
        GF_WriteLog(QStringLiteral("[CorvaneRemote] ") + QString::fromLatin1(sig == SIGINT ? "SIGINT" : "SIGTERM") +
                        QStringLiteral(" received: close"),
                    true);
        if (OnSignal) OnSignal(sig);
      }
      // The close may have removed the handlers meanwhile.
      if (g_closeSignalFds[0] < 0) return;
    }
  });
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onCloseSignal;
  // System calls that the signal interrupts are resumed where the system allows it, instead of
  // failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, &g_previousTerm);
  ::sigaction(SIGINT, &sa, &g_previousInt);
  return true;
}

namespace {

std::atomic<int> g_closeSignalsWhileEnding{0};

void onCloseSignalWhileEnding(int sig) {
  // fetch_add returns the count before the addition: the first signal sees 0 and is swallowed, the
  // second sees 1, restores the default action and ends the process. SIGTERM and SIGINT share the
  // count, so one of each is enough.
  if (g_closeSignalsWhileEnding.fetch_add(1) == 0) return;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

// For the time after the program has decided to end. The actions replaced here are not saved.
// GF_RemoveCloseSignalHandlers has to come before this call: run later with the socket pair still
// open, it would put the earlier actions back and undo the hold.
void GF_HoldCloseSignalsToTheEnd() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onCloseSignalWhileEnding;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

void GF_RemoveCloseSignalHandlers() {
  // An open descriptor is the mark of a finished installation. Without it the saved actions hold
  // nothing valid and must not be restored.
  if (g_closeSignalFds[0] < 0) return;
  ::sigaction(SIGTERM, &g_previousTerm, nullptr);
  ::sigaction(SIGINT, &g_previousInt, nullptr);
  // The order matters: with the signal actions back, no new signal writes to the pair, and the
  // notifier goes before the descriptor it watches is closed.
  g_closeSignalNotifier.reset();
  closeSignalFds();
}

// ---------------------------------------------------------------------------------------

void GF_SetClipboardFromCache(const QString& Device) {
  // Works on a copy of the cache. The cache is emptied at the end whatever the format, so content
  // of another format is dropped without being sent.
  const TClipBoardReceived held = GV_ClipBoardReceived.get();
  if (held._Format == QLatin1String("CLIPTXT")) {
    GF_WriteLog(QStringLiteral("[GF_SetClipboardFromCache] GC_CLIPTXT from ") + held._id);
    GF_SendClipToFileViewer(held._asText);
  } else if (held._Format == QLatin1String("CLIPFILE")) {
    GF_WriteLog(QStringLiteral("[GF_SetClipboardFromCache] GC_CLIPFILE from ") + held._id);
    GF_SendPrepareClipFileToFileViewer(held._asText, held._id, Device);
  }
  GV_ClipBoardReceived.update([](TClipBoardReceived& c) { c.Clear(); });
}

void GF_ShowTrayIconBalloon(const QString& Title, const QString& Text, int IconIndex, const QString& Icon) {
  if (!GV_bWindowsNotifications.load()) return;
  // 0 means that no pipe bridge is running, and with it no way to the tray icon.
  if (GV_PipeBridgeStarted.load() == 0) {
    GF_WriteLog(QStringLiteral("[GF_ShowTrayIconBalloon] - GV_PipeBridgeStarted false "));
    GF_ShowBalloonWithoutTray(Title, Text);
    return;
  }
  return UN_Attempt(
      [&] {
        GF_WriteLog(QStringLiteral("[GF_ShowTrayIconBalloon] REQTISHOW ") + Text);
        GF_ShowMessageIcon(Title, Text, Icon, IconIndex);
        GF_WriteLog(QStringLiteral("[GF_ShowTrayIconBalloon] - End "));
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_ShowTrayIconBalloon] EX ") + QString::fromUtf8(e.what()), true);
      });
}

namespace {

// Read and written on the main thread only.
std::function<void(const QString& Title, const QString& Text)>& balloonInWindow() {
  static std::function<void(const QString&, const QString&)> show;
  return show;
}

void showBalloonInWindow(const QString& Title, const QString& Text) {
  // Without a registered function the text is only written to the log, so the message still leaves
  // a trace.
  if (balloonInWindow()) {
    balloonInWindow()(Title, PipeBalloonShown(Text));
    GF_WriteLog(QStringLiteral("[GF_ShowTrayIconBalloon] no tray or notification service: shown in the window: ") + Text,
                true);
  } else {
    GF_WriteLog(QStringLiteral("[GF_ShowTrayIconBalloon] no tray, notification service or window: recorded: ") + Text,
                true);
  }
}

}  // namespace

void GF_SetBalloonInWindow(std::function<void(const QString& Title, const QString& Text)> Show) {
  // An empty function takes the window out again; balloons that reach this last step are then only
  // logged.
  balloonInWindow() = std::move(Show);
}

void GF_ShowBalloonWithoutTray(const QString& Title, const QString& Text, bool NotificationTried) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Queued to the application object's thread, so callers on other threads may use it. The texts
  // are captured by value because the call returns before they are shown.
  QMetaObject::invokeMethod(app, [app, Title, Text, NotificationTried] {
    // True skips the desktop notification and goes straight to the window, for a caller that has
    // already tried one.
    if (NotificationTried) {
      showBalloonInWindow(Title, Text);
      return;
    }
    const QString shown = PipeBalloonShown(Text);
    corvane::platform::showDesktopNotification(GF_GetProgramName(), Title, shown, app, [Title, Text](bool Shown) {
      if (!Shown) {
        showBalloonInWindow(Title, Text);
        return;
      }
      GF_WriteLog(QStringLiteral("[GF_ShowTrayIconBalloon] a desktop notification: ") + Text, true);
    });
  }, Qt::QueuedConnection);
}

void GF_GetDropPath(const QString& Peer) {
  return UN_Attempt(
      [&] {
        GF_WriteLog(QStringLiteral("[GF_GetDropPath] DRAGDROP 3 - Start ") + Peer);
        QString path;
        if (!GF_GetMouseTrap(Peer, path)) {
          GF_WriteLog(QStringLiteral("[GF_GetDropPath] DRAGDROP 3 - TPF_GetMouseTrap false"));
          return;
        }
        // The call can succeed without a path; then there is nothing to send.
        if (path.isEmpty()) return;
        GF_WriteLog(QStringLiteral("[GF_GetDropPath] send drag path ") + path + QStringLiteral(" to ") + Peer);
        // For the path "/tmp/a" the peer receives "|DropPath|/tmp/a|".
        const QString text = QStringLiteral("|DropPath|") + path + QLatin1Char('|');
        auto server = PipeServer.get();
        auto form = server ? server->PrimaryForm() : nullptr;
        uint64_t channel = 0;
        // A missing server or form counts as not sent and is logged the same way as a failed send.
        const bool sent = form && form->SecureSendPackToPeer(Peer, static_cast<TPackType>(0), text, channel, false,
                                                             QByteArray(), 3000);
        if (!sent) GF_WriteLog(QStringLiteral("[GF_GetDropPath] ") + text + QStringLiteral(" NOT sended"));
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_GetDropPath] - EX ") + QString::fromUtf8(e.what()), true);
      });
}

void GF_ClosePipe() {
  return UN_Attempt(
      [&] {
        if (GV_PipeBridgeStarted.load() != 0) GF_ClosePipeApp();
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_ClosePipe] EX ") + QString::fromUtf8(e.what()));
      });
}

void GF_EndPipeBridge(int TimeoutMs) {
  namespace pf = corvane::platform;
  // Takes the id and clears it in one step, so a second call finds 0 and returns. Id 1 is refused
  // as well: it is the system's first process.
  const int64_t pid = GV_PipeBridgeStarted.exchange(0);
  if (pid <= 1) return;
  const auto running = pf::processInfo(pid);
  // The id may belong to another program by now, so the name must match before any signal is sent.
  // SIGKILL follows only when SIGTERM was sent and the wait ran out; the call can thus take up to
  // twice TimeoutMs.
  if (running && running->name == GF_SiblingFileName(TSibling::PipeBridge) && ::kill(pid_t(pid), SIGTERM) == 0 &&
      !pf::waitForProcessesToExit({pid}, TimeoutMs)) {
    GF_WriteLog(QStringLiteral("[GF_EndPipeBridge] the pipe bridge %1 did not end within %2 ms: ended").arg(pid).arg(TimeoutMs),
                true);
    ::kill(pid_t(pid), SIGKILL);
    pf::waitForProcessesToExit({pid}, TimeoutMs);
  }
  // While a process with this id exists, the socket file stays. A process ended by SIGKILL cannot
  // remove its own, so it is done here.
  if (pf::processExists(pid)) return;
  const QString socket = pf::pipeSocketPath(QStringLiteral("QXFGPBpipeipworks") + QString::number(pid));
  if (QFile::exists(socket) && QFile::remove(socket))
    GF_WriteLog(QStringLiteral("[GF_EndPipeBridge] the socket the pipe bridge %1 left is removed").arg(pid), true);
}

bool GF_RebrandingFlagLCFromValue(const QString& Value) {
  const QStringList parts = Value.split(QLatin1Char('|'));
  // The second field decides: "x|1" and "x|1|y" give true, while "1" has no second field and "x|0"
  // has another value, so both give false.
  return parts.size() >= 2 && parts.at(1) == QLatin1String("1");
}

bool GF_GetRebrandingFlagLC() {
  try {
    // Any exception while reading counts as a flag that is off.
    return GF_RebrandingFlagLCFromValue(GF_GetRebrandingValue(QStringLiteral("lc")));
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_GetRebrandingFlagLC] EX reading the flag"));
    return false;
  }
}
