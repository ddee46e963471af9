#include <QFile>
#include <QStringList>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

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
  ::usleep(100 * 1000);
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
