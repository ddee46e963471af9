// The supporter's desktop viewer window as a person uses it, through the real programs, in one
// session: closing it asks first (the setting "Confirm before closing remote desktop window" is
// on while never saved) and No keeps the session; a language chosen in the settings reaches its
// status line at once, and a window at the screen's right edge that widens for a longer tool
// bar stays whole on the screen and narrows again for a shorter one; when the host's program
// ends, the viewer stays with the host's word and its log says so, and the person closes it.
// The logs of the sibling programs carry their process and version as the program's do.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "LanguageTables.h"
#include "RoadClose.h"
#include "RoadFiles.h"
#include "RoadSupport.h"
#include "RoadTransfer.h"
// X last: its macros clash with Qt headers.
#include "ProgramPages.h"
#include "RoadLanguage.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const QString kConfirmTitle = QStringLiteral("Confirm");

// What follows the last Tag in Logs, to the end of its line; null when Tag is not there.
QString afterLast(const QString& Logs, const QString& Tag) {
  const qsizetype at = Logs.lastIndexOf(Tag);
  if (at < 0) return {};
  const qsizetype end = Logs.indexOf(QLatin1Char('\n'), at);
  return Logs.mid(at + Tag.size(), end < 0 ? -1 : end - at - Tag.size()).trimmed();
}

// A free text as Language shows it, with "@1" filled.
QString inLanguage(const QString& Language, const QString& English, const QString& Value) {
  const QString own = languageTable(Language).value(QStringLiteral("messages_strings\n") + English.toLower(), English);
  return QString(own).replace(QStringLiteral("@1"), Value);
}

// Moves the top-level windows whose title holds Part to X, Y (a person dragging it there).
void moveWindow(const QString& Display, const QString& Part, int X, int Y) {
  forWindowsTitled(Display, QString(), [&](::Display* d, Window w) {
    XTextProperty name{};
    if (!XGetWMName(d, w, &name) || !name.value) return;
    const QString title = QString::fromUtf8(reinterpret_cast<const char*>(name.value), int(name.nitems));
    XFree(name.value);
    if (title.contains(Part)) XMoveWindow(d, w, X, Y);
  });
}

class RoadViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
    // The supporter's main window and its page bar, before the session's windows cover it.
    const QString display = road.Supporter.Display();
    pages = std::make_unique<ProgramPages>(nullptr, road.Supporter.Root, display);
    ASSERT_TRUE(road.Wait([&] { return pages->FindTopBar(); }, kStepMs));
    for (const auto& w : topLevelWindows(display, 100, 80))
      if (w.Rect == pages->main) mainTitle = w.Title;
    ASSERT_FALSE(mainTitle.isEmpty());
    ASSERT_TRUE(road.ShowPattern());
    ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
    ASSERT_TRUE(road.Wait([&] { return road.HostHasController(); }, kStepMs));
  }

  // The viewer's title once it names the host's computer: the program sends the name after the
  // window has shown, and the title grows by it then.
  QString ViewerTitle() {
    QString title;
    road.Wait([&] {
      for (const auto& w : topLevelWindows(road.Supporter.Display(), 300, 200))
        if (w.Title.contains(QStringLiteral(" - ") + road.Host.Id + QStringLiteral(" ("))) title = w.Title;
      return !title.isEmpty();
    }, kStepMs);
    return title;
  }

  // The viewer says it follows Language.
  std::function<bool()> follows(const QString& Language) {
    return [this, Language] {
      return afterLast(road.Supporter.AllLogs(), QStringLiteral("[DesktopViewer] language ")) == Language;
    };
  }

  Road road;
  std::unique_ptr<ProgramPages> pages;
  QString mainTitle;
};

TEST_F(RoadViewerWindow, ClosingAsksTheLanguageFollowsAndTheHostsEndStaysShown) {
  const QString display = road.Supporter.Display();
  const QString viewerTitle = ViewerTitle();
  ASSERT_FALSE(viewerTitle.isEmpty());

  // The sibling programs' lines name their process and their version, as the program's do.
  for (const QString& program : {QStringLiteral("CorvaneDesktopViewer"), QStringLiteral("CorvanePipeBridge")}) {
    const qint64 pid = processOnRoot(road.Supporter.Root, program);
    ASSERT_NE(pid, 0) << program.toStdString();
    const QString log = programLogNamed(road.Supporter.Root, program + QStringLiteral(".log"));
    const QRegularExpression line(QStringLiteral("<PROGRAM> \\[%1\\|\\d+\\|[^|\\]]+\\|[^|\\]]+\\]4\\.8\\.0\\.1 - ").arg(pid));
    EXPECT_TRUE(line.match(log).hasMatch()) << program.toStdString() << ":\n" << log.left(600).toStdString();
  }

  // The person closes the viewer: it asks first, and No keeps the session.
  ASSERT_TRUE(closeWindow(display, viewerTitle));
  ASSERT_TRUE(road.Wait([&] { return !windowTitled(display, kConfirmTitle).Rect.isEmpty(); }, kStepMs))
      << road.Supporter.AllLogs().right(3000).toStdString();
  EXPECT_TRUE(road.ViewerShown());
  ASSERT_TRUE(road.Wait(
      [&] {
        const QRect box = windowTitled(display, kConfirmTitle).Rect;
        if (box.isEmpty()) return true;
        clickAt(display, box.center().x(), box.y() + 12);
        pressKey(display, XK_Escape);
        return false;
      },
      30000));
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(QStringLiteral("[DesktopViewer] close not confirmed")); },
                        kStepMs));
  EXPECT_TRUE(road.ViewerShown());
  EXPECT_NE(processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")), 0);
  EXPECT_FALSE(road.HostControllerRemoved());

  // The viewer at the right edge of the screen; then German, whose tool bar is longer.
  const QRect screen = road.Supporter.Screen().rect();
  const QRect english = road.ViewerRect();
  moveWindow(display, QStringLiteral(" - ") + road.Host.Id, screen.right() + 1 - english.width(), english.y());
  ASSERT_TRUE(road.Wait([&] { return road.ViewerRect().right() == screen.right(); }, kStepMs));
  raiseWindow(display, mainTitle);
  ASSERT_TRUE(road.Wait([&] { return pages->ShowPage(3, QStringLiteral("Page_Opzioni"), 5000); }, kStepMs));

  const QString connected = QStringLiteral("Connected to @1");
  const QString shown = QStringLiteral("[DesktopViewer] status shown: ");
  ASSERT_TRUE(chooseLanguage(road, mainTitle, QStringLiteral("German"), follows(QStringLiteral("German")))) << road.Supporter.AllLogs().right(4000).toStdString();
  // The status line says the same in German at once.
  const QString german = inLanguage(QStringLiteral("German"), connected, road.Host.Id);
  ASSERT_NE(german, connected);
  // (A language reaches the viewer in well under a second; the bound is for a loaded machine.)
  constexpr int kFollowMs = 30000;
  EXPECT_TRUE(road.Wait([&] { return afterLast(road.Supporter.AllLogs(), shown) == german; }, kFollowMs))
      << afterLast(road.Supporter.AllLogs(), shown).toStdString();
  // Wider for the longer bar, and whole on the screen.
  QRect widened;
  EXPECT_TRUE(road.Wait(
      [&] {
        widened = road.ViewerRect();
        return widened.width() > english.width() && screen.contains(widened);
      },
      kFollowMs))
      << "English " << english.width() << " px at the right edge, in German " << widened.x() << "+" << widened.width();

  // Back to English: the status line and the window's width follow.
  ASSERT_TRUE(chooseLanguage(road, mainTitle, QStringLiteral("English"), follows(QStringLiteral("English"))));
  const QString connectedInEnglish = QString(connected).replace(QStringLiteral("@1"), road.Host.Id);
  EXPECT_TRUE(road.Wait([&] { return afterLast(road.Supporter.AllLogs(), shown) == connectedInEnglish; }, kFollowMs));
  EXPECT_TRUE(road.Wait([&] { return road.ViewerRect().width() == english.width(); }, kFollowMs))
      << road.ViewerRect().width() << " px, " << english.width() << " px before German";

  // The host's program ends (SIGTERM, as a log-out or a shutdown ends it).
  ASSERT_EQ(::kill(pid_t(road.Host.Program->process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(road.Host.Program->process_.waitForFinished(kStepMs)) << road.Host.Log().right(3000).toStdString();
  // The supporter's viewer says so and stays until the person closes it.
  const QString hostsWord = QStringLiteral("Disconnected by the remote client");
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(shown + hostsWord); }, 60000))
      << road.Supporter.AllLogs().right(6000).toStdString();
  EXPECT_TRUE(road.Supporter.AllLogs().contains(QStringLiteral("[DesktopViewer] the host ended the session")));
  EXPECT_TRUE(road.ViewerShown());
  EXPECT_NE(processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")), 0);
  road.Supporter.SaveScreen(QStringLiteral("host_ended.png"));

  // Nothing is left to lose: the close asks nothing and the viewer ends.
  ASSERT_TRUE(closeWindow(display, ViewerTitle()));
  EXPECT_TRUE(road.Wait([&] { return processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")) == 0; },
                        kStepMs))
      << road.Supporter.AllLogs().right(3000).toStdString();
  EXPECT_TRUE(windowTitled(display, kConfirmTitle).Rect.isEmpty());
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.LogHas(QStringLiteral("[TPrimaryForm.RemovePipeViewer] ") + road.Host.Id); },
                        kStepMs));
  EXPECT_TRUE(road.Supporter.Program->running());
}

}  // namespace
