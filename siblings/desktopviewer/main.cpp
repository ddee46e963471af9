// The desktop viewer program: "CorvaneDesktopViewer -id=<own id> -idhost=<host id>
// -language=... -pid=<main program> -name=... -device=... -rebbranded=0|1 -CustomIcon=0|1
// -debug=0|1 -shareclipboard=0|1 -multiuser=0|1 [-customize=1]". It serves its pipe until
// the main program's HELLO, then shows the host in its window; closing the window ends the
// session and the program.

#include <QApplication>

#include <cstdio>

#include "DesktopViewerProgram.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen")) {
    std::fprintf(stderr, "CorvaneDesktopViewer: no X display\n");
    return 3;
  }
  QApplication app(argc, argv);
  const TDesktopViewerArgs args = TDesktopViewerArgs::Parse(app.arguments());
  TDesktopViewerWindow window(args);
  if (!window.Start()) return 2;
  return app.exec();
}
