// Web links (language, the bridge first, http and https only), the shared sort arrows, the
// progress dialog and its refresh thread, and the partner panel of a rebranded build, with
// screenshots of the dialog and the panel.

#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>

#include "../mainwindow/MainFormTestSupport.h"
#include "CloudTestSupport.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_ProgressDialog.h"
#include "UN_RebrandingPanel.h"
#include "UN_TxtFileLog.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

using namespace corvane::test;
using namespace corvane::test::cloud;

QString shotPath(const char* name) {
  const QString dir = QDir::temp().filePath(QStringLiteral("corvane-pages-shots"));
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
}

TEST(WebLinks, LanguageQueryAndPages) {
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
  struct Case {
    std::vector<int> clicks;
    int column;
    bool ascending;
  } cases[] = {{{3}, 3, true}, {{3, 3}, 3, false}, {{3, 3, 3}, 3, true}, {{3, 5}, 5, true}, {{0}, 0, false}};
  for (const Case& c : cases) {
    TSortPair pair;
    for (int k : c.clicks) PG_SortColumnClick(pair, k);
    EXPECT_EQ(pair.ColumnToSort, c.column);
    EXPECT_EQ(pair.Ascending, c.ascending);
  }
}

// ---------------------------------------------------------------------------------------

TEST(ProgressDialog, MessagesBarAbortAndClose) {
  int stops = 0;
  QPointer<TFHideProceduresInfo> d = new TFHideProceduresInfo(nullptr, [&] { ++stops; });
  d->SetWindowTitle(QStringLiteral("Remote printer"));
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
  d->_perc = 40;
  ASSERT_TRUE(pumpUntil([&] { return d->cPb->value() == 40; }));
  d->grab().save(shotPath("progress-dialog"));

  // Another procedure: "Abort" does nothing.
  d->_procedureType = QStringLiteral("OTHER");
  d->btnAnnulla->click();
  QCoreApplication::processEvents();
  ASSERT_FALSE(d.isNull());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(d->_THProgress->Running());

  // The printer's procedure: stopped and closed; the refresh thread has ended with the close.
  d->_procedureType = QStringLiteral("REMOTEPRINTER");
  TTHProgress* th = d->_THProgress.get();
  bool running = true;
  QObject::connect(d.data(), &QObject::destroyed, [&] { running = false; });
  d->btnAnnulla->click();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(GV_bProgressStop.load());
  ASSERT_TRUE(pumpUntil([&] { return d.isNull(); }));
  EXPECT_FALSE(running);
  (void)th;
}

// ---------------------------------------------------------------------------------------

class PagesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_bAppTerminating = false;
    GV_bIsRebranded = false;
    form = TPrimaryForm::Create(svc.make());
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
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
    form.reset();
    GV_bIsRebranded = false;
    root.reset();
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
  }
  template <class T>
  T* child(const char* name) {
    return form->findChild<T*>(QString::fromLatin1(name));
  }

  std::unique_ptr<ProgramRoot> root = std::make_unique<ProgramRoot>();
  RecordingServices svc;
  std::shared_ptr<TPrimaryForm> form;
  QStringList opened;
};

TEST_F(PagesWindowTest, PrivacyAndLicenceLinksFollowTheLanguage) {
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

TEST_F(PagesWindowTest, TheSortPairIsSharedByTheTwoLists) {
  form->SetHistoryListSortColumn(3);
  QTreeWidget* history = form->HistoryList();
  EXPECT_EQ(history->header()->sortIndicatorSection(), 3);
  EXPECT_EQ(history->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  auto* computers = child<QTreeWidget>("scListView_Computers");
  ASSERT_NE(computers, nullptr);
  computers->header()->sectionClicked(3);
  EXPECT_EQ(computers->header()->sortIndicatorSection(), 3);
  EXPECT_EQ(computers->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  form->SetHistoryListSortColumn(1);
  EXPECT_EQ(history->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(PagesWindowTest, PartnerPanelOfARebrandedBuild) {
  GV_bIsRebranded = true;
  TPartnerInfo p;
  // Without a partner name the standard panels and links stay.
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  EXPECT_TRUE(child<QScrollArea>("scScrollBox_LastConnList")->isVisible());
  EXPECT_FALSE(child<QWidget>("scGPPanel_RebrInfo")->isVisible());
  EXPECT_TRUE(child<QPushButton>("scGPCharGlyphButton_EULA")->isVisible());

  p.name = QStringLiteral("Acme Support");
  p.web = QStringLiteral("https://acme.example");
  p.email = QStringLiteral("help@acme.example");
  p.tel = QStringLiteral("+39 02 1234");
  p.ic = true;
  QPixmap icon(64, 64);
  icon.fill(QColor(0x20, 0x60, 0xC0));
  p.icon = icon;
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  QWidget* panel = child<QWidget>("scGPPanel_RebrInfo");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(child<QScrollArea>("scScrollBox_LastConnList")->isVisible());
  EXPECT_FALSE(child<QPushButton>("scGPCharGlyphButton_EULA")->isVisible());
  auto* box = panel->findChild<TFrameRebrandingInfo*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->scGPLabel_Factory->text(), p.name);
  EXPECT_EQ(box->scGPLabel_Website->text(), p.web);
  EXPECT_EQ(box->scGPLabel_Mail->text(), p.email);
  EXPECT_EQ(box->scGPLabel_Phone->text(), p.tel);
  EXPECT_FALSE(box->Image_LogoFrame->pixmap().isNull());
  pumpUntil([&] { return box->isVisible() && box->height() > 60; });
  form->grab().save(shotPath("partner-panel"));

  // Compact: the left panel.
  p.ro = true;
  form->populateRebrandedInfosInMainFormaControlPanel(p);
  EXPECT_TRUE(child<QWidget>("scGPPanel_RebrInfoLeft")->isVisible());
  EXPECT_NE(child<QWidget>("scGPPanel_RebrInfoLeft")->findChild<TFrameRebrandingInfo*>(), nullptr);
}

}  // namespace
