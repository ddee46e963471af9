// The languages of the supporter's windows while a session is open, through the real programs:
// each of the ten languages chosen from the settings' language list reaches the open desktop
// viewer and the files window of its session at once; neither shows an English text its
// table translates, and neither cuts a text short. The screen with each window in front is
// saved for each language (tests/road of the build: supporter_language_<name>_viewer.png and
// _files.png).

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>

#include "LanguageTables.h"
#include "RoadFeatures.h"
#include "RoadFiles.h"
#include "RoadSupport.h"
#include "UN_LanguageFunction.h"
#include "UN_LanguageMenu.h"
// X last: its macros clash with Qt headers.
#include "ProgramPages.h"
#include "RoadLanguage.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// What follows the last Tag in Logs, to the end of its line; null when Tag is not there.
QString afterLast(const QString& Logs, const QString& Tag) {
  const qsizetype at = Logs.lastIndexOf(Tag);
  if (at < 0) return {};
  const qsizetype end = Logs.indexOf(QLatin1Char('\n'), at);
  return Logs.mid(at + Tag.size(), end < 0 ? -1 : end - at - Tag.size()).trimmed();
}

QStringList texts(const QString& Line) { return Line.split(QStringLiteral(" | "), Qt::SkipEmptyParts); }

// The title of the top-level window at Rect.
QString titleAt(const QString& Display, const QRect& Rect) {
  for (const auto& w : topLevelWindows(Display, 100, 80))
    if (w.Rect == Rect) return w.Title;
  return {};
}

// The supporter's screen with the window whose title Is picks in front, saved as
// "language_<Name>.png".
void saveWithInFront(Road& R, const std::function<bool(const QString&)>& Is, const QString& Name) {
  const QString display = R.Supporter.Display();
  QString title;
  for (const auto& w : topLevelWindows(display, 300, 200))
    if (Is(w.Title)) title = w.Title;
  EXPECT_FALSE(title.isEmpty()) << Name.toStdString();
  if (title.isEmpty()) return;
  // In front once it is the last of the stacking order, and drawn once a window of it shows
  // something other than black at its centre.
  EXPECT_TRUE(R.Wait(
      [&] {
        raiseWindow(display, title);
        const auto windows = topLevelWindows(display, 300, 200);
        if (windows.isEmpty() || windows.back().Title != title) return false;
        return qGray(R.Supporter.Screen().pixel(windows.back().Rect.center())) > 0;
      },
      30000))
      << Name.toStdString();
  R.Supporter.SaveScreen(QStringLiteral("language_") + Name + QStringLiteral(".png"));
}

TEST(RoadLanguages, EachLanguageReachesTheOpenViewerAndFilesWindowWithNoTextCut) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  const QString display = road.Supporter.Display();
  // The supporter's main window and its page bar, before the session's windows cover it.
  ProgramPages main(nullptr, road.Supporter.Root, display);
  ASSERT_TRUE(road.Wait([&] { return main.FindTopBar(); }, kStepMs));
  const QString mainTitle = titleAt(display, main.main);
  ASSERT_FALSE(mainTitle.isEmpty());
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  pressViewerButton(road, kFilesButton);
  ASSERT_TRUE(road.Wait([&] { return !windowTitled(display, QStringLiteral(" - File transfer")).Rect.isEmpty(); }, kStepMs))
      << road.Supporter.AllLogs().right(4000).toStdString();

  // The settings page, where the language list is.
  raiseWindow(display, mainTitle);
  ASSERT_TRUE(road.Wait([&] { return main.ShowPage(3, QStringLiteral("Page_Opzioni"), 5000); }, kStepMs));

  QStringList order = LF_LanguageNames;
  order.removeAll(QStringLiteral("English"));
  order << QStringLiteral("English");  // chosen last: it is the language the program started in
  for (const QString& language : order) {
    SCOPED_TRACE(language.toStdString());
    const auto count = [&](const QString& Tag) { return road.Supporter.AllLogs().count(Tag); };
    const qsizetype viewerBefore = count(QStringLiteral("[DesktopViewer] texts cut:"));
    const qsizetype filesBefore = count(QStringLiteral("[FileViewer] texts cut:"));
    const auto arrived = [&] {
      const QString logs = road.Supporter.AllLogs();
      return afterLast(logs, QStringLiteral("[DesktopViewer] language ")) == language &&
             afterLast(logs, QStringLiteral("[FileViewer] language ")) == language &&
             logs.count(QStringLiteral("[DesktopViewer] texts cut:")) > viewerBefore &&
             logs.count(QStringLiteral("[FileViewer] texts cut:")) > filesBefore;
    };
    ASSERT_TRUE(chooseLanguage(road, mainTitle, language, arrived)) << road.Supporter.AllLogs().right(6000).toStdString();

    const QString logs = road.Supporter.AllLogs();
    const QSet<QString> english = translatedAway(language);
    for (const QString& tag : {QStringLiteral("[DesktopViewer]"), QStringLiteral("[FileViewer]")}) {
      const QStringList shown = texts(afterLast(logs, tag + QStringLiteral(" texts shown: ")));
      EXPECT_GT(shown.size(), 5) << tag.toStdString();
      for (const QString& t : shown)
        EXPECT_FALSE(english.contains(t)) << tag.toStdString() << ": \"" << t.toStdString() << "\" is English";
      EXPECT_EQ(afterLast(logs, tag + QStringLiteral(" texts cut:")), QString()) << tag.toStdString();
    }
    // The files window's title ends with the host's ID, the viewer's goes on with the host's name.
    const QString hostEnd = QStringLiteral(" - ") + road.Host.Id;
    saveWithInFront(road, [&](const QString& t) { return t.endsWith(hostEnd); }, language + QStringLiteral("_files"));
    saveWithInFront(road, [&](const QString& t) { return t.contains(hostEnd + QStringLiteral(" (")); },
                    language + QStringLiteral("_viewer"));
  }
}

}  // namespace
