#pragma once
// The state of the desktop viewer's connection as a person reads it in the status bar: the
// viewer's steps while the session is set up, why it failed, and the reconnections after a
// lost connection (each one a new call the main program asks the host for). With relay servers
// only, one of them must give this computer an address within kReachMs of our answer, or the
// session cannot be carried and says so. No widgets: the status bar and the viewer are the
// host's.
//
// Threads: the main thread, except CandidateMade (the engine's threads).

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

#include "QXTCPipeCodec.h"
#include "QXTCUtils.h"

class QTimer;

// What the connection's state needs from the window that shows the session.
struct TViewerConnectionHost {
  // A line to the main program.
  std::function<bool(const TPipeJson& Line)> Send;
  // Shows the translation of an English text with its values ("@1".."@n") in the status bar
  // (and the log).
  std::function<void(const char* English, const QStringList& Values)> ShowStatus;
  // Whether the session is ending or over (its host ended it, or no longer takes its password).
  std::function<bool()> Ending;
  // Whether the host's picture was shown once in this session.
  std::function<bool()> Started;
  // The viewer's status; nullopt without a viewer.
  std::function<std::optional<ViewerStatus>()> Status;
  // The viewer stops waiting: the connection failed.
  std::function<void()> ConnectionFailed;
  // A new call to the host (the host's next offer starts from nothing).
  std::function<void()> NewCall;
  // The viewer's video quality (TQXTCVideoQualty as a number; 0 without a viewer).
  std::function<int()> VideoQuality;
};

class TViewerConnection final : public QObject {
  Q_OBJECT
 public:
  TViewerConnection(QString IdHost, bool RelayOnly, TViewerConnectionHost Host);

  bool RelayOnly() const { return _relayOnly; }
  // The relay servers of HELLO's ICE list.
  void OnHello(const TPipeHello& Hello);
  // Our answer to the host's offer exists.
  void StartReachCheck();
  // One of this computer's candidates of the current call; any thread.
  void CandidateMade(const QString& Candidate);
  void OnViewerStatus(ViewerStatus Now);
  // The viewer's supervision tries the connection again.
  void OnReconnecting(int Attempt);

  static constexpr int kReachMs = 30000;

 private:
  void CheckReachable();

  const QString _idHost;
  const TViewerConnectionHost _host;
  // The relay servers of the ICE list ("host:port"), and whether only they may carry the session.
  QStringList _relays;
  const bool _relayOnly;
  std::atomic<int> _relayCandidates{0};  // this computer's relayed candidates of the current call
  QTimer* _reachTimer = nullptr;
};
