// The operator account functions: the result codes of an account test, the one-time-code
// step asked once, renewal of the token before it runs out (fake clock), the token rows and
// the saved accounts.

#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_MasterAccountUtils.h"

namespace {

using namespace corvane::test::cloud;
using corvane::test::localservice::AccountRecord;

// Runs the operator account functions against the local service, with fakes for the main form, the
// code prompt and the clock. The fixture signs everybody out and points the program at its own
// service and databases; each test then calls a TMasterAccountUtils and compares its result with
// the prompt count, the recorded requests, the global token and the stored token row. Looking at
// several of these matters because different paths can return the same code. Time moves only when
// a test changes nowValue.
class FakeHost : public IMasterAccountHost {
 public:
  bool MainFormExists() const override { return exists; }
  CT_TClientState ClientState() const override { return state; }
  QString TempCurrentMA() const override { return {}; }
  bool exists = true;
  CT_TClientState state = CT_TClientState::Connected;
};

// Stands in for the dialog and counts how often it is shown. The code is filled in even when ok is
// false, so the cancelled case offers the right code and still has to fail: the return value
// decides, not the text.
class FakePrompt : public IOtpCodePrompt {
 public:
  bool AskOtpCode(TAutenticationType kind, const QString& instruction, QString& code) override {
    ++asked;
    lastKind = kind;
    lastInstruction = instruction;
    code = answer;
    return ok;
  }
  int asked = 0;
  TAutenticationType lastKind = TAutenticationType::atRemoteComputer;
  QString lastInstruction;
  QString answer;
  bool ok = true;
};

class MasterAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so an operator or token left by the one before would change
    // which path the code takes.
    GV_OperatorInfo.set(CT_TOperatorInfo{});
    GV_TokenRestApiInfo.set(CT_TTokenRestApiInfo{});
    svc.Apply(10);
    AccountRecord op;
    op.username = "operator";
    op.password = "maf-op-pass";
    // In seconds. The renewal test depends on it: with 7200, less than an hour is left once the
    // token is older than 3600 seconds.
    op.tokenLifetime = 7200;
    svc.AddAccount(op);
    AccountRecord mfa;
    mfa.username = "mfa-operator";
    mfa.password = "maf-mfa-pass";
    mfa.requires2fa = true;
    mfa.otpCode = "246802";
    svc.AddAccount(mfa);
    // Starts the fake clock a second behind the real one and, with the next line, drops the
    // milliseconds: 10:15:30.742 becomes 10:15:29.000. Steps made with addSecs then land on whole
    // seconds.
    nowValue = QDateTime::currentDateTime().addSecs(-1).toLocalTime();
    nowValue = QDateTime(nowValue.date(), QTime(nowValue.time().hour(), nowValue.time().minute(), nowValue.time().second()));
    TDBUser::Clock = [this] { return nowValue; };
  }
  void TearDown() override {
    // Clock is shared by all TDBUser objects and the lambda set in SetUp holds this fixture's
    // address, so it must be replaced before the fixture is destroyed.
    TDBUser::Clock = [] { return QDateTime::currentDateTime(); };
  }
  // Counts exact matches of the path since the last ClearRequests.
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : svc.Requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  // The lambda reads nowValue at each call, so a test can move the time for an object it has
  // already made.
  TMasterAccountUtils utils() { return TMasterAccountUtils(host, prompt, [this] { return nowValue; }); }

  DatabasesFixture dbs;
  LocalServiceFixture svc;
  FakeHost host;
  FakePrompt prompt;
  QDateTime nowValue;
};

TEST_F(MasterAccountTest, CheckAccountResultCodes) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool connected;
    const char* code;
    bool promptOk;
    int expected;
    int prompts;
    // Tells apart cases that share a code. An empty user name and a wrong password both give 3,
    // but only the second reaches the service; with signalling down nothing is sent either.
    bool requests;
  } cases[] = {
      {"signed in", "operator", "maf-op-pass", true, "", true, 0, 0, true},
      {"unknown account", "nobody", "x-pass-1", true, "", true, 2, 0, true},
      {"wrong password", "operator", "wrong-pass", true, "", true, 3, 0, true},
      {"empty user name", "  ", "maf-op-pass", true, "", true, 3, 0, false},
      {"signalling down", "operator", "maf-op-pass", false, "", true, 5, 0, false},
      {"right code", "mfa-operator", "maf-mfa-pass", true, "246802", true, 0, 1, true},
      {"wrong code", "mfa-operator", "maf-mfa-pass", true, "000000", true, 1, 1, true},
      {"prompt cancelled", "mfa-operator", "maf-mfa-pass", true, "246802", false, 4, 1, true},
      {"OK without a code", "mfa-operator", "maf-mfa-pass", true, "", true, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts signed out and with no recorded requests, so a token from the case before
    // cannot stand in for a sign-in.
    svc.ClearRequests();
    GV_OperatorInfo.set(CT_TOperatorInfo{});
    GV_TokenRestApiInfo.set(CT_TTokenRestApiInfo{});
    host.state = c.connected ? CT_TClientState::Connected : CT_TClientState::Disconnected;
    prompt.asked = 0;
    prompt.answer = c.code;
    prompt.ok = c.promptOk;
    auto maf = utils();
    EXPECT_EQ(maf.MAF_CheckAccount(c.user, c.password, false), c.expected);
    EXPECT_EQ(prompt.asked, c.prompts);
    EXPECT_EQ(!svc.Requests().empty(), c.requests);
  }
  // lastKind starts as atRemoteComputer, so this value can only come from a prompt that was really
  // shown.
  EXPECT_EQ(prompt.lastKind, TAutenticationType::atOperatorAccount);
  EXPECT_EQ(prompt.lastInstruction, "Account requires 2FA authentication. Please enter the verification code.");
}

TEST_F(MasterAccountTest, SignInStoresTheTokenAndMakesItProgramWide) {
  auto maf = utils();
  // This call takes the password encrypted with the machine key and answers 200 on success,
  // whereas MAF_CheckAccount takes it plain and answers 0.
  EXPECT_EQ(maf.MAF_TestMasterAccount("operator", EncryptWithMachineKey("maf-op-pass")), 200);
  const CT_TTokenRestApiInfo t = GV_TokenRestApiInfo.get();
  EXPECT_FALSE(t.sToken.isEmpty());
  EXPECT_EQ(t.iToken_expires, 7200);
  EXPECT_EQ(GV_SystemDB->GetToken("operator", "A"), t.sToken);
  EXPECT_EQ(GV_OperatorInfo.get().username, "operator");
  EXPECT_EQ(GV_OperatorInfo.get().sOperatorRole, "ADMIN");
}

TEST_F(MasterAccountTest, OneTimeCodeIsAskedOnceAndItsTokenStoredForTheOperatorInUse) {
  // The operator is already in use before the sign-in, which is the condition under which this
  // test expects the token to be stored.
  CT_TOperatorInfo op;
  op.username = "mfa-operator";
  op.sOperatorRole = "ADMIN";
  GV_OperatorInfo.set(op);
  prompt.answer = "246802";
  auto maf = utils();
  EXPECT_EQ(maf.MAF_TestMasterAccount("mfa-operator", EncryptWithMachineKey("maf-mfa-pass")), 200);
  EXPECT_EQ(prompt.asked, 1);
  EXPECT_EQ(requestsTo("/rest/api/oauth/mfa/login"), 1u);
  const CT_TTokenRestApiInfo t = GV_TokenRestApiInfo.get();
  EXPECT_FALSE(t.sToken.isEmpty());
  EXPECT_EQ(GV_SystemDB->GetToken("mfa-operator", "A"), t.sToken);
  EXPECT_EQ(GV_OperatorInfo.get().username, "mfa-operator");  // left as it was
}

TEST_F(MasterAccountTest, WrongOrCancelledCodeLeavesTheTokenRecordsUnchanged) {
  // A recognisable token is put in place first, so that a failed attempt that cleared or replaced
  // it would show.
  const CT_TTokenRestApiInfo before{"previous-token-1", 100, 1};
  GV_TokenRestApiInfo.set(before);
  for (bool cancel : {false, true}) {
    prompt.answer = "999999";
    prompt.ok = !cancel;
    auto maf = utils();
    // A wrong code gives -2 and a cancelled prompt -3. After both, no token row may exist for the
    // account.
    EXPECT_EQ(maf.MAF_TestMasterAccount("mfa-operator", EncryptWithMachineKey("maf-mfa-pass")), cancel ? -3 : -2);
    EXPECT_EQ(GV_TokenRestApiInfo.get().sToken, before.sToken);
  }
  EXPECT_EQ(GV_SystemDB->GetToken("mfa-operator", "A"), "");
}

TEST_F(MasterAccountTest, AddressBookSecondFactorCompletesAWaitingLogin) {
  // An account operation found the login waiting for its code: the thread's cookie is used.
  TRestThread th(CT_TThreadOperation::oGetGroups, [this] { return nowValue; });
  th._usernameM = "mfa-operator";
  th._passwordM = EncryptWithMachineKey("maf-mfa-pass");
  // The first login is meant to fail: it leaves a session waiting for its code, and the thread
  // keeps that session's cookie for the calls below.
  EXPECT_FALSE(th.RunAndWait());
  ASSERT_EQ(th.get_msg_err(), "Require2FA");
  prompt.answer = "246802";
  auto maf = utils();
  EXPECT_TRUE(maf.MAF_Manage2FAForAddressBook(th.CookieNameRT(), th.CookieValueRT()));
  EXPECT_FALSE(GV_TokenRestApiInfo.get().sToken.isEmpty());
  // Confirming with an empty code fails here, although MAF_CheckAccount returns 0 for the same
  // answer.
  prompt.answer = "";
  EXPECT_FALSE(maf.MAF_Manage2FAForAddressBook(th.CookieNameRT(), th.CookieValueRT()));
  prompt.ok = false;
  EXPECT_FALSE(maf.MAF_Manage2FAForAddressBook(th.CookieNameRT(), th.CookieValueRT()));
}

TEST_F(MasterAccountTest, TokenIsRenewedWhenLessThanAnHourIsLeft) {
  auto maf = utils();
  // Renewal signs in again with the saved account, so it has to be saved first; without one
  // MAF_RenewToken returns false.
  ASSERT_TRUE(maf.MAF_SaveAccount("operator", "maf-op-pass", false));
  ASSERT_EQ(maf.MAF_TestMasterAccount("operator", EncryptWithMachineKey("maf-op-pass")), 200);
  const QString first = GV_TokenRestApiInfo.get().sToken;
  const QDateTime start = nowValue;
  // Ages count from start, not from the step before. At 3599 the token has 7200 - 3599 = 3601
  // seconds left and is kept; at 3601 it has 3599 left and is renewed.
  struct Step {
    int age;
    bool renewed;
  } steps[] = {{60, false}, {3599, false}, {3601, true}};
  QString current = first;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.age);
    svc.ClearRequests();
    nowValue = start.addSecs(s.age);
    // True means that nothing went wrong, not that a renewal took place; the request count and the
    // token tell which it was.
    EXPECT_TRUE(maf.MAF_CheckTokenRenewal());
    EXPECT_EQ(requestsTo("/rest/api/oauth/clogin"), s.renewed ? 1u : 0u);
    // Holds the token after the check, not a time.
    const QString now = GV_TokenRestApiInfo.get().sToken;
    EXPECT_EQ(now != current, s.renewed);
    current = now;
  }
  EXPECT_EQ(GV_SystemDB->GetToken("operator", "A"), current);
  // Nobody signed in: nothing is due.
  GV_OperatorInfo.set(CT_TOperatorInfo{});
  svc.ClearRequests();
  // The token's lifetime is long past by now, so the missing request is due to nobody being signed
  // in.
  nowValue = start.addSecs(100000);
  EXPECT_TRUE(maf.MAF_CheckTokenRenewal());
  EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(MasterAccountTest, RenewalWithoutSavedAccountFails) {
  auto maf = utils();
  EXPECT_FALSE(maf.MAF_RenewToken());
}

TEST_F(MasterAccountTest, SameTokenOrNoLifetimeWritesNothing) {
  auto maf = utils();
  CT_TOperatorInfo op;
  op.username = "someone";
  // The first call stores the row and sets the global token. The second repeats the token with a
  // changed first name, and the third brings a new token with a lifetime of 0; neither may alter
  // what the first one left.
  maf.MAF_manageTokenForAddressBook("stored-token-1", 3600, op, true);
  EXPECT_EQ(GV_SystemDB->GetToken("someone", "A"), "stored-token-1");
  const CT_TTokenRestApiInfo afterFirst = GV_TokenRestApiInfo.get();
  EXPECT_EQ(afterFirst.sToken, "stored-token-1");
  CT_TOperatorInfo other = op;
  other.firstname = "changed";
  maf.MAF_manageTokenForAddressBook("stored-token-1", 3600, other, true);
  EXPECT_EQ(GV_OperatorInfo.get().firstname, "");  // same token: globals untouched
  maf.MAF_manageTokenForAddressBook("stored-token-2", 0, other, true);
  EXPECT_EQ(GV_SystemDB->GetToken("someone", "A"), "stored-token-1");
}

TEST_F(MasterAccountTest, SaveAccountReplacesANameInOtherLetterCase) {
  auto maf = utils();
  ASSERT_TRUE(maf.MAF_SaveAccount("Operator", "first-pass-1", false));
  ASSERT_TRUE(maf.MAF_SaveAccount("second", "second-pass", false));
  // The name is trimmed and matched without regard to case, so this replaces the first row where
  // it stands and takes the new spelling; "second" stays in second place.
  ASSERT_TRUE(maf.MAF_SaveAccount(" OPERATOR ", "new-pass-22", false));
  const QStringList rows = GV_UserDB->GetConfigValueSList("M_ACCOUNTS");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[0].startsWith("OPERATOR="));
  EXPECT_TRUE(rows[1].startsWith("second="));
  // The row is name, equals sign, then the encrypted password in ini encoding, so it is decoded
  // before it is decrypted. CurrentMA holds the same encrypted text without that encoding.
  const QString encrypted = IniDecodeText(rows[0].mid(QStringLiteral("OPERATOR=").size()));
  EXPECT_EQ(DecryptWithMachineKey(encrypted), "new-pass-22");
  EXPECT_EQ(GV_UserDB->GetConfigValueS("CurrentMA"), "OPERATOR|" + encrypted);
  // These passwords never went through AddAccount, so they are registered by hand for the log
  // search at the end of the run.
  RegisterSecret("first-pass-1");
  RegisterSecret("second-pass");
  RegisterSecret("new-pass-22");
}

}  // namespace
