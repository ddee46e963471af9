#include <QFile>
#include <QStringList>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LocalPipe.h"
#include "MachineRoot.h"
#include "PlatformLog.h"
#include "TempRoot.h"

using namespace corvane::platform;

namespace {

// Records the server's events; waits for them with a time-out.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  QStringList events;

  PipeServer::Handlers handlers() {
    PipeServer::Handlers h;
    h.onConnected = [this](int id) { add(QStringLiteral("connect %1").arg(id)); };
    h.onLine = [this](int id, const QString& line) { add(QStringLiteral("line %1 %2").arg(id).arg(line)); };
    h.onDisconnected = [this](int id) { add(QStringLiteral("disconnect %1").arg(id)); };
    return h;
  }
  void add(const QString& e) {
    std::lock_guard<std::mutex> lock(m);
    events << e;
    cv.notify_all();
  }
  bool waitFor(int count, int ms = 5000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events.size() >= count; });
  }
  QStringList snapshot() {
    std::lock_guard<std::mutex> lock(m);
    return events;
  }
};

int rawConnect(const QByteArray& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(LineSplitter, JoinsSplitLinesAndSplitsJoinedOnes) {
  struct Case {
    QList<QByteArray> reads;
    QStringList lines;
    QByteArray pending;
  };
  const QList<Case> cases = {
      {{"abc", "def\r\n"}, {QStringLiteral("abcdef")}, ""},
      {{"a\r\nb\r\nc"}, {QStringLiteral("a"), QStringLiteral("b")}, "c"},
      {{"a\r", "\nb\r\n"}, {QStringLiteral("a"), QStringLiteral("b")}, ""},  // CR LF split between reads
      {{"\r\n"}, {QString()}, ""},
      {{"x\ny\r\n"}, {QStringLiteral("x"), QStringLiteral("y")}, ""},
      {{"no end"}, {}, "no end"},
  };
  for (const Case& c : cases) {
    LineSplitter s;
    QStringList got;
    for (const QByteArray& r : c.reads)
      s.feed(r.constData(), size_t(r.size()), [&](const QByteArray& l) { got << QString::fromUtf8(l); });
    EXPECT_EQ(got, c.lines) << c.reads.join('|').toStdString();
    EXPECT_EQ(s.pending(), c.pending);
  }
}

TEST(LineSplitter, ALineWithoutEndIsRefusedAsSoonAsItPassesTheLimit) {
  constexpr size_t kLimit = 4 * 1024 * 1024;
  constexpr size_t kRead = 65536;
  LineSplitter s(kLimit);
  const QByteArray chunk(qsizetype(kRead), 'x');
  size_t fed = 0;
  int lines = 0;
  bool fits = true;
  qsizetype mostHeld = 0;
  while (fits && fed < 5 * 1024 * 1024) {
    fits = s.feed(chunk.constData(), kRead, [&](const QByteArray&) { ++lines; });
    fed += kRead;
    mostHeld = std::max(mostHeld, s.pending().capacity());
  }
  EXPECT_FALSE(fits);
  EXPECT_EQ(lines, 0);
  // Refused with the first read that took the line past the limit, never later.
  EXPECT_EQ(fed, kLimit + kRead);
  EXPECT_LE(size_t(mostHeld), kLimit + kRead + 1);
  EXPECT_TRUE(s.pending().isEmpty());
  EXPECT_EQ(s.pending().capacity(), 0);
  // Once refused, a line end does not bring the splitter back.
  EXPECT_FALSE(s.feed("\r\n", 2, [&](const QByteArray&) { ++lines; }));
  EXPECT_EQ(lines, 0);
}

TEST(LineSplitter, LinesUpToTheLimitPassAndLongerCompleteOnesAreRefused) {
  struct Case {
    const char* name;
    QList<QByteArray> reads;
    bool fits;
    QStringList lines;
  };
  const QList<Case> cases = {
      {"exactly the limit, CR of its end in the next read", {"abcdefgh\r", "\n"}, true, {QStringLiteral("abcdefgh")}},
      {"exactly the limit in one read", {"abcdefgh\r\nz"}, true, {QStringLiteral("abcdefgh")}},
      {"one byte over, end in the same read", {"abcdefghi\r\n"}, false, {}},
      {"lines before an over-long one are delivered", {"ab\r\nabcdefghi\n"}, false, {QStringLiteral("ab")}},
      {"split over four reads, delivered once", {"a", "bc", "d\r", "\n"}, true, {QStringLiteral("abcd")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter s(8);
    QStringList got;
    bool fits = true;
    for (const QByteArray& r : c.reads)
      fits = s.feed(r.constData(), size_t(r.size()), [&](const QByteArray& l) { got << QString::fromUtf8(l); }) && fits;
    EXPECT_EQ(fits, c.fits);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(LocalPipe, LinesBothWaysSplitAndJoinedAndSocketModes) {
  corvane::test::TempRoot root;
  Recorder rec;
  PipeServer server;
  ASSERT_TRUE(server.listen(QStringLiteral("\\\\.\\pipe\\remotepipeservice"), rec.handlers()));
  EXPECT_EQ(server.socketPath(), joinPath(runtimeDir(), QStringLiteral("remotepipeservice.sock")));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(server.socketPath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(runtimeDir()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u);

  PipeClient client;
  ASSERT_TRUE(client.connect(QStringLiteral("remotepipeservice"), 2000));
  ASSERT_TRUE(rec.waitFor(1));
  ASSERT_TRUE(client.sendText(QStringLiteral("{\"command\":")));
  ::usleep(50 * 1000);
  ASSERT_TRUE(client.sendText(QStringLiteral("\"WAKEUPNEO\"}\r\nsecond\r\nthird")));
  ASSERT_TRUE(client.sendText(QStringLiteral(" line\r\n")));
  ASSERT_TRUE(rec.waitFor(4));
  EXPECT_EQ(rec.snapshot(), QStringList({QStringLiteral("connect 1"), QStringLiteral("line 1 {\"command\":\"WAKEUPNEO\"}"),
                                         QStringLiteral("line 1 second"), QStringLiteral("line 1 third line")}));

  EXPECT_TRUE(server.sendLine(1, QStringLiteral("to the client")));
  EXPECT_TRUE(server.sendLine(1, QStringLiteral("äöü")));
  EXPECT_EQ(client.readLine(3000), QStringLiteral("to the client"));
  EXPECT_EQ(client.readLine(3000), QStringLiteral("äöü"));
  QString error;
  EXPECT_FALSE(server.sendLine(77, QStringLiteral("x"), &error));
  EXPECT_EQ(error, QStringLiteral("connection not found"));

  client.disconnect();
  ASSERT_TRUE(rec.waitFor(5));
  EXPECT_EQ(rec.snapshot().last(), QStringLiteral("disconnect 1"));

  // A second server for the same name is refused while the first runs; once it is gone
  // the name is free again.
  PipeServer second;
  EXPECT_FALSE(second.listen(QStringLiteral("remotepipeservice"), {}));
  server.stop();
  EXPECT_TRUE(second.listen(QStringLiteral("remotepipeservice"), {}));
}

TEST(LocalPipe, ClientWithReaderThreadAndServerEnd) {
  corvane::test::TempRoot root;
  Recorder rec;
  auto server = std::make_unique<PipeServer>();
  ASSERT_TRUE(server->listen(QStringLiteral("desktopviewerpipe42"), rec.handlers()));
  Recorder clientRec;
  PipeClient client;
  PipeClient::Handlers h;
  h.onLine = [&](const QString& l) { clientRec.add(l); };
  h.onDisconnected = [&] { clientRec.add(QStringLiteral("gone")); };
  ASSERT_TRUE(client.connect(QStringLiteral("desktopviewerpipe42"), 2000, h));
  ASSERT_TRUE(rec.waitFor(1));
  server->sendLine(1, QStringLiteral("{\"command\":\"GOFOGRD\"}"));
  ASSERT_TRUE(clientRec.waitFor(1));
  server.reset();
  ASSERT_TRUE(clientRec.waitFor(2));
  EXPECT_EQ(clientRec.snapshot(), QStringList({QStringLiteral("{\"command\":\"GOFOGRD\"}"), QStringLiteral("gone")}));
  // No server: connecting fails after the time-out.
  PipeClient late;
  EXPECT_FALSE(late.connect(QStringLiteral("desktopviewerpipe42"), 100));
}

TEST(LocalPipe, KilledClientRaisesDisconnect) {
  corvane::test::TempRoot root;
  Recorder rec;
  PipeServer server;
  ASSERT_TRUE(server.listen(QStringLiteral("clientremotepipeipworks7"), rec.handlers()));
  const QByteArray path = QFile::encodeName(server.socketPath());
  pid_t child = ::fork();
  if (child == 0) {
    const int fd = rawConnect(path);
    if (fd >= 0) [[maybe_unused]] ssize_t n = ::write(fd, "partial", 7);
    while (true) ::pause();
  }
  ASSERT_TRUE(rec.waitFor(1));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(rec.waitFor(2));
  // The unfinished line of the dead client is not delivered as a line.
  EXPECT_EQ(rec.snapshot(), QStringList({QStringLiteral("connect 1"), QStringLiteral("disconnect 1")}));
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST(LocalPipe, RefusesAClientOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  corvane::test::TempRoot root;
  QStringList logged;
  std::mutex logMutex;
  setLogSink([&](const QString& text, bool) {
    std::lock_guard<std::mutex> lock(logMutex);
    logged << text;
  });
  Recorder rec;
  PipeServer server;
  ASSERT_TRUE(server.listen(QStringLiteral("clientremotepipeipworks9"), rec.handlers()));
  const QByteArray path = QFile::encodeName(server.socketPath());

  // As created, the folder and socket keep other users out altogether. Open them up to
  // show that the server itself checks the peer as well.
  for (bool opened : {false, true}) {
    if (opened) {
      ::chmod(QFile::encodeName(machineRoot()).constData(), 0755);
      ::chmod(QFile::encodeName(runtimeDir()).constData(), 0755);
      ::chmod(path.constData(), 0666);
    }
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const int fd = rawConnect(path);
      if (fd < 0) ::_exit(0);  // could not even connect
      ::send(fd, "{\"command\":\"TERMINATE\"}\r\n", 25, MSG_NOSIGNAL);
      char c;
      const ssize_t n = ::read(fd, &c, 1);  // the server closes at once
      ::_exit(n > 0 ? 2 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opened=" << opened;
  }
  // Each child read the end of its stream, so the server had refused it (and logged it) already.
  EXPECT_TRUE(rec.snapshot().isEmpty()) << rec.snapshot().join(QLatin1Char(';')).toStdString();
  {
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_TRUE(logged.join(QLatin1Char('\n')).contains(QStringLiteral("refused client uid=65534")));
  }
  setLogSink({});
}

TEST(LocalPipe, SocketOfAKilledServerIsTakenOver) {
  corvane::test::TempRoot root;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    PipeServer s;
    const bool ok = s.listen(QStringLiteral("QXFGPBpipeipworks55"), {});
    [[maybe_unused]] ssize_t n = ::write(ready[1], ok ? "1" : "0", 1);
    while (true) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(QFile::exists(pipeSocketPath(QStringLiteral("QXFGPBpipeipworks55"))));  // left behind
  Recorder rec;
  PipeServer server;
  ASSERT_TRUE(server.listen(QStringLiteral("QXFGPBpipeipworks55"), rec.handlers()));
  PipeClient client;
  ASSERT_TRUE(client.connect(QStringLiteral("QXFGPBpipeipworks55"), 2000));
  ASSERT_TRUE(client.sendLine(QStringLiteral("{\"command\":\"COMMANDLINE\"}")));
  ASSERT_TRUE(rec.waitFor(2));
  EXPECT_EQ(rec.snapshot().last(), QStringLiteral("line 1 {\"command\":\"COMMANDLINE\"}"));
}

// A process id that no process has any more: a child that ended and was reaped.
pid_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A socket file at the pipe's path; with Accepting, a server listens on it (its descriptor is
// returned), otherwise the file stays with nobody behind it, as a killed server leaves it.
int socketFile(const QString& Pipe, bool Accepting) {
  const QByteArray path = QFile::encodeName(pipeSocketPath(Pipe));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (Accepting && ::listen(fd, 4) != 0)) {
    ::close(fd);
    return -1;
  }
  if (Accepting) return fd;
  ::close(fd);
  return 0;
}

// A program's own pipe (its kind and its process id) removes the sockets that killed programs
// of its kind left: only those whose process is gone and on which nobody accepts.
TEST(LocalPipe, AProgramsOwnPipeRemovesTheSocketsKilledProgramsOfItsKindLeft) {
  corvane::test::TempRoot root;
  ASSERT_TRUE(ensureDir(runtimeDir()));
  const QString kind = QStringLiteral("QXFGPBpipeipworks");
  const QString gone = QString::number(goneProcess()), goneToo = QString::number(goneProcess()),
                goneThird = QString::number(goneProcess());
  const QString running = QString::number(::getppid());
  struct Case {
    const char* what;
    QString pipe;
    bool socket, accepting, stays;
  };
  const Case cases[] = {
      {"its kind, its process gone, nobody accepting", kind + gone, true, false, false},
      {"its kind, its process gone, a server accepting", kind + goneToo, true, true, true},
      {"its kind, its process running (between bind and listen), nobody accepting", kind + running, true, false, true},
      {"another kind, its process gone, nobody accepting", QStringLiteral("desktopviewerpipe") + gone, true, false, true},
      {"a file that is no socket, its process gone", kind + goneThird, false, false, true},
  };
  std::vector<int> servers;
  for (const Case& c : cases) {
    if (c.socket) {
      const int fd = socketFile(c.pipe, c.accepting);
      ASSERT_GE(fd, 0) << c.what;
      if (fd > 0) servers.push_back(fd);
    } else {
      QFile f(pipeSocketPath(c.pipe));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.what;
    }
  }
  // A pipe not named with this process's id removes nothing; the program's own one does.
  for (const QString& pipe : {kind + QStringLiteral("1"), kind + QString::number(::getpid())}) {
    PipeServer server;
    ASSERT_TRUE(server.listen(pipe, {}));
    const bool own = pipe.endsWith(QString::number(::getpid()));
    for (const Case& c : cases)
      EXPECT_EQ(QFile::exists(pipeSocketPath(c.pipe)), c.stays || !own) << c.what << (own ? ", own pipe" : "");
  }
  for (const int fd : servers) ::close(fd);
}

TEST(LocalPipe, HandlersThatDisconnectOrDestroyTheirClient) {
  corvane::test::TempRoot root;
  Recorder rec;
  PipeServer server;
  ASSERT_TRUE(server.listen(QStringLiteral("desktopviewerpipe43"), rec.handlers()));

  // onLine disconnects its own client: the handler runs to its end with its captures intact,
  // the second line of the same read is not delivered and no disconnect event follows.
  Recorder clientRec;
  auto client = std::make_unique<PipeClient>();
  const std::string tag(200, 'x');  // on the heap, captured by value
  PipeClient::Handlers h;
  h.onLine = [&clientRec, &client, tag](const QString& l) {
    client->disconnect();
    clientRec.add(l + QString::number(tag.size()));
  };
  h.onDisconnected = [&clientRec, tag] { clientRec.add(QStringLiteral("gone") + QString::number(tag.size())); };
  ASSERT_TRUE(client->connect(QStringLiteral("desktopviewerpipe43"), 2000, h));
  ASSERT_TRUE(rec.waitFor(1));
  ASSERT_TRUE(server.sendLine(1, QStringLiteral("one\r\ntwo")));
  ASSERT_TRUE(clientRec.waitFor(1));
  ASSERT_TRUE(rec.waitFor(2));  // the server saw the client go
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(clientRec.snapshot(), QStringList({QStringLiteral("one200")}));

  // The same object connects again and serves its new handlers.
  Recorder again;
  PipeClient::Handlers h2;
  h2.onLine = [&again](const QString& l) { again.add(l); };
  ASSERT_TRUE(client->connect(QStringLiteral("desktopviewerpipe43"), 2000, h2));
  ASSERT_TRUE(rec.waitFor(3));
  ASSERT_TRUE(server.sendLine(2, QStringLiteral("three")));
  ASSERT_TRUE(again.waitFor(1));
  EXPECT_EQ(again.snapshot(), QStringList({QStringLiteral("three")}));

  // onDisconnected destroys the client object that raised it.
  std::mutex m;
  std::condition_variable cv;
  bool destroyed = false;
  PipeClient::Handlers h3;
  h3.onDisconnected = [&, tag] {
    client.reset();
    std::lock_guard<std::mutex> lock(m);
    destroyed = !tag.empty();
    cv.notify_all();
  };
  ASSERT_TRUE(client->connect(QStringLiteral("desktopviewerpipe43"), 2000, h3));
  ASSERT_TRUE(rec.waitFor(5));  // disconnect 2, connect 3
  server.disconnect(3);
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed; }));
}

TEST(LocalPipe, DisconnectWhileAnotherThreadWritesALargeText) {
  corvane::test::TempRoot root;
  ASSERT_TRUE(ensureDir(runtimeDir()));
  // A server that accepts and never reads: the writer blocks once the socket is full.
  const QByteArray path = QFile::encodeName(pipeSocketPath(QStringLiteral("slowreader")));
  const int listenFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listenFd, 4), 0);

  PipeClient client;
  ASSERT_TRUE(client.connect(QStringLiteral("slowreader"), 2000));
  const int peer = ::accept(listenFd, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool sent = true;
  QString error;
  std::thread writer([&] {
    QString e;
    const bool ok = client.sendText(QString(32 * 1024 * 1024, QLatin1Char('a')), 60000, &e);
    std::lock_guard<std::mutex> lock(m);
    sent = ok;
    error = e;
    done = true;
    cv.notify_all();
  });
  // Wait until the writer's bytes arrive, so it is inside its write loop.
  pollfd p{peer, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  client.disconnect();
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
  }
  writer.join();
  EXPECT_FALSE(sent);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(client.isConnected());
  // The peer sees the end of the stream after what was written.
  char buf[65536];
  ssize_t n;
  size_t total = 0;
  while ((n = ::read(peer, buf, sizeof buf)) > 0) total += size_t(n);
  EXPECT_EQ(n, 0);
  EXPECT_GT(total, 0u);
  EXPECT_LT(total, size_t(32 * 1024 * 1024));
  ::close(peer);
  ::close(listenFd);
}

// A client that writes faster than its lines are handled keeps the server reading its lines,
// but not from the other clients: a client connecting meanwhile is taken and its line handled.
TEST(LocalPipe, AClientThatFloodsTheServerLeavesRoomForTheOthers) {
  corvane::test::TempRoot root;
  Recorder rec;
  std::atomic<int> flooded{0};
  PipeServer::Handlers h;
  h.onConnected = [&](int id) { rec.add(QStringLiteral("connect %1").arg(id)); };
  h.onLine = [&](int id, const QString& line) {
    if (line.startsWith(QLatin1String("flood"))) {
      ++flooded;
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a handler slower than the writer
    } else
      rec.add(QStringLiteral("line %1 %2").arg(id).arg(line));
  };
  PipeServer server;
  ASSERT_TRUE(server.listen(QStringLiteral("floodedpipe"), h));
  const QByteArray path = QFile::encodeName(server.socketPath());
  const int flooder = rawConnect(path);
  ASSERT_GE(flooder, 0);
  ASSERT_TRUE(rec.waitFor(1));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string lines = [] {
      std::string s;
      for (int i = 0; i < 64; ++i) s += "flood" + std::string(1000, 'x') + "\r\n";
      return s;
    }();
    while (!stop.load())
      if (::send(flooder, lines.data(), lines.size(), MSG_NOSIGNAL) < 0) break;
  });
  // The server is taken up by the flood (more lines handled than one read brings) before the
  // other client comes.
  for (int waited = 0; flooded.load() < 200 && waited < 30000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(flooded.load(), 200);
  PipeClient other;
  const bool connected = other.connectPath(server.socketPath(), 5000, {});
  const bool sent = connected && other.sendLine(QStringLiteral("hello"), 5000);
  const bool handled = sent && rec.waitFor(3, 10000);
  stop = true;
  ::shutdown(flooder, SHUT_RDWR);
  writer.join();
  ::close(flooder);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(handled) << rec.snapshot().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(rec.snapshot().contains(QStringLiteral("line 2 hello"))) << rec.snapshot().join(QLatin1Char('|')).toStdString();
}

// What the server queued for a client counts until the system has taken it: a client that
// reads nothing holds the bytes beyond the socket's room in the queue; once it reads they go,
// and with the queue empty, the server's end leaves every sent byte with the client.
TEST(LocalPipe, QueuedBytesCountWhatTheSystemHasNotTakenYet) {
  corvane::test::TempRoot root;
  Recorder rec;
  PipeServer server;
  ASSERT_TRUE(server.listen(QStringLiteral("queuedpipe"), rec.handlers()));
  const int client = rawConnect(QFile::encodeName(server.socketPath()));
  ASSERT_GE(client, 0);
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(server.queuedBytes(1), 0u);
  EXPECT_EQ(server.queuedBytes(77), 0u);  // no such connection

  const QString line(4 * 1024 * 1024, QLatin1Char('q'));  // more than a socket takes unread
  ASSERT_TRUE(server.sendLine(1, line));
  ASSERT_TRUE(server.sendLine(1, QStringLiteral("last")));
  EXPECT_GT(server.queuedBytes(1), 0u);

  const size_t expected = size_t(line.size()) + 2 + 4 + 2;
  QByteArray got;
  char buf[65536];
  for (int i = 0; i < 20000 && server.queuedBytes(1) > 0; ++i) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 10) == 1) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, n);
    }
  }
  EXPECT_EQ(server.queuedBytes(1), 0u);
  server.stop();
  ssize_t n;
  while ((n = ::read(client, buf, sizeof buf)) > 0) got.append(buf, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(size_t(got.size()), expected);
  EXPECT_TRUE(got.endsWith("\r\nlast\r\n"));
  ::close(client);
}
