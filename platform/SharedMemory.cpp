/*
 * Maps named POSIX shared memory objects into the process. Creating and opening both derive the
 * object's name from the machine root, open it, check one that already existed for owner, mode and
 * size, then map it and close the descriptor, since a mapping holds without it. Only a handle
 * whose create call made the object has owner_ set, and its destructor removes the name. Failures
 * come back as a null pointer.
 */
#include "SharedMemory.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "MachineRoot.h"
#include "ObjectNames.h"
#include "PlatformLog.h"

namespace corvane::platform {

namespace {

// An object someone else made under our name: another user's, or one that others may
// write, is not ours to use.
bool trustworthy(int fd, const QByteArray& posixName, size_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Any permission bit for group or others refuses the object: 0640 & 077 leaves 040, while 0600 &
  // 077 leaves 0.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    platformLog(QStringLiteral("[SharedMemory] %1 belongs to uid %2 with mode %3: refused")
                    .arg(QString::fromUtf8(posixName))
                    .arg(qint64(st.st_uid))
                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')),
                true);
    return false;
  }
  // Touching mapped pages beyond the object's end raises SIGBUS, so a smaller object is turned
  // down here, without a log line.
  return size_t(st.st_size) >= size;
}

}  // namespace

QByteArray SharedMemory::posixName(const QString& name) {
  const QByteArray root = QCryptographicHash::hash(machineRoot().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return "/corvane-" + root + "-" + objectFileName(name).toUtf8();
}

std::unique_ptr<SharedMemory> SharedMemory::create(const QString& name, size_t size) {
  if (name.isEmpty() || size == 0) return nullptr;
  std::unique_ptr<SharedMemory> m(new SharedMemory);
  m->posixName_ = posixName(name);
  // O_EXCL makes the kernel decide in one step whether this call made the object, and that decides
  // owner_.
  int fd = ::shm_open(m->posixName_.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    m->owner_ = true;
    ::fchmod(fd, 0600);
    // A new object has length zero; growing it also fills it with zero bytes.
    if (::ftruncate(fd, off_t(size)) != 0) {
      ::close(fd);
      ::shm_unlink(m->posixName_.constData());
      return nullptr;
    }
  } else if (errno == EEXIST) {
    fd = ::shm_open(m->posixName_.constData(), O_RDWR, 0600);
    if (fd < 0) return nullptr;
    if (!trustworthy(fd, m->posixName_, size)) {
      ::close(fd);
      return nullptr;
    }
  } else {
    return nullptr;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    if (m->owner_) ::shm_unlink(m->posixName_.constData());
    return nullptr;
  }
  m->data_ = p;
  // This is the requested size, even when an existing object is larger; munmap needs the same
  // length again.
  m->size_ = size;
  return m;
}

std::unique_ptr<SharedMemory> SharedMemory::open(const QString& name, size_t size) {
  if (name.isEmpty() || size == 0) return nullptr;
  std::unique_ptr<SharedMemory> m(new SharedMemory);
  m->posixName_ = posixName(name);
  const int fd = ::shm_open(m->posixName_.constData(), O_RDWR, 0600);
  if (fd < 0) return nullptr;
  if (!trustworthy(fd, m->posixName_, size)) {
    ::close(fd);
    return nullptr;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return nullptr;
  m->data_ = p;
  m->size_ = size;
  return m;
}

SharedMemory::~SharedMemory() {
  if (data_) ::munmap(data_, size_);
  if (owner_) ::shm_unlink(posixName_.constData());
}

}  // namespace corvane::platform
