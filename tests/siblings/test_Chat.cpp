// The chat window program on an X server of its own, talking to a pipe server that stands
// where the main program's is: a passed-on message is shown in its peer's room, a line typed
// on the keyboard leaves as SENDCHATMSG with this computer's ID as its sender.

#include <gtest/gtest.h>

#include <mutex>

#include "InputInjection.h"
#include "SiblingTestSupport.h"
#include "UN_PipeSenders.h"

using corvane::test::SiblingRun;
using corvane::test::waitFor;
using corvane::platform::InjectedInput;

namespace {

constexpr std::uint16_t kVkReturn = 0x0D;

TEST(ChatWindow, ShowsAReceivedLineAndSendsATypedOne) {
  corvane::test::LoggedRoot root;
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  SiblingRun chat(QStringLiteral("CorvaneChat"));
  ASSERT_TRUE(chat.listen());
  std::mutex m;
  QStringList sent;
  TPipeServer::TRoutes routes;
  routes.SendChatToPeer = [&](const QString& id, const QString& text) {
    std::lock_guard<std::mutex> lock(m);
    sent << id + QLatin1Char(' ') + text;
    return true;
  };
  chat.server_->Routes.set(routes);
  ASSERT_TRUE(chat.start({QStringLiteral("-version=4.8.0.1"), QStringLiteral("-pid=%1").arg(::getpid()),
                          QStringLiteral("-name=Corvane Remote"), QStringLiteral("-id="),
                          QStringLiteral("-service=0"), QStringLiteral("-rebranded=0"), QStringLiteral("-CustomIcon=0"),
                          QStringLiteral("-debug=1"), QStringLiteral("-language=English")},
                         x.display()));
  ASSERT_TRUE(waitFor([&] { return chat.registered(CT_ClientType::TCT_Chat); }));
  // Started before the server gave this computer its ID (an empty "-id="): the main program
  // tells it the ID once known.
  ASSERT_TRUE(GF_SendOwnIdToChat(QStringLiteral("111222333")));
  ASSERT_TRUE(chat.waitForLog(QStringLiteral("[Chat] own ID 111222333")));

  // A room for a controller, a room for an ID that is not one, then a message from the controller.
  ASSERT_TRUE(GF_CreateNewChatRoom(QStringLiteral("444555666"), false));
  ASSERT_TRUE(GF_CreateNewChatRoom(QStringLiteral("44455566x"), false));
  ASSERT_TRUE(chat.waitForLog(QStringLiteral("[Chat] room 444555666 opened C")));
  ASSERT_TRUE(chat.waitForLog(QStringLiteral("[Chat] refused a room for a peer that is not a nine-digit ID")));
  ASSERT_TRUE(chat.server_->SendMSgToClient(
      CT_ClientType::TCT_Chat,
      QStringLiteral(R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":"10:00","text":"hello there",)"
                     R"("SenderPeer":"444555666","direction":"IN","receiverPeer":"111222333",)"
                     R"("chatRoomInfo":{"ownerAdmin":"444555666","startTime":"t0","peers":["444555666","111222333"]}}})")));
  ASSERT_TRUE(chat.waitForLog(QStringLiteral("[Chat] shown in 444555666 from 444555666: hello there")));

  // The room is in front with its input focused: type on the display's keyboard.
  auto keyboard = corvane::platform::InputInjector::create(x.display());
  ASSERT_TRUE(keyboard);
  const QSize screen = keyboard->primaryScreenSize();
  std::vector<InjectedInput> input = {InjectedInput::mouse(corvane::platform::MOUSEEVENTF_MOVE | corvane::platform::MOUSEEVENTF_ABSOLUTE,
                                                           100 * 65535 / screen.width(), 100 * 65535 / screen.height())};
  for (char16_t ch : u"hi") {
    const auto vk = std::uint16_t(keyboard->vkKeyScan(ch) & 0xff);
    input.push_back(InjectedInput::key(vk, true));
    input.push_back(InjectedInput::key(vk, false));
  }
  input.push_back(InjectedInput::key(kVkReturn, true));
  input.push_back(InjectedInput::key(kVkReturn, false));
  ASSERT_TRUE(waitFor([&] {
    keyboard->sendInput(input);
    return waitFor([&] {
      std::lock_guard<std::mutex> lock(m);
      return !sent.isEmpty();
    }, 1000);
  }, 20000));
  std::lock_guard<std::mutex> lock(m);
  const QString line = sent.first();
  EXPECT_TRUE(line.startsWith(QStringLiteral("444555666 {\"time\":\""))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral(R"("text":"hi","SenderPeer":"111222333","direction":"OUT","receiverPeer":"444555666","forwardMsg":"0","chatRoomInfo":{"ownerAdmin":"111222333","startTime":")")))
      << line.toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral(R"(","peers":["111222333","444555666"]}})"))) << line.toStdString();
}

TEST(ChatWindow, EndsWhenTheMainProgramsPipeCloses) {
  corvane::test::LoggedRoot root;
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  SiblingRun chat(QStringLiteral("CorvaneChat"));
  ASSERT_TRUE(chat.listen());
  ASSERT_TRUE(chat.start({QStringLiteral("-pid=%1").arg(::getpid()), QStringLiteral("-id=111222333"),
                          QStringLiteral("-debug=1")},
                         x.display()));
  ASSERT_TRUE(waitFor([&] { return chat.registered(CT_ClientType::TCT_Chat); }));
  chat.server_->Stop();
  EXPECT_TRUE(waitFor([&] { return !corvane::platform::processExists(chat.pid_); }));
  EXPECT_TRUE(chat.waitForLog(QStringLiteral("[Chat] main program gone")));
}

}  // namespace
