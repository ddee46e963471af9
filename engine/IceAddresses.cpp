/*
 * Works out which local addresses ICE should use as bases when a TURN server is on loopback.
 * turnHost cuts the host out of a URL's remainder, isLoopbackHost classifies a host without any
 * name lookup, and localAddressesForRelays turns a set of hosts into the address list, calling the
 * interface lister it is given when loopback alone is not enough. Lists keep the order of first
 * appearance without duplicates, and the functions share no state.
 */
#include "IceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace corvane::engine {

namespace {

constexpr const char* kLoopback4 = "127.0.0.1";
constexpr const char* kLoopback6 = "::1";

void addOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The loopback addresses that reach a TURN server on host (a loopback host).
std::vector<std::string> loopbackBasesFor(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return {kLoopback4};
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return {IN6_IS_ADDR_V4MAPPED(&v6) ? kLoopback4 : kLoopback6};
  return {kLoopback4, kLoopback6};  // "localhost": whichever the name resolves to
}

}  // namespace

std::string turnHost(const std::string& rest) {
  // Query and path are cut off first, so that an '@' or ':' inside them is not taken for a
  // delimiter of the host.
  std::string s = rest.substr(0, rest.find_first_of("?/"));
  const size_t at = s.rfind('@');
  if (at != std::string::npos) s.erase(0, at + 1);
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    // For "[::1]:3478" the bracket closes at 4 and the three characters from 1 are "::1". An
    // unclosed bracket gives an empty host, which isLoopbackHost answers with false.
    return close == std::string::npos ? std::string() : s.substr(1, close - 1);
  }
  return s.substr(0, s.find(':'));
}

bool isLoopbackHost(const std::string& host) {
  std::string name = host;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (name == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::vector<std::string> localAddressesForRelays(const std::vector<std::string>& turnHosts, bool relayOnly,
                                                 const std::function<std::vector<std::string>()>& interfaceAddresses) {
  std::vector<std::string> loopback;
  bool allLoopback = true;
  for (const std::string& host : turnHosts) {
    if (!isLoopbackHost(host)) {
      allLoopback = false;
      continue;
    }
    for (const std::string& base : loopbackBasesFor(host)) addOnce(loopback, base);
  }
  if (loopback.empty()) return {};
  if (relayOnly && allLoopback) return loopback;
  std::vector<std::string> out = interfaceAddresses ? interfaceAddresses() : std::vector<std::string>{};
  for (const std::string& base : loopback) addOnce(out, base);
  return out;
}

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // An entry can have a null ifa_addr, so this is tested before its family is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) addOnce(out, text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) continue;
      if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) addOnce(out, text);
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace corvane::engine
