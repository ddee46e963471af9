// The chat window program, started by the main program with its command line: "-version=",
// "-pid=" (the main program), "-name=", "-id=" (the own ID), "-service=", "-rebranded=",
// "-CustomIcon=", "-debug=", "-language=".
#include <QApplication>

#include "ChatWindow.h"
#include "QXTCPipeCodec.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

using namespace corvane::sibling;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // CloseRoom hides the window with the last room, and a later line may open one again, so a
  // closed window must not end the event loop.
  app.setQuitOnLastWindowClosed(false);
  const Args args(app.arguments());
  openLog(QStringLiteral("CorvaneChat"), args.flag(QStringLiteral("debug")));
  applyLanguage(args.value(QStringLiteral("language")));
  QString ownId = args.value(QStringLiteral("id"));
  // An unusable ID becomes empty here; a later WHOIAM line can still supply one through SetOwnId.
  if (!isPeerId(ownId)) ownId.clear();
  // Declared before the window, which keeps a pointer to it: locals are destroyed in reverse
  // order, so the pipe outlives the window.
  MainPipe pipe;
  if (!pipe.connectTo(args.pid(), QLatin1String(PipeClient::CLICHAT), 10000)) {
    GF_WriteLog(QStringLiteral("[Chat] main program ") + QString::number(args.pid()) + QStringLiteral(" not reached"), true);
    return 1;
  }
  TChatWindow window(ownId, &pipe);
  window.SetProgramName(args.value(QStringLiteral("name")));
  QObject::connect(&pipe, &MainPipe::lineReceived, &window, [&](const nlohmann::ordered_json& l) { window.HandleLine(l); });
  QObject::connect(&pipe, &MainPipe::disconnected, &app, [] {
    GF_WriteLog(QStringLiteral("[Chat] main program gone"), true);
    QCoreApplication::quit();
  });
  GF_WriteLog(QStringLiteral("[Chat] started for ") + QString::number(args.pid()), true);
  const int code = app.exec();
  // Lets go of the log while main still runs, before the window and the pipe are destroyed.
  GV_MainLog.set(nullptr);
  return code;
}
