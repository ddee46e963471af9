#pragma once
// The check of a host's password that both sides of the local service share: the password is
// locked out as Lockout.h says (six wrong tries for one host ID within a minute block that ID
// for a minute, right or wrong). A right password grants the controller (by its GUID) the
// right to open connections to that host for two minutes.

#include <cstdint>
#include <string>

#include "LocalRestState.h"

namespace corvane::test::localservice {

inline constexpr int64_t kGrantS = 120;

enum class HostPasswordCheck { Ok, Wrong, Locked, UnknownHost };

// The ID as one key whatever its spelling: blanks removed, and leading zeros of an all-digit ID.
std::string CanonicalHostId(const std::string& id);

// Password is the plain password, or its SHA-256 hex digest when hashed is true. Wrong tries
// and the lockout count per CanonicalHostId; only the exact ID of a computer can be opened.
HostPasswordCheck CheckHostPassword(ServiceData& d, const std::string& hostId, const std::string& password,
                                    bool hashed, const std::string& controllerGuid, int64_t now);
bool HasGrant(ServiceData& d, const std::string& hostId, const std::string& controllerGuid, int64_t now);

std::string Sha256Hex(const std::string& text);
// SHA-256 of password + the fixed salt, as the program's "control" digest.
std::string ControlDigest(const std::string& password);

}  // namespace corvane::test::localservice
