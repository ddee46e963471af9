#include "LocalPipe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "MachineRoot.h"
#include "ObjectNames.h"
#include "PlatformLog.h"

namespace corvane::platform {

namespace {

bool makeAddress(const QString& path, sockaddr_un* addr) {
  const QByteArray native = QFile::encodeName(path);
  if (native.isEmpty() || size_t(native.size()) >= sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, native.constData(), size_t(native.size()));
  return true;
}

bool peerUid(int fd, uid_t* uid, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  if (pid) *pid = cred.pid;
  return true;
}

void drainWake(int fd) {
  uint64_t v;
  while (::read(fd, &v, sizeof v) > 0) {
  }
}

}  // namespace

QString pipeSocketPath(const QString& pipeName) { return objectPath(pipeName, QStringLiteral(".sock")); }

bool pipePeerAllowed(uid_t peerUid) { return peerUid == ::geteuid() || peerUid == 0; }

// ---------------------------------------------------------------- server

PipeServer::PipeServer() = default;

PipeServer::~PipeServer() { stop(); }

bool PipeServer::listen(const QString& pipeName, Handlers handlers) {
  stop();
  stopping_ = false;
  path_ = pipeSocketPath(pipeName);
  sockaddr_un addr{};
  if (!ensureDir(runtimeDir()) || !makeAddress(path_, &addr)) {
    platformLog(QStringLiteral("[PipeServer.listen] cannot use socket path %1").arg(path_), true);
    return false;
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return false;
  const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bindError = bound == 0 ? 0 : errno;
  if (bindError == EADDRINUSE) {
    // A socket file is there: take it over only when no server answers on it any more.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      platformLog(QStringLiteral("[PipeServer.listen] pipe %1 is served by another process").arg(pipeName), true);
      ::close(listenFd_);
      listenFd_ = -1;
      return false;
    }
    ::unlink(addr.sun_path);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(listenFd_);
      listenFd_ = -1;
      return false;
    }
  } else if (bindError != 0) {
    platformLog(QStringLiteral("[PipeServer.listen] bind %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(bindError))), true);
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  ::chmod(addr.sun_path, 0600);
  if (::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  handlers_ = std::move(handlers);
  listening_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PipeServer::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
  listening_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, c] : connections_)
      if (c->fd >= 0) ::close(c->fd);
    connections_.clear();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(QFile::encodeName(path_).constData());
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

void PipeServer::wake() {
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

bool PipeServer::sendLine(int connectionId, const QString& text, QString* error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(connectionId);
    if (it == connections_.end() || it->second->closing) {
      if (error) *error = QStringLiteral("connection not found");
      return false;
    }
    const QByteArray data = text.toUtf8() + "\r\n";
    if (size_t(it->second->out.size() + data.size()) > kMaxQueued) {
      if (error) *error = QStringLiteral("Operation would block");
      return false;
    }
    it->second->out += data;
  }
  wake();
  return true;
}

void PipeServer::disconnect(int connectionId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(connectionId);
    if (it == connections_.end()) return;
    it->second->closing = true;
  }
  wake();
}

int PipeServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(connections_.size());
}

void PipeServer::closeConnection(int id) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    c = it->second;
    connections_.erase(it);
  }
  ::close(c->fd);
  if (handlers_.onDisconnected) handlers_.onDisconnected(id);
}

void PipeServer::run() {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  while (!stopping_) {
    fds.clear();
    ids.clear();
    fds.push_back({listenFd_, POLLIN, 0});
    fds.push_back({wakeFd_, POLLIN, 0});
    std::vector<int> toClose;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [id, c] : connections_) {
        if (c->closing && c->out.isEmpty()) {
          toClose.push_back(id);
          continue;
        }
        short ev = POLLIN;
        if (!c->out.isEmpty()) ev |= POLLOUT;
        fds.push_back({c->fd, ev, 0});
        ids.push_back(id);
      }
    }
    for (int id : toClose) closeConnection(id);
    if (!toClose.empty()) continue;
    if (::poll(fds.data(), nfds_t(fds.size()), 500) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) drainWake(wakeFd_);
    if (fds[0].revents & POLLIN) {
      while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        uid_t uid = uid_t(-1);
        pid_t pid = 0;
        if (!peerUid(fd, &uid, &pid) || !pipePeerAllowed(uid)) {
          platformLog(QStringLiteral("[PipeServer] refused client uid=%1 pid=%2 on %3")
                          .arg(qint64(uid))
                          .arg(pid)
                          .arg(path_),
                      true);
          ::close(fd);
          continue;
        }
        int id;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          id = nextId_++;
          auto c = std::make_shared<Connection>();
          c->fd = fd;
          connections_[id] = c;
        }
        if (handlers_.onConnected) handlers_.onConnected(id);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      const int id = ids[i - 2];
      std::shared_ptr<Connection> c;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        c = it->second;
      }
      bool dead = false;
      if (fds[i].revents & POLLOUT) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ssize_t n = ::send(c->fd, c->out.constData(), size_t(c->out.size()), MSG_NOSIGNAL);
        if (n > 0)
          c->out.remove(0, qsizetype(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
          dead = true;
      }
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        while (true) {
          const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
          if (n > 0) {
            c->in.feed(buf, size_t(n), [&](const QByteArray& line) {
              if (handlers_.onLine) handlers_.onLine(id, QString::fromUtf8(line));
            });
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EINTR)) dead = true;
          break;
        }
      }
      if (dead) closeConnection(id);
    }
  }
  // Disconnect events for what is still open when the server stops.
  std::vector<int> remaining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, c] : connections_) remaining.push_back(id);
  }
  for (int id : remaining) closeConnection(id);
}

// ---------------------------------------------------------------- client

PipeClient::PipeClient() = default;

PipeClient::~PipeClient() { disconnect(); }

bool PipeClient::connect(const QString& pipeName, int timeoutMs, Handlers handlers) {
  disconnect();
  closed_ = false;
  const QString path = pipeSocketPath(pipeName);
  sockaddr_un addr{};
  if (!makeAddress(path, &addr)) {
    platformLog(QStringLiteral("[PipeClient.connect] cannot use socket path %1").arg(path), true);
    return false;
  }
  QDeadlineTimer deadline(qMax(0, timeoutMs));
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      uid_t uid = uid_t(-1);
      if (!peerUid(fd, &uid, nullptr) || !pipePeerAllowed(uid)) {
        platformLog(QStringLiteral("[PipeClient.connect] server of %1 runs as uid %2: refused").arg(pipeName).arg(qint64(uid)),
                    true);
        ::close(fd);
        return false;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      fd_ = fd;
      break;
    }
    const int err = errno;
    ::close(fd);
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  handlers_ = std::move(handlers);
  if (handlers_.onLine || handlers_.onDisconnected) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reader_ = std::thread([this] { readerLoop(); });
  }
  return true;
}

void PipeClient::disconnect() {
  closed_ = true;
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
      reader_.join();
    }
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  handlers_ = {};
}

bool PipeClient::writeAll(const QByteArray& data, int timeoutMs, QString* error) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (fd_ < 0 || closed_) {
    if (error) *error = QStringLiteral("not connected");
    return false;
  }
  QDeadlineTimer deadline(qMax(0, timeoutMs));
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd_, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !deadline.hasExpired()) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
      continue;
    }
    if (error) *error = n < 0 && errno == EAGAIN ? QStringLiteral("Operation would block") : QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

bool PipeClient::sendLine(const QString& text, int timeoutMs, QString* error) {
  return writeAll(text.toUtf8() + "\r\n", timeoutMs, error);
}

bool PipeClient::sendText(const QString& text, int timeoutMs, QString* error) {
  return writeAll(text.toUtf8(), timeoutMs, error);
}

std::optional<QString> PipeClient::readLine(int timeoutMs) {
  if (fd_ < 0 || reader_.joinable()) return std::nullopt;
  QDeadlineTimer deadline(qMax(0, timeoutMs));
  while (true) {
    const qsizetype nl = readBuffer_.indexOf('\n');
    if (nl >= 0) {
      qsizetype end = nl;
      if (end > 0 && readBuffer_.at(end - 1) == '\r') --end;
      const QString line = QString::fromUtf8(readBuffer_.left(end));
      readBuffer_.remove(0, nl + 1);
      return line;
    }
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      readBuffer_.append(buf, qsizetype(n));
      continue;
    }
    if (n == 0) {
      closed_ = true;
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || deadline.hasExpired()) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
  }
}

void PipeClient::readerLoop() {
  while (!closed_) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, 500) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (closed_) return;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.feed(buf, size_t(n), [&](const QByteArray& line) {
          if (handlers_.onLine) handlers_.onLine(QString::fromUtf8(line));
        });
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed_ = true;
        if (handlers_.onDisconnected) handlers_.onDisconnected();
        return;
      }
    }
  }
}

}  // namespace corvane::platform
