/*
 * Decides who may open a connection to a host and which peer messages the relay passes. A right
 * password writes a timed entry into d.grants; the controller's first passed message copies its
 * key into d.grantsTaken, which from then on stands for the open session. Ending a session or
 * changing the password removes entries again. The functions take no lock themselves: all state is
 * in the ServiceData given, and LocalRestService.cpp calls them inside Locked.
 */
#include "HostGate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "Lockout.h"

namespace corvane::test::localservice {

std::string Sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, in lower case: byte 0xA7 becomes "a7". CheckHostPassword lowers the digest
    // it is given to match.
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
  // "0012" becomes "12". For "000" nothing but zeros is found, so the limit of size - 1 keeps one
  // "0"; the check for an empty ID above keeps that subtraction from wrapping.
  if (digits) out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  return out;
}

namespace {

// The host comes first so that DropGrantsTo finds all keys of one host side by side.
std::string grantKey(const std::string& hostId, const std::string& controllerId) { return hostId + "|" + controllerId; }

}  // namespace

void GrantConnections(ServiceData& d, const std::string& hostId, const std::string& controllerId, int64_t now) {
  if (hostId.empty() || controllerId.empty()) return;
  // Whoever gave the password, the host may answer only once the controller itself used it.
  d.grants[grantKey(hostId, controllerId)] = now + kGrantS;
  d.grantsTaken.erase(grantKey(hostId, controllerId));
}

HostPasswordCheck CheckHostPassword(ServiceData& d, const std::string& hostId, const std::string& password,
                                    bool hashed, const std::string& controllerId, int64_t now) {
  // The lockout holds for the computer, however its ID is spelt.
  const std::string key = LockoutKey("host", CanonicalHostId(hostId));
  // Asked before the password is compared, so a right password given during the lockout is refused
  // too and not noted as a try.
  if (LockedOut(d, key, now)) return HostPasswordCheck::Locked;
  ComputerRecord* c = d.FindComputer(hostId);
  if (!c || c->password.empty()) return HostPasswordCheck::UnknownHost;
  // A digest is hexadecimal in either case (the program writes capitals).
  std::string given = password;
  if (hashed) std::transform(given.begin(), given.end(), given.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  const bool right = SameSecret(given, hashed ? Sha256Hex(c->password) : c->password);
  NoteTry(d, key, right, now);
  if (!right) return HostPasswordCheck::Wrong;
  GrantConnections(d, hostId, controllerId, now);
  return HostPasswordCheck::Ok;
}

bool HasGrant(ServiceData& d, const std::string& hostId, const std::string& controllerId, int64_t now) {
  if (hostId.empty() || controllerId.empty()) return false;
  const auto it = d.grants.find(grantKey(hostId, controllerId));
  // The end is exclusive: a grant given at 1000 ends at 1120, so it holds at 1119 and no longer at
  // 1120.
  return it != d.grants.end() && now < it->second;
}

bool IsControllerKind(const std::string& type) {
  static const char* const kinds[] = {"init", "AUTOELEVATE", "session_invite", "wol"};
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return type == k; });
}

bool MayPassPeerMessage(ServiceData& d, const std::string& fromId, const std::string& toId, const std::string& type,
                        int64_t now) {
  if (d.SameAccountComputers(fromId, toId)) return true;
  // A used grant is an open session: it outlives the grant's two minutes.
  const auto sessionOpen = [&](const std::string& hostId, const std::string& controllerId) {
    return !hostId.empty() && !controllerId.empty() && d.grantsTaken.count(grantKey(hostId, controllerId)) > 0;
  };
  // Here the receiver is the host. With a grant from 1000, a message at 1050 marks it as taken;
  // one at 1500 still passes through sessionOpen, though the grant has run out.
  if (HasGrant(d, toId, fromId, now) || sessionOpen(toId, fromId)) {
    d.grantsTaken.insert(grantKey(toId, fromId));
    return true;
  }
  // The other direction: the sender is the host, so the key is built the other way round.
  return !IsControllerKind(type) && sessionOpen(fromId, toId);
}

void EndSession(ServiceData& d, const std::string& hostId, const std::string& controllerId) {
  // Only the session goes. A grant with time left stays, and the controller's next message opens
  // the session again.
  d.grantsTaken.erase(grantKey(hostId, controllerId));
}

void DropGrantsTo(ServiceData& d, const std::string& hostId) {
  // The key with an empty controller is "12|"; its separator keeps host "123" out of the range.
  const std::string prefix = grantKey(hostId, std::string());
  for (auto it = d.grants.lower_bound(prefix); it != d.grants.end() && it->first.rfind(prefix, 0) == 0;)
    it = d.grants.erase(it);
  for (auto it = d.grantsTaken.lower_bound(prefix); it != d.grantsTaken.end() && it->rfind(prefix, 0) == 0;)
    it = d.grantsTaken.erase(it);
}

void SetHostPassword(ServiceData& d, ComputerRecord& host, const std::string& password) {
  // A host that reports the same password again keeps its grants and sessions.
  if (host.password == password) return;
  host.password = password;
  DropGrantsTo(d, host.id_remote);
}

std::string ControllerIdNamed(ServiceData& d, const std::string& named) {
  if (named.empty()) return {};
  for (const auto& c : d.computers)
    if (c.guid == named || SameSecret(named, c.device_guid)) return c.id_remote;
  return {};
}

ComputerRecord* ProvenComputer(ServiceData& d, const std::string& id, const std::string& deviceSecret) {
  ComputerRecord* c = id.empty() ? nullptr : d.FindComputer(id);
  return c && SameSecret(deviceSecret, c->device_guid) ? c : nullptr;
}

bool MayReadHostFacts(ServiceData& d, const std::string& callerId, const std::string& callerDeviceSecret,
                      const std::string& hostId, int64_t now) {
  // Also requires that the host exists, so after a true answer the caller may use
  // FindComputer(hostId) without a null check.
  if (!ProvenComputer(d, callerId, callerDeviceSecret) || !d.FindComputer(hostId)) return false;
  return HasGrant(d, hostId, callerId, now) || d.SameAccountComputers(callerId, hostId);
}

bool MayReadControllerFacts(ServiceData& d, const std::string& bearerUser, const std::string& controllerId) {
  return !bearerUser.empty() && d.FindComputer(controllerId) && d.SameAccountComputers(controllerId, controllerId);
}

}  // namespace corvane::test::localservice
