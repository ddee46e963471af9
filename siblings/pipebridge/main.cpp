// The pipe bridge program, started by the main program with its command line: "-version=",
// "-pid=" (the main program), "-name=", "-service=", "-rebranded=" (only when rebranded),
// "-debug=". It ends when the main program's pipe closes, on REQCPIPE, and on SIGTERM or SIGINT:
// each way in order, its own pipe's socket removed.
#include <QApplication>

#include "PipeBridge.h"
#include "QXTCPipeCodec.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

using namespace corvane::sibling;

namespace {

// The command line as one text: the program, then each argument, quoted when it holds blanks.
QString commandLineText(const QStringList& args) {
  QStringList parts;
  for (const QString& a : args) parts << (a.contains(QLatin1Char(' ')) ? QLatin1Char('"') + a + QLatin1Char('"') : a);
  return parts.join(QLatin1Char(' '));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const Args args(app.arguments());
  openLog(QStringLiteral("CorvanePipeBridge"), args.flag(QStringLiteral("debug")));
  int code = 1;
  {
    MainPipe pipe;
    // An ordered end (SIGTERM, SIGINT) ends the loop: the bridge's own pipe goes with it. The
    // signals stay held until the bridge has gone, however many come.
    const CloseSignals closeSignals([] {
      GF_WriteLog(QStringLiteral("[PipeBridge] close signal received: ending"), true);
      QCoreApplication::quit();
    });
    TPipeBridge bridge(&pipe, commandLineText(app.arguments()));
    if (!bridge.ServeOwnPipe()) GF_WriteLog(QStringLiteral("[PipeBridge] own pipe not served"), true);
    QObject::connect(&pipe, &MainPipe::lineReceived, &bridge, [&](const nlohmann::ordered_json& l) { bridge.HandleLine(l); });
    QObject::connect(&pipe, &MainPipe::disconnected, &app, [] {
      GF_WriteLog(QStringLiteral("[PipeBridge] main program gone"), true);
      QCoreApplication::quit();
    });
    if (pipe.connectTo(args.pid(), QLatin1String(PipeClient::CLIPIPE), 10000)) {
      GF_WriteLog(QStringLiteral("[PipeBridge] started for ") + QString::number(args.pid()), true);
      code = app.exec();
    } else {
      GF_WriteLog(QStringLiteral("[PipeBridge] main program ") + QString::number(args.pid()) + QStringLiteral(" not reached"),
                  true);
    }
  }
  GV_MainLog.set(nullptr);
  return code;
}
