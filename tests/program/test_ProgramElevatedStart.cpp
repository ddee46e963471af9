// A copy of the program started as root ("-SYSNAE", as an elevation starts it) while another
// instance of the same machine root runs: it asks whether to end the other instances. Any
// answer but Yes ends it with exit code 0, and so does SIGTERM while it asks; the instance that
// ran goes on. Both are the real CorvaneRemote on one X display, against the local service.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <signal.h>
#include <unistd.h>

#include <functional>

#include "Processes.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

using namespace corvane::test;

namespace {

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine
constexpr int kEndMs = 30000;     // the end of a process under the sanitizers

bool questionShown(const QString& display) {
  for (const TopWindow& w : topLevelWindows(display, 50, 50))
    if (w.Title.endsWith(QLatin1String("Confirm"))) return true;
  return false;
}

TEST(ProgramElevatedStart, BesideARunningInstanceAnyAnswerButYesAndSIGTERMWhileAskingEndItWithZero) {
  ASSERT_EQ(::geteuid(), 0u) << "the copy is elevated when it runs as root";
  TempRoot base;
  LocalServiceProcess service(base.path() + QStringLiteral("/service"), 0, 0);
  ASSERT_TRUE(service.ok());
  const QString root = base.makeSibling(QStringLiteral("computer"));
  const QString folder = makeProgramFolder(root, sconfFor(service.restPort_, service.signallingPort_, service.caFile));
  XvfbServer display;
  ASSERT_TRUE(display.ok());
  ProgramOnDisplay running(folder, root, display.display(), QStringLiteral("C.UTF-8"));
  ASSERT_TRUE(running.process_.waitForStarted(20000));
  ASSERT_TRUE(waitForCondition([&] { return programLog(root).contains(QStringLiteral("[CorvaneRemote]: Run")); }, kStartMs))
      << programLog(root).toStdString();

  const struct {
    const char* name;
    std::function<void(qint64 pid)> leave;
  } cases[] = {
      {"the person closes the question", [&](qint64) { closeWindow(display.display(), QStringLiteral("Confirm")); }},
      {"SIGTERM while it asks", [&](qint64 pid) { ::kill(pid_t(pid), SIGTERM); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype mark = programLog(root).size();
    ProgramOnDisplay elevated(folder, root, display.display(), QStringLiteral("C.UTF-8"), {QStringLiteral("-SYSNAE")});
    ASSERT_TRUE(elevated.process_.waitForStarted(20000));
    ASSERT_TRUE(waitForCondition([&] { return questionShown(display.display()); }, kStartMs))
        << programLog(root).mid(mark).toStdString();
    c.leave(elevated.process_.processId());
    ASSERT_TRUE(elevated.process_.waitForFinished(kEndMs)) << programLog(root).mid(mark).toStdString();
    EXPECT_EQ(elevated.process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(elevated.process_.exitCode(), 0);
    const QString log = programLog(root).mid(mark);
    EXPECT_TRUE(log.contains(QStringLiteral("[TPrimaryForm] exit 0"))) << log.toStdString();
    // It ended before its window ran: it never signed in nor said that it runs.
    EXPECT_FALSE(log.contains(QStringLiteral("[CorvaneRemote]: Run"))) << log.toStdString();
    EXPECT_FALSE(questionShown(display.display()));
    EXPECT_TRUE(corvane::platform::processExists(running.process_.processId())) << log.toStdString();
  }
}

}  // namespace
