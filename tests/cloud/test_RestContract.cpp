// Every endpoint against the local service, by table: verb, exact request target, headers,
// body member order and the reply read into the result. A second table feeds canned replies
// to the endpoints to show how each reads the members it is given.

#include <gtest/gtest.h>

#include <limits>

#include <functional>

#include "CloudTestSupport.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_RestFunction2_0.h"

namespace {

using namespace corvane::test::cloud;
using corvane::test::localservice::AccountRecord;
using corvane::test::localservice::ComputerRecord;
using corvane::test::localservice::Fault;
using json = nlohmann::ordered_json;

// Base picks which service address the client is pointed at before the call: Api takes
// svc.ApiBase(), Auth takes svc.AuthBase(). A case may still change the address itself, as the MFA
// operator login does between its two requests.
enum class Base { Api, Auth };
// Names the token that must appear in the Authorization header: None means the header is absent or
// empty, Access the value put in _access_token_rest_api, Token the value given to setToken. The
// client holds both at once, so this column states which of them an endpoint draws on.
enum class Bearer { None, Access, Token };

// One row of the endpoint table. The expected values describe the last request the call makes, so
// a call may send preparing requests first, as long as the endpoint under test comes last.
struct ContractCase {
  const char* name;
  Base base;
  // Returns true when the endpoint behaved as expected, which is not the same as the endpoint
  // returning true: the Whois row returns true when the lookup is refused with the right error
  // word. Assertions on values local to the call sit inside it.
  std::function<bool(TRestFunctions2_0&)> call;  // the endpoint's success
  const char* method;
  const char* target;  // "{port}" stands for the service's port where a target names it
  const char* body;    // exact body, nullptr for none
  Bearer bearer;
  bool cookie;
  // Runs after the request has been compared and receives the same client, so it can look at the
  // values the reply left there. A nullptr makes an empty function, which run skips.
  std::function<void(TRestFunctions2_0&)> check;
};

// Shared ground for both tables. SetUp fills a local service with three computers, two accounts
// and the lists the endpoints read; run then sends one contract row through a new client and
// compares the recorded request. The canned-reply test uses the same service but puts a fixed
// answer in front of an endpoint. Many expected values in the rows come from the records below, so
// a change here has to be carried into the rows.
class RestContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before a client is created, because the client takes the ID for its From
    // header at construction. The same number marks this computer in the LAN list, where it is
    // left out.
    GV_IDRemote.set(QStringLiteral("999000111"));
    GV_BetaChannel = false;
    svc.Apply(10);
    ComputerRecord a;
    a.id_remote = "111111111";
    a.password = "host-pass-111";
    a.guid = "guid-A";
    a.record_id = "rec-A";
    a.device_guid = "dev-guid";
    a.computer_name = "PC-A";
    a.ipaddress_lan = "192.168.1.10";
    // This record keeps its guid and its record_id apart: UpdateHost sends and reads back
    // "guid-A", while WhereIsHost and ControlConnecthost report "rec-A" as the host's guid. Equal
    // values would hide a mix-up.
    svc.AddComputer(a);
    ComputerRecord b;
    b.id_remote = "222222222";
    b.password = "host-pass-222";
    b.guid = "guid-B";
    b.device_guid = "dev-guid";
    b.mfa = true;
    b.mfaCode = "654321";
    b.state = "0";
    b.ipaddress_lan = "192.168.1.20";
    // The second host covers the opposite cases: it has MFA with the code 654321, which
    // RequestOtpTokenMFA sends, and the state "0", which HostInHistoryStatus shows as
    // "222222222=0". Its address shares the 192.168.1 network with the others, so the LAN list can
    // count it.
    svc.AddComputer(b);
    ComputerRecord self;
    self.id_remote = "999000111";
    self.password = "own-pass-999";
    self.ipaddress_lan = "192.168.1.30";
    self.device_guid = "dg";  // proves its calls
    svc.AddComputer(self);
    AccountRecord op;
    op.username = "operator";
    op.password = "op-pass-1";
    svc.AddAccount(op);
    AccountRecord mfa;
    mfa.username = "mfa-operator";
    mfa.password = "op-pass-2";
    mfa.requires2fa = true;
    mfa.otpCode = "135790";
    svc.AddAccount(mfa);
    svc.State().Locked([](corvane::test::localservice::ServiceData& d) {
      d.groups = json::parse(R"([{"id_group":"g1","name_group":"Office","computers":[
          {"id_remote":"111111111","name":"Desk","pc_name":"PC-A","status":1,"is_protected":1}]}])");
      // Two pairs of members compete here on purpose: phone_number "1" against phone_number_group
      // "2", and computer_descr "d1" against description "d2". The getGroupsDetail row expects "2"
      // and "d2", so reading the wrong member of a pair shows up at once.
      d.groupsDetail = json::parse(R"([{"id_group":"g1","name_group":"Office","phone_number":"1","phone_number_group":"2",
          "computers":[{"id_computer":"c1","pc_name":"PC-A","name":"Desk","computer_descr":"d1","description":"d2",
          "is_host_connected":1,"custom_password":null}]}])");
      // This computer gave the password of 111111111: it may read that host's facts.
      d.grants["111111111|999000111"] = std::numeric_limits<int64_t>::max();
      d.iceServers = json::array();
      // The password is stored scrambled and the row expects the plain "ice-pass-1", so the client
      // has to undo the scrambling. The second server carries just an id and a url, which shows
      // that the other members may be missing and that its password then reads as empty text.
      d.iceServers.push_back(json{{"id", "s1"}, {"url", "turn:127.0.0.1"}, {"port", "3478"}, {"tipo", "turn"},
                                  {"transport", "udp"}, {"username", "u1"},
                                  {"cr_password", ScrambleToHex("ice-pass-1").toStdString()}});
      d.iceServers.push_back(json{{"id", "s2"}, {"url", "stun:127.0.0.1"}});
      // Numbers and flags are sent as text, and the client has to convert them: "true" becomes a
      // bool, "3" the number 3, and the two dates become values that can be compared.
      d.marketing = json::parse(R"([{"id":"m1","version_remote_start":"4.0","version_remote_end":"5.0",
          "dt_start_utc":"2026-01-01 08:00:00","dt_end_utc":"2026-12-31 20:00:00","enabled":"true","url":"https://x/m1",
          "message_type":"1","event_code":"E","priority":"2","scheduling":"daily","receiver_type":"1","occurrences":"3"}])");
      // GetCoturn needs more than a part of these members: a reply holding host_ws_ip alone ends
      // in the error word "EXCEPT", as the tests of the REST client's frame show.
      d.coturn = json{{"host_ws_ip", "127.0.0.1"}, {"host_ws_port", "8443"}, {"stun_ip", "127.0.0.2"},
                      {"stun_port", "3478"}, {"stun_pwd", "sp"}, {"stun_user", "su"}, {"turn_ip", "127.0.0.3"},
                      {"turn_port", "3479"}, {"turn_pwd", "tp"}, {"turn_user", "tu"}};
    });
    RegisterSecret("ice-pass-1");
  }

  // Sends one row and checks the request and the result. Recorded requests are cleared first, but
  // the service itself keeps its state from row to row, so values such as the statistics IDs
  // depend on the order of the table.
  void run(const ContractCase& c) {
    SCOPED_TRACE(c.name);
    svc.ClearRequests();
    // A new client for each row matters because a bearer, once an endpoint has set it, stays on
    // the client for later requests. With a shared client, rows that expect no Authorization
    // header could receive one left by an earlier row.
    TRestFunctions2_0 rf;
    rf.SetHostURL(c.base == Base::Api ? svc.ApiBase() : svc.AuthBase());
    // Two tokens are issued for the same account and placed in different fields, so the
    // Authorization header reveals which field the endpoint used. Both are present even in rows
    // that expect no bearer, which shows that holding a token does not cause it to be sent.
    const std::string access = svc.State().IssueToken("operator", 3600);
    const std::string token = svc.State().IssueToken("operator", 3600);
    rf._access_token_rest_api = QString::fromStdString(access);
    rf.setToken(QString::fromStdString(token));
    // A failed expectation here does not end the function, so the request is still compared and
    // the report shows both the client's error and any difference in what was sent.
    EXPECT_TRUE(c.call(rf)) << rf.getErrID().toStdString() << " " << rf.getErrDescr().toStdString();
    const auto reqs = svc.Requests();
    // Taking back() of an empty list is undefined, hence the hard stop. It leaves run alone: the
    // loop in the test goes on with the next row.
    ASSERT_FALSE(reqs.empty());
    const auto& r = reqs.back();
    std::string target = c.target;
    const size_t at = target.find("{port}");
    if (at != std::string::npos) target.replace(at, 6, std::to_string(svc.Port()));
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(HeaderOf(r, "From"), "Corvane Remote 999000111");
    EXPECT_EQ(HeaderOf(r, "Content-Type"), "application/json");
    // The body is compared as text and not as parsed JSON, so member order, the absence of blanks
    // and numbers sent as quoted text are all part of the contract. A row with nullptr demands an
    // empty body.
    if (c.body) EXPECT_EQ(r.body, c.body);
    else EXPECT_EQ(r.body, "");
    const std::string auth = HeaderOf(r, "Authorization");
    switch (c.bearer) {
      case Bearer::None: EXPECT_EQ(auth, ""); break;
      case Bearer::Access: EXPECT_EQ(auth, "Bearer " + access); break;
      case Bearer::Token: EXPECT_EQ(auth, "Bearer " + token); break;
    }
    // Compares presence alone: a cookie must be there or must be missing. Its value is decided by
    // the service at run time, so it is printed on a mismatch but not compared.
    EXPECT_EQ(!HeaderOf(r, "Cookie").empty(), c.cookie) << HeaderOf(r, "Cookie");
    if (c.check) c.check(rf);
  }

  // The test framework builds a new fixture object for each test, so the two tables do not see
  // each other's records or faults. Rows inside one table do share this service.
  LocalServiceFixture svc;
};

// Rows run from top to bottom against one service. Add a row that opens statistics, or move one,
// and the "stat-1" and "stat-2" numbering below shifts; the other expectations mostly rest on the
// records from SetUp.
TEST_F(RestContract, EveryEndpoint) {
  const ContractCase cases[] = {
      {"getID", Base::Api,
       [](TRestFunctions2_0& rf) {
         // The new ID comes back through the last argument, while id_remote goes out empty. The
         // length is checked and not the value, since the service chooses the number.
         QString id;
         const bool ok = rf.getID("u", "IT", "10.0.0.5", "6.1", "Linux 6.1", "pc", "descr", "org", "it", id);
         EXPECT_EQ(id.size(), 9);
         return ok;
       },
       "POST", "/api/computers/first",
       R"({"id_remote":"","username":"u","country":"IT","ipaddress_lan":"10.0.0.5","os_version_number":"6.1","os_version_full":"Linux 6.1","computer_name":"pc","computer_descr":"descr","organization_name":"org","language":"it"})",
       Bearer::None, false, nullptr},
      {"UpdateHost", Base::Api,
       [](TRestFunctions2_0& rf) {
         // The ID is the last argument but the first member of the body, and the user name next to
         // it lands in the middle. With so many text arguments in a row, the exact body is what
         // catches two of them being swapped.
         QString id = "111111111";
         return rf.UpdateHost("host-pass-111", "IT", "it", "4.8.0.1", "6.1", "Linux", "PC-A", "1", "1920", "1080",
                              "192.168.1.10", "descr", "org", "guid-A", "ma", "W", "dev-guid", "0", "user", id);
       },
       "POST", "/api/computers/updatehost",
       R"({"id_remote":"111111111","password_remote":"host-pass-111","country":"IT","language":"it","version_remote":"4.8.0.1","os_version_number":"6.1","os_version_full":"Linux","computer_name":"PC-A","username":"user","service":"1","screen_width":"1920","screen_height":"1080","ipaddress_lan":"192.168.1.10","computer_descr":"descr","organization_name":"org","remote_guid":"guid-A","masteraccountid":"ma","device":"W","device_guid":"dev-guid","is_onbook":"0"})",
       Bearer::None, false, [](TRestFunctions2_0& rf) { EXPECT_EQ(rf.getRemoteGuid(), "guid-A"); }},
      {"WhereIsHost", Base::Api,
       [](TRestFunctions2_0& rf) { return rf.WhereIsHost("111111111", "host-pass-111", "dev-guid", "", ""); },
       "POST", "/api/computers/whereisthehost",
       R"({"id_remote":"111111111","password_remote":"host-pass-111","id_computer":"dev-guid","hashed_password":"","token":""})",
       Bearer::None, false,
       [](TRestFunctions2_0& rf) {
         EXPECT_EQ(rf.RemotePcGuId(), "rec-A");
         EXPECT_EQ(rf.RemotePcID(), "111111111");
         EXPECT_EQ(rf.GetHostDevice(), "W");
         EXPECT_EQ(rf.getErrID(), "");
       }},
      {"ControlConnecthost", Base::Api,
       [](TRestFunctions2_0& rf) {
         // The calling computer comes first, with its own ID and password, and the host to reach
         // is the third argument. The caller must be on record with the device guid "dg", which is
         // why SetUp adds this computer as well.
         return rf.ControlConnecthost("999000111", "own-pass-999", "111111111", "1", "4.8.0.1", "IT", "it", "10.0.0.9",
                                      "6.1", "Linux", "me", "my descr", "my org", "W", "dg", "rg", "ma", "user", "u1");
       },
       "POST", "/api/computers/controlconnecthost",
       R"({"id_remote":"999000111","password_remote":"own-pass-999","gateway_id":"1","target_host_id":"111111111","version_remote":"4.8.0.1","country":"IT","language":"it","ipaddress_lan":"10.0.0.9","os_version_number":"6.1","os_version_full":"Linux","computer_name":"me","computer_descr":"my descr","organization_name":"my org","device":"W","device_guid":"dg","remote_guid":"rg","master_account_id":"ma","username":"user","id_user":"u1"})",
       Bearer::None, false,
       [](TRestFunctions2_0& rf) {
         EXPECT_EQ(rf.GetComputerName(), "PC-A");  // "pcsett_name" is null there
         // 8589934592 is 2 to the power of 33, which does not fit in 32 bits, so this also shows
         // that the memory size is read and kept as a 64-bit number.
         EXPECT_EQ(rf.GetPCRam(), 8589934592LL);
         EXPECT_EQ(rf.GetNumMonitor(), 2);
         EXPECT_TRUE(rf.GetServiceInstalled());
         EXPECT_EQ(rf.GetHostGuid(), "rec-A");
         EXPECT_FALSE(rf.getIdSession().isEmpty());
       }},
      {"ControlDisconnectHost", Base::Api,
       [](TRestFunctions2_0& rf) { return rf.ControlDisconnectHost("999000111", "rg", "111111111", "42", "sess-1"); },
       "POST", "/api/controldisconnecthost",
       R"({"id_remote":"999000111","guid_remote":"rg","target_host_id":"111111111","effective_time":"42","session_id":"sess-1"})",
       Bearer::None, false, nullptr},
      {"SetStats", Base::Api,
       [](TRestFunctions2_0& rf) {
         return rf.SetStats("1", "2", "host", "udp", "10.0.0.1", "1.1.1.1", "3", "4", "srflx", "tcp", "10.0.0.2",
                            "2.2.2.2", "u1");
       },
       "POST", "/rest/api/connectionstats",
       R"({"id_remote_host":"1","guid_remote_host":"2","candidate_type_host":"host","candidate_protocol_host":"udp","candidate_ip_host":"10.0.0.1","ip_wan_host":"1.1.1.1","id_remote_control":"3","guid_remote_control":"4","candidate_type_control":"srflx","candidate_ip_control":"10.0.0.2","candidate_protocol_control":"tcp","ip_wan_control":"2.2.2.2","id_user":"u1"})",
       Bearer::None, false, [](TRestFunctions2_0& rf) { EXPECT_FALSE(rf.GetIdStats().isEmpty()); }},
      {"EndStats", Base::Api,
       [](TRestFunctions2_0& rf) {
         // Opens a record first because EndStats has to name an existing one, and its ID becomes
         // the last part of the address. This makes two requests; run compares the second, the
         // PUT.
         EXPECT_TRUE(rf.SetStats("", "", "", "", "", "", "", "", "", "", "", "", ""));
         EXPECT_EQ(rf.GetIdStats(), "stat-2");  // the SetStats case opened stat-1
         return rf.EndStats(rf.GetIdStats());
       },
       "PUT", "/rest/api/connectionstats/stat-2", nullptr, Bearer::None, false, nullptr},
      // Without an operator's token the service tells nothing about a computer.
      {"Whois", Base::Api,
       [](TRestFunctions2_0& rf) { return !rf.Whois(" 111 111 111 ") && rf.getErrID() == "NOTFOU,D"; }, "POST",
       "/api/whois", R"({"id_remote":"111111111"})", Bearer::None, false,
       [](TRestFunctions2_0& rf) { EXPECT_EQ(rf.GetIpaddressLan(), ""); }},
      {"GetCoturn", Base::Api, [](TRestFunctions2_0& rf) { return rf.GetCoturn(); }, "POST", "/api/computers/getcoturn",
       nullptr, Bearer::None, false,
       [](TRestFunctions2_0& rf) {
         EXPECT_EQ(rf.GetHostWSPort(), "8443");
         EXPECT_EQ(rf.GetTurnUser(), "tu");
       }},
      {"GetCoturnURLs", Base::Api,
       [](TRestFunctions2_0& rf) {
         // The result is keyed by server id, and at() throws if a key is missing. The encoded
         // blank at the end of the expected address is part of the exact target the client sends.
         const auto d = rf.GetCoturnURLs();
         EXPECT_EQ(d->size(), 2u);
         EXPECT_EQ(d->at("s1").password, "ice-pass-1");
         EXPECT_EQ(d->at("s1").port, 3478);
         EXPECT_EQ(d->at("s1").Trasport, "udp");
         EXPECT_EQ(d->at("s2").password, "");
         return rf.getErrID().isEmpty();
       },
       "GET", "/restapi/iceservers%20", nullptr, Bearer::None, false, nullptr},
      {"HostInHistoryStatus", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // The separator between the IDs travels as %7C. The answer lists "id=state" in the order
         // asked; the larger ID is put first, so a list sorted by ID would fail the comparison.
         const auto list = rf.HostInHistoryStatus("222222222|111111111");
         EXPECT_EQ(*list, QStringList({"222222222=0", "111111111=1"}));
         return rf.getErrID().isEmpty();
       },
       "PUT", "/rest/api/computers/isonline?id_list=222222222%7C111111111", nullptr, Bearer::Token, false, nullptr},
      {"RequestOtpTokenMFA", Base::Api,
       [](TRestFunctions2_0& rf) { return !rf.RequestOtpTokenMFA("dev-guid", "222222222", "654321").isEmpty(); },
       "POST", "/restapi/computers/auth/mfa/check",
       R"({"id_pc":"dev-guid","id_remote":"222222222","validation_totp":"654321"})", Bearer::None, false, nullptr},
      {"RequestEnableMFA", Base::Api,
       [](TRestFunctions2_0& rf) {
         const QString uri = rf.RequestEnableMFA("dev-guid", "111111111");
         EXPECT_TRUE(uri.startsWith("otpauth://"));
         return !uri.isEmpty();
       },
       "POST", "/restapi/computers/auth/mfa", R"({"id_pc":"dev-guid","id_remote":"111111111"})", Bearer::None, false,
       [](TRestFunctions2_0& rf) { EXPECT_EQ(rf.CookieNameRF(), "corvane_mfa"); }},
      {"sendEnableMFA", Base::Api,
       [](TRestFunctions2_0& rf) {
         // The first step has to come before the second on the same client: its reply sets the
         // cookie, and sendEnableMFA names neither computer nor ID in its body. The row therefore
         // expects a cookie on the second request, where the row above expects none on the first.
         EXPECT_FALSE(rf.RequestEnableMFA("dev-guid", "111111111").isEmpty());
         return rf.sendEnableMFA("246810");
       },
       "POST", "/restapi/computers/auth/mfa/enable", R"({"validation_totp":"246810"})", Bearer::None, true, nullptr},
      // The check value: SHA-256 of "dev-guid", "-_-", the ID and the program's built-in salt.
      {"sendDisableMFA", Base::Api,
       [](TRestFunctions2_0& rf) {
         // The check value is passed in ready-made and goes out unchanged as "crc". It is tied to
         // this guid and this ID, so changing either one here means computing a new value for the
         // call and for the expected body.
         return rf.sendDisableMFA("dev-guid", "222222222",
                                  "68902D6A5EB340F70AFAE9E3C9C55558C7AF53B3DA01B37D906CD279A06F3793");
       },
       "POST", "/restapi/computers/auth/mfa/disable",
       R"({"id_pc":"dev-guid","id_remote":"222222222","crc":"689D2576CC005DA914946BE016ACA23C9F35FA94EC2F8A248289C7241B63F2AD"})",
       Bearer::None, false, nullptr},
      {"GetAllClientSameLan", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // The public address goes into the request path; the LAN address is not sent and serves
         // to filter the reply. Of the three computers on 192.168.1, the addresses ending in 10
         // and 20 remain and the one ending in 30 is dropped as this computer, which gives 2.
         const bool ok = rf.GetAllClientSameLan("203.0.113.7", "192.168.1.99");
         EXPECT_NE(rf.ClientsSameLanList(), nullptr);
         if (rf.ClientsSameLanList()) { EXPECT_EQ(rf.ClientsSameLanList()->Count(), 2); }  // this computer left out
         return ok;
       },
       "GET", "/rest/api/computers/pubip/203.0.113.7", nullptr, Bearer::Access, false, nullptr},
      {"isClientAccountExist", Base::Api,
       [](TRestFunctions2_0& rf) { return rf.isClientAccountExist("operator", "op-pass-1"); }, "POST",
       "/api/clientaccounts/match/", R"({"username":"operator","password":"op-pass-1"})", Bearer::None, false,
       nullptr},
      {"TestLogin", Base::Auth, [](TRestFunctions2_0& rf) { return rf.TestLogin("operator", "op-pass-1"); }, "POST",
       "/rest/api/oauth/clogin", R"({"username":"operator","password":"op-pass-1","remember_me":"true"})",
       Bearer::None, false,
       [](TRestFunctions2_0& rf) {
         // run had put two separately issued tokens into these fields, so finding them equal shows
         // that the login wrote its own token over them. Code that uses either field afterwards
         // gets the same token.
         EXPECT_EQ(rf.AccessTokenRestApi(), rf.getToken());
         EXPECT_EQ(rf.ITokenRestApi(), 3600);
         EXPECT_EQ(rf.getRole(), "ADMIN");
         EXPECT_EQ(rf.getIdUser(), "u1");
         EXPECT_EQ(rf.getAccountUsername(), "operator");
       }},
      {"login", Base::Auth, [](TRestFunctions2_0& rf) { return rf.login("operator", "op-pass-1"); }, "POST",
       "/rest/api/oauth/token", R"({"username":"operator","password":"op-pass-1"})", Bearer::None, false, nullptr},
      {"GetOTP", Base::Auth,
       [](TRestFunctions2_0& rf) {
         const bool ok = rf.GetOTP("operator", "op-pass-1", "web", "password");
         EXPECT_FALSE(rf.getToken().isEmpty());
         return ok;
       },
       "POST", "/rest/api/oauth/otp",
       R"({"username":"operator","password":"op-pass-1","requester":"web","grant_type":"password"})", Bearer::None,
       false, nullptr},
      {"RequestOtpTokenMFAOperator", Base::Auth,
       [this](TRestFunctions2_0& rf) {
         // The first login is refused because the account needs a second factor, but its reply
         // leaves the cookie that ties the next request to it. The address is then switched to the
         // API base before the code is sent, and the same client must be used for both steps.
         EXPECT_FALSE(rf.TestLogin("mfa-operator", "op-pass-2"));
         rf.SetHostURL(svc.ApiBase());
         return rf.RequestOtpTokenMFAOperator("135790");
       },
       "POST", "/rest/api/oauth/mfa/login", R"({"totp_code":"135790"})", Bearer::None, true,
       [](TRestFunctions2_0& rf) { EXPECT_EQ(rf.getAccountUsername(), "mfa-operator"); }},
      {"getOnlyGroups(online, notindefgroup)", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // This form hands the list back and signals failure with a null pointer. The form without
         // arguments, in the next row, returns a bool and leaves its list in GroupLiteList.
         const auto list = rf.getOnlyGroups(1, 0);
         EXPECT_TRUE(list && list->size() == 1 && list->at(0)->num_computers == 1);
         return list != nullptr;
       },
       "GET", "/rest/api/groupslite?online=1&notindefgroup=0", nullptr, Bearer::Access, false, nullptr},
      {"getOnlyGroups()", Base::Auth,
       [](TRestFunctions2_0& rf) {
         const bool ok = rf.getOnlyGroups();
         EXPECT_EQ(rf.GroupLiteList()->Get(0)->name_group, "Office");
         return ok;
       },
       "GET", "/rest/api/groupslite?ultra=true", nullptr, Bearer::Access, false, nullptr},
      {"getOnlyGroups2", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // Same address as the row before, but the reply is kept as unparsed text and the other
         // token is sent. The two methods cannot be swapped without changing which login they
         // depend on.
         const bool ok = rf.getOnlyGroups2();
         EXPECT_EQ(rf.JsonResultTXT(), R"({"groups":[{"id_group":"g1","name_group":"Office"}]})");
         return ok;
       },
       "GET", "/rest/api/groupslite?ultra=true", nullptr, Bearer::Token, false, nullptr},
      {"getComputerByGroupID", Base::Auth,
       [](TRestFunctions2_0& rf) {
         const auto list = rf.getComputerByGroupID("g1", 1);
         EXPECT_TRUE(list && list->size() == 1 && list->at(0)->is_protected == 1);
         return list != nullptr;
       },
       "GET", "/rest/api/computers/group/g1?online=1", nullptr, Bearer::Access, false, nullptr},
      {"getComputerByFilterString", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // "Desk" is sent as "RGVzaw", its Base64 form without the two closing equals signs. The
         // result is an optional that holds both the matching computers and their groups, and it
         // is empty on failure.
         const auto r = rf.getComputerByFilterString("Desk", 0, 1);
         EXPECT_TRUE(r && r->ComputerList.size() == 1 && r->GroupList.size() == 1);
         return r.has_value();
       },
       "GET", "/rest/api/computers?filter=RGVzaw&online=0&notindefgroup=1", nullptr, Bearer::Access, false, nullptr},
      {"getGroupsDetail", Base::Auth,
       [](TRestFunctions2_0& rf) {
         const auto list = rf.getGroupsDetail();
         EXPECT_TRUE(list && list->size() == 1);
         if (list && !list->empty()) {
           const auto& g = list->at(0);
           EXPECT_EQ(g->getPhoneNumber(), "2");
           EXPECT_EQ(g->getComputers().size(), 1u);
           // The size check above does not stop the test when it fails, so this guard keeps
           // element 0 from being read out of an empty list.
           if (!g->getComputers().empty()) {
             EXPECT_EQ(g->getComputers()[0]->getDescription(), "d2");
             // The online flag comes from is_host_connected and the custom name from name, so the
             // getters do not match the member names. The null custom_password in the same record
             // must not stop the reading.
             EXPECT_EQ(g->getComputers()[0]->getIsOnline(), 1);
             EXPECT_EQ(g->getComputers()[0]->getCustomName(), "Desk");
           }
         }
         return list != nullptr;
       },
       "GET", "/rest/api/groups/", nullptr, Bearer::Token, false, nullptr},
      {"setNoteForSession", Base::Auth, [](TRestFunctions2_0& rf) { return rf.setNoteForSession("s1", "a note/x"); },
       "POST", "/rest/api/notes", R"({"id_session":"s1","note":"a note/x","hide_customer":"0"})", Bearer::Access,
       false, nullptr},
      {"GetLastVersion", Base::Api, [](TRestFunctions2_0& rf) { return rf.GetLastVersion(); }, "POST",
       "/api/getversion", R"({"ver":"x64","beta":"0"})", Bearer::None, false,
       [](TRestFunctions2_0& rf) {
         EXPECT_EQ(rf.GetVersionNumber(), "4.9.0.0");
         EXPECT_EQ(rf.GetVersionInfo().Minor, 9);
         EXPECT_EQ(rf.GetVersionInfo().Priority, 1);
       }},
      {"GetAllMarketingMessage", Base::Auth,
       [](TRestFunctions2_0& rf) {
         const bool ok = rf.GetAllMarketingMessage("4.8.0.1", 1);
         EXPECT_TRUE(rf.MarketingMessageList() && rf.MarketingMessageList()->Count() == 1);
         if (rf.MarketingMessageList()) {
           const auto* m = rf.MarketingMessageList()->Get(0);
           EXPECT_TRUE(m->enabled);
           EXPECT_EQ(m->occurrences, 3);
           EXPECT_GT(m->dt_end_utc, m->dt_start_utc);
         }
         return ok;
       },
       "GET", "/rest/api/messages/marketing?l=1&version=4.8.0.1&client=true", nullptr, Bearer::None, false, nullptr},
      {"ReportLogError", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // The list has to be set before the report is sent. It travels as text inside the JSON
         // body, so the array holding "r1" appears as a quoted string with its inner quotes
         // escaped.
         rf.SetList(std::make_shared<json>(json::array({"r1"})));
         return rf.ReportLogError();
       },
       "POST", "/rest/api/errors", R"({"crashreports":"[\"r1\"]"})", Bearer::None, false, nullptr},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(RestContract, BetaChannelIsSentAsOne) {
  GV_BetaChannel = true;
  TRestFunctions2_0 rf;
  rf.SetHostURL(svc.ApiBase());
  EXPECT_TRUE(rf.GetLastVersion());
  EXPECT_EQ(svc.Requests().back().body, R"({"ver":"x64","beta":"1"})");
  // The flag is global and outlives this test, so it is put back for tests that do not set it
  // themselves. The checks above are of the kind that continue after a failure, so this line is
  // still reached when one of them fails.
  GV_BetaChannel = false;
}

// Needs no service, since the encoding is a static function. Standard Base64 uses plus, slash and
// trailing equals signs, which have their own meaning in a query; here plus becomes minus, slash
// becomes underscore and the padding is dropped.
TEST(RestFilter, UrlSafeBase64WithoutPadding) {
  struct Case {
    const char* in;
    // Worked values: "a" is normally "YQ==" and becomes "YQ"; the accented letter is two UTF-8
    // bytes and gives "w6k"; three tildes would end in plus and end in minus instead; three
    // question marks would end in slash and end in underscore. Empty text stays empty.
    const char* out;
  } cases[] = {{"a", "YQ"}, {"\xC3\xA9", "w6k"}, {"Desk", "RGVzaw"}, {"~~~", "fn5-"}, {"???", "Pz8_"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(TRestFunctions2_0::EncodeFilter(QString::fromUtf8(c.in)), c.out) << c.in;
}

// Canned replies: how each endpoint reads what it is given.
struct ReplyCase {
  const char* name;
  // The start of the path is enough: "/rest/api/computers/pubip/" also catches the request that
  // adds the public address after it.
  const char* path;
  const char* reply;
  Base base;
  std::function<void(TRestFunctions2_0&)> callAndCheck;
};

// Holds the reading rules that differ between endpoints: what a missing member, an empty object or
// an unreadable number leads to. The return value, the error word and the list left behind must be
// looked at together, since an endpoint may return true and still have nothing to offer.
TEST_F(RestContract, RepliesAreReadAsTheEndpointsSay) {
  const ReplyCase cases[] = {
      {"WhereIsHost MFA_REQUIRED with the ID", "/api/computers/whereisthehost",
       R"({"id_remote":"222222222","err":"MFA_REQUIRED"})", Base::Api,
       [](TRestFunctions2_0& rf) {
         // The return value says whether the reply names the ID that was asked for, and the "err"
         // member is reported separately. A caller therefore has to look at the error word even
         // after true.
         EXPECT_TRUE(rf.WhereIsHost("222222222", "x", "g", "", ""));
         EXPECT_EQ(rf.getErrID(), "MFA_REQUIRED");
       }},
      {"WhereIsHost another ID", "/api/computers/whereisthehost", R"({"id_remote":"333333333"})", Base::Api,
       [](TRestFunctions2_0& rf) { EXPECT_FALSE(rf.WhereIsHost("222222222", "x", "g", "", "")); }},
      {"ControlConnecthost non-empty pcsett_name wins", "/api/computers/controlconnecthost",
       R"({"pcsett_name":"Custom","computer_name":"Plain","computer_descr":"d","organization_name":"o","country":"c","ipaddress_lan":"l","ipaddress_public":"p","language":"en","os_version_full":"f","username":"u","version_remote":"4","screen_height":"1","screen_width":"2","service":"0","device":"W","idsession":"s","os_version_number":"n","cpu":"x","ram":"lots","num_monitor":"","notallowaddaddressbook":"1","allowonlyviewing":"0","active_monitor":"z","mac_address":null})",
       Base::Api,
       [](TRestFunctions2_0& rf) {
         EXPECT_TRUE(rf.ControlConnecthost("", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""));
         EXPECT_EQ(rf.GetComputerName(), "Custom");
         // Unreadable numbers do not fail the call but fall back: memory "lots" becomes 0, an
         // empty monitor count becomes 1 and the active monitor "z" becomes 0. The missing host
         // guid and the null MAC address both read as empty text.
         EXPECT_EQ(rf.GetPCRam(), 0);
         EXPECT_EQ(rf.GetNumMonitor(), 1);
         EXPECT_EQ(rf.GetActiveMonitor(), 0);
         EXPECT_EQ(rf.GetHostGuid(), "");
         EXPECT_EQ(rf.MacAddresses(), "");
       }},
      {"ControlConnecthost empty pcsett_name", "/api/computers/controlconnecthost",
       R"({"pcsett_name":"","computer_name":"Plain","computer_descr":"d","organization_name":"o","country":"c","ipaddress_lan":"l","ipaddress_public":"p","language":"en","os_version_full":"f","username":"u","version_remote":"","screen_height":"1","screen_width":"2","service":"1","device":"W","idsession":"s","os_version_number":"n","cpu":"x","ram":"5","num_monitor":"3","notallowaddaddressbook":"1","allowonlyviewing":"0","active_monitor":"2"})",
       Base::Api,
       [](TRestFunctions2_0& rf) {
         // An empty version_remote is a refusal without an error word, while the computer's
         // details have still been read. In the next case the member is missing altogether, and
         // that gives "INT_EXCEPT".
         EXPECT_FALSE(rf.ControlConnecthost("", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""));
         EXPECT_EQ(rf.getErrID(), "");
         EXPECT_EQ(rf.GetComputerName(), "Plain");
       }},
      {"ControlConnecthost missing version_remote", "/api/computers/controlconnecthost",
       R"({"computer_name":"Plain","computer_descr":"d","organization_name":"o"})", Base::Api,
       [](TRestFunctions2_0& rf) {
         EXPECT_FALSE(rf.ControlConnecthost("", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""));
         EXPECT_EQ(rf.getErrID(), "INT_EXCEPT");
       }},
      {"ControlConnecthost empty object", "/api/computers/controlconnecthost", "{}", Base::Api,
       [](TRestFunctions2_0& rf) {
         // An object with no members at all counts as success, unlike the case before it, where
         // some members are present and version_remote is not.
         EXPECT_TRUE(rf.ControlConnecthost("", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""));
       }},
      {"GetCoturnURLs two elements without id", "/restapi/iceservers",
       R"({"iceservers":[{"url":"a"},{"url":"b"}]})", Base::Api,
       [](TRestFunctions2_0& rf) {
         // Neither element has an id, so the second one collides with the first. The first stays
         // in the result and the collision is reported as "EXCEPT".
         EXPECT_EQ(rf.GetCoturnURLs()->size(), 1u);
         EXPECT_EQ(rf.getErrID(), "EXCEPT");
       }},
      {"GetAllClientSameLan empty hosts", "/rest/api/computers/pubip/", R"({"hosts":[]})", Base::Auth,
       [](TRestFunctions2_0& rf) {
         EXPECT_TRUE(rf.GetAllClientSameLan("1.2.3.4", "10.0.0.1"));
         // No hosts means no list, not an empty one, although the call returns true. Code that
         // uses the list has to test for null first.
         EXPECT_EQ(rf.ClientsSameLanList(), nullptr);
       }},
      {"GetAllClientSameLan drops self and other networks", "/rest/api/computers/pubip/",
       R"({"hosts":[{"id_remote":"999000111","mac_address":"m","ipaddress_lan":"10.0.0.2"},{"id_remote":"1","mac_address":"m","ipaddress_lan":"10.0.1.2"},{"id_remote":"2","mac_address":"m","ipaddress_lan":"10.0.0.3"}]})",
       Base::Auth,
       [](TRestFunctions2_0& rf) {
         EXPECT_TRUE(rf.GetAllClientSameLan("1.2.3.4", "10.0.0.1"));
         ASSERT_NE(rf.ClientsSameLanList(), nullptr);
         ASSERT_EQ(rf.ClientsSameLanList()->Count(), 1);
         EXPECT_EQ(rf.ClientsSameLanList()->Get(0)->id_remote, "2");
       }},
      {"SetStats empty object", "/rest/api/connectionstats", "{}", Base::Api,
       [](TRestFunctions2_0& rf) {
         EXPECT_TRUE(rf.SetStats("", "", "", "", "", "", "", "", "", "", "", "", ""));
         EXPECT_EQ(rf.GetIdStats(), "");
       }},
      {"Whois empty object", "/api/whois", "{}", Base::Api,
       [](TRestFunctions2_0& rf) {
         EXPECT_FALSE(rf.Whois("1"));
         EXPECT_EQ(rf.getErrID(), "NOTFOU,D");
         EXPECT_EQ(rf.getErrDescr(), " Id Remote not found");
       }},
      {"HostInHistoryStatus empty object", "/rest/api/computers/isonline", "{}", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // Here the list is present but empty, and the error word is spelled differently from the
         // one Whois uses. Code comparing these words has to use each endpoint's own spelling.
         EXPECT_TRUE(rf.HostInHistoryStatus("1|2")->isEmpty());
         EXPECT_EQ(rf.getErrID(), "NOTFOUND");
         EXPECT_EQ(rf.getErrDescr(), "Id  not found");
       }},
      {"TestLogin without access_token", "/rest/api/oauth/clogin", R"({"roles":"X"})", Base::Auth,
       [](TRestFunctions2_0& rf) {
         EXPECT_FALSE(rf.TestLogin("a", "b"));
         EXPECT_EQ(rf.getErrID(), "");
       }},
      {"TestLogin expires_in not a number", "/rest/api/oauth/clogin",
       R"({"access_token":"abc-token-x","expires_in":"soon"})", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // The unreadable expires_in undoes the whole login: the token was in the reply, yet none
         // is kept. As with a missing access_token, the error word stays empty, so the return
         // value is the one sign of failure.
         EXPECT_FALSE(rf.TestLogin("a", "b"));
         EXPECT_EQ(rf.getErrID(), "");
         EXPECT_EQ(rf.getToken(), "");
       }},
      {"GetOTP with neither member", "/rest/api/oauth/otp", R"({"other":"1"})", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // True means here that the reply could be read, not that a token arrived, so a caller has
         // to check the token as well.
         EXPECT_TRUE(rf.GetOTP("a", "b", "c", "d"));
         EXPECT_EQ(rf.getToken(), "");
       }},
      {"getOnlyGroups without groups", "/rest/api/groupslite", R"({"x":1})", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // A reply without "groups" gives an empty list here, while the filter search in the next
         // case treats the same absence as an exception and returns no value.
         const auto list = rf.getOnlyGroups(0, 0);
         ASSERT_NE(list, nullptr);
         EXPECT_TRUE(list->isEmpty());
       }},
      {"getComputerByFilterString without groups", "/rest/api/computers", R"({"computers":[]})", Base::Auth,
       [](TRestFunctions2_0& rf) {
         EXPECT_FALSE(rf.getComputerByFilterString("x", 0, 0).has_value());
         EXPECT_EQ(rf.getErrID(), "EXCEPT");
       }},
      {"GetLastVersion without date_of_release", "/api/getversion",
       R"({"number":"5","priority":"2","link":"l","major":"5","minor":"1","release":"0","build":"9","is_beta":"1"})",
       Base::Api,
       [](TRestFunctions2_0& rf) {
         EXPECT_TRUE(rf.GetLastVersion());
         // The reply says major 5, yet 0 is read: with the release date missing, none of the
         // version record is filled in, although the call itself returns true.
         EXPECT_EQ(rf.GetVersionInfo().Major, 0);
         EXPECT_EQ(rf.GetVersionInfo().Link, "");
         EXPECT_FALSE(rf.GetVersionInfo().IsBeta);
       }},
      {"GetAllMarketingMessage empty list", "/rest/api/messages/marketing", R"({"marketing_notifications":[]})",
       Base::Auth,
       [](TRestFunctions2_0& rf) {
         EXPECT_TRUE(rf.GetAllMarketingMessage("1", 0));
         EXPECT_EQ(rf.MarketingMessageList(), nullptr);
       }},
      {"GetAllMarketingMessage bad priority", "/rest/api/messages/marketing",
       R"({"marketing_notifications":[{"id":"m","version_remote_start":"","version_remote_end":"","dt_start_utc":"","dt_end_utc":"","enabled":"false","url":"","message_type":"1","event_code":"","priority":"high","scheduling":"","receiver_type":"0","occurrences":"1"}]})",
       Base::Auth,
       [](TRestFunctions2_0& rf) {
         // The list is created before the messages are read, and a message joins it once its
         // members have been converted. The bad priority stops that, so the list exists with 0
         // entries, unlike the null list of the case before.
         EXPECT_FALSE(rf.GetAllMarketingMessage("1", 0));
         ASSERT_NE(rf.MarketingMessageList(), nullptr);
         EXPECT_EQ(rf.MarketingMessageList()->Count(), 0);
       }},
      {"setNoteForSession empty object", "/rest/api/notes", "{}", Base::Auth,
       [](TRestFunctions2_0& rf) { EXPECT_FALSE(rf.setNoteForSession("s", "n")); }},
      {"getGroupsDetail reply not an object", "/rest/api/groups/", "[1]", Base::Auth,
       [](TRestFunctions2_0& rf) { EXPECT_EQ(rf.getGroupsDetail(), nullptr); }},
      {"getGroupsDetail bad integer keeps groups read so far", "/rest/api/groups/",
       R"({"groups":[{"id_group":"g1"},{"id_group":"g2","computers":[{"pc_status":"busy"}]}]})", Base::Auth,
       [](TRestFunctions2_0& rf) {
         // A group joins the list before its computers are read, a computer after its own members
         // are. The unreadable "busy" therefore leaves both groups in place and the second one
         // without computers.
         const auto list = rf.getGroupsDetail();
         ASSERT_NE(list, nullptr);
         EXPECT_EQ(list->size(), 2u);
         EXPECT_TRUE(list->at(1)->getComputers().empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay in place until cleared, and their paths can overlap: one set for
    // "/rest/api/computers" could also answer requests for the longer addresses below it.
    svc.ClearFaults();
    Fault f;
    f.rawBody = true;
    f.body = c.reply;
    svc.SetFault(c.path, f);
    TRestFunctions2_0 rf;
    rf.SetHostURL(c.base == Base::Api ? svc.ApiBase() : svc.AuthBase());
    c.callAndCheck(rf);
  }
}

}  // namespace
