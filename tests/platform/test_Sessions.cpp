#include <QProcess>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Sessions.h"
#include "SystemInfo.h"
#include "XvfbServer.h"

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
