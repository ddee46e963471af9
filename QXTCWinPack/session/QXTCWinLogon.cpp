/*
 * Holds the local-input flag and reports whether the session is locked, asking for the session
 * lock before looking for a lock-screen window.
 */
#include "QXTCWinLogon.h"

#include "InputLock.h"
#include "LockScreen.h"
#include "UN_Guard.h"

std::atomic<bool> LocalInputLocked{false};

void AttachThreadToInputDesktop() {}

bool GetLockScreenState(QString& State) {
  State = QStringLiteral("NONE");
  bool locked = false;
  const bool failed = UN_Guard(QStringLiteral("GetLockScreenState"), [&] {
    if (corvane::platform::sessionLocked()) {
      State = QStringLiteral("Session_Locked");
      locked = true;
      return;
    }
    const auto window = corvane::platform::lockScreenWindowShown();
    if (!window) return;  // no display
    State = QStringLiteral("Default");
    if (*window) {
      State = QStringLiteral("LockScreen_Found");
      locked = true;
    }
  });
  // The failure may have come after State was changed, so it is set back here.
  if (failed) {
    State = QStringLiteral("NONE");
    return false;
  }
  return locked;
}
