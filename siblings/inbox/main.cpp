// The inbox viewer program, started by the main program with its command line: "-language=",
// "-pid=" (the main program), "-name=", "-rebbranded=", "-CustomIcon=", "-debug=".
#include <QApplication>

#include "InboxViewer.h"
#include "QXTCPipeCodec.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

using namespace corvane::sibling;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const Args args(app.arguments());
  openLog(QStringLiteral("CorvaneInboxViewer"), args.flag(QStringLiteral("debug")));
  const QString language = args.value(QStringLiteral("language"));
  // Set before the window is built, because its constructor already fetches the translated
  // captions.
  if (LF_LanguageNames.contains(language)) GF_ApplyLanguage(language);
  MainPipe pipe;
  // Without the main program there is no list to show and nobody to take the commands, so the
  // program ends with code 1 before a window appears.
  if (!pipe.connectTo(args.pid(), QLatin1String(PipeClient::INBOX), 10000)) {
    GF_WriteLog(QStringLiteral("[Inbox] main program ") + QString::number(args.pid()) + QStringLiteral(" not reached"), true);
    return 1;
  }
  // Declared after the pipe and so destroyed before it, as the window keeps a plain pointer to it.
  TInboxViewer window(&pipe);
  QObject::connect(&pipe, &MainPipe::lineReceived, &window, [&](const nlohmann::ordered_json& l) { window.HandleLine(l); });
  QObject::connect(&pipe, &MainPipe::disconnected, &app, [] {
    GF_WriteLog(QStringLiteral("[Inbox] main program gone"), true);
    QCoreApplication::quit();
  });
  window.show();
  // Asked only after lineReceived is connected, so the answer finds its handler.
  window.AskForList();
  GF_WriteLog(QStringLiteral("[Inbox] started for ") + QString::number(args.pid()), true);
  const int code = app.exec();
  GV_MainLog.set(nullptr);
  return code;
}
