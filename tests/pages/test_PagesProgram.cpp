// The pages of the real program on a 1280x720 screen, as a person goes through them: the top
// bar's buttons lead to the settings (and their "Info" sub-page), the history and, once signed
// in to an account, the address book; every page keeps the window inside the screen. Each page
// is saved as a screenshot in the build's tests/pages folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <iostream>
#include <vector>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

using namespace corvane::test;

namespace {

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine

QString outputDir() {
  const QString dir = programBuildDir() + QStringLiteral("/tests/pages");
  QDir().mkpath(dir);
  return dir;
}

bool orange(QRgb p) { return qRed(p) > 200 && qGreen(p) < 120 && qBlue(p) < 80; }
// The page itself is pure white; buttons are drawn in light greys.
bool white(QRgb p) { return qRed(p) >= 0xFD && qGreen(p) >= 0xFD && qBlue(p) >= 0xFD; }

struct Band {
  int from, to;  // first and last index
  int mid() const { return (from + to) / 2; }
  int size() const { return to - from + 1; }
};

// Runs of consecutive indexes for which Hit holds.
std::vector<Band> bands(int From, int To, const std::function<bool(int)>& Hit) {
  std::vector<Band> out;
  for (int i = From; i <= To; ++i) {
    if (!Hit(i)) continue;
    if (!out.empty() && out.back().to == i - 1) out.back().to = i;
    else out.push_back({i, i});
  }
  return out;
}

class ProgramPages {
 public:
  ProgramPages() {
    const QString seed = base.path() + QStringLiteral("/seed.json");
    QFile f(seed);
    if (f.open(QIODevice::WriteOnly))
      f.write(R"({"accounts":[{"username":"ada","password":"pw12345"}]})");
    f.close();
    service = std::make_unique<LocalServiceProcess>(base.path() + QStringLiteral("/service"), 0, 0, seed);
    root = base.makeSibling(QStringLiteral("pc"));
  }
  bool Start() {
    if (!service->ok() || !display.ok()) return false;
    program = std::make_unique<ProgramOnDisplay>(
        makeProgramFolder(root, sconfFor(service->restPort_, service->signallingPort_, service->caFile)), root,
        display.display(), QStringLiteral("C.UTF-8"));
    const QString connected = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1")
                                  .arg(service->signallingPort_);
    return program->process_.waitForStarted(20000) && waitForCondition([&] { return Log().contains(connected); }, kStartMs) &&
           waitForCondition([&] { return FindTopBar(); }, 30000);
  }
  QString Log() const { return programLog(root); }

  // The main window and the top bar's buttons (below the orange title bar, the first row with
  // five wide buttons).
  bool FindTopBar() {
    const auto windows = topLevelWindows(display.display(), 300, 300);
    if (windows.isEmpty()) return false;
    main = windows.front().Rect;
    for (const auto& w : windows)
      if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
    shot = grabDisplay(display.display());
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
  bool ShowPage(int Button, const QString& Page) {
    const qsizetype mark = Log().size();
    clickAt(display.display(), barX[size_t(Button)], barY);
    return waitForCondition(
        [&] { return Log().mid(mark).contains(QStringLiteral("[TPrimaryForm.PGV_MainChangePage] page shown: ") + Page); },
        30000);
  }

  // The window lies inside the screen; the picture is saved.
  void Shot(const QString& Name) {
    ASSERT_TRUE(FindTopBar());
    const QString file = outputDir() + QLatin1Char('/') + Name + QStringLiteral(".png");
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
    clickAt(display.display(), x, buttons[buttons.size() - 2].mid());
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
    const QString d = display.display();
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
  XvfbServer display;  // 1280x720
  std::unique_ptr<ProgramOnDisplay> program;
  QRect main;
  QImage shot;
  int barY = 0;
  std::vector<int> barX;
};

TEST(PagesProgram, EveryPageFitsTheScreenAndTheTopBarLeadsToIt) {
  ProgramPages p;
  ASSERT_TRUE(p.Start()) << p.Log().right(4000).toStdString();
  p.Shot(QStringLiteral("page_home"));

  ASSERT_TRUE(p.ShowPage(3, QStringLiteral("Page_Opzioni")));
  p.Shot(QStringLiteral("page_settings"));
  ASSERT_TRUE(p.ClickInfo()) << p.Log().right(3000).toStdString();
  // The version line as the sub-page showed it.
  EXPECT_TRUE(p.Log().contains(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_aboutClick] Current Version 4.")));
  p.Shot(QStringLiteral("page_settings_info"));

  ASSERT_TRUE(p.ShowPage(2, QStringLiteral("Page_Cronologia")));
  p.Shot(QStringLiteral("page_history"));

  // The address book needs an account: signed in from the home page, the button leads to it.
  ASSERT_TRUE(p.ShowPage(0, QStringLiteral("Page_Home")));
  ASSERT_TRUE(p.SignIn(QStringLiteral("ada"), QStringLiteral("pw12345")));
  ASSERT_TRUE(waitForCondition([&] { return p.ShowPage(1, QStringLiteral("Page_Rubrica")); }, 120000))
      << p.Log().right(4000).toStdString();
  p.Shot(QStringLiteral("page_address_book"));
  EXPECT_TRUE(p.program->running());
}

}  // namespace
