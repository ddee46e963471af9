// What two people do once the supporter sees the host's screen, through the windows of the
// real programs on both computers: a chat line each way through the chat windows, each side's
// own line shown with its sender.

#include <gtest/gtest.h>

#include "RoadFeatures.h"
#include "RoadFiles.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The chat window of a display (its title ends with " Chat"), once shown.
QRect ChatWindow(const QString& Display) {
  for (const auto& w : topLevelWindows(Display, 200, 150))
    if (w.Title.endsWith(QStringLiteral(" Chat"))) return w.Rect;
  return {};
}

// A person types a line into the chat window's input row (along its bottom edge) and presses
// Enter.
void TypeIntoChat(const QString& Display, const QRect& Chat, const QString& Text) {
  raiseWindow(Display, QStringLiteral(" Chat"));
  clickAt(Display, Chat.x() + Chat.width() / 3, Chat.bottom() - 24);
  typeText(Display, Text);
  pressKey(Display, XK_Return);
}

// The line the chat window of that computer shows in the room of Peer, from Who.
QString Shown(const QString& Peer, const QString& Who, const QString& Text) {
  return QStringLiteral("[Chat] shown in ") + Peer + QStringLiteral(" from ") + Who + QStringLiteral(": ") + Text;
}

TEST(RoadFeatures, AChatLineGoesEachWayThroughTheChatWindows) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  // The supporter presses the viewer's chat button: its chat window opens the host's room.
  pressViewerButton(road, kChatButton);
  QRect chat;
  ASSERT_TRUE(road.Wait([&] { return !(chat = ChatWindow(road.Supporter.Display())).isEmpty(); }, kStepMs))
      << allLogs(road.Supporter.Root).right(4000).toStdString();

  TypeIntoChat(road.Supporter.Display(), chat, QStringLiteral("hello7"));
  // The host's chat window shows the supporter's line in the supporter's room.
  ASSERT_TRUE(road.Wait([&] { return allLogs(road.Host.Root).contains(Shown(road.Supporter.Id, road.Supporter.Id, QStringLiteral("hello7"))); },
                        kStepMs))
      << allLogs(road.Host.Root).right(6000).toStdString() << allLogs(road.Supporter.Root).right(4000).toStdString();
  // The supporter's own window shows the line in the host's room, from the supporter: its chat
  // window, started before the service gave this new computer its ID, was told the ID.
  EXPECT_TRUE(allLogs(road.Supporter.Root).contains(Shown(road.Host.Id, road.Supporter.Id, QStringLiteral("hello7"))))
      << allLogs(road.Supporter.Root).right(4000).toStdString();

  // The host's user answers in its chat window; the supporter's shows it in the host's room.
  QRect hostChat;
  ASSERT_TRUE(road.Wait([&] { return !(hostChat = ChatWindow(road.Host.Display())).isEmpty(); }, kStepMs));
  TypeIntoChat(road.Host.Display(), hostChat, QStringLiteral("reply7"));
  EXPECT_TRUE(road.Wait([&] { return allLogs(road.Supporter.Root).contains(Shown(road.Host.Id, road.Host.Id, QStringLiteral("reply7"))); },
                        kStepMs))
      << allLogs(road.Supporter.Root).right(6000).toStdString() << allLogs(road.Host.Root).right(4000).toStdString();
  road.Supporter.SaveScreen(QStringLiteral("chat.png"));
}

}  // namespace
