// The pages of the real program on a 1280x720 screen, as a person goes through them: the top
// bar's buttons lead to the settings (and their "Info" sub-page), the history and, once signed
// in to an account, the address book (before, it and the administrative area ask the person to
// sign in first); every page keeps the window inside the screen. Each page is saved as a
// screenshot in the build's tests/pages folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUdpSocket>

#include <algorithm>
#include <iostream>
#include <vector>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "ProgramPages.h"

using namespace corvane::test;

namespace {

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

  // Without an account, the address book and the administrative area each tell the person to
  // sign in first, in a box of their own and in the log; the address book leads to the home
  // page, where the sign-in is.
  for (const auto& [button, title] : {std::pair{1, "Address book"}, std::pair{4, "Administrative area"}}) {
    SCOPED_TRACE(title);
    const QString box = QString::fromLatin1(title);
    const auto shown = [&] {
      const auto windows = topLevelWindows(p.Display(), 100, 50);
      return std::any_of(windows.begin(), windows.end(), [&](const TopWindow& w) { return w.Title == box; });
    };
    const qsizetype mark = p.Log().size();
    ASSERT_TRUE(p.FindTopBar());
    clickAt(p.Display(), p.barX[size_t(button)], p.barY);
    ASSERT_TRUE(waitForCondition(shown, 30000)) << p.Log().right(3000).toStdString();
    EXPECT_EQ(p.Log().mid(mark).count(QStringLiteral("nobody signed in: asked to sign in first")), 1);
    if (button == 1) {
      EXPECT_TRUE(p.Log().mid(mark).contains(ProgramPages::pageShown(QStringLiteral("Page_Home"))));
    }
    p.Shot(QStringLiteral("sign_in_first_%1").arg(button));
    ASSERT_TRUE(closeWindow(p.Display(), box));
    ASSERT_TRUE(waitForCondition([&] { return !shown(); }, 30000));
  }

  // The address book needs an account: signed in from the home page, the button leads to it.
  const qsizetype signIn = p.Log().size();
  ASSERT_TRUE(p.SignIn(QStringLiteral("ada"), QStringLiteral("pw12345")));
  ASSERT_TRUE(p.ShowPageOnceSignedIn(1, QStringLiteral("Page_Rubrica"), signIn)) << p.Log().mid(signIn, 6000).toStdString();
  p.Shot(QStringLiteral("page_address_book"));
  EXPECT_TRUE(p.program->running());
}

}  // namespace

namespace {

// The user database the program made on its root (see userDbFolder below).
QString userDbFolder(const QString& Root);

// The buttons of the settings' menu column, top down.
std::vector<Band> menuButtons(ProgramPages& P) {
  std::vector<Band> buttons;
  if (!P.FindTopBar()) return buttons;
  const int x = P.main.left() + 61;
  for (const Band& b : bands(P.barY + 20, P.main.bottom() - 40, [&](int y) { return !white(P.shot.pixel(x, y)); }))
    if (b.size() >= 15 && b.size() <= 40) buttons.push_back(b);
  return buttons;
}

// Clicks the menu's "Security" and waits until it is drawn as the chosen one, in the colour
// "General" had while chosen. The menu's six buttons are the column's last six ("General",
// "Security", ..., "Printer"); a wide button above the menu crosses the column too.
bool showSecurity(ProgramPages& P) {
  std::vector<Band> buttons;
  const int x = P.main.left() + 30;
  const auto general = [](const std::vector<Band>& b) { return b[b.size() - 6].mid(); };
  const auto security = [](const std::vector<Band>& b) { return b[b.size() - 5].mid(); };
  // The page may still be drawing its menu: wait until all six are there, "General" chosen.
  QRgb chosen = 0;
  if (!waitForCondition([&] {
        buttons = menuButtons(P);
        if (buttons.size() < 6) return false;
        chosen = P.shot.pixel(x, general(buttons));
        return P.shot.pixel(x, security(buttons)) != chosen;
      }, 30000))
    return false;
  return waitForCondition([&] {
    clickAt(P.Display(), P.main.left() + 61, security(buttons));
    return waitForCondition([&] {
      buttons = menuButtons(P);
      return buttons.size() >= 6 && P.shot.pixel(x, security(buttons)) == chosen;
    }, 5000);
  }, 60000);
}

// The first filled box at least two thirds of Width wide and 15 to 35 pixels high, scanned from
// Top down between Left and Left + Width; its centre.
bool findBox(ProgramPages& P, int Left, int Width, int Top, int Bottom, QPoint& Out) {
  if (!P.FindTopBar()) return false;
  const auto longRow = [&](int y) {
    int run = 0, longest = 0;
    for (int x = Left; x < Left + Width; ++x) {
      run = white(P.shot.pixel(x, y)) ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    return longest >= Width * 2 / 3;
  };
  for (const Band& b : bands(Top, Bottom, longRow)) {
    if (b.size() < 15 || b.size() > 35) continue;
    int from = -1, to = -1;
    for (int x = Left; x < Left + Width; ++x)
      if (!white(P.shot.pixel(x, b.mid()))) {
        if (from < 0) from = x;
        to = x;
      }
    Out = QPoint((from + to) / 2, b.mid());
    return true;
  }
  return false;
}

// Two accounts signed in on the home page, the first chosen again on the settings page and
// saved: the next start of the program on the same root shows that account and keeps it as
// the account its requests use.
TEST(PagesProgram, TheAccountChosenOnTheSettingsPageIsShownAndUsedAtTheNextStart) {
  TempRoot base;
  const QString seed = base.path() + QStringLiteral("/seed2.json");
  {
    QFile f(seed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"accounts":[{"username":"ada","password":"pw12345"},{"username":"bob","password":"pw67890"}]})");
  }
  LocalServiceProcess service(base.path() + QStringLiteral("/service"), 0, 0, seed);
  ASSERT_TRUE(service.ok());
  const QString root = base.makeSibling(QStringLiteral("pc"));
  {
    ProgramPages p(&service, root);
    ASSERT_TRUE(p.Start()) << p.Log().right(4000).toStdString();
    // Each sign-in keeps its account; the last one is the account in use.
    for (const auto& [user, password] : {std::pair{"ada", "pw12345"}, std::pair{"bob", "pw67890"}}) {
      const qsizetype mark = p.Log().size();
      const QString shown = QStringLiteral("[SetAllSettingsFields] account shown: ") + QLatin1String(user);
      ASSERT_TRUE(p.SignIn(QLatin1String(user), QLatin1String(password)));
      ASSERT_TRUE(waitForCondition([&] { return p.Log().mid(mark).contains(shown); }, 60000))
          << p.Log().mid(mark, 6000).toStdString();
    }
    // The settings page, its "Security" sub-page: the account combo is the first wide box of
    // the sub-page (right of the menu column); "ada" is the item above "bob".
    ASSERT_TRUE(p.ShowPage(3, QStringLiteral("Page_Opzioni")));
    const int left = p.main.left() + 130, width = p.main.width() - 130 - 40;
    ASSERT_TRUE(showSecurity(p));
    // The sub-page may still be laying itself out: the box is looked for again until a click on
    // it opens the list, a new window over the box narrower than the main window (a dialog that
    // is still closing may be there too).
    ASSERT_TRUE(waitForCondition([&] {
      QPoint combo;
      if (!findBox(p, left, width, p.barY + 140, p.main.bottom() - 120, combo)) return false;
      p.Shot(QStringLiteral("settings_account"));
      const auto overBox = [&] {
        QVector<QRect> rects;
        for (const TopWindow& w : topLevelWindows(p.Display(), 20, 20))
          if (w.Rect.width() < p.main.width() && w.Rect.left() <= combo.x() && w.Rect.right() >= combo.x() &&
              w.Rect.top() <= combo.y() + 60 && w.Rect.bottom() >= combo.y() - 60)
            rects.push_back(w.Rect);
        return rects;
      };
      const QVector<QRect> before = overBox();
      clickAt(p.Display(), combo.x(), combo.y());
      return waitForCondition([&] {
        for (const QRect& r : overBox())
          if (!before.contains(r)) return true;
        return false;
      }, 5000);
    }, 60000));
    pressKey(p.Display(), XK_Up);
    pressKey(p.Display(), XK_Return);
    // "Save all", right below the sub-page.
    const qsizetype mark = p.Log().size();
    QPoint save;
    ASSERT_TRUE(waitForCondition([&] {
      return findBox(p, p.main.right() - 120, 100, p.main.bottom() - 110, p.main.bottom() - 40, save);
    }, 30000));
    clickAt(p.Display(), save.x(), save.y());
    ASSERT_TRUE(waitForCondition(
        [&] { return p.Log().mid(mark).contains(QStringLiteral("[SetAllSettingsFields] account shown: ada")); }, 60000))
        << p.Log().mid(mark, 6000).toStdString();
  }
  {
    TDBUser db(userDbFolder(root));
    ASSERT_TRUE(db.ConnectDB().isEmpty());
    EXPECT_TRUE(db.GetConfigValueS(QStringLiteral("CurrentMA")).startsWith(QStringLiteral("ada|")));
    EXPECT_EQ(db.GetConfigValueS(QStringLiteral("MasterAccountUsername")), QStringLiteral("ada"));
  }
  // Started again on the same root: the settings show "ada", in use.
  const qsizetype start = programLog(root).size();
  ProgramPages again(&service, root);
  ASSERT_TRUE(again.Start()) << again.Log().right(4000).toStdString();
  const QString log = again.Log().mid(start);
  const qsizetype last = log.lastIndexOf(QStringLiteral("[SetAllSettingsFields] account shown: "));
  ASSERT_GE(last, 0);
  EXPECT_TRUE(log.mid(last).startsWith(QStringLiteral("[SetAllSettingsFields] account shown: ada\r\n")))
      << log.mid(last, 200).toStdString();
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
// 127.0.0.1 and the test's port, through its wake-on-LAN settings) and answers A with "wolok",
// which A shows its person.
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
  const qsizetype before = topLevelWindows(a.Display(), 20, 20).size();
  clickAt(a.Display(), thumb.left() + 178, thumb.top() - 12);
  ASSERT_TRUE(waitForCondition([&] { return topLevelWindows(a.Display(), 20, 20).size() > before; }, 30000));
  pressKey(a.Display(), XK_Up);
  pressKey(a.Display(), XK_Return);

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
  // A hears back from B and tells its person in the box "Wake-on-lan" (it closes itself after
  // a few seconds). An answer A had not asked for would be dropped with a line of its own.
  const QString heard = QStringLiteral("[TPrimaryForm.ReceiveWolOk] wolok from ") + idB;
  bool boxShown = false;
  EXPECT_TRUE(waitForCondition([&] {
    for (const TopWindow& w : topLevelWindows(a.Display(), 100, 50))
      boxShown = boxShown || w.Title == QStringLiteral("Wake-on-lan");
    return boxShown || a.Log().contains(heard + QStringLiteral(" not asked for"));
  }, 60000)) << a.Log().right(3000).toStdString();
  EXPECT_TRUE(boxShown) << a.Log().right(3000).toStdString();
  EXPECT_TRUE(a.Log().contains(heard + QStringLiteral("\r\n")));
  EXPECT_FALSE(a.Log().contains(heard + QStringLiteral(" not asked for")));
  EXPECT_TRUE(a.program->running() && b.program->running());
}

}  // namespace
