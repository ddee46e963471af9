/*
 * Locks a name across processes with flock on a file that the constructor opens; tryLock() does
 * the locking for the constructor and lock() alike.
 */
#include "NamedMutex.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "MachineRoot.h"

namespace corvane::platform {

NamedMutex::NamedMutex(const QString& name, bool initialOwner) {
  if (!ref_.open(name, false, &existed_)) return;
  const QByteArray path = QFile::encodeName(objectPath(name, QStringLiteral(".lock")));
  fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0 && initialOwner) tryLock();
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

bool NamedMutex::tryLock() {
  if (fd_ < 0) return false;
  // Repeated calls don't nest: one unlock() releases the lock however often it was taken.
  if (owned_) return true;
  owned_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  return owned_;
}

// Retries every 5 ms, since flock has no timeout; a timeout of 0 still makes one attempt.
bool NamedMutex::lock(int timeoutMs) {
  if (fd_ < 0) return false;
  QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
  while (!tryLock()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(5);
  }
  return true;
}

void NamedMutex::unlock() {
  if (fd_ >= 0 && owned_) ::flock(fd_, LOCK_UN);
  owned_ = false;
}

}  // namespace corvane::platform
