#pragma once
// The one websocket to the signalling server: configured from the endpoint, opened over
// TLS (the server's certificate validated against the system store plus an optional CA
// file), kept alive with a heartbeat, re-opened by a watchdog on a schedule that depends on
// how recently peers talked to this computer. Every handler runs on the thread that owns the
// object (the main thread); SendToSocketServer may be called from any thread and each text
// arrives whole, in the order each thread wrote it.
//
// Time comes from a replaceable clock. The object's own single-shot timer is armed for the
// earliest deadline (connect time-out, a login to write again, the heartbeat, its answer, the
// watchdog's next attempt) and re-armed after every change of them; nothing is armed while no
// deadline is due. A test can stop that timer and drive Tick() itself.

#include <QObject>
#include <QPointer>
#include <QList>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Clock.h"
#include "UN_CustomTypes.h"

class QWebSocket;

// Why the server's certificate was refused, in words for the person, with the server's host
// and port; empty when none of the errors is about the certificate.
QString SC_CertificateProblem(const QList<QSslError>& Errors, const QString& Host, int Port);

struct TSignalEndpoint {
  QString Host;
  int Port = 443;
  QString Path = QStringLiteral("/socket/websocket");
  QString CaFile;  // further trusted certificates (PEM); empty: system store only
  bool ProxyEnabled = false;
  QString ProxyHost;
  int ProxyPort = 8080;
  QString ProxyUser, ProxyPassword;
};

class TSignallingConnection : public QObject {
  Q_OBJECT

 public:
  // What the connection needs of its owner. Every hook is optional.
  struct Hooks {
    std::function<bool()> EngineUsable;               // the WebRTC engine library loads
    std::function<bool()> HasInternet;                // the computer has a network connection
    std::function<QString()> LoginText;               // the "login" message
    std::function<void(const QString&)> ServerText;   // every other text (ClientMessage)
    std::function<void()> IdNotFound;                 // "IDNOTFOUND"
    std::function<void(bool noInternet)> Disconnected;// the owner's work after a disconnect
    std::function<void(CT_TClientState)> UpdateAppState;
    std::function<void()> BeforeHeartBeat;            // before each heartbeat
  };

  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kHeartbeatMs = 15000;
  static constexpr int kHeartbeatTimeoutMs = 3000;
  static constexpr int kTickMs = 100;  // the gap before a due deadline's work is tried again
  static constexpr int kMaxLoginRetries = 5;

  TSignallingConnection(std::shared_ptr<corvane::platform::Clock> Clock, Hooks H, QObject* Parent = nullptr);
  ~TSignallingConnection() override;

  void SetEndpoint(const TSignalEndpoint& E);
  TSignalEndpoint Endpoint() const { return endpoint_; }

  // Opens the connection when the engine library is usable; otherwise the state DLLProblem
  // and another check on the watchdog's schedule.
  void StartSocketConnection();
  // Applies the endpoint to a fresh socket. False (and logged) for an endpoint that cannot
  // work: no host, a port out of range, a CA file that holds no certificate.
  bool InitializeWebSocketclientConnection();
  void RestartSocketConnection();
  // The window leaves the server: closes the socket and stops the watchdog.
  void DisconnectFromGateway();

  void ResetWatchdog();
  void SetWatchDog();
  // Before a watchdog attempt: false when the attempt is skipped.
  bool WebSocketBeforeWatchDog();

  // Any thread. Empty texts are not written.
  void SendToSocketServer(const QString& Text);

  // Checks every deadline against the clock, then arms the own timer for the next one.
  void Tick();
  // Stops the own timer (a test then drives Tick itself); false arms it again.
  void SetManualTick(bool Manual);
  // Milliseconds the own timer was last armed for; -1 while it is not armed.
  int ArmedTimerMs() const { return timer_.isActive() ? timer_.interval() : -1; }

  // A peer message arrived: drives the reconnect interval.
  void NotePeerTraffic();
  void SetLastPeerTrafficUtcMs(qint64 Ms) { lastPeerUtcMs_ = Ms; }

  bool IsConnected() const;
  bool Disconnected() const { return disconnected_; }
  int ConnectionAttempt() const { return connectionAttempt_; }
  int WatchdogIntervalSec() const { return intervalSec_; }
  // Steady time of the next watchdog attempt (0: none planned).
  qint64 NextAttemptMs() const { return nextAttemptMs_; }
  bool ConfigurationError() const { return configError_; }
  // The current problem (see problemChanged); empty when none is known.
  QString Problem() const { return problem_; }
  void SetDisconnecting(bool V) { disconnecting_ = V; }
  // A heartbeat was sent and its answer has not come yet.
  bool HeartbeatOutstanding() const { return pingSentMs_ != 0; }
  // Number of connections opened so far (connected events).
  int ConnectCount() const { return connectCount_; }

 signals:
  void socketConnected();
  void socketDisconnected(int CloseCode);
  void configurationFailed(const QString& Why);
  // What keeps the connection from being made, in words for the person (translated; empty
  // again once a connection is made). Raised when it changes.
  void problemChanged(const QString& Text);

 private:
  void Open();
  void WebSocketConnect();
  void WebSocketMessage(const QString& Text);
  void WebSocketDisconnect(int Code);
  void SendLogin();
  void WriteNow(const QString& Text);
  void ScheduleAttempt();
  void SetProblem(const QString& Text);
  void CheckDeadlines();
  // Steady time of the earliest deadline Tick acts on; 0: none.
  qint64 NextDeadlineMs(qint64 Now) const;
  // Arms the own timer for NextDeadlineMs, at least MinMs from now (stops it when there is
  // none). Called after every change of a state that has a deadline.
  void ArmTimer(int MinMs = 0);

  std::shared_ptr<corvane::platform::Clock> clock_;
  Hooks hooks_;
  TSignalEndpoint endpoint_;
  QPointer<QWebSocket> socket_;
  int textsInWork_ = 0;                        // texts whose work is on the stack
  std::vector<QPointer<QWebSocket>> retired_;  // replaced sockets that still deliver one
  QTimer timer_;
  bool manualTick_ = false;

  bool configured_ = false;
  QString problem_;
  bool configError_ = false;
  bool watchdogEnabled_ = false;
  bool opening_ = false;      // an open is under way or the socket is open
  bool connectedNow_ = false;
  bool disconnected_ = false;
  bool disconnecting_ = false;
  bool engineRetry_ = false;  // the engine library check failed; retried on the schedule
  int connectionAttempt_ = 0;
  int intervalSec_ = 3;
  qint64 nextAttemptMs_ = 0;
  qint64 openStartedMs_ = 0;
  qint64 lastHeartbeatMs_ = 0;
  qint64 pingSentMs_ = 0;     // 0: no heartbeat outstanding
  qint64 lastPeerUtcMs_ = 0;  // LastInOutcominignConnection (0: never)
  int loginRetries_ = 0;
  bool loginPending_ = false;
  int connectCount_ = 0;
};
