#pragma once
// The lockout of every secret the service checks that a person or peer could guess (host
// passwords, two-factor codes, operator passwords, the two-factor removal's proof): after six
// wrong tries of one secret within a minute, every further try of it is refused for a minute,
// right or wrong. Each secret counts under a key of its own, made by LockoutKey.

#include <cstdint>
#include <string>

#include "LocalRestState.h"

namespace corvane::test::localservice {

inline constexpr int kMaxWrongTries = 6;
inline constexpr int64_t kWrongTryWindowS = 60;
inline constexpr int64_t kLockoutS = 60;

// The key of one secret: its kind ("host", "mfa-check", ...) and whose it is (an ID, a user).
std::string LockoutKey(const std::string& kind, const std::string& owner);

// True while the key is locked out; an ended lockout is forgotten together with its count.
bool LockedOut(ServiceData& d, const std::string& key, int64_t now);
// Counts a try that was not locked out: a wrong one toward the lockout, a right one clears
// the count.
void NoteTry(ServiceData& d, const std::string& key, bool right, int64_t now);
// One counted try: false while the key is locked out, else whether it was right (counted as
// NoteTry says).
bool CountedTry(ServiceData& d, const std::string& key, bool right, int64_t now);

}  // namespace corvane::test::localservice
