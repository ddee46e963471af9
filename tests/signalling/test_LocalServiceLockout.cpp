// Every secret the local service checks that somebody could guess is locked out: after six
// wrong tries within a minute every try of that secret is refused for a minute, right or
// wrong, while the same kind of secret of another computer or account still opens. The
// two-factor removal needs the check value the program computes from the device GUID
// registered for the ID.

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <atomic>
#include <functional>
#include <map>

#include "CloudTestSupport.h"
#include "SignallingTestSupport.h"
#include "UN_AccountPanel.h"
#include "UN_RestFunction2_0.h"

using namespace corvane::test::signalling;
using corvane::test::localservice::ServiceData;

namespace {

// Two of each: the first is attacked, the second must stay usable meanwhile.
const char* const kIds[] = {"111222333", "444555666"};
const char* const kDevices[] = {"b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e", "0b9e6c7d-2f3a-4e5b-8c6d-7e8f9a0b1c2d"};
const char* const kCodes[] = {"654321", "135791"};          // what each computer's authenticator shows
const char* const kUsers[] = {"op-one", "op-two"};
const char* const kPasswords[] = {"op-one-pass", "op-two-pass"};
const char* const kGuardedUsers[] = {"guarded-one", "guarded-two"};  // ask for a second step
const char* const kOperatorCodes[] = {"246802", "975310"};

struct Service {
  LocalService svc;
  int restPort = svc.StartRest();
  std::atomic<int64_t> now{1000};
  // Per guarded account: a sign-in waiting for its code (the cookie kept in the client).
  std::map<int, std::unique_ptr<TRestFunctions2_0>> pending;

  explicit Service(const nlohmann::ordered_json& extraSeed = nlohmann::ordered_json::object()) {
    svc.state->SetClock([this] { return now.load(); });
    nlohmann::ordered_json seed{{"computers", nlohmann::ordered_json::array()},
                                {"accounts", nlohmann::ordered_json::array()}};
    for (int i = 0; i < 2; ++i) {
      seed["computers"].push_back({{"id_remote", kIds[i]}, {"password", std::string("host-pw-") + kIds[i]},
                                   {"device_guid", kDevices[i]}, {"mfa", true}, {"mfaCode", kCodes[i]}});
      seed["accounts"].push_back({{"username", kUsers[i]}, {"password", kPasswords[i]}});
      seed["accounts"].push_back({{"username", kGuardedUsers[i]}, {"password", kPasswords[i]},
                                  {"requires2fa", true}, {"otpCode", kOperatorCodes[i]}});
      for (const char* secret : {kCodes[i], kPasswords[i], kOperatorCodes[i]})
        corvane::test::cloud::RegisterSecret(secret);
    }
    seed.update(extraSeed);
    svc.state->Seed(seed);
  }
  std::unique_ptr<TRestFunctions2_0> Client(const QString& path = "") const {
    TRestSettings s;
    s.CaFile = svc.caFile;
    s.TimeoutSeconds = 10;
    auto rf = std::make_unique<TRestFunctions2_0>(std::make_shared<const TRestSettings>(s));
    rf->SetHostURL("https://127.0.0.1:" + QString::number(restPort) + path);
    return rf;
  }
  // Signs the guarded account in with its password; the client then waits for the code.
  std::unique_ptr<TRestFunctions2_0> SignIn(int who) const {
    auto rf = Client("/rest");
    EXPECT_FALSE(rf->TestLogin(kGuardedUsers[who], kPasswords[who]));
    EXPECT_EQ(rf->getErrID(), "Require2FA");
    rf->SetHostURL("https://127.0.0.1:" + QString::number(restPort));
    return rf;
  }
  bool MfaOn(int who) {
    return svc.state->Locked([&](ServiceData& d) { return d.FindComputer(kIds[who])->mfa; });
  }
};

QString Crc(const QString& device, const QString& id) { return TAccountPanel::DisableMfaCrc(device, id); }

struct GuessCase {
  const char* name;
  // One try at the secret of computer or account `who` (0 or 1); true when it opened.
  std::function<bool(Service&, int who, bool right)> attempt;
};

const std::vector<GuessCase>& Cases() {
  static const std::vector<GuessCase> cases = {
      {"computer's two-factor code",
       [](Service& s, int who, bool right) {
         return !s.Client()->RequestOtpTokenMFA("any-device", kIds[who], right ? kCodes[who] : "000000").isEmpty();
       }},
      {"operator's password at the token request",
       [](Service& s, int who, bool right) {
         return s.Client("/rest")->login(kUsers[who], right ? kPasswords[who] : "wrong-pass");
       }},
      {"operator's password at the sign-in",
       [](Service& s, int who, bool right) {
         return s.Client("/rest")->TestLogin(kUsers[who], right ? kPasswords[who] : "wrong-pass");
       }},
      {"operator's password at the account match",
       [](Service& s, int who, bool right) {
         return s.Client()->isClientAccountExist(kUsers[who], right ? kPasswords[who] : "wrong-pass");
       }},
      {"operator's second-step code",
       [](Service& s, int who, bool right) {
         // Wrong codes all go to one waiting sign-in; the right one comes with a fresh sign-in,
         // which does not escape a lockout either.
         auto& rf = s.pending[who];
         if (!rf || right) rf = s.SignIn(who);
         const bool ok = rf->RequestOtpTokenMFAOperator(right ? kOperatorCodes[who] : "000000");
         if (ok) rf.reset();
         return ok;
       }},
      {"two-factor removal's check value",
       [](Service& s, int who, bool right) {
         s.svc.state->Locked([&](ServiceData& d) { d.FindComputer(kIds[who])->mfa = true; });
         const QString crc = right ? Crc(kDevices[who], kIds[who]) : QStringLiteral("ABCDEF");
         const bool ok = s.Client()->sendDisableMFA(kDevices[who], kIds[who], crc);
         EXPECT_EQ(s.MfaOn(who), !ok);
         return ok;
       }},
  };
  return cases;
}

void WrongTries(Service& s, const GuessCase& c, int times) {
  for (int i = 0; i < times; ++i) EXPECT_FALSE(c.attempt(s, 0, false)) << "wrong try " << i;
}

TEST(LocalServiceLockout, EveryGuessableSecretIsLockedOutAfterSixWrongTries) {
  for (const GuessCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Service s;
    // The sixth wrong try within the minute locks the secret out for a minute, right or wrong.
    WrongTries(s, c, 6);
    EXPECT_FALSE(c.attempt(s, 0, true));
    EXPECT_TRUE(c.attempt(s, 1, true)) << "another's secret is not locked";
    s.now += 59;
    EXPECT_FALSE(c.attempt(s, 0, true));
    s.now += 1;
    EXPECT_TRUE(c.attempt(s, 0, true));
  }
}

// The count itself (one helper for every secret, shown here on a computer's code).
TEST(LocalServiceLockout, OnlyWrongTriesWithinAMinuteAndSinceTheLastRightOneCount) {
  const GuessCase& c = Cases().front();
  Service s;
  WrongTries(s, c, 5);
  EXPECT_TRUE(c.attempt(s, 0, true));  // and clears the count
  WrongTries(s, c, 5);
  s.now += 60;
  WrongTries(s, c, 1);  // the five before are older than a minute
  EXPECT_TRUE(c.attempt(s, 0, true));
}

TEST(LocalServiceLockout, APasswordLockedOutAtOneEndpointIsLockedAtAll) {
  Service s;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(s.Client("/rest")->login(kUsers[0], "wrong-pass"));
  EXPECT_FALSE(s.Client("/rest")->TestLogin(kUsers[0], kPasswords[0]));
  auto web = s.Client("/rest");
  web->GetOTP(kUsers[0], kPasswords[0], "web", "password");
  EXPECT_TRUE(web->getToken().isEmpty());
  EXPECT_FALSE(s.Client()->isClientAccountExist(kUsers[0], kPasswords[0]));
}

TEST(LocalServiceLockout, TwoFactorRemovalNeedsTheCheckValueOfTheRegisteredDevice) {
  struct Proof {
    const char* name;
    QString device;
    QString crc;
  };
  const QString id = kIds[0];
  const std::vector<Proof> refused = {
      {"no check value", kDevices[0], ""},
      {"any check value", kDevices[0], "ABCDEF"},
      {"another device's GUID with its own check value", kDevices[1], Crc(kDevices[1], id)},
      {"the check value of another ID", kDevices[0], Crc(kDevices[0], kIds[1])},
      {"the check value without the salt",
       kDevices[0], QCryptographicHash::hash((QString(kDevices[0]) + "-_-" + id).toUtf8(), QCryptographicHash::Sha256)
                        .toHex()},
  };
  Service s;
  for (const Proof& p : refused) {
    EXPECT_FALSE(s.Client()->sendDisableMFA(p.device, id, p.crc)) << p.name;
    EXPECT_TRUE(s.MfaOn(0)) << p.name;
  }
  EXPECT_TRUE(s.Client()->sendDisableMFA(kDevices[0], id, Crc(kDevices[0], id)));
  EXPECT_FALSE(s.MfaOn(0));

  // The salt is a setting of the service whose default is the program's built-in one.
  Service other(nlohmann::ordered_json{{"mfaSalt", "another-salt$1234"}});
  EXPECT_FALSE(other.Client()->sendDisableMFA(kDevices[0], id, Crc(kDevices[0], id)));
  const QString salted = QCryptographicHash::hash((QString(kDevices[0]) + "-_-" + id + "another-salt$1234").toUtf8(),
                                                  QCryptographicHash::Sha256)
                             .toHex();
  EXPECT_TRUE(other.Client()->sendDisableMFA(kDevices[0], id, salted));
  EXPECT_FALSE(other.MfaOn(0));
}

}  // namespace
