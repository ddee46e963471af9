/*
 * Moves lines of text between processes over Unix stream sockets: a server that handles its
 * clients on one poll thread, and a client that reads either synchronously or through a thread of
 * its own. Other threads never touch a server connection's socket while it runs; they change its
 * queue or closing mark under the mutex and write an eventfd, and the poll loop then sends, closes
 * and calls the handlers. The client keeps its descriptor in a shared Link, so a disconnect can
 * end the traffic while a writer or the reader still holds it. Both ends check the peer's user
 * before a byte is exchanged.
 */
#include "LocalPipe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include "Processes.h"

namespace corvane::platform {

namespace {

bool makeAddress(const QString& path, sockaddr_un* addr) {
  const QByteArray native = QFile::encodeName(path);
  // The path must leave room for the closing zero byte, which the memset below supplies. With the
  // 108 bytes Linux gives sun_path, 107 bytes fit and 108 are refused rather than cut short.
  if (native.isEmpty() || size_t(native.size()) >= sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, native.constData(), size_t(native.size()));
  return true;
}

// Writes uid and pid only on success, which is why callers preset them: a refusal can then still
// be logged.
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
  // Reading an eventfd returns its counter and sets it to zero, so any number of wakes ends in one
  // read and the next one fails. The descriptor must be non-blocking, or that second read would
  // hang.
  while (::read(fd, &v, sizeof v) > 0) {
  }
}

}  // namespace

QString pipeSocketPath(const QString& pipeName) { return objectPath(pipeName, QStringLiteral(".sock")); }

QString pipeSocketPathIn(const QString& machineRoot, const QString& pipeName) {
  const QString file = objectFileName(pipeName);
  // A name that yields no file name gives an empty path, which makeAddress() then refuses.
  return file.isEmpty() ? QString() : joinPath(runtimeDirOf(machineRoot), file + QStringLiteral(".sock"));
}

namespace {

// Whether a server accepts on the socket at that address: only a refused connection says no
// (a full backlog, a socket of a user we may not reach, anything else counts as yes).
bool socketAccepts(const sockaddr_un& addr) {
  // Non-blocking, so that a server with a full backlog fails the probe at once instead of holding
  // it up.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return true;
  const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  return !refused;
}

}  // namespace

int removeDeadPipeSockets(const QString& Kind) {
  const QString kind = objectFileName(Kind);
  const QString folder = runtimeDir();
  const QString suffix = QStringLiteral(".sock");
  // With an empty kind the pattern below would be "*.sock" and match the sockets of every pipe.
  if (kind.isEmpty()) return 0;
  int removed = 0;
  // QDir counts sockets as system files, hence the System filter. The pattern only compares
  // beginning and end; objectProcessId() decides whether a process id stands between them.
  for (const QString& name : QDir(folder).entryList({kind + QLatin1Char('*') + suffix}, QDir::System | QDir::Files)) {
    const qint64 pid = objectProcessId(name, kind, suffix);
    if (pid <= 0 || pid == ::getpid() || processExists(pid)) continue;
    const QString path = joinPath(folder, name);
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    sockaddr_un addr{};
    // The connection attempt comes last, after the file has proved to be a socket. lstat() looks
    // at the entry itself, so a symbolic link is skipped and not followed.
    if (::lstat(native.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || !makeAddress(path, &addr) || socketAccepts(addr))
      continue;
    if (::unlink(native.constData()) == 0) {
      ++removed;
      platformLog(QStringLiteral("[PipeServer.listen] socket of process %1 removed: the process is gone").arg(pid), true);
    }
  }
  return removed;
}

// SO_PEERCRED reports effective ids, so the comparison is with geteuid() and not the real user id.
bool pipePeerAllowed(uid_t peerUid) { return peerUid == ::geteuid() || peerUid == 0; }

// ---------------------------------------------------------------- server

PipeServer::PipeServer() = default;

PipeServer::~PipeServer() { stop(); }

bool PipeServer::listen(const QString& pipeName, Handlers handlers) {
  stop();
  // stop() leaves the flag set after a previous run; the new thread's loop would end at once
  // without this.
  stopping_ = false;
  // A program's own pipe: what killed programs of its kind left goes first.
  if (const QString kind = ownObjectKind(pipeName); !kind.isEmpty()) removeDeadPipeSockets(kind);
  path_ = pipeSocketPath(pipeName);
  sockaddr_un addr{};
  if (!ensureDir(runtimeDir()) || !makeAddress(path_, &addr)) {
    platformLog(QStringLiteral("[PipeServer.listen] cannot use socket path %1").arg(path_), true);
    return false;
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return false;
  const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Kept at once, because the calls that follow may overwrite errno.
  const int bindError = bound == 0 ? 0 : errno;
  if (bindError == EADDRINUSE) {
    // A socket file is there: take it over only when no server answers on it any more.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file outlives its server, so only a connection tells whether one is there. A live
    // server sees this probe as a client that leaves at once.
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
  // The mode is set between bind and listen: until this call connections are refused, so no client
  // gets in under the wider default mode. The 64 limits clients waiting to be accepted, not those
  // connected.
  if (::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // The wake descriptor and the handlers must be in place before the thread starts, since the loop
  // reads them without a lock.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  handlers_ = std::move(handlers);
  listening_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

// Must be called from another thread than the server's own, because it joins that thread. The join
// comes before the closes, so the loop never polls a descriptor number that has been closed or
// given to another file.
void PipeServer::stop() {
  // A listen() that failed has started no thread, so this return also keeps the unlink below away
  // from a socket file that belongs to another server.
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
    // The limit counts the line together with what already waits. With 8388600 bytes queued,
    // "hello" and its line end make 8388607 and pass; two more letters make 8388609, over the
    // 8388608 allowed. A single line above the limit is refused even when the queue is empty.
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
    // Only a mark: the loop closes the connection once its queue is empty, so lines queued earlier
    // still go out. New ones are refused from here on, while lines from the client can still be
    // raised until the close.
    it->second->closing = true;
  }
  wake();
}

int PipeServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(connections_.size());
}

size_t PipeServer::queuedBytes(int connectionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = connections_.find(connectionId);
  return it == connections_.end() ? 0 : size_t(it->second->out.size());
}

// Runs on the server thread without mutex_ held. The entry is erased before the event is raised,
// so inside onDisconnected the id is already unknown to sendLine() and no longer counted; a second
// call for the same id does nothing.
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
  ::pthread_setname_np(::pthread_self(), "PipeServer");
  std::vector<pollfd> fds;
  std::vector<int> ids;
  while (!stopping_) {
    fds.clear();
    ids.clear();
    // Places 0 and 1 are fixed, connections follow from 2 with their ids in step. With connections
    // 4 and 7 open, fds[2] belongs to ids[0] = 4 and fds[3] to ids[1] = 7.
    fds.push_back({listenFd_, POLLIN, 0});
    // poll() ignores a negative descriptor, so the place can stay when there is no eventfd.
    fds.push_back({wakeFd_, POLLIN, 0});
    std::vector<int> toClose;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [id, c] : connections_) {
        if (c->closing && c->out.isEmpty()) {
          // Collected and closed after the walk, because closeConnection() takes the same mutex
          // and erases from this map.
          toClose.push_back(id);
          continue;
        }
        short ev = POLLIN;
        // Asked for only while bytes wait: a socket with room is always writable, and poll() would
        // return at once in every round.
        if (!c->out.isEmpty()) ev |= POLLOUT;
        fds.push_back({c->fd, ev, 0});
        ids.push_back(id);
      }
    }
    for (int id : toClose) closeConnection(id);
    if (!toClose.empty()) continue;
    // Every change (a line to send, a close, the stop) writes the wake descriptor: without one
    // the loop looks again twice a second.
    if (::poll(fds.data(), nfds_t(fds.size()), wakeFd_ >= 0 ? -1 : 500) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Emptied before the connections are looked at again, so a change made after this point leaves
    // the counter set and the next poll() returns immediately.
    if (fds[1].revents & POLLIN) drainWake(wakeFd_);
    if (fds[0].revents & POLLIN) {
      // Takes every waiting client until accept4() fails; the listening socket is non-blocking, so
      // an empty backlog ends the loop.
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
        // Connection numbers start at 1, so 0 still standing after the block means there was no
        // place. With the limit at 64, the 65th client finds 64 < 64 false and is closed.
        int id = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (connections_.size() < maxConnections_) {
            id = nextId_++;
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            c->in = LineSplitter(maxLine_);
            connections_[id] = c;
          }
        }
        if (id == 0) {
          platformLog(QStringLiteral("[PipeServer] refused client pid=%1 on %2: %3 clients connected already")
                          .arg(pid)
                          .arg(path_)
                          .arg(qulonglong(maxConnections_)),
                      true);
          ::close(fd);
          continue;
        }
        // The connection is first polled in the next round, so onConnected comes before any onLine
        // of this id. Handlers run without mutex_, so they may call sendLine() or disconnect().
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
        // Sent under the mutex because sendLine() may grow the same buffer from another thread;
        // the socket is non-blocking, so the lock is not held for a slow client. If 60000 of
        // 100000 bytes are taken, 40000 stay and POLLOUT is asked for again.
        const ssize_t n = ::send(c->fd, c->out.constData(), size_t(c->out.size()), MSG_NOSIGNAL);
        if (n > 0)
          c->out.remove(0, qsizetype(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
          dead = true;
      }
      // A hang-up or error also goes through recv(), which hands over bytes already received
      // before it reports the end.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        // One read per connection and round: a client that writes faster than its lines are
        // handled must not keep the other clients, new ones and the stop waiting. What is left
        // shows as readable in the next round.
        char buf[65536];
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
          // The splitter belongs to this thread alone and needs no lock, which leaves the line
          // handler free to answer on the same connection.
          const bool fits = c->in.feed(buf, size_t(n), [&](const QByteArray& line) {
            if (handlers_.onLine) handlers_.onLine(id, QString::fromUtf8(line));
          });
          if (!fits) {
            platformLog(QStringLiteral("[PipeServer] refused over-long line (more than %1 bytes) conn=%2 on %3")
                            .arg(qulonglong(c->in.maxLine()))
                            .arg(id)
                            .arg(path_),
                        true);
            dead = true;
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          dead = true;
        }
      }
      if (dead) closeConnection(id);
    }
  }
  // Disconnect events for what is still open when the server stops.
  std::vector<int> remaining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids are copied first, since closeConnection() locks and erases by itself. Lines still queued
    // are dropped here; a caller that needs them delivered waits for queuedBytes() to reach 0
    // before stopping.
    for (auto& [id, c] : connections_) remaining.push_back(id);
  }
  for (int id : remaining) closeConnection(id);
}

// ---------------------------------------------------------------- client

struct PipeClient::Link {
  int fd = -1;
  int wakeFd = -1;
  std::atomic<bool> closed{false};
  std::mutex writeMutex;  // one writer at a time
  Handlers handlers;      // fixed once the reader thread runs
  LineSplitter in;        // the reader thread's only

  ~Link() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (fd >= 0) ::close(fd);
  }
  // Ends the connection for everyone who holds it; the descriptor stays open (and cannot be
  // reused by another file) until the last holder lets go.
  void shut() {
    // Set before the shutdown and the wake, so whoever these rouse finds the flag and leaves
    // instead of taking it for the peer's close.
    closed = true;
    ::shutdown(fd, SHUT_RDWR);
    if (wakeFd >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
  }
};

PipeClient::PipeClient() = default;

PipeClient::~PipeClient() { disconnect(); }

std::shared_ptr<PipeClient::Link> PipeClient::link() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return link_;
}

// Without a reader thread, the peer's closing shows here only after readLine() has met the end of
// the stream.
bool PipeClient::isConnected() const {
  const auto l = link();
  return l && !l->closed;
}

bool PipeClient::connect(const QString& pipeName, int timeoutMs, Handlers handlers) {
  return connectPath(pipeSocketPath(pipeName), timeoutMs, std::move(handlers));
}

bool PipeClient::connectPath(const QString& path, int timeoutMs, Handlers handlers) {
  disconnect();
  sockaddr_un addr{};
  if (!makeAddress(path, &addr)) {
    platformLog(QStringLiteral("[PipeClient.connect] cannot use socket path %1").arg(path), true);
    return false;
  }
  auto l = std::make_shared<Link>();
  // Zero or a negative time still makes one attempt, because the deadline is looked at only after
  // a failure.
  QDeadlineTimer deadline(qMax(0, timeoutMs));
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      uid_t uid = uid_t(-1);
      // A server of the wrong user ends the call at once; waiting would not change the answer.
      if (!peerUid(fd, &uid, nullptr) || !pipePeerAllowed(uid)) {
        platformLog(QStringLiteral("[PipeClient.connect] server of %1 runs as uid %2: refused").arg(path).arg(qint64(uid)),
                    true);
        ::close(fd);
        return false;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      // The socket has just been made non-blocking, after the connect. From here on, send and
      // receive calls return at once and the time limits are kept by polling.
      l->fd = fd;
      break;
    }
    const int err = errno;
    ::close(fd);
    // A missing file or a refused connection may mean a server still starting, so these are tried
    // again every 20 ms with a new socket. Other errors, such as a denied permission, end the
    // attempt.
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  l->handlers = std::move(handlers);
  // Held until link_ is stored: a handler raised straight after the thread starts waits for this
  // lock when it sends or disconnects, and then finds the connection in place.
  std::lock_guard<std::mutex> lock(stateMutex_);
  readBuffer_.clear();
  // Either handler is enough to start the reader, and from then on readLine() returns nothing. The
  // thread takes its own reference to the link and never uses the client object, so a handler may
  // destroy the client.
  if (l->handlers.onLine || l->handlers.onDisconnected) {
    l->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reader_ = std::thread([l] { readerLoop(l); });
  }
  link_ = std::move(l);
  return true;
}

void PipeClient::disconnect() {
  std::shared_ptr<Link> l;
  std::thread reader;
  {
    // Both are moved out under the lock, but shut down and joined without it: a handler still
    // running may need the lock to send, and a join holding it would never end. A second call
    // finds nothing left to do.
    std::lock_guard<std::mutex> lock(stateMutex_);
    l = std::move(link_);
    reader = std::move(reader_);
  }
  if (l) l->shut();
  if (reader.joinable()) {
    // From inside a handler the reader is this very thread: it holds its own reference to
    // the connection and ends when the handler returns.
    if (reader.get_id() == std::this_thread::get_id())
      reader.detach();
    else
      reader.join();
  }
}

bool PipeClient::writeAll(const QByteArray& data, int timeoutMs, QString* error) {
  const auto l = link();
  if (!l || l->closed) {
    if (error) *error = QStringLiteral("not connected");
    return false;
  }
  // Held for the whole text, so lines of two threads cannot mix when the socket takes them in
  // pieces. The time limit starts only after this lock is obtained.
  std::lock_guard<std::mutex> lock(l->writeMutex);
  QDeadlineTimer deadline(qMax(0, timeoutMs));
  qsizetype done = 0;
  while (done < data.size()) {
    if (l->closed) {
      if (error) *error = QStringLiteral("not connected");
      return false;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(l->fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !deadline.hasExpired()) {
      // Waits in slices of at most 100 ms, so a close is noticed even if poll() is not roused; 250
      // ms left become about 100, 100 and 50. The lower bound of 1 keeps the loop from spinning.
      pollfd p{l->fd, POLLOUT, 0};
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
  // Adds no line end: the peer sees a line only once the caller has sent one.
  return writeAll(text.toUtf8(), timeoutMs, error);
}

std::optional<QString> PipeClient::readLine(int timeoutMs) {
  std::shared_ptr<Link> l;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!link_ || reader_.joinable()) return std::nullopt;
    l = link_;
  }
  QDeadlineTimer deadline(qMax(0, timeoutMs));
  while (true) {
    // The buffer is searched before the socket is touched, so lines already received are returned
    // even after the close. From "a\r\nb\r\n", nl is 2 and end 1: "a" is returned, three bytes go,
    // and "b" needs no read next time. A part of a line stays here over a time-out.
    const qsizetype nl = readBuffer_.indexOf('\n');
    if (nl >= 0) {
      qsizetype end = nl;
      if (end > 0 && readBuffer_.at(end - 1) == '\r') --end;
      const QString line = QString::fromUtf8(readBuffer_.left(end));
      readBuffer_.remove(0, nl + 1);
      return line;
    }
    if (l->closed) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(l->fd, buf, sizeof buf, 0);
    if (n > 0) {
      readBuffer_.append(buf, qsizetype(n));
      continue;
    }
    if (n == 0) {
      l->closed = true;
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || deadline.hasExpired()) return std::nullopt;
    pollfd p{l->fd, POLLIN, 0};
    ::poll(&p, 1, int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
  }
}

void PipeClient::readerLoop(const std::shared_ptr<Link>& link) {
  ::pthread_setname_np(::pthread_self(), "PipeReader");
  Link& l = *link;
  while (!l.closed) {
    pollfd p[2] = {{l.fd, POLLIN, 0}, {l.wakeFd, POLLIN, 0}};
    // The close writes the wake descriptor: without one the loop looks again twice a second.
    if (::poll(p, 2, l.wakeFd >= 0 ? -1 : 500) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Reached when disconnect() woke the thread: closing on one's own side raises no
    // onDisconnected.
    if (l.closed) return;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = ::recv(l.fd, buf, sizeof buf, 0);
      bool refused = false;
      if (n > 0) {
        refused = !l.in.feed(buf, size_t(n), [&](const QByteArray& line) {
          // A handler that disconnected ends the delivery, also of the lines of this read.
          if (l.closed || !l.handlers.onLine) return;
          // An exception leaving a thread's function would end the process, so it stops here and
          // the next lines are still delivered.
          try {
            l.handlers.onLine(QString::fromUtf8(line));
          } catch (...) {
            platformLog(QStringLiteral("[PipeClient.readerLoop] a line handler raised an exception"), true);
          }
        });
        if (refused) platformLog(QStringLiteral("[PipeClient.readerLoop] refused over-long line: disconnected"), true);
      }
      if (refused || (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
        if (refused) ::shutdown(l.fd, SHUT_RDWR);
        // The exchange settles a race with disconnect(): if the flag was already set, the event is
        // not raised.
        if (l.closed.exchange(true)) return;
        try {
          if (l.handlers.onDisconnected) l.handlers.onDisconnected();
        } catch (...) {
          platformLog(QStringLiteral("[PipeClient.readerLoop] the disconnect handler raised an exception"), true);
        }
        return;
      }
    }
  }
}

}  // namespace corvane::platform
