// "Run as an administrator" in the real program started by a person who is not root (uid
// 65534, with a machine root of its own and the display). The program asks for an
// administrator's name and password in a prompt of its own; they answer polkit through the
// program's own authentication agent when the real, setuid pkexec asks a polkit of the test's
// own (tests/support/polkitd_agent.py on a private system bus in a mount namespace of its own:
// ctest runs this test through tests/support/private-system-bus and test-accounts). polkit's
// real setuid helper checks the password through PAM (pam_matrix, test-accounts.passdb) and
// answers polkit. Right credentials: a copy runs as root on the same display, on a machine root
// of root's own, takes the first copy's identity from its standard input and signs in with the
// same ID, and the first copy leaves the server and ends. Wrong ones, or an account that is not
// an administrator: the prompt comes again. Not authorised by polkit: the first copy stays
// signed in and says so in a warning box. Dismissed: it stays signed in without a word.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Elevation.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "ProgramRun.h"
#include "Services.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "CredentialPrompt.h"
#include "UnattendedAccess.h"

using namespace corvane::test;
namespace pf = corvane::platform;

namespace {
constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy machine
constexpr uid_t kPerson = 65534;
constexpr uid_t kAdministrator = 64010;  // "corvadmin" of test-accounts, in the group "sudo"

// The polkit answers every question as a person who closed the prompt does.
bool dismissEveryPrompt() {
  return polkitMock(QStringLiteral("AddMethod"),
                    {QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"),
                     QStringLiteral("(sa{sv})sa{ss}us"), QStringLiteral("(bba{ss})"),
                     QStringLiteral("ret = (False, False, {'polkit.dismissed': 'true'})")});
}

// Where the control of that name was last drawn.
QRect placeOf(const QString& log, const QString& control) { return placeInLog(log, control); }

QRect buttonPlace(const QString& log) { return placeOf(log, QStringLiteral("scGPButton_Elevate")); }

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

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Who runs the program, and what its environment names.
struct PersonSetup {
  uid_t Uid = kPerson;  // the groups of the account as at a log-in (the person 65534 has none)
  // Makes the folder CORVANE_ADMIN_ROOT names inside the test's folder; by default a folder only
  // root may change.
  std::function<QString(const TempRoot&)> AdminRoot;
  // The program's standard error goes to this file (a copy it starts as root writes there too).
  QString StderrFile;
  QStringList Arguments;  // after "-DEBUGMODE"
};

// The person's program on its root and display, signed in, with the button's place known.
class PersonsProgram {
 public:
  explicit PersonsProgram(const PersonSetup& setup = {}) {
    ::chmod(QFile::encodeName(base_.path()).constData(), 0755);
    service_ = std::make_unique<LocalServiceProcess>(base_.path() + QStringLiteral("/service"), 0, 0);
    root = base_.makeSibling(QStringLiteral("person"));
    // The machine root of the copy run as root: one only root may change, unless the setup says.
    adminRoot = setup.AdminRoot ? setup.AdminRoot(base_) : base_.makeSibling(QStringLiteral("admin"));
    folder = makeProgramFolder(root, sconfFor(service_->restPort_, service_->signallingPort_, service_->caFile));
    // The machine root is the person's; the program folder stays root's, as an installed one.
    ::chmod(QFile::encodeName(service_->caFile).constData(), 0644);
    home = base_.makeSibling(QStringLiteral("home"));
    for (const QString& own : {root, home}) ::chown(QFile::encodeName(own).constData(), setup.Uid, setup.Uid);
    QStringList env = environmentWithRoot(root);
    env.removeIf([](const QString& e) {
      for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "LANG=", "LC_ALL=", "HOME=", "XDG_", "XAUTHORITY=",
                               "CORVANE_SERVICE_TABLE="})
        if (e.startsWith(QLatin1String(name))) return true;
      return false;
    });
    env << QStringLiteral("DISPLAY=") + display.display() << QStringLiteral("QT_QPA_PLATFORM=xcb")
        << QStringLiteral("LANG=C.UTF-8") << QStringLiteral("HOME=") + home
        << QStringLiteral("CORVANE_ADMIN_ROOT=") + adminRoot;
    process.setEnvironment(env);
    if (setup.StderrFile.isEmpty())
      process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
      process.setStandardErrorFile(setup.StderrFile);
    const QString groups = setup.Uid == kPerson ? QStringLiteral("--clear-groups") : QStringLiteral("--init-groups");
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=%1").arg(setup.Uid), QStringLiteral("--regid=%1").arg(setup.Uid), groups,
                              folder + QStringLiteral("/CorvaneRemote"), QStringLiteral("-DEBUGMODE")} +
                      setup.Arguments);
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
    signIn();
    if (::testing::Test::HasFatalFailure()) return;
    Person person(display.display());
    ASSERT_TRUE(person.ok());
    person.click(buttonPlace(log()).center());
  }
  // Signed in, the person clicks the button and answers the first prompt with these.
  void clickAndAnswer(const QString& user, const QString& password) {
    signInAndClick();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(prompted(1)) << seen();
    answer(user, password);
  }
  void signIn() {
    ASSERT_TRUE(process.waitForStarted(20000));
    ASSERT_TRUE(waitForCondition([&] { return log().contains(connected()); }, kStartMs)) << log().toStdString();
    ASSERT_TRUE(waitForCondition([&] { return !shownIds(log()).isEmpty() && buttonPlace(log()).isValid(); }, 30000))
        << log().toStdString();
    id = shownIds(log()).last();
    mark = log().size();
    pid = process.processId();
  }

  // The program's own credential prompt is up for the n-th time since the click.
  bool prompted(int n) { return credentialPromptUp(display.display(), [&] { return prompts() >= n; }, 60000); }
  int prompts() const { return int(log().mid(mark).count(QStringLiteral("[WF_LogonUser] prompt"))); }
  // The log since the click and the windows on the display, for a failure's message.
  std::string seen() const {
    QString windows;
    for (const TopWindow& w : topLevelWindows(display.display(), 50, 50)) windows += QLatin1Char('"') + w.Title + QStringLiteral("\" ");
    return (log().mid(mark) + QStringLiteral("\nwindows: ") + windows).toStdString();
  }
  QRect promptPlace() const { return credentialPromptPlace(display.display()); }
  // The person types a name and a password and presses Return.
  void answer(const QString& user, const QString& password) {
    ASSERT_TRUE(answerCredentialPrompt(display.display(), user, password));
  }
  // A warning box with this text is on the display; the person closes it.
  bool warnedAndClosed(const QString& text) {
    return warningShownAndClosed(display.display(), [&] { return log().mid(mark).contains(text); }, 60000);
  }

  XvfbServer display;
  QString root, adminRoot, folder, home, id;
  qsizetype mark = 0;
  qint64 pid = 0;  // once signed in
  QProcess process;

 private:
  TempRoot base_;
  std::unique_ptr<LocalServiceProcess> service_;
};

void expectARootCopyWithTheSameId(PersonsProgram& program);

}  // namespace

// polkit refuses the action whoever authenticates: the first copy stays and says so.
TEST(ProgramElevation, NotAuthorisedTheFirstCopyStaysAndSaysSo) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  ASSERT_TRUE(askAnAdministratorFor(QStringLiteral("@as []")));
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.clickAndAnswer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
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
TEST(ProgramElevation, WrongCredentialsAskAgainRightOnesStartARootCopyOnTheSameDisplayWithTheSameID) {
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
  expectARootCopyWithTheSameId(program);
  EXPECT_EQ(program.prompts(), 3);
}

// The administrator's credentials are in, and polkit holds its answer to pkexec as a prompt that
// stands does, past a heartbeat of the signalling (every 15 s) and that heartbeat's time-out
// (3 s): meanwhile the window draws itself again whenever it was covered, and the program keeps
// its one signalling connection.
// polkit's answer then starts the root copy as ever.
TEST(ProgramElevation, WhilePolkitHoldsItsAnswerTheWindowLivesAndStaysSignedIn) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  ASSERT_TRUE(askAnAdministratorFor(kExecAction));
  HeldPolkitAnswers held;
  ASSERT_TRUE(held.ok());
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  const QString window = QStringLiteral("Corvane Remote");
  program.signIn();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(windowRedraws(program.display.display(), window, 5000)) << "not drawn again before the prompt";
  program.signInAndClick();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.prompted(1)) << program.seen();
  program.answer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitForCondition([] { return heldPolkitAnswers() == 1; }, 60000)) << program.seen();
  constexpr qint64 kPromptStandsMs = 15000 + 3000 + 2000;
  QElapsedTimer standing;
  standing.start();
  while (standing.elapsed() < kPromptStandsMs) {
    ASSERT_TRUE(windowRedraws(program.display.display(), window, 5000))
        << "not drawn again " << standing.elapsed() << " ms into the prompt\n" << program.seen();
    QThread::msleep(250);
  }
  // "Run as an administrator" clicked again meanwhile is refused at once: polkit still holds its
  // answer, and nobody is asked again.
  Person(program.display.display()).click(buttonPlace(program.log()).center());
  EXPECT_TRUE(waitForCondition([&] {
    return program.log().mid(program.mark).contains(
        QStringLiteral("[TPrimaryForm.RestartProgramToAdministrativeUser] refused: another administrator's action is under way"));
  }, 20000)) << program.seen();
  EXPECT_EQ(heldPolkitAnswers(), 1);
  EXPECT_EQ(program.prompts(), 1);
  const QString during = program.log().mid(program.mark);
  EXPECT_FALSE(during.contains(QStringLiteral("[WebSocketDisconnect]"))) << during.toStdString();
  EXPECT_FALSE(during.contains(QStringLiteral("[WebSocketConnect]"))) << during.toStdString();
  EXPECT_EQ(elevatedCopy(program.folder), 0);
  ASSERT_TRUE(held.Release());
  expectARootCopyWithTheSameId(program);
}

// An administrator who is not root (in the group "sudo") runs the program as themselves: no
// start elevates it, so the button shows, and their own credentials start the root copy.
TEST(ProgramElevation, AnAdministratorWhoIsNotRootSeesTheButtonAndTheirCredentialsStartTheRootCopy) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  ASSERT_TRUE(askAnAdministratorFor(kExecAction));
  PersonSetup administrator;
  administrator.Uid = kAdministrator;
  PersonsProgram program(administrator);
  ASSERT_TRUE(program.ok());
  program.clickAndAnswer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
  if (HasFatalFailure()) return;
  expectARootCopyWithTheSameId(program);
  EXPECT_EQ(program.prompts(), 1);
}

// The person starts the program again, on the same machine root and display, with these
// arguments after "-DEBUGMODE".
void startAgain(const PersonsProgram& program, QProcess& again, const QStringList& arguments) {
  again.setEnvironment(program.process.environment());
  again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  again.start(QStringLiteral("setpriv"),
              QStringList{QStringLiteral("--reuid=%1").arg(kPerson), QStringLiteral("--regid=%1").arg(kPerson),
                          QStringLiteral("--clear-groups"), program.folder + QStringLiteral("/CorvaneRemote"),
                          QStringLiteral("-DEBUGMODE")} +
                  arguments);
}

// Beside the person's signed-in program, a start with "-TOELEVATE" and "-TOKILL" naming it runs
// the program file again as root through pkexec (polkit allows it at once here) and ends. The
// copy neither elevates nor hands over again ("-SYSNAE"), runs on root's machine root, takes
// the identity on its standard input, ends the instance it replaces in order and signs in with
// the same ID: it is the same computer.
TEST(ProgramElevation, AStartToElevateRunsTheProgramFileAsRootThroughPkexec) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(kExecAction));
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.signIn();
  if (HasFatalFailure()) return;
  const qint64 replaced = program.process.processId();
  const QString toKill = QStringLiteral("-TOKILL=%1").arg(replaced);
  QProcess start;
  startAgain(program, start, {QStringLiteral("-TOELEVATE"), toKill});
  ASSERT_TRUE(start.waitForFinished(kStartMs)) << program.log().mid(program.mark).toStdString();
  EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(start.exitCode(), 0);
  EXPECT_TRUE(program.log().mid(program.mark).contains(QStringLiteral("[CorvaneRemote]: DIRECT elevate application")))
      << program.log().mid(program.mark).toStdString();
  qint64 pid = 0;
  ASSERT_TRUE(waitForCondition([&] { return (pid = elevatedCopy(program.folder)) != 0; }, 30000))
      << program.log().mid(program.mark).toStdString();
  EXPECT_EQ(pf::processArguments(pid).mid(1).join(QLatin1Char(' ')), QStringLiteral("-SYSNAE -DEBUGMODE ") + toKill +
                                                                          QStringLiteral(" -HANDOVER"));
  EXPECT_TRUE(environOf(pid).contains(QByteArray("\0CORVANE_ROOT=", 14) + QFile::encodeName(program.adminRoot) + '\0'));
  // The person's program ends in order, as SIGTERM ends it.
  EXPECT_TRUE(program.process.waitForFinished(60000)) << program.adminLog().toStdString();
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process.exitCode(), 0);
  const QString signedIn = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1");
  EXPECT_TRUE(waitForCondition([&] {
    return program.adminLog().contains(signedIn) && !shownIds(program.adminLog()).isEmpty();
  }, kStartMs)) << program.adminLog().toStdString();
  const QString adminLog = program.adminLog();
  EXPECT_TRUE(adminLog.contains(QStringLiteral("|root|root]"))) << adminLog.toStdString();
  EXPECT_TRUE(adminLog.contains(QStringLiteral("[GF_EndInstanceToKill] %1 ended").arg(replaced))) << adminLog.toStdString();
  EXPECT_TRUE(adminLog.contains(QStringLiteral("[GF_TakeElevationHandOver] ID ") + QString(program.id).remove(QLatin1Char(' '))))
      << adminLog.toStdString();
  ASSERT_FALSE(shownIds(adminLog).isEmpty());
  EXPECT_EQ(shownIds(adminLog).last().toStdString(), program.id.toStdString());
  ::kill(pid_t(pid), SIGKILL);
  pf::waitForProcessesToExit({pid}, 10000);
}

// The person names root's machine root in the environment: a folder of their own, with a link
// they planted in it towards a folder only root may change (as /etc). The administrator's right
// credentials start the root copy; it refuses that root, says why, and writes nothing there,
// nor through the link.
TEST(ProgramElevation, TheRootCopyRefusesAMachineRootThePersonCanChangeAndWritesNothingThere) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  ASSERT_TRUE(askAnAdministratorFor(kExecAction));
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  PersonSetup setup;
  setup.StderrFile = scratch.filePath(QStringLiteral("stderr"));
  QString planted, kept;
  setup.AdminRoot = [&](const TempRoot& base) {
    kept = base.makeSibling(QStringLiteral("kept-by-root"));
    planted = base.makeSibling(QStringLiteral("planted"));
    const QString link = planted + QStringLiteral("/ProgramData");
    if (::chown(QFile::encodeName(planted).constData(), kPerson, kPerson) != 0 ||
        ::symlink(QFile::encodeName(kept).constData(), QFile::encodeName(link).constData()) != 0 ||
        ::lchown(QFile::encodeName(link).constData(), kPerson, kPerson) != 0)
      ADD_FAILURE() << "cannot plant the link";
    return planted;
  };
  PersonsProgram program(setup);
  ASSERT_TRUE(program.ok());
  program.clickAndAnswer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.process.waitForFinished(60000)) << program.log().mid(program.mark).toStdString();
  EXPECT_TRUE(program.log().mid(program.mark).contains(QStringLiteral("[GF_RestartProgramToAdministrativeUser] Process started")));
  const auto entries = [](const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  };
  const QString stderrFile = setup.StderrFile;
  const QString refused = QStringLiteral("the machine root \"") + planted + QStringLiteral("\" is refused");
  // The root copy says why it refuses, or writes there: whichever comes first.
  ASSERT_TRUE(waitForCondition([&] {
    return readText(stderrFile).contains(refused) || !entries(kept).isEmpty() || entries(planted).size() > 1;
  }, kStartMs)) << readText(stderrFile).toStdString();
  const QString err = readText(stderrFile);
  EXPECT_TRUE(err.contains(refused)) << err.toStdString();
  EXPECT_TRUE(err.contains(planted + QStringLiteral(" belongs to user 65534"))) << err.toStdString();
  // It says so on the display too, and ends once the box is closed.
  EXPECT_TRUE(waitForCondition([&] { return closeWindow(program.display.display(), QStringLiteral("Error")); }, 60000));
  EXPECT_TRUE(waitForCondition([&] { return elevatedCopy(program.folder) == 0; }, 60000));
  if (const qint64 copy = elevatedCopy(program.folder)) {
    ::kill(pid_t(copy), SIGKILL);
    pf::waitForProcessesToExit({copy}, 10000);
  }
  EXPECT_EQ(entries(planted).join(QLatin1Char(' ')), QStringLiteral("ProgramData"));
  EXPECT_EQ(entries(kept).join(QLatin1Char(' ')), QString());
}

namespace {

// The right credentials given: the first copy leaves and ends by itself; a copy runs as root on
// the same display and on the machine root of root's, takes the identity of the first copy from
// its standard input and signs in with the same ID.
void expectARootCopyWithTheSameId(PersonsProgram& program) {
  ASSERT_TRUE(program.process.waitForFinished(60000)) << program.log().mid(program.mark).toStdString();
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process.exitCode(), 0) << program.log().right(2500).toStdString();
  const QString after = program.log().mid(program.mark);
  EXPECT_TRUE(after.contains(QStringLiteral("[GF_RestartProgramToAdministrativeUser] Process started"))) << after.toStdString();
  EXPECT_TRUE(after.contains(QStringLiteral("[DisconnectFromGateway]: toRestart done"))) << after.toStdString();
  qint64 pid = 0;
  ASSERT_TRUE(waitForCondition([&] { return (pid = elevatedCopy(program.folder)) != 0; }, 30000));
  const QByteArray environ = environOf(pid);
  EXPECT_TRUE(environ.contains(QByteArray("\0DISPLAY=", 9) + program.display.display().toLocal8Bit() + '\0'));
  EXPECT_TRUE(environ.contains(QByteArray("\0CORVANE_ROOT=", 14) + QFile::encodeName(program.adminRoot) + '\0'));
  // Nothing of the identity on the command line, which every user can read; the instance it
  // replaces is named there.
  EXPECT_EQ(pf::processArguments(pid).mid(1).join(QLatin1Char(' ')),
            QStringLiteral("-SYSNAE -DEBUGMODE -TOKILL=%1 -HANDOVER").arg(program.pid));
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

}  // namespace

// The person turns unattended access on in the window of the program.
void turnOnUnattendedAccess(PersonsProgram& program) {
  corvane::test::turnOnUnattendedAccess(program.display.display(), [&] { return program.log(); }, program.mark,
                                        QStringLiteral("secret12"));
}

// The person turns unattended access on and the root copy installs and starts the service.
void installFromTheWindow(PersonsProgram& program) {
  program.signIn();
  if (::testing::Test::HasFatalFailure()) return;
  turnOnUnattendedAccess(program);
  if (::testing::Test::HasFatalFailure()) return;
  // The person's copy hands over and ends; the root copy installs, starts the service and ends.
  ASSERT_TRUE(program.process.waitForFinished(60000)) << program.log().mid(program.mark).toStdString();
  const QString asked = program.log().mid(program.mark);
  EXPECT_TRUE(asked.contains(QStringLiteral("[WF_RunAsAdmin]: runas - -INSTALLSERVICE * * *"))) << asked.toStdString();
  ASSERT_TRUE(waitForCondition([&] {
    return readText(program.adminRoot + QStringLiteral("/systemctl.calls")).contains(QStringLiteral("start CorvaneService.service"));
  }, kStartMs)) << program.adminLog().toStdString();
  ASSERT_TRUE(waitForCondition([&] { return elevatedCopy(program.folder) == 0; }, 60000));
}

// Polkit allows pkexec at once, systemd is the stand-in, and the person turns unattended access
// on from the window of the program.
struct UnattendedAccessOn {
  SystemdStandIn systemd;
  PersonsProgram program;
  void Install() {
    ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
    ASSERT_TRUE(allow(QStringLiteral("['org.freedesktop.policykit.exec']")));
    ASSERT_TRUE(systemd.ok());
    ASSERT_TRUE(program.ok());
    installFromTheWindow(program);
  }
};

// Unattended access turned on from the window by the person: the program asks for a host
// password, then for the restart, then whether to install as an administrator; polkit allows
// it, and the root copy, on root's own machine root, takes the password and the control values
// from its standard input and installs the service from the program folder there, which only
// root may change. Started as the service starts it, the program shows the switch on.
TEST(ProgramElevation, UnattendedAccessTurnedOnFromTheWindowInstallsTheServiceAsRoot) {
  UnattendedAccessOn on;
  on.Install();
  if (HasFatalFailure()) return;
  PersonsProgram& program = on.program;
  const QString asked = program.log().mid(program.mark);
  const QString unitPath = program.adminRoot + QStringLiteral("/etc/systemd/system/CorvaneService.service");
  const QString installLog = program.adminLog();
  EXPECT_TRUE(installLog.contains(QStringLiteral("[GF_IstallCorvaneService] - Service is started"))) << installLog.toStdString();
  EXPECT_FALSE(installLog.contains(QStringLiteral("secret12")));
  EXPECT_FALSE(asked.contains(QStringLiteral("secret12")));
  // The unit runs the programs from root's program folder, copies only root can change.
  QString execStart;
  for (const QString& line : readText(unitPath).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("ExecStart="))) execStart = line.mid(10);
  const QString programFolder = program.adminRoot + QStringLiteral("/opt/CorvaneRemote/");
  const QStringList run = pf::services::splitCommandLine(execStart);
  EXPECT_EQ(run, QStringList({programFolder + QStringLiteral("CorvaneRemoteService"), programFolder + QStringLiteral("CorvaneRemote")}))
      << execStart.toStdString();
  for (const QString& file : run) {
    QString why;
    EXPECT_TRUE(pf::noOtherUserCanWrite(file, &why)) << why.toStdString();
  }
  // The program as the service starts it, on root's machine root: the switch is on.
  const QByteArray table = qgetenv("CORVANE_SERVICE_TABLE");
  qunsetenv("CORVANE_SERVICE_TABLE");
  ProgramOnDisplay again(program.folder, program.adminRoot, program.display.display(), QStringLiteral("C.UTF-8"));
  qputenv("CORVANE_SERVICE_TABLE", table);
  EXPECT_TRUE(waitForCondition([&] {
    return program.adminLog().mid(installLog.size()).contains(QStringLiteral("[TPrimaryForm.SetServiceSwitch] on"));
  }, kStartMs)) << program.adminLog().mid(installLog.size()).toStdString();
}

namespace {

// The files of a machine root that hold a password, key, ID or GUID, or may: the machine id the
// passwords' key is made of, and everything in the folders of program data and of the users'
// data (databases, settings, logs, the service's files).
QStringList filesWithSecretsBelow(const QString& root) {
  QStringList files{root + QStringLiteral("/machine-id")};
  QStringList folders{root + QStringLiteral("/ProgramData/CorvaneRemote")};
  for (const QString& user : QDir(root + QStringLiteral("/users")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    folders << root + QStringLiteral("/users/") + user + QStringLiteral("/data/CorvaneRemote");
  for (const QString& folder : folders)
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
      files << it.next();
  return files;
}

// Those of the files that the user can open and read, tried as that user (without groups).
QStringList readableBy(uid_t user, const QStringList& files) {
  QProcess shell;
  shell.start(QStringLiteral("setpriv"),
              QStringList{QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                          QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("for f do if cat -- \"$f\" >/dev/null 2>&1; then echo \"$f\"; fi; done"),
                          QStringLiteral("sh")} +
                  files);
  if (!shell.waitForFinished(60000) || shell.exitCode() != 0) return {QStringLiteral("(the check did not run)")};
  return QString::fromLocal8Bit(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// The person turned unattended access on (the root copy installed the service) and root set a
// host password of its own from the command line at the computer: a third local user
// ("corvuser" of test-accounts) can open none of the files that hold the person's unattended
// password, root's host password, their keys, IDs and GUIDs. The person still reads its own: the
// program started as the service starts it in the person's session signs in on them.
TEST(ProgramElevation, NoOtherLocalUserReadsTheFilesThatHoldPasswordsKeysAndIds) {
  UnattendedAccessOn on;
  on.Install();
  if (HasFatalFailure()) return;
  PersonsProgram& program = on.program;
  const QString display = program.display.display();
  // systemd's table, as the copies pkexec runs see it.
  const QByteArray table = qgetenv("CORVANE_SERVICE_TABLE");
  qunsetenv("CORVANE_SERVICE_TABLE");
  {
    // The installer's control value, made for root's program folder.
    const QByteArray installer = QCryptographicHash::hash(
        (program.adminRoot + QStringLiteral("/opt/CorvaneRemote/")).toLower().toUtf8() + "-vqj", QCryptographicHash::Sha256).toHex();
    ProgramOnDisplay root(program.folder, program.adminRoot, display, QStringLiteral("C.UTF-8"),
                          {QStringLiteral("-INSTALLSERVICE"), QStringLiteral("rootpass9"), QStringLiteral("none"),
                           QString::fromLatin1(installer)},
                          DebugSwitch::Off);
    ASSERT_TRUE(root.process_.waitForFinished(kStartMs)) << program.adminLog().right(4000).toStdString();
    ASSERT_EQ(root.process_.exitCode(), 0) << program.adminLog().right(4000).toStdString();
  }
  // The person's program as the service starts it in the person's session.
  const qsizetype mark = program.log().size();
  ProgramOnDisplay service(program.folder, program.root, display, QStringLiteral("C.UTF-8"), {QStringLiteral("-SERVICE")},
                           DebugSwitch::On, PersonAccount{kPerson, program.home, program.adminRoot});
  qputenv("CORVANE_SERVICE_TABLE", table);
  const QString signedIn = QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: Connected");
  EXPECT_TRUE(waitForCondition([&] { return program.log().mid(mark).contains(signedIn); }, kStartMs))
      << program.log().mid(mark).right(6000).toStdString();
  EXPECT_TRUE(program.log().mid(mark).contains(QStringLiteral("[GF_InitializeGlobalVariables]: Started by service")));

  const QStringList personsFiles = filesWithSecretsBelow(program.root), rootsFiles = filesWithSecretsBelow(program.adminRoot);
  for (const QString& file : {program.root + QStringLiteral("/machine-id"),
                              program.root + QStringLiteral("/ProgramData/CorvaneRemote/corvane_remote_db.s3db"),
                              program.root + QStringLiteral("/users/nobody/data/CorvaneRemote/corvane_remote_db.s3db"),
                              program.adminRoot + QStringLiteral("/machine-id"),
                              program.adminRoot + QStringLiteral("/ProgramData/CorvaneRemote/corvane_remote_db.s3db"),
                              program.adminRoot + QStringLiteral("/ProgramData/CorvaneRemote/CorvaneService.roots")})
    EXPECT_TRUE((personsFiles + rootsFiles).contains(file)) << file.toStdString();
  constexpr uid_t kThirdUser = 64011;  // "corvuser" of test-accounts
  EXPECT_EQ(readableBy(kThirdUser, personsFiles + rootsFiles).join(QLatin1Char('\n')).toStdString(), "");
  EXPECT_EQ(readableBy(kPerson, personsFiles), personsFiles);
}

// The copies of the program file that run as this user.
QList<qint64> copiesOf(const QString& folder, uid_t uid) {
  QList<qint64> out;
  for (const pf::ProcessInfo& p : pf::listProcesses())
    if (p.uid == uid && p.exePath == folder + QStringLiteral("/CorvaneRemote")) out << p.pid;
  return out;
}

// Installed from the window, the service is turned off again by the person, who is not root,
// in the window of the program on the person's own machine root (which reads the service table
// of root's, as every program reads /etc/systemd/system). A copy run as root (polkit allows it)
// stops and removes the service; the person's program starts again with the switch off.
TEST(ProgramElevation, UnattendedAccessTurnedOffByThePersonRemovesTheServiceAsRoot) {
  UnattendedAccessOn on;
  on.Install();
  if (HasFatalFailure()) return;
  PersonsProgram& program = on.program;
  const QString unitPath = program.adminRoot + QStringLiteral("/etc/systemd/system/CorvaneService.service");
  ASSERT_TRUE(QFileInfo::exists(unitPath));
  const QString calls = program.adminRoot + QStringLiteral("/systemctl.calls");
  // Root's machine root may be read by everyone, as /etc/systemd/system is.
  for (const QString& folder : {QString(), QStringLiteral("/etc"), QStringLiteral("/etc/systemd"), QStringLiteral("/etc/systemd/system")})
    ::chmod(QFile::encodeName(program.adminRoot + folder).constData(), 0755);
  QFile unitRoot(QStringLiteral("/run/systemd/unit-root"));
  ASSERT_TRUE(unitRoot.open(QIODevice::WriteOnly) && unitRoot.write(QFile::encodeName(program.adminRoot)) > 0);
  unitRoot.close();
  const qsizetype mark = program.log().size();
  const auto since = [&] { return program.log().mid(mark); };
  const QByteArray table = qgetenv("CORVANE_SERVICE_TABLE");
  qunsetenv("CORVANE_SERVICE_TABLE");
  ProgramOnDisplay person(program.folder, program.root, program.display.display(), QStringLiteral("C.UTF-8"), QStringList{},
                          DebugSwitch::On, PersonAccount{kPerson, program.home, program.adminRoot});
  qputenv("CORVANE_SERVICE_TABLE", table);
  const QString switchName = QStringLiteral("scGPToggleSwitch_StartService");
  ASSERT_TRUE(waitForCondition([&] {
    const QString log = since();
    return log.contains(QStringLiteral("[TPrimaryForm.SetServiceSwitch] on")) && placeOf(log, switchName).isValid();
  }, kStartMs)) << since().right(6000).toStdString();
  const qsizetype stops = readText(calls).count(QStringLiteral("stop CorvaneService.service"));
  Person hand(program.display.display());
  ASSERT_TRUE(hand.ok());
  const QRect place = placeOf(since(), switchName);
  hand.click(QPoint(place.left() + qMin(8, place.width() / 2), place.center().y()));
  // The unit goes, removed by a copy run as root; the person's program starts again.
  EXPECT_TRUE(waitForCondition([&] { return !QFileInfo::exists(unitPath); }, kStartMs)) << since().right(6000).toStdString();
  EXPECT_TRUE(person.process_.waitForFinished(kStartMs)) << since().right(6000).toStdString();
  const QString turnedOff = since();
  EXPECT_TRUE(turnedOff.contains(QStringLiteral("[WF_RunAsAdmin]: runas - -UNINSTALLSERVICE * *"))) << turnedOff.right(6000).toStdString();
  EXPECT_FALSE(turnedOff.contains(QStringLiteral("[TPrimaryForm.ServiceWarning]"))) << turnedOff.right(6000).toStdString();
  EXPECT_TRUE(program.adminLog().contains(QStringLiteral("[GF_DisinstallaCorvaneService] - Service uninstalled")))
      << program.adminLog().right(6000).toStdString();
  EXPECT_EQ(readText(calls).count(QStringLiteral("stop CorvaneService.service")), stops + 1) << readText(calls).toStdString();
  EXPECT_TRUE(waitForCondition([&] { return elevatedCopy(program.folder) == 0; }, 60000));
  // The person's program comes back, with the switch off.
  EXPECT_TRUE(waitForCondition([&] {
    const QString log = since();
    const qsizetype restarted = log.indexOf(QStringLiteral("[StoppaDisinstallaServizio] HideThreadBar"));
    return restarted >= 0 && log.indexOf(QStringLiteral("[TPrimaryForm.SetServiceSwitch] off"), restarted) > restarted;
  }, kStartMs)) << since().right(6000).toStdString();
  const QList<qint64> left = copiesOf(program.folder, kPerson);
  for (qint64 pid : left) ::kill(pid_t(pid), SIGKILL);
  pf::waitForProcessesToExit(left, 10000);
}

// The warning the log's line Said stands for has the keyboard; the person closes it with Enter,
// and the switch shows off after it.
void closeTheWarningAndSeeTheSwitchOff(PersonsProgram& program, const QString& said) {
  const QString display = program.display.display();
  ASSERT_TRUE(waitForCondition([&] {
    return windowShown(display, QStringLiteral("Warning")) && focusedWindow(display).Title == QStringLiteral("Warning");
  }, 30000));
  Person(display).type(QStringLiteral("\n"));
  ASSERT_TRUE(waitForCondition([&] {
    const QString after = program.log().mid(program.mark);
    return after.lastIndexOf(QStringLiteral("[TPrimaryForm.SetServiceSwitch] off")) > after.indexOf(said);
  }, 30000)) << program.log().mid(program.mark).toStdString();
}

// Not authorised, or no authentication agent of polkit runs on the desktop to ask for an
// administrator's password: nothing is installed, the person is told which, and the switch stays
// off.
TEST(ProgramElevation, UnattendedAccessNotAuthorisedLeavesTheSwitchOffAndSaysSo) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  SystemdStandIn systemd;
  ASSERT_TRUE(systemd.ok());
  const struct {
    const char* name;
    QString administratorsActions;  // what an administrator's password would allow
    std::string said;
  } cases[] = {
      // polkit refuses without asking for credentials, also an administrator.
      {"not authorised", QStringLiteral("@as []"), "polkit refused the action (pkexec ended with 127)"},
      {"no authentication agent", kExecAction,
       "no authentication agent of polkit runs on this desktop to ask for an administrator's password (pkexec ended "
       "with 127: No authentication agent found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(askAnAdministratorFor(c.administratorsActions));
    PersonsProgram program;
    ASSERT_TRUE(program.ok());
    program.signIn();
    if (HasFatalFailure()) return;
    turnOnUnattendedAccess(program);
    if (HasFatalFailure()) return;
    const QString notice = QStringLiteral("[TPrimaryForm.ServiceWarning] Errore nell`esecuzione del processo con privilegi di amministratore: 5 ");
    ASSERT_TRUE(waitForCondition([&] { return program.log().mid(program.mark).contains(notice); }, 60000))
        << program.log().mid(program.mark).toStdString();
    // The warning names the cause, nothing else.
    const QString said = program.log().mid(program.mark).section(notice, 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    EXPECT_EQ(said.toStdString(), c.said);
    closeTheWarningAndSeeTheSwitchOff(program, notice);
    if (HasFatalFailure()) return;
    EXPECT_EQ(program.process.state(), QProcess::Running);
    EXPECT_EQ(elevatedCopy(program.folder), 0);
    EXPECT_FALSE(QFileInfo::exists(program.adminRoot + QStringLiteral("/etc/systemd/system/CorvaneService.service")));
    EXPECT_FALSE(QFileInfo::exists(program.root + QStringLiteral("/etc/systemd/system/CorvaneService.service")));
  }
}

namespace {

// The processes of root that run a program of the folder (the program and its siblings).
QList<qint64> rootProcessesOf(const QString& folder) {
  QList<qint64> out;
  for (const pf::ProcessInfo& p : pf::listProcesses())
    if (p.uid == 0 && p.exePath.startsWith(folder + QLatin1Char('/'))) out << p.pid;
  return out;
}

// Whatever root still runs from the folder when the test ends is ended with it.
struct EndRootProcessesOf {
  QString folder;
  ~EndRootProcessesOf() {
    const QList<qint64> left = rootProcessesOf(folder);
    for (qint64 pid : left) ::kill(pid_t(pid), SIGKILL);
    pf::waitForProcessesToExit(left, 10000);
  }
};

// What the window hands a root copy on its standard input for the service's install or
// removal: the control values of root's program folder and the host password; the ROOT lines
// as given (the person may write anything there).
QByteArray serviceHandOver(const PersonsProgram& program, const QByteArray& rootLines) {
  const QByteArray folder = (program.adminRoot + QStringLiteral("/opt/CorvaneRemote/")).toLower().toUtf8();
  const auto digest = [&](const char* tail) { return QCryptographicHash::hash(folder + tail, QCryptographicHash::Sha256).toHex(); };
  return "CONSOLE=" + digest("-vqk") + "\nINSTALLER=" + digest("-vqj") + "\nHP=secret12\n" + rootLines;
}

// The person runs the program file as root through the real pkexec, as the window does (the
// display and root's machine root in its environment, the hand-over on its standard input),
// with Input written by the person. pkexec's exit code, which is the copy's once it ran; -1
// when the copy still runs after WaitMs (it is then ended).
int rootCopyRunByThePerson(const PersonsProgram& program, const QStringList& arguments, const QByteArray& input,
                           int waitMs = kStartMs) {
  QProcess pkexec;
  pkexec.setProcessChannelMode(QProcess::ForwardedChannels);
  pkexec.start(QStringLiteral("setpriv"),
               QStringList{QStringLiteral("--reuid=%1").arg(kPerson), QStringLiteral("--regid=%1").arg(kPerson),
                           QStringLiteral("--clear-groups"), QStandardPaths::findExecutable(QStringLiteral("pkexec")),
                           QStringLiteral("--disable-internal-agent"), QStandardPaths::findExecutable(QStringLiteral("env")),
                           QStringLiteral("DISPLAY=") + program.display.display(),
                           QStringLiteral("CORVANE_ROOT=") + program.adminRoot, program.folder + QStringLiteral("/CorvaneRemote")} +
                   arguments + QStringList{QStringLiteral("-HANDOVER")});
  if (!pkexec.waitForStarted(20000)) return -2;
  pkexec.write(input);
  pkexec.closeWriteChannel();
  if (pkexec.waitForFinished(waitMs)) return pkexec.exitStatus() == QProcess::NormalExit ? pkexec.exitCode() : -3;
  { EndRootProcessesOf ended{program.folder}; }
  pkexec.waitForFinished(10000);
  return -1;
}

// Polkit lets pkexec run root copies at once, systemd is the stand-in, the person's program
// runs; what root still runs from its folder at the end is ended.
struct RootCopiesAllowed {
  SystemdStandIn systemd;
  PersonsProgram program;
  EndRootProcessesOf cleanup{program.folder};
  void Check() {
    ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
    ASSERT_TRUE(allow(kExecAction));
    ASSERT_TRUE(systemd.ok());
    ASSERT_TRUE(program.ok());
  }
};

}  // namespace

// The person runs the install's root copy through pkexec with a hand-over of its own making,
// which the copy refuses (a machine root with a carriage return, a relative one, one of 4,097
// characters, two of them): the copy installs nothing, ends with an exit code of its own and
// leaves no process of root on the person's display: no window, no sibling.
TEST(ProgramElevation, AnInstallCopyWhoseHandOverIsRefusedEndsWithAnExitCodeAndLeavesNoRootProcess) {
  RootCopiesAllowed allowed;
  allowed.Check();
  if (HasFatalFailure()) return;
  PersonsProgram& program = allowed.program;
  const struct {
    const char* name;
    QByteArray rootLines;
  } cases[] = {
      {"carriage return", "ROOT=" + QFile::encodeName(program.root) + "\r\n"},
      {"relative", "ROOT=person\n"},
      {"4,097 characters", "ROOT=/" + QByteArray(4096, 'a') + "\n"},
      {"two lines", "ROOT=" + QFile::encodeName(program.root) + "\nROOT=" + QFile::encodeName(program.root) + "\n"},
  };
  const QString unit = program.adminRoot + QStringLiteral("/etc/systemd/system/CorvaneService.service");
  for (const auto& c : cases) {
    const qsizetype mark = program.adminLog().size();
    const int code = rootCopyRunByThePerson(program, {QStringLiteral("-INSTALLSERVICE"), QStringLiteral("*"), QStringLiteral("*"),
                                                      QStringLiteral("*")},
                                            serviceHandOver(program, c.rootLines), 120000);
    const QString log = program.adminLog().mid(mark);
    EXPECT_GT(code, 0) << c.name << " (-1: the copy did not end)\n" << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[GF_TakeElevationHandOver] refused"))) << c.name << "\n" << log.toStdString();
    EXPECT_TRUE(rootProcessesOf(program.folder).isEmpty()) << c.name;
    EXPECT_FALSE(QFileInfo::exists(unit)) << c.name;
  }
}

// Unattended access turned on from the window, and the install of the root copy fails (the
// unit's place is taken): the copy ends with its exit code and leaves no process of root; the
// person's window waits for that end, says the install failed and goes on with the switch off.
TEST(ProgramElevation, AFailedInstallEndsTheRootCopyAndThePersonsWindowSaysSo) {
  RootCopiesAllowed allowed;
  allowed.Check();
  if (HasFatalFailure()) return;
  PersonsProgram& program = allowed.program;
  ASSERT_TRUE(QDir().mkpath(program.adminRoot + QStringLiteral("/etc/systemd/system/CorvaneService.service/taken")));
  program.signIn();
  if (HasFatalFailure()) return;
  turnOnUnattendedAccess(program);
  if (HasFatalFailure()) return;
  const QString failed = QStringLiteral("[TPrimaryForm.ServiceWarning] The service could not be installed");
  ASSERT_TRUE(waitForCondition([&] { return program.log().mid(program.mark).contains(failed); }, kStartMs))
      << program.log().mid(program.mark).toStdString() << "\n---- root's copy:\n" << program.adminLog().toStdString();
  EXPECT_TRUE(program.adminLog().contains(QStringLiteral("[GF_IstallCorvaneService] - Error installing the service")))
      << program.adminLog().toStdString();
  EXPECT_TRUE(waitForCondition([&] { return rootProcessesOf(program.folder).isEmpty(); }, 60000));
  closeTheWarningAndSeeTheSwitchOff(program, failed);
  if (HasFatalFailure()) return;
  EXPECT_EQ(program.process.state(), QProcess::Running);
  EXPECT_TRUE(rootProcessesOf(program.folder).isEmpty());
}

// The install's root copy keeps for the service only a machine root of the user who asked that
// no other user can change, whatever the hand-over names: not "/", not daemon's folder, not
// root's own machine root (each refused and said, nothing installed, and an exit code the window
// turns into a warning); the person's own root is kept. A removal that fails keeps the person's
// line as long as the unit stays; unattended access turned off again removes it.
TEST(ProgramElevation, TheInstallKeepsOnlyAMachineRootOfTheAskingUserAndTheRemovalTakesItsLineAway) {
  RootCopiesAllowed allowed;
  allowed.Check();
  if (HasFatalFailure()) return;
  PersonsProgram& program = allowed.program;
  const passwd* daemon = ::getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  const QString roots = program.adminRoot + QStringLiteral("/ProgramData/CorvaneRemote/CorvaneService.roots");
  const QString unit = program.adminRoot + QStringLiteral("/etc/systemd/system/CorvaneService.service");
  const QStringList install{QStringLiteral("-INSTALLSERVICE"), QStringLiteral("*"), QStringLiteral("*"), QStringLiteral("*")};
  for (const QString& foreign : {QStringLiteral("/"), QString::fromLocal8Bit(daemon->pw_dir), program.adminRoot}) {
    const qsizetype mark = program.adminLog().size();
    EXPECT_EQ(rootCopyRunByThePerson(program, install, serviceHandOver(program, "ROOT=" + QFile::encodeName(foreign) + "\n")), 6)
        << foreign.toStdString() << "\n" << program.adminLog().mid(mark).toStdString();
    EXPECT_FALSE(readText(roots).contains(QStringLiteral("65534="))) << foreign.toStdString() << ": " << readText(roots).toStdString();
    EXPECT_FALSE(QFileInfo::exists(unit)) << foreign.toStdString();
    EXPECT_TRUE(program.adminLog().mid(mark).contains(QStringLiteral("the machine root %1 of user 65534 is refused").arg(foreign)))
        << program.adminLog().mid(mark).toStdString();
  }
  EXPECT_EQ(rootCopyRunByThePerson(program, install, serviceHandOver(program, "ROOT=" + QFile::encodeName(program.root) + "\n")), 0);
  const QString kept = QStringLiteral("65534=") + program.root + QLatin1Char('\n');
  EXPECT_EQ(readText(roots).toStdString(), kept.toStdString());
  const QStringList uninstall{QStringLiteral("-UNINSTALLSERVICE"), QStringLiteral("*"), QStringLiteral("*")};
  {
    // systemd does not disable the unit: the removal fails and the unit stays.
    QFile fails(program.adminRoot + QStringLiteral("/systemctl.fails"));
    ASSERT_TRUE(fails.open(QIODevice::WriteOnly));
    fails.close();
    EXPECT_EQ(rootCopyRunByThePerson(program, uninstall, serviceHandOver(program, QByteArray())), 6)
        << program.adminLog().right(4000).toStdString();
    EXPECT_TRUE(QFileInfo::exists(unit));
    EXPECT_EQ(readText(roots).toStdString(), kept.toStdString());
    ASSERT_TRUE(fails.remove());
  }
  EXPECT_EQ(rootCopyRunByThePerson(program, uninstall, serviceHandOver(program, QByteArray())), 0)
      << program.adminLog().right(4000).toStdString();
  EXPECT_FALSE(QFileInfo::exists(unit));
  EXPECT_FALSE(readText(roots).contains(QStringLiteral("65534="))) << readText(roots).toStdString();
  EXPECT_TRUE(rootProcessesOf(program.folder).isEmpty());
}

// Last: the polkit keeps answering "dismissed" from here on.
TEST(ProgramElevation, DismissedTheFirstCopyStaysWithoutAWarning) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus, as root";
  ASSERT_TRUE(dismissEveryPrompt());
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.clickAndAnswer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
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
