/*
 * Turns named-object names into file names and uses flock on each object's ".ref" file to tell
 * whether handles to it are still open. An open handle keeps a shared lock, so an exclusive one is
 * granted only when nobody else holds the file. open(), close() and removeUnheldObjects() take
 * "objects.guard" before that test, so that it and what follows from it form one step. The kernel
 * drops a killed process's locks, which is how its leftovers are recognised.
 */
#include "ObjectNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FileLock.h"
#include "MachineRoot.h"
#include "Sessions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

bool safeChar(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_') ||
         c == QLatin1Char('-');
}

}  // namespace

QString objectFileName(const QString& windowsName) {
  QString name = windowsName;
  QString scope;
  if (name.startsWith(QLatin1String("\\\\.\\pipe\\"), Qt::CaseInsensitive)) {
    name = name.mid(9);
  } else if (name.startsWith(QLatin1String("Global\\"), Qt::CaseInsensitive)) {
    name = name.mid(7);
  } else if (name.startsWith(QLatin1String("Local\\"), Qt::CaseInsensitive)) {
    name = name.mid(6);
    // The scope is kept apart and added last, so shortening cannot cut it; '@' is not a kept
    // character, so a plain name cannot imitate it.
    scope = QStringLiteral("@s%1").arg(currentSessionId());
  }
  if (name.isEmpty()) return {};
  QString safe;
  bool changed = false;
  for (QChar c : name) {
    if (safeChar(c)) {
      safe += c;
    } else {
      safe += QLatin1Char('_');
      changed = true;
    }
  }
  if (safe.startsWith(QLatin1Char('.'))) {
    // A leading dot would make the file hidden, and the listing in removeUnheldObjects() would
    // pass it over.
    safe[0] = QLatin1Char('_');
    changed = true;
  }
  if (changed || safe.size() > 80) {
    // The digest covers the name after its prefix but before replacement, so "a/b" and "a:b",
    // which both become "a_b", are told apart by it. The result has at most 80 + 1 + 8 = 89
    // characters before the scope.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    safe = safe.left(80) + QLatin1Char('-') + QString::fromLatin1(digest);
  }
  return safe + scope;
}

QString objectPath(const QString& windowsName, const QString& suffix) {
  const QString file = objectFileName(windowsName);
  if (file.isEmpty()) return {};
  return joinPath(runtimeDir(), file + suffix);
}

QString ownObjectKind(const QString& windowsName) {
  const QString file = objectFileName(windowsName);
  const QString own = QString::number(::getpid());
  if (!file.endsWith(own) || file.size() == own.size()) return {};
  const QString kind = file.left(file.size() - own.size());
  // A digit before the id makes the split ambiguous: in process 234, "Job_1234" would give
  // "Job_1".
  return kind.back().isDigit() ? QString() : kind;
}

qint64 objectProcessId(const QString& Name, const QString& Kind, const QString& Suffix) {
  // The length test demands at least one character between Kind and Suffix and keeps the two from
  // overlapping.
  if (!Name.startsWith(Kind) || !Name.endsWith(Suffix) || Name.size() <= Kind.size() + Suffix.size()) return 0;
  const QString id = Name.mid(Kind.size(), Name.size() - Kind.size() - Suffix.size());
  for (QChar c : id)
    if (!c.isDigit()) return 0;
  return id.toLongLong();
}

int removeUnheldObjects(const QString& Kind, const QString& AlsoSuffix) {
  const QString folder = runtimeDir();
  const QString ref = QStringLiteral(".ref");
  if (Kind.isEmpty() || !QFileInfo(folder).isDir()) return 0;
  // Under the guard no handle is being opened: a ".ref" file that takes an exclusive lock has
  // no handle left, as the last handle's close() finds it.
  FileLock guard(joinPath(folder, QStringLiteral("objects.guard")));
  if (!guard.ok()) return 0;
  int removed = 0;
  for (const QString& name : QDir(folder).entryList({Kind + QLatin1Char('*') + ref}, QDir::Files)) {
    // The wildcard also matches names with other text after Kind, so the id must parse before a
    // file is touched.
    const qint64 pid = objectProcessId(name, Kind, ref);
    if (pid <= 0 || pid == ::getpid()) continue;
    const QByteArray path = QFile::encodeName(joinPath(folder, name));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0) {
      if (!AlsoSuffix.isEmpty())
        ::unlink(QFile::encodeName(joinPath(folder, name.chopped(ref.size()) + AlsoSuffix)).constData());
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

NamedObjectRef::~NamedObjectRef() { close(); }

void NamedObjectRef::close(const QByteArray& AlsoRemove) {
  if (fd_ < 0) return;
  {
    // Under the guard no other handle is being opened: the exclusive lock is had only when
    // this handle is the last one.
    FileLock guard(QFileInfo(QFile::decodeName(path_)).absolutePath() + QStringLiteral("/objects.guard"));
    // Converts this handle's own shared lock. Without the guard the files are left and only the
    // descriptor is closed.
    if (guard.ok() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path_.constData());
      if (!AlsoRemove.isEmpty()) ::unlink(AlsoRemove.constData());
    }
  }
  ::close(fd_);
  fd_ = -1;
}

bool NamedObjectRef::open(const QString& windowsName, bool mustExist, bool* existed, QByteArray* info) {
  if (existed) *existed = false;
  const QString path = objectPath(windowsName, QStringLiteral(".ref"));
  if (path.isEmpty() || !ensureDir(runtimeDir())) return false;
  // Serialises the "is anybody else holding it" test with the taking of the shared lock.
  FileLock guard(joinPath(runtimeDir(), QStringLiteral("objects.guard")));
  const QByteArray native = QFile::encodeName(path);
  int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | (mustExist ? 0 : O_CREAT), 0600);
  if (fd < 0) return false;
  // Kept until the description is written, then turned into the shared lock that later handles can
  // join.
  const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Nobody holds the file, so it is a leftover and does not count as an existing object.
  if (alone && mustExist) {
    ::close(fd);
    return false;
  }
  if (alone) {
    // First handle: (re)write the object's description.
    if (::ftruncate(fd, 0) == 0 && info && !info->isEmpty()) {
      [[maybe_unused]] ssize_t n = ::pwrite(fd, info->constData(), size_t(info->size()), 0);
    }
  } else if (info) {
    char buf[256];
    // Later handles get at most the first 256 bytes of the description.
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    *info = n > 0 ? QByteArray(buf, int(n)) : QByteArray();
  }
  ::flock(fd, LOCK_SH);
  if (existed) *existed = !alone;
  fd_ = fd;
  path_ = native;
  return true;
}

}  // namespace corvane::platform
