// The window's account panel: the login results and what a login keeps, the account list
// refill, the check display, signing out, the two-factor switch (its dialog, the disable
// request against the local REST service with success and refusal, the two sub-switches),
// and the admin-area link with its one-time token.

#include <QUrlQuery>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "CloudTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_AccountPanel.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"

namespace {

using namespace corvane::test::accounts;
using corvane::test::ScriptedMessageBoxes;
using corvane::test::localservice::AccountRecord;
using corvane::test::localservice::ComputerRecord;

// Tests drive the panel's real widgets and read the effects from the counters and lists here,
// which Hooks fills in. The panel is declared after the two parent widgets, so it is destroyed
// before them.
class AccountPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dbs = new corvane::test::cloud::DatabasesFixture; }
  static void TearDownTestSuite() {
    delete dbs;
    dbs = nullptr;
  }
  // Records what the panel asks of the program.
  class Hooks : public TAccountPanelHooks {
   public:
    // The panel owns the hooks, but they write into the test object, so the recorded values
    // survive when SetUp replaces the panel.
    explicit Hooks(AccountPanelTest& T) : t(T) {}
    IAccountFunctions& Accounts() override { return t.accounts; }
    TDBUser* UserDB() override { return GV_UserDB.get(); }
    // Showing adds one and hiding takes one away, so zero after an action means that the calls
    // were balanced.
    void ShowThreadBar() override { ++t.bar; }
    void HideThreadBar() override { --t.bar; }
    void UpdateLogin(bool noAccount) override { t.logins.push_back(noAccount); }
    void SaveAll() override { ++t.savedAll; }
    void LoadRecordingSettings() override { ++t.recordingLoaded; }
    void LoadCustomProgramSettings() override {}
    void SetAllSettingsFields(const QString& caller) override { t.settingsFilledBy = caller; }
    void ShowPageAfterLogin() override { ++t.pageShown; }
    bool AccountPageShown() override { return false; }
    void ShowTwoFactorDialog() override {
      ++t.twoFactorDialogs;
      // Checked at the moment of the call: the switch must already be locked when the dialog is
      // requested, so it cannot be flipped again meanwhile.
      EXPECT_FALSE(t.panel->scGPToggleSwitch_Enable2FA->isEnabled());
    }
    void ShowAccountManager() override {}
    void OpenLink(const QString& url) override { t.links << url; }
    QString AdminAreaLanguage() override { return QStringLiteral("it_IT"); }

   private:
    AccountPanelTest& t;
  };

  // Also called in the middle of a test to get a fresh panel. It removes the stored keys but
  // leaves the counters, logins and links alone, so a test that repeats it must clear those
  // itself.
  void SetUp() override {
    for (const char* k : {"M_ACCOUNTS", "CurrentMA", "EnableMFA", "Enable2FASavedLogin", "Enable2FAReconnection"})
      GV_UserDB->DeleteAllRercordByKey(QString::fromLatin1(k));
    // A widget accepts only one layout, so a repeated SetUp keeps the existing one.
    if (!home.layout()) home.setLayout(new QVBoxLayout);
    if (!settings.layout()) settings.setLayout(new QVBoxLayout);
    // The new panel is built before the assignment destroys the old one, so for a moment both
    // exist on the same parents.
    panel = std::make_unique<TAccountPanel>(&home, &settings, std::make_unique<Hooks>(*this));
  }
  void saveAccount(const QString& user, const QString& password, bool current) {
    // Existing rows are read back and written together with the new one, so updateMultipleRecord
    // is given the full set and a second call adds an account to the first.
    QStringList rows = GV_UserDB->GetConfigValueSList(QStringLiteral("M_ACCOUNTS"));
    const QString enc = EncryptWithMachineKey(password);
    rows << user + QLatin1Char('=') + IniEncodeText(enc);
    std::vector<TDBUser::Configs> c;
    for (const QString& r : rows) c.push_back({QStringLiteral("M_ACCOUNTS"), r, 0});
    GV_UserDB->updateMultipleRecord(c);
    // Uses the same ciphertext as the row, but after "|" and without the ini encoding. A test can
    // therefore compare CurrentMA with what the panel decoded from the row.
    if (current) GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"), user + QLatin1Char('|') + enc, 0);
  }
  QString cfg(const char* key) { return GV_UserDB->GetConfigValueS(QString::fromLatin1(key)); }

  static corvane::test::cloud::DatabasesFixture* dbs;
  QWidget home, settings;
  FakeAccounts accounts;
  ScriptedMessageBoxes boxes;
  std::unique_ptr<TAccountPanel> panel;
  int bar = 0, savedAll = 0, recordingLoaded = 0, pageShown = 0, twoFactorDialogs = 0;
  std::vector<bool> logins;
  QString settingsFilledBy;
  QStringList links;
};
corvane::test::cloud::DatabasesFixture* AccountPanelTest::dbs = nullptr;

// Covers the results that refuse a login. Result 4 stays silent and the other four show one
// message. None of them may save an account, set the temporary one or empty the fields, so the
// user can correct the text and try again.
TEST_F(AccountPanelTest, LoginResults) {
  const std::vector<std::pair<uint8_t, const char*>> cases = {
      {1, "Invalid OTP Code"},
      {2, "Username or password is incorrect or account is invalid"},
      {3, "Server connection temporarily unavailable "},
      {4, ""},
      {5, "You are not connected with the server"},
  };
  for (const auto& [result, text] : cases) {
    accounts.checkResult = result;
    boxes.boxes.clear();
    panel->scGPEdit_Username->setText(QStringLiteral("op"));
    panel->scGPPasswordEdit_PasswordLogin->setText(QStringLiteral("pw"));
    panel->scGPButton_Login->click();
    EXPECT_EQ(boxes.boxes.size(), std::string(text).empty() ? 0u : 1u) << int(result);
    if (!boxes.boxes.empty()) { EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8(text)); }
    EXPECT_EQ(panel->scGPEdit_Username->text(), QStringLiteral("op")) << "the fields keep their text";
    EXPECT_TRUE(panel->_tempCurrentMA.isEmpty());
  }
  EXPECT_TRUE(accounts.saves.empty());
  // One balance for all five attempts: a result path that forgot to hide the bar would leave it
  // above zero.
  EXPECT_EQ(bar, 0);  // shown and hidden each time
  boxes.boxes.clear();
  panel->scGPEdit_Username->setText(QStringLiteral("  "));
  panel->scGPButton_Login->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Username or password not set"));
  // The count is still that of the table, so the login with a blank name stopped before the
  // account test.
  EXPECT_EQ(accounts.checks.size(), cases.size());
}

// A login that is not kept lives only in _tempCurrentMA. The account test gets " op1 " and " pw1 "
// as typed, while the temporary value holds the trimmed "op1" and the encrypted "pw1". The next
// refill drops it.
TEST_F(AccountPanelTest, LoginWithoutKeepingSavesNothingAndIsForgottenOnRefill) {
  panel->scGPCheckBox_StayLoggedAndSave->setChecked(false);
  panel->scGPEdit_Username->setText(QStringLiteral(" op1 "));
  panel->scGPPasswordEdit_PasswordLogin->setText(QStringLiteral(" pw1 "));
  emit panel->scGPPasswordEdit_PasswordLogin->returnPressed();  // Enter runs the login
  ASSERT_EQ(accounts.checks.size(), 1u);
  EXPECT_EQ(accounts.checks[0].user, QStringLiteral(" op1 "));  // as typed
  EXPECT_EQ(accounts.checks[0].password, QStringLiteral(" pw1 "));
  EXPECT_TRUE(accounts.saves.empty());
  EXPECT_TRUE(panel->_tempCurrentMA.startsWith(QStringLiteral("op1|")));
  // section from index 1 returns everything after the first "|", so the whole ciphertext reaches
  // the decryption even if it contained that character.
  EXPECT_EQ(DecryptWithMachineKey(panel->_tempCurrentMA.section('|', 1)), QStringLiteral("pw1"));
  EXPECT_EQ(logins, std::vector<bool>{false});
  EXPECT_EQ(recordingLoaded, 1);
  EXPECT_EQ(savedAll, 0);
  EXPECT_EQ(pageShown, 1);
  EXPECT_TRUE(panel->scGPEdit_Username->text().isEmpty());
  panel->RiempiComboboxAccounts(true);
  EXPECT_TRUE(panel->_tempCurrentMA.isEmpty());
}

TEST_F(AccountPanelTest, LoginKeptSelectsTheSavedAccount) {
  // The fake account layer only records a save and writes nothing. Both accounts and the current
  // one must therefore be in the database beforehand for the refill after the login to find them.
  saveAccount(QStringLiteral("alice"), QStringLiteral("a-pw"), false);
  saveAccount(QStringLiteral("bob"), QStringLiteral("b-pw"), true);
  panel->scGPEdit_Username->setText(QStringLiteral("bob"));
  panel->scGPPasswordEdit_PasswordLogin->setText(QStringLiteral("b-pw"));
  panel->scGPButton_Login->click();
  ASSERT_EQ(accounts.saves.size(), 1u);
  EXPECT_FALSE(accounts.saves[0].encrypted);
  EXPECT_EQ(panel->scComboBox_MasterAccounts->count(), 2);
  EXPECT_EQ(panel->scComboBox_MasterAccounts->currentText(), QStringLiteral("bob"));
  // The entry's data has the form of CurrentMA, name, "|" and ciphertext, and must match it
  // exactly, which also shows that the row's encoding was undone.
  EXPECT_EQ(panel->scComboBox_MasterAccounts->currentData().toString(), cfg("CurrentMA"));
  EXPECT_TRUE(panel->scGPToggleSwitch_UseMasterAccount->isChecked());
  EXPECT_EQ(savedAll, 1);
  // A kept login goes through SaveAll and does not call UpdateLogin, the opposite of a login that
  // is not kept.
  EXPECT_TRUE(logins.empty());
  // With false the current account is ignored and the first row is selected, so bob gives way to
  // alice.
  panel->RiempiComboboxAccounts(false);
  EXPECT_EQ(panel->scComboBox_MasterAccounts->currentText(), QStringLiteral("alice"));
}

TEST_F(AccountPanelTest, AccountCheckDisplay) {
  panel->ShowAccountVerification(QStringLiteral("OK"));
  EXPECT_TRUE(panel->scGPCharGlyphButton_AccountCheck->text().contains(QStringLiteral("Account verified")));
  EXPECT_EQ(panel->CheckColour(), QColor(0, 128, 0));
  panel->ShowAccountVerification(QStringLiteral("KO"));
  EXPECT_FALSE(panel->scGPCharGlyphButton_AccountCheck->text().isEmpty());
  // A failed check colours both the sign and the account box; the style sheet below has to contain
  // the same three numbers.
  EXPECT_EQ(panel->CheckColour(), QColor(244, 67, 12));
  EXPECT_TRUE(panel->scComboBox_MasterAccounts->styleSheet().contains(QStringLiteral("244,67,12")));
  panel->scGPToggleSwitch_UseMasterAccount->toggle();  // any change of the switch clears it
  EXPECT_TRUE(panel->scGPCharGlyphButton_AccountCheck->text().isEmpty());
  // Zero alpha stands for no colour at all, which tells a cleared display from one that still
  // holds the colour of a result.
  EXPECT_EQ(panel->CheckColour().alpha(), 0);
  panel->ShowAccountVerification(QStringLiteral("VOID"));
  EXPECT_TRUE(panel->scGPCharGlyphButton_AccountCheck->text().isEmpty());
  EXPECT_EQ(panel->CheckColour().alpha(), 0);
}

TEST_F(AccountPanelTest, SignOutForgetsTheAccountInUse) {
  saveAccount(QStringLiteral("bob"), QStringLiteral("b-pw"), true);
  // Written by hand so that there is something to remove; otherwise the check for an empty value
  // after signing out would prove nothing.
  GV_UserDB->SetConfigValue(QStringLiteral("MasterAccountUsername"), QStringLiteral("bob"), 0);
  panel->scGPToggleSwitch_UseMasterAccount->setChecked(true);
  panel->SignOut_Menu->trigger();
  EXPECT_FALSE(panel->scGPToggleSwitch_UseMasterAccount->isChecked());
  EXPECT_TRUE(cfg("CurrentMA").isEmpty());
  EXPECT_TRUE(cfg("MasterAccountUsername").isEmpty());
  // True tells the program that there is no account any more. Signing out ends the use of the
  // account but does not delete it, so its row stays in the list.
  EXPECT_EQ(logins, std::vector<bool>{true});
  EXPECT_EQ(settingsFilledBy, QStringLiteral("SignOut_MenuClick"));
  EXPECT_EQ(GV_UserDB->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")).size(), 1);  // still saved
}

TEST_F(AccountPanelTest, TwoFactorSwitchOpensTheDialogAndFollowsIt) {
  // The hook returns at once, so the switch stays locked, as it would while a real dialog is open,
  // until the result is reported.
  panel->scGPToggleSwitch_Enable2FA->setChecked(true);
  EXPECT_EQ(twoFactorDialogs, 1);
  // Setting the switch from code must not count as a user's click: the dialog counter is still 1
  // afterwards.
  panel->EnableDisableToggleEnable2FA(true);  // the dialog's success
  GV_UserDB->SetConfigValue(QStringLiteral("EnableMFA"), QStringLiteral("1"), 1);
  EXPECT_TRUE(panel->scGPToggleSwitch_Enable2FA->isEnabled());
  EXPECT_TRUE(panel->scGPToggleSwitch_Enable2FA->isChecked());
  EXPECT_EQ(twoFactorDialogs, 1);
  panel->scGPToggleSwitch_Enable2FASavedLogin->setEnabled(true);
  panel->scGPToggleSwitch_Enable2FASavedLogin->setChecked(true);
  panel->scGPToggleSwitch_EnableForReconnection->setChecked(true);
  // Turning a sub-switch off stores "0" and does not remove the key, unlike turning two-factor off
  // as a whole, which leaves its settings empty.
  panel->scGPToggleSwitch_EnableForReconnection->setChecked(false);
  EXPECT_EQ(cfg("Enable2FASavedLogin"), QStringLiteral("1"));
  EXPECT_EQ(cfg("Enable2FAReconnection"), QStringLiteral("0"));
}

class AccountPanelServiceTest : public AccountPanelTest {
 protected:
  // Adds a local REST service that knows this computer and two accounts. The id and device
  // identifier registered there must equal the two globals set at the end, or the service will not
  // accept the disable request.
  void SetUp() override {
    AccountPanelTest::SetUp();
    svc.Apply(10);
    ComputerRecord self;
    self.id_remote = "480151623";
    self.password = "own-pass-480";
    self.device_guid = "dev-guid-480";
    self.mfa = true;
    self.mfaCode = "135790";
    svc.AddComputer(self);
    AccountRecord admin;
    admin.username = "admin1";
    admin.password = "admin1-pass";
    svc.AddAccount(admin);
    AccountRecord guarded;
    guarded.username = "admin2";
    guarded.password = "admin2-pass";
    guarded.requires2fa = true;
    // This account needs a second factor, so the admin link cannot get an ordinary one-time token
    // for it.
    guarded.otpCode = "246802";
    svc.AddAccount(guarded);
    GV_IDRemote.set(QStringLiteral("480151623"));
    GV_Device_GUID.set(QStringLiteral("dev-guid-480"));
  }
  // The operator role is global and would otherwise decide the link in later tests. The id and
  // device identifier are set afresh by every SetUp.
  void TearDown() override { GV_OperatorInfo.set(CT_TOperatorInfo{}); }
  void signedInAs(const QString& role) {
    CT_TOperatorInfo op;
    op.sOperatorRole = role;
    GV_OperatorInfo.set(op);
  }
  void turnOff() {
    GV_UserDB->SetConfigValue(QStringLiteral("EnableMFA"), QStringLiteral("1"), 1);
    GV_UserDB->SetConfigValue(QStringLiteral("Enable2FASavedLogin"), QStringLiteral("1"), 1);
    // Brings the switch to on without opening the dialog, so the next line is a real change from
    // on to off and starts the request.
    panel->EnableDisableToggleEnable2FA(true);
    panel->scGPToggleSwitch_Enable2FA->setChecked(false);
    EXPECT_FALSE(panel->scGPToggleSwitch_Enable2FA->isEnabled());
    // The answer arrives through the event loop, so events are processed until the panel is idle.
    // A failed ASSERT here leaves only this helper; the calling test goes on and reports its own
    // failures.
    ASSERT_TRUE(PumpUntil([&] { return !panel->DisableBusy(); }));
  }
  corvane::test::cloud::LocalServiceFixture svc;
};

TEST_F(AccountPanelServiceTest, TurningTwoFactorOffRemovesTheSettings) {
  turnOff();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Two-factor Authentication disabled"));
  EXPECT_FALSE(panel->scGPToggleSwitch_Enable2FA->isChecked());
  EXPECT_TRUE(panel->scGPToggleSwitch_Enable2FA->isEnabled());
  EXPECT_TRUE(cfg("EnableMFA").isEmpty());
  EXPECT_TRUE(cfg("Enable2FASavedLogin").isEmpty());
  // Looks into the service itself: clearing only the local settings would leave the computer
  // protected there.
  EXPECT_FALSE(svc.State().Locked([](auto& d) { return d.FindComputer("480151623")->mfa; }));
  EXPECT_EQ(twoFactorDialogs, 0);
}

TEST_F(AccountPanelServiceTest, RefusedDisableLeavesTwoFactorOn) {
  // Replaces the identifier registered in SetUp, so the service refuses the request. The switch
  // must return to on and both stored settings must stay, because two-factor is still active for
  // the service.
  GV_Device_GUID.set(QStringLiteral("not-this-device"));
  turnOff();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Two-factor Authentication not disabled. Please try again."));
  EXPECT_TRUE(panel->scGPToggleSwitch_Enable2FA->isChecked());
  EXPECT_TRUE(panel->scGPToggleSwitch_Enable2FA->isEnabled());
  EXPECT_EQ(cfg("EnableMFA"), QStringLiteral("1"));
  EXPECT_EQ(cfg("Enable2FASavedLogin"), QStringLiteral("1"));
}

TEST_F(AccountPanelServiceTest, AdminAreaLinkCarriesAOneTimeToken) {
  struct Case {
    const char* name;
    const char* role;
    const char* account;  // "" : none chosen
    const char* password;
    // For an account with a second factor the link carries the literal text "Require2FA" in place
    // of a token. A refused token or a missing account opens no link at all.
    const char* token;    // "*": any one-time token; "": no link
  };
  const std::vector<Case> cases = {
      {"admin", "Admin", "admin1", "admin1-pass", "*"},
      {"admin with a second factor", "Admin", "admin2", "admin2-pass", "Require2FA"},
      {"admin, token refused", "Admin", "admin1", "wrong-pass", ""},
      {"admin without an account chosen", "Admin", "", "", ""},
  };
  for (const Case& c : cases) {
    // The base class version is called by name so that the service is not filled with the same
    // computer and accounts again.
    AccountPanelTest::SetUp();  // a fresh panel and no saved account
    links.clear();
    signedInAs(QString::fromUtf8(c.role));
    if (*c.account) saveAccount(QString::fromUtf8(c.account), QString::fromUtf8(c.password), true);
    panel->RiempiComboboxAccounts(true);
    panel->scGPToggleSwitch_UseMasterAccount->setChecked(*c.account != 0);
    panel->scGPCharGlyphButton_AdminArea->click();
    // The request may already be over by now, so the button need not be disabled; what must not
    // happen is an enabled button while the request runs.
    EXPECT_FALSE(panel->scGPCharGlyphButton_AdminArea->isEnabled() && panel->AdminAreaBusy()) << c.name;
    ASSERT_TRUE(PumpUntil([&] { return !panel->AdminAreaBusy(); })) << c.name;
    EXPECT_TRUE(panel->scGPCharGlyphButton_AdminArea->isEnabled());
    // The bar has to be hidden again in the refused cases too, so this comes before the branch for
    // cases without a link.
    EXPECT_EQ(bar, 0) << c.name;
    if (!*c.token) {
      EXPECT_TRUE(links.isEmpty()) << c.name;
      continue;
    }
    ASSERT_EQ(links.size(), 1) << c.name;
    const QUrl url(links[0]);
    const QUrlQuery q(url);
    EXPECT_EQ(url.path(), QStringLiteral("/home/login")) << c.name;
    EXPECT_EQ(q.queryItemValue(QStringLiteral("prov")), QStringLiteral("adminareahome"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("lang")), QStringLiteral("it_IT"));
    const QString token = q.queryItemValue(QStringLiteral("token"));
    if (std::string(c.token) == "*") EXPECT_TRUE(token.startsWith(QStringLiteral("otp-"))) << token.toStdString();
    else EXPECT_EQ(token, QString::fromUtf8(c.token)) << c.name;
    // queryItemValue returns just the first match. Counting the pieces of the raw link shows that
    // no second token parameter was appended.
    EXPECT_EQ(QStringList(links[0].split('&')).filter(QStringLiteral("token")).size(), 1);
  }
  // links is not cleared here: the last table case opens none, so the list is empty and the size
  // of 1 below belongs to this click. A case added at the end that opens a link would break this.
  AccountPanelTest::SetUp();
  signedInAs(QStringLiteral("Operator"));  // any other role: the start page
  panel->scGPCharGlyphButton_AdminArea->click();
  ASSERT_TRUE(PumpUntil([&] { return !panel->AdminAreaBusy(); }));
  ASSERT_EQ(links.size(), 1);
  // The link has no path, so it leads to the start page and not to the login page used for admins.
  EXPECT_EQ(QUrl(links[0]).path(), QString());
}

}  // namespace
