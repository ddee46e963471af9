#include "HostGate.h"

#include <openssl/evp.h>

#include <algorithm>

namespace corvane::test::localservice {

std::string Sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

std::string ControlDigest(const std::string& password) { return Sha256Hex(password + "quillbrickmeadowz"); }

HostPasswordCheck CheckHostPassword(ServiceData& d, const std::string& hostId, const std::string& password,
                                    bool hashed, const std::string& controllerGuid, int64_t now) {
  const auto lock = d.lockedUntil.find(hostId);
  if (lock != d.lockedUntil.end()) {
    if (now < lock->second) return HostPasswordCheck::Locked;
    d.lockedUntil.erase(lock);
    d.wrongPasswords.erase(hostId);
  }
  ComputerRecord* c = d.FindComputer(hostId);
  if (!c || c->password.empty()) return HostPasswordCheck::UnknownHost;
  const bool right = hashed ? password == Sha256Hex(c->password) : password == c->password;
  if (right) {
    d.wrongPasswords.erase(hostId);
    d.grants[hostId + "|" + controllerGuid] = now + kGrantS;
    return HostPasswordCheck::Ok;
  }
  auto& tries = d.wrongPasswords[hostId];
  tries.erase(std::remove_if(tries.begin(), tries.end(), [&](int64_t t) { return now - t >= kWrongPasswordWindowS; }),
              tries.end());
  tries.push_back(now);
  if (static_cast<int>(tries.size()) >= kMaxWrongPasswords) d.lockedUntil[hostId] = now + kLockoutS;
  return HostPasswordCheck::Wrong;
}

bool HasGrant(ServiceData& d, const std::string& hostId, const std::string& controllerGuid, int64_t now) {
  const auto it = d.grants.find(hostId + "|" + controllerGuid);
  return it != d.grants.end() && now < it->second;
}

}  // namespace corvane::test::localservice
