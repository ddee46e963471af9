// The local addresses a peer connection takes for its TURN servers: a relay on loopback gets a
// loopback base (libnice leaves loopback out of its own choice, and no other base reaches it).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IceAddresses.h"

using namespace corvane::engine;

namespace {

using Strings = std::vector<std::string>;

// One address per family, neither of them loopback, so a loopback entry in a result can only have
// been added by localAddressesForRelays.
const Strings kInterfaces = {"192.0.2.7", "2001:db8::7"};

}  // namespace

TEST(IceAddresses, TheHostOfATurnUrl) {
  // The inputs carry no scheme. Port, query, user part and IPv6 brackets are stripped; a bracket
  // left open gives an empty host, which the next test expects to count as not loopback.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:3479?transport=udp", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]:3478?transport=tcp", "::1"},
      {"user@relay.example:3478", "relay.example"},
      {"relay.example", "relay.example"},
      {"[::1", ""},
  };
  for (const auto& [rest, host] : cases) EXPECT_EQ(turnHost(rest), host) << rest;
}

TEST(IceAddresses, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.3.2.1", "::1", "::ffff:127.0.0.1", "localhost", "LocalHost"})
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  for (const char* host : {"128.0.0.1", "192.0.2.7", "::2", "::ffff:192.0.2.7", "relay.example", "", "127.0.0.1.example"})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
}

TEST(IceAddresses, ARelayOnLoopbackGetsALoopbackBase) {
  struct Case {
    const char* name;
    Strings turnHosts;
    bool relayOnly;
    // Compared in order: interface addresses first, loopback after them. Empty leaves the choice
    // to libnice.
    Strings expected;
    bool interfacesAsked;
  } cases[] = {
      {"no TURN server", {}, true, {}, false},
      {"a relay elsewhere: libnice's own choice", {"relay.example", "192.0.2.9"}, true, {}, false},
      {"relay only, every relay on loopback: loopback alone", {"127.0.0.1", "127.0.0.2"}, true, {"127.0.0.1"}, false},
      {"relay only on an IPv6 loopback", {"::1"}, true, {"::1"}, false},
      {"relay only on localhost: both families", {"localhost"}, true, {"127.0.0.1", "::1"}, false},
      {"every candidate kind: the interfaces and loopback besides", {"127.0.0.1"}, false,
       {"192.0.2.7", "2001:db8::7", "127.0.0.1"}, true},
      {"relay only, one relay elsewhere too: the interfaces and loopback besides", {"relay.example", "127.0.0.1"}, true,
       {"192.0.2.7", "2001:db8::7", "127.0.0.1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    // The lambda notes that it ran, so a case also checks that the interfaces are listed only when
    // the result needs them.
    const Strings got = localAddressesForRelays(c.turnHosts, c.relayOnly, [&] {
      asked = true;
      return kInterfaces;
    });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(asked, c.interfacesAsked);
  }
}

TEST(IceAddresses, TheMachinesAddressesLeaveLoopbackAndLinkLocalOut) {
  for (const std::string& a : interfaceAddresses()) {
    EXPECT_FALSE(isLoopbackHost(a)) << a;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_NE(a.rfind("fe80:", 0), 0u) << a;
  }
}
