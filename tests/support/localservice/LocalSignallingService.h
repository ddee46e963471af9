#pragma once
// The signalling side of the local service: a websocket server over TLS on 127.0.0.1 that
// logs computers in (the "control" digest must match the password they send; a new computer
// binds its ID to the device secret of its login ("device_guid"), and a known ID logs in only
// with that secret, and only then replaces the connection that holds it; a new password ends
// every grant to the computer), assigns and keeps their IDs, relays peer
// envelopes between logged-in computers, answers "ping" with "pong", says "IDNOTFOUND" for an
// unknown target and sends notifications. A controller's "init" reaches a host only after the
// controller gave the host's password, and the host answers only that controller once it used
// the permission (HostGate); two computers of the account (both in its groups) talk to each
// other without one. It lives on the thread it belongs to and needs that thread's Qt event
// loop; its public calls may come from any thread and are carried out on its own, waiting
// for them (so a test can keep it on a thread of its own, answering while the test's thread
// waits for something else).

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LocalRestState.h"
#include "TestCertificates.h"

class QWebSocket;
class QWebSocketServer;

namespace corvane::test::localservice {

class LocalSignallingService : public QObject {
  Q_OBJECT

 public:
  LocalSignallingService(std::shared_ptr<LocalRestState> state, const TestPki& pki, QObject* parent = nullptr);
  ~LocalSignallingService() override;

  // Listens on 127.0.0.1:port (0: ephemeral). The port, or 0 when it cannot listen.
  int Start(int port = 0);
  // Closes every connection and stops listening. Idempotent.
  void Stop();
  int Port() const { return port_; }

  // Sends a JSON text to the computer logged in with that ID. False when it is not online.
  bool SendTo(const std::string& id, const std::string& text);
  // Number of computers logged in now, texts relayed so far, and peer messages refused for want
  // of a permission to reach the computer they name.
  int Online() const;
  int64_t Relayed() const { return relayed_.load(); }
  int64_t Refused() const { return refused_.load(); }
  // Sends the next ping text to every client (tests of the "pong" answer).
  void PingAll();
  int64_t PongsReceived() const { return pongs_.load(); }
  // The messages of a logged-in computer to the service itself (every "msg" but "login" and
  // the relayed "message"), in the order received, with the ID of the sender.
  struct ReceivedMessage {
    std::string from;
    nlohmann::ordered_json message;
  };
  std::vector<ReceivedMessage> Received(const std::string& msg) const;

  // Largest text accepted from a client; bigger ones close that connection.
  static constexpr qint64 kMaxTextBytes = 1024 * 1024;

 private:
  // Runs F on the service's thread and returns its result (at once when called there).
  template <typename F>
  auto OnOwnThread(F&& f) const -> decltype(f());

  struct Client {
    QPointer<QWebSocket> socket;
    std::string id;    // empty until logged in
    std::string guid;
  };
  void onNewConnection();
  void onText(QWebSocket* s, const QString& text);
  void onLogin(Client& c, const nlohmann::ordered_json& j);
  void onUpdateLogin(Client& c, const nlohmann::ordered_json& j);
  void onEnvelope(Client& c, const nlohmann::ordered_json& j, const QString& text);
  Client* findById(const std::string& id);

  std::shared_ptr<LocalRestState> state_;
  QWebSocketServer* server_ = nullptr;
  QHash<QWebSocket*, Client> clients_;
  int port_ = 0;
  std::atomic<int64_t> relayed_{0};
  std::atomic<int64_t> refused_{0};
  std::atomic<int64_t> pongs_{0};
  mutable std::mutex receivedMutex_;
  std::vector<ReceivedMessage> received_;
};

// The PEM texts of the server certificate and key (for servers that take PEM).
std::string ServerCertPem(const TestPki& pki);
std::string ServerKeyPem(const TestPki& pki);

}  // namespace corvane::test::localservice
