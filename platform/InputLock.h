#pragma once
// The local input lock: while locked, the display's physical keyboards and pointers are grabbed
// away from every application (XInput2 device grabs, released by the X server with the lock's
// connection, so a crash never leaves them locked); the XTest devices that carry injected input
// stay free.

#include <QString>

#include <memory>
#include <vector>

namespace corvane::platform {

class LocalInputLock {
 public:
  virtual ~LocalInputLock() = default;
  // Takes (true) or gives back (false) the physical input devices; false when the display
  // refused one. Locking twice changes nothing more.
  virtual bool setLocked(bool locked) = 0;
  virtual bool locked() const = 0;
  // Names of the devices the lock holds.
  virtual std::vector<QString> lockedDevices() const = 0;

  // The XInput2 backend on display (DISPLAY when empty); null without a display or XInput2.
  // The lock is released when the object goes.
  static std::unique_ptr<LocalInputLock> create(const QString& display = QString());
};

// Whether the display's session is locked: logind's LockedHint of the session where it can be
// read (XDG_SESSION_ID), otherwise the state file of our own lock emulation
// (CORVANE_LOCK_STATE names it; it holds "locked" while a lock screen shows).
bool sessionLocked();

}  // namespace corvane::platform
