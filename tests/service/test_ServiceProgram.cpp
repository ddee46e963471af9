// The service program as its unit runs it: a logind on a private D-Bus (python3-dbusmock's
// logind template) names one graphical session on an Xvfb display; the service starts the
// real program there with "-SERVICE", which signs in to the local service with no person.
// Killed, the program is started again; "CLOSEAREMOTE" is answered "ACTDONE" once it has
// closed in order; a client of another user is refused by the pipe.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "LocalPipe.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "ProgramRun.h"
#include "ServiceProcess.h"
#include "TempRoot.h"
#include "XvfbServer.h"

namespace pf = corvane::platform;
using namespace corvane::test;

namespace {

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy machine
const QString kPipe = QStringLiteral("\\\\.\\pipe\\remotepipeservice");

// A private bus standing in for the system bus, with logind's mock on it.
class PrivateLogind {
 public:
  explicit PrivateLogind(const QString& display) {
    bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    waitForCondition([&] {
      bus_.waitForReadyRead(100);
      address_ += QString::fromUtf8(bus_.readAllStandardOutput());
      return address_.contains(QLatin1Char('\n')) || bus_.state() == QProcess::NotRunning;
    }, 20000);
    address_ = address_.trimmed();
    if (address_.isEmpty()) return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    mock_.setProcessEnvironment(env);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock_.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral("logind")});
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("test-logind"));
    if (!waitForCondition([&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value(); }, 30000))
      return;
    // One graphical session of this process's user on the display, active on the first seat.
    struct passwd* pw = ::getpwuid(::getuid());
    QDBusMessage add = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                      QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddSession"));
    add << QStringLiteral("c7") << QStringLiteral("seat0") << quint32(::getuid()) << QString::fromLocal8Bit(pw->pw_name) << true;
    const QDBusMessage added = bus.call(add);
    if (added.type() != QDBusMessage::ReplyMessage) return;
    QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/c7"),
                                                         QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("UpdateProperties"));
    QVariantMap props;
    props.insert(QStringLiteral("Type"), QStringLiteral("x11"));
    props.insert(QStringLiteral("Display"), display);
    update << QStringLiteral("org.freedesktop.login1.Session") << props;
    ok_ = bus.call(update).type() == QDBusMessage::ReplyMessage;
  }
  ~PrivateLogind() {
    QDBusConnection::disconnectFromBus(QStringLiteral("test-logind"));
    for (QProcess* p : {&mock_, &bus_}) {
      p->terminate();
      if (!p->waitForFinished(10000)) p->kill();
      p->waitForFinished(5000);
    }
  }
  bool ok() const { return ok_; }
  QString address() const { return address_; }

 private:
  QProcess bus_, mock_;
  QString address_;
  bool ok_ = false;
};

}  // namespace

TEST(ServiceProgram, StartsTheProgramInTheSessionStartsItAgainClosesItOnRequestAndRefusesOtherUsers) {
  TempRoot base;
  LocalServiceProcess service(base.path() + QStringLiteral("/service"), 0, 0);
  ASSERT_TRUE(service.ok());
  const QString root = base.makeSibling(QStringLiteral("m"));
  const QString folder = makeProgramFolder(root, sconfFor(service.restPort_, service.signallingPort_, service.caFile));
  XvfbServer display;
  ASSERT_TRUE(display.ok());
  PrivateLogind logind(display.display());
  ASSERT_TRUE(logind.ok()) << "no logind mock on a private bus";

  QProcess svc;
  QStringList env = environmentWithRoot(root);
  env.removeIf([](const QString& e) {
    for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "LANG=", "LC_ALL=", "DBUS_SYSTEM_BUS_ADDRESS=", "CORVANE_SERVICE_TABLE="})
      if (e.startsWith(QLatin1String(name))) return true;
    return false;
  });
  env << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + logind.address() << QStringLiteral("LANG=C.UTF-8");
  svc.setEnvironment(env);
  svc.setProcessChannelMode(QProcess::ForwardedChannels);
  svc.start(folder + QStringLiteral("/CorvaneRemoteService"), {QStringLiteral("-debug=1")});
  ASSERT_TRUE(svc.waitForStarted(20000));

  // Started in the session with "-SERVICE", it signs in with no person.
  // The window is hidden in the service's sessions: its state, not its status line.
  const QString connected = QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: Connected");
  ASSERT_TRUE(waitForCondition([&] { return programLog(root).count(connected) >= 1 || svc.waitForFinished(1); }, kStartMs));
  ASSERT_EQ(svc.state(), QProcess::Running) << serviceLog(root).toStdString();
  ASSERT_GE(programLog(root).count(connected), 1) << serviceLog(root).toStdString() << programLog(root).toStdString();
  ASSERT_EQ(startedPids(root).size(), 1) << serviceLog(root).toStdString();
  const qint64 first = startedPids(root).first();
  EXPECT_TRUE(serviceLog(root).contains(QStringLiteral("on display %1 (session c7, seat seat0)").arg(display.display())));
  EXPECT_TRUE(programLog(root).contains(QStringLiteral("[GF_InitializeGlobalVariables]: Started by service"))) << programLog(root).toStdString();

  // Killed, it comes back.
  ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
  ASSERT_TRUE(waitForCondition([&] { return startedPids(root).size() >= 2; }, 60000)) << serviceLog(root).toStdString();
  const qint64 second = startedPids(root).at(1);
  EXPECT_NE(second, first);
  EXPECT_TRUE(serviceLog(root).contains(QStringLiteral("ended unexpectedly"))) << serviceLog(root).toStdString();
  ASSERT_TRUE(waitForCondition([&] { return programLog(root).count(connected) >= 2; }, kStartMs)) << programLog(root).toStdString();

  // Another local user is refused by the pipe (only root can be another user here).
  const QString socketPath = [&] {
    qputenv("CORVANE_ROOT", root.toLocal8Bit());
    pf::resetForTests();
    return pf::pipeSocketPath(kPipe);
  }();
  if (::geteuid() == 0) {
    // The folders on the way are opened to everyone, so that only the pipe itself can refuse
    // (through chmod: the sticky bit of /tmp stays).
    for (QString dir = QFileInfo(socketPath).absolutePath(); dir.size() > 1; dir = QFileInfo(dir).absolutePath()) {
      const QByteArray native = QFile::encodeName(dir);
      struct stat st {};
      if (::stat(native.constData(), &st) == 0) ::chmod(native.constData(), (st.st_mode & 07777) | S_IXOTH);
    }
    const OtherUserTalk talk = talkAs(65534, socketPath, "{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}\r\n", 1);
    EXPECT_TRUE(talk.connected);
    EXPECT_TRUE(talk.closedByServer);
    EXPECT_EQ(talk.lines(), 0);
    EXPECT_TRUE(waitForCondition([&] { return serviceLog(root).contains(QStringLiteral("refused a client of uid 65534")); }, 10000))
        << serviceLog(root).toStdString();
    EXPECT_TRUE(pf::processExists(second)) << "the refused line closed nothing";
  }

  // "CLOSEAREMOTE": the instance closes in order, then "ACTDONE" comes.
  std::atomic<bool> done{false};
  pf::PipeClient client;
  pf::PipeClient::Handlers h;
  h.onLine = [&](const QString& line) {
    if (line.contains(QStringLiteral("\"ACTDONE\""))) done = true;
  };
  ASSERT_TRUE(client.connect(kPipe, 5000, h));
  ASSERT_TRUE(client.sendLine(QStringLiteral("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}")));
  ASSERT_TRUE(waitForCondition([&] { return done.load(); }, 60000)) << serviceLog(root).toStdString();
  EXPECT_FALSE(pf::processExists(second)) << "ACTDONE came before the instance ended";
  EXPECT_TRUE(serviceLog(root).contains(QStringLiteral("pid %1 of session c7 ended as asked").arg(second)));
  EXPECT_FALSE(serviceLog(root).contains(QStringLiteral("did not end in time")));
  EXPECT_TRUE(programLog(root).contains(QStringLiteral("SIGTERM"))) << programLog(root).toStdString();
  // Closed on request, it is not started again.
  EXPECT_EQ(startedPids(root).size(), 2);

  client.disconnect();
  svc.terminate();
  EXPECT_TRUE(svc.waitForFinished(20000));
  EXPECT_EQ(svc.exitCode(), 0);
}

// The service started alone (no session, so no program of root's runs) on a machine root an
// older install left: the machine id, root's program data and user data folders and the
// databases in them open to others, and the runtime folder made for root alone by a copy of the
// program run as root. The service closes the first to others, and a person who is not root still
// reaches its pipe (where it is then refused, being no session's user).
TEST(ServiceProgram, StartedAloneItClosesAnOlderInstallsOpenFilesAndAPersonReachesItsPipe) {
  ASSERT_EQ(::geteuid(), 0u) << "the service runs as root";
  TempRoot base;
  const QString root = base.makeSibling(QStringLiteral("m"));
  const QString folder = makeProgramFolder(root, sconfFor(1, 1, QString()));
  const QString programData = root + QStringLiteral("/ProgramData/CorvaneRemote");
  const QString userData = root + QStringLiteral("/users/root/data/CorvaneRemote");
  const QString database = QStringLiteral("/corvane_remote_db.s3db");
  const struct {
    QString path;
    mode_t older, closed;
  } files[] = {
      {programData, 0755, 0700},
      {programData + database, 0644, 0600},
      {root + QStringLiteral("/machine-id"), 0644, 0600},
      {userData, 0755, 0700},
      {userData + database, 0644, 0600},
  };
  for (const auto& f : files) {
    if (f.older == 0755) {
      ASSERT_TRUE(QDir().mkpath(f.path));
    } else {
      QFile file(f.path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(f.path.endsWith(QStringLiteral("machine-id")) ? "0123456789abcdef0123456789abcdef\n" : "older");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(f.path).constData(), f.older), 0);
  }
  const QString run = root + QStringLiteral("/run");
  ASSERT_EQ(::mkdir(QFile::encodeName(run).constData(), 0700), 0);
  // The folders up to the root let everyone through (the sticky bit of /tmp stays).
  for (QString dir = root; dir.size() > 1; dir = QFileInfo(dir).absolutePath()) {
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) ::chmod(native.constData(), (st.st_mode & 07777) | S_IXOTH);
  }

  QProcess svc;
  QStringList env = environmentWithRoot(root);
  env.removeIf([](const QString& e) {
    for (const char* name : {"DBUS_SYSTEM_BUS_ADDRESS=", "CORVANE_SERVICE_TABLE="})
      if (e.startsWith(QLatin1String(name))) return true;
    return false;
  });
  env << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/corvane-test-system-bus");
  svc.setEnvironment(env);
  svc.setProcessChannelMode(QProcess::ForwardedChannels);
  svc.start(folder + QStringLiteral("/CorvaneRemoteService"), {QStringLiteral("-debug=1")});
  ASSERT_TRUE(svc.waitForStarted(20000));
  const QString socketPath = pf::pipeSocketPathIn(root, kPipe);
  ASSERT_TRUE(waitForCondition([&] { return QFileInfo::exists(socketPath) || svc.state() == QProcess::NotRunning; }, kStartMs));
  ASSERT_EQ(svc.state(), QProcess::Running) << serviceLog(root).toStdString();

  for (const auto& f : files) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.path).constData(), &st), 0) << f.path.toStdString();
    EXPECT_EQ(st.st_mode & 07777, f.closed) << f.path.toStdString();
  }
  const OtherUserTalk talk = talkAs(65534, socketPath, "{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}\r\n", 1);
  EXPECT_TRUE(talk.connected);
  EXPECT_TRUE(waitForCondition([&] { return serviceLog(root).contains(QStringLiteral("refused a client of uid 65534")); }, 10000))
      << serviceLog(root).toStdString();

  svc.terminate();
  EXPECT_TRUE(svc.waitForFinished(20000));
  EXPECT_EQ(svc.exitCode(), 0);
}
