// The pages of the real program on a 1280x720 screen, as a person goes through them: the top
// bar's buttons lead to the settings (and their "Info" sub-page), the history and, once signed
// in to an account, the address book; every page keeps the window inside the screen. Each page
// is saved as a screenshot in the build's tests/pages folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUdpSocket>

#include <iostream>
#include <vector>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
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

// The service's seed file in Folder: the account "ada", and Extra members (JSON text after a comma).
QString writeSeed(const QString& Folder, const QString& Name, const QString& Extra = QString()) {
  const QString seed = Folder + QLatin1Char('/') + Name;
  QFile f(seed);
  if (f.open(QIODevice::WriteOnly))
    f.write((QStringLiteral(R"({"accounts":[{"username":"ada","password":"pw12345"}])") + Extra + QLatin1Char('}')).toUtf8());
  return seed;
}

class ProgramPages {
 public:
  // With a service of its own.
  ProgramPages() {
    service = std::make_unique<LocalServiceProcess>(base.path() + QStringLiteral("/service"), 0, 0,
                                                    writeSeed(base.path(), QStringLiteral("seed.json")));
    svc = service.get();
    root = base.makeSibling(QStringLiteral("pc"));
  }
  // On the service Shared, on its own machine root Root.
  ProgramPages(LocalServiceProcess* Shared, const QString& Root) : root(Root), svc(Shared) {}
  bool Start() {
    if (!svc->ok() || !display.ok()) return false;
    // The service answers every REST path on its one port, the paths without a port included.
    const QString sconf = sconfFor(svc->restPort_, svc->signallingPort_, svc->caFile)
                              .replace(QStringLiteral("[RestAPI]\n"),
                                       QStringLiteral("[RestAPI]\nDirectPort=%1\n").arg(svc->restPort_));
    program = std::make_unique<ProgramOnDisplay>(makeProgramFolder(root, sconf), root, display.display(),
                                                 QStringLiteral("C.UTF-8"));
    const QString connected = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1")
                                  .arg(svc->signallingPort_);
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
  bool ShowPage(int Button, const QString& Page, int TimeoutMs = 30000) {
    const qsizetype mark = Log().size();
    clickAt(display.display(), barX[size_t(Button)], barY);
    return waitForCondition([&] { return Log().mid(mark).contains(pageShown(Page)); }, TimeoutMs);
  }
  // The same for a page that needs the account: a click before the sign-in has ended leaves the
  // home page as it is, so the person clicks again every few seconds until the page is shown
  // (at any time after SinceMark, the log's size when the sign-in began).
  bool ShowPageOnceSignedIn(int Button, const QString& Page, qsizetype SinceMark) {
    return waitForCondition(
        [&] { return ShowPage(Button, Page, 5000) || Log().mid(SinceMark).contains(pageShown(Page)); }, 120000);
  }
  static QString pageShown(const QString& Page) { return QStringLiteral("[TPrimaryForm.PGV_MainChangePage] page shown: ") + Page; }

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
  LocalServiceProcess* svc = nullptr;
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
  const qsizetype signIn = p.Log().size();
  ASSERT_TRUE(p.SignIn(QStringLiteral("ada"), QStringLiteral("pw12345")));
  ASSERT_TRUE(p.ShowPageOnceSignedIn(1, QStringLiteral("Page_Rubrica"), signIn)) << p.Log().right(4000).toStdString();
  p.Shot(QStringLiteral("page_address_book"));
  EXPECT_TRUE(p.program->running());
}

}  // namespace

namespace {

// The nine-digit ID the window's ID field showed last, empty while none.
QString shownId(const QString& Log) {
  static const QRegularExpression re(QStringLiteral("\\[TPrimaryForm\\.UpdateIDAndPassword\\] ID shown: ([0-9 ]*)"));
  QString id;
  auto it = re.globalMatch(Log);
  while (it.hasNext()) {
    const QString found = it.next().captured(1).remove(QLatin1Char(' '));
    if (found.size() == 9) id = found;
  }
  return id;
}

// The folder of the user database the program made on its root, empty while there is none.
QString userDbFolder(const QString& Root) {
  QDirIterator it(Root + QStringLiteral("/users"), {QString::fromLatin1(TDBUser::kFileName)}, QDir::Files,
                  QDirIterator::Subdirectories);
  return it.hasNext() ? QFileInfo(it.next()).absolutePath() : QString();
}

// The thumbnail of a history card: a block of one colour, 160x100, that is not the page's white.
bool findThumbnail(const QImage& Shot, const QRect& Area, QRect& Out) {
  const QRect in = Area.intersected(Shot.rect());
  for (int y = in.top() + 1; y + 100 < in.bottom(); ++y) {
    int run = 1;
    for (int x = in.left() + 1; x < in.right(); ++x) {
      const QRgb p = Shot.pixel(x, y);
      run = p == Shot.pixel(x - 1, y) ? run + 1 : 1;
      if (run != 160 || white(p) || Shot.pixel(x + 1, y) == p) continue;
      const int left = x - 159;
      if (Shot.pixel(left + 80, y - 1) == p || Shot.pixel(left + 80, y + 100) == p) continue;
      bool block = true;
      for (int yy = y; yy < y + 100 && block; ++yy)
        block = Shot.pixel(left, yy) == p && Shot.pixel(left + 80, yy) == p && Shot.pixel(x, yy) == p;
      if (block) {
        Out = QRect(left, y, 160, 100);
        return true;
      }
    }
  }
  return false;
}

// Two programs signed in to the same account: A wakes a computer of its history through B, the
// account's computer behind the target's public address. B sends the magic packet (to
// 127.0.0.1 and the test's port, through its wake-on-LAN settings) and answers A with "wolok".
TEST(PagesProgram, AWakeFromTheHistoryGoesThroughAnotherComputerOfTheAccount) {
  TempRoot base;
  // Both computers stand in the account's group from the start: a fresh service hands out the
  // first two IDs of its sequence, in whichever order the programs register.
  const QStringList groupIds{QStringLiteral("100012345"), QStringLiteral("100020264")};
  LocalServiceProcess service(
      base.path() + QStringLiteral("/service"), 0, 0,
      writeSeed(base.path(), QStringLiteral("seed.json"),
                QStringLiteral(R"(,"groups":[{"id_group":"g1","name_group":"Office","computers":[)"
                               R"({"id_remote":"%1","name":"A","pc_name":"A"},{"id_remote":"%2","name":"B","pc_name":"B"}]}])")
                    .arg(groupIds[0], groupIds[1])));
  ASSERT_TRUE(service.ok());
  ProgramPages a(&service, base.makeSibling(QStringLiteral("a")));
  ProgramPages b(&service, base.makeSibling(QStringLiteral("b")));
  ASSERT_TRUE(a.Start()) << a.Log().right(4000).toStdString();
  ASSERT_TRUE(b.Start()) << b.Log().right(4000).toStdString();
  QString idA, idB;
  ASSERT_TRUE(waitForCondition([&] {
    idA = shownId(a.Log());
    idB = shownId(b.Log());
    return !idA.isEmpty() && !idB.isEmpty();
  }, 60000));
  ASSERT_NE(idA, idB);
  ASSERT_TRUE(groupIds.contains(idA) && groupIds.contains(idB)) << idA.toStdString() << " " << idB.toStdString();

  // The packet catcher, and where B sends its packets.
  QUdpSocket catcher;
  ASSERT_TRUE(catcher.bind(QHostAddress::LocalHost, 0));
  const QString dbB = userDbFolder(b.root), dbA = userDbFolder(a.root);
  ASSERT_FALSE(dbA.isEmpty() || dbB.isEmpty());
  {
    TDBUser db(dbB);
    ASSERT_TRUE(db.ConnectDB().isEmpty());
    db.SetConfigValue(QStringLiteral("WakeOnLanAddress"), QStringLiteral("127.0.0.1"), 0);
    db.SetConfigValue(QStringLiteral("WakeOnLanPorts"), QString::number(catcher.localPort()), 0);
  }
  // A's history: the sleeping computer, behind the public address of B's network (the one the
  // service keeps for the computers it registered), shown as cards.
  const QString target = QStringLiteral("555666777");
  {
    TDBUser db(dbA);
    ASSERT_TRUE(db.ConnectDB().isEmpty());
    db.InsertHistoryHostConnection(target, QStringLiteral("Sleeper"), QStringLiteral("Back office"), QStringLiteral("ACME"),
                                   QString(), QStringLiteral("203.0.113.7"), QStringLiteral("192.168.1.77"),
                                   QStringLiteral("en"), QStringLiteral("Italy"), QStringLiteral("Linux"),
                                   QStringLiteral("user"), QStringLiteral("4.8.0.1"), QStringLiteral("1920"),
                                   QStringLiteral("1080"), QStringLiteral("20261212101500"), QStringLiteral("1"), 300,
                                   QStringLiteral("AA-BB-CC-DD-EE-01"));
    db.SetConfigValue(QStringLiteral("ListCronoType"), QStringLiteral("Card"), 1);
  }

  // Both sign in to the account from their home pages; the address book then opens.
  for (ProgramPages* p : {&a, &b}) {
    const qsizetype signIn = p->Log().size();
    ASSERT_TRUE(p->SignIn(QStringLiteral("ada"), QStringLiteral("pw12345")));
    ASSERT_TRUE(p->ShowPageOnceSignedIn(1, QStringLiteral("Page_Rubrica"), signIn)) << p->Log().right(4000).toStdString();
  }

  // A: the history page, the card's menu button (right of the card's top row, above the
  // thumbnail), "Wake on lan" (the menu's last entry).
  ASSERT_TRUE(a.ShowPage(2, QStringLiteral("Page_Cronologia")));
  QRect thumb;
  ASSERT_TRUE(waitForCondition([&] { return a.FindTopBar() && findThumbnail(a.shot, a.main, thumb); }, 30000))
      << a.Log().right(3000).toStdString();
  const qsizetype before = topLevelWindows(a.display.display(), 20, 20).size();
  clickAt(a.display.display(), thumb.left() + 178, thumb.top() - 12);
  ASSERT_TRUE(waitForCondition([&] { return topLevelWindows(a.display.display(), 20, 20).size() > before; }, 30000));
  pressKey(a.display.display(), XK_Up);
  pressKey(a.display.display(), XK_Return);

  // B's packet: 6 x 0xFF, then 16 times the MAC the service answered for B.
  QByteArray golden(6, char(0xFF));
  for (int i = 0; i < 16; ++i) golden += QByteArray::fromHex("001122334455");
  QByteArray got;
  ASSERT_TRUE(waitForCondition([&] {
    catcher.waitForReadyRead(100);
    if (catcher.hasPendingDatagrams()) {
      got.resize(int(catcher.pendingDatagramSize()));
      catcher.readDatagram(got.data(), got.size());
    }
    return !got.isEmpty();
  }, 120000)) << "A:\n" << a.Log().right(3000).toStdString() << "\nB:\n" << b.Log().right(3000).toStdString();
  EXPECT_EQ(got.toHex(), golden.toHex());
  // A hears back from B.
  EXPECT_TRUE(waitForCondition(
      [&] { return a.Log().contains(QStringLiteral("[TPrimaryForm.ReceiveWolOk] wolok from ") + idB); }, 60000))
      << a.Log().right(3000).toStdString();
  EXPECT_TRUE(a.program->running() && b.program->running());
}

}  // namespace
