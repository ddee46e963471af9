// The main window on a real X server: the window with its ID and password (a screenshot goes
// to the test output), then the program itself, two instances on two roots and two displays,
// each closed in order through its shutdown event.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QAbstractButton>
#include <QFontDatabase>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QRawFont>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <iostream>

#include "MachineRoot.h"
#include "MainFormTestSupport.h"
#include "Processes.h"
#include "ProgramRun.h"
#include "UN_HandOver.h"
#include "UN_SettingsPage.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_LanguageMenu.h"
#include "LanguageTables.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "ProgramPages.h"

using namespace corvane::test;

namespace {

QString outputDir() {
  const QString dir = QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/tests/mainwindow");
  QDir().mkpath(dir);
  return dir;
}

TEST(MainFormOnX, HomePageShowsTheIdAndPassword) {
  ProgramRoot root;
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("480151623"), 480151623);
  RecordingServices svc;
  auto form = TPrimaryForm::Create(svc.make());
  form->show();
  ASSERT_TRUE(pumpUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }));
  pumpUntil([] { return false; }, 300);  // let it paint
  EXPECT_EQ(form->HomePage().LabelID()->text(), QStringLiteral("480 151 623"));
  const QString password = GV_TemporaryPassword.get();
  EXPECT_EQ(password.size(), 7);
  EXPECT_EQ(form->HomePage().LabelPassword()->text(), password);
  const QPixmap shot = form->screen()->grabWindow(form->winId());
  const QString file = outputDir() + QStringLiteral("/mainwindow_home.png");
  ASSERT_TRUE(shot.save(file));
  std::cout << "screenshot: " << file.toStdString() << std::endl;
  RecordProperty("screenshot", file.toStdString());
  form->CloseButtonClick();
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  form->hide();
  form.reset();
}

// Every character the window shows (texts, prompts, hints), in English and in German, is
// drawn by one of the installed fonts: no missing-glyph box.
QString shownTexts(QWidget& w) {
  QString all = w.windowTitle() + w.toolTip();
  for (QWidget* c : w.findChildren<QWidget*>()) {
    all += c->toolTip();
    if (auto* l = qobject_cast<QLabel*>(c)) all += l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(c)) all += b->text();
    if (auto* e = qobject_cast<QLineEdit*>(c)) all += e->placeholderText() + e->text();
  }
  return all;
}

bool someFontHas(char32_t ch) {
  for (const QString& family : QFontDatabase::families())
    if (QRawFont::fromFont(QFont(family)).supportsCharacter(ch)) return true;
  return false;
}

TEST(MainFormOnX, EveryCharacterOfTheWindowHasAFontInEnglishAndGerman) {
  for (const char* language : {"English", "German"}) {
    ProgramRoot root;
    GV_UserDB->SetConfigValue(QStringLiteral("LanguageFile"), QString::fromLatin1(language), 0);
    GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("480151623"), 480151623);
    RecordingServices svc;
    svc.engineLoaded = false;  // the problem state: its line is shown at once
    auto form = TPrimaryForm::Create(svc.make());
    form->FormShow();
    form->SetFormStatus(CT_TClientState::DLLProblem, true);
    const QString texts = shownTexts(*form);
    if (QLatin1String(language) == QLatin1String("German")) {
      EXPECT_TRUE(texts.contains(QStringLiteral("Ihre ID")));
      EXPECT_TRUE(texts.contains(QStringLiteral("VERBINDEN")));
      EXPECT_TRUE(texts.contains(QStringLiteral("Verbindung nicht möglich")));
    }
    QSet<char32_t> checked;
    for (char32_t ch : texts.toUcs4()) {
      if (ch <= 0x20 || checked.contains(ch)) continue;
      checked.insert(ch);
      EXPECT_TRUE(someFontHas(ch)) << language << ": U+" << std::hex << uint32_t(ch);
    }
    form->CloseButtonClick();
    ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
    form->hide();
    form.reset();
  }
}

// A language change on the running window reaches what it holds beyond its pages' captions:
// the controllers' menu, the account menu and panel and the history and address-book headers;
// English again brings every one back.
TEST(MainFormOnX, ALanguageChangeReachesTheMenusAndPanelsWithoutARestart) {
  ProgramRoot root;
  GV_UserDB->SetConfigValue(QStringLiteral("LanguageFile"), QStringLiteral("English"), 0);
  RecordingServices svc;
  auto form = TPrimaryForm::Create(svc.make());
  form->show();
  TSettingsPage* page = form->SettingsPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !page->Control<QPushButton>("scGPButton_SaveAllSettings")->text().isEmpty(); }));
  auto* controllers = form->findChild<QMenu*>(QStringLiteral("PopListControl"));
  auto* account = form->findChild<QMenu*>(QStringLiteral("PopupMenu_AccountAction"));
  ASSERT_TRUE(controllers && account);
  // What each of them shows: the menus' items, the second column of both lists, the account
  // panel's keep-me-logged-in switch.
  const auto shown = [&] {
    QStringList t;
    for (QMenu* m : {controllers, account})
      for (QAction* a : m->actions())
        if (!a->isSeparator()) t << a->text();
    for (const char* list : {"scListView_ListCrono", "scListView_Computers"})
      t << form->findChild<QTreeWidget*>(QString::fromLatin1(list))->headerItem()->text(1);
    t << form->findChild<QAbstractButton*>(QStringLiteral("scGPCheckBox_StayLoggedAndSave"))->text();
    return t;
  };
  const QStringList english{QStringLiteral("Open Chat"),     QStringLiteral("Close Connection"),
                            QStringLiteral("Sign out"),      QStringLiteral("Computer name"),
                            QStringLiteral("Computer name"), QStringLiteral("Keep me logged in")};
  EXPECT_EQ(shown(), english);

  // Japanese is chosen from the combo's list.
  auto* lang = page->Control<QComboBox>("scGPComboBox_Language");
  ASSERT_GE(lang->findData(QStringLiteral("Japanese")), 0);
  lang->setCurrentIndex(lang->findData(QStringLiteral("Japanese")));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(), QStringList({QStringLiteral("チャットを開く"), QStringLiteral("接続を閉じる"),
                                  QStringLiteral("サインアウト"), QStringLiteral("コンピューター名"),
                                  QStringLiteral("コンピューター名"), QStringLiteral("ログインしたままにする")}));
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("LanguageFile")), QStringLiteral("Japanese"));

  lang->setCurrentIndex(lang->findData(QStringLiteral("English")));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(), english);

  form->CloseButtonClick();
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  form->hide();
  form.reset();
}

// ---- The program ----

// Runs Fn with this process looking at Root as its machine.
template <class F>
void onRoot(const QString& Root, F&& Fn) {
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  qputenv("CORVANE_ROOT", Root.toLocal8Bit());
  corvane::platform::resetForTests();
  Fn();
  qputenv("CORVANE_ROOT", previous);
  corvane::platform::resetForTests();
}

// Prepares a root as an earlier start left it: its databases opened, Seed writes into them.
void seedRoot(const QString& Root, const std::function<void()>& Seed) {
  onRoot(Root, [&] {
    GF_InitializeGlobalVariables();
    Seed();
    GV_UserDB.reset();
    GV_SystemDB.reset();
    GV_MainLog.set(nullptr);
    GV_ErrorLog.set(nullptr);
  });
}

QString logText(const QString& root) { return programLog(root); }

bool waitForLog(const QString& root, const QString& text, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (logText(root).contains(text)) return true;
    QThread::msleep(50);
  }
  return false;
}

class Program {
 public:
  Program(const QString& root, const QString& display) {
    QStringList env = environmentWithRoot(root);
    env.removeIf([](const QString& e) {
      return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM="));
    });
    env << QStringLiteral("DISPLAY=") + display << QStringLiteral("QT_QPA_PLATFORM=xcb");
    process_.setEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/bin/CorvaneRemote"),
                   {QStringLiteral("-DEBUGMODE")});
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  QProcess process_;
};

QString shownId(const QString& root) {
  static const QRegularExpression re(QStringLiteral("\\[TPrimaryForm\\.FormCreate\\] ID (\\d*)"));
  const auto m = re.match(logText(root));
  return m.hasMatch() ? m.captured(1) : QString();
}

TEST(MainFormProgram, TwoRootsOnTwoDisplaysRunSideBySideAndCloseInOrder) {
  TempRoot base;
  const QString rootA = base.makeSibling(QStringLiteral("a"));
  const QString rootB = base.makeSibling(QStringLiteral("b"));
  // Computers that the server gave an ID at an earlier start.
  seedRoot(rootA, [] { GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("111222333"), 111222333); });
  seedRoot(rootB, [] { GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("444555666"), 444555666); });
  XvfbServer displayA, displayB;
  ASSERT_TRUE(displayA.ok() && displayB.ok());
  Program a(rootA, displayA.display());
  Program b(rootB, displayB.display());
  ASSERT_TRUE(a.process_.waitForStarted(20000) && b.process_.waitForStarted(20000));
  ASSERT_TRUE(waitForLog(rootA, QStringLiteral("[TPrimaryForm.FormShow] first show"))) << logText(rootA).toStdString();
  ASSERT_TRUE(waitForLog(rootB, QStringLiteral("[TPrimaryForm.FormShow] first show"))) << logText(rootB).toStdString();
  EXPECT_EQ(shownId(rootA), QStringLiteral("111222333"));
  EXPECT_EQ(shownId(rootB), QStringLiteral("444555666"));
  // Neither took the other for a second instance of its own computer.
  EXPECT_FALSE(logText(rootA).contains(QStringLiteral("[closeAppForOtherInstancesAndUserISnotAdmin]")));
  EXPECT_FALSE(logText(rootB).contains(QStringLiteral("[closeAppForOtherInstancesAndUserISnotAdmin]")));

  // Another instance of root A asks A to close: the sequence runs in order and the process
  // ends with 0, leaving no child behind. B keeps running.
  const qint64 pidA = a.process_.processId();
  onRoot(rootA, [&] { EXPECT_TRUE(GF_SignalShutdownEvent(pidA)); });
  ASSERT_TRUE(a.process_.waitForFinished(30000));
  EXPECT_EQ(a.process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(a.process_.exitCode(), 0);
  const QString logA = logText(rootA);
  const QStringList order{QStringLiteral("[TPrimaryForm.FormCloseQuery] no wait"),
                          QStringLiteral("[DisconnectFromGateway]: TerminateAllThread "),
                          QStringLiteral("[DisconnectFromGateway]: RtcClient set false"),
                          QStringLiteral("[TPrimaryForm.FormCloseQuery] GF_ClosePipe "),
                          QStringLiteral("[TPrimaryForm] exit 0")};
  qsizetype at = -1;
  for (const QString& line : order) {
    const qsizetype next = logA.indexOf(line, at + 1);
    EXPECT_GT(next, at) << line.toStdString();
    at = next;
  }
  for (const auto& p : corvane::platform::listProcesses()) EXPECT_NE(p.parentPid, pidA) << p.name.toStdString();
  EXPECT_EQ(b.process_.state(), QProcess::Running);
  const qint64 pidB = b.process_.processId();
  onRoot(rootB, [&] { EXPECT_TRUE(GF_SignalShutdownEvent(pidB)); });
  ASSERT_TRUE(b.process_.waitForFinished(30000));
  EXPECT_EQ(b.process_.exitCode(), 0);
}

// ---- The program in each language ----

// The texts the program's window showed when Page came up (its debug log line), after Mark.
QStringList textsShown(const QString& Log, qsizetype Mark) {
  static const QString tag = QStringLiteral("[TPrimaryForm.PGV_MainChangePage] texts shown: ");
  const qsizetype at = Log.lastIndexOf(tag);
  if (at < Mark) return {};
  const qsizetype end = Log.indexOf(QLatin1Char('\n'), at);
  return Log.mid(at + tag.size(), end < 0 ? -1 : end - at - tag.size()).trimmed().split(QStringLiteral(" | "));
}

// Each of the ten languages stored before a start of the real program on one display: its home,
// settings and address book (signed in to the local service's account) show no English text
// the table translates, and every character they show has a font. The screen of each page is
// saved in the build's tests/mainwindow folder.
TEST(LanguagesProgram, EveryLanguageShowsItsOwnTextsAndHasAGlyphForEachCharacter) {
  const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
  TempRoot base;
  LocalServiceProcess service(base.path() + QStringLiteral("/service"), 0, 0,
                              writeSeed(base.path(), QStringLiteral("seed.json")));
  ASSERT_TRUE(service.ok());
  QSet<char32_t> checked;
  for (const QString& language : LF_LanguageNames) {
    SCOPED_TRACE(language.toStdString());
    const QString root = base.makeSibling(language);
    seedRoot(root, [&] { GV_UserDB->SetConfigValue(QStringLiteral("LanguageFile"), language, 0); });
    ProgramPages p(&service, root, display);
    ASSERT_TRUE(p.Start()) << p.Log().right(4000).toStdString();
    // The language the start chose last is the one stored.
    static const QRegularExpression chosen(
        QStringLiteral("\\[UN_LanguageFunction\\.LF_ImpostaLingua\\] - GV_sCurrentLanguageName (\\w*)\\r?\\n"));
    QString last;
    for (auto it = chosen.globalMatch(p.Log()); it.hasNext();) last = it.next().captured(1);
    EXPECT_EQ(last, language);
    const QSet<QString> english = translatedAway(language);
    ASSERT_FALSE(language != QLatin1String("English") && english.isEmpty());
    const auto look = [&](const QString& page, qsizetype mark) {
      // The line follows the page's own line in the log.
      QStringList texts;
      EXPECT_TRUE(waitForCondition([&] { return !(texts = textsShown(p.Log(), mark)).isEmpty(); }, 30000));
      EXPECT_GT(texts.size(), 3) << page.toStdString();
      for (const QString& t : texts) {
        EXPECT_FALSE(english.contains(t)) << page.toStdString() << ": \"" << t.toStdString() << "\" is English";
        for (char32_t ch : t.toUcs4()) {
          if (ch <= 0x20 || checked.contains(ch)) continue;
          checked.insert(ch);
          EXPECT_TRUE(someFontHas(ch)) << page.toStdString() << ": no font has U+" << std::hex << uint32_t(ch);
        }
      }
      const QString file = outputDir() + QStringLiteral("/language_") + language + QLatin1Char('_') + page +
                           QStringLiteral(".png");
      grabDisplay(display).save(file);
      RecordProperty(("screenshot_" + language + QLatin1Char('_') + page).toStdString(), file.toStdString());
      return texts;
    };
    qsizetype mark = p.Log().size();
    ASSERT_TRUE(p.ShowPage(3, QStringLiteral("Page_Opzioni"))) << p.Log().right(3000).toStdString();
    // The settings' language list shows the stored language.
    EXPECT_TRUE(look(QStringLiteral("settings"), mark).contains(LM_LanguageObj(language, 0).Caption));
    mark = p.Log().size();
    ASSERT_TRUE(p.ShowPage(0, QStringLiteral("Page_Home")));
    look(QStringLiteral("home"), mark);
    mark = p.Log().size();
    ASSERT_TRUE(p.SignIn(QStringLiteral("ada"), QStringLiteral("pw12345")));
    ASSERT_TRUE(p.ShowPageOnceSignedIn(1, QStringLiteral("Page_Rubrica"), mark)) << p.Log().right(4000).toStdString();
    look(QStringLiteral("address_book"), mark);
  }
}

}  // namespace
