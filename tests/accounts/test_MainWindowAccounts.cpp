// The accounts on the real main window: the login form on the home page and the account
// section on the settings page, the two-factor switch set from another thread, one promotion
// popup at a time, and the four notification threads the window holds (each ends at once
// when stopped).

#include <QCheckBox>
#include <QStackedWidget>
#include <QThread>

#include <gtest/gtest.h>

#include "../mainwindow/MainFormTestSupport.h"
#include "AccountsTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_AccountPanel.h"
#include "UN_AdvWebPopBrowser.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_SettingsPage.h"

namespace {

using corvane::test::ProgramRoot;
using corvane::test::RecordingServices;

class MainWindowAccounts : public ::testing::Test {
 protected:
  ProgramRoot root;
  RecordingServices svc;
  corvane::test::ScriptedMessageBoxes boxes;
};

TEST_F(MainWindowAccounts, PanelSitsOnItsPagesAndFollowsTheTwoFactorSwitch) {
  auto form = TPrimaryForm::Create(svc.make());
  TAccountPanel* panel = form->AccountPanel();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(form->PGV_Main()->widget(0)->isAncestorOf(panel->scGPButton_Login));
  EXPECT_FALSE(form->PGV_Main()->widget(0)->isAncestorOf(panel->scComboBox_MasterAccounts));
  EXPECT_TRUE(panel->scGPCheckBox_StayLoggedAndSave->isChecked());
  EXPECT_TRUE(panel->scPanel_2FAOptions->isHidden());
  std::thread other([&] { form->EnableDisableToggleEnable2FA(1); });
  other.join();
  ASSERT_TRUE(corvane::test::accounts::PumpUntil([&] { return panel->scGPToggleSwitch_Enable2FA->isChecked(); }));
  form->hide();
  form.reset();
}

// Signing out re-reads the settings page from the databases, as a sign-out from the settings
// does: a value stored meanwhile shows.
TEST_F(MainWindowAccounts, SignOutFillsTheSettingsAgain) {
  auto form = TPrimaryForm::Create(svc.make());
  auto* protection = form->SettingsPage()->findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_AddressBookProtection"));
  ASSERT_TRUE(protection);
  ASSERT_FALSE(protection->isChecked());
  GV_UserDB->SetConfigValue(QStringLiteral("ABP"), QStringLiteral("stored"), 0);
  form->AccountPanel()->SignOut_MenuClick();
  EXPECT_TRUE(protection->isChecked());
  GV_UserDB->SetConfigValue(QStringLiteral("ABP"), QString(), 0);
  form->hide();
  form.reset();
}

TEST_F(MainWindowAccounts, OnePromotionPopupAtATime) {
  auto form = TPrimaryForm::Create(svc.make());
  auto popups = [&] { return int(form->findChildren<TAdvWebPopBrowser*>().size()); };
  // An address off the content server: the popup refuses it and closes itself.
  form->ShowMarketingMessageForm(QStringLiteral("http://elsewhere.invalid/offer"), false);
  form->ShowMarketingMessageForm(QStringLiteral("http://elsewhere.invalid/offer"), false);
  EXPECT_EQ(popups(), 1);
  ASSERT_TRUE(corvane::test::accounts::PumpUntil([&] { return popups() == 0; }));
  form->ShowMarketingMessageForm(QStringLiteral("http://elsewhere.invalid/offer"), false);
  EXPECT_EQ(popups(), 1);  // the first one's end let the next one open
  ASSERT_TRUE(corvane::test::accounts::PumpUntil([&] { return popups() == 0; }));
  form->hide();
  form.reset();
}

TEST_F(MainWindowAccounts, NotificationThreadsEndWhenStopped) {
  auto form = TPrimaryForm::Create(svc.make());
  const std::vector<TMainFormThreadKind> kinds = {
      TMainFormThreadKind::ShowUpdateBellButtonBadge, TMainFormThreadKind::GetPromoNotifications,
      TMainFormThreadKind::ShowPromoNotifications, TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite};
  for (TMainFormThreadKind k : kinds) {
    auto t = AP_NotificationThread(k, form);
    ASSERT_TRUE(t) << MainFormThreadName(k);
    t->Start();
    t->Stop();
    EXPECT_TRUE(t->Join(10000)) << MainFormThreadName(k);
    EXPECT_TRUE(t->Finished());
  }
  EXPECT_FALSE(AP_NotificationThread(TMainFormThreadKind::ControlTypeSession, form));
  form->hide();
  form.reset();
}

}  // namespace
