// "Log mode" of the settings page reaches the running program: the real CorvaneRemote, started
// as a person starts it (without the debug switch, which would hold debug logging on for the
// whole run), signs in to the local service on 127.0.0.1; its user turns "Log mode" on in the
// settings page and presses "Save all". From then on its session engine logs at debug level:
// the line the engine writes when it connects after a sign-in appears in the engine's own log
// at the next sign-in, and not at the first one, in the same run of the program.
//
// The program logs almost nothing without debug mode, so the test follows it on the screen:
// the check boxes of the settings page and the "Save all" button are found on screenshots and
// clicked with the mouse (XTest), as a person does.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <iostream>
#include <vector>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "ProgramPages.h"

using namespace corvane::test;

namespace {

// One check box of the page: its square on the screen and whether it shows a tick.
struct CheckBox {
  QRect Square;
  bool Ticked = false;
};

bool ink(QRgb p) { return qRed(p) < 0xE0 || qGreen(p) < 0xE0 || qBlue(p) < 0xE0; }

// The check boxes of the settings sub-page shown, top to bottom: squares of 10 to 18 pixels
// drawn by a frame of one line, in the left part of the window right of the page menu.
std::vector<CheckBox> checkBoxes(const QImage& Shot, const QRect& Main) {
  std::vector<CheckBox> out;
  const QRect in = Main.intersected(Shot.rect());
  const int fromX = in.left() + 105, toX = in.left() + in.width() / 2;
  for (int y = in.top(); y + 18 < in.bottom(); ++y) {
    for (int x = fromX; x < toX; ++x) {
      if (!ink(Shot.pixel(x, y)) || ink(Shot.pixel(x - 1, y))) continue;
      int len = 0;
      while (x + len < toX && ink(Shot.pixel(x + len, y))) ++len;
      if (len < 10 || len > 18) {
        x += len;
        continue;
      }
      const int r = x + len - 1, b = y + len - 1;
      bool frame = !ink(Shot.pixel(x, y - 1));
      for (int i = 0; i < len && frame; ++i)
        frame = ink(Shot.pixel(x + i, b)) && ink(Shot.pixel(x, y + i)) && ink(Shot.pixel(r, y + i));
      if (!frame) {
        x += len;
        continue;
      }
      int inside = 0;
      for (int yy = y + 2; yy < b - 1; ++yy)
        for (int xx = x + 2; xx < r - 1; ++xx) inside += ink(Shot.pixel(xx, yy)) ? 1 : 0;
      out.push_back({QRect(QPoint(x, y), QPoint(r, b)), inside >= 6});
      x += len;
      y = b;  // the next box begins below this one
      break;
    }
  }
  return out;
}

// The "Save all" button: the first button right of the middle of the window below Y.
QPoint saveAllButton(const QImage& Shot, const QRect& Main, int BelowY) {
  const QRect in = Main.intersected(Shot.rect());
  const int x = in.right() - 70;
  const auto found = bands(BelowY + 4, in.bottom() - 30, [&](int y) { return !white(Shot.pixel(x, y)); });
  for (const Band& b : found)
    if (b.size() >= 15 && b.size() <= 40) return QPoint(x, b.mid());
  return {};
}

// Turns the mouse wheel down Steps times at (X, Y).
void wheelDown(const QString& Display, int X, int Y, int Steps) {
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return;
  XTestFakeMotionEvent(d, DefaultScreen(d), X, Y, CurrentTime);
  for (int i = 0; i < Steps; ++i) {
    XTestFakeButtonEvent(d, 5, True, CurrentTime);
    XTestFakeButtonEvent(d, 5, False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

// The session engine's own log files on that root, in one text.
QString engineLog(const QString& Root) {
  QString all;
  QDirIterator it(Root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("QXTC_DControl*")},
                  QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

QString describe(const std::vector<CheckBox>& Boxes) {
  QString s;
  for (const CheckBox& b : Boxes)
    s += QStringLiteral("(%1,%2 %3) ").arg(b.Square.x()).arg(b.Square.y()).arg(b.Ticked ? QStringLiteral("x") : QStringLiteral("-"));
  return s;
}

void saveShot(const QImage& Shot, const QString& Name) {
  const QString dir = programBuildDir() + QStringLiteral("/tests/road");
  QDir().mkpath(dir);
  const QString file = dir + QLatin1Char('/') + Name + QStringLiteral(".png");
  if (Shot.save(file)) std::cout << "screenshot: " << file.toStdString() << std::endl;
}

// The engine's line when it is connected after a sign-in: written in debug mode only.
const QString kEngineConnect = QStringLiteral("[TQXTCDesktopControl.Connect] ");
// The window's line just before it connects the engine (main log, debug mode only).
const QString kWindowConnectsEngine = QStringLiteral("[TPrimaryForm.ClientMessage]: RTCDesktopControl Connect");
// A line of the page's filling, which follows every save (main log, debug mode only).
const QString kPageFilled = QStringLiteral("[SetAllSettingsFields] Proxy manual");

TEST(RoadLogMode, LogModeSavedInTheSettingsPageTurnsTheRunningEngineToDebugLogging) {
  TempRoot base;
  const QString serviceFolder = base.path() + QStringLiteral("/service");
  auto service = std::make_unique<LocalServiceProcess>(serviceFolder, 0, 0);
  ASSERT_TRUE(service->ok());
  const int rest = service->restPort_, signalling = service->signallingPort_;
  const QString root = base.makeSibling(QStringLiteral("pc"));
  // The display outlives the program on it.
  XvfbServer x;
  ASSERT_TRUE(x.ok());
  ProgramPages p(service.get(), root, x.display());
  p.program = std::make_unique<ProgramOnDisplay>(
      makeProgramFolder(root, sconfFor(rest, signalling, service->caFile)), root, p.Display(),
      QStringLiteral("C.UTF-8"), QStringList(), DebugSwitch::Off);
  ASSERT_TRUE(p.program->process_.waitForStarted(20000));
  const qint64 pid = p.program->process_.processId();

  // Signed in: the login reply was handled (it writes the companion file, then connects the
  // session engine), and the window is on the screen.
  const QString companion = root + QStringLiteral("/ProgramData/CorvaneRemote/qxch.ini");
  ASSERT_TRUE(waitForCondition([&] { return QFileInfo::exists(companion); }, kStartMs)) << p.Log().toStdString();
  ASSERT_TRUE(waitForCondition([&] { return p.FindTopBar(); }, 60000));

  // The settings page, its "General" sub-page scrolled to the end: the last six boxes are
  // "Enable Windows notifications" and "Enable promo notifications" (ticked on a new database),
  // "Log mode", "Multi-user mode (Terminal Server)" (not ticked), and the two address-book
  // boxes (ticked).
  clickAt(p.Display(), p.barX[3], p.barY);
  std::vector<CheckBox> boxes;
  const auto atTheEnd = [&] {
    if (!p.FindTopBar()) return false;
    boxes = checkBoxes(p.shot, p.main);
    if (boxes.empty()) return false;
    const auto last = boxes.end() - std::min<ptrdiff_t>(6, ptrdiff_t(boxes.size()));
    const bool pattern = boxes.size() >= 6 && last[0].Ticked && last[1].Ticked && !last[2].Ticked && !last[3].Ticked &&
                         last[4].Ticked && last[5].Ticked;
    if (!pattern) wheelDown(p.Display(), boxes.back().Square.right() + 100, boxes.back().Square.center().y(), 5);
    return pattern;
  };
  const bool found = waitForCondition(atTheEnd, 60000);
  if (!found) saveShot(grabDisplay(p.Display()), QStringLiteral("log_mode_not_found"));
  ASSERT_TRUE(found) << describe(boxes).toStdString();
  saveShot(p.shot, QStringLiteral("log_mode_before"));
  const QRect logMode = boxes[boxes.size() - 4].Square;
  const QPoint save = saveAllButton(p.shot, p.main, boxes.back().Square.bottom() + 10);
  ASSERT_FALSE(save.isNull());

  // Without the debug switch nothing of debug level was logged: not the engine's connection
  // after the sign-in, not the window's.
  EXPECT_FALSE(engineLog(root).contains(kEngineConnect)) << engineLog(root).toStdString();
  EXPECT_FALSE(p.Log().contains(kWindowConnectsEngine));

  // "Log mode" ticked, then "Save all".
  clickAt(p.Display(), logMode.center().x(), logMode.center().y());
  std::vector<CheckBox> now;
  ASSERT_TRUE(waitForCondition([&] {
    if (!p.FindTopBar()) return false;
    now = checkBoxes(p.shot, p.main);
    return now.size() == boxes.size() && now[now.size() - 4].Ticked;
  }, 30000)) << describe(now).toStdString();
  const qsizetype saved = p.Log().size();
  clickAt(p.Display(), save.x(), save.y());
  // The page is filled again after the save, and the program's own log has debug lines now:
  // the box clicked was "Log mode", and it was saved.
  ASSERT_TRUE(waitForCondition([&] { return p.Log().mid(saved).contains(kPageFilled); }, 60000))
      << p.Log().mid(saved).toStdString();
  ASSERT_TRUE(p.FindTopBar());
  saveShot(p.shot, QStringLiteral("log_mode_saved"));

  // The service restarts (same ports, same state): the program signs in again and connects its
  // engine again, which the engine now logs.
  const qsizetype mark = p.Log().size();
  service->Stop();
  ASSERT_TRUE(waitForCondition([&] { return p.Log().mid(mark).contains(QStringLiteral("[WebSocketDisconnect]")); },
                               60000))
      << p.Log().mid(mark).toStdString();
  service = std::make_unique<LocalServiceProcess>(serviceFolder, rest, signalling);
  ASSERT_TRUE(service->ok());
  ASSERT_TRUE(waitForCondition([&] { return p.Log().mid(mark).contains(kWindowConnectsEngine); }, kStartMs))
      << p.Log().mid(mark).toStdString();
  EXPECT_TRUE(waitForCondition([&] { return engineLog(root).contains(kEngineConnect); }, 30000))
      << "the window connected its engine again, but the engine logged nothing of it:\n"
      << engineLog(root).toStdString();
  // All in one run of the program.
  EXPECT_TRUE(p.program->running());
  EXPECT_EQ(p.program->process_.processId(), pid);
}

}  // namespace
