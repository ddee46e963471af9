#pragma once
// The pipe bridge. On the main program's pipe it announces itself ("CLIPIPE") and serves:
// the tray menu (RESTICHICON) whose items go back as WAKEUP, REQDISERVICE, REQLOGOUT and
// REQQUIT; balloons (REQTISHOW); web links (OPENURL, http and https only); the clipboard
// (SETCLIP puts a text on it; a change of the user's clipboard is reported as CLIPCHANGETXT or
// CLIPCHANGE); the drop path (REQMOTCB); the proxy (PROXYINFO); the wallpaper (HIDEWALPAPER,
// SHOWWALPAPER); bringing a window to the front (WAKEUPME); its own end (REQCPIPE).
// On its own pipe ("QXFGPBpipeipworks" + its process id) it answers COMMANDLINE with its
// command line, and it keeps its process id in the mapping "Local\RemotePipeBridgePid".
//
// Where the desktop has no tray or no wallpaper, balloons and wallpaper orders are recorded
// in the log.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include <nlohmann/json.hpp>

#include "QXTCPipeCodec.h"

class QMenu;
class QSystemTrayIcon;

namespace corvane::platform {
class PipeServer;
class SharedMemory;
}  // namespace corvane::platform

namespace corvane::sibling {

class MainPipe;

class TPipeBridge : public QObject {
 public:
  TPipeBridge(MainPipe* Pipe, QString CommandLine);
  ~TPipeBridge() override;

  // Serves the own pipe and publishes the process id.
  bool ServeOwnPipe();
  void HandleLine(const nlohmann::ordered_json& Line);

 private:
  void FillCommands();
  // REQMOTCB: where a drop from a peer lands in this session.
  void AnswerDropPath(const nlohmann::ordered_json& Line);
  TPipeCommandTable commands_;
  void SetTrayMenu(const nlohmann::ordered_json& Line);
  // A balloon of the tray icon; without a tray that shows it, the desktop's notification, and
  // without a notification service the main program's window (the balloon goes back to it).
  void ShowBalloon(const QString& Title, const QString& Text, const QString& Icon);
  void OpenUrl(const QString& Url);
  void SetClipboardText(const QString& Text);
  void ClipboardChanged();
  void Wallpaper(bool Hide);
  void AnswerProxy();
  void Send(const nlohmann::ordered_json& Line);

  MainPipe* pipe_;
  QString commandLine_;
  std::unique_ptr<platform::PipeServer> ownPipe_;
  std::unique_ptr<platform::SharedMemory> pidMapping_;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  QString ownClipboardText_;  // the text this bridge put on the clipboard (not reported back)
  bool settingClipboard_ = false;
  QString savedWallpaperOptions_;
};

}  // namespace corvane::sibling
