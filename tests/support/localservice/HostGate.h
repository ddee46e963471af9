#pragma once
// The check of a host's password that both sides of the local service share: the password is
// locked out as Lockout.h says (six wrong tries for one host ID within a minute block that ID
// for a minute, right or wrong). A right password grants the controller the right to open
// connections to that host for two minutes. The look-up names the controller by its GUID,
// which every peer of it has seen: the name proves nothing, so the grant serves only the
// connection signed in with the controller's ID (which only the computer that holds the ID's
// device secret can open). Over it the relay passes what the controller sends to the host; the
// host's answers go back only once that connection has used the grant since it was given, and
// never the kinds that open a session or make the other side act. A grant used within its two
// minutes opened a session: the relay passes its messages both ways for as long as it lasts,
// until the controller reports its end or the host's password changes. A new password of the
// host, given while it is signed in or at a sign-in (its program started again with a new
// temporary password), ends every grant to it and every session: a session holds only while
// the host still has the password it was opened with.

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
// A right password grants the computer controllerId (none when empty).
HostPasswordCheck CheckHostPassword(ServiceData& d, const std::string& hostId, const std::string& password,
                                    bool hashed, const std::string& controllerId, int64_t now);
// Grants the computer controllerId the right to open connections to the host (none when empty).
// A grant given anew is unused again.
void GrantConnections(ServiceData& d, const std::string& hostId, const std::string& controllerId, int64_t now);
bool HasGrant(ServiceData& d, const std::string& hostId, const std::string& controllerId, int64_t now);
// The kinds of peer message only a controller sends to its host: they open a session or make
// the receiver act ("init", "AUTOELEVATE", "session_invite", "wol"). Session descriptions and
// candidates go both ways within a session (either side may make the offer).
bool IsControllerKind(const std::string& type);
// Whether the relay passes a peer message of that type from one signed-in computer to another:
// between two computers of the account, always; from a controller to a host it holds a grant to
// or has a session with (the grant counts as used from then on: the session is open); from a
// host to the controller of an open session, unless it is a controller's kind.
bool MayPassPeerMessage(ServiceData& d, const std::string& fromId, const std::string& toId, const std::string& type,
                        int64_t now);
// The session of the controller with the host ended (the controller reported it).
void EndSession(ServiceData& d, const std::string& hostId, const std::string& controllerId);
// Ends every grant to the host, and every session with it (its password changed).
void DropGrantsTo(ServiceData& d, const std::string& hostId);
// The host's password becomes password; a change ends every grant to it.
void SetHostPassword(ServiceData& d, ComputerRecord& host, const std::string& password);
// The ID of the computer a host look-up names as its caller ("id_computer": the caller's GUID
// or its device GUID); empty when it names none. The name only says whom a grant is for: only
// the connection signed in with that ID uses it (MayPassPeerMessage).
std::string ControllerIdNamed(ServiceData& d, const std::string& named);
// The computer with that ID when deviceSecret is the device secret bound to it at its
// registration (compared in constant time); else null.
ComputerRecord* ProvenComputer(ServiceData& d, const std::string& id, const std::string& deviceSecret);

// The facts of a host (name, addresses, user, MAC, system) go only to a caller that proves
// its ID with its device secret and holds a grant to the host, or is a computer of the same
// account.
bool MayReadHostFacts(ServiceData& d, const std::string& callerId, const std::string& callerDeviceSecret,
                      const std::string& hostId, int64_t now);
// The facts of a controller (the host's question about who connected) go only to a signed-in
// operator (bearerUser, from a valid token) of the account the controller belongs to.
bool MayReadControllerFacts(ServiceData& d, const std::string& bearerUser, const std::string& controllerId);

std::string Sha256Hex(const std::string& text);
// SHA-256 of password + the fixed salt, as the program's "control" digest.
std::string ControlDigest(const std::string& password);

}  // namespace corvane::test::localservice
