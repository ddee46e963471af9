// The REST client's frame: failures by table (server down, error statuses, a redirect,
// malformed JSON, a slow server, cancelling, untrusted and trusted certificates), the
// header, body and cookie handling, redirects that must not carry credentials elsewhere,
// and the reply reader's paths.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "CloudTestSupport.h"
#include "JsonPathReader.h"
#include "RestCall.h"
#include "UN_GlobalVars.h"
#include "UN_RestFunction2_0.h"

namespace {

using namespace corvane::test::cloud;
using corvane::test::localservice::AccountRecord;
using corvane::test::localservice::Fault;
using corvane::test::localservice::RecordedRequest;

// Tests what the endpoints have in common: status handling, time-outs, cancelling, certificates,
// redirects and cookies. Each test sets a fault on a path of the local service, or changes the
// settings, then calls an ordinary endpoint and looks at the outcome and at the requests the
// service recorded. No computers or accounts are added in advance; a test that needs one adds it.
class RestFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_IDRemote.set(QStringLiteral("123456789"));
    svc.Apply(10);
  }
  // A client on the auth base carrying a valid bearer token.
  std::unique_ptr<TRestFunctions2_0> accountClient() {
    auto rf = std::make_unique<TRestFunctions2_0>();
    rf->SetHostURL(svc.AuthBase());
    rf->_access_token_rest_api = QString::fromStdString(svc.State().IssueToken("op", 3600));
    return rf;
  }
  LocalServiceFixture svc;
};

TEST_F(RestFrame, ErrorStatusesFailTheRequestAndKeepTheStatusAndItsText) {
  struct Case {
    int status;
    // The description is the client's own wording, not the "nope" in the reply body. Status 418
    // stands for the ones without a text: the description is empty, but the call still fails and
    // the error description is still filled.
    const char* text;
  } cases[] = {{400, "Wrong request or connection error. Please contact support."},
               {401, "Token expired or not enough permissions"},
               {403, "You Do not have sufficient privilege to perform this operation"},
               {404, "Not found"},
               {500, "Generic error"},
               {502, "Failed to connect to the server"},
               {418, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Fault f;
    f.status = c.status;
    f.body = R"({"message":"nope"})";
    svc.SetFault("/rest/api/computers/group/", f);
    auto rf = accountClient();
    EXPECT_EQ(rf->getComputerByGroupID("g1", 0), nullptr);
    EXPECT_EQ(rf->getErrID(), "EXCEPT");
    EXPECT_FALSE(rf->getErrDescr().isEmpty());
    EXPECT_EQ(rf->GetstatusCode(), c.status);
    EXPECT_EQ(rf->GetStatusDescription(), QString::fromUtf8(c.text));
  }
}

TEST_F(RestFrame, ServerDownIsAnExceptionWithoutStatus) {
  // The service is stopped before the call, so there is no answer to take a status from and it
  // stays 0. That tells this failure apart from an error status sent by a running server.
  svc.Service().Stop();
  TRestFunctions2_0 rf;
  rf.SetHostURL(svc.ApiBase());
  EXPECT_FALSE(rf.GetCoturn());
  EXPECT_EQ(rf.getErrID(), "EXCEPT");
  EXPECT_EQ(rf.GetstatusCode(), 0);
}

TEST_F(RestFrame, MalformedJsonAndMissingMembersEndInTheExceptionBranch) {
  struct Case {
    // The first two bodies are not JSON; the third is valid but lacks members that GetCoturn
    // reads. All of them arrive with status 200, so the status alone does not show that a call
    // worked.
    const char* body;
  } cases[] = {{"{not json"}, {"<html>hello</html>"}, {R"({"host_ws_ip":"1.2.3.4"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Fault f;
    f.rawBody = true;
    f.body = c.body;
    svc.SetFault("/api/computers/getcoturn", f);
    TRestFunctions2_0 rf;
    rf.SetHostURL(svc.ApiBase());
    EXPECT_FALSE(rf.GetCoturn());
    EXPECT_EQ(rf.getErrID(), "EXCEPT");
    EXPECT_EQ(rf.GetstatusCode(), 200);
  }
}

// A reply that fails while it is read: the endpoint answers with what it had read, the error
// word "EXCEPT" and the failure's text, which it also logs where it logs; the next good reply
// clears them.
TEST_F(RestFrame, AReplyFailingWhileReadIsAnsweredWithWhatWasReadAndTheFailure) {
  struct Case {
    const char* name;
    const char* path;
    const char* badReply;
    std::function<void(TRestFunctions2_0&)> onBad;
    const char* error;    // the failure's text, or its start
    const char* logLine;  // the endpoint's line before that text, nullptr: none
    const char* goodReply;
    std::function<void(TRestFunctions2_0&)> onGood;
  } cases[] = {
      {"ICE servers, the third repeats the first", "/restapi/iceservers",
       R"({"iceservers":[{"id":"s1","url":"turn:a"},{"id":"s2","url":"stun:b"},{"id":"s1","url":"turn:c"}]})",
       [](TRestFunctions2_0& rf) {
         // The third server has the id of the first. Reading stops there and keeps what it had:
         // "s1" still points to "turn:a" and not to "turn:c", and "s2" is in the result too.
         const auto dict = rf.GetCoturnURLs();
         ASSERT_NE(dict, nullptr);
         ASSERT_EQ(dict->size(), 2u);
         EXPECT_EQ(dict->at("s1").URL, "turn:a");
         EXPECT_EQ(dict->at("s2").URL, "stun:b");
       },
       "duplicate ICE server id 's1'", nullptr, R"({"iceservers":[{"id":"s1","url":"turn:a"}]})",
       [](TRestFunctions2_0& rf) { EXPECT_EQ(rf.GetCoturnURLs()->size(), 1u); }},
      {"where the host is, not JSON", "/api/computers/whereisthehost", "{\"id_remote\":\"111111111\",",
       [](TRestFunctions2_0& rf) {
         EXPECT_FALSE(rf.WhereIsHost("111111111", "p", "g", "", ""));
         EXPECT_EQ(rf.RemotePcID(), "");
       },
       "reply is not JSON: ", "[TRestFunctions2_0.WhereIsHost] EX ", R"({"id_remote":"111111111"})",
       [](TRestFunctions2_0& rf) { EXPECT_TRUE(rf.WhereIsHost("111111111", "p", "g", "", "")); }},
      // Its answer is still whether the ID asked for is the one read: none was, like the empty ID.
      {"where the empty ID is, not JSON", "/api/computers/whereisthehost", "<html>busy</html>",
       [](TRestFunctions2_0& rf) { EXPECT_TRUE(rf.WhereIsHost("", "p", "g", "", "")); }, "reply is not JSON: ",
       "[TRestFunctions2_0.WhereIsHost] EX ", R"({"id_remote":""})",
       [](TRestFunctions2_0& rf) { EXPECT_TRUE(rf.WhereIsHost("", "p", "g", "", "")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One client serves both the bad and the good reply, because the second half of the case is
    // about old error values being cleared.
    TRestFunctions2_0 rf;
    rf.SetHostURL(svc.ApiBase());
    Fault f;
    f.rawBody = true;
    f.body = c.badReply;
    svc.SetFault(c.path, f);
    c.onBad(rf);
    EXPECT_EQ(rf.getErrID(), "EXCEPT");
    // The error text is compared by its beginning, since for malformed JSON more text follows the
    // fixed part.
    EXPECT_TRUE(rf.getErrDescr().startsWith(QLatin1String(c.error))) << rf.getErrDescr().toStdString();
    if (c.logLine) {
      // Waits because the log line may be written after the call has returned. It has to be
      // checked before the good reply is fetched, as that reply empties the error description used
      // here.
      EXPECT_TRUE(WaitForLogText(QLatin1String(c.logLine) + rf.getErrDescr()));
    }
    f.body = c.goodReply;
    svc.SetFault(c.path, f);
    c.onGood(rf);
    EXPECT_EQ(rf.getErrID(), "");
    EXPECT_EQ(rf.getErrDescr(), "");
  }
}

TEST_F(RestFrame, RedirectIsNotFollowedWhereTheEndpointDoesNotAskForIt) {
  Fault f;
  // Points to an address on the same service, so a redirect that was followed by mistake would
  // show up among the recorded requests.
  f.redirectTo = svc.ApiBase().toStdString() + "/api/whois";
  svc.SetFault("/api/computers/getcoturn", f);
  TRestFunctions2_0 rf;
  rf.SetHostURL(svc.ApiBase());
  EXPECT_FALSE(rf.GetCoturn());
  EXPECT_EQ(rf.getErrID(), "EXCEPT");
  EXPECT_EQ(rf.GetstatusCode(), 302);
  for (const auto& r : svc.Requests()) EXPECT_NE(r.path, "/api/whois");
}

TEST_F(RestFrame, ARedirectLocationIsKeptAsTheServerWroteIt) {
  // A relative location stays relative in the record; the request still goes to the resolved address.
  svc.ClearRequests();
  Fault f;
  f.redirectTo = "/landing?x=1";
  svc.SetFault("/rest/api/oauth/clogin", f);
  auto rf = accountClient();
  EXPECT_FALSE(rf->TestLogin("op", "pw-relative-redirect"));
  EXPECT_EQ(rf->RedirectUrlRF().toStdString(), "/landing?x=1");
  const auto reqs = svc.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().path, "/landing");
  EXPECT_EQ(reqs.back().method, "GET");
}

TEST_F(RestFrame, FollowedRedirectBecomesGetAndKeepsCredentialsOnlyOnTheSameOrigin) {
  struct Case {
    std::string host;
    bool credentialsKept;
  } cases[] = {{"127.0.0.1", true}, {"localhost", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    svc.ClearRequests();
    const std::string location = "https://" + c.host + ":" + std::to_string(svc.Port()) + "/landing";
    Fault f;
    f.redirectTo = location;
    svc.SetFault("/rest/api/oauth/clogin", f);
    auto rf = accountClient();
    ASSERT_NE(rf->getOnlyGroups(0, 0), nullptr);  // sets the bearer, which stays set
    rf->_cookieNameRF = "kept";
    EXPECT_FALSE(rf->TestLogin("op", "pw-redirect-secret"));
    EXPECT_EQ(rf->RedirectUrlRF().toStdString(), location);
    const auto reqs = svc.Requests();
    // At least three requests: the group list, the login and the landing page. The last two are
    // the redirect pair, which is why the login is taken from the place before the end.
    ASSERT_GE(reqs.size(), 3u);
    const RecordedRequest& first = reqs[reqs.size() - 2];
    const RecordedRequest& landing = reqs.back();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(landing.path, "/landing");
    EXPECT_EQ(landing.method, "GET");
    // The login body held the password, so the following GET must go out without it, on the same
    // origin as well.
    EXPECT_TRUE(landing.body.empty());
    // Confirms that there was a token to lose. Without it, its absence on the landing request
    // would prove nothing.
    EXPECT_FALSE(HeaderOf(first, "Authorization").empty());
    EXPECT_EQ(!HeaderOf(landing, "Authorization").empty(), c.credentialsKept);
  }
}

TEST_F(RestFrame, SlowServerEndsAtTheTimeOut) {
  // One second against a reply delayed by 20: if the call ends within 6 seconds, the time-out
  // ended it and not the answer. The gap leaves room for a slow machine.
  svc.Apply(1);
  Fault f;
  f.delayMs = 20000;
  svc.SetFault("/api/computers/getcoturn", f);
  TRestFunctions2_0 rf;
  rf.SetHostURL(svc.ApiBase());
  QElapsedTimer watch;
  watch.start();
  EXPECT_FALSE(rf.GetCoturn());
  EXPECT_LT(watch.elapsed(), 6000);
  EXPECT_EQ(rf.getErrID(), "EXCEPT");
}

TEST_F(RestFrame, CancelFlagEndsARequestInProgress) {
  // The time-out of 60 seconds and the delay of 30 both lie well beyond the 10 seconds allowed
  // after cancelling, so an earlier end can be put down to the flag.
  svc.Apply(60);
  Fault f;
  f.delayMs = 30000;
  svc.SetFault("/api/computers/getcoturn", f);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  TRestFunctions2_0 rf;
  rf.SetHostURL(svc.ApiBase());
  rf.SetCancelFlag(cancel);
  std::atomic<bool> done{false};
  // A plain bool is enough although another thread writes it, because it is read after join, which
  // orders the two accesses.
  bool result = true;
  std::thread worker([&] {
    result = rf.GetCoturn();
    done = true;
  });
  // Wait until the request has reached the server, then cancel.
  for (int i = 0; i < 2000 && svc.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QElapsedTimer watch;
  watch.start();
  cancel->store(true);
  worker.join();
  EXPECT_LT(watch.elapsed(), 10000);
  EXPECT_FALSE(result);
  EXPECT_EQ(rf.getErrID(), "EXCEPT");
}

TEST_F(RestFrame, CertificatesAreValidatedAgainstTheCaFile) {
  struct Case {
    const char* name;
    bool withCa;
    bool otherCa;
    bool accepted;
  } cases[] = {{"system store only", false, false, false},
               {"another CA", true, true, false},
               {"the service's CA", true, false, true}};
  QTemporaryDir dir;
  const QString otherCa = dir.path() + "/other.pem";
  ASSERT_TRUE(corvane::test::localservice::MakeTestPki("Other CA").WriteCaPem(otherCa.toStdString()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRestSettings s = svc.Settings(10);
    // Three settings: no file leaves the system's certificates, the other file is a valid
    // authority that did not issue the service's certificate, and the last is the right one. The
    // second shows that naming a CA file is not enough by itself.
    s.CaFile = !c.withCa ? QString() : (c.otherCa ? otherCa : svc.CaFile());
    // These settings are given to the client directly instead of being applied for the whole
    // program, so each row has its own.
    TRestFunctions2_0 rf(std::make_shared<const TRestSettings>(s));
    rf.SetHostURL(svc.ApiBase());
    QString id;
    const bool ok = rf.GetLastVersion();
    EXPECT_EQ(ok, c.accepted);
    EXPECT_EQ(rf.getErrID().isEmpty(), c.accepted) << rf.getErrDescr().toStdString();
  }
}

TEST_F(RestFrame, FromHeaderCarriesTheIdKnownAtCreation) {
  struct Case {
    const char* id;
    const char* from;
  } cases[] = {{"123456789", "Corvane Remote 123456789"},
               // sent as "Corvane Remote "; HTTP drops the blank at the end of a header value
               {"", "Corvane Remote"}};
  for (const auto& c : cases) {
    svc.ClearRequests();
    GV_IDRemote.set(QString::fromUtf8(c.id));
    TRestFunctions2_0 rf;
    GV_IDRemote.set(QStringLiteral("999999999"));  // later changes do not reach the object
    rf.SetHostURL(svc.ApiBase());
    EXPECT_TRUE(rf.GetLastVersion());
    const auto reqs = svc.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(HeaderOf(reqs[0], "From"), c.from);
    EXPECT_EQ(HeaderOf(reqs[0], "Content-Type"), "application/json");
  }
}

TEST_F(RestFrame, OnlyTheLastCookieOfTheReplyIsKept) {
  AccountRecord a;
  a.username = "twofactor";
  a.password = "pw-cookie-secret-1";
  a.requires2fa = true;
  a.otpCode = "482913";
  svc.AddAccount(a);
  TRestFunctions2_0 rf;
  rf.SetHostURL(svc.AuthBase());
  // The right password still gives false, because the account asks for a second factor. The error
  // word "Require2FA" tells the caller to go on with a code.
  EXPECT_FALSE(rf.TestLogin("twofactor", "pw-cookie-secret-1"));
  EXPECT_EQ(rf.getErrID(), "Require2FA");
  EXPECT_EQ(rf.getErrDescr(), "Require2FA");
  EXPECT_EQ(rf.CookieNameRF(), "corvane_mfa");  // the service sends "lang" first
  EXPECT_FALSE(rf.CookieValueRF().isEmpty());
}

TEST_F(RestFrame, ReportLogErrorSendsValidJsonHoldingTheReportsAsText) {
  TRestFunctions2_0 rf;
  rf.SetHostURL(svc.AuthBase());
  // The quotes inside the text have to survive two levels of encoding, once in the report list and
  // once more when that list becomes a string in the body.
  rf.SetList(std::make_shared<nlohmann::ordered_json>(
      nlohmann::ordered_json::parse(R"([{"id":"1","text":"a \"quoted\" line"}])")));
  EXPECT_TRUE(rf.ReportLogError());
  const auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto body = nlohmann::ordered_json::parse(reqs[0].body);
  ASSERT_TRUE(body["crashreports"].is_string());
  // A second parse is needed because the first one yields the list as text. Reading the original
  // sentence back shows that the escaping was right at both levels.
  EXPECT_EQ(nlohmann::ordered_json::parse(body["crashreports"].get<std::string>())[0]["text"], "a \"quoted\" line");
}

// A request's outcome: its answer, or the text of the std::exception it raised; anything else
// it raises goes on to the caller's boundary.
TEST(RestCall, TheAnswerOrTheRaisedFailureBecomesTheResult) {
  struct Case {
    const char* name;
    std::function<bool()> call;
    bool ok;
    const char* error;
    // Separates two kinds of failure: a call that returns false is Refused and has no text, while
    // one that throws is Raised and carries the exception's text.
    TRestErrorKind kind;
  } cases[] = {
      {"success", [] { return true; }, true, "", TRestErrorKind::None},
      {"refusal", [] { return false; }, false, "", TRestErrorKind::Refused},
      {"raised", []() -> bool { throw std::out_of_range("JSON path not found: $.id"); }, false,
       "JSON path not found: $.id", TRestErrorKind::Raised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRestResult r = RunRestCall(c.call);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.Raised(), c.kind == TRestErrorKind::Raised);
  }
  struct NotAStdException {};
  EXPECT_THROW(RunRestCall([]() -> bool { throw NotAStdException{}; }), NotAStdException);
}

TEST(RestRedaction, SecretMembersAreMaskedAtEveryDepth) {
  const QString out = RedactJsonBody(
      R"({"id_remote":"1","password_remote":"p1","inner":{"token":"t1","crc":"c1"},"list":[{"totp_code":"123"}],"hashed_password":""})");
  // Members keep their order and harmless ones their values. An empty secret stays empty and is
  // not masked, so a log still shows that nothing was given.
  EXPECT_EQ(out.toStdString(),
            R"({"id_remote":"1","password_remote":"***","inner":{"token":"***","crc":"***"},"list":[{"totp_code":"***"}],"hashed_password":""})");
  // Text that is not JSON has no members to pick out, so all of it is withheld.
  EXPECT_EQ(RedactJsonBody("password=1"), "<not logged>");
}

TEST(JsonPathReader, PathsReadMembersElementsAndTexts) {
  corvane::cloud::JsonPathReader r;
  r.Parse(R"({"b":1,"a":"x\/y","n":null,"t":true,"list":[{"id":"e0"},{"id":"e1"}],"o":{"k":"v"}})");
  struct Case {
    // An index may follow the name directly or after a dot, as in "$.list[1].id" and
    // "$.list.[0].id". A path that goes on below a text value, such as "$.a.x", does not exist.
    const char* path;
    bool exists;
    // Every kind of value can be read as text: the number 1 gives "1", null gives "null", an
    // object gives its compact JSON, and the escaped slash in "x\/y" is resolved to "x/y".
    const char* text;
  } cases[] = {{"$.a", true, "x/y"},          {"$.b", true, "1"},          {"$.n", true, "null"},
               {"$.t", true, "true"},         {"$.list[1].id", true, "e1"}, {"$.list.[0].id", true, "e0"},
               {"$.list[2].id", false, ""},   {"$.missing", false, ""},    {"$.o.k", true, "v"},
               {"$.o", true, R"({"k":"v"})"}, {"$.a.x", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Has and Text must agree: wherever Has is false, Text throws std::out_of_range and does not
    // return empty text, so optional members have to be tested first.
    EXPECT_EQ(r.Has(c.path), c.exists);
    if (c.exists) EXPECT_EQ(r.Text(c.path).toStdString(), c.text);
    else EXPECT_THROW(r.Text(c.path), std::out_of_range);
  }
  // "$." stands for the root, whose six members are b, a, n, t, list and o; nested ones are not
  // counted. For an array the count is its number of elements.
  EXPECT_EQ(r.ChildCount("$."), 6);
  EXPECT_EQ(r.ChildCount("$.list"), 2);
  // Parsing again replaces the earlier content, so one reader can be used for several replies.
  r.Parse("{}");
  EXPECT_EQ(r.ChildCount("$."), 0);
  EXPECT_THROW(r.Parse("{oops"), std::invalid_argument);
}

}  // namespace
