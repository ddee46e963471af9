/*
 * Counts wrong tries and lockout ends per key in the ServiceData; CountedTry asks LockedOut before
 * NoteTry, so tries refused during a lockout are not recorded and cannot lengthen it.
 */
#include "Lockout.h"

#include <algorithm>

namespace corvane::test::localservice {

std::string LockoutKey(const std::string& kind, const std::string& owner) { return kind + "|" + owner; }

bool LockedOut(ServiceData& d, const std::string& key, int64_t now) {
  const auto lock = d.lockedUntil.find(key);
  if (lock == d.lockedUntil.end()) return false;
  if (now < lock->second) return true;
  d.lockedUntil.erase(lock);
  d.wrongPasswords.erase(key);
  return false;
}

void NoteTry(ServiceData& d, const std::string& key, bool right, int64_t now) {
  if (right) {
    d.wrongPasswords.erase(key);
    return;
  }
  auto& tries = d.wrongPasswords[key];
  // A try exactly 60 s old is dropped: with wrong ones at 0, 10, 20, 30, 40 and 60, five remain
  // and no lockout starts.
  tries.erase(std::remove_if(tries.begin(), tries.end(), [&](int64_t t) { return now - t >= kWrongTryWindowS; }),
              tries.end());
  tries.push_back(now);
  if (static_cast<int>(tries.size()) >= kMaxWrongTries) d.lockedUntil[key] = now + kLockoutS;
}

bool CountedTry(ServiceData& d, const std::string& key, bool right, int64_t now) {
  if (LockedOut(d, key, now)) return false;
  NoteTry(d, key, right, now);
  return right;
}

}  // namespace corvane::test::localservice
