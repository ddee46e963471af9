// The road between two real programs: a supporter and a host, each CorvaneRemote on a
// machine root and an X display of its own, both signed in to the local service. The
// supporter connects by ID and password from its home page; the host's user allows (or the
// host's options need no approval); the supporter's desktop viewer shows the host's screen,
// types and clicks into it, and its close ends the session on both sides.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QProcess>

#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"
#include "HomePage.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

bool setLayout(const QString& display, const QString& layout) {
  return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display, layout}) == 0;
}

// The lines of a log that name one of the words, for a failure's message.
QString linesWith(const QString& Log, std::initializer_list<const char*> Words) {
  QStringList out;
  for (const QString& line : Log.split(QLatin1Char('\n')))
    for (const char* w : Words)
      if (line.contains(QLatin1String(w), Qt::CaseInsensitive)) {
        out << line;
        break;
      }
  return out.join(QLatin1Char('\n')).right(8000);
}

// Two clicks of the left button at (X, Y), as quick as a person's double click.
void doubleClickAt(const QString& Display, int X, int Y) {
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return;
  XTestFakeMotionEvent(d, DefaultScreen(d), X, Y, CurrentTime);
  XSync(d, False);
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

// Types Text into whatever window of the supporter's display has the keyboard (the viewer).
void typeIntoViewer(Road& road, const QString& Text) { typeText(road.Supporter.Display(), Text); }

// The supporter clicks into the viewer where it shows the host's point P; the host's pattern
// records the click near P (the picture is scaled: a viewer pixel is more than one host pixel).
void clickLandsAt(Road& road, const QPoint& P) {
  const QPoint at = road.ViewerPointOf(P);
  ASSERT_FALSE(at.isNull());
  road.Pattern->Clear();
  clickAt(road.Supporter.Display(), at.x(), at.y());
  ASSERT_TRUE(road.Pattern->WaitFor([&] { return !road.Pattern->Clicks().isEmpty(); }, 30000))
      << "no click reached the host's window for viewer point " << at.x() << "," << at.y();
  const QPoint got = road.Pattern->Clicks().front();
  EXPECT_LE((got - P).manhattanLength(), 8)
      << "host got " << got.x() << "," << got.y() << " for " << P.x() << "," << P.y() << " clicked at " << at.x() << ","
      << at.y() << " pattern seen at " << road.PatternInViewer().Whole().x() << "," << road.PatternInViewer().Whole().y()
      << " " << road.PatternInViewer().Whole().width() << "x" << road.PatternInViewer().Whole().height() << "\n"
      << linesWith(road.Host.AllLogs(), {"|Mouse|", "Monitor"}).right(3000).toStdString();
}

// The host's person, whose desktop has no tray and no notification service, reads the notice
// that begins with Notice on the home page whole: its two lines take more than 1.7 times the
// rows of a one-line caption of the page (cut to the height of one line, they take less).
void hostReadsTheNoticeWhole(Road& road, const QString& Notice) {
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogHas(QStringLiteral("shown in the window: ") + Notice); }, kStepMs))
      << road.Host.Log().right(3000).toStdString();
  HomeNoticeRows rows;
  const bool whole = road.Wait([&] {
    const QVector<TopWindow> windows = topLevelWindows(road.Host.Display(), 600, 400);
    if (windows.isEmpty()) return false;
    QRect main = windows.front().Rect;
    for (const TopWindow& w : windows)
      if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
    // The main window above the test's pattern.
    forWindowsTitled(road.Host.Display(), QString(), [](::Display* d, Window w) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width >= 600 && a.height >= 400) XRaiseWindow(d, w);
    });
    rows = homeNoticeRows(road.Host.Display(), main);
    return rows.Caption > 0 && rows.Text * 10 > rows.Caption * 17;
  }, 60000);
  EXPECT_TRUE(whole) << rows.Text << " rows of notice for " << rows.Caption << " rows of caption";
  road.Host.SaveScreen(QStringLiteral("home_notice.png"));
  // The test's pattern on top again.
  if (road.Pattern) road.Pattern->TakeFocus();
}

// The supporter closes the viewer: the host removes the controller (its list empties) and
// stops streaming, both programs record the session.
void closeEndsTheSessionOnBothSides(Road& road) {
  ASSERT_TRUE(road.CloseViewer());
  ASSERT_TRUE(road.Wait([&] { return !road.ViewerShown(); }, 60000));
  ASSERT_TRUE(road.Wait([&] { return road.HostControllerRemoved(); }, kStepMs)) << road.Host.Log().right(4000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return road.HostControllersEmpty(); }, 60000)) << road.Host.Log().right(4000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return road.HostStreamingStopped(); }, 60000))
      << road.Host.AllLogs().right(6000).toStdString();

  QStringList actions;
  EXPECT_TRUE(road.Wait([&] {
    actions = road.Host.ControlHistory(road.Supporter.Id);
    return actions.size() >= 2;
  }, 60000));
  EXPECT_EQ(actions, (QStringList{QStringLiteral("CONNECT"), QStringLiteral("DISCONNECT")}));

  // The supporter's row of the host: when, for how long, and a thumbnail of the host's screen.
  // The viewer ends once its report is stored (its pipe closes): read after that, so that
  // this test's reading does not hold the database while the program writes.
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.LogHas(QStringLiteral("[TPipeViewer.DoOnDisconnected]")); }, 60000));
  // The session's length as the viewer reported it last (the viewer counts the time its window
  // is active with a picture, which on a display without a window manager can stay under 1 s).
  // The program stores each report on its worker, after the line that logs it: the row may
  // still hold an earlier report for a moment.
  const QRegularExpression reported(QStringLiteral("DoUpdateSessionThumbnail\\] %1: (\\d+) s").arg(road.Host.Id));
  int lastReported = -1;
  RoadComputer::HostRow row;
  EXPECT_TRUE(road.Wait([&] {
    for (auto it = reported.globalMatch(road.Supporter.AllLogs()); it.hasNext();) lastReported = it.next().captured(1).toInt();
    row = road.Supporter.HostHistory(road.Host.Id);
    return row.Found && !row.Screenshot.isEmpty() && row.DurationSeconds == lastReported;
  }, 60000)) << "row found " << row.Found << ", " << row.DurationSeconds << " s stored, " << lastReported << " s reported last\n"
             << linesWith(road.Supporter.AllLogs(), {"UPDSST", "History", "hystory", "thumbnail", "DesktopViewer", "ViewerPipe", "ACTDONE", "local db"}).toStdString();
  EXPECT_EQ(row.DateTime.size(), 14) << row.DateTime.toStdString();
  QImage thumb;
  ASSERT_TRUE(thumb.loadFromData(row.Screenshot, "BMP"));
  // The thumbnail is of the host's screen: the pattern is in it.
  EXPECT_TRUE(findPattern(thumb, thumb.rect()).Shown(4));
  saveImage(thumb, QStringLiteral("history_thumbnail.png"));
  EXPECT_TRUE(road.Host.Program->running() && road.Supporter.Program->running());
}

TEST(RoadConnect, ApprovedSessionShowsTheHostTakesKeysAndClicksAndItsCloseIsRecordedOnBothSides) {
  Road road;
  // The host's user wants to approve every incoming session.
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  road.Host.SaveScreen(QStringLiteral("signed_in.png"));
  road.Supporter.SaveScreen(QStringLiteral("signed_in.png"));
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(setLayout(road.Host.Display(), QStringLiteral("us")));

  road.Connect();
  ASSERT_TRUE(road.WaitForApprovalDialog()) << road.Host.Log().right(4000).toStdString();
  road.Host.SaveScreen(QStringLiteral("approval_dialog.png"));
  // Nothing is shown before the host's user allowed.
  EXPECT_TRUE(road.PatternInViewer().Whole().isEmpty());
  ASSERT_TRUE(road.Allow()) << road.Host.Log().right(4000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs)) << road.Supporter.Log().right(4000).toStdString();
  road.Pattern->TakeFocus();
  ASSERT_TRUE(road.WaitForPatternInViewer()) << road.Supporter.AllLogs().right(6000).toStdString();
  road.Supporter.SaveScreen(QStringLiteral("viewer_approved.png"));
  EXPECT_TRUE(road.Wait([&] { return road.HostHasController(); }, 60000));

  // A click in each of two quadrants lands at the mapped point (the first also gives the viewer
  // the keyboard).
  const QRect area = road.Pattern->Area();
  clickLandsAt(road, area.topLeft() + QPoint(area.width() / 4, area.height() / 4));
  clickLandsAt(road, area.topLeft() + QPoint(area.width() * 3 / 4 + 17, area.height() * 3 / 4 - 11));

  // Typed into the viewer, the text arrives in the host's window.
  road.Pattern->TakeFocus();
  road.Pattern->Clear();
  typeIntoViewer(road, QStringLiteral("road5"));
  EXPECT_TRUE(road.Pattern->WaitFor([&] { return road.Pattern->Typed() == QStringLiteral("road5"); }, 30000))
      << road.Pattern->Typed().toStdString();

  // Every printable character arrives, each typed on the key the supporter's keymap gives it
  // ("<" on the key of its own beside the left Shift, "(" on the keypad's key), and "<" again
  // through Shift and the comma key.
  QString printable;
  for (char16_t c = 0x20; c <= 0x7E; ++c) printable += QChar(c);
  road.Pattern->Clear();
  typeIntoViewer(road, printable);
  pressKey(road.Supporter.Display(), XK_comma, false, true);
  road.Pattern->WaitFor([&] { return road.Pattern->Typed().size() > printable.size(); }, 30000);
  EXPECT_EQ(road.Pattern->Typed().toStdString(), (printable + QLatin1Char('<')).toStdString());

  closeEndsTheSessionOnBothSides(road);
}

TEST(RoadConnect, UnattendedHostWithAGermanLayoutNeedsNoApprovalAndTypesTheSameText) {
  Road road;
  // The supporter looks at its history as cards.
  road.Supporter.SetUserSetting(QStringLiteral("ListCronoType"), QStringLiteral("Card"), 1);
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  // "z" and "y" swap places on a German keyboard: the host types the characters, not the keys.
  ASSERT_TRUE(setLayout(road.Host.Display(), QStringLiteral("de")));
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  EXPECT_FALSE(road.Host.LogHas(QStringLiteral("[TFMessageIncomingConnection] shown for")));
  road.Supporter.SaveScreen(QStringLiteral("viewer_unattended.png"));

  const QRect area = road.Pattern->Area();
  clickLandsAt(road, area.center() + QPoint(-40, 30));
  road.Pattern->TakeFocus();
  road.Pattern->Clear();
  typeIntoViewer(road, QStringLiteral("zy7"));
  EXPECT_TRUE(road.Pattern->WaitFor([&] { return road.Pattern->Typed() == QStringLiteral("zy7"); }, 30000))
      << road.Pattern->Typed().toStdString();

  closeEndsTheSessionOnBothSides(road);
  hostReadsTheNoticeWhole(road, QStringLiteral("Remote control session ended.*ID: "));

  // The supporter's history page shows the host's card with the thumbnail of its screen.
  ASSERT_TRUE(road.OpenHistoryCards());
  road.Supporter.SaveScreen(QStringLiteral("history_cards.png"));

  // A double click on the card connects again with the password the program remembered from
  // the first connection (its digest): the service takes it, the viewer shows the host again.
  const QImage shot = road.Supporter.Screen();
  const QPoint card = findPattern(shot, shot.rect()).Whole().center();
  doubleClickAt(road.Supporter.Display(), card.x(), card.y());
  ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs))
      << linesWith(road.Supporter.Log(), {"ConnectToHost", "WhereIsHost", "Mainform.ConnectToHost"}).toStdString();
  EXPECT_TRUE(road.WaitForPatternInViewer()) << road.Supporter.AllLogs().right(6000).toStdString();
}

}  // namespace
