#include "HostGate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "Lockout.h"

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

std::string CanonicalHostId(const std::string& id) {
  std::string out;
  for (char ch : id)
    if (!std::isspace(static_cast<unsigned char>(ch))) out += ch;
  const bool digits = !out.empty() && std::all_of(out.begin(), out.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (digits) out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  return out;
}

HostPasswordCheck CheckHostPassword(ServiceData& d, const std::string& hostId, const std::string& password,
                                    bool hashed, const std::string& controllerGuid, int64_t now) {
  // The lockout holds for the computer, however its ID is spelt.
  const std::string key = LockoutKey("host", CanonicalHostId(hostId));
  if (LockedOut(d, key, now)) return HostPasswordCheck::Locked;
  ComputerRecord* c = d.FindComputer(hostId);
  if (!c || c->password.empty()) return HostPasswordCheck::UnknownHost;
  const bool right = hashed ? SameSecret(password, Sha256Hex(c->password)) : SameSecret(password, c->password);
  NoteTry(d, key, right, now);
  if (!right) return HostPasswordCheck::Wrong;
  d.grants[hostId + "|" + controllerGuid] = now + kGrantS;
  return HostPasswordCheck::Ok;
}

bool HasGrant(ServiceData& d, const std::string& hostId, const std::string& controllerGuid, int64_t now) {
  const auto it = d.grants.find(hostId + "|" + controllerGuid);
  return it != d.grants.end() && now < it->second;
}

}  // namespace corvane::test::localservice
