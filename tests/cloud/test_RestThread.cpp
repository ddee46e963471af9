// The request thread: operations run on their own thread while the caller's event loop keeps
// running, the operations that make no request, the error copies of the shapes, the operator
// token check, cancelling on destruction and several threads at once.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CloudTestSupport.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_RestThread.h"

namespace {

using namespace corvane::test::cloud;
using corvane::test::localservice::AccountRecord;
using corvane::test::localservice::ComputerRecord;
using corvane::test::localservice::Fault;
using Op = CT_TThreadOperation;

// Every test starts from the same accounts, hosts and group, and from one fixed time that it can
// shift tokens against. The stored passwords here must match those the tests encrypt or pass in.
class RestThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_IDRemote.set(QStringLiteral("999000111"));
    // The operator and token are process-wide, so they are emptied here; otherwise a sign-in from
    // an earlier test could be reused and the request counts would change.
    GV_OperatorInfo.set(CT_TOperatorInfo{});
    GV_TokenRestApiInfo.set(CT_TTokenRestApiInfo{});
    svc.Apply(10);
    ComputerRecord a;
    a.id_remote = "111111111";
    a.password = "thread-host-pass";
    svc.AddComputer(a);
    ComputerRecord self;
    self.id_remote = "999000111";
    self.password = "thread-own-pass";
    svc.AddComputer(self);
    AccountRecord op;
    op.username = "operator";
    op.password = "thread-op-pass";
    svc.AddAccount(op);
    AccountRecord mfa;
    mfa.username = "mfa-operator";
    mfa.password = "thread-mfa-pass";
    mfa.requires2fa = true;
    mfa.otpCode = "777111";
    svc.AddAccount(mfa);
    svc.State().Locked([](corvane::test::localservice::ServiceData& d) {
      // Group g1 holds one computer named Desk, which the group, computer and search tests expect
      // to find.
      d.groups = nlohmann::ordered_json::parse(
          R"([{"id_group":"g1","name_group":"Office","computers":[{"id_remote":"111111111","name":"Desk"}]}])");
    });
    // The time is taken once per test, so token ages computed from it are exact however long the
    // test runs.
    nowValue = QDateTime::currentDateTime();
  }
  // The function reads nowValue through the fixture at each call, possibly on the request thread,
  // so the fixture must outlive the thread and nowValue must not change while an operation runs.
  TRestClock clock() {
    return [this] { return nowValue; };
  }
  size_t requestCount() { return svc.Requests().size(); }
  // The path must match exactly, so a request to a longer path below it is not counted.
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : svc.Requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  DatabasesFixture dbs;
  LocalServiceFixture svc;
  QDateTime nowValue;
};

// The callers' getters and setters reach the fields the operations read and write.
TEST(RestThreadProperties, GettersAndSettersReachTheirFields) {
  // The thread is not started, so the fields can be compared directly with what the setters
  // stored.
  TRestThread th(CT_TThreadOperation::oSetStats);
  th.SetIdRemoteHost("111");
  th.SetCandidateIpHost("10.0.0.1");
  th.SetCandidateIpControl("10.0.0.2");
  th.SetNote("note");
  th.SetIdSessionForNote("42");
  th.SetSearchonline(1);
  th.SetSearchifnotindefgroup(1);
  th.setOperatorUser("op");
  th.set_client_username("client");
  th.SetTunrPwd("turn-pass");
  th.Crc("abc");
  th.set_rest_gateway_ip("https://127.0.0.1:1");
  EXPECT_EQ(th._id_remote_host, "111");
  EXPECT_EQ(th._candidate_ip_host, "10.0.0.1");
  EXPECT_EQ(th._candidate_ip_control, "10.0.0.2");
  EXPECT_EQ(th._note, "note");
  EXPECT_EQ(th._IdSessionForNote, "42");
  EXPECT_EQ(th._online, 1);
  EXPECT_EQ(th._ifnotindefgroup, 1);
  EXPECT_EQ(th.getOperatorUser(), "op");
  EXPECT_EQ(th.get_client_username(), "client");
  EXPECT_EQ(th.GetTurnPwd(), "turn-pass");
  EXPECT_EQ(th.Crc(), "abc");
  EXPECT_EQ(th.Rest_gateway_ip(), "https://127.0.0.1:1");
  EXPECT_EQ(th.GetIdRemoteHost(), "111");
}

TEST_F(RestThreadTest, OperationsWithoutMethodOrWithMissingInputsEndFalseWithoutRequest) {
  // A null inputs function leaves the thread as constructed. The two OTP rows each leave out a
  // single value, the requester or the password, so that the refusal can be traced to that value.
  struct Case {
    const char* name;
    Op op;
    std::function<void(TRestThread&)> inputs;
  } cases[] = {
      {"download", Op::oDownloadUpdate, nullptr},
      {"unzip", Op::oUnzipUpdater, nullptr},
      {"desktop view", Op::oGetGroupsDesktopView, nullptr},
      {"groups and computers", Op::oGetGroupsComputersList, nullptr},
      {"user OTP code", Op::oGetUserOPT_Code, nullptr},
      {"history without operator", Op::oGetHostInHistoryStatus, [](TRestThread& t) { t._listIdHostInHistoryIN = "1"; }},
      {"OTP without requester", Op::oGetOTP,
       [](TRestThread& t) {
         t._usernameM = "operator";
         t._passwordM = EncryptWithMachineKey("thread-op-pass");
         t._grant_type = "password";
       }},
      {"OTP without password", Op::oGetOTP,
       [](TRestThread& t) {
         t._usernameM = "operator";
         t._requester = "web";
         t._grant_type = "password";
       }},
      {"login without password", Op::oTestLogin, [](TRestThread& t) { t._usernameM = "operator"; }},
      {"account text without separator", Op::oGetGroups, [](TRestThread& t) { t._tempCurrentMA = "operator"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.ClearRequests();
    TRestThread th(c.op, clock());
    // Calling an empty std::function throws, hence the test before the call.
    if (c.inputs) c.inputs(th);
    EXPECT_FALSE(th.RunAndWait());
    // A refused operation must still count as finished, or a caller waiting for its end would
    // hang.
    EXPECT_TRUE(th.Is_terminated());
    EXPECT_EQ(requestCount(), 0u);
  }
}

TEST_F(RestThreadTest, WhereIsHostCopiesTheErrorWordAlsoOnSuccess) {
  svc.State().Locked([](corvane::test::localservice::ServiceData& d) {
    // With this flag the service answers the host lookup with the word MFA_REQUIRED although the
    // call itself succeeds. A true result therefore does not mean an empty error word, and callers
    // have to look at both.
    d.FindComputer("111111111")->mfa = true;
  });
  TRestThread th(Op::oWhereIsHost, clock());
  th._id_target_remote = "111111111";
  th._pwd_target_remote = "thread-host-pass";
  EXPECT_TRUE(th.RunAndWait());
  EXPECT_EQ(th.getErrID(), "MFA_REQUIRED");
  EXPECT_EQ(th._remote_computer_id, "111111111");
}

TEST_F(RestThreadTest, GatewaySettingReplacesTheApiBaseVerbatim) {
  GV_RestApiURL.set(QStringLiteral("https://127.0.0.1"));
  GV_RestApiPort = 1;  // nothing listens there
  TRestThread direct(Op::oGetCorvaneLastVersion, clock());
  EXPECT_FALSE(direct.RunAndWait());
  EXPECT_EQ(direct.getErrID(), "EXCEPT");
  TRestThread viaGateway(Op::oGetCorvaneLastVersion, clock());
  // Both runs see the same unreachable global URL and port, so the second can succeed only because
  // this value takes their place.
  viaGateway._rest_gateway_ip = svc.ApiBase();
  EXPECT_TRUE(viaGateway.RunAndWait());
}

// The errors an earlier failure left are cleared before the call, so that they tell only of
// this call; the statistics calls keep them.
TEST_F(RestThreadTest, ErrorsAreResetBeforeTheCallUnlessTheOperationKeepsThem) {
  struct Case {
    const char* name;
    Op op;
    bool fails;
    const char* errID;
  } cases[] = {{"good call", Op::oGetCorvaneLastVersion, false, ""},
               {"failing call", Op::oGetCorvaneLastVersion, true, "EXCEPT"},
               {"statistics", Op::oSetStats, false, "OLD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first keeps the fault of one row from reaching the next.
    svc.ClearFaults();
    if (c.fails) {
      Fault f;
      f.status = 500;
      svc.SetFault("/api/getversion", f);
    }
    TRestThread th(c.op, clock());
    // Planted values show whether the run cleared them: the good call must end with an empty word,
    // the failing one with its own word, and the statistics call with OLD untouched.
    th._errID = "OLD";
    th._errDes = "old description";
    EXPECT_EQ(th.RunAndWait(), !c.fails);
    EXPECT_EQ(th.getErrID(), c.errID);
    // Compares two truths: the old description may survive exactly when the old word does. The
    // failing call's new text is not fixed here, only printed if the check fails.
    EXPECT_EQ(th.getErrDescr() == "old description", th.getErrID() == "OLD") << th.getErrDescr().toStdString();
  }
}

// A failure raised inside an operation, after its request, ends the run false and leaves what
// that operation names: the error word and the failure's text, the message, or a log line.
TEST_F(RestThreadTest, ARaisedFailureLeavesTheEffectItsOperationNames) {
  // This run must come before the table is used, because the operator's code row sends its cookie
  // name and value along with the code 777111 stored for that account in SetUp. The rows capture
  // it by reference, so it has to live until the loop ends.
  TRestThread waiting(Op::oTestLogin, clock());  // the second factor waits behind this cookie
  waiting._usernameM = "mfa-operator";
  waiting._passwordM = EncryptWithMachineKey("thread-mfa-pass");
  EXPECT_FALSE(waiting.RunAndWait());
  ASSERT_EQ(waiting.getErrID(), "Require2FA");
  const QString encrypted = EncryptWithMachineKey("thread-op-pass");
  enum class Effect { ErrorWord, Message, TokenCheckLog };
  struct Case {
    const char* name;
    Op op;
    std::function<void(TRestThread&)> inputs;
    const char* request;  // the request made before the failure, nullptr: none
    Effect effect;
  } cases[] = {
      {"sign-in", Op::oTestLogin,
       [&](TRestThread& t) {
         t._usernameM = "operator";
         t._passwordM = encrypted;
       },
       "/rest/api/oauth/clogin", Effect::ErrorWord},
      {"operator's code", Op::oOtpTokenMFAOperator,
       [&](TRestThread& t) {
         t._cookieNameRT = waiting.CookieNameRT();
         t._cookieValueRT = waiting.CookieValueRT();
         t._otp = "777111";
       },
       "/rest/api/oauth/mfa/login", Effect::Message},
      {"token check", Op::oGetGroups,
       [&](TRestThread& t) {
         t._usernameM = "operator";
         t._passwordM = encrypted;
         // With a token present the check has to ask the clock for its age before anything is
         // sent, which is why this row expects no request.
         t._TokenRestApiInfo = {QStringLiteral("some-token"), 3600, DTF_FromQDateTime(nowValue)};
       },
       nullptr, Effect::TokenCheckLog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.ClearRequests();
    const QString text = QStringLiteral("clock stopped in ") + QLatin1String(c.name);
    // The clock is the source of the failure: it throws as soon as the operation asks for the
    // time. The first two rows ask only after the service has answered, so one request is
    // recorded. The row's name in the text ties the message or log line to this run.
    TRestThread th(c.op, [text]() -> QDateTime { throw std::runtime_error(text.toStdString()); });
    c.inputs(th);
    EXPECT_FALSE(th.RunAndWait());
    EXPECT_EQ(requestCount(), c.request ? 1u : 0u);
    if (c.request) {
      EXPECT_EQ(requestsTo(c.request), 1u);
    }
    // The three checks together also prove that an effect appears in its own place only, since the
    // other fields must stay empty.
    EXPECT_EQ(th.getErrID(), c.effect == Effect::ErrorWord ? "EXCEPT" : "");
    EXPECT_EQ(th.getErrDescr(), c.effect == Effect::ErrorWord ? text : QString());
    EXPECT_EQ(th.get_msg_err(), c.effect == Effect::Message ? text : QString());
    if (c.effect == Effect::TokenCheckLog) {
      // This row leaves nothing in the thread's error fields, so the log is where the failure can
      // be seen.
      EXPECT_TRUE(WaitForLogText(QStringLiteral("[TRestThread.ControlSessionTokenTH] EX ") + text));
    }
  }
}

TEST_F(RestThreadTest, FailedControlConnectHostLeavesMonitorsAtOneAndPermissionsAtZero) {
  TRestThread th(Op::oControlconnecthost, clock());
  th._id_remote = "999000111";
  th._password_remote = "wrong";
  th._id_target_remote = "111111111";
  // Starting from 7 shows that a failed connection overwrites the monitor count with 1 instead of
  // leaving the caller's value.
  th._num_monitor = 7;
  EXPECT_FALSE(th.RunAndWait());
  EXPECT_EQ(th._num_monitor, 1);
  EXPECT_EQ(th._active_monitor, 1);
  EXPECT_EQ(th._allowonlyviewing, "0");
  EXPECT_EQ(th._notallowaddaddressbook, "0");
  EXPECT_EQ(th.getErrID(), "EXCEPT");
}

TEST_F(RestThreadTest, TokenCheckReusesAValidTokenAndSignsInWhenItRunsOut) {
  const QString encrypted = EncryptWithMachineKey("thread-op-pass");
  // The service knows this token and issued it for an hour, so it would still accept it in each
  // row; whether to sign in again is decided by the thread's own check alone.
  const std::string valid = svc.State().IssueToken("operator", 3600);
  // The seconds left are lifetime minus age: 3600 - 10 = 3590 is reused, while 3600 - 3595 = 5, 5
  // - 0 = 5 and 60 - 61 = -1 lead to a new sign-in. Five seconds left is thus already treated as
  // run out.
  struct Case {
    const char* name;
    int lifetime;
    int age;
    bool signsIn;
  } cases[] = {{"fresh token", 3600, 10, false},
               {"five seconds left", 3600, 3595, true},
               {"lifetime of five seconds", 5, 0, true},
               {"expired", 60, 61, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.ClearRequests();
    TRestThread th(Op::oGetGroups, clock());
    // The account text is the user name and the encrypted password joined by a bar.
    th._tempCurrentMA = "operator|" + encrypted;
    th._usernameM = "operator";  // without _passwordM both come from the account text
    th._TokenRestApiInfo = {QString::fromStdString(valid), c.lifetime, DTF_FromQDateTime(nowValue.addSecs(-c.age))};
    EXPECT_TRUE(th.RunAndWait());
    EXPECT_EQ(requestsTo("/rest/api/oauth/clogin"), c.signsIn ? 1u : 0u);
    ASSERT_NE(th.get_Groups2_0(), nullptr);
    EXPECT_EQ(th.get_Groups2_0()->size(), 1);
    if (c.signsIn) {
      EXPECT_NE(th._TokenRestApiInfo.sToken.toStdString(), valid);
      EXPECT_EQ(th._OperatorInfo.username, "operator");
      // The new token's start comes from the injected clock, so the next age check counts from the
      // same time base.
      EXPECT_EQ(th._TokenRestApiInfo.dToken_start, DTF_FromQDateTime(nowValue));
    }
  }
}

TEST_F(RestThreadTest, TokenCheckTakesTheSavedAccountFromTheUserDatabase) {
  // No account is set on the thread itself, so the check has to fall back to this saved text, in
  // the same bar-separated form.
  GV_UserDB->SetConfigValue("CurrentMA", "operator|" + EncryptWithMachineKey("thread-op-pass"), 0);
  TRestThread th(Op::oGetComputersInGroup, clock());
  th._id_group = "g1";
  EXPECT_TRUE(th.RunAndWait());
  ASSERT_NE(th.get_Computers2_0(), nullptr);
  EXPECT_EQ(th.get_Computers2_0()->at(0)->name, "Desk");
}

TEST_F(RestThreadTest, TwoFactorAccountFailsTheCheckWithItsWordAndCookie) {
  TRestThread th(Op::oGetGroups, clock());
  th._usernameM = "mfa-operator";
  th._passwordM = EncryptWithMachineKey("thread-mfa-pass");
  EXPECT_FALSE(th.RunAndWait());
  // During the token check the word arrives in the message, whereas the plain login operation puts
  // it in the error word. The cookie is kept for the second step, and the groups request must not
  // follow.
  EXPECT_EQ(th.get_msg_err(), "Require2FA");
  EXPECT_EQ(th.CookieNameRT(), "corvane_mfa");
  EXPECT_EQ(requestsTo("/rest/api/groupslite"), 0u);
}

TEST_F(RestThreadTest, FilteredSearchNeedsBothLists) {
  const QString encrypted = EncryptWithMachineKey("thread-op-pass");
  // A null reply keeps the service's normal answer. The other reply has a computers list, though
  // empty, but no second list, and must be refused.
  struct Case {
    const char* reply;
    bool ok;
  } cases[] = {{nullptr, true}, {R"({"computers":[]})", false}};
  for (const auto& c : cases) {
    svc.ClearFaults();
    if (c.reply) {
      Fault f;
      f.rawBody = true;
      f.body = c.reply;
      svc.SetFault("/rest/api/computers", f);
    }
    TRestThread th(Op::oGetFilteredComputers, clock());
    th._usernameM = "operator";
    th._passwordM = encrypted;
    th._filter = "Desk";
    EXPECT_EQ(th.RunAndWait(), c.ok);
  }
}

TEST_F(RestThreadTest, TheCallersEventLoopRunsDuringTheWait) {
  Fault f;
  // The delay keeps the request open long enough for the queued timer to fire, which it can do
  // only if WaitFor processes the caller's events.
  f.delayMs = 300;
  svc.SetFault("/api/getversion", f);
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  TRestThread th(Op::oGetCorvaneLastVersion, clock());
  th.Start();
  EXPECT_TRUE(th.WaitFor(20000));
  EXPECT_TRUE(timerRan);
  EXPECT_TRUE(th.get_result());
  EXPECT_EQ(th._version_info.Major, 4);
}

TEST_F(RestThreadTest, WaitEndsAtItsTimeOutAndDestructionCancelsTheRequest) {
  svc.Apply(60);
  Fault f;
  // The answer would take 30 seconds, so finishing below 15 proves that the destructor did not
  // wait for it.
  f.delayMs = 30000;
  svc.SetFault("/api/getversion", f);
  QElapsedTimer watch;
  watch.start();
  {
    // The inner block ends the thread's life before the stopwatch is read, so the measured time
    // includes the destructor.
    TRestThread th(Op::oGetCorvaneLastVersion, clock());
    th.Start();
    // Running out of time ends only the wait; the operation is still going, as the next check
    // shows.
    EXPECT_FALSE(th.WaitFor(200));
    EXPECT_FALSE(th.Is_terminated());
  }
  EXPECT_LT(watch.elapsed(), 15000);
}

TEST_F(RestThreadTest, SeveralThreadsAtOnce) {
  const QString encrypted = EncryptWithMachineKey("thread-op-pass");
  std::vector<std::unique_ptr<TRestThread>> threads;
  for (int i = 0; i < 12; ++i) {
    // The remainder of i by 4 picks the operation, so twelve threads give three of each kind. All
    // get the same inputs, whether their operation needs them or not.
    const Op op = i % 4 == 0 ? Op::oGetCorvaneLastVersion
                  : i % 4 == 1 ? Op::oWhereIsHost
                  : i % 4 == 2 ? Op::oGetGroups
                               : Op::oGetCoturnURLs;
    auto th = std::make_unique<TRestThread>(op, clock());
    th->_id_target_remote = "111111111";
    th->_pwd_target_remote = "thread-host-pass";
    th->_usernameM = "operator";
    th->_passwordM = encrypted;
    threads.push_back(std::move(th));
  }
  // All threads are started before the first wait; joining the two loops would run them one after
  // another and test nothing at once.
  for (auto& th : threads) th->Start();
  for (auto& th : threads) {
    EXPECT_TRUE(th->WaitFor(30000));
    EXPECT_TRUE(th->get_result()) << static_cast<int>(th->Operation()) << " " << th->getErrDescr().toStdString();
  }
}

}  // namespace
