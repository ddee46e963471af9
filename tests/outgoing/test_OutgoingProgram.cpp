// The outgoing road through the real program: the supporter types a host's ID and password
// into the home page and presses CONNECT. Wrong passwords are refused by the service with its
// message, and six of them lock the ID out (the right password is refused too until the
// lockout ends); then the attempt reaches the host and the desktop viewer opens its window
// on the supporter's display.

#include <gtest/gtest.h>

#include <iostream>

#include "OutgoingProgramSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::outgoing;

const QString kHostPassword = QStringLiteral("hostpw42");
const QString kRefused = QStringLiteral("[TPrimaryForm.ConnectToHost] Target computer not found or incorrect password");

void saveShot(const QString& display, const QString& name) {
  const QString dir = programBuildDir() + QStringLiteral("/tests/outgoing");
  QDir().mkpath(dir);
  if (grabDisplay(display).save(dir + QLatin1Char('/') + name))
    std::cout << "screenshot: " << (dir + QLatin1Char('/') + name).toStdString() << std::endl;
}

TEST(OutgoingProgram, WrongPasswordsAreRefusedAndLockTheIdOutTheRightOneOpensTheDesktopViewer) {
  SupporterAndHost t(kHostPassword);
  std::atomic<int64_t> serviceNow{1000};
  t.svc.state->SetClock([&] { return serviceNow.load(); });
  ASSERT_TRUE(t.Start()) << t.Log().right(4000).toStdString();
  saveShot(t.display.display(), QStringLiteral("supporter_home.png"));

  // One refusal: the service's answer is said in a box, which the person closes.
  auto refusedOnce = [&](const QString& Id, const QString& Password, int Before) {
    t.TypeAndConnect(Id, Password);
    if (!t.Pump([&] { return t.LogCount(kRefused) > Before && t.OtherWindows() > 0; }, 60000)) return false;
    t.CloseMessageBox();
    return t.Pump([&] { return t.OtherWindows() == 0; }, 30000);
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(refusedOnce(i == 0 ? t.hostId : QString(), QStringLiteral("wrong%1pw").arg(i), i))
        << t.Log().right(4000).toStdString();
  }
  // Locked out: the right password is refused as well, and nothing reached the host.
  ASSERT_TRUE(refusedOnce(QString(), kHostPassword, 6)) << t.Log().right(4000).toStdString();
  EXPECT_EQ(t.Inits(), 0);
  EXPECT_FALSE(t.ViewerShown());

  // The lockout ends: the attempt reaches the host and the desktop viewer opens.
  serviceNow += 3600;
  t.TypeAndConnect(QString(), kHostPassword);
  ASSERT_TRUE(t.Pump([&] { return t.ViewerShown(); }, 120000)) << t.Log().right(6000).toStdString();
  EXPECT_EQ(t.Inits(), 1);
  EXPECT_TRUE(t.Pump([&] { return t.LogHas(QStringLiteral("[TTHInitializeConnectionWithHost] Initialized ")); }, 60000));
  saveShot(t.display.display(), QStringLiteral("supporter_viewer.png"));
  EXPECT_EQ(t.LogCount(kRefused), 7);
  // The passwords typed never reach the program's log.
  const QString log = t.Log();
  EXPECT_FALSE(log.contains(kHostPassword));
  EXPECT_FALSE(log.contains(QStringLiteral("wrong0pw")));
  EXPECT_TRUE(t.program->running());
}

}  // namespace
