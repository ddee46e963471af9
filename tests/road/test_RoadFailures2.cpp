// What a supporter sees while a connection is made between two real programs, and when the
// road to the host is broken: the connection-in-progress dialog that counts the time while the
// host's user decides, the viewer's status bar until the first picture, the words shown when
// the service cannot be reached, and the end of a session that no relay server can carry.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QSet>
#include <QTcpServer>

#include "RoadRelay.h"
#include "RoadSupport.h"
#include "TurnServer.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"
#include "HomePage.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The supporter's windows other than its main window (the largest) and its desktop viewers.
QVector<QRect> supporterDialogs(Road& road) {
  const auto windows = topLevelWindows(road.Supporter.Display(), 100, 50);
  QRect main;
  for (const auto& w : windows)
    if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
  QVector<QRect> out;
  for (const auto& w : windows)
    if (w.Rect != main && !w.Title.contains(road.Host.Id)) out << w.Rect;
  return out;
}

// A person closes every such window (a click into it, then Escape).
void closeDialogs(Road& road) {
  for (const QRect& r : supporterDialogs(road)) {
    clickAt(road.Supporter.Display(), r.center().x(), r.center().y());
    pressKey(road.Supporter.Display(), XK_Escape);
  }
}

// The ID as people read it, in groups of three digits.
QString grouped(const QString& Id) { return Id.left(3) + ' ' + Id.mid(3, 3) + ' ' + Id.mid(6); }

// The texts the supporter's viewer showed in its status bar, in order (from every log of the
// supporter's computer, where the viewer writes each text it shows).
QStringList viewerStatusTexts(const Road& road) {
  const QString mark = QStringLiteral("[DesktopViewer] status shown: ");
  QStringList out;
  for (const QString& line : road.Supporter.AllLogs().split('\n')) {
    const int at = line.indexOf(mark);
    if (at >= 0) out << line.mid(at + mark.size()).trimmed();
  }
  return out;
}

// Both computers may use only this relay server (the relay of a session), with these
// credentials.
bool relayOnlyThrough(Road& road, int Port, const QString& User, const QString& Password) {
  const QString ice =
      QStringLiteral("[Info]\nrow=1\n[1]\nurl=127.0.0.1\ntype=turn\nport=%1\ntransport=udp\nusername=%2\npassword=%3\n")
          .arg(Port)
          .arg(User, Password);
  for (const RoadComputer* c : {&road.Host, &road.Supporter})
    if (!writeBesideProgram(*c, QStringLiteral("ICEServers.ini"), ice) ||
        !writeBesideProgram(*c, QStringLiteral("sConf.ini"), QStringLiteral("[Video]\nRelayOnly=1\n")))
      return false;
  return true;
}

TEST(RoadFailures2, FromConnectToThePictureTheSupporterSeesWhatIsAwaited) {
  Road road;
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());

  road.Connect();
  ASSERT_TRUE(road.WaitForApprovalDialog()) << road.Host.Log().right(3000).toStdString();

  // While the host's user decides, the supporter's dialog says with whom the connection is made.
  const QString shown = QStringLiteral("[TFMessageConnectionInProgress] shown: Connection in progress... | ");
  const QString with = QStringLiteral("Connection in progress with %1 ...").arg(grouped(road.Host.Id));
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.LogHas(shown) && supporterDialogs(road).size() == 1; }, kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  const QString log = road.Supporter.Log();
  const int at = log.lastIndexOf(shown);
  EXPECT_EQ(log.mid(at, log.indexOf('\n', at) - at).section(QStringLiteral(" - "), 1).trimmed(), with);
  EXPECT_FALSE(road.ViewerShown());

  // The time shown in it counts on: the dialog's picture changes while nothing else happens.
  const QRect dialog = supporterDialogs(road).value(0);
  const QImage first = road.Supporter.Screen().copy(dialog);
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.Screen().copy(dialog) != first; }, 30000));
  road.Supporter.SaveScreen(QStringLiteral("connection_in_progress.png"));

  // Allowed: the dialog goes, the viewer says what it waits for until the picture arrives.
  ASSERT_TRUE(road.Allow()) << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  EXPECT_TRUE(road.Supporter.LogHas(QStringLiteral("[TFMessageConnectionInProgress] closed: ")));
  // The host's user goes back to the window the supporter is to see.
  road.Pattern->TakeFocus();
  ASSERT_TRUE(road.WaitForPatternInViewer()) << viewerStatusTexts(road).join('\n').toStdString();
  const QStringList connected{QStringLiteral("Connecting to %1: waiting for the host's picture...").arg(road.Host.Id),
                              QStringLiteral("Connected to ") + road.Host.Id};
  EXPECT_TRUE(road.Wait([&] { return viewerStatusTexts(road) == connected; }, 30000))
      << viewerStatusTexts(road).join('\n').toStdString();
  EXPECT_FALSE(supporterDialogs(road).contains(dialog));
}

struct ServiceCase {
  const char* name;
  std::function<void(Road&)> down;  // what part of the service goes
  const char* stateLine;            // the main window's state then (%1: the signalling port); empty: unchanged
  const char* said;                 // the words shown on CONNECT
  std::function<bool(Road&)> up;    // the service back, the programs connected again (none: it stays down)
};

TEST(RoadFailures2, WhenTheServiceCannotBeReachedTheSupporterIsToldSo) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  const int signallingPort = road.svc.port;

  const ServiceCase cases[] = {
      {"signalling service down", [](Road& r) { r.svc.Stop(); }, "Connection in progress to 127.0.0.1: %1",
       "You are not connected with the server",
       [signallingPort](Road& r) {
         return r.svc.Start(signallingPort) == signallingPort && r.Wait([&] { return r.BothOnline(); }, kStartMs);
       }},
      {"REST service down", [](Road& r) { r.svc.rest.reset(); }, "", "Generic Server Error. Try again later", nullptr},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString state =
        QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: ") +
        QString::fromLatin1(c.stateLine).replace(QStringLiteral("%1"), QString::number(signallingPort));
    const int shownBefore = road.Supporter.LogCount(state);
    c.down(road);
    if (*c.stateLine) {
      EXPECT_TRUE(road.Wait([&] { return road.Supporter.LogCount(state) > shownBefore; }, kStepMs))
          << road.Supporter.Log().right(3000).toStdString();
    }
    // The person presses CONNECT all the same.
    const QString said = QStringLiteral("[TPrimaryForm.ConnectToHost] ") + QString::fromLatin1(c.said);
    const int before = road.Supporter.LogCount(said);
    HomeBoxes boxes;
    ASSERT_TRUE(road.Wait([&] { return findHomeBoxes(road.Supporter.Display(), boxes); }, 30000));
    typeIdPasswordAndConnect(road.Supporter.Display(), boxes, road.Host.Id, road.Host.Password);
    EXPECT_TRUE(road.Wait([&] { return road.Supporter.LogCount(said) > before && !supporterDialogs(road).isEmpty(); },
                          kStepMs))
        << road.Supporter.Log().right(3000).toStdString();
    road.Supporter.SaveScreen(QStringLiteral("service_%1.png").arg(QString::fromLatin1(c.name).replace(' ', '_')));
    EXPECT_FALSE(road.ViewerShown());
    closeDialogs(road);
    EXPECT_TRUE(road.Wait([&] { return supporterDialogs(road).isEmpty(); }, 30000));
    if (c.up) {
      ASSERT_TRUE(c.up(road)) << road.Supporter.Log().right(3000).toStdString();
    }
  }
}

struct RelayCase {
  const char* name;
  bool relayRuns;  // a relay server runs on the port named (and refuses the credentials)
};

TEST(RoadFailures2, ASessionNoRelayCanCarryEndsWithWordsInTheViewer) {
  const RelayCase cases[] = {{"nothing answers on the relay port", false}, {"the relay refuses the password", true}};
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    std::unique_ptr<TurnServer> turn;
    int port = 0;
    if (c.relayRuns) {
      turn = std::make_unique<TurnServer>(road.Base.path());
      ASSERT_TRUE(turn->ok()) << turn->error().toStdString();
      port = turn->port();
      ASSERT_TRUE(relayOnlyThrough(road, port, turn->user(), turn->password() + QStringLiteral("x")));
    } else {
      // A port of this machine that was just free: nothing listens there.
      QTcpServer probe;
      ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
      port = probe.serverPort();
      probe.close();
      ASSERT_TRUE(relayOnlyThrough(road, port, QStringLiteral("user7"), QStringLiteral("pw7")));
    }
    road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
    ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
    ASSERT_TRUE(road.ShowPattern());
    road.Connect();
    ASSERT_TRUE(road.WaitForApprovalDialog()) << road.Host.Log().right(3000).toStdString();
    ASSERT_TRUE(road.Allow()) << road.Host.Log().right(3000).toStdString();
    ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs))
        << road.Supporter.Log().right(3000).toStdString();

    // The viewer does not wait for ever: its status bar names the relay that failed.
    const QString failed = QStringLiteral("Unable to connect to %1: the relay server 127.0.0.1:%2 cannot be reached or "
                                          "refused this computer")
                               .arg(road.Host.Id)
                               .arg(port);
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(road.Wait([&] { return viewerStatusTexts(road).contains(failed); }, kStepMs + 60000))
        << viewerStatusTexts(road).join('\n').toStdString() << "\n" << logTails(road.Supporter).toStdString();
    std::printf("the viewer said the relay failed %lld ms after it was shown\n",
                static_cast<long long>(took.elapsed()));
    road.Supporter.SaveScreen(QStringLiteral("relay_%1.png").arg(QString::fromLatin1(c.name).replace(' ', '_')));

    // And the viewer's own picture says so as well: not a black window, not the host's screen.
    const QRect viewer = road.ViewerRect();
    ASSERT_FALSE(viewer.isEmpty());
    const QImage middle = road.Supporter.Screen().copy(
        QRect(viewer.left(), viewer.center().y() - 40, viewer.width(), 80));
    QSet<QRgb> colours;
    for (int y = 0; y < middle.height(); y += 2)
      for (int x = 0; x < middle.width(); x += 2) colours.insert(middle.pixel(x, y) & 0xFFFFFF);
    EXPECT_GE(colours.size(), 2);
    EXPECT_FALSE(road.PatternInViewer().Shown());
  }
}

}  // namespace
