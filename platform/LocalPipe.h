#pragma once
// Local pipes: Unix domain sockets in the root's runtime folder (mode 0600), standing in for
// the system's named pipes. A pipe name such as "\\.\pipe\remotepipeservice" or
// "clientremotepipeipworks1234" names the socket file "<name>.sock".
//
// Both ends check the peer's user (SO_PEERCRED): the same user or root; any other peer is
// refused and logged. Messages are lines ended by CR LF: a line split across reads is
// joined, several lines in one read are split; the line end is not part of the text.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::platform {

// Socket path of a pipe name (under runtimeDir()).
QString pipeSocketPath(const QString& pipeName);
// Socket path of a pipe name under the runtime folder of another machine root.
QString pipeSocketPathIn(const QString& machineRoot, const QString& pipeName);

// Removes from the runtime folder the sockets of the pipes named Kind followed by a process id
// other than this process's whose process is gone and on which no server accepts any more
// (connect() refused): what a process killed before it could end in order left. A socket of a
// process that runs, and one that still accepts, stay. Returns how many were removed.
int removeDeadPipeSockets(const QString& Kind);

// May a peer with this uid talk to us? Same user or root.
bool pipePeerAllowed(uid_t peerUid);

// Splits received bytes into lines ended by "\r\n" (a lone "\n" ends a line too, its "\r"
// dropped). Bytes after the last line end wait in the buffer for the next feed; the search
// for the next line end resumes where the previous feed stopped, so a long line arriving in
// many reads is scanned once. A line longer than maxLine bytes is refused as soon as the
// buffer passes that size: feed() returns false, the buffer is released and every later feed
// is refused too (the connection is to be ended).
class LineSplitter {
 public:
  static constexpr size_t kDefaultMaxLine = 64 * 1024 * 1024;
  explicit LineSplitter(size_t maxLine = kDefaultMaxLine) : maxLine_(maxLine) {}
  template <class F>
  bool feed(const char* data, size_t size, F&& onLine) {
    if (refused_) return false;
    // Grows by doubling, but never beyond what the longest line and this read can need.
    const size_t need = size_t(buffer_.size()) + size;
    if (need > size_t(buffer_.capacity()))
      buffer_.reserve(qsizetype(std::min(std::max(need, size_t(buffer_.capacity()) * 2), maxLine_ + 1 + size)));
    buffer_.append(data, qsizetype(size));
    qsizetype start = 0;
    while (true) {
      const qsizetype nl = buffer_.indexOf('\n', scanned_);
      if (nl < 0) break;
      qsizetype end = nl;
      if (end > start && buffer_.at(end - 1) == '\r') --end;
      if (size_t(end - start) > maxLine_) return refuse();
      onLine(buffer_.mid(start, end - start));
      start = nl + 1;
      scanned_ = start;
    }
    if (start > 0) buffer_.remove(0, start);
    scanned_ = buffer_.size();
    // One byte more than the limit may be the "\r" of a line end still to come.
    if (size_t(buffer_.size()) > maxLine_ + 1) return refuse();
    return true;
  }
  const QByteArray& pending() const { return buffer_; }
  bool refused() const { return refused_; }
  size_t maxLine() const { return maxLine_; }

 private:
  bool refuse() {
    refused_ = true;
    buffer_ = QByteArray();
    scanned_ = 0;
    return false;
  }
  QByteArray buffer_;
  qsizetype scanned_ = 0;  // bytes of buffer_ already searched for a line end
  size_t maxLine_;
  bool refused_ = false;
};

// The server: one listening socket, connections numbered from 1, all events raised on the
// server's own thread. sendLine() may be called from any thread; it queues the line for the
// connection and never blocks.
class PipeServer {
 public:
  struct Handlers {
    std::function<void(int connectionId)> onConnected;
    std::function<void(int connectionId, const QString& line)> onLine;
    std::function<void(int connectionId)> onDisconnected;
  };

  PipeServer();
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // The longest line a client may send (bytes, without its end); a client whose line grows
  // past it is refused at once: logged and disconnected. Set before listen().
  void setMaxLineBytes(size_t bytes) { maxLine_ = bytes; }
  // The most clients connected at once; a further client is closed as soon as it is accepted
  // (logged), without a connect event. Set before listen().
  void setMaxConnections(size_t count) { maxConnections_ = count; }
  static constexpr size_t kDefaultMaxConnections = 64;

  // Starts listening on the pipe name. False (with the reason logged) when the socket
  // cannot be made, or another live server holds the name. A name that ends in this process's
  // id (a program's own pipe, "clientremotepipeipworks1234") first removes the sockets that
  // killed processes left of its kind (removeDeadPipeSockets).
  bool listen(const QString& pipeName, Handlers handlers);
  void stop();
  bool isListening() const { return listening_; }
  QString socketPath() const { return path_; }

  // Queues text + CR LF for the connection. False with an error text when the connection is
  // not open ("connection not found") or its queue is full ("would block").
  bool sendLine(int connectionId, const QString& text, QString* error = nullptr);
  // Closes one connection (its disconnect event follows on the server thread).
  void disconnect(int connectionId);
  int connectionCount() const;
  // Bytes of the connection's lines not yet handed to the system (0 when it is not open):
  // once 0, what was sent reaches the client even when this process ends.
  size_t queuedBytes(int connectionId) const;

  // Bytes a connection may have waiting to be written before sendLine refuses.
  static constexpr size_t kMaxQueued = 8 * 1024 * 1024;

 private:
  struct Connection {
    int fd = -1;
    QByteArray out;
    LineSplitter in;
    bool closing = false;
  };
  void run();
  void wake();
  void closeConnection(int id);

  Handlers handlers_;
  size_t maxLine_ = LineSplitter::kDefaultMaxLine;
  size_t maxConnections_ = kDefaultMaxConnections;
  QString path_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;  // guards connections_ and nextId_
  std::map<int, std::shared_ptr<Connection>> connections_;
  int nextId_ = 1;
};

// A client connection to a pipe. Synchronous use (sendLine/readLine), or, with handlers
// given to connect(), a reader thread that raises onLine and onDisconnected.
//
// Any thread may send while another disconnects: disconnect() shuts the socket down, which
// ends a write in progress with an error, and the descriptor is closed only after the last
// writer has left it. A handler may disconnect or destroy its own client: the handler runs to
// its end, no further line is raised, and the reader thread ends on its own.
class PipeClient {
 public:
  struct Handlers {
    std::function<void(const QString& line)> onLine;
    std::function<void()> onDisconnected;
  };

  PipeClient();
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Connects, retrying while the socket is missing or busy, for up to timeoutMs. False with
  // the reason logged when no server answers or the server's user is not allowed.
  bool connect(const QString& pipeName, int timeoutMs, Handlers handlers = {});
  // The same for the socket at that path (a pipe of another machine root).
  bool connectPath(const QString& socketPath, int timeoutMs, Handlers handlers = {});
  bool isConnected() const;
  void disconnect();

  // Writes text + CR LF (or the text alone); waits up to timeoutMs for room in the socket.
  bool sendLine(const QString& text, int timeoutMs = 5000, QString* error = nullptr);
  bool sendText(const QString& text, int timeoutMs = 5000, QString* error = nullptr);
  // Reads the next line (only without a reader thread); nothing on time-out or close.
  std::optional<QString> readLine(int timeoutMs);

 private:
  // One connection: shared by the owner, every writer in progress and the reader thread, so
  // its descriptor and handlers live until the last of them has left.
  struct Link;
  static void readerLoop(const std::shared_ptr<Link>& link);
  std::shared_ptr<Link> link() const;
  bool writeAll(const QByteArray& data, int timeoutMs, QString* error);

  mutable std::mutex stateMutex_;  // guards link_ and reader_
  std::shared_ptr<Link> link_;
  std::thread reader_;
  QByteArray readBuffer_;  // synchronous reads only
};

}  // namespace corvane::platform
