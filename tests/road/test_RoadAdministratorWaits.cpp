// The server tells a host run by a person who is not root to uninstall its service (installed in
// the emulated service table of its machine root): a copy is to remove it as root through the
// real pkexec, and the test's polkit (tests/support/polkitd_agent.py on a private system bus, as
// root: ctest runs this test through private-system-bus) holds its answer, as a prompt that
// stands does. Meanwhile the host handles the server's next message at once, refuses every
// other administrator's action at once (the server's "uninstall" again, a sibling's request on
// the pipe to turn the service off), and a SIGTERM ends it, and pkexec with it, without a restart.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "Elevation.h"
#include "LocalPipe.h"
#include "Processes.h"
#include "RoadServerMessages.h"
#include "UN_PipeServer.h"
// Last: it brings Xlib's macros.
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
namespace pf = corvane::platform;

const QString kRefused = QStringLiteral("refused: another administrator's action is under way");

// The pkexec the program of C started, if any.
qint64 pkexecOf(const RoadComputer& C) {
  const qint64 program = C.Program->process_.processId();
  for (const pf::ProcessInfo& p : pf::listProcesses())
    if (p.parentPid == program && p.name == QStringLiteral("pkexec")) return p.pid;
  return 0;
}

// A sibling's line to the program's pipe (root's, which the program of a person takes); the
// socket, or -1.
int connectToPipe(const QString& Path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(Path);
  if (fd < 0 || size_t(path.size()) >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

class RoadAdministratorWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
    ASSERT_TRUE(allow(QStringLiteral("@as []")));
    ASSERT_TRUE(askAnAdministratorFor(kExecAction));
    ASSERT_TRUE(held.ok());
    road.Host.Person = PersonAccount{};
    ASSERT_TRUE(road.StartComputer(road.Host)) << road.Failure.toStdString();
    // The service is installed in the emulated table the host reads.
    const QString services = road.Host.Root + QStringLiteral("/services");
    ASSERT_TRUE(QDir().mkpath(services));
    QFile entry(services + QStringLiteral("/corvaneservice.json"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(R"({"name":"CorvaneService","displayName":"CorvaneRemoteService","binaryPath":"/bin/true","uid":0})");
    entry.close();
    checks = polkitChecks();
    ASSERT_GE(checks, 0);
    ASSERT_TRUE(road.svc.signalling->SendTo(road.Host.Id.toStdString(), R"({"cmd":"uninstall"})"));
    ASSERT_TRUE(road.Wait([] { return heldPolkitAnswers() == 1; }, kStepMs)) << road.Host.Log().right(3000).toStdString();
    pkexec = pkexecOf(road.Host);
    ASSERT_NE(pkexec, 0);
  }
  void TearDown() override {
    if (pkexec) ::kill(pid_t(pkexec), SIGKILL);
    for (const RootProcess& p : processesOnRoot(road.Host.Root)) ::kill(pid_t(p.Pid), SIGKILL);
  }

  HeldPolkitAnswers held;  // answers what still waits once the programs are gone
  Road road;
  int checks = 0;
  qint64 pkexec = 0;
};

TEST_F(RoadAdministratorWaits, TheServersNextMessageIsHandledAndEveryOtherAdministratorsActionIsRefused) {
  const qint64 ms = msUntilHandled(road, road.Host, QStringLiteral("111222333"));
  EXPECT_GE(ms, 0) << "not handled while polkit holds its answer\n" << road.Host.Log().right(3000).toStdString();
  EXPECT_LT(ms, 500);

  // The server's "uninstall" again, then a sibling's request to turn the service off.
  ASSERT_TRUE(road.svc.signalling->SendTo(road.Host.Id.toStdString(), R"({"cmd":"uninstall"})"));
  EXPECT_TRUE(road.Wait([&] { return road.Host.LogCount(kRefused) == 1; }, 20000)) << road.Host.Log().right(3000).toStdString();
  const int sibling = connectToPipe(
      pf::pipeSocketPathIn(road.Host.Root, GF_InstancePipeName(road.Host.Program->process_.processId())));
  ASSERT_GE(sibling, 0);
  const QByteArray line = "{\"command\":\"REQDISERVICE\"}\r\n";
  EXPECT_EQ(::write(sibling, line.constData(), size_t(line.size())), line.size());
  EXPECT_TRUE(road.Wait([&] { return road.Host.LogCount(kRefused) == 2; }, 20000)) << road.Host.Log().right(3000).toStdString();
  ::close(sibling);

  // One question to polkit, from the one pkexec of the first action, which still waits.
  EXPECT_EQ(heldPolkitAnswers(), 1);
  EXPECT_EQ(polkitChecks(), checks + 1);
  EXPECT_EQ(road.Host.LogCount(QStringLiteral("[WF_RunAsAdmin]: runas - -UNINSTALLSERVICE")), 1);
  EXPECT_TRUE(pf::processExists(pkexec));
  EXPECT_TRUE(road.Host.Program->running());
}

TEST_F(RoadAdministratorWaits, SigtermEndsTheProgramAndItsPkexecWithoutARestart) {
  QElapsedTimer t;
  t.start();
  ASSERT_EQ(::kill(pid_t(road.Host.Program->process_.processId()), SIGTERM), 0);
  const bool ended = road.Wait([&] { return !road.Host.Program->running(); }, 30000);
  std::printf("the program ended %lld ms after the SIGTERM\n", static_cast<long long>(t.elapsed()));
  ASSERT_TRUE(ended) << road.Host.Log().right(3000).toStdString();
  EXPECT_EQ(endedBadly(road.Host).toStdString(), "");
  EXPECT_TRUE(road.Wait([&] { return !pf::processExists(pkexec); }, 5000));
  EXPECT_FALSE(road.Host.LogHas(QStringLiteral("[GF_RestartProgram]")));
  EXPECT_TRUE(road.Wait([&] { return processesOnRoot(road.Host.Root).isEmpty(); }, kStepMs))
      << programsOnRoot(road.Host.Root).join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(elevatedCopy(road.Host.Root + QStringLiteral("/program")), 0);
}

}  // namespace
