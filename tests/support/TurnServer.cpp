/*
 * Runs a turnserver process and reports it ready only once its port accepts a TCP connection. One
 * constructor picks a free port and builds the command line itself, the other reads port and user
 * out of the words it is given; both end in start(), which launches the process and polls it.
 * port_ is set only after start() succeeds, so it doubles as the success flag, while error_ holds
 * the reason for a failure. stop() is shared by the destructor and by a start that never came to
 * listen.
 */
#include "TurnServer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port of 127.0.0.1 that is free for UDP and TCP at this moment (0 when none was found).
int freePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The system picks the UDP port (bind to port 0), and that socket stays open while the same
    // number is tried for TCP. If TCP is taken, both are closed and another round begins, up to
    // 20. Both sockets are closed before the number is returned, as the server has to bind it
    // itself, so the port is not reserved.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0) return 0;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool tcpFree = false;
    if (tcp >= 0 && port > 0) {
      const sockaddr_in t = loopback(port);
      tcpFree = ::bind(tcp, reinterpret_cast<const sockaddr*>(&t), sizeof t) == 0;
    }
    if (tcp >= 0) ::close(tcp);
    ::close(udp);
    if (port > 0 && tcpFree) return port;
  }
  return 0;
}

bool listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const sockaddr_in a = loopback(port);
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

QString randomWord(int length) {
  static const char kLetters[] = "abcdefghijkmnopqrstuvwxyz23456789";
  QString w;
  // The alphabet has 33 characters, so the index 0 to 32 never reaches the terminating zero.
  for (int i = 0; i < length; ++i) w += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(33)]);
  return w;
}

}  // namespace

TurnServer::TurnServer(const QString& folder, const QStringList& arguments) : folder_(folder) {
  int port = 0;
  for (const QString& a : arguments) {
    if (a.startsWith(QLatin1String("--listening-port="))) port = a.section(QLatin1Char('='), 1).toInt();
    if (a.startsWith(QLatin1String("--user="))) {
      // Cuts at the first '=' and then the first ':', so later ones stay in the password:
      // "--user=bob:a=b:c" gives the user bob and the password a=b:c.
      user_ = a.section(QLatin1Char('='), 1).section(QLatin1Char(':'), 0, 0);
      password_ = a.section(QLatin1Char('='), 1).section(QLatin1Char(':'), 1);
    }
  }
  // A port that is missing or not a number is 0 here and is refused as well.
  if (port <= 0 || user_.isEmpty()) {
    error_ = QStringLiteral("no --listening-port= or --user= in: ") + arguments.join(QLatin1Char(' '));
    return;
  }
  logFile_ = QDir(folder_).filePath(QStringLiteral("turnserver-output.log"));
  if (start(arguments, port, true)) port_ = port;
}

// logFile_ is built from folder_, which works because folder_ is declared, and so initialized,
// before it.
TurnServer::TurnServer(const QString& folder)
    : folder_(QDir(folder).filePath(QStringLiteral("turnserver"))),
      user_(QStringLiteral("relay-test")),
      password_(randomWord(16)),
      logFile_(QDir(folder_).filePath(QStringLiteral("turnserver.log"))) {
  if (!QDir().mkpath(folder_)) {
    error_ = QStringLiteral("cannot create ") + folder_;
    return;
  }
  // A port taken by someone else between the choice and the server's start: another port.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const int port = freePort();
    if (port == 0) {
      error_ = QStringLiteral("no free port on 127.0.0.1");
      return;
    }
    if (startOn(port)) {
      port_ = port;
      // Drops the message a failed earlier attempt left behind.
      error_.clear();
    }
  }
}

TurnServer::~TurnServer() { stop(); }

bool TurnServer::startOn(int port) {
  const QDir dir(folder_);
  return start({QStringLiteral("-n"),  // no configuration file
                QStringLiteral("--verbose"),  // sessions and their requests in the log
                QStringLiteral("--listening-ip=127.0.0.1"), QStringLiteral("--relay-ip=127.0.0.1"),
                QStringLiteral("--listening-port=%1").arg(port), QStringLiteral("--lt-cred-mech"),
                QStringLiteral("--user=%1:%2").arg(user_, password_), QStringLiteral("--realm=corvane.test"),
                QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"), QStringLiteral("--allow-loopback-peers"),
                QStringLiteral("--no-cli"), QStringLiteral("--no-rfc5780"), QStringLiteral("--no-multicast-peers"),
                QStringLiteral("--relay-threads=2"),
                QStringLiteral("--userdb=") + dir.filePath(QStringLiteral("turndb")),
                QStringLiteral("--pidfile=") + dir.filePath(QStringLiteral("turnserver.pid")),
                QStringLiteral("--log-file=") + logFile_, QStringLiteral("--simple-log"),
                QStringLiteral("--no-stdout-log")},
               port, false);
}

bool TurnServer::start(const QStringList& arguments, int port, bool outputIsLog) {
  if (QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty()) {
    error_ = QStringLiteral("turnserver is not installed (Debian package coturn)");
    return false;
  }
  // A log from an earlier run in the same folder would otherwise be read as this server's.
  QFile::remove(logFile_);
  process_ = std::make_unique<QProcess>();
  process_->setWorkingDirectory(folder_);
  if (outputIsLog) {
    process_->setStandardOutputFile(logFile_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
  } else {
    // Everything worth reading goes to its log file.
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
  }
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->start(QStringLiteral("turnserver"), arguments);
  if (!process_->waitForStarted(10000)) {
    error_ = QStringLiteral("turnserver did not start: ") + process_->errorString();
    process_.reset();
    return false;
  }
  // Listening once a TCP connection to its port is taken (UDP is opened before TCP).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    // waitForFinished(0) lets QProcess notice an exit without an event loop. A server that has
    // died ends the wait at once instead of using up the 30 seconds.
    if (process_->state() != QProcess::Running || process_->waitForFinished(0)) break;
    if (listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The log goes into the message because it usually tells why the server gave up.
  error_ = QStringLiteral("turnserver does not listen on 127.0.0.1:%1; its log: ").arg(port) + log();
  stop();
  return false;
}

QString TurnServer::url() const { return QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(port_); }

QString TurnServer::log() const {
  QFile f(logFile_);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TurnServer::stop() {
  // Makes a repeated call harmless, such as the destructor's after an explicit stop.
  if (!process_) return;
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    // Up to five seconds for an orderly end, then it is killed and waited for again, so that the
    // process is reaped before its QProcess goes.
    if (!process_->waitForFinished(5000)) {
      process_->kill();
      process_->waitForFinished(5000);
    }
  }
  // port_ keeps its value, so url() still names the address the server had.
  process_.reset();
}

}  // namespace corvane::test
