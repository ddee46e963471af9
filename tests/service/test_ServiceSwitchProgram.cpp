// The home page's "Automatic start (unattended access)" switch in the real program, on a
// computer where no systemd runs: turned on, the person is told so in one line, the switch
// goes back off and nothing is installed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "XPerson.h"

using namespace corvane::test;

namespace {
constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy machine

QRect switchPlace(const QString& log) { return placeInLog(log, QStringLiteral("scGPToggleSwitch_StartService")); }
}  // namespace

TEST(ServiceSwitchProgram, WithoutSystemdTheSwitchSaysSoAndStaysOff) {
  if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) GTEST_SKIP() << "systemd runs on this computer";
  TempRoot base;
  LocalServiceProcess service(base.path() + QStringLiteral("/service"), 0, 0);
  ASSERT_TRUE(service.ok());
  const QString root = base.makeSibling(QStringLiteral("m"));
  const QString folder = makeProgramFolder(root, sconfFor(service.restPort_, service.signallingPort_, service.caFile));
  XvfbServer display;
  ASSERT_TRUE(display.ok());
  // The program asks the system's service manager, as a person's program does.
  const QByteArray table = qgetenv("CORVANE_SERVICE_TABLE");
  qunsetenv("CORVANE_SERVICE_TABLE");
  ProgramOnDisplay program(folder, root, display.display(), QStringLiteral("C.UTF-8"));
  qputenv("CORVANE_SERVICE_TABLE", table);
  ASSERT_TRUE(program.process_.waitForStarted(20000));
  const QString connected = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1 (secure connection)")
                                .arg(service.signallingPort_);
  ASSERT_TRUE(waitForCondition([&] { return programLog(root).contains(connected); }, kStartMs)) << programLog(root).toStdString();
  ASSERT_TRUE(waitForCondition([&] { return switchPlace(programLog(root)).isValid(); }, 30000)) << programLog(root).toStdString();
  // Off at the start: nothing is installed.
  EXPECT_TRUE(programLog(root).contains(QStringLiteral("[TPrimaryForm.SetServiceSwitch] off")));

  Person person(display.display());
  ASSERT_TRUE(person.ok());
  const qsizetype before = programLog(root).size();
  // On the switch's box, at its left end.
  const QRect place = switchPlace(programLog(root));
  person.click(QPoint(place.left() + qMin(8, place.width() / 2), place.center().y()));
  const QString said = QStringLiteral(
      "[TPrimaryForm.ServiceWarning] No service manager (systemd) runs on this computer: unattended access cannot be turned on or off.");
  ASSERT_TRUE(waitForCondition([&] { return programLog(root).mid(before).contains(said); }, 60000))
      << programLog(root).mid(before).toStdString();
  const QString after = programLog(root).mid(before);
  EXPECT_TRUE(after.contains(QStringLiteral("[TPrimaryForm.scGPToggleSwitch_StartService] turned on"))) << after.toStdString();
  // Back off before the box is read; no question about a password came first.
  EXPECT_LT(after.indexOf(QStringLiteral("[TPrimaryForm.SetServiceSwitch] off")), after.indexOf(said)) << after.toStdString();
  EXPECT_EQ(after.indexOf(QStringLiteral("[TPrimaryForm.SetServiceSwitch] on")), -1) << after.toStdString();
  person.type(QStringLiteral("\n"));
  // Nothing was installed: no unit and no service table on the machine.
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/etc/systemd/system/CorvaneService.service")));
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/services")));
  EXPECT_FALSE(programLog(root).contains(QStringLiteral("istalling service")));
  EXPECT_TRUE(program.running());
}
