#pragma once
// Named mutex: an exclusive flock on a lock file of the runtime folder. The lock belongs to
// the handle (not the thread) and is released when the handle goes or the process dies.

#include <QString>

#include <memory>

#include "ObjectNames.h"

namespace corvane::platform {

class NamedMutex {
 public:
  // Creates or opens the mutex. With initialOwner the handle tries to take the lock at
  // once (without waiting). alreadyExisted() then tells, like ERROR_ALREADY_EXISTS, that
  // another handle to the name was open.
  explicit NamedMutex(const QString& name, bool initialOwner = false);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool isValid() const { return fd_ >= 0; }
  bool alreadyExisted() const { return existed_; }
  bool isOwned() const { return owned_; }

  bool tryLock();
  // Waits up to timeoutMs (negative: without limit). True when the lock was taken.
  bool lock(int timeoutMs = -1);
  void unlock();

 private:
  NamedObjectRef ref_;
  int fd_ = -1;
  bool existed_ = false;
  bool owned_ = false;
};

}  // namespace corvane::platform
