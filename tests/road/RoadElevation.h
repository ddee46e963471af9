#pragma once
// What the elevation road tests share: a host run by a person who is not root, with polkit
// asking an administrator (through the test's private-system-bus and test-accounts), the
// supporter's windows and lines for a failure's message, and a host still controlled after a
// failed elevation.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "Elevation.h"
#include "RoadQuestions.h"

namespace corvane::test::road {

// The supporter's windows and its viewer's lines, for a failure's message.
inline std::string windowsOf(const Road& road) {
  QString out;
  for (const TopWindow& w : topLevelWindows(road.Supporter.Display()))
    out += QStringLiteral("\"%1\" %2,%3 %4x%5\n").arg(w.Title).arg(w.Rect.x()).arg(w.Rect.y()).arg(w.Rect.width()).arg(w.Rect.height());
  for (const QString& line : road.Supporter.AllLogs().split(QLatin1Char('\n')))
    if (line.contains(QStringLiteral("DesktopViewer")) || line.contains(QStringLiteral("AUTOELEVATE"))) out += line + QLatin1Char('\n');
  return out.right(6000).toStdString();
}

// After a failed elevation the host runs on, no fatal signal caught, and its supporter still
// controls it: a click in the viewer reaches the host's pattern.
inline void stillControlled(Road& road) {
  EXPECT_TRUE(road.Host.Program->running());
  EXPECT_TRUE(road.HostHasController());
  const QPoint at = road.ViewerPointOf(road.Pattern->Area().center());
  ASSERT_FALSE(at.isNull());
  road.Pattern->Clear();
  clickAt(road.Supporter.Display(), at.x(), at.y());
  EXPECT_TRUE(road.Pattern->WaitFor([&] { return !road.Pattern->Clicks().isEmpty(); }, kStepMs))
      << "no click reached the host after the failed elevation";
  EXPECT_FALSE(road.Host.AllLogs().contains(QStringLiteral("fatal signal"))) << road.Host.AllLogs().right(4000).toStdString();
}

// Polkit asks an administrator before pkexec runs a program, and the host runs as a person who
// is not root.
inline testing::AssertionResult hostOfAPersonAndPolkitAsksAnAdministrator(Road& road) {
  if (::geteuid() != 0) return testing::AssertionFailure() << "runs through private-system-bus and test-accounts, as root";
  if (!allow(QStringLiteral("@as []")) || !askAnAdministratorFor(kExecAction))
    return testing::AssertionFailure() << "the test's polkit did not take its answers";
  road.Host.Person = PersonAccount{};
  return testing::AssertionSuccess();
}

}  // namespace corvane::test::road
