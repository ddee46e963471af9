#include "LocalRestState.h"

#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

namespace corvane::test::localservice {

namespace {
int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("random bytes");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string str(const nlohmann::ordered_json& o, const char* key, const std::string& def) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : def;
}
}  // namespace

ComputerRecord* ServiceData::FindComputer(const std::string& id) {
  for (auto& c : computers)
    if (c.id_remote == id) return &c;
  return nullptr;
}

AccountRecord* ServiceData::FindAccount(const std::string& username) {
  for (auto& a : accounts)
    if (a.username == username) return &a;
  return nullptr;
}

LocalRestState::LocalRestState() : clock_(steadySeconds) {}

void LocalRestState::SetClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(clockMutex_);
  clock_ = clock ? std::move(clock) : std::function<int64_t()>(steadySeconds);
}

int64_t LocalRestState::Now() const {
  std::lock_guard<std::mutex> lock(clockMutex_);
  return clock_();
}

std::string LocalRestState::IssueToken(const std::string& username, int64_t lifetime) {
  const std::string token = "tok-" + randomHex(16);
  const int64_t expires = Now() + lifetime;
  Locked([&](ServiceData& d) { d.tokens[token] = {username, expires}; });
  return token;
}

std::string LocalRestState::CheckBearer(const std::string& authorization) {
  static const std::string prefix = "Bearer ";
  if (authorization.rfind(prefix, 0) != 0) return {};
  const std::string token = authorization.substr(prefix.size());
  const int64_t now = Now();
  return Locked([&](ServiceData& d) -> std::string {
    const auto it = d.tokens.find(token);
    if (it == d.tokens.end() || it->second.expiresAt <= now) return {};
    return it->second.username;
  });
}

void LocalRestState::Seed(const nlohmann::ordered_json& seed) {
  Locked([&](ServiceData& d) {
    for (const auto& c : seed.value("computers", nlohmann::ordered_json::array())) {
      ComputerRecord r;
      r.id_remote = c.at("id_remote").get<std::string>();
      r.password = str(c, "password", "");
      r.guid = str(c, "guid", "guid-" + r.id_remote);
      r.computer_name = str(c, "computer_name", r.computer_name);
      r.mfa = c.value("mfa", false);
      r.mfaCode = str(c, "mfaCode", "");
      d.computers.push_back(r);
    }
    for (const auto& a : seed.value("accounts", nlohmann::ordered_json::array())) {
      AccountRecord r;
      r.username = a.at("username").get<std::string>();
      r.password = str(a, "password", "");
      r.requires2fa = a.value("requires2fa", false);
      r.otpCode = str(a, "otpCode", "");
      r.tokenLifetime = a.value("tokenLifetime", r.tokenLifetime);
      d.accounts.push_back(r);
    }
    if (seed.contains("iceServers")) d.iceServers = seed["iceServers"];
    if (seed.contains("groups")) d.groups = seed["groups"];
    if (seed.contains("groupsDetail")) d.groupsDetail = seed["groupsDetail"];
    if (seed.contains("marketing")) d.marketing = seed["marketing"];
    if (seed.contains("version")) d.version = seed["version"];
    if (seed.contains("coturn")) d.coturn = seed["coturn"];
  });
}

}  // namespace corvane::test::localservice
