// The supporter's Elevate as the supporter meets it, without the host's elevation itself (the
// host's person is asked and does not answer): the question says why nothing goes out when a
// name or a password is missing, and a CONNECT to a computer that is offline, seconds after a
// request went out, is told "Target computer not found": the server's answer to that attempt is
// not taken for a refusal of the earlier request.

#include <gtest/gtest.h>

#include <cstdio>

#include "RoadServerMessages.h"
#include "RoadFiles.h"
#include "RoadQuestions.h"
// Last: it brings Xlib's macros.
#include "HomePage.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// A computer the service knows (its ID and password) that is not signed in.
const QString kOfflineId = QStringLiteral("555666777");
const QString kOfflinePassword = QStringLiteral("offline7");

TEST(RoadElevateAsked, AMissingPasswordIsSaidAndAConnectRightAfterARequestHasItsOwnAnswer) {
  Road road;
  road.ServiceState().Locked([](localservice::ServiceData& d) {
    localservice::ComputerRecord offline;
    offline.id_remote = kOfflineId.toStdString();
    offline.password = kOfflinePassword.toStdString();
    offline.record_id = "offline-record";
    d.computers.push_back(offline);
  });
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  const QString display = road.Supporter.Display();
  // The supporter's main window, its one large window before the session's windows come.
  TopWindow main;
  for (const TopWindow& w : topLevelWindows(display, 100, 50))
    if (w.Rect.width() * w.Rect.height() > main.Rect.width() * main.Rect.height()) main = w;
  ASSERT_FALSE(main.Title.isEmpty());
  const QString mainTitle = main.Title;
  // The supporter's viewer's lines, for a failure's message.
  const auto viewerLines = [&] {
    QString out;
    for (const QString& line : road.Supporter.AllLogs().split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral("DesktopViewer")) || line.contains(QStringLiteral("AUTOELEVATE")) ||
          line.contains(QStringLiteral("IDNOTFOUND")) || line.contains(QStringLiteral("ConnectToHost")))
        out += line + QLatin1Char('\n');
    return out.right(6000).toStdString();
  };
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  // A name without a password: the question stays and says what is missing; nothing goes out.
  pressViewerButton(road, kElevateButton);
  ASSERT_TRUE(road.Wait([&] { return !windowTitled(display, kElevationAskTitle).Rect.isEmpty(); }, kStepMs))
      << viewerLines();
  const QRect ask = windowTitled(display, kElevationAskTitle).Rect;
  {
    Person person(display);
    ASSERT_TRUE(person.ok());
    person.click(ask.topLeft() + QPoint(4, 4));
    person.type(QStringLiteral("corvadmin\t\n"));
  }
  const QString said = QStringLiteral("[DesktopViewer] elevation not requested: Username or password not set");
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(said); }, kStepMs)) << viewerLines();
  EXPECT_FALSE(windowTitled(display, kElevationAskTitle).Rect.isEmpty()) << "the question closed";
  EXPECT_FALSE(road.Supporter.LogHas(QStringLiteral("AUTOELEVATE to")));

  // The supporter gives up on this question and asks again with a password: the request goes
  // out (the host asks its person, who does not answer).
  if (!windowTitled(display, kElevationAskTitle).Rect.isEmpty()) {
    pressKey(display, XK_Escape);
    ASSERT_TRUE(road.Wait([&] { return windowTitled(display, kElevationAskTitle).Rect.isEmpty(); }, kStepMs));
  }
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Somepass7"))) << viewerLines();
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.LogHas(QStringLiteral("AUTOELEVATE to ")); }, kStepMs))
      << viewerLines();
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogHas(QStringLiteral("Receive message to self-elevate")); }, kStepMs))
      << road.Host.Log().right(3000).toStdString();

  // At once a CONNECT to the computer that is offline: the server answers its "init" with
  // "IDNOTFOUND", which is that attempt's.
  // The supporter's main window comes in front of the viewer (larger than it) and takes the
  // keyboard for the CONNECT.
  // A press the viewer's window took (it may come to the front again as it shows the request's
  // state) is made again until the CONNECT went out.
  const QString notFound =
      QStringLiteral("[TPrimaryForm.ConnectToHost] Unable to connect to %1. Target computer not found").arg(kOfflineId);
  const QString waitAFewMinutes = QStringLiteral("[TPrimaryForm.ConnectToHost] Unable to connect to %1. Please wait").arg(kOfflineId);
  const auto connectWentOut = [&] {
    return road.Supporter.LogHas(QStringLiteral("[Answer] : ") + kOfflineId) || road.Supporter.LogHas(notFound) ||
           road.Supporter.LogHas(waitAFewMinutes);
  };
  ASSERT_TRUE(road.Wait([&] {
    HomeBoxes boxes;
    if (!focusWindow(display, mainTitle) || !findHomeBoxesIn(display, main.Rect, boxes)) return false;
    typeIdPasswordAndConnect(display, boxes, kOfflineId, kOfflinePassword);
    return road.Wait(connectWentOut, 5000);
  }, kStepMs)) << road.Supporter.Log().right(3000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.LogHas(notFound) || road.Supporter.LogHas(waitAFewMinutes); },
                        kStepMs));
  EXPECT_TRUE(road.Supporter.LogHas(notFound)) << road.Supporter.Log().right(4000).toStdString();
  EXPECT_FALSE(road.Supporter.AllLogs().contains(QStringLiteral("Elevation not requested"))) << viewerLines();
  std::printf("the CONNECT's init went out %lld ms after the Elevate\n",
              static_cast<long long>(loggedAt(road.Supporter.Log(), QStringLiteral("[Answer] : ") + kOfflineId) -
                                     loggedAt(road.Supporter.Log(), QStringLiteral("AUTOELEVATE to "))));
}

}  // namespace
