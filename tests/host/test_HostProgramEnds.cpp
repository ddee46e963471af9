// How the program ends when it cannot or must not go on: SIGTERM and SIGINT close it the way
// its window's close does; a DISPLAY that does not answer is never traded for another display;
// a machine root it cannot write is said to the person and ends it with an error code.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "HostStartup.h"
#include "HostTestSupport.h"
#include "ProgramInstance.h"
#include "XScreen.h"
#include "TempRoot.h"
#include "XvfbServer.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using corvane::test::Instance;
using corvane::test::logText;
using corvane::test::programPath;
using corvane::test::waitFor;
using corvane::test::waitForLog;

namespace {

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
  corvane::test::sendCloseRequest(dpy, w);
  XFlush(dpy);
  XCloseDisplay(dpy);
}

class HostProgramEnds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(xvfb_.ok()); }
  corvane::test::XvfbServer xvfb_;
};

// SIGTERM (logout, shutdown) and SIGINT run the window's close in its order and end with 0;
// started by the service too (there a close by hand only hides the window).
TEST_F(HostProgramEnds, SigtermAndSigintRunTheWindowsCloseInOrder) {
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

// DISPLAY names a display that does not answer while another one runs: the program does not
// go to the other one; it says so in its one line and ends with its code.
TEST(HostProgramWithoutDisplay, ADeadDisplayIsNotTradedForAnotherOne) {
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

// The display goes away under the running program: it ends at once with the code of a program
// without a display, says so, and neither fails on the way out (no sanitizer report: nothing
// that exit() destroys is touched) nor starts itself again; also when the person filtered out
// Qt's warnings, which carry the first word of the broken connection.
TEST(HostProgramWithoutDisplay, ADisplayThatGoesAwayEndsTheProgramAtOnce) {
  const struct {
    const char* name;
    const char* loggingRules;
  } cases[] = {{"Qt's warnings shown", nullptr}, {"Qt's warnings filtered out", "*.warning=false"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<corvane::test::XvfbServer> display;
    display.emplace();
    ASSERT_TRUE(display->ok());
    corvane::test::TempRoot root;
    QProcess program;
    QStringList env = corvane::test::environmentWithRoot(root.path());
    env.removeIf([](const QString& e) {
      return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM=")) ||
             e.startsWith(QStringLiteral("QT_LOGGING_RULES="));
    });
    env << QStringLiteral("DISPLAY=") + display->display() << QStringLiteral("QT_QPA_PLATFORM=xcb");
    if (c.loggingRules) env << QStringLiteral("QT_LOGGING_RULES=") + QLatin1String(c.loggingRules);
    program.setEnvironment(env);
    program.start(programPath(), {QStringLiteral("-DEBUGMODE")});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(waitForLog(root.path(), QStringLiteral("[CorvaneRemote]: Run")));
    display.reset();
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), corvane::host::kNoDisplayExitCode) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("the X display went away"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Sanitizer"))) << err.toStdString();
    QFile errors(root.path() + QStringLiteral("/ProgramData/CorvaneRemote/Logs/LastErrorInfo.log"));
    if (errors.open(QIODevice::ReadOnly)) {
      EXPECT_FALSE(errors.readAll().contains("fatal signal"));
    }
  }
}

// A machine root below a regular file cannot be written, not even by root, and one that other
// users may write is refused for the private folders below it, before anything is written there:
// one line on stderr with the real cause, one box on the display, and an error code once the
// person has closed the box.
TEST_F(HostProgramEnds, AMachineRootItCannotWriteIsSaidOnceWithItsCauseAndEndsWithAnErrorCode) {
  corvane::test::TempRoot base;
  const QString blocker = base.path() + QStringLiteral("/plain-file");
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString open = base.path() + QStringLiteral("/open");
  ASSERT_TRUE(QDir().mkdir(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);  // not sticky
  const struct {
    QString root, cause;
  } cases[] = {
      {blocker + QStringLiteral("/root"), blocker + QStringLiteral(" is not a folder")},
      {open, open + QStringLiteral(" may be written by other users")},
  };
  for (const auto& c : cases) {
    QProcess program;
    QStringList env = corvane::test::environmentWithRoot(c.root);
    env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM=")); });
    env << QStringLiteral("DISPLAY=") + xvfb_.display() << QStringLiteral("QT_QPA_PLATFORM=xcb");
    program.setEnvironment(env);
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    std::vector<Window> boxes;
    ASSERT_TRUE(waitFor([&] {
      boxes = windowsOf(xvfb_.display(), program.processId());
      return !boxes.empty() || program.state() == QProcess::NotRunning;
    }, 60000)) << c.root.toStdString();
    // The box and nothing else: no main window.
    ASSERT_EQ(boxes.size(), 1u) << c.root.toStdString() << "\n" << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);  // waits for the person
    askToClose(xvfb_.display(), boxes.front());
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), corvane::host::kRootNotWritableExitCode);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("cannot be written")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("\"") + c.root + QStringLiteral("\""))) << err.toStdString();
    EXPECT_TRUE(err.contains(c.cause)) << err.toStdString();
  }
  EXPECT_TRUE(QFileInfo(blocker).isFile());
  EXPECT_EQ(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).join(QLatin1Char(' ')).toStdString(), "");
}

}  // namespace
