// The window's line to its service, against a fake service on a pipe of a test root, and the
// service's own end of the pipe.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Clock.h"
#include "LocalPipe.h"
#include "MachineRoot.h"
#include "../host/HostTestSupport.h"
#include "ServiceTestSupport.h"
#include "TempRoot.h"
#include "UN_HostVars.h"
#include "UN_ServicePipe.h"

namespace pf = corvane::platform;
using corvane::test::FakeService;
using corvane::test::TempRoot;
using corvane::test::waitFor;

namespace {

// Taken from the client class, so the ends that the tests open themselves use the same name it
// connects to.
const QString kPipe = QString::fromLatin1(CPipeToService::kPipeName);

// A clock whose time moves 50 ms with each sleep; the first sleep waits (bounded) until the
// pipe client has received a line, so the reply is in before the time runs out.
class SteppedClock : public pf::Clock {
 public:
  explicit SteppedClock(std::function<bool()> replyIn) : replyIn_(std::move(replyIn)) {}
  int64_t steadyMs() override { return now_.load(); }
  int64_t utcMs() override { return now_.load(); }
  // Apart from the first call no real time passes: the clock only adds what was asked for, so from
  // 1000 a sleep of 50 gives 1050. When no line comes within 10 seconds the time still moves on,
  // and the test's own check of the line count then fails.
  void sleepMs(int ms) override {
    if (!waited_) {
      waited_ = true;
      waitFor(replyIn_, 10000);
    }
    now_ += ms;
  }

 private:
  std::function<bool()> replyIn_;
  bool waited_ = false;
  std::atomic<int64_t> now_{1000};
};

class ServicePipe : public ::testing::Test {
 protected:
  // These globals are shared by the whole process, so each test sets them anew; 4242 is the pid
  // expected later in the close line.
  void SetUp() override {
    GV_OwnPid = 4242;
    GV_bServiceActionDone = false;
  }
  TempRoot root_;
};

}  // namespace

TEST_F(ServicePipe, ActDoneEndsTheCloseWait) {
  FakeService service(QStringLiteral("{\"command\":\"ACTDONE\"}"));
  CPipeToService pipe;
  const int64_t waited = pipe.SendCloseMessaggeToService();
  EXPECT_TRUE(GV_bServiceActionDone.load());
  // Staying strictly below the cap shows that the reply ended the wait, not the time running out.
  EXPECT_LT(waited, CPipeToService::kCloseWaitMs);
  EXPECT_EQ(service.lines(), QStringList{QStringLiteral("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"4242\"}")});
}

TEST_F(ServicePipe, AnotherReplyDoesNotEndItAndTheWaitIsCapped) {
  FakeService service(QStringLiteral("{\"command\":\"NOTDONE\"}"));
  // The clock must exist before the pipe that takes it, yet it asks that pipe for its line count.
  // The pointer bridges this: it stays null until the pipe is built, and the lambda checks for
  // that.
  CPipeToService* self = nullptr;
  auto clock = std::make_shared<SteppedClock>([&] { return self && self->LinesReceived() > 0; });
  CPipeToService pipe(clock);
  self = &pipe;
  GV_bServiceActionDone = true;  // a stale answer of an earlier command does not count
  const int64_t waited = pipe.SendCloseMessaggeToService();
  EXPECT_EQ(pipe.LinesReceived(), 1);
  EXPECT_FALSE(GV_bServiceActionDone.load());
  // Had the stale true not been cleared before the wait, the wait would have ended early and
  // failed here. Time moves in steps, so the cap may be noticed up to one step of 50 ms late.
  EXPECT_GE(waited, CPipeToService::kCloseWaitMs);
  EXPECT_LE(waited, CPipeToService::kCloseWaitMs + 50);
}

TEST_F(ServicePipe, ModeChangeIsSentWithoutWaiting) {
  FakeService service{QString()};  // never answers
  CPipeToService pipe;
  GV_bServiceActionDone = true;
  EXPECT_TRUE(pipe.SendChangeModeToService(false));
  // The fake never answers, so only the send itself can have cleared the flag.
  EXPECT_FALSE(GV_bServiceActionDone.load());
  EXPECT_TRUE(pipe.SendChangeModeToService(true));
  // The fake takes the lines in on its own side, so both must have arrived before their text and
  // order are compared.
  ASSERT_TRUE(waitFor([&] { return service.lines().size() == 2; }));
  EXPECT_EQ(service.lines(), (QStringList{QStringLiteral("{\"command\":\"MUTLIUSER\",\"state\":\"0\"}"),
                                          QStringLiteral("{\"command\":\"MUTLIUSER\",\"state\":\"1\"}")}));
}

TEST_F(ServicePipe, WithoutAServiceNothingWaits) {
  CPipeToService pipe;
  EXPECT_FALSE(pipe.SendChangeModeToService(true));
  // A line that cannot be sent is not waited for: the result is 0, not the cap.
  EXPECT_EQ(pipe.SendCloseMessaggeToService(), 0);
  EXPECT_FALSE(pipe.Connected());
}

TEST_F(ServicePipe, OnlyAnActDoneCommandCounts) {
  struct Case {
    const char* text;
    bool done;
  } cases[] = {{"{\"command\":\"ACTDONE\"}", true},
               {"{\"command\":\"ACTDONE\",\"extra\":\"1\"}", true},
               {"", false},
               {"{\"command\":\"actdone\"}", false},
               {"{\"cmd\":\"ACTDONE\"}", false},
               {"[\"ACTDONE\"]", false},
               {"{\"command\":1}", false},
               {"ACTDONE", false}};
  CPipeToService pipe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GV_bServiceActionDone = false;
    // The handler is called directly, so no service is needed. The match is exact: an object whose
    // "command" is the string ACTDONE in capitals. Further fields do no harm, while another key, a
    // number, an array or bare text leaves the flag false.
    pipe.CPipeToServiceDataIn(QString::fromLatin1(c.text));
    EXPECT_EQ(GV_bServiceActionDone.load(), c.done);
  }
}

TEST_F(ServicePipe, TheServiceEndCarriesOutAndAnswersEachCommand) {
  std::mutex m;
  QStringList calls;
  // The lock lets the actions run on a thread other than the test's.
  auto record = [&](const QString& s) {
    std::lock_guard<std::mutex> lock(m);
    calls << s;
  };
  TServicePipeActions a;
  a.CloseInstances = [&](int64_t caller) { record(QStringLiteral("close %1").arg(caller)); };
  a.SetMultiUser = [&](bool on) { record(QStringLiteral("multiuser %1").arg(on)); };
  a.StartInSession = [&](int64_t pid, int32_t session) { record(QStringLiteral("start %1 %2").arg(pid).arg(session)); };
  // Declared after everything the actions capture, so it is destroyed before them.
  TServicePipeEnd end;
  ASSERT_TRUE(end.Start(a));
  pf::PipeClient client;
  ASSERT_TRUE(client.connect(kPipe, 5000));
  const QStringList lines{QStringLiteral("not json"), QStringLiteral("{\"command\":\"UNKNOWN\"}"),
                          QStringLiteral("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"77\"}"),
                          QStringLiteral("{\"command\":\"MUTLIUSER\",\"state\":\"1\"}"),
                          QStringLiteral("{\"command\":\"STARTINSESSION\",\"killpid\":\"88\",\"session\":\"2\"}")};
  for (const QString& l : lines) ASSERT_TRUE(client.sendLine(l));
  // Five lines go out but three answers are read: the first two lines call no action. Comparing
  // the calls right after the third answer relies on each action having run before its ACTDONE is
  // sent.
  for (int i = 0; i < 3; ++i) {
    const auto answer = client.readLine(10000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QStringLiteral("{\"command\":\"ACTDONE\"}"));
  }
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(calls, (QStringList{QStringLiteral("close 77"), QStringLiteral("multiuser 1"), QStringLiteral("start 88 2")}));
}

// A program that does not run as root, where systemd runs the service (as root): its line goes
// to the service's pipe in root's machine root, the one CORVANE_ADMIN_ROOT names (the service
// sets it to its own for the programs it starts), not to one in the program's own root.
TEST_F(ServicePipe, AProgramOfAnotherUserReachesTheServicesPipeInRootsMachineRoot) {
  ASSERT_EQ(::geteuid(), 0u) << "runs a client as another user";
  constexpr uid_t kPerson = 65534;
  ::chmod(QFile::encodeName(root_.path()).constData(), 0755);
  const QString serviceRoot = root_.makeSibling(QStringLiteral("service"));
  const QString own = root_.makeSibling(QStringLiteral("person"));
  ASSERT_EQ(::chown(QFile::encodeName(own).constData(), kPerson, kPerson), 0);
  // The service's end: a socket of root's, open to every user, as the service program's is.
  const QString socketPath = pf::pipeSocketPathIn(serviceRoot, kPipe);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(socketPath).absolutePath()));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(socketPath);
  // Strictly less, so that the zeroed address keeps a null byte after the path.
  ASSERT_LT(size_t(native.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Connecting to a socket file needs write permission on it, which the umask may have taken from
  // other users at the bind.
  ASSERT_EQ(::chmod(native.constData(), 0666), 0);
  // Listening before the fork lets the kernel queue the child's connection, so the child can
  // connect, write and exit before the parent accepts.
  ASSERT_EQ(::listen(server, 4), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Groups go first and the user id last, since without root's id the groups could no longer be
  // changed. The child leaves through _exit, so it runs none of the parent's cleanup; 3 means the
  // ids could not be changed, 1 that the line was not sent.
  if (child == 0) {
    // The person's program, with its own machine root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kPerson, kPerson, kPerson) != 0 || ::setresuid(kPerson, kPerson, kPerson) != 0)
      ::_exit(3);
    ::setenv(pf::kRootEnvVar, QFile::encodeName(own).constData(), 1);
    ::setenv(pf::kAdminRootEnvVar, QFile::encodeName(serviceRoot).constData(), 1);
    ::unsetenv("CORVANE_SERVICE_TABLE");
    // The fork copied the parent's state, so this comes after the new environment is set and
    // before the pipe is made.
    pf::resetForTests();
    CPipeToService pipe;
    ::_exit(pipe.SendLine(QStringLiteral("{\"command\":\"MUTLIUSER\",\"state\":\"0\"}")) ? 0 : 1);
  }
  pollfd p{server, POLLIN, 0};
  // Kept for later instead of asserted here, so that the child is reaped even when nobody
  // connects.
  const bool came = ::poll(&p, 1, 30000) == 1;
  // With -1 left in place by a failed waitpid, WIFEXITED is false and the check below fails.
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the line was not written";
  ASSERT_TRUE(came) << "nobody connected to the service's pipe";
  const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(client, 0);
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel keeps the ids the peer had when it connected, so this works though the child has
  // ended.
  ASSERT_EQ(::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
  EXPECT_EQ(cred.uid, kPerson);
  QByteArray received;
  char buffer[256];
  // The child's exit closed its end, so the loop reads what is queued and then stops at the end of
  // the stream.
  ssize_t n;
  while ((n = ::read(client, buffer, sizeof buffer)) > 0) received.append(buffer, n);
  EXPECT_EQ(received, QByteArray("{\"command\":\"MUTLIUSER\",\"state\":\"0\"}\r\n"));
  ::close(client);
  ::close(server);
}
