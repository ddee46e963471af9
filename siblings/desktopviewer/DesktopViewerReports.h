#pragma once
// What the desktop viewer reports of the session to the main program on its own: the host's
// picture as a thumbnail with the session's length (UPDSST, through a named mapping) and the
// connection's candidates from the engine's statistics (CONSTAT). It also keeps what the main
// program's CONTOHOST answer named: this session's id and the host's GUID. No widgets: the
// viewer's picture and the engine's statistics come through the host.
//
// Threads: everything on the main thread, except OnStatsValue (the engine's threads).

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "QXTCPipeCodec.h"
#include "QXTCRenderPanelProxyInterface.h"

class QTimer;
namespace corvane::platform {
class SharedMemory;
}

// What the reports need from the window that shows the session.
struct TViewerReportsHost {
  // A line to the main program; false when it did not leave.
  std::function<bool(const TPipeJson& Line)> Send;
  // Whether the main program is connected to the pipe.
  std::function<bool()> MainProgramConnected;
  // The viewer's last picture of the host (null while it shows none); nullopt without a viewer.
  std::function<std::optional<TFrameData>()> Picture;
  // How long the session has been connected; nullopt without a viewer.
  std::function<std::optional<std::int64_t>()> ConnectedSeconds;
  // Whether the engine's client exists, and the request of its statistics of the host.
  std::function<bool()> CanAskStats;
  std::function<void()> AskStats;
};

class TViewerReports final : public QObject {
  Q_OBJECT
 public:
  TViewerReports(QString IdHost, TViewerReportsHost Host);
  ~TViewerReports() override;

  // The thumbnail's size from HELLO.
  void SetThumbnailSize(int Width, int Height);
  // The main program's CONTOHOST answer: the host's history row exists now.
  void OnConToHost(const TPipeConToHost& Host);
  // The main program's answer to one of our requests (ACTDONE).
  void OnActionDone(const TPipeJson& Line);
  // The host's picture is shown: thumbnails every minute, and the connection's statistics.
  void OnConnected();
  // The session ends: no more thumbnails on the clock, no more statistics asked for.
  void Stop();
  // The picture, shrunk to the thumbnail size, through a named mapping ("UPDSST").
  void ReportThumbnail(int64_t Seconds);
  // One value of the engine's statistics; any thread.
  void OnStatsValue(const QString& Id, const QString& Type, const QString& Key, const QString& Value);
  void SendConnectionStatsWhenKnown();

  const QString& SessionId() const { return _sessionId; }
  // Thumbnail reports sent and not yet answered.
  int ThumbnailsPending() const { return _thumbnailsPending; }

 private:
  void RequestStats();

  const QString _idHost;
  const TViewerReportsHost _host;
  bool _stopped = false;
  int _thumbWidth = 0, _thumbHeight = 0;
  // From the main program's CONTOHOST answer.
  QString _guidHost, _sessionId;
  // The connection's candidates as the engine's statistics report them, by statistics id.
  std::mutex _statsLock;
  QHash<QString, QHash<QString, QString>> _stats;
  int _statsTries = 0;
  bool _statsSent = false;
  QTimer* _thumbTimer = nullptr;
  std::unique_ptr<corvane::platform::SharedMemory> _thumbnail;
  // Thumbnail reports sent and not yet answered: the main program answers each one, and the
  // mapping must outlive the last of them (an answer to an earlier report is not the last one).
  int _thumbnailsPending = 0;
};
