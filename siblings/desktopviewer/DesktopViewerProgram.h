#pragma once
// The desktop viewer: serves the pipe "desktopviewerpipe" + its own process id, and on HELLO
// runs the controller's end of one session to the host named on its command line: the
// WebRTC client, the session engine's controller side and the viewer in a window a person
// uses. The host's signalling reaches it as peer messages relayed by the main program; its
// own signalling and requests go back as the pipe's command lines.
//
// Threads: pipe events arrive on the pipe's thread and are handed to the main thread; the
// engine's signalling events write to the pipe from the engine's threads.

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <vector>
#include <memory>
#include <mutex>

#include "LocalPipe.h"
#include "SharedMemory.h"

class QAction;
class QMenu;
class TQXTCDesktopControl;
class TQXTCWinViewer;
class TWebRtcClientVcl;

// The command line as name=value switches ("-idhost=123456789"); names compared ignoring case.
struct TDesktopViewerArgs {
  QString Id, IdHost, Language, Name, Device;
  int64_t MainPid = 0;
  bool Debug = false, ShareClipboard = false, MultiUser = false, Customize = false;
  static TDesktopViewerArgs Parse(const QStringList& Arguments);
};

class TDesktopViewerWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit TDesktopViewerWindow(TDesktopViewerArgs Args);
  ~TDesktopViewerWindow() override;

  // Starts serving the pipe; false when it cannot.
  bool Start();
  QString PipeName() const;
  // Ends the session with its close word and the program.
  void EndSession();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void OnLine(const QString& Line);
  void OnHello(const nlohmann::ordered_json& Hello);
  void OnPeerMessage(const nlohmann::ordered_json& Message);
  void AddHostPeer();
  bool Send(const nlohmann::ordered_json& Line);
  void BuildToolbar();
  void FillMonitors(int Count);
  void FlushCandidates();
  // Reports the session's duration and a thumbnail of the host's picture to the main program
  // for its connection history; false when there is no picture to report.
  bool ReportThumbnail();

  TDesktopViewerArgs _args;
  corvane::platform::PipeServer _pipe;
  std::atomic<int> _connection{0};
  std::shared_ptr<TWebRtcClientVcl> _client;
  std::shared_ptr<TQXTCDesktopControl> _dc;
  std::shared_ptr<TQXTCWinViewer> _viewer;
  bool _helloDone = false;
  bool _peerAdded = false;
  bool _reportedStart = false;
  bool _ending = false;
  bool _remoteDescription = false;
  std::vector<std::array<QString, 3>> _heldCandidates;  // id, label, candidate
  int _thumbWidth = 0, _thumbHeight = 0;  // of the history's thumbnails, from HELLO
  std::unique_ptr<corvane::platform::SharedMemory> _thumbnail;  // until the main program stored it
  QMenu* _monitors = nullptr;
  QAction* _pointer = nullptr;
};
