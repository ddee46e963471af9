// A permission to reach a host belongs to the controller that gave the host's password: to the
// ID it is signed in with, never to a value another computer could repeat. A new password of
// the host ends every permission to it. The facts of a host go only to a controller with a
// permission to it; the facts of a controller only to its account.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <functional>

#include "CloudTestSupport.h"
#include "HostGate.h"
#include "SignallingTestSupport.h"
#include "UN_RestFunction2_0.h"

using namespace corvane::test::signalling;
using corvane::test::localservice::ServiceData;

namespace {

struct Service {
  LocalService svc;
  int restPort = svc.StartRest();

  std::unique_ptr<TRestFunctions2_0> Client() const { return RestClientOf(svc, restPort); }
  // The host look-up as the program makes it: the caller names itself by its GUID.
  bool Unlock(const RawPeer& controller, const RawPeer& host, const QString& password) const {
    auto rf = Client();
    return rf->WhereIsHost(QString::fromStdString(host.id), password, QString::fromStdString(controller.guid), "",
                           "") &&
           rf->getErrID().isEmpty();
  }
  // The facts of the host as the viewer link asks for them; empty when refused.
  QString HostFacts(const RawPeer& caller, const RawPeer& host, const QString& device) const {
    auto rf = Client();
    const bool ok = rf->ControlConnecthost(QString::fromStdString(caller.id), caller.password,
                                           QString::fromStdString(host.id), "1", "4.8.0.1", "IT", "it", "10.0.0.9",
                                           "6.1", "Linux", "me", "", "", "PC", device,
                                           QString::fromStdString(caller.guid), "", "SYSTEM", "");
    return ok ? rf->GetIpaddressPublic() + "|" + rf->GetUsername() : QString();
  }
  // A raw POST to the service; the reply body.
  std::string Post(const std::string& path, const nlohmann::ordered_json& body, const std::string& bearer = {}) const {
    httplib::SSLClient c("127.0.0.1", restPort);
    c.enable_server_certificate_verification(false);
    httplib::Headers h;
    if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
    auto r = c.Post(path, h, body.dump(), "application/json");
    return r ? r->body : std::string();
  }
};

struct Three {
  Service s;
  RawPeer host{s.svc.Endpoint()}, controller{s.svc.Endpoint()}, other{s.svc.Endpoint()};
  Three() {
    host.password = "host-pw-11";
    controller.password = "ctrl-pw-12";
    other.password = "other-pw-13";
    for (const char* secret : {"host-pw-11", "ctrl-pw-12", "other-pw-13", "host-pw-14"})
      corvane::test::cloud::RegisterSecret(secret);
    for (RawPeer* p : {&host, &controller, &other}) p->conn->StartSocketConnection();
    EXPECT_TRUE(Wait([&] { return !host.id.empty() && !controller.id.empty() && !other.id.empty(); }));
    // The program's version, as a program signs in with it.
    s.svc.state->Locked([&](ServiceData& d) { d.FindComputer(host.id)->version_remote = "4.8.0.1"; });
  }
  std::unique_ptr<RawPeer> again;  // the host signed in anew
  // The host's program starts again and signs in with password under the host's ID.
  void SignInAgain(const std::string& password) {
    again = std::make_unique<RawPeer>(s.svc.Endpoint());
    again->password = QString::fromStdString(password);
    again->claimId = QString::fromStdString(host.id);
    again->device = host.device;
    again->conn->StartSocketConnection();
  }
  bool Wait(const std::function<bool()>& cond) {
    std::vector<TSignallingConnection*> ticks{host.conn.get(), controller.conn.get(), other.conn.get()};
    if (again) ticks.push_back(again->conn.get());
    return WaitUntil(cond, 20000, ticks);
  }
  // Sends "init" from one to another: true when it reached the host, false when the service
  // answered "IDNOTFOUND".
  bool InitReaches(RawPeer& from, RawPeer& to, const QString& type = QStringLiteral("init")) {
    const int refused = from.idNotFound.load();
    const int64_t relayed = s.svc.signalling->Relayed();
    from.Send(to.id, type);
    EXPECT_TRUE(Wait([&] { return from.idNotFound.load() > refused || s.svc.signalling->Relayed() > relayed; }));
    return s.svc.signalling->Relayed() > relayed;
  }
};

TEST(LocalServiceGrants, OnlyTheControllerThatGaveThePasswordReachesTheHost) {
  Three t;
  EXPECT_FALSE(t.InitReaches(t.controller, t.host));
  EXPECT_FALSE(t.s.Unlock(t.controller, t.host, "wrong-pw"));
  EXPECT_FALSE(t.InitReaches(t.controller, t.host));
  ASSERT_TRUE(t.s.Unlock(t.controller, t.host, "host-pw-11"));
  EXPECT_TRUE(t.InitReaches(t.controller, t.host));
  // The other computer knows the controller's GUID (it was in the envelopes): it is no key.
  EXPECT_FALSE(t.InitReaches(t.other, t.host));
  // Nor is speaking in the controller's name: dropped on the way (its next text is answered
  // after it).
  const int64_t relayed = t.s.svc.signalling->Relayed();
  TSignalOwnValues own;
  own.id = QString::fromStdString(t.controller.id);
  own.remoteguid = QString::fromStdString(t.controller.guid);
  t.other.conn->SendToSocketServer(PrepareJSONMessage(own, QString::fromStdString(t.host.id), "init", ""));
  EXPECT_FALSE(t.InitReaches(t.other, t.host));
  EXPECT_EQ(t.s.svc.signalling->Relayed(), relayed);
  // The host answers the controller it granted.
  t.host.Send(t.controller.id, "notallowed");
  ASSERT_TRUE(t.Wait([&] { return t.controller.HasText("notallowed"); }));
}

// A host that asks for a second factor: its password alone gives no permission; the look-up
// with the one-time token does.
TEST(LocalServiceGrants, AHostWithASecondFactorIsReachedOnlyAfterTheCode) {
  Three t;
  t.s.svc.state->Locked([&](ServiceData& d) {
    d.FindComputer(t.host.id)->mfa = true;
    d.mfaTokens["token-of-the-code"] = t.host.id;
    return 0;
  });
  auto rf = t.s.Client();
  rf->WhereIsHost(QString::fromStdString(t.host.id), "host-pw-11", QString::fromStdString(t.controller.guid), "", "");
  EXPECT_EQ(rf->getErrID(), "MFA_REQUIRED");
  EXPECT_FALSE(t.InitReaches(t.controller, t.host));
  rf = t.s.Client();
  rf->WhereIsHost(QString::fromStdString(t.host.id), "host-pw-11", QString::fromStdString(t.controller.guid), "",
                  "wrong-token");
  EXPECT_EQ(rf->getErrID(), "MFA_INVALID");
  EXPECT_FALSE(t.InitReaches(t.controller, t.host));
  rf = t.s.Client();
  ASSERT_TRUE(rf->WhereIsHost(QString::fromStdString(t.host.id), "host-pw-11", QString::fromStdString(t.controller.guid),
                              "", "token-of-the-code"));
  EXPECT_TRUE(rf->getErrID().isEmpty()) << rf->getErrID().toStdString();
  EXPECT_TRUE(t.InitReaches(t.controller, t.host));
}

struct PasswordChange {
  const char* name;
  std::function<void(Three&)> change;
  bool changed;      // the host's password is a new one afterwards
  bool endsGrants;   // and the permissions to it are gone
};

TEST(LocalServiceGrants, ANewPasswordOfTheHostEndsEveryPermissionToIt) {
  const std::vector<PasswordChange> cases = {
      {"updatelogin1 with a new password",
       [](Three& t) {
         TSignalLoginValues v;
         v.password_remote = "host-pw-14";
         v.id_remote = QString::fromStdString(t.host.id);
         t.host.conn->SendToSocketServer(SP_UpdateLogin1(v, ""));
       },
       true, true},
      {"updatelogin1 with the same password",
       [](Three& t) {
         TSignalLoginValues v;
         v.password_remote = t.host.password;
         v.id_remote = QString::fromStdString(t.host.id);
         t.host.conn->SendToSocketServer(SP_UpdateLogin1(v, ""));
       },
       false, false},
      {"a sign-in with a new password (the program started again)",
       [](Three& t) { t.SignInAgain("host-pw-14"); }, true, true},
      {"a sign-in with the same password", [](Three& t) { t.SignInAgain("host-pw-11"); }, false, false},
      {"the record update with a new password",
       [](Three& t) {
         auto rf = t.s.Client();
         QString id = QString::fromStdString(t.host.id);
         EXPECT_TRUE(rf->UpdateHost("host-pw-14", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                    t.host.device, "", "", id));
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Three t;
    ASSERT_TRUE(t.s.Unlock(t.controller, t.host, "host-pw-11"));
    ASSERT_TRUE(t.s.Unlock(t.other, t.host, "host-pw-11"));
    const int updates = int(t.host.texts.size());
    c.change(t);
    ASSERT_TRUE(t.Wait([&] {
      return (!t.again || t.again->id == t.host.id) && t.s.svc.state->Locked([&](ServiceData& d) {
        return d.FindComputer(t.host.id)->password == (c.changed ? "host-pw-14" : "host-pw-11");
      }) && (c.changed || t.again || int(t.host.texts.size()) > updates);
    }));
    EXPECT_EQ(t.InitReaches(t.controller, t.host), !c.endsGrants);
    EXPECT_EQ(t.InitReaches(t.other, t.host), !c.endsGrants);
    if (c.endsGrants) {
      ASSERT_TRUE(t.s.Unlock(t.controller, t.host, "host-pw-14"));
      EXPECT_TRUE(t.InitReaches(t.controller, t.host));
    }
  }
}

// A session the controller opened within the password's two minutes goes on past them: its
// messages pass both ways (a request to elevate among them) until the controller reports the
// session's end. A permission never used runs out with its two minutes.
TEST(LocalServiceGrants, ASessionOpenedWithinThePasswordsTimeLastsUntilTheControllerReportsItsEnd) {
  Three t;
  std::atomic<int64_t> now{1000};
  t.s.svc.state->SetClock([&] { return now.load(); });
  ASSERT_TRUE(t.s.Unlock(t.controller, t.host, "host-pw-11"));
  ASSERT_TRUE(t.s.Unlock(t.other, t.host, "host-pw-11"));
  EXPECT_TRUE(t.InitReaches(t.controller, t.host));
  now += corvane::test::localservice::kGrantS + 60;
  EXPECT_TRUE(t.InitReaches(t.controller, t.host, QStringLiteral("AUTOELEVATE")));
  EXPECT_TRUE(t.InitReaches(t.host, t.controller, QStringLiteral("answer")));
  EXPECT_FALSE(t.InitReaches(t.other, t.host));
  // Only the controller itself ends its session (its GUID names it).
  const auto end = [&](const std::string& guid) {
    t.s.Post("/api/controldisconnecthost", {{"id_remote", t.controller.id}, {"guid_remote", guid},
                                            {"target_host_id", t.host.id}, {"effective_time", "61"}, {"session_id", ""}});
  };
  end(t.other.guid);
  EXPECT_TRUE(t.InitReaches(t.controller, t.host, QStringLiteral("AUTOELEVATE")));
  end(t.controller.guid);
  EXPECT_FALSE(t.InitReaches(t.controller, t.host, QStringLiteral("AUTOELEVATE")));
  EXPECT_FALSE(t.InitReaches(t.host, t.controller, QStringLiteral("answer")));
}

// A session holds only while the host has the password it was opened with: the host's program
// that comes back with the same password is reached again in it (a request to elevate, the
// answers), one that comes back with a new password is not, long after the two minutes as
// before them.
TEST(LocalServiceGrants, ASessionEndsWhenTheHostSignsInWithAnotherPassword) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "past the password's two minutes" : "within the password's two minutes");
    Three t;
    std::atomic<int64_t> now{1000};
    t.s.svc.state->SetClock([&] { return now.load(); });
    ASSERT_TRUE(t.s.Unlock(t.controller, t.host, "host-pw-11"));
    EXPECT_TRUE(t.InitReaches(t.controller, t.host));
    if (late) now += corvane::test::localservice::kGrantS + 60;
    t.SignInAgain("host-pw-11");
    ASSERT_TRUE(t.Wait([&] { return t.again->id == t.host.id; }));
    EXPECT_TRUE(t.InitReaches(t.controller, *t.again, QStringLiteral("AUTOELEVATE")));
    EXPECT_TRUE(t.InitReaches(*t.again, t.controller, QStringLiteral("answer")));
    t.SignInAgain("host-pw-14");
    ASSERT_TRUE(t.Wait([&] {
      return t.again->id == t.host.id && t.s.svc.state->Locked([&](ServiceData& d) {
        return d.FindComputer(t.host.id)->password == "host-pw-14";
      });
    }));
    EXPECT_FALSE(t.InitReaches(t.controller, *t.again));
    EXPECT_FALSE(t.InitReaches(t.controller, *t.again, QStringLiteral("AUTOELEVATE")));
    EXPECT_FALSE(t.InitReaches(*t.again, t.controller, QStringLiteral("answer")));
    // The password the host shows now opens it again.
    ASSERT_TRUE(t.s.Unlock(t.controller, *t.again, "host-pw-14"));
    EXPECT_TRUE(t.InitReaches(t.controller, *t.again));
  }
}

TEST(LocalServiceGrants, TheHostsFactsOnlyToAControllerWithAPermissionToIt) {
  Three t;
  const QString facts = QStringLiteral("203.0.113.7|user");
  // Its own password and device secret are not enough; a permission without the device secret
  // neither.
  EXPECT_EQ(t.s.HostFacts(t.controller, t.host, t.controller.device), "");
  ASSERT_TRUE(t.s.Unlock(t.controller, t.host, "host-pw-11"));
  EXPECT_EQ(t.s.HostFacts(t.controller, t.host, ""), "");
  EXPECT_EQ(t.s.HostFacts(t.controller, t.host, t.other.device), "");
  EXPECT_EQ(t.s.HostFacts(t.other, t.host, t.other.device), "");
  EXPECT_EQ(t.s.HostFacts(t.controller, t.host, t.controller.device), facts);
  // Two computers of the account.
  t.s.svc.state->Locked([&](ServiceData& d) {
    d.groups = nlohmann::ordered_json::array(
        {{{"id_group", "g1"}, {"computers", {{{"id_remote", t.other.id}}, {{"id_remote", t.host.id}}}}}});
  });
  EXPECT_EQ(t.s.HostFacts(t.other, t.host, t.other.device), facts);
}

TEST(LocalServiceGrants, AControllersFactsOnlyToItsAccount) {
  Three t;
  t.s.svc.state->Seed(nlohmann::ordered_json{{"accounts", {{{"username", "op"}, {"password", "op-pw-15"}}}}});
  corvane::test::cloud::RegisterSecret("op-pw-15");
  const std::string token = t.s.svc.state->IssueToken("op", 600);
  corvane::test::cloud::RegisterSecret(token);
  const nlohmann::ordered_json ask{{"id_remote", t.controller.id}};
  EXPECT_EQ(t.s.Post("/api/whois", ask), "{}");
  EXPECT_EQ(t.s.Post("/api/whois", ask, "tok-forged"), "{}");
  EXPECT_EQ(t.s.Post("/api/whois", ask, token), "{}");  // not a computer of the account
  t.s.svc.state->Locked([&](ServiceData& d) {
    d.groups = nlohmann::ordered_json::array({{{"id_group", "g1"}, {"computers", {{{"id_remote", t.controller.id}}}}}});
  });
  const auto facts = nlohmann::ordered_json::parse(t.s.Post("/api/whois", ask, token), nullptr, false);
  ASSERT_TRUE(facts.is_object());
  EXPECT_EQ(facts.value("ipaddress_public", ""), "203.0.113.7");
  EXPECT_EQ(t.s.Post("/api/whois", ask), "{}");
}

}  // namespace
