// The printer preview program. Started with "<main pid> <path> <title>" it shows that document;
// started with the sibling command line ("-language=", "-pid=" (the main program), "-name=",
// "-rebbranded=", "-CustomIcon=", "-debug=", "-multiuser=") it announces itself on the main
// program's pipe ("QXPRPRW"), asks for its document ("WHTOPRINT") and shows the one it is
// given ("PRTHIFI" with "file").
#include <QApplication>
#include <QFileInfo>

#include "PrinterPreview.h"
#include "QXTCPipeCodec.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

using namespace corvane::sibling;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const Args args(app.arguments());
  openLog(QStringLiteral("CorvanePrinterPreview"), args.flag(QStringLiteral("debug")));
  const TPreviewStart start = PP_ParseStart(app.arguments());
  int code = 1;
  {
    TPrinterPreview window;
    MainPipe pipe;
    TPipeCommandTable commands;
    if (start.AskMainProgram) {
      app.setQuitOnLastWindowClosed(false);
      if (!pipe.connectTo(start.MainPid, QLatin1String(PipeClient::QXPRPRW), 10000)) {
        GF_WriteLog(QStringLiteral("[PrinterPreview] main program ") + QString::number(start.MainPid) +
                        QStringLiteral(" not reached"),
                    true);
        GV_MainLog.set(nullptr);
        return 1;
      }
      commands.On(PipeCmd::PRTHIFI, [&](const nlohmann::ordered_json& l) {
        const QString file = text(l, "file");
        if (file.isEmpty()) return;
        window.Open(file, QString());
        window.show();
        app.setQuitOnLastWindowClosed(true);
      });
      QObject::connect(&pipe, &MainPipe::lineReceived, &window,
                       [&](const nlohmann::ordered_json& l) { commands.Dispatch(l); });
      QObject::connect(&pipe, &MainPipe::disconnected, &app, [&] {
        if (!window.isVisible()) QCoreApplication::quit();
      });
      pipe.send({{"command", PipeCmd::WHTOPRINT}});
    } else {
      if (!QFileInfo(start.Path).isFile()) {
        GF_WriteLog(QStringLiteral("[PrinterPreview] no document ") + start.Path, true);
        GV_MainLog.set(nullptr);
        return 1;
      }
      window.Open(start.Path, start.Title);
      window.show();
    }
    code = app.exec();
  }
  GV_MainLog.set(nullptr);
  return code;
}
