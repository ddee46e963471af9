#pragma once
// The real service program in the tests: its log on a machine root, the programs it started
// by session, and a client of the pipe that is another user (a child process with that uid,
// checked by the pipe through SO_PEERCRED).

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvane::test {

inline QString serviceLog(const QString& root) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("CorvaneRemoteService*")},
                  QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

// The process ids the service started, in order; only those of one session when it is named.
inline QList<qint64> startedPids(const QString& root, const QString& session = QString()) {
  static const QRegularExpression re(QStringLiteral("started .* -SERVICE as .* on display .* \\(session (\\S+), seat .*\\): pid (\\d+)"));
  QList<qint64> pids;
  auto it = re.globalMatch(serviceLog(root));
  while (it.hasNext()) {
    const auto m = it.next();
    if (session.isEmpty() || m.captured(1) == session) pids << m.captured(2).toLongLong();
  }
  return pids;
}

inline sockaddr_un unixAddress(const QString& socketPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socketPath);
  std::memcpy(addr.sun_path, path.constData(), std::min(size_t(path.size()), sizeof addr.sun_path - 1));
  return addr;
}

// What a client of another user got from a pipe.
struct OtherUserTalk {
  bool connected = false;
  bool closedByServer = false;  // the server ended the connection
  QByteArray received;
  int lines() const { return int(received.count('\n')); }
};

// Connects to the socket as `uid` (its group the same number, no other groups), sends `text`
// and reads until `answers` lines came, the server closed the connection, or timeoutMs passed.
inline OtherUserTalk talkAs(uid_t uid, const QString& socketPath, const QByteArray& text, int answers, int timeoutMs = 30000) {
  OtherUserTalk talk;
  sockaddr_un addr = unixAddress(socketPath);
  int report[2];
  if (::pipe(report) != 0) return talk;
  const pid_t child = ::fork();
  if (child == 0) {
    // The child: the report is one byte (1 connected, 2 closed by the server), then the bytes.
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    for (qsizetype done = 0; done < text.size();) {
      const ssize_t n = ::send(fd, text.constData() + done, size_t(text.size() - done), MSG_NOSIGNAL);
      if (n <= 0) break;
      done += n;
    }
    char status = 1;
    char buffer[65536];
    size_t got = 0;
    int lines = 0;
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (lines < answers || answers == 0) {
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const long left = timeoutMs - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
      const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n <= 0) {
        status = 2;
        break;
      }
      for (ssize_t i = 0; i < n; ++i) lines += buffer[got + size_t(i)] == '\n';
      got += size_t(n);
      if (got == sizeof buffer) break;
    }
    [[maybe_unused]] ssize_t w = ::write(report[1], &status, 1);
    w = ::write(report[1], buffer, got);
    ::_exit(0);
  }
  ::close(report[1]);
  QByteArray all;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(report[0], chunk, sizeof chunk)) > 0) all.append(chunk, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (all.isEmpty()) return talk;
  talk.connected = true;
  talk.closedByServer = all.at(0) == 2;
  talk.received = all.mid(1);
  return talk;
}

}  // namespace corvane::test
