// The service program's pipe against its callers, on the real service program: a session user
// acts only on its own sessions and instances (a logind on a private bus names a session of
// root and one of uid 65534; a stand-in runs as the program in each), and no flood of clients,
// bytes or refused lines takes the pipe down, its memory up or its log without bound.

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "LocalPipe.h"
#include "LogindMock.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "ProgramRun.h"
#include "ServiceCore.h"
#include "ServiceProcess.h"
#include "TempRoot.h"
#include "UN_TxtFileLog.h"

namespace pf = corvane::platform;
using corvane::service::TCorvaneService;
using namespace corvane::test;

namespace {

const QString kPipe = QStringLiteral("\\\\.\\pipe\\remotepipeservice");
const QByteArray kActDone = "{\"command\":\"ACTDONE\"}";
constexpr uid_t kOther = 65534;

QByteArray startInSession(qint64 killPid, const QString& session) {
  return QStringLiteral("{\"command\":\"STARTINSESSION\",\"killpid\":\"%1\",\"session\":\"%2\"}\r\n").arg(killPid).arg(session).toUtf8();
}
const QByteArray kClose = "{\"command\":\"CLOSEAREMOTE\",\"pid\":\"1\"}\r\n";

// The service program of the build on a root of the test's own, serving the sessions of the
// system bus given, with the stand-in as the program it starts.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open to every user on the way, written by root only: the stand-in runs as uid 65534.
    QFile::setPermissions(root_.path(), QFile::permissions(root_.path()) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QDir().mkpath(root_.path() + QStringLiteral("/program"));
    program_ = root_.path() + QStringLiteral("/program/CorvaneRemote");
    ASSERT_TRUE(QFile::copy(programBuildDir() + QStringLiteral("/tests/service/corvane_service_stand_in"), program_));
    QFile::setPermissions(program_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    socket_ = pf::pipeSocketPath(kPipe);
  }
  void TearDown() override {
    if (service_.state() != QProcess::NotRunning) {
      service_.terminate();
      EXPECT_TRUE(service_.waitForFinished(20000));
      EXPECT_EQ(service_.exitCode(), 0);
    }
    // What it started in the sessions goes on running: ended here.
    for (qint64 pid : startedPids(root_.path()))
      if (pf::processExists(pid)) ::kill(pid_t(pid), SIGKILL);
    for (qint64 pid : instancesOf(std::nullopt)) ::kill(pid_t(pid), SIGKILL);
  }
  // The running instances of the program, of one uid or of all.
  QList<qint64> instancesOf(std::optional<uid_t> uid) const {
    QList<qint64> pids;
    for (const pf::ProcessInfo& p : pf::listProcesses())
      if (p.exePath == program_ && (!uid || p.uid == *uid)) pids << p.pid;
    return pids;
  }
  QString todaysLog() const {
    return root_.path() + QStringLiteral("/ProgramData/CorvaneRemote/Logs/CorvaneRemoteService_") +
           QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
  }
  void startService(const QString& systemBus) {
    QStringList env = environmentWithRoot(root_.path());
    env.removeIf([](const QString& e) {
      for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "DBUS_SYSTEM_BUS_ADDRESS=", "CORVANE_SERVICE_TABLE="})
        if (e.startsWith(QLatin1String(name))) return true;
      return false;
    });
    env << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + systemBus;
    service_.setEnvironment(env);
    service_.setProcessChannelMode(QProcess::ForwardedChannels);
    service_.start(programBuildDir() + QStringLiteral("/bin/CorvaneRemoteService"), {program_, QStringLiteral("-debug=1")});
    ASSERT_TRUE(service_.waitForStarted(20000));
    ASSERT_TRUE(answers()) << serviceLog(root_.path()).toStdString();
  }
  ::testing::AssertionResult logSays(const QString& text) const {
    if (waitForCondition([&] { return serviceLog(root_.path()).contains(text); }, 20000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << serviceLog(root_.path()).toStdString();
  }
  // Root's harmless "STARTINSESSION" is answered, trying again for a while.
  bool answers() {
    return waitForCondition([&] {
      if (service_.state() != QProcess::Running) return true;
      const OtherUserTalk talk = talkAs(0, socket_, startInSession(0, QString()), 1, 5000);
      return talk.received.startsWith(kActDone);
    }, 60000) && service_.state() == QProcess::Running;
  }

  TempRoot root_;
  QString program_;
  QString socket_;
  QProcess service_;
};

// Two sessions served at once (multi-user mode): root's "c1" and uid 65534's "c2".
class ServicePeers : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(logind_.ok()) << logind_.error().toStdString();
    ASSERT_FALSE(logind_.AddSession(QStringLiteral("c1"), QStringLiteral(":91"), 0, QStringLiteral("root"), QStringLiteral("x11")).isEmpty());
    ASSERT_FALSE(logind_.AddSession(QStringLiteral("c2"), QStringLiteral(":92"), kOther, QStringLiteral("nobody"), QStringLiteral("x11")).isEmpty());
    ASSERT_TRUE(pf::ensureDir(pf::programDataDir(), true));
    ASSERT_TRUE(pf::writeFileAtomically(modeFile(), "1\n", 0644));
    startService(logind_.address());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForCondition([&] { return latest(QStringLiteral("c1")) > 0 && latest(QStringLiteral("c2")) > 0; }, 60000))
        << serviceLog(root_.path()).toStdString();
  }
  QString modeFile() const { return pf::joinPath(pf::programDataDir(), QStringLiteral("CorvaneService.mode")); }
  // The newest running instance of a session (0: none). The start is logged right after the
  // fork: a child that has not yet run the program has the service's environment, so it counts
  // only once it runs the program.
  qint64 latest(const QString& session) const {
    const QList<qint64> pids = startedPids(root_.path(), session);
    return !pids.isEmpty() && instancesOf(std::nullopt).contains(pids.last()) ? pids.last() : 0;
  }

  LogindMock logind_{root_.path()};
};

}  // namespace

TEST_F(ServicePeers, KillpidEndsOnlyTheCallersOwnInstance) {
  const qint64 roots = latest(QStringLiteral("c1")), own = latest(QStringLiteral("c2"));
  OtherUserTalk talk = talkAs(kOther, socket_, startInSession(roots, QString()), 1);
  EXPECT_TRUE(talk.received.startsWith(kActDone));
  EXPECT_TRUE(logSays(QStringLiteral("pid %1 is not an instance of the program of uid %2: left alone").arg(roots).arg(kOther)));
  EXPECT_TRUE(pf::processExists(roots));
  talk = talkAs(kOther, socket_, startInSession(own, QString()), 1);
  EXPECT_TRUE(talk.received.startsWith(kActDone));
  EXPECT_TRUE(waitForCondition([&] { return !pf::processExists(own); }, 20000));
  EXPECT_TRUE(pf::processExists(roots));
}

TEST_F(ServicePeers, CloseAndStartActOnlyOnTheCallersOwnSessions) {
  const qint64 roots = latest(QStringLiteral("c1")), own = latest(QStringLiteral("c2"));
  // The caller's "CLOSEAREMOTE" closes its own instance and leaves root's running.
  const OtherUserTalk closed = talkAs(kOther, socket_, kClose, 1);
  EXPECT_TRUE(closed.received.startsWith(kActDone)) << serviceLog(root_.path()).toStdString();
  EXPECT_FALSE(pf::processExists(own)) << "ACTDONE came before the caller's instance ended";
  EXPECT_TRUE(pf::processExists(roots));
  EXPECT_FALSE(serviceLog(root_.path()).contains(QStringLiteral("pid %1 of session c1 ended as asked").arg(roots)));
  // Root closes everything; the other user then asks for a start in root's session: only its
  // own session is started again.
  ASSERT_TRUE(talkAs(0, socket_, kClose, 1).received.startsWith(kActDone));
  EXPECT_FALSE(pf::processExists(roots));
  const int rootStarts = int(startedPids(root_.path(), QStringLiteral("c1")).size());
  const int ownStarts = int(startedPids(root_.path(), QStringLiteral("c2")).size());
  EXPECT_TRUE(talkAs(kOther, socket_, startInSession(0, QStringLiteral("c1")), 1).received.startsWith(kActDone));
  EXPECT_TRUE(waitForCondition([&] { return startedPids(root_.path(), QStringLiteral("c2")).size() > ownStarts; }, 20000))
      << serviceLog(root_.path()).toStdString();
  EXPECT_EQ(startedPids(root_.path(), QStringLiteral("c1")).size(), rootStarts) << serviceLog(root_.path()).toStdString();
}

TEST_F(ServicePeers, TheModeIsRoots) {
  const qint64 roots = latest(QStringLiteral("c1")), own = latest(QStringLiteral("c2"));
  // The refused line gets no answer: the start after it is the first one answered.
  const OtherUserTalk talk =
      talkAs(kOther, socket_, "{\"command\":\"MUTLIUSER\",\"state\":\"0\"}\r\n" + startInSession(0, QString()), 1);
  EXPECT_TRUE(talk.received.startsWith(kActDone));
  EXPECT_TRUE(logSays(QStringLiteral("MUTLIUSER from uid %1 refused").arg(kOther)));
  QFile mode(modeFile());
  ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
  EXPECT_EQ(mode.readAll().trimmed(), QByteArray("1"));
  EXPECT_TRUE(pf::processExists(roots));
  EXPECT_TRUE(pf::processExists(own));
  // Root's is carried out.
  EXPECT_TRUE(talkAs(0, socket_, "{\"command\":\"MUTLIUSER\",\"state\":\"0\"}\r\n", 1).received.startsWith(kActDone));
  mode.close();
  ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
  EXPECT_EQ(mode.readAll().trimmed(), QByteArray("0"));
}

// Each session's user gets the program on a machine root of its own: root's on the service's,
// another user's on the one kept for that user when it is a folder only that user can change,
// on the program's own default when none is kept; a kept folder another user could change
// starts nothing, and the service says why.
TEST_F(ServicePeers, EachSessionsUserGetsTheProgramOnItsOwnMachineRoot) {
  const auto environ = [](qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split('\0') : QList<QByteArray>();
  };
  const QByteArray serviceRoot = QFile::encodeName(root_.path());
  const qint64 roots = latest(QStringLiteral("c1")), own = latest(QStringLiteral("c2"));
  EXPECT_TRUE(environ(roots).contains("CORVANE_ROOT=" + serviceRoot));
  EXPECT_FALSE(environ(own).contains("CORVANE_ROOT=" + serviceRoot));
  for (const QByteArray& e : environ(own)) EXPECT_FALSE(e.startsWith("CORVANE_ROOT=")) << e.constData();
  EXPECT_TRUE(environ(own).contains("CORVANE_ADMIN_ROOT=" + serviceRoot));
  // The user's own folder, then one of root's, kept for the user; each time the user's program
  // is closed and started again.
  const QString person = root_.makeSibling(QStringLiteral("person-root"));
  ASSERT_EQ(::chown(QFile::encodeName(person).constData(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(person).constData(), 0700), 0);
  const QString roots2 = root_.makeSibling(QStringLiteral("roots-folder"));
  const auto restartWithKept = [&](const QString& kept) {
    EXPECT_TRUE(pf::writeFileAtomically(pf::userRootsFile(), pf::withUserRoot({}, kOther, kept), 0644));
    EXPECT_TRUE(talkAs(kOther, socket_, kClose, 1).received.startsWith(kActDone));
    const int starts = int(startedPids(root_.path(), QStringLiteral("c2")).size());
    EXPECT_TRUE(talkAs(kOther, socket_, startInSession(0, QString()), 1).received.startsWith(kActDone));
    return starts;
  };
  const int before = restartWithKept(person);
  ASSERT_TRUE(waitForCondition([&] { return startedPids(root_.path(), QStringLiteral("c2")).size() > before && latest(QStringLiteral("c2")) > 0; }, 20000))
      << serviceLog(root_.path()).toStdString();
  // The start is logged right after the fork: until the child runs the program, it has the
  // service's environment.
  EXPECT_TRUE(waitForCondition([&] { return environ(latest(QStringLiteral("c2"))).contains("CORVANE_ROOT=" + QFile::encodeName(person)); }, 20000));
  const int refusedStarts = restartWithKept(roots2);
  EXPECT_TRUE(logSays(QStringLiteral("the program is not started on the recorded machine root: %1 belongs to user 0").arg(roots2)));
  EXPECT_EQ(startedPids(root_.path(), QStringLiteral("c2")).size(), refusedStarts);
  EXPECT_TRUE(pf::processExists(roots));
}

TEST_F(ServicePeers, RefusedLinesDropTheClientAndAreLoggedOnceWithTheirCount) {
  QByteArray junk;
  for (int i = 0; i < 200; ++i) junk += "junk " + QByteArray::number(i) + "\r\n";
  const qsizetype before = serviceLog(root_.path()).size();
  // A session user's clients, one after another, each sending junk as fast as it can.
  for (int client = 0; client < 4; ++client) {
    const OtherUserTalk talk = talkAs(kOther, socket_, junk, 0, 5000);
    EXPECT_TRUE(talk.connected);
    EXPECT_TRUE(talk.closedByServer) << "client " << client << " was not dropped";
  }
  ASSERT_TRUE(logSays(QStringLiteral("not a command line from uid %1").arg(kOther)));
  // One line for all of them: the rest are counted, in a line written at the end of their
  // minute, or at the service's stop.
  const QString refused = serviceLog(root_.path()).mid(before);
  EXPECT_EQ(refused.count(QStringLiteral("uid %1").arg(kOther)), 1) << refused.toStdString();
  EXPECT_LT(refused.size(), 1000) << refused.toStdString();
  // The pipe answers the same user's good line, and root's.
  EXPECT_TRUE(talkAs(kOther, socket_, startInSession(0, QString()), 1).received.startsWith(kActDone));
  EXPECT_TRUE(answers());
  service_.terminate();
  ASSERT_TRUE(service_.waitForFinished(20000));
  EXPECT_TRUE(serviceLog(root_.path()).contains(QStringLiteral(" more refused of uid %1 in ").arg(kOther)))
      << serviceLog(root_.path()).mid(before).toStdString();
}

TEST_F(ServicePeers, ARepeatedCommandIsLoggedOnceWithItsCount) {
  // A session user sends a command it may send, over and over on one connection.
  constexpr int kRepeats = 100;
  QByteArray lines;
  for (int i = 0; i < kRepeats; ++i) lines += "{\"command\":\"CLOSEAREMOTE\",\"pid\":\"0\"}\r\n";
  const qsizetype before = serviceLog(root_.path()).size();
  const OtherUserTalk talk = talkAs(kOther, socket_, lines, kRepeats);
  EXPECT_EQ(talk.lines(), kRepeats) << "not every command was carried out";
  service_.terminate();
  ASSERT_TRUE(service_.waitForFinished(20000));
  // The first is logged; the others are counted in a line at the end of their minute, or at
  // the service's stop.
  const QString logged = serviceLog(root_.path()).mid(before);
  static const QRegularExpression counted(QStringLiteral("(\\d+) more commands of uid %1 in ").arg(kOther));
  int lineCount = 0, total = 0;
  for (const QString& line : logged.split(QLatin1Char('\n'))) {
    if (!line.contains(QStringLiteral("uid %1").arg(kOther))) continue;
    ++lineCount;
    const QRegularExpressionMatch m = counted.match(line);
    total += m.hasMatch() ? m.captured(1).toInt() : 1;
  }
  EXPECT_EQ(total, kRepeats) << logged.toStdString();
  EXPECT_LE(lineCount, 3) << logged.toStdString();
  EXPECT_LT(logged.size(), 3000) << logged.toStdString();
}

namespace {

// A session user who ends its own instance and starts it again, over and over, and sends lines
// the service refuses, each as long as a line may be.
class ServiceChurn : public ServicePeers {
 protected:
  void churn(int cycles) {
    const QByteArray refused = "\"" + QByteArray(TCorvaneService::kMaxLine - 1, 'x') + "\r\n";
    for (int i = 0; i < cycles; ++i) {
      const QList<qint64> own = instancesOf(kOther);
      ASSERT_EQ(own.size(), 1) << serviceLog(root_.path()).toStdString();
      ASSERT_TRUE(talkAs(kOther, socket_, startInSession(own.first(), QString()), 1).received.startsWith(kActDone));
      ASSERT_TRUE(waitForCondition([&] { return !instancesOf(kOther).contains(own.first()); }, 20000));
      ASSERT_TRUE(talkAs(kOther, socket_, startInSession(0, QString()), 1).received.startsWith(kActDone));
      ASSERT_TRUE(waitForCondition([&] { return instancesOf(kOther).size() == 1; }, 20000)) << serviceLog(root_.path()).toStdString();
      EXPECT_TRUE(talkAs(kOther, socket_, refused + refused + refused, 0, 5000).closedByServer);
    }
  }
  // Root's own doings: the mode off and on again, the other user's instance ended and started
  // again; and, while users' lines have room, a client of a uid that has no session. Each is in
  // the log after `from`.
  void rootsEventsAreLogged(qint64 from, bool usersRoom) {
    ASSERT_TRUE(talkAs(0, socket_, "{\"command\":\"MUTLIUSER\",\"state\":\"0\"}\r\n", 1).received.startsWith(kActDone));
    ASSERT_TRUE(talkAs(0, socket_, "{\"command\":\"MUTLIUSER\",\"state\":\"1\"}\r\n", 1).received.startsWith(kActDone));
    ASSERT_TRUE(waitForCondition([&] { return instancesOf(kOther).size() == 1; }, 20000));
    const qint64 others = instancesOf(kOther).first();
    ASSERT_TRUE(talkAs(0, socket_, startInSession(others, QStringLiteral("c2")), 1).received.startsWith(kActDone));
    ASSERT_TRUE(waitForCondition([&] { return instancesOf(kOther).size() == 1 && !instancesOf(kOther).contains(others); }, 20000));
    EXPECT_FALSE(talkAs(12345, socket_, startInSession(0, QString()), 1).received.startsWith(kActDone));
    service_.terminate();
    ASSERT_TRUE(service_.waitForFinished(20000));
    QFile f(todaysLog());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_LE(f.size(), TCorvaneService::kMaxLogBytes);
    ASSERT_TRUE(f.seek(from));
    const QString added = QString::fromUtf8(f.readAll());
    const qint64 started = instancesOf(kOther).value(0);
    QStringList events{QStringLiteral("MUTLIUSER from uid 0: multi-user mode off"), QStringLiteral("MUTLIUSER from uid 0: multi-user mode on"),
                       QStringLiteral("pid %1 of session c2 ended as asked").arg(others),
                       QStringLiteral("as nobody on display :92 (session c2, seat "), QStringLiteral("): pid %1").arg(started),
                       QStringLiteral("[CorvaneRemoteService] stop")};
    if (usersRoom) events << QStringLiteral("refused a client of uid 12345");
    for (const QString& event : events)
      EXPECT_TRUE(added.contains(event)) << event.toStdString() << " is not in the log:\n" << added.right(6000).toStdString();
  }
};

}  // namespace

// Its lines are counted past a few a minute and quote little of what it sent; root's events and
// another user's are written after them.
TEST_F(ServiceChurn, AUsersChurnIsCountedAndQuotedShort) {
  const qint64 before = QFileInfo(todaysLog()).size();
  churn(TCorvaneService::kInstanceLinesPerRepeat);
  if (HasFatalFailure()) return;
  const qint64 after = QFileInfo(todaysLog()).size();
  rootsEventsAreLogged(after, true);
  if (HasFatalFailure()) return;
  const QStringList lines = serviceLog(root_.path()).mid(before).split(QLatin1Char('\n'));
  int users = 0;
  for (const QString& line : lines) {
    if (!line.contains(QStringLiteral(" as nobody ")) && !line.contains(QStringLiteral("uid %1").arg(kOther)) &&
        !line.contains(QStringLiteral("of session c2 ended")))
      continue;
    ++users;
    EXPECT_LT(line.size(), 600) << line.toStdString();
  }
  // Two starts and ends each cycle, two refusals: what is past the first few a minute is counted.
  EXPECT_LE(users, TCorvaneService::kInstanceLinesPerRepeat + 10) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(serviceLog(root_.path()).contains(QStringLiteral("more starts and ends of instances of uid %1 in").arg(kOther)));
  EXPECT_TRUE(serviceLog(root_.path()).contains(QStringLiteral("more refused of uid %1 in").arg(kOther)));
}

// Days of such churn brought the day's file near its bound: the user's lines stop short of it,
// and root's and the service's own still go in.
TEST_F(ServiceChurn, AUsersChurnLeavesRoomForRootsEvents) {
  const qint64 start = TCorvaneService::kMaxLogBytes - qint64(TTxtFileLog::kBoundNoticeRoom) - 6000;
  {
    QFile f(todaysLog());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(start));
  }
  churn(3);
  if (HasFatalFailure()) return;
  rootsEventsAreLogged(start, false);
}

TEST_F(ServiceFixture, ItsLogIsAFileADayAndItsFilesOfMoreThanSevenDaysAreRemoved) {
  const QString logs = root_.path() + QStringLiteral("/ProgramData/CorvaneRemote/Logs/");
  ASSERT_TRUE(QDir().mkpath(logs));
  struct Case {
    const char* name;
    qint64 ageSecs;
    bool kept;
  } cases[] = {{"CorvaneRemoteService.log", 8 * 86400 + 60, false},
               {"CorvaneRemoteService_20200101.log", 8 * 86400 + 60, false},
               {"CorvaneRemoteService_20200107.log", 6 * 86400, true},
               {"LastErrorInfo.log", 8 * 86400 + 60, true}};
  const QDateTime now = QDateTime::currentDateTime();
  for (const Case& c : cases) {
    QFile f(logs + QString::fromLatin1(c.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x\n");
    f.flush();
    ASSERT_TRUE(f.setFileTime(now.addSecs(-c.ageSecs), QFileDevice::FileModificationTime));
  }
  const QDate day = QDate::currentDate();
  startService(QStringLiteral("unix:path=/nonexistent/corvane-test-bus"));
  for (const Case& c : cases) EXPECT_EQ(QFileInfo::exists(logs + QString::fromLatin1(c.name)), c.kept) << c.name;
  const auto dated = [&](const QDate& d) { return logs + QStringLiteral("CorvaneRemoteService_") + d.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"); };
  EXPECT_TRUE(QFileInfo::exists(dated(day)) || QFileInfo::exists(dated(QDate::currentDate())));
}

TEST_F(ServiceFixture, ItsLogFileOfTheDayStopsAtItsBound) {
  // Another writer left today's file a little short of the bound: room for the line saying it
  // is full and a few bytes more (a sparse file: nothing is written for it).
  const QString logs = root_.path() + QStringLiteral("/ProgramData/CorvaneRemote/Logs/");
  ASSERT_TRUE(QDir().mkpath(logs));
  const QDate day = QDate::currentDate();
  const QString today = logs + QStringLiteral("CorvaneRemoteService_") + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
  const qint64 start = TCorvaneService::kMaxLogBytes - qint64(TTxtFileLog::kBoundNoticeRoom) - 60;
  {
    QFile f(today);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(start));
  }
  startService(QStringLiteral("unix:path=/nonexistent/corvane-test-bus"));
  EXPECT_TRUE(answers());
  service_.terminate();
  ASSERT_TRUE(service_.waitForFinished(20000));
  if (QDate::currentDate() != day) GTEST_SKIP() << "the day changed while the service ran";
  QFile f(today);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_LE(f.size(), TCorvaneService::kMaxLogBytes);
  ASSERT_TRUE(f.seek(start));
  const QByteArray added = f.readAll();
  EXPECT_TRUE(added.contains("the file reached its bound of")) << added.constData();
  EXPECT_FALSE(added.contains("[CorvaneRemoteService] stop")) << added.constData();
}

namespace {

// No sessions: the system bus is a socket nobody serves.
class ServicePipeLimits : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    startService(QStringLiteral("unix:path=/nonexistent/corvane-test-bus"));
  }
  // A client of root that connected and sent the bytes; -1 when it could not.
  int client(const QByteArray& bytes) const {
    sockaddr_un addr = unixAddress(socket_);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (!bytes.isEmpty() && ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Has the server ended this client (waiting up to timeoutMs)?
  static bool ended(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }
};

}  // namespace

TEST_F(ServicePipeLimits, ALineIsBounded) {
  struct Case {
    qsizetype length;
    bool answered;
  } cases[] = {{TCorvaneService::kMaxLine, true}, {TCorvaneService::kMaxLine + 1, false}, {60000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    QByteArray line = kClose.chopped(2);
    line += QByteArray(c.length - line.size(), ' ');
    const OtherUserTalk talk = talkAs(0, socket_, line + "\r\n", 1);
    EXPECT_EQ(talk.received.startsWith(kActDone), c.answered);
    EXPECT_EQ(talk.closedByServer, !c.answered);
  }
  // Without a line end at all.
  const OtherUserTalk talk = talkAs(0, socket_, QByteArray(60000, 'x'), 0);
  EXPECT_TRUE(talk.closedByServer);
}

TEST_F(ServicePipeLimits, OneUserHoldsAtMostItsShareOfClients) {
  std::vector<int> held;
  for (int i = 0; i < TCorvaneService::kMaxClientsPerUid + 2; ++i) {
    held.push_back(client(QByteArray()));
    ASSERT_GE(held.back(), 0);
  }
  // Accepted in order: once the last one is let go, each before it was taken or let go.
  ASSERT_TRUE(ended(held.back(), 20000));
  const auto kept = std::count_if(held.begin(), held.end(), [](int fd) { return !ended(fd, 0); });
  // The share; one less while the fixture's own client has not been counted out yet.
  EXPECT_LE(kept, TCorvaneService::kMaxClientsPerUid);
  EXPECT_GE(kept, TCorvaneService::kMaxClientsPerUid - 1);
  // One leaves: another is taken.
  ::close(held.front());
  held.erase(held.begin());
  EXPECT_TRUE(answers()) << serviceLog(root_.path()).toStdString();
  for (int fd : held) ::close(fd);
}

TEST_F(ServicePipeLimits, AFloodAtTheDescriptorLimitLeavesThePipeAnswering) {
  const pid_t pid = pid_t(service_.processId());
  const qsizetype open =
      QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  // A few descriptors left: the flood runs into the limit at once.
  const rlimit low{rlim_t(open + 4), before.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    const int fd = client(QByteArray(3000, 'x'));
    if (fd >= 0) flood.push_back(fd);
  }
  // All but one user's share are let go at once.
  const auto letGo = qsizetype(flood.size()) - TCorvaneService::kMaxClientsPerUid;
  EXPECT_TRUE(waitForCondition([&] { return std::count_if(flood.begin(), flood.end(), [](int fd) { return ended(fd, 0); }) >= letGo; }, 30000));
  for (int fd : flood) ::close(fd);
  EXPECT_TRUE(answers()) << serviceLog(root_.path()).toStdString();
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
}
