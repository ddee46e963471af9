// The inbox viewer program on an X server of its own, against the pipe server as the main
// program holds it and a user database with two received invitations: it asks for the list
// at start and shows both, follows a language change, deletes the chosen invitation with the
// Delete key (DELETEBYID) and hands the next one back with Enter (OTPCONN, which marks it
// viewed); it ends when the main program's pipe closes.

#include <QDateTime>

#include <gtest/gtest.h>

#include "../siblings/SiblingTestSupport.h"
#include "InputInjection.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_PipeSenders.h"

using corvane::platform::InjectedInput;
using corvane::test::SiblingRun;
using corvane::test::waitFor;

namespace {

constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkDelete = 0x2E;

int pending() {
  TDBUser db(GV_UserDataPath);
  if (!db.ConnectDBNoCreate().isEmpty()) return -1;
  return int(db.GetAllInboxInvite().size());
}

TEST(InboxViewer, ListsDeletesAndConnectsReceivedInvitations) {
  corvane::test::LoggedRoot root;
  GV_UserDataPath = root.root().makeSibling(QStringLiteral("user")) + QLatin1Char('/');
  {
    TDBUser db(GV_UserDataPath);
    ASSERT_EQ(db.ConnectDB(), QString());
    const TDateTime later = DTF_FromQDateTime(QDateTime::currentDateTime().addDays(1));
    ASSERT_TRUE(db.InsertInviteToSession(QStringLiteral("inv-1"), QStringLiteral("code-one"), QStringLiteral("first"),
                                         QStringLiteral("444555666"), later, "1", "0", "1", "0"));
    ASSERT_TRUE(db.InsertInviteToSession(QStringLiteral("inv-2"), QStringLiteral("code-two"), QStringLiteral("second"),
                                         QStringLiteral("777888999"), later, "0", "1", "0", "1"));
  }
  ASSERT_EQ(pending(), 2);
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  SiblingRun inbox(QStringLiteral("CorvaneInboxViewer"));
  ASSERT_TRUE(inbox.listen());
  ASSERT_TRUE(inbox.start({QStringLiteral("-language=English"), QStringLiteral("-pid=%1").arg(::getpid()),
                           QStringLiteral("-name=\"Corvane Remote\""), QStringLiteral("-rebbranded=0"),
                           QStringLiteral("-CustomIcon=0"), QStringLiteral("-debug=1")},
                          x.display()));
  ASSERT_TRUE(waitFor([&] { return inbox.registered(CT_ClientType::TCT_INBOX); }));
  ASSERT_TRUE(inbox.waitForLog(QStringLiteral("[Inbox] list of 2 invitations")));

  ASSERT_TRUE(GF_SendChangeLangToInboxViewer(QStringLiteral("Italian")));
  ASSERT_TRUE(inbox.waitForLog(QStringLiteral("[Inbox] language Italian")));

  auto keyboard = corvane::platform::InputInjector::create(x.display());
  ASSERT_TRUE(keyboard);
  const QSize screen = keyboard->primaryScreenSize();
  auto press = [&](std::uint16_t vk) {
    return keyboard->sendInput({InjectedInput::mouse(corvane::platform::MOUSEEVENTF_MOVE | corvane::platform::MOUSEEVENTF_ABSOLUTE,
                                                     100 * 65535 / screen.width(), 100 * 65535 / screen.height()),
                                InjectedInput::key(vk, true), InjectedInput::key(vk, false)});
  };
  ASSERT_TRUE(waitFor([&] {
    press(kVkDelete);
    return waitFor([&] { return inbox.log().contains(QStringLiteral("[Inbox] delete inv-")); }, 1000);
  }, 20000));
  ASSERT_TRUE(waitFor([&] { return pending() == 1; }));
  ASSERT_TRUE(waitFor([&] {
    press(kVkReturn);
    return waitFor([&] { return inbox.log().contains(QStringLiteral("[Inbox] connect inv-")); }, 1000);
  }, 20000));
  EXPECT_TRUE(waitFor([&] { return pending() == 0; }));  // marked as viewed
  EXPECT_FALSE(inbox.log().contains(QStringLiteral("code-")));  // codes never reach the log

  inbox.server_->Stop();
  EXPECT_TRUE(waitFor([&] { return !corvane::platform::processExists(inbox.pid_); }));
  EXPECT_TRUE(inbox.waitForLog(QStringLiteral("[Inbox] main program gone")));
}

}  // namespace
