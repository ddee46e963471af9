// The invitation dialog: which ID texts offer Send, what each validity entry sends, the own
// ID among the recipients, the switches deciding what is granted, and a partial send.

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "InviteToSession.h"
#include "ScriptedMessageBoxes.h"
#include "UN_GlobalVars.h"

namespace {

using corvane::test::ScriptedMessageBoxes;

// Stands in for the real sending: it keeps the arguments of every call and fails for chosen IDs.
class RecordingSender : public ISessionInviteSender {
 public:
  struct Sent {
    QStringList ids;
    CT_TimeUnit unit;
    int64_t value;
    QString note;
    bool fs, onlyView, clip, approve;
  };
  bool SendInviteToSession(const QStringList& ids, CT_TimeUnit u, int64_t v, const QString& note, bool fs, bool ov,
                           bool clip, bool ap) override {
    // The call is recorded before the result is decided, so failed sends count in sent too. Only
    // the first ID is looked up in failing, which is enough because the dialog sends one ID per
    // call; value(0) gives an empty string for an empty list.
    sent.push_back({ids, u, v, note, fs, ov, clip, ap});
    return !failing.contains(ids.value(0));
  }
  std::vector<Sent> sent;
  QStringList failing;
};

class InviteDialogTest : public ::testing::Test {
 protected:
  // The own ID is stored with spaces on purpose: recipients have to be compared with it whatever
  // the grouping of the digits.
  void SetUp() override { GV_IDRemote.set(QStringLiteral("111 222 333")); }
  RecordingSender sender;
  ScriptedMessageBoxes boxes;
};

TEST_F(InviteDialogTest, SendIsOfferedOnlyForValidIds) {
  // An ID is nine digits, not all zero, with spaces allowed between them. One bad entry spoils the
  // whole list, and so does a trailing comma, because it leaves an empty last entry.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"123456789", true},
      {"123456789,987654321", true},
      {"123 456 789", true},
      {"123456789,", false},
      {"12345678", false},
      {"000000000", false},
      {"1234567890", false},
      {"12345678x", false},
      {"123456789,12345678", false},
      {"", false},
  };
  TForm_InviteToSession dlg(nullptr, sender);
  dlg.show();
  for (const auto& [text, enabled] : cases) {
    // Each case starts from a valid ID, so Send is enabled first and a false result has to come
    // from the text under test, not from the case before.
    dlg.scGPEdit_ToClientID->setText(QStringLiteral("999999999"));
    dlg.scGPEdit_ToClientID->setText(QString::fromUtf8(text));
    EXPECT_EQ(dlg.btnSendInvite->isEnabled(), enabled) << text;
  }
}

TEST_F(InviteDialogTest, EveryValidityEntryReachesTheSender) {
  // In the order of the combo box, index for index. The units are sent as they are listed: 60
  // stays in minutes and 24 in hours, neither is turned into the next larger unit.
  const std::vector<std::pair<CT_TimeUnit, int64_t>> expected = {
      {CT_TimeUnit::minutes, 10}, {CT_TimeUnit::minutes, 30}, {CT_TimeUnit::minutes, 60}, {CT_TimeUnit::hours, 2},
      {CT_TimeUnit::hours, 4},    {CT_TimeUnit::hours, 12},   {CT_TimeUnit::hours, 24},   {CT_TimeUnit::days, 2},
      {CT_TimeUnit::days, 5},     {CT_TimeUnit::days, 7}};
  for (size_t i = 0; i < expected.size(); ++i) {
    // A new sender for each round hides nothing from the count: exactly one entry in sent belongs
    // to this click.
    RecordingSender s;
    TForm_InviteToSession dlg(nullptr, s);
    dlg.show();
    ASSERT_EQ(dlg.scGPComboBox_Validity->count(), 10);
    EXPECT_EQ(dlg.scGPComboBox_Validity->currentIndex(), 0);
    dlg.scGPComboBox_Validity->setCurrentIndex(int(i));
    dlg.scGPEdit_ToClientID->setText(QStringLiteral("123456789"));
    dlg.scGPMemo_InvitationNote->setPlainText(QStringLiteral("see you"));
    dlg.btnSendInvite->click();
    ASSERT_EQ(s.sent.size(), 1u) << i;
    EXPECT_EQ(s.sent[0].unit, expected[i].first) << i;
    EXPECT_EQ(s.sent[0].value, expected[i].second) << i;
    EXPECT_EQ(s.sent[0].note, QStringLiteral("see you"));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  TForm_InviteToSession dlg(nullptr, sender);
  dlg.show();
  // Index 8 is the {days, 5} pair of the table above, so the visible text is tied to the value
  // sent.
  EXPECT_EQ(dlg.scGPComboBox_Validity->itemText(8), QStringLiteral("5 days"));
}

TEST_F(InviteDialogTest, OwnIdAmongRecipientsSendsToNobody) {
  TForm_InviteToSession dlg(nullptr, sender);
  dlg.show();
  // Both IDs are well formed, so Send is offered; the own ID is noticed only on the click. The
  // valid first recipient gets nothing either, which means the check runs before the first send.
  dlg.scGPEdit_ToClientID->setText(QStringLiteral("123456789, 111 222 333"));
  ASSERT_TRUE(dlg.btnSendInvite->isEnabled());
  dlg.btnSendInvite->click();
  EXPECT_TRUE(sender.sent.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot send invite to yourself, please remove your Id"));
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(InviteDialogTest, SwitchesDecideWhatTheInvitationGrants) {
  TForm_InviteToSession dlg(nullptr, sender);
  // The fields are set before show() because the switches take their starting state from them.
  // View-only is the reverse of the remote control box: false here means checked.
  dlg.AllowFileSharing = true;
  dlg.AllowOnlyVieving = false;
  dlg.ShareClipboard = true;
  dlg.NeedApprovation = false;
  dlg.show();
  EXPECT_TRUE(dlg.scGPToggleSwitch_allowFileSharing->isChecked());
  EXPECT_TRUE(dlg.scCheckBox_AllowRemoteControl->isChecked());
  EXPECT_TRUE(dlg.scGPToggleSwitch_ShareClipboard->isChecked());
  EXPECT_FALSE(dlg.scGPToggleSwitch_requireConfirmInConn->isChecked());
  // Every switch is turned to the opposite of its field, so the values sent can only come from the
  // switches. Remote control unchecked arrives as onlyView true.
  dlg.scGPToggleSwitch_allowFileSharing->setChecked(false);
  dlg.scCheckBox_AllowRemoteControl->setChecked(false);
  dlg.scGPToggleSwitch_ShareClipboard->setChecked(false);
  dlg.scGPToggleSwitch_requireConfirmInConn->setChecked(true);
  dlg.scGPEdit_ToClientID->setText(QStringLiteral("123456789"));
  dlg.btnSendInvite->click();
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_FALSE(sender.sent[0].fs);
  EXPECT_TRUE(sender.sent[0].onlyView);
  EXPECT_FALSE(sender.sent[0].clip);
  EXPECT_TRUE(sender.sent[0].approve);
}

TEST_F(InviteDialogTest, PartialSendNamesTheIdsThatFailed) {
  // A failure must not end the loop: the second and fourth IDs fail, yet all four are tried and a
  // single box names both. The last one is typed as 444 444 444 but is sent and reported without
  // spaces.
  sender.failing = {QStringLiteral("222222222"), QStringLiteral("444444444")};
  TForm_InviteToSession dlg(nullptr, sender);
  dlg.show();
  dlg.scGPEdit_ToClientID->setText(QStringLiteral("123456789,222222222,333333333,444 444 444"));
  dlg.btnSendInvite->click();
  ASSERT_EQ(sender.sent.size(), 4u);
  for (const auto& s : sender.sent) EXPECT_EQ(s.ids.size(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The invitation could not be sent to: 222222222, 444444444"));
}

TEST_F(InviteDialogTest, NoteStopsAtItsLimit) {
  TForm_InviteToSession dlg(nullptr, sender);
  // 300 characters go in and kMaxNote are left. The dialog is not shown, so the limit has to work
  // from construction on.
  dlg.scGPMemo_InvitationNote->setPlainText(QString(300, QLatin1Char('n')));
  EXPECT_EQ(dlg.scGPMemo_InvitationNote->toPlainText().size(), TForm_InviteToSession::kMaxNote);
}

}  // namespace
