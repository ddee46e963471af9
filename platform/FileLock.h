#pragma once
// A flock on a lock file, held for the object's lifetime (the file is created mode 0600).

#include <QString>

namespace corvane::platform {

class FileLock {
 public:
  explicit FileLock(const QString& path, bool exclusive = true);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether another holder keeps an existing file locked: opens it read-only, tries a shared
// or exclusive lock without waiting (and, with readSome, reads a block of a regular file)
// and lets go at once. True when the lock (and the read) succeeded.
bool tryLockBriefly(const QString& path, bool exclusive, bool readSome = false);

}  // namespace corvane::platform
