// The local service changes a computer only for the computer itself: the record update, the
// two-factor set-up and removal and every sign-in to a known ID need the device secret bound
// to the ID at its registration. The GUID, which every peer of the computer sees in its
// envelopes, proves nothing. No answer hands a GUID to anybody else, and the host-password
// lockout holds for every spelling of an ID.

#include <gtest/gtest.h>

#include <functional>

#include "CloudTestSupport.h"
#include "HostGate.h"
#include "SignallingTestSupport.h"
#include "UN_AccountPanel.h"
#include "UN_RestFunction2_0.h"

using namespace corvane::test::signalling;
using corvane::test::localservice::ComputerRecord;
using corvane::test::localservice::ServiceData;

namespace {

constexpr const char* kHostId = "111222333";
constexpr const char* kHostGuid = "5f0c2d4e-8a1b-4c3d-9e7f-0a1b2c3d4e5f";
constexpr const char* kHostDevice = "b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e";

struct RestService {
  LocalService svc;
  int restPort = svc.StartRest();

  std::unique_ptr<TRestFunctions2_0> Client() const { return RestClientOf(svc, restPort); }
  // The host look-up as a controller makes it; true when the password opens the host.
  bool Opens(const QString& id, const QString& password) {
    auto rf = Client();
    return rf->WhereIsHost(id, password, "controller", "", "") && rf->getErrID().isEmpty();
  }
  template <class F>
  auto Host(F&& f) {
    return svc.state->Locked([&](ServiceData& d) { return f(*d.FindComputer(kHostId)); });
  }
};

// The record update as the computer makes it: its GUID and its device GUID (the proof).
bool UpdateHost(TRestFunctions2_0& rf, const QString& password, const QString& device, const QString& id = kHostId,
                const QString& guid = kHostGuid) {
  QString changed = id;
  return rf.UpdateHost(password, "IT", "it", "4.8.0.1", "6.1", "Linux", "PC", "1", "1920", "1080", "10.0.0.1", "",
                       "", guid, "", "W", device, "0", "user", changed);
}

struct ProofCase {
  const char* name;
  std::function<void(ComputerRecord&)> before;        // the record before the call
  std::function<bool(TRestFunctions2_0&, const QString& proof)> call;
  std::function<bool(const ComputerRecord&)> changed;  // the call's change is there
  QString rightProof;
};

TEST(LocalServiceProof, EveryChangeToAComputerNeedsItsProof) {
  RestService s;
  s.svc.state->Seed(nlohmann::ordered_json{
      {"computers", {{{"id_remote", kHostId}, {"password", "host-pw-1"}, {"guid", kHostGuid},
                      {"device_guid", kHostDevice}}}}});
  corvane::test::cloud::RegisterSecret("host-pw-1");
  corvane::test::cloud::RegisterSecret("taken-pw-2");
  const std::vector<ProofCase> cases = {
      {"record update",
       [](ComputerRecord& c) { c.password = "host-pw-1"; },
       [](TRestFunctions2_0& rf, const QString& proof) {
         const bool ok = UpdateHost(rf, "taken-pw-2", proof);
         EXPECT_EQ(rf.getRemoteGuid(), ok ? QString(kHostGuid) : QString());  // a GUID only to its computer
         return ok;
       },
       [](const ComputerRecord& c) { return c.password == "taken-pw-2"; }, kHostDevice},
      {"two-factor set-up",
       [](ComputerRecord& c) {
         c.mfa = false;
         c.mfaCode.clear();
       },
       [](TRestFunctions2_0& rf, const QString& proof) {
         return !rf.RequestEnableMFA(proof, kHostId).isEmpty() && rf.sendEnableMFA("654321");
       },
       [](const ComputerRecord& c) { return c.mfa; }, kHostDevice},
      {"two-factor removal",
       [](ComputerRecord& c) {
         c.mfa = true;
         c.mfaCode = "654321";
       },
       [](TRestFunctions2_0& rf, const QString& proof) {
         return rf.sendDisableMFA(proof, kHostId, TAccountPanel::DisableMfaCrc(proof, kHostId));
       },
       [](const ComputerRecord& c) { return !c.mfa; }, kHostDevice},
  };
  for (const auto& c : cases) {
    const std::vector<std::pair<const char*, QString>> proofs = {
        {"none", ""},
        {"another computer's", "0b9e6c7d-2f3a-4e5b-8c6d-7e8f9a0b1c2d"},
        {"its GUID", kHostGuid},
        {"its own", c.rightProof}};
    for (const auto& [which, proof] : proofs) {
      SCOPED_TRACE(std::string(c.name) + " with " + which + " proof");
      s.Host([&](ComputerRecord& r) { return c.before(r), 0; });
      auto rf = s.Client();
      const bool right = proof == c.rightProof;
      EXPECT_EQ(c.call(*rf, proof), right);
      EXPECT_EQ(s.Host([&](ComputerRecord& r) { return c.changed(r); }), right);
    }
  }
  // The refused update left the password as it was; the proven one set it.
  EXPECT_TRUE(s.Opens(kHostId, "taken-pw-2"));
  EXPECT_FALSE(s.Opens(kHostId, "host-pw-1"));
}

// Signs a computer in and waits for its ID; false when it is refused or nothing comes.
bool SignIn(RawPeer& peer) {
  peer.conn->StartSocketConnection();
  return WaitUntil([&] { return !peer.id.empty() || peer.HasText("unauthorized"); }, 20000, {peer.conn.get()}) &&
         !peer.id.empty();
}

// A peer of the computer: a controller that gave the host's password, or the host that answered
// it. What it received of the other (the GUID in the envelopes, the password the controller typed)
// does not let it sign in as the other; the other stays connected with its ID.
TEST(LocalServiceProof, WhatAPeerReceivedDoesNotSignItInAsTheOther) {
  RestService s;
  RawPeer host(s.svc.Endpoint()), controller(s.svc.Endpoint());
  host.password = "host-pw-3";
  controller.password = "ctrl-pw-4";
  for (const char* secret : {"host-pw-3", "ctrl-pw-4", "attacker-pw"}) corvane::test::cloud::RegisterSecret(secret);
  ASSERT_TRUE(SignIn(host));
  ASSERT_TRUE(SignIn(controller));
  const QString hostId = QString::fromStdString(host.id);

  // A controller with the right password learns the record's id, never the host's GUID.
  auto lookup = s.Client();
  ASSERT_TRUE(lookup->WhereIsHost(hostId, "host-pw-3", QString::fromStdString(controller.guid), "", ""));
  EXPECT_FALSE(lookup->RemotePcGuId().isEmpty());
  EXPECT_NE(lookup->RemotePcGuId().toStdString(), host.guid);
  // The session set-up: each sees the other's GUID, never its device secret.
  controller.Send(host.id, "init");
  ASSERT_TRUE(WaitUntil([&] { return host.HasText("\"type\":\"init\""); }, 20000, {host.conn.get(), controller.conn.get()}));
  host.Send(controller.id, "offer", SP_SdpPayload("offer", "v=0"));
  ASSERT_TRUE(WaitUntil([&] { return controller.HasText("\"type\":\"offer\""); }, 20000,
                        {host.conn.get(), controller.conn.get()}));
  EXPECT_NE(host.TextWith("\"init\"").find(controller.guid), std::string::npos);
  EXPECT_NE(controller.TextWith("\"offer\"").find(host.guid), std::string::npos);
  EXPECT_FALSE(host.HasText(controller.device.toStdString()));
  EXPECT_FALSE(controller.HasText(host.device.toStdString()));

  struct Claim {
    const char* why;
    RawPeer* victim;
    QString guid, password, device;
  };
  const std::vector<Claim> claims = {
      {"the host's GUID from its offer and the password the controller typed", &host,
       QString::fromStdString(host.guid), "host-pw-3", ""},
      {"the host's GUID with another device secret", &host, QString::fromStdString(host.guid), "host-pw-3",
       QString::fromStdString(corvane::test::localservice::RandomGuid())},
      {"the look-up's id", &host, lookup->RemotePcGuId(), "attacker-pw", ""},
      {"the controller's GUID from its init", &controller, QString::fromStdString(controller.guid), "attacker-pw", ""},
      {"no GUID", &controller, "", "attacker-pw", ""},
  };
  for (const auto& c : claims) {
    SCOPED_TRACE(c.why);
    RawPeer thief(s.svc.Endpoint());
    thief.password = c.password;
    thief.claimId = QString::fromStdString(c.victim->id);
    thief.claimGuid = c.guid;
    thief.device = c.device;
    EXPECT_FALSE(SignIn(thief));
    EXPECT_TRUE(thief.HasText("unauthorized"));
    EXPECT_TRUE(c.victim->conn->IsConnected());
    EXPECT_EQ(s.svc.signalling->Online(), 2);
  }
  // The host still holds its ID: what the controller sends reaches it.
  host.texts.clear();
  controller.Send(host.id, "candidate", SP_CandidatePayload(0, "0", "candidate:1"));
  ASSERT_TRUE(WaitUntil([&] { return host.HasText("candidate:1"); }, 20000, {host.conn.get(), controller.conn.get()}));

  // The record update: the GUID is no proof, the device secret is.
  {
    auto rf = s.Client();
    EXPECT_FALSE(UpdateHost(*rf, "attacker-pw", "", hostId, QString::fromStdString(host.guid)));
    EXPECT_TRUE(rf->getRemoteGuid().isEmpty());
  }
  EXPECT_FALSE(s.Opens(hostId, "attacker-pw"));
  corvane::test::cloud::RegisterSecret("host-pw-5");
  auto rf = s.Client();
  EXPECT_TRUE(UpdateHost(*rf, "host-pw-5", host.device, hostId, QString::fromStdString(host.guid)));
  EXPECT_TRUE(s.Opens(hostId, "host-pw-5"));

  // The host itself signs in again with its device secret: same ID, the old connection goes.
  RawPeer again(s.svc.Endpoint());
  again.password = "host-pw-5";
  again.claimId = hostId;
  again.device = host.device;
  ASSERT_TRUE(SignIn(again));
  EXPECT_EQ(again.id, host.id);
  EXPECT_EQ(again.guid, host.guid);
  EXPECT_TRUE(WaitUntil([&] { return !host.conn->IsConnected(); }, 20000, {host.conn.get(), again.conn.get()}));
}

// A record without a device secret (kept by a service that did not bind one) is taken by
// nobody: a computer that names it, with its GUID and password, gets a new ID.
TEST(LocalServiceProof, ARecordWithoutDeviceSecretIsRetired) {
  RestService s;
  s.svc.state->Seed(nlohmann::ordered_json{
      {"computers", {{{"id_remote", kHostId}, {"password", "old-pw-7"}, {"guid", kHostGuid}}}}});
  corvane::test::cloud::RegisterSecret("old-pw-7");
  for (int i = 0; i < 2; ++i) {
    RawPeer claimant(s.svc.Endpoint());
    claimant.password = "old-pw-7";
    claimant.claimId = kHostId;
    claimant.claimGuid = kHostGuid;
    ASSERT_TRUE(SignIn(claimant));
    EXPECT_NE(claimant.id, kHostId);
    EXPECT_NE(claimant.guid, kHostGuid);
    // The new ID is bound to the claimant's device: it signs in with it again.
    RawPeer back(s.svc.Endpoint());
    back.password = "old-pw-7";
    back.claimId = QString::fromStdString(claimant.id);
    back.device = claimant.device;
    ASSERT_TRUE(SignIn(back));
    EXPECT_EQ(back.id, claimant.id);
  }
  EXPECT_TRUE(s.Host([](ComputerRecord& c) { return c.device_guid.empty() && c.guid == kHostGuid; }));
}

TEST(LocalServiceProof, TheLockoutHoldsForEverySpellingOfTheId) {
  RestService s;
  std::atomic<int64_t> now{1000};
  s.svc.state->SetClock([&] { return now.load(); });
  s.svc.state->Seed(nlohmann::ordered_json{{"computers", {{{"id_remote", kHostId}, {"password", "right-6"}}}}});
  corvane::test::cloud::RegisterSecret("right-6");
  const QStringList spellings = {kHostId, " 111222333", "111 222 333", "0111222333", "00111222333", "111222333\t"};
  // Only the exact ID opens the host; another spelling names no computer and counts nothing.
  for (const QString& id : spellings) EXPECT_EQ(s.Opens(id, "right-6"), id == kHostId) << id.toStdString();
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(s.Opens(kHostId, "wrong"));
  for (const QString& id : spellings) EXPECT_FALSE(s.Opens(id, "right-6")) << id.toStdString();
  EXPECT_EQ(corvane::test::localservice::CanonicalHostId(" 0 111 222 333 "), kHostId);
  now += 59;
  EXPECT_FALSE(s.Opens(kHostId, "right-6"));
  now += 1;
  EXPECT_TRUE(s.Opens(kHostId, "right-6"));
}

}  // namespace
