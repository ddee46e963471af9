#pragma once
// A TURN relay of the test's own: coturn's turnserver on 127.0.0.1 on a free port, with
// long-term credentials of one user of the test, no configuration file of the system, no TLS,
// loopback peers allowed. Its log, pid file and user database stay in the folder it is given.
// Or a turnserver started with a command line given word for word, as a person starts it from
// a shell in a folder. Ready (it listens) when the constructor returns ok(); stopped when the
// object goes.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace corvane::test {

class TurnServer {
 public:
  // folder: where the server keeps its files (for instance the test's temporary root).
  explicit TurnServer(const QString& folder);
  // Started with Arguments (the words after "turnserver") in the working folder Folder; what it
  // prints is its log. Its port, user and password are those of "--listening-port=" and
  // "--user=name:password" among the arguments.
  TurnServer(const QString& folder, const QStringList& arguments);
  ~TurnServer();
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  bool ok() const { return port_ > 0; }
  // Why it did not start (empty when it did).
  QString error() const { return error_; }
  int port() const { return port_; }
  QString host() const { return QStringLiteral("127.0.0.1"); }
  QString user() const { return user_; }
  QString password() const { return password_; }
  // "turn:127.0.0.1:<port>?transport=udp", the form the ICE server lists carry.
  QString url() const;
  // What the server wrote to its log so far.
  QString log() const;
  // Ends the server (SIGTERM, then SIGKILL); the relay is unreachable afterwards.
  void stop();

 private:
  bool startOn(int port);
  // outputIsLog: what it prints is its log (else it writes its log file itself).
  bool start(const QStringList& arguments, int port, bool outputIsLog);

  QString folder_, user_, password_, error_, logFile_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

}  // namespace corvane::test
