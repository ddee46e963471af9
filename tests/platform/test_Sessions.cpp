#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Sessions.h"
#include "SystemInfo.h"
#include "XWindows.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace corvane::platform;

TEST(Sessions, DisplayNumbersAndSessionIds) {
  struct Case {
    const char* display;
    int number;
    quint32 session;
  };
  const Case cases[] = {{":0", 0, 1}, {":3.0", 3, 4}, {"localhost:12", 12, 13}, {"", -1, 0}, {":x", -1, 0}, {"abc", -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(displayNumber(QString::fromLatin1(c.display)), c.number) << c.display;
    EXPECT_EQ(sessionIdForDisplay(QString::fromLatin1(c.display)), c.session) << c.display;
  }
  EXPECT_FALSE(sessionUser(0));
}

TEST(Sessions, ConsoleSessionIsTheDisplayAndItsUser) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  x.exportDisplay();
  EXPECT_EQ(consoleDisplay(), x.display());
  const quint32 id = currentSessionId();
  EXPECT_EQ(id, quint32(displayNumber(x.display())) + 1);
  EXPECT_EQ(processSessionId(::getpid()), id);
  auto user = sessionUser(id);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid, ::geteuid());  // the test's own server
  EXPECT_TRUE(guiActive());
  EXPECT_FALSE(guiActive(QStringLiteral(":987")));
  EXPECT_TRUE(userIdleMilliseconds().has_value());
  EXPECT_FALSE(displayAdapterName().isEmpty());

  // A child started with the display belongs to the session.
  QProcess sleeper;
  sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("5")});
  ASSERT_TRUE(sleeper.waitForStarted());
  EXPECT_EQ(processSessionId(sleeper.processId()), id);
  sleeper.kill();
  sleeper.waitForFinished();
}

// The desktop is asked about again and again on one kept connection; a server that ended is
// seen at the next question.
TEST(Sessions, ADesktopWhoseServerEndedIsNoLongerActive) {
  std::optional<corvane::test::XvfbServer> x;
  x.emplace();
  ASSERT_TRUE(x->ok());
  const QString display = x->display();
  EXPECT_TRUE(guiActive(display));
  EXPECT_TRUE(guiActive(display));
  x.reset();
  EXPECT_FALSE(guiActive(display));
}

namespace {

std::atomic<int> g_baseErrors{0};
int countingHandler(Display*, XErrorEvent*) {
  ++g_baseErrors;
  return 0;
}

// A request that raises BadWindow; the window id names nothing.
void badRequest(Display* dpy) {
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, Window(0x7ffffff0), &attrs);
}

}  // namespace

TEST(Sessions, XErrorTrapCatchesItsConnectionsErrorsAndRestoresTheHandler) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  const QByteArray name = x.display().toLocal8Bit();
  Display* a = XOpenDisplay(name.constData());
  Display* b = XOpenDisplay(name.constData());
  ASSERT_TRUE(a && b);
  auto before = XSetErrorHandler(countingHandler);
  g_baseErrors = 0;
  {
    XErrorTrap outer(a);
    {
      XErrorTrap inner(b);
      badRequest(b);
      EXPECT_EQ(inner.sync(), BadWindow);
      badRequest(a);  // the outer trap's connection: recorded there
    }
    EXPECT_EQ(outer.sync(), BadWindow);
    EXPECT_EQ(g_baseErrors.load(), 0);
  }
  // No trap: the handler the program had set gets the error again.
  badRequest(a);
  XSync(a, False);
  EXPECT_EQ(g_baseErrors.load(), 1);
  EXPECT_EQ(XSetErrorHandler(before), countingHandler);
  XCloseDisplay(a);
  XCloseDisplay(b);
}

TEST(Sessions, XErrorTrapsOfSeveralThreadsAndTheDisplayVariable) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  const QByteArray name = x.display().toLocal8Bit();
  // DISPLAY is there before the threads start, as in the program, which ends at once without
  // one: changing a variable's value beside threads that read the environment is safe, adding
  // one is not (the C library moves the whole environment).
  x.exportDisplay();
  auto before = XSetErrorHandler(countingHandler);
  g_baseErrors = 0;
  std::atomic<int> caught{0};
  std::atomic<int> badReads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Display* dpy = XOpenDisplay(name.constData());
      if (!dpy) return;
      for (int i = 0; i < 25; ++i) {
        XErrorTrap trap(dpy);
        badRequest(dpy);
        if (trap.sync() == BadWindow) ++caught;
      }
      XCloseDisplay(dpy);
    });
  }
  // Meanwhile DISPLAY changes and is read on two more threads.
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) setConsoleDisplay(i % 2 ? QStringLiteral(":11") : QStringLiteral(":12"));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      const QString d = consoleDisplay();
      if (d != QStringLiteral(":11") && d != QStringLiteral(":12") && !d.isEmpty() && d != x.display()) ++badReads;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(caught.load(), 100);
  EXPECT_EQ(g_baseErrors.load(), 0);
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(XSetErrorHandler(before), countingHandler);
  setConsoleDisplay(QString());
  EXPECT_EQ(consoleDisplay(), QString());
  EXPECT_TRUE(localDisplays().contains(x.display()));
}

TEST(Sessions, ActivatingAWindowOfAnotherProgram) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  const QByteArray name = x.display().toLocal8Bit();
  Display* dpy = XOpenDisplay(name.constData());
  ASSERT_TRUE(dpy);
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
  XSync(dpy, False);
  EXPECT_TRUE(activateForeignWindow(quintptr(w), x.display()));
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, w, &attrs));
  EXPECT_EQ(attrs.map_state, IsViewable);
  EXPECT_FALSE(activateForeignWindow(quintptr(0x7ffffff0), x.display()));
  EXPECT_FALSE(activateForeignWindow(quintptr(w), QStringLiteral(":987")));
  XCloseDisplay(dpy);
}

// Two running displays; the probe opens them for real but fails the first tries of the own
// display as often as a case says. The process keeps to its own display: a failure of it is
// tried again on it (or on another name of the same display), never answered with the other
// display, which is not even tried.
TEST(Sessions, TheDisplayChoiceKeepsToTheOwnSession) {
  corvane::test::XvfbServer a;
  corvane::test::XvfbServer b;
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  int dead = 900;
  while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(dead))) ++dead;
  const QString deadDisplay = QStringLiteral(":%1").arg(dead);
  struct Case {
    const char* name;
    QString own;
    int ownFailures;  // tries of `own` that fail before it opens
    QString chosen;
    int tries;
  };
  const Case cases[] = {
      {"opens at once", a.display(), 0, a.display(), 1},
      {"fails once", a.display(), 1, a.display(), 2},
      {"fails twice", a.display(), 2, a.display(), 3},
      {"never opens", a.display(), 1000, QString(), 3},
      {"its screen name fails, the same display opens", a.display() + QStringLiteral(".0"), 1000, a.display(), 3},
      {"no server behind it", deadDisplay, 0, QString(), 3},
      {"no display", QString(), 0, QString(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList probed;
    int ownFailuresLeft = c.ownFailures;
    const DisplayProbe probe = [&](const QString& display) {
      probed << display;
      if (display == c.own && ownFailuresLeft > 0) {
        --ownFailuresLeft;
        return false;
      }
      return openDisplayProbe()(display);
    };
    int tries = -1;
    EXPECT_EQ(chooseSessionDisplay(c.own, localDisplays(), probe, 3, 0, &tries), c.chosen);
    EXPECT_EQ(tries, c.tries);
    EXPECT_FALSE(probed.contains(b.display())) << probed.join(QLatin1Char(' ')).toStdString();
    for (const QString& d : probed) EXPECT_EQ(displayNumber(d), displayNumber(c.own)) << d.toStdString();
  }
  // Names of one session: local forms of one display number, never a remote host's.
  EXPECT_TRUE(sameSessionDisplay(a.display(), a.display() + QStringLiteral(".0")));
  EXPECT_TRUE(sameSessionDisplay(QStringLiteral("unix") + a.display(), a.display()));
  EXPECT_FALSE(sameSessionDisplay(a.display(), b.display()));
  EXPECT_FALSE(sameSessionDisplay(QStringLiteral("otherhost") + a.display(), a.display()));
  EXPECT_FALSE(sameSessionDisplay(deadDisplay, deadDisplay + QStringLiteral(".0")));
}
