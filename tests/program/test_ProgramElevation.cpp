// "Run as an administrator" in the real program started by a person who is not root (uid
// 65534, with a machine root of its own and the display). The elevation prompt is polkit's: the
// real, setuid pkexec asks a polkit of the test's own (python3-dbusmock's template on a private
// system bus in a mount namespace of its own: ctest runs this test through
// tests/support/private-system-bus). Allowed: a copy runs as root on the same display, on a
// machine root of root's own, takes the first copy's identity from its standard input and signs
// in with the same ID, and the first copy leaves the server and ends. Not authorised: the first copy stays signed in
// and says so in a warning box. Dismissed: the first copy stays signed in without a word.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Processes.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "XPerson.h"
#include "XScreen.h"

using namespace corvane::test;
namespace pf = corvane::platform;

namespace {
constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy machine
constexpr uid_t kPerson = 65534;

// A call to the mock side of the polkit on the test's bus.
bool polkitMock(const QString& method, const QStringList& arguments) {
  QProcess gdbus;
  gdbus.start(QStringLiteral("gdbus"),
              QStringList{QStringLiteral("call"), QStringLiteral("--system"), QStringLiteral("--dest"),
                          QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("--object-path"),
                          QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), QStringLiteral("--method"),
                          QStringLiteral("org.freedesktop.DBus.Mock.") + method} +
                  arguments);
  return gdbus.waitForFinished(30000) && gdbus.exitStatus() == QProcess::NormalExit && gdbus.exitCode() == 0;
}

// What the polkit of the test's bus allows.
bool allow(const QString& actions) { return polkitMock(QStringLiteral("SetAllowed"), {actions}); }

// The polkit answers every question as a person who closed the prompt does.
bool dismissEveryPrompt() {
  return polkitMock(QStringLiteral("AddMethod"),
                    {QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"),
                     QStringLiteral("(sa{sv})sa{ss}us"), QStringLiteral("(bba{ss})"),
                     QStringLiteral("ret = (False, False, {'polkit.dismissed': 'true'})")});
}

QRect buttonPlace(const QString& log) {
  static const QRegularExpression re(QStringLiteral("\\[Geometry\\] scGPButton_Elevate (-?\\d+),(-?\\d+),(\\d+),(\\d+)"));
  QRect r;
  auto it = re.globalMatch(log);
  while (it.hasNext()) {
    const auto m = it.next();
    r = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
  }
  return r;
}

QStringList shownIds(const QString& log) {
  static const QRegularExpression re(QStringLiteral("\\[TPrimaryForm\\.UpdateIDAndPassword\\] ID shown: (\\d{3} \\d{3} \\d{3})"));
  QStringList ids;
  auto it = re.globalMatch(log);
  while (it.hasNext()) ids << it.next().captured(1);
  return ids;
}

QByteArray environOf(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The person's program on its root and display, signed in, with the button's place known.
class PersonsProgram {
 public:
  PersonsProgram() {
    ::chmod(QFile::encodeName(base_.path()).constData(), 0755);
    service_ = std::make_unique<LocalServiceProcess>(base_.path() + QStringLiteral("/service"), 0, 0);
    root = base_.makeSibling(QStringLiteral("person"));
    // The machine root of the copy run as root: one only root may change.
    adminRoot = base_.makeSibling(QStringLiteral("admin"));
    folder = makeProgramFolder(root, sconfFor(service_->restPort_, service_->signallingPort_, service_->caFile));
    // The machine root is the person's; the program folder stays root's, as an installed one.
    ::chmod(QFile::encodeName(service_->caFile).constData(), 0644);
    const QString home = base_.makeSibling(QStringLiteral("home"));
    for (const QString& own : {root, home}) ::chown(QFile::encodeName(own).constData(), kPerson, kPerson);
    QStringList env = environmentWithRoot(root);
    env.removeIf([](const QString& e) {
      for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "LANG=", "LC_ALL=", "HOME=", "XDG_", "XAUTHORITY="})
        if (e.startsWith(QLatin1String(name))) return true;
      return false;
    });
    env << QStringLiteral("DISPLAY=") + display.display() << QStringLiteral("QT_QPA_PLATFORM=xcb")
        << QStringLiteral("LANG=C.UTF-8") << QStringLiteral("HOME=") + home
        << QStringLiteral("CORVANE_ADMIN_ROOT=") + adminRoot;
    process.setEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=%1").arg(kPerson), QStringLiteral("--regid=%1").arg(kPerson),
                   QStringLiteral("--clear-groups"), folder + QStringLiteral("/CorvaneRemote"), QStringLiteral("-DEBUGMODE")});
  }
  ~PersonsProgram() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }
  bool ok() const { return service_->ok() && display.ok(); }
  QString connected() const {
    return QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1 (secure connection)")
        .arg(service_->signallingPort_);
  }
  QString log() const { return programLog(root); }
  QString adminLog() const { return programLog(adminRoot); }
  // Signed in, its ID shown and the button drawn; then the person clicks the button.
  void signInAndClick() {
    ASSERT_TRUE(process.waitForStarted(20000));
    ASSERT_TRUE(waitForCondition([&] { return log().contains(connected()); }, kStartMs)) << log().toStdString();
    ASSERT_TRUE(waitForCondition([&] { return !shownIds(log()).isEmpty() && buttonPlace(log()).isValid(); }, 30000))
        << log().toStdString();
    id = shownIds(log()).last();
    mark = log().size();
    Person person(display.display());
    ASSERT_TRUE(person.ok());
    person.click(buttonPlace(log()).center());
  }

  XvfbServer display;
  QString root, adminRoot, folder, id;
  qsizetype mark = 0;
  QProcess process;

 private:
  TempRoot base_;
  std::unique_ptr<LocalServiceProcess> service_;
};

// The copy of the program in Folder that runs as root, if any.
qint64 elevatedCopy(const QString& folder) {
  for (const pf::ProcessInfo& p : pf::listProcesses())
    if (p.uid == 0 && p.exePath == folder + QStringLiteral("/CorvaneRemote")) return p.pid;
  return 0;
}
}  // namespace

TEST(ProgramElevation, NotAuthorisedTheFirstCopyStaysAndSaysSo) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.signInAndClick();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitForCondition([&] {
    return program.log().mid(program.mark).contains(QStringLiteral("[GF_RestartProgramToAdministrativeUser] RUR_Not_Execute Error Code 5"));
  }, 60000)) << program.log().mid(program.mark).toStdString();
  EXPECT_TRUE(program.log().mid(program.mark).contains(QStringLiteral("[WF_RunAsAdmin]: Error pkexec ended with 127")));
  // The warning box is on the person's display; the program runs on, still signed in.
  ASSERT_TRUE(waitForCondition([&] {
    for (const TopWindow& w : topLevelWindows(program.display.display(), 50, 50))
      if (w.Title == QStringLiteral("Warning")) return true;
    return false;
  }, 30000));
  EXPECT_EQ(program.process.state(), QProcess::Running);
  EXPECT_FALSE(program.log().mid(program.mark).contains(QStringLiteral("[WebSocketDisconnect]")));
  EXPECT_EQ(elevatedCopy(program.folder), 0);
}

TEST(ProgramElevation, AllowedACopyRunsAsRootOnTheSameDisplayWithTheSameIDAndTheFirstEnds) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("['org.freedesktop.policykit.exec']")));
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.signInAndClick();
  if (HasFatalFailure()) return;
  // The first copy leaves and ends by itself.
  ASSERT_TRUE(program.process.waitForFinished(60000)) << program.log().mid(program.mark).toStdString();
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process.exitCode(), 0);
  const QString after = program.log().mid(program.mark);
  EXPECT_TRUE(after.contains(QStringLiteral("[GF_RestartProgramToAdministrativeUser] Process started"))) << after.toStdString();
  EXPECT_TRUE(after.contains(QStringLiteral("[DisconnectFromGateway]: toRestart done"))) << after.toStdString();
  qint64 pid = 0;
  ASSERT_TRUE(waitForCondition([&] { return (pid = elevatedCopy(program.folder)) != 0; }, 30000));
  const QByteArray environ = environOf(pid);
  EXPECT_TRUE(environ.contains(QByteArray("\0DISPLAY=", 9) + program.display.display().toLocal8Bit() + '\0'));
  EXPECT_TRUE(environ.contains(QByteArray("\0CORVANE_ROOT=", 14) + QFile::encodeName(program.adminRoot) + '\0'));
  // Nothing of the identity on the command line, which every user can read.
  EXPECT_EQ(pf::processArguments(pid).mid(1).join(QLatin1Char(' ')), QStringLiteral("-HANDOVER -SYSNAE -DEBUGMODE"));
  // The root copy signs in on its own root with the ID the person's copy had.
  const QString signedIn = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1");
  EXPECT_TRUE(waitForCondition([&] {
    return program.adminLog().contains(signedIn) && !shownIds(program.adminLog()).isEmpty();
  }, kStartMs)) << program.adminLog().toStdString();
  const QString adminLog = program.adminLog();
  EXPECT_TRUE(adminLog.contains(QStringLiteral("|root|root]"))) << adminLog.toStdString();
  EXPECT_TRUE(adminLog.contains(QStringLiteral("[GF_TakeElevationHandOver] ID ") + QString(program.id).remove(QLatin1Char(' '))))
      << adminLog.toStdString();
  ASSERT_FALSE(shownIds(adminLog).isEmpty());
  EXPECT_EQ(shownIds(adminLog).last(), program.id);
  EXPECT_FALSE(adminLog.contains(QStringLiteral("machine root not writable")));
  ::kill(pid_t(pid), SIGKILL);
  pf::waitForProcessesToExit({pid}, 10000);
}

// Last: the polkit keeps answering "dismissed" from here on.
TEST(ProgramElevation, DismissedTheFirstCopyStaysWithoutAWarning) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(dismissEveryPrompt());
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.signInAndClick();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitForCondition([&] {
    return program.log().mid(program.mark).contains(QStringLiteral("[WF_RunAsAdmin]: Error pkexec ended with 126"));
  }, 60000)) << program.log().mid(program.mark).toStdString();
  // The person closed the prompt: nothing more to say, the program runs on, still signed in.
  EXPECT_FALSE(program.log().mid(program.mark).contains(QStringLiteral("RUR_Not_Execute")));
  EXPECT_EQ(program.process.state(), QProcess::Running);
  EXPECT_FALSE(program.log().mid(program.mark).contains(QStringLiteral("[WebSocketDisconnect]")));
  EXPECT_EQ(elevatedCopy(program.folder), 0);
}
