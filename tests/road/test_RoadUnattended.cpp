// Unattended access turned on by a person who is not root (uid 65534, with a machine root and a
// home of its own) from the window of the program: polkit lets the real, setuid pkexec run the
// root copy at once (tests/support/polkitd_agent.py on a private system bus, through
// tests/support/private-system-bus), which installs the service (systemd is a stand-in, so the
// test runs the service program as its unit says). The real CorvaneRemoteService finds the
// person's graphical session through a logind on a bus of the test's own and starts the program
// there hidden: as the person, never as root, on the person's own machine root. With nobody at
// the computer, a controller connects with the unattended password and sees the screen. The
// person then starts the program: the window that comes up is the one the service started, with
// the ID the person's window showed before and the switch on.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>
#include <unistd.h>

#include "Elevation.h"
#include "LogindMock.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "RoadSupport.h"
#include "ServiceProcess.h"
#include "Services.h"
// X last: its macros clash with Qt headers.
#include "HomePage.h"
#include "UnattendedAccess.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
namespace pf = corvane::platform;

const QString kPassword = QStringLiteral("secret12");
const QString kMainWindow = QStringLiteral("Corvane Remote");

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray environOf(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The service program as its unit runs it (the unit's command line and machine root), with the
// logind on the bus given as the system's; the programs it started are ended with it.
class ServiceAsTheUnitRunsIt {
 public:
  ServiceAsTheUnitRunsIt(const QStringList& Command, const QString& Root, const QString& SystemBus) : root_(Root) {
    QStringList env = environmentWithRoot(Root);
    env.removeIf([](const QString& e) {
      for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "DBUS_SYSTEM_BUS_ADDRESS=", "CORVANE_SERVICE_TABLE=",
                               "CORVANE_ADMIN_ROOT=", "XAUTHORITY="})
        if (e.startsWith(QLatin1String(name))) return true;
      return false;
    });
    env << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + SystemBus;
    process_.setEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(Command.value(0), Command.mid(1) + QStringList{QStringLiteral("-debug=1")});
    process_.waitForStarted(20000);
  }
  ~ServiceAsTheUnitRunsIt() {
    process_.terminate();
    if (!process_.waitForFinished(20000)) process_.kill();
    process_.waitForFinished(5000);
    // What it started in the sessions goes on running: ended here.
    const QList<qint64> started = startedPids(root_);
    for (qint64 pid : started)
      if (pf::processExists(pid)) ::kill(pid_t(pid), SIGKILL);
    pf::waitForProcessesToExit(started, 10000);
  }
  bool running() const { return process_.state() == QProcess::Running; }
  // Its log, and how it ended when it did.
  QString Log() const {
    const QString end = running() ? QString()
                                  : QStringLiteral("\nthe service ended: exit code %1, %2").arg(process_.exitCode()).arg(process_.errorString());
    return serviceLog(root_) + end;
  }

 private:
  QString root_;
  QProcess process_;
};

}  // namespace

TEST(RoadUnattended, TheServiceStartsThePersonsProgramAsThePersonAndAControllerSeesTheScreenWithTheUnattendedPassword) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(kExecAction));
  SystemdStandIn systemd;
  ASSERT_TRUE(systemd.ok());
  Road road;
  RoadComputer& host = road.Host;
  host.Person = PersonAccount{};
  ASSERT_TRUE(road.StartComputer(host)) << road.Failure.toStdString();
  const QString display = host.Display();
  const QString adminRoot = host.Person->AdminRoot;
  const QString programFolder = host.Root + QStringLiteral("/program");

  // The person turns unattended access on; the window closes, the root copy installs and starts
  // the service and ends.
  const qsizetype turnedOn = host.Log().size();
  turnOnUnattendedAccess(display, [&] { return host.Log(); }, turnedOn, kPassword,
                         [&](const std::function<bool()>& Condition, int TimeoutMs) { return road.Wait(Condition, TimeoutMs); });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road.Wait([&] { return !host.Program->running(); }, kStepMs)) << host.Log().mid(turnedOn).toStdString();
  ASSERT_TRUE(road.Wait([&] {
    return readText(adminRoot + QStringLiteral("/systemctl.calls")).contains(QStringLiteral("start CorvaneService.service"));
  }, kStartMs)) << programLog(adminRoot).toStdString();
  ASSERT_TRUE(road.Wait([&] { return elevatedCopy(programFolder) == 0; }, kStepMs));

  // The unit's command line: the service program and the program, copies in root's program
  // folder. Beside them the folder holds what an installed one does (libraries, sibling
  // programs, the endpoints of the test's service): linked from the person's folder.
  QStringList command;
  for (const QString& line : readText(adminRoot + QStringLiteral("/etc/systemd/system/CorvaneService.service")).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("ExecStart="))) command = pf::services::splitCommandLine(line.mid(10));
  ASSERT_EQ(command.size(), 2) << command.join(QLatin1Char(' ')).toStdString();
  const QString installed = QFileInfo(command.at(1)).absolutePath();
  for (const QString& name : QDir(programFolder).entryList(QDir::Files)) {
    const QString to = installed + QLatin1Char('/') + name;
    if (QFileInfo::exists(to) ||
        ::link(QFile::encodeName(programFolder + QLatin1Char('/') + name).constData(), QFile::encodeName(to).constData()) == 0)
      continue;
    ASSERT_TRUE(QFile::copy(programFolder + QLatin1Char('/') + name, to)) << to.toStdString();
  }

  // systemd answers every caller for the unit root installed, as the real one does.
  QFile unitRoot(QStringLiteral("/run/systemd/unit-root"));
  ASSERT_TRUE(unitRoot.open(QIODevice::WriteOnly) && unitRoot.write(QFile::encodeName(adminRoot)) > 0);
  unitRoot.close();

  // After the computer started again: the person's graphical session on the display.
  TempRoot busFolder;
  LogindMock logind(busFolder.path());
  ASSERT_TRUE(logind.ok() && logind.logindOnBus());
  ASSERT_FALSE(logind.AddSession(QStringLiteral("c3"), display, host.Person->Uid, QStringLiteral("nobody"), QStringLiteral("x11")).isEmpty());
  const qsizetype started = host.Log().size();
  ServiceAsTheUnitRunsIt service(command, adminRoot, logind.address());
  qint64 pid = 0;
  ASSERT_TRUE(road.Wait([&] {
    const QList<qint64> pids = startedPids(adminRoot);
    pid = pids.isEmpty() ? 0 : pids.first();
    return pid > 0 || !service.running();
  }, kStepMs)) << service.Log().toStdString();
  ASSERT_GT(pid, 0) << service.Log().toStdString();
  // As the person, on the person's own machine root, hidden; signed in with nobody there.
  const auto info = pf::processInfo(pid);
  ASSERT_TRUE(info.has_value()) << service.Log().toStdString() << host.Log().mid(started).toStdString();
  EXPECT_EQ(info->uid, host.Person->Uid);
  EXPECT_TRUE(environOf(pid).contains(QByteArray("\0CORVANE_ROOT=", 14) + QFile::encodeName(host.Root) + '\0'));
  const QString signedIn = QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: Connected");
  ASSERT_TRUE(road.Wait([&] { return host.Log().mid(started).contains(signedIn) || !pf::processExists(pid); }, kStartMs))
      << service.Log().toStdString() << host.Log().mid(started).toStdString();
  ASSERT_TRUE(pf::processExists(pid)) << service.Log().toStdString() << host.Log().mid(started).toStdString();
  EXPECT_TRUE(host.Log().mid(started).contains(QStringLiteral("[GF_InitializeGlobalVariables]: Started by service")));
  EXPECT_EQ(startedPids(adminRoot).size(), 1) << service.Log().toStdString();
  EXPECT_FALSE(windowShown(display, QStringLiteral("Error")));
  EXPECT_FALSE(windowShown(display, kMainWindow));

  // A controller connects with the ID the person's window showed and the unattended password;
  // nobody answers on the computer, and the viewer shows its screen.
  ASSERT_TRUE(road.StartComputer(road.Supporter)) << road.Failure.toStdString();
  HomeBoxes boxes;
  ASSERT_TRUE(road.Wait([&] { return findHomeBoxes(road.Supporter.Display(), boxes); }, 30000));
  ASSERT_TRUE(road.ShowPattern());
  typeIdPasswordAndConnect(road.Supporter.Display(), boxes, host.Id, kPassword);
  ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs))
      << road.Supporter.Log().right(4000).toStdString() << "\n---- host:\n" << host.Log().right(4000).toStdString();
  road.Pattern->TakeFocus();
  EXPECT_TRUE(road.WaitForPatternInViewer()) << road.Supporter.AllLogs().right(6000).toStdString();
  EXPECT_FALSE(host.Log().mid(started).contains(QStringLiteral("[TFMessageIncomingConnection] shown for")));

  // The person starts the program: it hands the start to the running one, whose window comes up
  // with the same ID.
  const qsizetype again = host.Log().size();
  ProgramOnDisplay person(programFolder, host.Root, display, QStringLiteral("C.UTF-8"), QStringList(), DebugSwitch::On, host.Person);
  ASSERT_TRUE(person.process_.waitForStarted(20000));
  EXPECT_TRUE(road.Wait([&] { return !person.running(); }, kStartMs)) << host.Log().mid(again).toStdString();
  EXPECT_TRUE(pf::processExists(pid));
  EXPECT_TRUE(host.Log().mid(again).contains(QStringLiteral("handed over to %1").arg(pid))) << host.Log().mid(again).toStdString();
  const QString spaced = host.Id.left(3) + QLatin1Char(' ') + host.Id.mid(3, 3) + QLatin1Char(' ') + host.Id.mid(6);
  const QRegularExpression shown(QStringLiteral("\\[%1\\|[^\\n]*\\[TPrimaryForm\\.UpdateIDAndPassword\\] ID shown: %2").arg(pid).arg(spaced));
  EXPECT_TRUE(road.Wait([&] { return shown.match(host.Log().mid(again)).hasMatch(); }, kStepMs)) << host.Log().mid(again).toStdString();
  EXPECT_TRUE(road.Wait([&] { return windowShown(display, kMainWindow); }, kStepMs));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\[%1\\|[^\\n]*\\[TPrimaryForm\\.SetServiceSwitch\\] on").arg(pid))
                  .match(host.Log().mid(started))
                  .hasMatch())
      << host.Log().mid(started).toStdString();
}
