#pragma once
// The real program's main window as a person reaches it on an X display: its start against the
// local service, the top bar's page buttons found on a screenshot, the pages they lead to, the
// sign-in through the home page's login form and screenshots of the screen. Include it after
// the Qt headers (it includes XScreen.h).

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
#include "XScreen.h"

namespace corvane::test {

inline constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine

inline QString pagesOutputDir() {
  const QString dir = programBuildDir() + QStringLiteral("/tests/pages");
  QDir().mkpath(dir);
  return dir;
}

inline bool orange(QRgb p) { return qRed(p) > 200 && qGreen(p) < 120 && qBlue(p) < 80; }
// The page itself is pure white; buttons are drawn in light greys.
inline bool white(QRgb p) { return qRed(p) >= 0xFD && qGreen(p) >= 0xFD && qBlue(p) >= 0xFD; }

struct Band {
  int from, to;  // first and last index
  int mid() const { return (from + to) / 2; }
  int size() const { return to - from + 1; }
};

// Runs of consecutive indexes for which Hit holds.
inline std::vector<Band> bands(int From, int To, const std::function<bool(int)>& Hit) {
  std::vector<Band> out;
  for (int i = From; i <= To; ++i) {
    if (!Hit(i)) continue;
    if (!out.empty() && out.back().to == i - 1) out.back().to = i;
    else out.push_back({i, i});
  }
  return out;
}

// The service's seed file in Folder: the account "ada", and Extra members (JSON text after a comma).
inline QString writeSeed(const QString& Folder, const QString& Name, const QString& Extra = QString()) {
  const QString seed = Folder + QLatin1Char('/') + Name;
  QFile f(seed);
  if (f.open(QIODevice::WriteOnly))
    f.write((QStringLiteral(R"({"accounts":[{"username":"ada","password":"pw12345"}])") + Extra + QLatin1Char('}')).toUtf8());
  return seed;
}

class ProgramPages {
 public:
  // With a service of its own.
  ProgramPages() : own_(std::make_unique<XvfbServer>()) {
    service = std::make_unique<LocalServiceProcess>(base.path() + QStringLiteral("/service"), 0, 0,
                                                    writeSeed(base.path(), QStringLiteral("seed.json")));
    svc = service.get();
    root = base.makeSibling(QStringLiteral("pc"));
  }
  // On the service Shared, on its own machine root Root.
  ProgramPages(LocalServiceProcess* Shared, const QString& Root)
      : root(Root), svc(Shared), own_(std::make_unique<XvfbServer>()) {}
  // On the service Shared, on its own machine root Root, on the X display Display (one display
  // serves programs started one after another).
  ProgramPages(LocalServiceProcess* Shared, const QString& Root, const QString& Display)
      : root(Root), svc(Shared), displayName_(Display) {}
  QString Display() const { return displayName_.isEmpty() ? own_->display() : displayName_; }
  bool Start() {
    if (!svc->ok() || (displayName_.isEmpty() && !own_->ok())) return false;
    // The service answers every REST path on its one port, the paths without a port included.
    const QString sconf = sconfFor(svc->restPort_, svc->signallingPort_, svc->caFile)
                              .replace(QStringLiteral("[RestAPI]\n"),
                                       QStringLiteral("[RestAPI]\nDirectPort=%1\n").arg(svc->restPort_));
    program = std::make_unique<ProgramOnDisplay>(makeProgramFolder(root, sconf), root, Display(),
                                                 QStringLiteral("C.UTF-8"));
    // Connected, and the status line names the service (in the window's language).
    const QRegularExpression named(
        QStringLiteral("\\[TPrimaryForm\\.ShowStateLine\\] status shown: [^\\n]*127\\.0\\.0\\.1[^\\n]*\\b%1\\b")
            .arg(svc->signallingPort_));
    const auto connected = [&] {
      const QString log = Log();
      return log.contains(QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: Connected")) &&
             named.match(log).hasMatch();
    };
    return program->process_.waitForStarted(20000) && waitForCondition(connected, kStartMs) &&
           waitForCondition([&] { return FindTopBar(); }, 30000);
  }
  QString Log() const { return programLog(root); }

  // The main window and the top bar's buttons (below the orange title bar, the first row with
  // five wide buttons).
  bool FindTopBar() {
    const auto windows = topLevelWindows(Display(), 300, 300);
    if (windows.isEmpty()) return false;
    main = windows.front().Rect;
    for (const auto& w : windows)
      if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
    shot = grabDisplay(Display());
    if (shot.isNull()) return false;
    const QRect inside = main.intersected(shot.rect());
    int titleEnd = -1;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      int n = 0;
      for (int x = inside.left(); x <= inside.right(); ++x) n += orange(shot.pixel(x, y)) ? 1 : 0;
      if (n > inside.width() / 2) titleEnd = y;
      else if (titleEnd >= 0) break;
    }
    if (titleEnd < 0) return false;
    for (int y = titleEnd + 4; y < titleEnd + 40 && y <= inside.bottom(); ++y) {
      const auto buttons = bands(inside.left(), inside.right(), [&](int x) { return !white(shot.pixel(x, y)); });
      std::vector<int> centers;
      for (const Band& b : buttons)
        if (b.size() >= 80) centers.push_back(b.mid());
      if (centers.size() == 5) {
        barY = y + 6;
        barX = centers;
        return true;
      }
    }
    return false;
  }

  // Clicks the top bar's button (0 home, 1 address book, 2 history, 3 settings) and waits for
  // the page it leads to.
  bool ShowPage(int Button, const QString& Page, int TimeoutMs = 30000) {
    const qsizetype mark = Log().size();
    clickAt(Display(), barX[size_t(Button)], barY);
    return waitForCondition([&] { return Log().mid(mark).contains(pageShown(Page)); }, TimeoutMs);
  }
  // The same for a page that needs the account: a click before the sign-in has ended leaves the
  // home page shown and a box that asks to sign in first, so the person closes the box and
  // clicks again every few seconds until the page is shown (at any time after SinceMark, the
  // log's size when the sign-in began).
  bool ShowPageOnceSignedIn(int Button, const QString& Page, qsizetype SinceMark) {
    return waitForCondition([&] {
      if (Log().mid(SinceMark).contains(QStringLiteral("nobody signed in: asked to sign in first")))
        pressKey(Display(), XK_Escape);
      return ShowPage(Button, Page, 5000) || Log().mid(SinceMark).contains(pageShown(Page));
    }, 120000);
  }
  static QString pageShown(const QString& Page) { return QStringLiteral("[TPrimaryForm.PGV_MainChangePage] page shown: ") + Page; }

  // The window lies inside the screen; the picture is saved.
  void Shot(const QString& Name) {
    ASSERT_TRUE(FindTopBar());
    const QString file = pagesOutputDir() + QLatin1Char('/') + Name + QStringLiteral(".png");
    ASSERT_TRUE(shot.save(file));
    std::cout << "screenshot: " << file.toStdString() << std::endl;
    EXPECT_TRUE(QRect(0, 0, 1280, 720).contains(main)) << Name.toStdString() << ": " << main.width() << "x"
                                                        << main.height() << "+" << main.x() << "+" << main.y();
  }

  // The settings menu: the buttons on its column, left of the sub-page; "Info" is the one
  // before the last ("Printer").
  bool ClickInfo() {
    if (!FindTopBar()) return false;
    const int x = main.left() + 61;
    const auto found = bands(barY + 20, main.bottom() - 40, [&](int y) { return !white(shot.pixel(x, y)); });
    std::vector<Band> buttons;
    for (const Band& b : found)
      if (b.size() >= 15 && b.size() <= 40) buttons.push_back(b);
    if (buttons.size() < 6) return false;
    const qsizetype mark = Log().size();
    clickAt(Display(), x, buttons[buttons.size() - 2].mid());
    return waitForCondition(
        [&] { return Log().mid(mark).contains(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_aboutClick] Current Version ")); },
        30000);
  }

  // Signs in through the home page's login form (right column: the user and password boxes
  // above the LOGIN button).
  bool SignIn(const QString& User, const QString& Password) {
    if (!FindTopBar()) return false;
    const int left = main.left() + main.width() * 62 / 100, right = main.right() - 10;
    const int need = (right - left) * 8 / 10;
    auto longRow = [&](int y) {
      int run = 0, longest = 0;
      for (int x = left; x <= right; ++x) {
        run = white(shot.pixel(x, y)) ? 0 : run + 1;
        longest = std::max(longest, run);
      }
      return longest >= need;
    };
    const auto rows = bands(barY + 20, main.bottom() - 30, longRow);
    if (rows.size() < 5) return false;
    const Band login = rows.back();
    if (login.size() < 10) return false;
    // An edit box: two thin frame lines with the white inside between them.
    std::vector<int> boxes;
    for (size_t i = 0; i + 2 < rows.size(); ++i) {
      const int gap = rows[i + 1].from - rows[i].to;
      if (rows[i].size() <= 3 && rows[i + 1].size() <= 3 && gap >= 12 && gap <= 30) {
        boxes.push_back((rows[i].to + rows[i + 1].from) / 2);
        ++i;
      }
    }
    if (boxes.size() < 2) return false;
    const int userY = boxes[boxes.size() - 2], passwordY = boxes.back();
    const int x = (left + right) / 2;
    const QString d = Display();
    clickAt(d, x, userY);
    typeText(d, User);
    clickAt(d, x, passwordY);
    typeText(d, Password);
    clickAt(d, x, login.mid());
    return true;
  }

  TempRoot base;
  std::unique_ptr<LocalServiceProcess> service;
  QString root;
  LocalServiceProcess* svc = nullptr;
  std::unique_ptr<ProgramOnDisplay> program;
  QRect main;
  QImage shot;
  int barY = 0;
  std::vector<int> barX;
 private:
  QString displayName_;
  std::unique_ptr<XvfbServer> own_;  // 1280x720, when no display was given
};

}  // namespace corvane::test
