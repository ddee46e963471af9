// "Run as an administrator" in the real program started by a person who is not root (uid
// 65534, with a machine root of its own and the display). The program asks for an
// administrator's name and password in a prompt of its own; they answer polkit through the
// program's own authentication agent when the real, setuid pkexec asks a polkit of the test's
// own (tests/support/polkitd_agent.py on a private system bus in a mount namespace of its own:
// ctest runs this test through tests/support/private-system-bus and test-accounts). polkit's
// real setuid helper checks the password through PAM (pam_matrix, test-accounts.passdb) and
// answers polkit. Right credentials: a copy runs as root on the same display and root and the
// first copy leaves the server and ends. Wrong ones, or an account that is not an
// administrator: the prompt comes again. Not authorised by polkit: the first copy stays signed
// in and says so in a warning box. Dismissed: it stays signed in without a word.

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

#include "Elevation.h"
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
        << QStringLiteral("LANG=C.UTF-8") << QStringLiteral("HOME=") + home;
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

  // The program's own credential prompt is up for the n-th time since the click.
  bool prompted(int n) {
    return waitForCondition([&] { return prompts() >= n && promptPlace().isValid(); }, 60000);
  }
  int prompts() const { return int(log().mid(mark).count(QStringLiteral("[WF_LogonUser] prompt"))); }
  // The log since the click and the windows on the display, for a failure's message.
  std::string seen() const {
    QString windows;
    for (const TopWindow& w : topLevelWindows(display.display(), 50, 50)) windows += QLatin1Char('"') + w.Title + QStringLiteral("\" ");
    return (log().mid(mark) + QStringLiteral("\nwindows: ") + windows).toStdString();
  }
  QRect promptPlace() const {
    QRect r;
    for (const TopWindow& w : topLevelWindows(display.display(), 50, 50))
      if (w.Title == QStringLiteral("Corvane Remote")) r = w.Rect;
    return r;
  }
  // The person types a name and a password and presses Return.
  void answer(const QString& user, const QString& password) {
    Person person(display.display());
    ASSERT_TRUE(person.ok());
    person.moveTo(promptPlace().topLeft() + QPoint(8, 8));
    person.type(user + QLatin1Char('\t') + password + QLatin1Char('\n'));
  }
  // A warning box with this text is on the display; the person closes it.
  bool warnedAndClosed(const QString& text) {
    const bool shown = waitForCondition([&] { return log().mid(mark).contains(text); }, 60000) &&
                       waitForCondition([&] {
                         for (const TopWindow& w : topLevelWindows(display.display(), 50, 50))
                           if (w.Title == QStringLiteral("Warning")) return true;
                         return false;
                       }, 30000);
    if (shown) closeWindow(display.display(), QStringLiteral("Warning"));
    return shown;
  }

  XvfbServer display;
  QString root, folder, id;
  qsizetype mark = 0;
  QProcess process;

 private:
  TempRoot base_;
  std::unique_ptr<LocalServiceProcess> service_;
};

}  // namespace

// polkit refuses the action whoever authenticates: the first copy stays and says so.
TEST(ProgramElevation, NotAuthorisedTheFirstCopyStaysAndSaysSo) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  ASSERT_TRUE(askAnAdministratorFor(QStringLiteral("@as []")));
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.signInAndClick();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.prompted(1)) << program.seen();
  program.answer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.warnedAndClosed(QStringLiteral("[GF_RestartProgramToAdministrativeUser] RUR_Not_Execute Error Code 5")))
      << program.log().mid(program.mark).toStdString();
  EXPECT_TRUE(program.log().mid(program.mark).contains(QStringLiteral("pkexec ended with 127")));
  // Not asked again; the program runs on, still signed in.
  EXPECT_EQ(program.prompts(), 1);
  EXPECT_EQ(program.process.state(), QProcess::Running);
  EXPECT_FALSE(program.log().mid(program.mark).contains(QStringLiteral("[WebSocketDisconnect]")));
  EXPECT_EQ(elevatedCopy(program.folder), 0);
}

// A wrong password and an account that is not an administrator ask again; the right
// administrator's credentials start the root copy, checked by polkit's helper through PAM.
TEST(ProgramElevation, WrongCredentialsAskAgainRightOnesStartARootCopyOnTheSameDisplayAndRoot) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  ASSERT_TRUE(askAnAdministratorFor(kExecAction));
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.signInAndClick();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.prompted(1)) << program.seen();
  program.answer(QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.warnedAndClosed(QStringLiteral("CreateProcessWithLogonW failed. Code=1326")))
      << program.log().mid(program.mark).toStdString();
  EXPECT_EQ(elevatedCopy(program.folder), 0);
  ASSERT_TRUE(program.prompted(2)) << program.seen();
  // The account's own password is right, but it is not an administrator.
  program.answer(QStringLiteral("corvuser"), QStringLiteral("Userpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.warnedAndClosed(QStringLiteral("[WF_GetTokenIfUserIsAdmin] is not admin")))
      << program.log().mid(program.mark).toStdString();
  ASSERT_TRUE(program.prompted(3)) << program.seen();
  program.answer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
  if (HasFatalFailure()) return;
  // The first copy leaves and ends by itself, and is not asked again.
  ASSERT_TRUE(program.process.waitForFinished(60000)) << program.log().mid(program.mark).toStdString();
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process.exitCode(), 0);
  EXPECT_EQ(program.prompts(), 3);
  EXPECT_TRUE(program.log().mid(program.mark).contains(QStringLiteral("[GF_RestartProgramToAdministrativeUser] Process started")));
  qint64 pid = 0;
  ASSERT_TRUE(waitForCondition([&] { return (pid = elevatedCopy(program.folder)) != 0; }, 30000));
  const QByteArray environ = environOf(pid);
  EXPECT_TRUE(environ.contains(QByteArray("\0DISPLAY=", 9) + program.display.display().toLocal8Bit() + '\0'));
  EXPECT_TRUE(environ.contains(QByteArray("\0CORVANE_ROOT=", 14) + QFile::encodeName(program.root) + '\0'));
  // The root copy writes into the same root's log. The person's root is a folder the person
  // owns: root keeps nothing private where another user could take it away, so the root copy
  // says so on the person's display instead of signing in there with the root's ID.
  EXPECT_TRUE(waitForCondition([&] {
    return program.log().mid(program.mark).contains(QStringLiteral("|root|root]"));
  }, kStartMs)) << program.log().mid(program.mark).toStdString();
  const QString after = program.log().mid(program.mark);
  EXPECT_TRUE(after.contains(QStringLiteral("[DisconnectFromGateway]: toRestart done"))) << after.toStdString();
  EXPECT_TRUE(waitForCondition([&] {
    return program.log().mid(program.mark).contains(QStringLiteral("[CorvaneRemote] machine root not writable: ") + program.root);
  }, kStartMs)) << program.log().mid(program.mark).toStdString();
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
  ASSERT_TRUE(program.prompted(1)) << program.seen();
  program.answer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitForCondition([&] {
    return program.log().mid(program.mark).contains(QStringLiteral("pkexec ended with 126"));
  }, 60000)) << program.log().mid(program.mark).toStdString();
  // The prompt was closed: nothing more to say or ask, the program runs on, still signed in.
  EXPECT_FALSE(program.log().mid(program.mark).contains(QStringLiteral("RUR_Not_Execute")));
  EXPECT_EQ(program.prompts(), 1);
  EXPECT_EQ(program.process.state(), QProcess::Running);
  EXPECT_FALSE(program.log().mid(program.mark).contains(QStringLiteral("[WebSocketDisconnect]")));
  EXPECT_EQ(elevatedCopy(program.folder), 0);
}
