// Invitations in the window: a session invitation of its sender is stored in the user
// database and rings the bell; one carrying another computer's code is not; a connect-back
// request asks the user first; a request sent goes to the signalling server.

#include <gtest/gtest.h>

#include <QPushButton>

#include <vector>

#include "MainFormTestSupport.h"
#include "UN_InvitationsPart.h"
#include "ScriptedMessageBoxes.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Invitations.h"

using namespace corvane::test;

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

const QString kInviter = QStringLiteral("444555666");

TSignalJson payloadOf(const QString& Envelope) {
  const TSignalJson env = TSignalJson::parse(Envelope.toStdString());
  return TSignalJson::parse(SP_Str(env, "payload").toStdString());
}

// The inviting computer: its messages are kept; it is asked nothing else.
class InviterHooks : public TInvitationHooks {
 public:
  explicit InviterHooks(std::vector<QString>& Sent) : sent(Sent) {}
  void SendText(const QString& t) override { sent.push_back(t); }
  TSignalOwnValues OwnValues() override {
    TSignalOwnValues v;
    v.id = kInviter;
    return v;
  }
  QString TempPassword() override { return QStringLiteral("f00d123"); }
  QDateTime NowUtc() override { return GF_Clock()().toUTC(); }
  void AskToConnectBack(const QString&, std::function<void(bool)> Answer) override { Answer(false); }
  void RevertConnection(const QString&, const QString&) override {}
  bool Store(const TStoredInvite&) override { return false; }
  void Notice(const QString&, const QString&) override {}
  void RecountUnread() override {}
  void HomeLabel(const QString&) override {}
  void ConnectToHost(const TConnectRequest&) override {}
  QString Translate(const QString& t) override { return t; }

 private:
  std::vector<QString>& sent;
};

TEST(InvitationsWindow, StoredRingingAskedAndSent) {
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  GV_bAppTerminating = false;
  GV_bStartedByService = false;
  GV_MultiUser = false;
  std::vector<QString> sent;
  TMainFormServices services = svc.make();
  svc.signalling->Send = [&](const QString& t) { sent.push_back(t); };
  // The ID the server gave at an earlier start.
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("123456789"), 123456789);
  auto form = TPrimaryForm::Create(services);
  ASSERT_EQ(GV_IDRemote.get(), QStringLiteral("123456789"));
  ASSERT_TRUE(GV_UserDB);
  ASSERT_FALSE(form->BadgeInviteButton()->isEnabled());

  // The inviting computer's messages.
  std::vector<QString> fromInviter;
  TInvitations inviter(std::make_unique<InviterHooks>(fromInviter));
  ASSERT_TRUE(inviter.SendInviteToSession({GV_IDRemote.get()}, CT_TimeUnit::hours, 1, QStringLiteral("hello"), true,
                                          false, false, true));
  inviter.SendInviteToConnect(GV_IDRemote.get());
  ASSERT_EQ(fromInviter.size(), 2u);

  // Another computer cannot pass the inviter's code off as its own.
  form->Invitations().ReceiveSessionInvite(QStringLiteral("777888999"), payloadOf(fromInviter[0]));
  EXPECT_EQ(GV_UserDB->CountNotViewedInvite(), 0);
  form->Invitations().ReceiveSessionInvite(kInviter, payloadOf(fromInviter[0]));
  ASSERT_EQ(GV_UserDB->CountNotViewedInvite(), 1);
  const auto stored = GV_UserDB->GetAllInboxInvite();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_TRUE(pumpUntil([&] { return form->BadgeInviteButton()->isEnabled(); }));
  EXPECT_EQ(form->BadgeInviteButton()->text(), QStringLiteral("1"));

  // A connect-back request: the user is asked and says no; nothing goes out.
  boxes.answer(MU_mrAbort);
  form->Invitations().ReceiveInvite(kInviter, payloadOf(fromInviter[1]));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("444 555 666"))) << boxes.boxes[0].text.toStdString();
  // The window's own request goes to the signalling server.
  form->SendInviteToConnect2(kInviter);
  EXPECT_TRUE(pumpUntil([&] { return !sent.empty(); }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].contains(QStringLiteral("\"type\":\"invite\""))) << sent[0].toStdString();
  form->hide();
  form.reset();
}

}  // namespace
