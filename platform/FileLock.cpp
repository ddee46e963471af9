/*
 * Wraps flock in two forms: an object that waits for the lock and holds it until destroyed, and a
 * probe that never waits for it.
 */
#include "FileLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace corvane::platform {

FileLock::FileLock(const QString& path, bool exclusive) {
  const QByteArray native = QFile::encodeName(path);
  // Close-on-exec matters: a program started meanwhile would inherit the descriptor and keep the
  // lock alive.
  fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  int rc;
  do {
    // Blocks until granted; a signal only restarts the wait.
    rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool tryLockBriefly(const QString& path, bool exclusive, bool readSome) {
  const QByteArray native = QFile::encodeName(path);
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
  struct stat st {};
  if (ok && readSome && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<char> buffer(65535);
    // An empty file reads 0 bytes, which counts as success.
    ok = ::read(fd, buffer.data(), buffer.size()) >= 0;
  }
  ::close(fd);  // also releases the lock
  return ok;
}

}  // namespace corvane::platform
