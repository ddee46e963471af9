#pragma once
// Local ICE addresses for TURN servers on a loopback address.
//
// Left to itself, libnice gathers its host candidates on the addresses of the machine's
// interfaces, loopback left out, and asks each TURN server for an allocation from every one of
// them as its base. A socket on an interface address does not reach a relay on 127.0.0.1, so
// such a relay is never asked and a relay-only connection never comes up. When a TURN server is
// on loopback and no restriction of the local addresses was given, the agent takes its local
// addresses from here, so that a loopback base asks that relay.

#include <functional>
#include <string>
#include <vector>

namespace corvane::engine {

// The host of the part of a TURN URL after its scheme: "127.0.0.1:3479?transport=udp" gives
// "127.0.0.1", "[::1]:3478" gives "::1", "user@relay.example:3478" gives "relay.example".
std::string turnHost(const std::string& rest);

// 127.0.0.0/8, ::1 (also as an IPv4-mapped address) or the name "localhost".
bool isLoopbackHost(const std::string& host);

// The local addresses of a peer connection with TURN servers on the given hosts:
// - empty (libnice's own choice) when none of them is on loopback;
// - with relay candidates only and every TURN server on loopback: the loopback addresses of the
//   families they use, nothing else (no other base could reach them, and no packet of the
//   connection leaves loopback);
// - else the interface addresses (asked for only then) and those loopback addresses besides.
std::vector<std::string> localAddressesForRelays(const std::vector<std::string>& turnHosts, bool relayOnly,
                                                 const std::function<std::vector<std::string>()>& interfaceAddresses);

// The machine's addresses as libnice takes them by default: interfaces that are up, loopback
// and IPv6 link-local addresses left out.
std::vector<std::string> interfaceAddresses();

}  // namespace corvane::engine
