// The viewer's "Send clipboard" button: text the supporter copied before the session (so no
// copy of it went on its own) is put on the host's clipboard when the supporter presses the
// button, the same bytes, characters beyond ASCII included.

#include <gtest/gtest.h>

#include "RoadFiles.h"
// X last: its macros clash with Qt headers.
#include "RoadClipboardSound.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

std::string clipLines(const RoadComputer& c) {
  QString out = QStringLiteral("---- ") + c.Name + QLatin1Char('\n');
  for (const QString& line : c.AllLogs().split(QLatin1Char('\n')))
    if (line.contains(QStringLiteral("clip"), Qt::CaseInsensitive)) out += line + QLatin1Char('\n');
  return out.right(12000).toStdString();
}

TEST(RoadSendClipboard, TheButtonPutsTheSupportersTextOnTheHostsClipboardByteForByte) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  // Copied while no session is open: nothing sends it by itself.
  const QString copied = QStringLiteral("Grüße – 日本 ✓");
  ClipboardOwner supporterCopy(road.Supporter.Display(), copied.toUtf8());
  ASSERT_TRUE(supporterCopy.ok());
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  ASSERT_NE(clipboardText(road.Host.Display()), copied) << "the text reached the host before the button";

  // Pressed again while the press is lost (the window may not take the first click yet).
  const bool arrived = road.Wait(
      [&] {
        if (clipboardText(road.Host.Display()) == copied) return true;
        pressViewerButton(road, kSendClipboardButton);
        return road.Wait([&] { return clipboardText(road.Host.Display()) == copied; }, 10000);
      },
      kStepMs);
  EXPECT_TRUE(arrived) << "host pastes \"" << clipboardText(road.Host.Display()).toStdString() << "\"\n"
                       << clipLines(road.Supporter) << clipLines(road.Host);
  // As a pasting program reads it: the very bytes copied.
  EXPECT_EQ(clipboardText(road.Host.Display()).toUtf8(), copied.toUtf8());
  // The supporter's own copy stays where it was.
  EXPECT_TRUE(supporterCopy.ok());
}

}  // namespace
