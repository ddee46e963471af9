#include "QXTCWinLogon.h"

#include "InputLock.h"
#include "LockScreen.h"

std::atomic<bool> LocalInputLocked{false};

void AttachThreadToInputDesktop() {}

bool GetLockScreenState(QString& State) {
  State = QStringLiteral("NONE");
  try {
    if (corvane::platform::sessionLocked()) {
      State = QStringLiteral("Session_Locked");
      return true;
    }
    const auto window = corvane::platform::lockScreenWindowShown();
    if (!window) return false;  // no display
    State = QStringLiteral("Default");
    if (*window) {
      State = QStringLiteral("LockScreen_Found");
      return true;
    }
  } catch (...) {
    State = QStringLiteral("NONE");
  }
  return false;
}
