// The file-transfer viewer program, started by the main program with its command line:
// "-pid=" (the main program), "-id=" (the own ID), "-name=", "-language=", "-debug=",
// "-shareclipboard=", and for a file session of its own "-idhost=" and "-device=".
#include <QApplication>

#include <cstdio>

#include "FileTransferViewer.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen")) {
    std::fprintf(stderr, "CorvaneFileTransferViewer: no X display\n");
    return 3;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const TFileViewerArgs args = TFileViewerArgs::Parse(app.arguments());
  corvane::sibling::openLog(QStringLiteral("CorvaneFileTransferViewer"), args.Debug);
  corvane::sibling::applyLanguage(args.Language);
  int code = 1;
  {
    TFileTransferViewerWindow window(args);
    if (window.Start()) {
      if (!args.IdHost.isEmpty()) window.show();
      code = app.exec();
    }
  }
  GV_MainLog.set(nullptr);
  return code;
}
