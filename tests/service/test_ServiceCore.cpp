// The service program's commands without a session to serve: what a peer may make it do.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include "MachineRoot.h"
#include "Processes.h"
#include "ServiceCore.h"
#include "TempRoot.h"

namespace pf = corvane::platform;
using corvane::service::ServiceOptions;
using corvane::service::TCorvaneService;
using namespace corvane::test;

namespace {

// No logind to ask: the system bus is a socket nobody serves.
class NoLogind {
 public:
  // The initialiser list reads the old address before the body overwrites it, so the destructor
  // can put it back. Declare this ahead of the TCorvaneService in a test: locals are destroyed in
  // reverse order, so the service then lives wholly under the dead address.
  NoLogind() : previous_(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
  }
  ~NoLogind() { qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous_); }

 private:
  QByteArray previous_;
};

// Returns what Handle passed to its callback, or an empty string when it passed nothing, which is
// how the tests see a line that gets no answer. The callback writes to a local by reference, so
// use this only for commands answered before Handle returns.
QString answerTo(TCorvaneService& s, const QString& line, uid_t uid) {
  QString answer;
  s.Handle(line, uid, [&](const QString& a) { answer = a; });
  return answer;
}

}  // namespace

TEST(ServiceCore, StartInSessionEndsOnlyAnInstanceOfTheProgram) {
  NoLogind bus;
  TempRoot root;
  pf::resetForTests();
  ServiceOptions o;
  o.program = QStringLiteral("/nonexistent/CorvaneRemote");
  TCorvaneService service(o);
  // A process of the caller's own user that is not the program.
  QProcess other;
  other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(other.waitForStarted());
  const QString line = QStringLiteral("{\"command\":\"STARTINSESSION\",\"killpid\":\"%1\",\"session\":\"1\"}").arg(other.processId());
  // ACTDONE is expected although nothing may be ended, so only the checks on the process below
  // tell what happened to it.
  EXPECT_EQ(answerTo(service, line, ::getuid()), QStringLiteral("{\"command\":\"ACTDONE\"}"));
  EXPECT_FALSE(other.waitForFinished(300)) << "a process that is not the program was ended";
  // waitForFinished also returns false for a process that had already ended, so the process is
  // looked up as well.
  EXPECT_TRUE(pf::processExists(other.processId()));
  other.kill();
  other.waitForFinished();
  pf::resetForTests();
}

TEST(ServiceCore, TheModeIsKeptAndBadLinesGetNoAnswer) {
  NoLogind bus;
  TempRoot root;
  pf::resetForTests();
  ServiceOptions o;
  o.program = QStringLiteral("/nonexistent/CorvaneRemote");
  {
    // This service is destroyed at the end of the block, before the second one is made on the same
    // root, so a mode held only in the object would be lost.
    TCorvaneService service(o);
    EXPECT_FALSE(service.MultiUser());
    EXPECT_EQ(answerTo(service, QStringLiteral("{\"command\":\"MUTLIUSER\",\"state\":\"1\"}"), 0), QStringLiteral("{\"command\":\"ACTDONE\"}"));
    EXPECT_TRUE(service.MultiUser());
    // Text that is no JSON, an array instead of an object, an unknown command and a command that
    // is not a string. They come from uid 0, a peer that may talk, so the silence is due to the
    // line.
    for (const QString& bad : {QStringLiteral("not json"), QStringLiteral("[1,2]"), QStringLiteral("{\"command\":\"UNKNOWN\"}"),
                               QStringLiteral("{\"command\":7}")})
      EXPECT_TRUE(answerTo(service, bad, 0).isEmpty()) << bad.toStdString();
    // No instance to close: answered at once.
    EXPECT_EQ(answerTo(service, QStringLiteral("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}"), 0), QStringLiteral("{\"command\":\"ACTDONE\"}"));
  }
  TCorvaneService again(o);
  EXPECT_TRUE(again.MultiUser()) << "the mode is kept across a restart of the service";
  pf::resetForTests();
}

TEST(ServiceCore, OnlyRootTheServiceUserAndServedSessionUsersMayTalk) {
  NoLogind bus;
  TempRoot root;
  pf::resetForTests();
  ServiceOptions o;
  o.program = QStringLiteral("/nonexistent/CorvaneRemote");
  TCorvaneService service(o);
  service.Reconcile();  // no sessions
  EXPECT_TRUE(service.PeerAllowed(0));
  EXPECT_TRUE(service.PeerAllowed(::geteuid()));
  // The service's own user may talk, so the stranger's uid must differ from it: 65534, or 65533
  // when the tests themselves run as 65534.
  const uid_t stranger = ::geteuid() == 65534 ? 65533 : 65534;
  EXPECT_FALSE(service.PeerAllowed(stranger));
  pf::resetForTests();
}

TEST(ServiceCore, TheInstallingWindowNamedInKillbillIsClosedOnlyWhenItIsTheProgram) {
  NoLogind bus;
  TempRoot root;
  pf::resetForTests();
  // A stand-in for the program: a copy of sleep under the program's file name.
  const QString folder = root.path() + QStringLiteral("/program");
  QDir().mkpath(folder);
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), folder + QStringLiteral("/CorvaneRemote")));
  QFile::setPermissions(folder + QStringLiteral("/CorvaneRemote"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  ServiceOptions o;
  o.program = folder + QStringLiteral("/CorvaneRemote");
  const QString killbill = pf::joinPath(pf::programDataDir(), QStringLiteral("killbill.ini"));
  QDir().mkpath(pf::programDataDir());
  // Both passes run sleep for 30 seconds; what differs is the executable, the system's own or the
  // copy at o.program.
  for (const bool isProgram : {false, true}) {
    SCOPED_TRACE(isProgram);
    QProcess named;
    named.start(isProgram ? o.program : QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(named.waitForStarted());
    QFile f(killbill);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(named.processId()) + "\r\n");
    f.close();
    TCorvaneService service(o);
    service.EndInstallingInstance();
    // The file goes in both passes, even when the process it names is left alone.
    EXPECT_FALSE(QFile::exists(killbill));
    // The program gets up to 10 seconds to end, and the wait returns as soon as it does; the other
    // process has to outlast the full 300 ms.
    EXPECT_EQ(named.waitForFinished(isProgram ? 10000 : 300), isProgram);
    named.kill();
    named.waitForFinished();
  }
  pf::resetForTests();
}
