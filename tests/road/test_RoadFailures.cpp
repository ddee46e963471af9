// Every failure of a supporter's CONNECT between two real programs is said in words a person
// understands: in a message box on the supporter's screen, and in its log with the same text.

#include <gtest/gtest.h>

#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The supporter's windows that are neither its main window nor a desktop viewer.
int messageWindows(Road& road) {
  int n = 0;
  const auto windows = topLevelWindows(road.Supporter.Display(), 100, 50);
  QRect main;
  for (const auto& w : windows)
    if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
  for (const auto& w : windows) n += (w.Rect != main && !w.Title.contains(road.Host.Id)) ? 1 : 0;
  return n;
}

void closeMessage(Road& road) {
  const auto windows = topLevelWindows(road.Supporter.Display(), 100, 50);
  QRect main;
  for (const auto& w : windows)
    if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
  for (const auto& w : windows)
    if (w.Rect != main) {
      clickAt(road.Supporter.Display(), w.Rect.center().x(), w.Rect.center().y());
      pressKey(road.Supporter.Display(), XK_Escape);
    }
}

struct FailureCase {
  const char* name;
  std::function<void(Road&)> act;  // what the supporter (and the host's user) do
  const char* said;                // the words the supporter is shown (%1: the host's ID)
  int withinMs = kStepMs;          // the words come this soon after the act
};

TEST(RoadFailures, EachFailedConnectIsSaidInWordsAPersonUnderstands) {
  Road road;
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();

  const FailureCase cases[] = {
      {"wrong password", [](Road& r) { r.Connect(QString(), QStringLiteral("wrongpw7")); },
       "Target computer not found or incorrect password"},
      {"unknown ID", [](Road& r) { r.Connect(QStringLiteral("999888777"), QStringLiteral("anypw12")); },
       "Target computer not found or incorrect password"},
      {"the host's user refuses",
       [](Road& r) {
         r.Connect();
         ASSERT_TRUE(r.WaitForApprovalDialog()) << r.Host.Log().right(3000).toStdString();
         ASSERT_TRUE(r.Refuse()) << r.Host.Log().right(3000).toStdString();
       },
       // As soon as the refusal arrives: long before the supporter's wait or the host's
       // question would have run out (30 s).
       "You are not allowed to connect to", 10000},
      {"the host is not running",
       [](Road& r) {
         r.Host.Program.reset();
         ASSERT_TRUE(r.Wait([&] { return r.svc.signalling->Online() == 1; }, 60000));
         r.Connect();
       },
       "Unable to connect to %1. Target computer not found"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString said = QStringLiteral("[TPrimaryForm.ConnectToHost] ") + QString::fromLatin1(c.said).replace(QStringLiteral("%1"), road.Host.Id);
    const int before = road.Supporter.LogCount(said);
    c.act(road);
    EXPECT_TRUE(road.Wait([&] { return road.Supporter.LogCount(said) > before && messageWindows(road) > 0; }, c.withinMs))
        << road.Supporter.Log().right(3000).toStdString();
    road.Supporter.SaveScreen(QStringLiteral("failure_%1.png").arg(QString::fromLatin1(c.name).replace(' ', '_')));
    EXPECT_FALSE(road.ViewerShown());
    closeMessage(road);
    EXPECT_TRUE(road.Wait([&] { return messageWindows(road) == 0; }, 30000));
  }
}

}  // namespace
