// The window's parts reach each other: a host's one-time code is asked in the code dialog,
// the invite button sends through the window, the bell
// asks the inbox-viewer keeper, the settings page's service switch runs the window's service
// flow, the tray's sign-out saves the settings without an account, connecting back on an
// invitation releases the inviter's control, and the program's settings reload on session
// events is the settings page's.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "AccountsTestSupport.h"
#include "CloudTestSupport.h"
#include "InviteToSession.h"
#include "OtpCodeRequest.h"
#include "MainFormTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_Ini.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_SettingsPage.h"
#include "UN_SignallingProtocol.h"

using namespace corvane::test;
using corvane::test::accounts::OnNextModal;
using corvane::test::cloud::LocalServiceFixture;

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

// Runs the events the window posted to itself while it was being made.
void settle() {
  bool done = false;
  QTimer::singleShot(0, [&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
}

class WindowWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window logs where the test program's log check looks for leaked secrets.
    if (programLog.log) GV_MainLog.set(programLog.log);
    GV_bAppTerminating = false;
    GV_bStartedByService = false;
    GV_MultiUser = false;
  }
  void TearDown() override {
    if (form) {
      form->hide();
      form.reset();
    }
  }
  std::shared_ptr<TPrimaryForm> open(TMainFormServices services) {
    form = TPrimaryForm::Create(std::move(services));
    settle();
    return form;
  }

  // The test program's log, in place again once the machine root is released.
  struct KeepLog {
    decltype(GV_MainLog.get()) log = GV_MainLog.get();
    ~KeepLog() {
      if (log) GV_MainLog.set(log);
    }
  } programLog;
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  std::shared_ptr<TPrimaryForm> form;
};

TEST_F(WindowWiring, InviteButtonSendsTheDialogsInvitationThroughTheWindow) {
  std::vector<QString> sent;
  TMainFormServices services = svc.make();
  svc.signalling->Send = [&](const QString& t) { sent.push_back(t); };
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("123456789"), 123456789);
  open(std::move(services));
  // The peer envelope names the computer, never the signed-in user.
  GV_ComputerName.set(QStringLiteral("wiring-pc"));
  GV_SessionUserName.set(QStringLiteral("someone"));
  auto options = std::make_shared<ST_SecurityOptions>();
  options->AllowFileSharing = true;
  options->NeedAuthToConn = true;
  GV_SecurityOptions.set(std::shared_ptr<const ST_SecurityOptions>(options));

  bool presetSeen = false;
  OnNextModal<TForm_InviteToSession>([&](TForm_InviteToSession& d) {
    presetSeen = d.scGPToggleSwitch_allowFileSharing->isChecked() && d.scGPToggleSwitch_requireConfirmInConn->isChecked() &&
                 !d.scGPToggleSwitch_ShareClipboard->isChecked() && d.scCheckBox_AllowRemoteControl->isChecked();
    d.scGPEdit_ToClientID->setText(QStringLiteral("444 555 666"));
    d.btnSendInvite->click();
  });
  form->MakeInviteButton()->click();
  EXPECT_TRUE(presetSeen);
  ASSERT_EQ(sent.size(), 1u);
  const TSignalJson env = TSignalJson::parse(sent[0].toStdString());
  EXPECT_EQ(SP_Str(env, "type"), QStringLiteral("session_invite")) << sent[0].toStdString();
  EXPECT_EQ(SP_Str(env, "to"), QStringLiteral("444555666"));
  EXPECT_EQ(SP_Str(env, "computer_name"), QStringLiteral("wiring-pc"));
}

TEST_F(WindowWiring, BellAsksTheInboxKeeperForTheViewer) {
  open(svc.make());
  ASSERT_TRUE(form->HoldsThread(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite));
  form->ShowInvite(2);
  ASSERT_TRUE(pumpUntil([&] { return form->BadgeInviteButton()->isEnabled(); }));
  form->BadgeInviteButton()->click();
  EXPECT_TRUE(svc.trace.has(QStringLiteral("request:TTHStartInboxViewerProgramAndSincronizeInvite")));
  EXPECT_FALSE(form->BadgeInviteButton()->isDown());
}

TEST_F(WindowWiring, SettingsPageServiceSeamRunsTheWindowsFlow) {
  open(svc.make());
  TSettingsEnv& env = form->SettingsPage()->Env();
  ASSERT_TRUE(env.SendChangeModeToService && env.InstallaAvviaServizio && env.StoppaDisinstallaServizio &&
              env.CheckForUpdate);
  // Without a host password the window's install asks for one first; declined, nothing is installed.
  boxes.answer(MU_mrAbort);
  env.InstallaAvviaServizio(true, QString());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("A password must be set"))) << boxes.boxes[0].text.toStdString();
}

TEST_F(WindowWiring, SignOutTurnsTheAccountOffAndSavesIt) {
  GV_UserDB->updateMultipleRecord({{QStringLiteral("M_ACCOUNTS"), QStringLiteral("op@example.org=") + IniEncodeText(QStringLiteral("ENCPW")), 0}});
  GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"), QStringLiteral("op@example.org|ENCPW"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("MasterAccountUsername"), QStringLiteral("op@example.org"), 0);
  open(svc.make());
  auto* use = form->SettingsPage()->Control<QCheckBox>("scGPToggleSwitch_UseMasterAccount");
  ASSERT_TRUE(pumpUntil([&] { return use->isChecked(); }));
  form->AutoLogoff();
  ASSERT_TRUE(pumpUntil([&] { return GV_UserDB->GetConfigValueS(QStringLiteral("CurrentMA")).isEmpty(); }));
  EXPECT_FALSE(use->isChecked());
  EXPECT_TRUE(GV_UserDB->GetConfigValueS(QStringLiteral("MasterAccountUsername")).isEmpty());
  // The account stays known; only its use ends.
  EXPECT_EQ(GV_UserDB->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")).size(), 1);
}

TEST_F(WindowWiring, ConnectingBackOnAnInvitationReleasesTheInvitersControl) {
  open(svc.make());
  svc.trace.clear();
  // The inviter holds no connection here: its control is released all the same, and the
  // window shows the desktop as it does when the last controller leaves.
  form->RevertConnection(QStringLiteral("444555666"), QStringLiteral("not-a-code"));
  EXPECT_TRUE(pumpUntil([&] { return svc.trace.has(QStringLiteral("wallpaper:show")); }));
}

TEST_F(WindowWiring, HostsOneTimeCodeIsAskedInTheCodeDialog) {
  LocalServiceFixture rest;
  localservice::ComputerRecord mfa;
  mfa.id_remote = "333333333";
  mfa.password = "mfa-pass-33";
  mfa.mfa = true;
  mfa.mfaCode = "424242";
  rest.AddComputer(mfa);
  std::vector<QString> sent;
  TMainFormServices services = svc.make();
  svc.signalling->Send = [&](const QString& t) { sent.push_back(t); };
  open(std::move(services));
  rest.Apply(10);
  svc.signalling->SetState(CT_TClientState::Connected);
  bool asked = false;
  bool hint = true;
  OnNextModal<TForm_OtpCodeRequest>([&](TForm_OtpCodeRequest& d) {
    asked = true;
    hint = d.InvalidCodeHintShown();
    d.btnAnnulla->click();
  });
  form->ConnectToHost(QStringLiteral("333333333"), QStringLiteral("mfa-pass-33"), QStringLiteral("0"), QString(),
                      QString(), QString(), QString(), QString());
  ASSERT_TRUE(pumpUntil([&] { return asked; }));
  EXPECT_FALSE(hint);
  // Cancelled: the host is never asked.
  for (const QString& t : sent) EXPECT_FALSE(t.contains(QStringLiteral("\"type\":\"init\""))) << t.toStdString();
}

TEST_F(WindowWiring, ProgramsSettingsReloadIsTheSettingsPages) {
  open(svc.make());
  GV_UserDB->SetConfigValue(QStringLiteral("CompanyNameOrganization"), QStringLiteral("Acme Wiring"), 0);
  ASSERT_NE(GV_CompanyNameOrganization.get(), QStringLiteral("Acme Wiring"));
  TMainFormServices::Program().LoadCustomProgramSettings();
  EXPECT_EQ(GV_CompanyNameOrganization.get(), QStringLiteral("Acme Wiring"));
}

}  // namespace
