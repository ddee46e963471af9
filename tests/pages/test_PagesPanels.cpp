// Web links (language, the bridge first, http and https only; the contact page), the
// control-actions period fields, the shared sort arrows, the progress dialog and its refresh
// thread, and the partner panel of a rebranded build, with screenshots of the dialog and the
// panel.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrlQuery>

#include <thread>

#include "../mainwindow/MainFormTestSupport.h"
#include "CloudTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_InfoPage.h"
#include "UN_LogExport.h"
#include "UN_PageNavigation.h"
#include "UN_Promotion.h"
#include "UN_RestThread.h"
#include "UN_SettingsPage.h"
#include "UN_TTHGetPromoNotifications.h"
#include "UN_LanguageFunction.h"
#include "UN_ProgressDialog.h"
#include "UN_RebrandingPanel.h"
#include "UN_TxtFileLog.h"

// Checks the page helpers in two layers: plain functions run against tables of cases, and a
// TPrimaryForm built by the PagesWindowTest fixture. In the window tests a click on a widget found
// by its object name runs the form's own handler, and links end in the replaced WebLinkBridge and
// WebLinkDesktop hooks, which append to opened rather than start a browser. The form reads
// process-wide globals such as GV_bIsRebranded and GV_sCurrentLanguageName, so the tests set them
// before the action and put them back for the tests that follow. Effects that arrive through the
// event loop are awaited with pumpUntil.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// LeakSanitizer looks this function up by its unmangled name, hence extern "C". Each line of the
// returned text is one "leak:" pattern, and a leak whose stack matches a pattern is not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

using namespace corvane::test;
using namespace corvane::test::cloud;

// Creates the folder on each call, because saving an image does not create missing directories.
// For example "partner-panel" becomes corvane-pages-shots/partner-panel.png under the system's
// temporary folder.
QString shotPath(const char* name) {
  const QString dir = QDir::temp().filePath(QStringLiteral("corvane-pages-shots"));
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
}

TEST(WebLinks, LanguageQueryAndPages) {
  // The match is exact and case-sensitive: "Italian" gives it, while "italian", the empty name and
  // a language without pages of its own fall back to en.
  const std::pair<const char*, const char*> cases[] = {
      {"Italian", "?lang=it"}, {"English", "?lang=en"}, {"German", "?lang=en"}, {"", "?lang=en"}, {"italian", "?lang=en"}};
  for (const auto& [lang, query] : cases) EXPECT_EQ(PG_LanguageQuery(lang), QString::fromLatin1(query)) << lang;
  EXPECT_TRUE(PG_PrivacyPolicyUrl("Italian").endsWith("/privacy-gdpr.aspx?lang=it"));
  EXPECT_TRUE(PG_EulaUrl("French").endsWith("/eula.aspx?lang=en"));
}

TEST(WebLinks, BridgeFirstThenDesktopAndOnlyHttpOrHttps) {
  struct Case {
    const char* url;
    bool bridgeWorks;
    bool result;
    int bridgeCalls, desktopCalls;
  } cases[] = {
      {"https://example.test/a?x=1", true, true, 1, 0},
      {"http://example.test/", false, true, 1, 1},
      {"file:///etc/passwd", true, false, 0, 0},
      {"javascript:alert(1)", true, false, 0, 0},
      {"https://", true, false, 0, 0},
      {"ftp://example.test/", true, false, 0, 0},
  };
  for (const Case& c : cases) {
    int bridge = 0, desktop = 0;
    const bool r = PG_OpenWebLink(
        QString::fromLatin1(c.url),
        [&](const QString&) {
          ++bridge;
          return c.bridgeWorks;
        },
        [&](const QString&) {
          ++desktop;
          return true;
        });
    EXPECT_EQ(r, c.result) << c.url;
    EXPECT_EQ(bridge, c.bridgeCalls) << c.url;
    EXPECT_EQ(desktop, c.desktopCalls) << c.url;
  }
}

TEST(SortArrows, SameColumnInvertsAnotherStartsAscending) {
  // The clicks run in order on one pair. {3, 3, 3} goes ascending, descending, ascending; {3, 5}
  // starts again at ascending because the column changed. {0} ends descending after a single
  // click, since a new pair already stands at column 0, ascending, and the click counts as a
  // repeat.
  struct Case {
    std::vector<int> clicks;
    int column;
    bool ascending;
  } cases[] = {{{3}, 3, true}, {{3, 3}, 3, false}, {{3, 3, 3}, 3, true}, {{3, 5}, 5, true}, {{0}, 0, false}};
  for (const Case& c : cases) {
    // A new pair for each case, as the clicks leave their state in it.
    TSortPair pair;
    for (int k : c.clicks) PG_SortColumnClick(pair, k);
    EXPECT_EQ(pair.ColumnToSort, c.column);
    EXPECT_EQ(pair.Ascending, c.ascending);
  }
}

// ---------------------------------------------------------------------------------------

TEST(PromotionGate, EveryConditionMustHoldAndTheSiteIsAskedLast) {
  struct Case {
    const char* what;
    TPromotionGate gate;
    bool site;
    bool allowed;
    bool siteAsked;
  };
  // The one false is Minimised, the condition that must not hold; the other four must be true.
  const TPromotionGate all{true, true, false, true, true};
  // Works on a copy of all, so each refused row differs from the allowed one in a single field and
  // a failure points at that field.
  auto with = [&](auto change) {
    TPromotionGate g = all;
    change(g);
    return g;
  };
  // In the rows with a changed gate the site would answer true, so the refusal comes from the gate
  // alone. Their last column is false because a gate that is already closed must not cost a
  // request to the site.
  const Case cases[] = {
      {"all hold", all, true, true, true},
      {"the site does not answer", all, false, false, true},
      {"mostly controlled", with([](TPromotionGate& g) { g.MostlyController = false; }), true, false, false},
      {"promotions switched off", with([](TPromotionGate& g) { g.PromoNotificationsOn = false; }), true, false, false},
      {"minimised", with([](TPromotionGate& g) { g.Minimised = true; }), true, false, false},
      {"hidden", with([](TPromotionGate& g) { g.Visible = false; }), true, false, false},
      {"no list downloaded", with([](TPromotionGate& g) { g.ListDownloaded = false; }), true, false, false},
  };
  for (const Case& c : cases) {
    bool asked = false;
    EXPECT_EQ(PR_PromotionAllowed(c.gate, [&] {
      asked = true;
      return c.site;
    }), c.allowed) << c.what;
    EXPECT_EQ(asked, c.siteAsked) << c.what;
  }
}

TEST(PromotionLinks, LanguageOfThePopupAndTheProductPages) {
  EXPECT_EQ(PR_PromotionUrl(QStringLiteral("https://promo.example/a.aspx"), QStringLiteral("it")),
            QStringLiteral("https://promo.example/a.aspx?lang=it"));
  QStringList tags;
  for (const TProductButton& b : PR_ProductButtons()) {
    // The language name holds a space and parentheses, so it has to be encoded into the address;
    // the fully decoded query value below must give back the same text.
    const QUrl url(PR_ProductUrl(b, QStringLiteral("Deutsch (Deutschland)")));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    const QUrlQuery q(url);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("prov")), QStringLiteral("MainForm"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("lang"), QUrl::FullyDecoded), QStringLiteral("Deutsch (Deutschland)"));
    tags << q.queryItemValue(QStringLiteral("pos"));
  }
  // Each button has a tag of its own.
  tags.removeDuplicates();
  // removeDuplicates works in place, so two buttons sharing a "pos" value would leave fewer than
  // three.
  EXPECT_EQ(tags.size(), 3);
}

TEST(InfoPage, ButtonWidthsFollowTheScreensPixelsPerInch) {
  // The rows fit (text + 70) * dpi / 96: 50 at 96 gives 120, 50 at 144 gives 120 * 1.5 = 180, an
  // empty caption keeps the 70 of margin, and 130 at 192 gives 200 * 2 = 400.
  const std::tuple<int, int, int> cases[] = {{50, 96, 120}, {50, 144, 180}, {0, 96, 70}, {130, 192, 400}};
  for (const auto& [text, dpi, width] : cases) EXPECT_EQ(IP_CaptionButtonWidth(text, dpi), width) << text << " " << dpi;
}

TEST(ProgressDialog, MessagesBarAbortAndClose) {
  int stops = 0;
  // The QPointer turns null when the dialog is deleted. The test never deletes it itself, so a
  // null pointer later shows that the dialog went away on its own after "Abort".
  QPointer<TFHideProceduresInfo> d = new TFHideProceduresInfo(nullptr, [&] { ++stops; });
  d->SetWindowTitle(QStringLiteral("Remote printer"));
  // Kinds 0 and 1 have a text of their own. An unknown kind such as 7 shows only the suffix after
  // a space, and with an empty suffix the message is empty, without a stray space.
  const std::tuple<int, const char*, const char*> messages[] = {
      {0, "", "Creating document to print"},
      {1, "2/3", "Sending document to print  2/3"},
      {7, "x", " x"},
      {7, "", ""},
  };
  for (const auto& [kind, suffix, want] : messages) {
    d->SetWindowMessage(kind, QString::fromLatin1(suffix));
    EXPECT_EQ(d->WindowMessage(), QString::fromLatin1(want)) << kind;
  }
  d->SetWindowMessage(1, QStringLiteral("1/2"));
  d->show();
  // The test only stores the value; the bar takes it over while the event loop runs, so the check
  // waits for cPb instead of reading it at once.
  d->_perc = 40;
  ASSERT_TRUE(pumpUntil([&] { return d->cPb->value() == 40; }));
  d->grab().save(shotPath("progress-dialog"));

  // Another procedure: "Abort" does nothing.
  d->_procedureType = QStringLiteral("OTHER");
  d->btnAnnulla->click();
  // Lets a close or deletion that the click might have queued take place now, so that the checks
  // below would notice it.
  QCoreApplication::processEvents();
  ASSERT_FALSE(d.isNull());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(d->_THProgress->Running());

  // The printer's procedure: stopped and closed; the refresh thread has ended with the close.
  d->_procedureType = QStringLiteral("REMOTEPRINTER");
  TTHProgress* th = d->_THProgress.get();
  bool running = true;
  // The flag follows the dialog's destruction, not the thread itself: it turns false when QObject
  // emits destroyed.
  QObject::connect(d.data(), &QObject::destroyed, [&] { running = false; });
  d->btnAnnulla->click();
  // The stop callback and GV_bProgressStop are checked right after the click, so both must happen
  // inside it. The deletion of the dialog may come later through the event loop and is waited for.
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(GV_bProgressStop.load());
  ASSERT_TRUE(pumpUntil([&] { return d.isNull(); }));
  EXPECT_FALSE(running);
  (void)th;
}

// ---------------------------------------------------------------------------------------

class PagesWindowTest : public ::testing::Test {
 protected:
  // The globals outlive a single test, so both flags are set before Create, when the window may
  // already read them.
  void SetUp() override {
    GV_bAppTerminating = false;
    GV_bIsRebranded = false;
    form = TPrimaryForm::Create(svc.make());
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
    // Returning true marks the link as opened, so the desktop hook stays unused unless a test
    // replaces this one. The "desktop:" prefix below tells in opened which of the two got the
    // address.
    form->WebLinkBridge = [this](const QString& url) {
      opened << url;
      return true;
    };
    form->WebLinkDesktop = [this](const QString& url) {
      opened << QStringLiteral("desktop:") + url;
      return true;
    };
    form->resize(1100, 760);
    form->show();
  }
  void TearDown() override {
    form->hide();
    // The window goes before root, so it is never alive without the program folder it was created
    // on.
    form.reset();
    GV_bIsRebranded = false;
    root.reset();
    // GV_MainLog outlives the fixture, so the log made in SetUp for this test is replaced by one
    // built from LogFolder() as it stands after root is gone.
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
  }
  template <class T>
  T* child(const char* name) {
    // Null when no child of type T carries the name. The search is recursive and also finds hidden
    // widgets, so finding one says nothing about its visibility.
    return form->findChild<T*>(QString::fromLatin1(name));
  }

  // Declared first so that the program root exists before the services and the window are made.
  std::unique_ptr<ProgramRoot> root = std::make_unique<ProgramRoot>();
  RecordingServices svc;
  std::shared_ptr<TPrimaryForm> form;
  QStringList opened;
};

TEST_F(PagesWindowTest, PrivacyAndLicenceLinksFollowTheLanguage) {
  // The language is read at the moment of each click, so changing the global between two clicks is
  // enough to change the link, without rebuilding the window. The old value is put back for later
  // tests.
  const QString saved = GV_sCurrentLanguageName;
  GV_sCurrentLanguageName = QStringLiteral("Italian");
  child<QPushButton>("scGPCharGlyphButton_PrivacyPolicy")->click();
  GV_sCurrentLanguageName = QStringLiteral("English");
  child<QPushButton>("scGPCharGlyphButton_EULA")->click();
  GV_sCurrentLanguageName = saved;
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], PG_WebSite() + QStringLiteral("/privacy-gdpr.aspx?lang=it"));
  EXPECT_EQ(opened[1], PG_WebSite() + QStringLiteral("/eula.aspx?lang=en"));
}

TEST_F(PagesWindowTest, TheSupportButtonOpensTheContactPageInTheLanguage) {
  auto* support = child<QPushButton>("scGPCharGlyphButton_ReceiveSupport");
  ASSERT_NE(support, nullptr);
  EXPECT_TRUE(support->isVisible());
  const QString saved = GV_sCurrentLanguageName;
  for (const char* language : {"Italian", "German"}) {
    GV_sCurrentLanguageName = QString::fromLatin1(language);
    support->click();
  }
  GV_sCurrentLanguageName = saved;
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], PG_WebSite() + QStringLiteral("/contacts.aspx?lang=it"));
  EXPECT_EQ(opened[1], PG_WebSite() + QStringLiteral("/contacts.aspx?lang=en"));
  // The bridge refusing it, the desktop opens it.
  form->WebLinkBridge = [](const QString&) { return false; };
  // The saved language is in force again here, so the expected lang=en holds as long as that
  // language is not "Italian".
  support->click();
  ASSERT_EQ(opened.size(), 3);
  EXPECT_EQ(opened[2], QStringLiteral("desktop:") + PG_WebSite() + QStringLiteral("/contacts.aspx?lang=en"));
}

// The control-actions page carries its period; a new period changes nothing shown.
TEST_F(PagesWindowTest, TheControlActionsPeriodFieldsTakeDatesWithoutEffect) {
  QDateEdit* from = form->ControlActionsFrom();
  QDateEdit* to = form->ControlActionsTo();
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(from->objectName(), QStringLiteral("DT_CAFrom"));
  EXPECT_EQ(to->objectName(), QStringLiteral("DT_CATo"));
  QWidget* page = form->findChild<QWidget*>(QStringLiteral("Page_ControlActions"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isAncestorOf(from));
  EXPECT_TRUE(page->isAncestorOf(to));
  // Compared by pointer after both dates are set, to show that the stack did not switch pages.
  QWidget* shown = form->PGV_Main()->currentWidget();
  from->setDate(QDate(2026, 1, 2));
  to->setDate(QDate(2026, 2, 3));
  EXPECT_EQ(from->date(), QDate(2026, 1, 2));
  EXPECT_EQ(to->date(), QDate(2026, 2, 3));
  EXPECT_EQ(form->PGV_Main()->currentWidget(), shown);
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(PagesWindowTest, TheSortPairIsSharedByTheTwoLists) {
  form->SetHistoryListSortColumn(3);
  QTreeWidget* history = form->HistoryList();
  EXPECT_EQ(history->header()->sortIndicatorSection(), 3);
  EXPECT_EQ(history->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  auto* computers = child<QTreeWidget>("scListView_Computers");
  ASSERT_NE(computers, nullptr);
  // Emits the header's signal directly, as a mouse click on column 3 would. This list has not been
  // sorted yet, but the shared pair already stands at column 3 ascending from the history list, so
  // the order turns to descending. Column 1 below is a new column and starts ascending again.
  computers->header()->sectionClicked(3);
  EXPECT_EQ(computers->header()->sortIndicatorSection(), 3);
  EXPECT_EQ(computers->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  form->SetHistoryListSortColumn(1);
  EXPECT_EQ(history->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(PagesWindowTest, PartnerPanelOfARebrandedBuild) {
  // Set after the window was created: the panel is filled by the explicit calls below, so the flag
  // only has to be true by then.
  GV_bIsRebranded = true;
  TPartnerInfo p;
  // Without a partner name the standard panels and links stay.
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  EXPECT_TRUE(child<QScrollArea>("scScrollBox_LastConnList")->isVisible());
  EXPECT_FALSE(child<QWidget>("scGPPanel_RebrInfo")->isVisible());
  EXPECT_TRUE(child<QPushButton>("scGPCharGlyphButton_EULA")->isVisible());
  EXPECT_TRUE(child<QPushButton>("scGPCharGlyphButton_ReceiveSupport")->isVisible());

  p.name = QStringLiteral("Acme Support");
  p.web = QStringLiteral("https://acme.example");
  p.email = QStringLiteral("help@acme.example");
  p.tel = QStringLiteral("+39 02 1234");
  p.ic = true;
  QPixmap icon(64, 64);
  // A new QPixmap has undefined contents, so it is filled before it is drawn into the logo label
  // and the screenshot.
  icon.fill(QColor(0x20, 0x60, 0xC0));
  p.icon = icon;
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  QWidget* panel = child<QWidget>("scGPPanel_RebrInfo");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(child<QScrollArea>("scScrollBox_LastConnList")->isVisible());
  EXPECT_FALSE(child<QPushButton>("scGPCharGlyphButton_EULA")->isVisible());
  EXPECT_FALSE(child<QWidget>("scGPPanel_RiceviAssistenza")->isVisible());
  // Found by type, since the box is put into the panel by the call above.
  auto* box = panel->findChild<TFrameRebrandingInfo*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->scGPLabel_Factory->text(), p.name);
  EXPECT_EQ(box->scGPLabel_Website->text(), p.web);
  EXPECT_EQ(box->scGPLabel_Mail->text(), p.email);
  EXPECT_EQ(box->scGPLabel_Phone->text(), p.tel);
  EXPECT_FALSE(box->Image_LogoFrame->pixmap().isNull());
  // Only the screenshot needs this wait: the box gets its final height once the layout has run.
  // The outcome is deliberately left unasserted by the test, so a slow layout changes the picture,
  // not the result.
  pumpUntil([&] { return box->isVisible() && box->height() > 60; });
  form->grab().save(shotPath("partner-panel"));

  // Compact: the left panel.
  p.ro = true;
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  EXPECT_TRUE(child<QWidget>("scGPPanel_RebrInfoLeft")->isVisible());
  EXPECT_NE(child<QWidget>("scGPPanel_RebrInfoLeft")->findChild<TFrameRebrandingInfo*>(), nullptr);
}

TEST_F(PagesWindowTest, TheTopBarShowsThePageAndThePageLeft) {
  TPageNavigationBar* bar = form->NavigationBar();
  ASSERT_NE(bar, nullptr);
  // Collects all checked buttons, so comparing with a list of one name proves both that this
  // button is pressed and that no other still is.
  auto pressed = [&] {
    QStringList names;
    for (QPushButton* b : bar->Buttons())
      if (b->isChecked()) names << b->objectName();
    return names;
  };
  QStackedWidget* pages = form->PGV_Main();
  EXPECT_EQ(pressed(), QStringList{QStringLiteral("scGPCharGlyphButton_Home")});
  child<QPushButton>("scGPCharGlyphButton_OutBoundHistory")->click();
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Page_Cronologia"));
  EXPECT_EQ(pressed(), QStringList{QStringLiteral("scGPCharGlyphButton_OutBoundHistory")});
  // PrevMainPage already holds the page now shown, not the one before it.
  EXPECT_EQ(form->PrevMainPage(), pages->currentWidget());
  // The history list's captions.
  EXPECT_EQ(form->HistoryList()->headerItem()->text(7), QStringLiteral("Private ip"));
  EXPECT_EQ(form->HistoryList()->headerItem()->text(8), QStringLiteral("Last connection"));
  // Column 9 has no caption, yet it is not spare: the history part keeps the online state there as
  // "1" or "0".
  EXPECT_TRUE(form->HistoryList()->headerItem()->text(9).isEmpty());
  // Settings without a configuration password, then home: every page button released.
  child<QPushButton>("scGPCharGlyphButton_Options")->click();
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Page_Opzioni"));
  EXPECT_EQ(pressed(), QStringList{QStringLiteral("scGPCharGlyphButton_Options")});
  child<QPushButton>("scGPCharGlyphButton_Home")->click();
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Page_Home"));
  EXPECT_EQ(pressed(), QStringList{QStringLiteral("scGPCharGlyphButton_Home")});
}

TEST_F(PagesWindowTest, LeavingChangedSettingsAsksAndTheBarFollowsTheAnswer) {
  ScriptedMessageBoxes boxes;
  child<QPushButton>("scGPCharGlyphButton_Options")->click();
  QStackedWidget* pages = form->PGV_Main();
  ASSERT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Page_Opzioni"));
  // Sets the changed state without editing a control, which is enough to make leaving the page
  // ask.
  form->SettingsPage()->MarkSettingsModified();
  // Declined: the settings stay, with their button pressed.
  boxes.answer(MU_mrAbort);
  child<QPushButton>("scGPCharGlyphButton_OutBoundHistory")->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Settings not saved"));
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Page_Opzioni"));
  // A click on a checkable button can check it before the question is answered, so after a refusal
  // the bar has to be set back to the page that stays.
  EXPECT_TRUE(child<QPushButton>("scGPCharGlyphButton_Options")->isChecked());
  EXPECT_FALSE(child<QPushButton>("scGPCharGlyphButton_OutBoundHistory")->isChecked());
}

TEST_F(PagesWindowTest, ExportLogsPacksTheLogsIntoTheExportFolderAndOpensIt) {
  QStringList folders;
  form->OpenFolder = [&](const QString& f) { folders << f; };
  const QString exported = GV_ProgramDataPath + QStringLiteral("Exported/");
  GF_WriteLog(QStringLiteral("[test] a line for the export"), true);
  // archives counts the zip files in the folder at that moment, while opened is a running total
  // over the whole test. The blocked export therefore expects 0 archives but still 2 opened
  // folders.
  struct Case {
    const char* what;
    bool blockFolder;
    int archives;
    int opened;
  } cases[] = {
      {"first export", false, 1, 1},
      {"second export: a second archive", false, 2, 2},
      {"the folder cannot be made: nothing opens", true, 0, 2},
  };
  for (const Case& c : cases) {
    if (c.blockFolder) {
      // Removes the folder and puts a plain file in its place, so the folder cannot be created
      // again. chopped(1) drops the trailing slash, which a file name must not have. The file
      // remains after blocker is closed, and listing it as a directory gives no entries.
      QDir(exported).removeRecursively();
      QFile blocker(exported.chopped(1));
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    child<QPushButton>("scGPButton_ExportLogs")->click();
    const QStringList zips = QDir(exported).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    EXPECT_EQ(zips.size(), c.archives) << c.what;
    EXPECT_EQ(folders.size(), c.opened) << c.what;
    // Sorted by name, the archives must carry running numbers: the first ends in _1.zip, the
    // second in _2.zip, so a later export does not overwrite an earlier one.
    for (int i = 0; i < zips.size(); ++i) EXPECT_TRUE(zips[i].endsWith(QStringLiteral("_%1.zip").arg(i + 1))) << c.what;
  }
  ASSERT_FALSE(folders.isEmpty());
  EXPECT_EQ(folders[0], exported);
}

TEST_F(PagesWindowTest, ProductButtonsOpenTheirPagesThroughTheBridge) {
  // The order matters: the addresses are later compared by index with PR_ProductButtons(), so the
  // names must follow the order of that list.
  const QStringList names{QStringLiteral("scGPButton_ProductMonitoring"), QStringLiteral("scGPButton_ProductHelpdesk"),
                          QStringLiteral("scGPButton_ProductBackup")};
  for (const QString& n : names) {
    auto* b = form->findChild<QPushButton*>(n);
    ASSERT_NE(b, nullptr) << n.toStdString();
    EXPECT_TRUE(b->isVisible());
    b->click();
  }
  ASSERT_EQ(opened.size(), 3);
  // An exact match also shows that the bridge opened the page, since the desktop hook would have
  // added its prefix.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(opened[i], PR_ProductUrl(PR_ProductButtons()[size_t(i)], GV_UserLanguage.get()));
}

TEST_F(PagesWindowTest, PromotionsAreOfferedOnlyWhileTheWindowIsShownAndNotMinimised) {
  const bool savedMostly = GV_bMostUsageControl.load();
  GV_bMostUsageControl = true;
  // A newly made list satisfies the condition; what closes the gate at the end of the test is the
  // null pointer.
  GV_MarketingMessageList.set(std::make_shared<TMarketingMessagesList>());
  int siteAsked = 0;
  // Stands in for the request to the promotion site and counts how often it is made.
  form->PromotionSiteResponds = [&] {
    ++siteAsked;
    return true;
  };
  auto* promo = form->SettingsPage()->Control<QCheckBox>("scGPToggleSwitch_PromoNotifications");
  ASSERT_NE(promo, nullptr);
  promo->setChecked(false);
  EXPECT_FALSE(form->ShowMarketingMessage());
  promo->setChecked(true);
  ASSERT_TRUE(pumpUntil([&] { return form->isVisible(); }));
  EXPECT_TRUE(form->ShowMarketingMessage());
  form->showMinimized();
  // The window system may report the minimised state late, so the question is repeated until the
  // answer changes. The number of calls therefore varies, and siteAsked is only checked to be
  // above zero.
  EXPECT_TRUE(pumpUntil([&] { return !form->ShowMarketingMessage(); }));
  form->showNormal();
  EXPECT_TRUE(pumpUntil([&] { return form->ShowMarketingMessage(); }));
  // Asked from a promotion thread, as the threads do.
  bool fromThread = false;
  // The main thread blocks in join and handles no events meanwhile, so ShowMarketingMessage must
  // answer without waiting for the main thread, or this would hang. fromThread can be a plain bool
  // because it is read only after the join.
  std::thread t([&] { fromThread = form->ShowMarketingMessage(); });
  t.join();
  EXPECT_TRUE(fromThread);
  GV_MarketingMessageList.set(nullptr);
  EXPECT_FALSE(form->ShowMarketingMessage());
  EXPECT_GT(siteAsked, 0);
  GV_bMostUsageControl = savedMostly;
}

TEST_F(PagesWindowTest, APartnerWithItsOwnIconReplacesTheLogosOfInfoAndLogin) {
  GV_bIsRebranded = true;
  TPartnerInfo p;
  p.name = QStringLiteral("Acme Support");
  p.web = QStringLiteral("https://acme.example");
  p.email = QStringLiteral("help@acme.example");
  p.tel = QStringLiteral("+39 02 1234");
  TLogoContainer* login = form->LoginLogoContainer();
  TInfoPagePanel* info = form->InfoPage();
  ASSERT_NE(login, nullptr);
  ASSERT_NE(info, nullptr);
  // Without the custom icon the logos stay.
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  EXPECT_NE(login->findChild<QLabel*>(QStringLiteral("Image_Logo")), nullptr);
  EXPECT_EQ(login->findChild<TFrameRebrandingInfo*>(), nullptr);
  p.ic = true;
  p.ro = true;
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  for (TLogoContainer* c : {login, info->scGPPanel_ContainerLogo}) {
    // findChild also finds hidden children, so null means that the logo label has left the
    // container rather than just being hidden.
    EXPECT_EQ(c->findChild<QLabel*>(QStringLiteral("Image_Logo")), nullptr) << c->objectName().toStdString();
    auto* box = c->findChild<TFrameRebrandingInfo*>();
    ASSERT_NE(box, nullptr) << c->objectName().toStdString();
    EXPECT_EQ(box->scGPLabel_Factory->text(), p.name);
    // The container takes the height the box asks for, so the partner's lines are not cut off at
    // the old logo's height.
    EXPECT_EQ(c->height(), box->sizeHint().height());
  }
  // And the left panel of the compact build.
  EXPECT_NE(child<QWidget>("scGPPanel_RebrInfoLeft")->findChild<TFrameRebrandingInfo*>(), nullptr);
  // A second call does not stack boxes.
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  // The search covers the whole container, so a box left over from the previous call would make
  // this 2.
  EXPECT_EQ(login->findChildren<TFrameRebrandingInfo*>().size(), 1);
  form->SettingsPage()->ShowSubPage(TSettingsSubPage::About);
  // The stack holds the settings page's parent, and setCurrentWidget needs a widget that is in the
  // stack. Switching here directly bypasses the top bar and its handlers.
  form->PGV_Main()->setCurrentWidget(form->SettingsPage()->parentWidget());
  pumpUntil([&] { return info->isVisible(); });
  form->grab().save(shotPath("info-partner"));
}

}  // namespace
