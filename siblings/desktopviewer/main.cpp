// The desktop viewer program: "CorvaneDesktopViewer -id=<own id> -idhost=<host id>
// -language=... -pid=<main program> -name=... -device=... -rebbranded=0|1 -CustomIcon=0|1
// -debug=0|1 -shareclipboard=0|1 -multiuser=0|1 [-customize=1]". It serves its pipe until
// the main program's HELLO, then shows the host in its window; closing the window ends the
// session and the program, and so do SIGTERM and SIGINT.

#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include "DesktopViewerProgram.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_ThreadKit.h"
#include "VersionRecord.h"
#include "WinapiJingle.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

namespace {

// SIGTERM and SIGINT: one byte through a socket pair wakes the main thread, which ends the
// session with its close word (the host ends it at once instead of waiting for its watchdog).
int g_signalFds[2] = {-1, -1};

void onCloseSignal(int sig) {
  const int saved = errno;
  const char byte = char(sig);
  if (g_signalFds[1] >= 0) (void)::send(g_signalFds[1], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen")) {
    std::fprintf(stderr, "CorvaneDesktopViewer: no X display\n");
    return 3;
  }
  QApplication app(argc, argv);
  const TDesktopViewerArgs args = TDesktopViewerArgs::Parse(app.arguments());
  // The log first: what the lines say of this process is set before another thread writes one.
  corvane::sibling::openLog(QStringLiteral("CorvaneDesktopViewer"), args.Debug);
  // The engine and its media framework load while the window is made and the main program's
  // HELLO is awaited: the host's offer, which follows HELLO, then finds them ready.
  UN_StartKitTask(QStringLiteral("[DesktopViewer] engine warm-up"), [] { WarmUpNativeEngineLibrary(); });
  corvane::sibling::applyLanguage(args.Language);
  int code = 2;
  {
    TDesktopViewerWindow window(args);
    std::unique_ptr<QSocketNotifier> closeSignals;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalFds) == 0) {
      closeSignals = std::make_unique<QSocketNotifier>(g_signalFds[0], QSocketNotifier::Read);
      QObject::connect(closeSignals.get(), &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        bool closing = false;
        for (ssize_t n = 0; (n = ::recv(g_signalFds[0], bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) closing = true;
        if (!closing) return;
        GF_WriteLog(QStringLiteral("[DesktopViewer] close signal received: the session ends"), true);
        window.EndOnSignal();
      });
      struct sigaction sa {};
      sa.sa_handler = onCloseSignal;
      sa.sa_flags = SA_RESTART;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGTERM, &sa, nullptr);
      ::sigaction(SIGINT, &sa, nullptr);
    }
    if (window.Start()) code = app.exec();
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    closeSignals.reset();
    for (int& fd : g_signalFds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  GV_MainLog.set(nullptr);
  return code;
}
