// The desktop viewer program: "CorvaneDesktopViewer -id=<own id> -idhost=<host id>
// -language=... -pid=<main program> -name=... -device=... -rebbranded=0|1 -CustomIcon=0|1
// -debug=0|1 -shareclipboard=0|1 -multiuser=0|1 [-customize=1]". It serves its pipe until
// the main program's HELLO, then shows the host in its window; closing the window ends the
// session and the program, and so do SIGTERM and SIGINT.

#include <QApplication>

#include <cstdio>

#include "DesktopViewerProgram.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_ThreadKit.h"
#include "VersionRecord.h"
#include "WinapiJingle.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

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
    // SIGTERM and SIGINT end the session with its close word (the host ends it at once instead
    // of waiting for its watchdog).
    const corvane::sibling::CloseSignals closeSignals([&window] {
      GF_WriteLog(QStringLiteral("[DesktopViewer] close signal received: the session ends"), true);
      window.EndOnSignal();
    });
    if (window.Start()) code = app.exec();
  }
  GV_MainLog.set(nullptr);
  return code;
}
