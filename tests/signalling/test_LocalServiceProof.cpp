// The local service changes a computer only for the computer itself: the record update needs
// the GUID the computer was given, the two-factor set-up and removal its device GUID, and a
// sign-in that takes over an ID the GUID of that ID. No answer hands a GUID to anybody else,
// and the host-password lockout holds for every spelling of an ID.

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

  std::unique_ptr<TRestFunctions2_0> Client() const {
    TRestSettings s;
    s.CaFile = svc.caFile;
    s.TimeoutSeconds = 10;
    auto rf = std::make_unique<TRestFunctions2_0>(std::make_shared<const TRestSettings>(s));
    rf->SetHostURL("https://127.0.0.1:" + QString::number(restPort));
    return rf;
  }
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

bool UpdateHost(TRestFunctions2_0& rf, const QString& password, const QString& guid) {
  QString id = kHostId;
  return rf.UpdateHost(password, "IT", "it", "4.8.0.1", "6.1", "Linux", "PC", "1", "1920", "1080", "10.0.0.1", "",
                       "", guid, "", "W", kHostDevice, "0", "user", id);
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
       [](const ComputerRecord& c) { return c.password == "taken-pw-2"; }, kHostGuid},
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
        {"none", ""}, {"another computer's", "0b9e6c7d-2f3a-4e5b-8c6d-7e8f9a0b1c2d"}, {"its own", c.rightProof}};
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

TEST(LocalServiceProof, NobodyTakesOverAnIdWithoutItsGuidAndTheHostStaysConnected) {
  RestService s;
  RawPeer host(s.svc.Endpoint()), controller(s.svc.Endpoint());
  host.password = "host-pw-3";
  controller.password = "ctrl-pw-4";
  corvane::test::cloud::RegisterSecret("host-pw-3");
  corvane::test::cloud::RegisterSecret("attacker-pw");
  host.conn->StartSocketConnection();
  controller.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !host.id.empty() && !controller.id.empty(); }, 20000,
                        {host.conn.get(), controller.conn.get()}));
  const QString hostId = QString::fromStdString(host.id);

  // The walk-around: set the host's password without proof, then use it. Refused.
  {
    auto rf = s.Client();
    QString id = hostId;
    EXPECT_FALSE(rf->UpdateHost("attacker-pw", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                id));
    EXPECT_TRUE(rf->getRemoteGuid().isEmpty());
  }
  EXPECT_FALSE(s.Opens(hostId, "attacker-pw"));

  // A controller with the right password learns the record's id, never the host's GUID.
  auto lookup = s.Client();
  ASSERT_TRUE(lookup->WhereIsHost(hostId, "host-pw-3", QString::fromStdString(controller.guid), "", ""));
  EXPECT_FALSE(lookup->RemotePcGuId().isEmpty());
  EXPECT_NE(lookup->RemotePcGuId().toStdString(), host.guid);

  const std::vector<std::pair<const char*, QString>> claims = {
      {"the look-up's id", lookup->RemotePcGuId()}, {"a guessed GUID", "guid-1"}, {"no GUID", ""}};
  for (const auto& [why, guid] : claims) {
    SCOPED_TRACE(why);
    RawPeer thief(s.svc.Endpoint());
    thief.password = "attacker-pw";
    thief.claimId = hostId;
    thief.claimGuid = guid;
    thief.conn->StartSocketConnection();
    ASSERT_TRUE(WaitUntil([&] { return thief.HasText("unauthorized"); }, 20000, {thief.conn.get()}));
    EXPECT_TRUE(thief.id.empty());
  }
  // The host still holds its ID: what the controller sends reaches it.
  TSignalOwnValues own;
  own.id = QString::fromStdString(controller.id);
  controller.conn->SendToSocketServer(PrepareJSONMessage(own, hostId, "init", ""));
  ASSERT_TRUE(WaitUntil([&] { return host.HasText("\"type\":\"init\""); }, 20000,
                        {host.conn.get(), controller.conn.get()}));
  EXPECT_TRUE(host.conn->IsConnected());
  EXPECT_EQ(s.svc.signalling->Online(), 2);

  // The host itself, with its GUID, does change its record.
  auto rf = s.Client();
  QString id = hostId;
  corvane::test::cloud::RegisterSecret("host-pw-5");
  EXPECT_TRUE(rf->UpdateHost("host-pw-5", "", "", "", "", "", "", "", "", "", "", "", "",
                            QString::fromStdString(host.guid), "", "", "", "", "", id));
  EXPECT_TRUE(s.Opens(hostId, "host-pw-5"));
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
