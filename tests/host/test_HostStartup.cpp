// The program as a whole: start-up on a fresh machine root, two roots side by side, a second
// start on the same root that hands its link to the first, the end on TERMINATE and on
// SIGTERM/SIGINT, the refusal without an X display (also when DISPLAY names a dead one while
// another runs), and a machine root it cannot write.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <vector>

#include "HostStartup.h"
#include "LocalPipe.h"
#include "Sessions.h"
#include "UN_Ini.h"
#include "UN_HandOver.h"
#include "UN_DBUser.h"
#include "HostTestSupport.h"
#include "MachineRoot.h"
#include "TempRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LinkArgument.h"
#include "XvfbServer.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using corvane::test::waitFor;

namespace {

QString programPath() {
  return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/bin/CorvaneRemote");
}

QString logText(const QString& root) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("Corvane_remote_*.log")},
                  QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

bool waitForLog(const QString& root, const QString& text, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (logText(root).contains(text)) return true;
    QThread::msleep(50);
  }
  return false;
}

// One running instance of the program on its own root and display.
class Instance {
 public:
  Instance(const QString& root, const QString& display, const QStringList& args = {}) {
    QStringList env = corvane::test::environmentWithRoot(root);
    env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM=")); });
    env << QStringLiteral("DISPLAY=") + display << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    process_.setEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debug mode after the installer's positional arguments and before the at-sign values.
    QStringList all = args;
    qsizetype at = 0;
    while (at < all.size() && !all.at(at).startsWith(QLatin1Char('@'))) ++at;
    all.insert(at, QStringLiteral("-DEBUGMODE"));
    process_.start(programPath(), all);
  }
  ~Instance() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  QProcess& process() { return process_; }
  qint64 pid() const { return process_.processId(); }
  // Ends it through its pipe, as another instance would.
  bool terminate() {
    if (!GF_SendCloseToApp(pid())) return false;
    return process_.waitForFinished(30000) && process_.exitCode() == 0;
  }

 private:
  QProcess process_;
};

// Mapped top-level windows of a process on a display (by _NET_WM_PID).
std::vector<Window> windowsOf(const QString& display, qint64 pid) {
  std::vector<Window> found;
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  if (!dpy) return found;
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
              Success &&
          data && items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid)
        found.push_back(children[i]);
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return found;
}

// Closes a window as a window manager's close button does.
void askToClose(const QString& display, Window w) {
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  ASSERT_TRUE(dpy);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
  XCloseDisplay(dpy);
}

void expectNothingWritableByOthers(const QString& root) {
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    if (S_ISLNK(st.st_mode)) continue;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << path.toStdString();
  }
}

class HostStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
  }
  corvane::test::XvfbServer xvfb_;
};

TEST_F(HostStartup, FreshRootGetsEveryFolderAndBothDatabasesAndNothingWorldWritable) {
  corvane::test::TempRoot root;
  // Started with umask 000: what it creates still keeps other users out.
  const mode_t previousUmask = ::umask(0);
  Instance one(root.path(), xvfb_.display());
  ::umask(previousUmask);
  ASSERT_TRUE(waitForLog(root.path(), QStringLiteral("[CorvaneRemote]: Run"))) << logText(root.path()).toStdString();
  const QString data = root.path() + QStringLiteral("/ProgramData/CorvaneRemote/");
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("Logs")).isDir());
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("Lang")).isDir());
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("corvane_remote_db.s3db")).isFile());
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("ini_pid.ini")).isFile());
  // The user's folder: database, snapshots and video.
  QDirIterator users(root.path() + QStringLiteral("/users"), {QStringLiteral("corvane_remote_db.s3db")}, QDir::Files,
                     QDirIterator::Subdirectories);
  ASSERT_TRUE(users.hasNext());
  const QString userData = QFileInfo(users.next()).absolutePath();
  EXPECT_TRUE(QFileInfo(userData + QStringLiteral("/Snapshots")).isDir());
  EXPECT_TRUE(QFileInfo(userData + QStringLiteral("/Video")).isDir());
  const QString log = logText(root.path());
  EXPECT_TRUE(log.contains(QStringLiteral("[CorvaneRemote]  Mutex CREATED ")));
  EXPECT_TRUE(log.contains(QStringLiteral("[CorvaneRemote] road Window")));
  expectNothingWritableByOthers(root.path());
  EXPECT_TRUE(one.terminate());
  EXPECT_TRUE(logText(root.path()).contains(QStringLiteral("[PipeServerOnDataIn] TERMINATE RECEIVED ")));
}

TEST_F(HostStartup, TwoRootsRunSideBySideAndASecondStartOnOneRootHandsItsLinkOver) {
  corvane::test::TempRoot rootA;
  const QString pathB = rootA.makeSibling(QStringLiteral("b"));
  Instance a(rootA.path(), xvfb_.display());
  Instance b(pathB, xvfb_.display());
  ASSERT_TRUE(waitForLog(rootA.path(), QStringLiteral("[CorvaneRemote]: Run")));
  ASSERT_TRUE(waitForLog(pathB, QStringLiteral("[CorvaneRemote]: Run")));
  // Two machines: each created its own mutex and has its own database.
  EXPECT_TRUE(logText(pathB).contains(QStringLiteral("Mutex CREATED")));
  EXPECT_NE(QFileInfo(rootA.path() + QStringLiteral("/machine-id")).exists(), false);

  // A second start on root A with a link: it hands over and ends without a window.
  GF_Clock() = [] { return QDateTime::currentDateTime(); };
  GV_ProgramDataPath = rootA.path() + QStringLiteral("/ProgramData/CorvaneRemote/");
  const QString link = GF_MakeLinkArgument(QDateTime::currentDateTimeUtc().addSecs(600), QStringLiteral("123456789"),
                                           QStringLiteral("secretpw"));
  Instance second(rootA.path(), xvfb_.display(), {link});
  ASSERT_TRUE(second.process().waitForFinished(60000));
  EXPECT_EQ(second.process().exitCode(), 0);
  ASSERT_TRUE(waitForLog(rootA.path(), QStringLiteral("[TPrimaryForm.Seted_IDTargetHost] 123456789")))
      << logText(rootA.path()).toStdString();
  const QString logA = logText(rootA.path());
  EXPECT_TRUE(logA.contains(QStringLiteral("[CorvaneRemote]  Mutex Exists ")));
  EXPECT_FALSE(logA.contains(QStringLiteral("secretpw")));
  // Root B heard nothing of it.
  EXPECT_FALSE(logText(pathB).contains(QStringLiteral("CONNTOHOST")));
  EXPECT_TRUE(a.terminate());
  // Root B's pipe lives in root B.
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  qputenv("CORVANE_ROOT", pathB.toLocal8Bit());
  corvane::platform::resetForTests();
  EXPECT_TRUE(b.terminate());
  qputenv("CORVANE_ROOT", previous);
  corvane::platform::resetForTests();
}

TEST_F(HostStartup, AFatalSignalIsLoggedAndTheProgramStartsAgain) {
  corvane::test::TempRoot root;
  Instance one(root.path(), xvfb_.display(), {QStringLiteral("-SERVICE")});
  ASSERT_TRUE(waitForLog(root.path(), QStringLiteral("[CorvaneRemote]: Run")));
  EXPECT_TRUE(logText(root.path()).contains(QStringLiteral("[CorvaneRemote] road WindowHidden")));
  EXPECT_TRUE(logText(root.path()).contains(QStringLiteral("[CorvaneRemote] hide ")));
  ::kill(pid_t(one.pid()), SIGSEGV);
  ASSERT_TRUE(one.process().waitForFinished(30000));
  QFile errors(root.path() + QStringLiteral("/ProgramData/CorvaneRemote/Logs/LastErrorInfo.log"));
  ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
  // Started by the service: the process ends, and the service starts it again.
  EXPECT_TRUE(errors.readAll().contains("(#E) fatal signal SIGSEGV: end"));
  EXPECT_EQ(one.process().exitCode(), 0);

  // Started by the user: the program starts again with -REBOOT.
  Instance two(root.path(), xvfb_.display());
  ASSERT_TRUE(waitFor([&] { return logText(root.path()).count(QStringLiteral("[CorvaneRemote]: Run")) == 2; }, 60000));
  ::kill(pid_t(two.pid()), SIGSEGV);
  ASSERT_TRUE(two.process().waitForFinished(30000));
  ASSERT_TRUE(waitFor([&] { return logText(root.path()).count(QStringLiteral("[CorvaneRemote]: Run")) == 3; }, 60000));
  const QString pid = IniReadString(root.path() + QStringLiteral("/ProgramData/CorvaneRemote/ini_pid.ini"), QStringLiteral("PIDS"),
                                    QString::number(corvane::platform::sessionIdForDisplay(xvfb_.display())), QString(), true);
  ASSERT_FALSE(pid.isEmpty());
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  EXPECT_TRUE(cmdline.readAll().contains("-REBOOT"));
  corvane::platform::PipeClient client;
  ASSERT_TRUE(client.connect(QStringLiteral("clientremotepipeipworks") + pid, 10000));
  client.sendLine(QStringLiteral("{\"command\":\"TERMINATE\"}"));
  EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }, 30000));
}

// SIGTERM (logout, shutdown) and SIGINT run the window's close in its order and end with 0;
// started by the service too (there a close by hand only hides the window).
TEST_F(HostStartup, SigtermAndSigintRunTheWindowsCloseInOrder) {
  struct Case {
    int signal;
    QStringList args;
  };
  const Case cases[] = {{SIGTERM, {}}, {SIGINT, {}}, {SIGTERM, {QStringLiteral("-SERVICE")}}};
  // The three run side by side, each on its own root.
  std::vector<std::unique_ptr<corvane::test::TempRoot>> roots;
  std::vector<std::unique_ptr<Instance>> instances;
  for (const Case& c : cases) {
    roots.push_back(std::make_unique<corvane::test::TempRoot>());
    instances.push_back(std::make_unique<Instance>(roots.back()->path(), xvfb_.display(), c.args));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.signal == SIGTERM ? "SIGTERM" : "SIGINT");
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    const QString root = roots[i]->path();
    Instance& one = *instances[i];
    ASSERT_TRUE(waitForLog(root, QStringLiteral("[CorvaneRemote]: Run")));
    ::kill(pid_t(one.pid()), c.signal);
    ASSERT_TRUE(one.process().waitForFinished(30000));
    EXPECT_EQ(one.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(one.process().exitCode(), 0);
    const QString log = logText(root);
    const QStringList order{c.signal == SIGTERM ? QStringLiteral("[CorvaneRemote] SIGTERM received: close")
                                                : QStringLiteral("[CorvaneRemote] SIGINT received: close"),
                            QStringLiteral("[TPrimaryForm.FormCloseQuery] no wait"),
                            QStringLiteral("[TPrimaryForm.FormCloseQuery] hide"),
                            QStringLiteral("[DisconnectFromGateway]: TerminateAllThread "),
                            QStringLiteral("[DisconnectFromGateway]: RtcClient set false"),
                            QStringLiteral("[TPrimaryForm.FormCloseQuery] GF_ClosePipe "),
                            QStringLiteral("[TPrimaryForm] exit 0")};
    qsizetype at = 0;
    for (const QString& line : order) {
      const qsizetype next = log.indexOf(line, at);
      EXPECT_GE(next, 0) << line.toStdString() << "\n" << log.toStdString();
      if (next >= 0) at = next;
    }
  }
}

TEST_F(HostStartup, AnInstallerOrderThatFailsItsCheckStoresTheDescriptionAndOpensTheWindow) {
  corvane::test::TempRoot root;
  Instance one(root.path(), xvfb_.display(),
               {QStringLiteral("-INSTALLSERVICE"), QStringLiteral("secret1"), QStringLiteral("wrong"), QStringLiteral("wrong"),
                QStringLiteral("@DES=Front desk"), QStringLiteral("@ORG=ACME-1")});
  ASSERT_TRUE(waitForLog(root.path(), QStringLiteral("[CorvaneRemote]: Run")));
  const QString log = logText(root.path());
  EXPECT_TRUE(log.contains(QStringLiteral("Cannot install service from command line: permission disallowed")));
  EXPECT_TRUE(log.contains(QStringLiteral("[CorvaneRemote] road Window")));
  EXPECT_FALSE(log.contains(QStringLiteral("secret1")));
  ASSERT_TRUE(one.terminate());
  QDirIterator users(root.path() + QStringLiteral("/users"), {QStringLiteral("corvane_remote_db.s3db")}, QDir::Files,
                     QDirIterator::Subdirectories);
  ASSERT_TRUE(users.hasNext());
  TDBUser db(QFileInfo(users.next()).absolutePath());
  ASSERT_TRUE(db.ConnectDB().isEmpty());
  EXPECT_EQ(db.GetConfigValueS(QStringLiteral("ComputerDescr")), QStringLiteral("Front desk"));
  EXPECT_EQ(db.GetConfigValueS(QStringLiteral("CompanyNameOrganization")), QStringLiteral("ACME-1"));
}

TEST(HostStartupWithoutDisplay, SaysSoInOneLineAndEndsWithAnErrorCode) {
  corvane::test::TempRoot root;
  QProcess program;
  QStringList env = corvane::test::environmentWithRoot(root.path());
  env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")); });
  program.setEnvironment(env);
  program.start(programPath(), {});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), corvane::host::kNoDisplayExitCode);
  const QStringList lines = QString::fromLocal8Bit(program.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().contains(QStringLiteral("no X display"))) << lines.join(QLatin1Char('\n')).toStdString();
}

// DISPLAY names a display that does not answer while another one runs: the program does not
// go to the other one; it says so in its one line and ends with its code.
TEST(HostStartupWithoutDisplay, ADeadDisplayIsNotTradedForAnotherOne) {
  corvane::test::XvfbServer other;
  ASSERT_TRUE(other.ok());
  // A display number with no server behind it.
  int dead = 900;
  while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(dead)) ||
         QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(dead)))
    ++dead;
  corvane::test::TempRoot root;
  QProcess program;
  QStringList env = corvane::test::environmentWithRoot(root.path());
  env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM=")); });
  env << QStringLiteral("DISPLAY=:%1").arg(dead) << QStringLiteral("QT_QPA_PLATFORM=xcb");
  program.setEnvironment(env);
  program.start(programPath(), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const qint64 pid = program.processId();
  bool windowElsewhere = false;
  while (!program.waitForFinished(20)) windowElsewhere = windowElsewhere || !windowsOf(other.display(), pid).empty();
  EXPECT_FALSE(windowElsewhere);
  EXPECT_EQ(program.exitCode(), corvane::host::kNoDisplayExitCode);
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().contains(QStringLiteral("no X display can be opened (DISPLAY=\":%1\")").arg(dead)))
      << err.toStdString();
}

// A machine root below a regular file cannot be written, not even by root: one line on stderr,
// one box on the display, and an error code once the person has closed the box.
TEST_F(HostStartup, AMachineRootItCannotWriteIsSaidOnceAndEndsWithAnErrorCode) {
  corvane::test::TempRoot base;
  const QString blocker = base.path() + QStringLiteral("/plain-file");
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString root = blocker + QStringLiteral("/root");
  QProcess program;
  QStringList env = corvane::test::environmentWithRoot(root);
  env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM=")); });
  env << QStringLiteral("DISPLAY=") + xvfb_.display() << QStringLiteral("QT_QPA_PLATFORM=xcb");
  program.setEnvironment(env);
  program.start(programPath(), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  std::vector<Window> boxes;
  ASSERT_TRUE(waitFor([&] {
    boxes = windowsOf(xvfb_.display(), program.processId());
    return !boxes.empty() || program.state() == QProcess::NotRunning;
  }, 60000));
  // The box and nothing else: no main window.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(program.state(), QProcess::Running);  // waits for the person
  askToClose(xvfb_.display(), boxes.front());
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), corvane::host::kRootNotWritableExitCode);
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(err.count(QStringLiteral("cannot be written")), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("\"") + root + QStringLiteral("\"")));
  EXPECT_TRUE(err.contains(blocker + QStringLiteral(" is not a folder"))) << err.toStdString();
  EXPECT_TRUE(QFileInfo(blocker).isFile());
}

}  // namespace
