#pragma once
// Runs platform_peer as another machine (its own root) and reads its key=value lines.
// Started with a plain fork and exec: no signal handlers or helper threads of a process
// library in the test process.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "MachineRoot.h"

namespace corvane::test {

class PeerProcess {
 public:
  PeerProcess(const QString& root, const QStringList& args) {
    ::signal(SIGPIPE, SIG_IGN);  // a peer that ended must not end the test with it
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<QByteArray> store{QByteArray(CORVANE_PEER_PROGRAM)};
    for (const QString& a : args) store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const QByteArray rootText = QFile::encodeName(root);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::setenv(platform::kRootEnvVar, rootText.constData(), 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~PeerProcess() {
    if (in_ >= 0) {
      if (pid_ > 0) [[maybe_unused]] ssize_t n = ::write(in_, "quit\n", 5);
      ::close(in_);
    }
    if (pid_ > 0 && !waitFor(5000)) kill();
    if (out_ >= 0) ::close(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Reads lines until one equals `last` (or is "last=..."); false on time-out or end.
  bool readUntil(const QString& last, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
      qsizetype nl;
      while ((nl = buffer_.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(buffer_.left(nl)).trimmed();
        buffer_.remove(0, nl + 1);
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) values_.insert(line.left(eq), line.mid(eq + 1));
        if (line == last || (eq > 0 && line.left(eq) == last)) return true;
      }
      if (deadline.hasExpired() || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, int(qMin<qint64>(100, deadline.remainingTime()))) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, qsizetype(n));
    }
  }
  QString value(const QString& key) const { return values_.value(key); }

 private:
  bool waitFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      ::usleep(10000);
    }
    return false;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  QByteArray buffer_;
  QMap<QString, QString> values_;
};

// Points this process at another root for the scope's lifetime.
class UseRoot {
 public:
  explicit UseRoot(const QString& root) : previous_(qgetenv(platform::kRootEnvVar)) {
    qputenv(platform::kRootEnvVar, root.toLocal8Bit());
    platform::resetForTests();
  }
  ~UseRoot() {
    qputenv(platform::kRootEnvVar, previous_);
    platform::resetForTests();
  }

 private:
  QByteArray previous_;
};

}  // namespace corvane::test
