/*
 * Decides where the program keeps its files, and makes, checks and writes them. machineRoot()
 * picks the root on first use and caches it; the folder functions build on it, and
 * rootFromEnvironment() tells them whether the per-user folders lie below it too. Two walks judge
 * owners and write permission along a path: trustedFolders() serves the private folders of
 * ensureDir(), ownedAlongPath() serves the noOtherUserCanWrite() family, which also vets the
 * machine root and the recorded roots of users. The file functions at the end report failure
 * through their return values.
 */
#include "MachineRoot.h"
#include "MachineRootFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvane::platform {

namespace {

const QString kSystemRoot = QStringLiteral("/var/lib/corvaneremote");

// Guards the two variables below. It is not recursive, so code that holds it must not call
// machineRoot() or anything built on it.
QMutex g_rootMutex;
// Empty means not decided yet. Once set, later changes of the environment have no effect until
// resetForTests().
QString g_root;
bool g_rootFromEnv = false;

// Unset and empty variables both give an empty string. A relative value stays relative, so callers
// have to deal with that.
QString envPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  return QDir::cleanPath(QString::fromLocal8Bit(value));
}

QString homeDir() {
  QString home = envPath("HOME");
  if (!home.isEmpty()) return home;
  // Without HOME the account database is asked for the effective user, and the temporary folder is
  // the last resort.
  if (const passwd* pw = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(pw->pw_dir);
  return QDir::tempPath();
}

QString xdgDir(const char* var, const char* fallbackBelowHome) {
  QString dir = envPath(var);
  // A relative value is ignored: XDG_DATA_HOME=data leads to the fallback below the home folder.
  if (!dir.isEmpty() && QDir::isAbsolutePath(dir)) return dir;
  return joinPath(homeDir(), QString::fromLatin1(fallbackBelowHome));
}

QString userBase(const char* kind) {
  return joinPath(joinPath(joinPath(machineRoot(), QStringLiteral("users")), currentUserName()),
                  QString::fromLatin1(kind));
}

}  // namespace

// Puts b below a even when b starts with a slash: "/a//" and "/b" give "/a/b". An empty side
// returns the other unchanged, and a left side of "/" is kept as it is, so "/" and "b" give "/b".
QString joinPath(const QString& a, const QString& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  QString left = a;
  while (left.size() > 1 && left.endsWith(QLatin1Char('/'))) left.chop(1);
  QString right = b;
  while (right.startsWith(QLatin1Char('/'))) right.remove(0, 1);
  if (left == QLatin1String("/")) return left + right;
  return left + QLatin1Char('/') + right;
}

QString machineRoot() {
  QMutexLocker lock(&g_rootMutex);
  if (!g_root.isEmpty()) return g_root;
  QString fromEnv = envPath(kRootEnvVar);
  if (!fromEnv.isEmpty()) {
    // A relative value is fixed against the working directory at the first call, so a later change
    // of directory does not move the root.
    g_root = QDir(fromEnv).absolutePath();
    g_rootFromEnv = true;
  } else if (::geteuid() == 0) {
    g_root = kSystemRoot;
    g_rootFromEnv = false;
  } else {
    g_root = joinPath(xdgDir("XDG_DATA_HOME", ".local/share"), QStringLiteral("CorvaneRemote/machine"));
    g_rootFromEnv = false;
  }
  return g_root;
}

// Reads its own variable at each call and neither uses nor changes the cached root.
QString elevatedMachineRoot() {
  const QString named = envPath(kAdminRootEnvVar);
  return named.isEmpty() ? kSystemRoot : QDir(named).absolutePath();
}

bool rootFromEnvironment() {
  // The flag is only valid once the root has been decided. This call takes the mutex itself, so it
  // has to come before the lock below.
  machineRoot();
  QMutexLocker lock(&g_rootMutex);
  return g_rootFromEnv;
}

void resetForTests() {
  QMutexLocker lock(&g_rootMutex);
  g_root.clear();
  g_rootFromEnv = false;
}

QString commonAppDataDir() { return joinPath(machineRoot(), QStringLiteral("ProgramData")); }
QString programDataDir() { return joinPath(commonAppDataDir(), QStringLiteral("CorvaneRemote")); }
QString publicDocumentsDir() { return joinPath(machineRoot(), QStringLiteral("Public/Documents")); }
QString programFilesDir() {
  if (rootFromEnvironment()) return joinPath(machineRoot(), QStringLiteral("ProgramFiles"));
  return QStringLiteral("/opt");
}
QString logDir() { return joinPath(programDataDir(), QStringLiteral("Logs")); }
QString registryDir() { return joinPath(machineRoot(), QStringLiteral("registry")); }
QString serviceDir() { return joinPath(machineRoot(), QStringLiteral("services")); }
QString runtimeDir() { return runtimeDirOf(machineRoot()); }
QString runtimeDirOf(const QString& root) { return joinPath(root, QStringLiteral("run")); }
QString machineTempDir() { return joinPath(machineRoot(), QStringLiteral("tmp")); }

namespace {

// XDG_DESKTOP_DIR of the user's user-dirs.dirs ("$HOME/..." or an absolute path).
QString xdgDesktop(const QString& home, const QString& configDir) {
  QFile f(joinPath(configDir, QStringLiteral("user-dirs.dirs")));
  if (f.open(QIODevice::ReadOnly)) {
    // The first entry with an absolute path wins; an entry that is still relative after the
    // replacement is passed over.
    for (const QByteArray& raw : f.readAll().split('\n')) {
      const QByteArray line = raw.trimmed();
      if (!line.startsWith("XDG_DESKTOP_DIR=")) continue;
      // 16 is the length of "XDG_DESKTOP_DIR=". With home /home/u, the value "$HOME/Desk" in
      // quotes becomes /home/u/Desk.
      QString value = QString::fromUtf8(line.mid(16)).trimmed();
      // A lone quote character both starts and ends the value, hence the length test.
      if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')) && value.size() >= 2)
        value = value.mid(1, value.size() - 2);
      value.replace(QLatin1String("$HOME"), home);
      if (QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    }
  }
  return joinPath(home, QStringLiteral("Desktop"));
}

}  // namespace

UserFolders userFoldersFor(const QString& userName, const QString& home) {
  UserFolders f;
  // With a root from the environment, the home argument is not used: the folders lie below users/
  // in the root.
  if (rootFromEnvironment()) {
    f.profile = joinPath(joinPath(machineRoot(), QStringLiteral("users")), userName);
    f.desktop = joinPath(f.profile, QStringLiteral("Desktop"));
    f.data = joinPath(f.profile, QStringLiteral("data"));
    f.config = joinPath(f.profile, QStringLiteral("config"));
    f.cache = joinPath(f.profile, QStringLiteral("cache"));
    f.temp = joinPath(f.profile, QStringLiteral("tmp"));
    return f;
  }
  // The XDG variables of this process describe its own user only, so for anyone else the default
  // places below the given home are used.
  const bool self = userName == currentUserName();
  f.profile = home;
  f.data = self ? xdgDir("XDG_DATA_HOME", ".local/share") : joinPath(home, QStringLiteral(".local/share"));
  f.config = self ? xdgDir("XDG_CONFIG_HOME", ".config") : joinPath(home, QStringLiteral(".config"));
  f.cache = self ? xdgDir("XDG_CACHE_HOME", ".cache") : joinPath(home, QStringLiteral(".cache"));
  f.desktop = xdgDesktop(home, f.config);
  // The shared temporary folder is told apart by the effective user id, which would be the wrong
  // one for another user, so that user's folder goes below their data.
  f.temp = self ? joinPath(QDir::tempPath(), QStringLiteral("corvane-%1").arg(::geteuid()))
                : joinPath(f.data, QStringLiteral("CorvaneRemote/tmp"));
  return f;
}

QString userDesktopDir() { return userFoldersFor(currentUserName(), homeDir()).desktop; }

QString userDataDir() {
  if (rootFromEnvironment()) return userBase("data");
  return xdgDir("XDG_DATA_HOME", ".local/share");
}

QString userConfigDir() {
  if (rootFromEnvironment()) return userBase("config");
  return xdgDir("XDG_CONFIG_HOME", ".config");
}

QString userCacheDir() {
  if (rootFromEnvironment()) return userBase("cache");
  return xdgDir("XDG_CACHE_HOME", ".cache");
}

QString userTempDir() {
  if (rootFromEnvironment()) return userBase("tmp");
  return joinPath(QDir::tempPath(), QStringLiteral("corvane-%1").arg(::geteuid()));
}

QString currentUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(pw->pw_name);
  QString user = envPath("USER");
  return user.isEmpty() ? QString::number(::geteuid()) : user;
}

namespace {

// Every folder of the absolute path belongs to this user or to root and is open to everyone
// only when sticky (as /tmp), so that nobody else can move our entries away and put theirs in
// their place; the last one, when `leaf`, belongs to this user and nobody else may write into
// it. Links on the way count only when this user or root made them.
bool trustedFolders(const QString& path, bool leaf) {
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const uid_t me = ::geteuid();
  QString at;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    at += QLatin1Char('/') + parts.at(i);
    const QByteArray native = QFile::encodeName(at);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      // A link is judged by its own owner first; then stat() replaces the data, so the tests below
      // apply to what it points to.
      if (st.st_uid != me && st.st_uid != 0) return false;
      if (::stat(native.constData(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    if (leaf && i + 1 == parts.size()) return st.st_uid == me && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (st.st_uid != me && st.st_uid != 0) return false;
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) return false;
  }
  // For "/" there are no parts and the loop does not run: it passes as a folder on the way but not
  // as a private leaf.
  return !leaf || !parts.isEmpty();
}

// One walk of noOtherUserCanWrite() along the path as written, for the user `me`.
bool ownedAlongPath(uid_t me, const QString& absolute, QString* why) {
  const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  auto refuse = [&](const QString& at, const QString& reason) {
    if (why) *why = at + reason;
    return false;
  };
  QString at;
  // Starts at -1 so that "/" is checked too: /a/b is visited as "/", "/a" and "/a/b".
  for (qsizetype i = -1; i < parts.size(); ++i) {
    at = i < 0 ? QStringLiteral("/") : (i == 0 ? QString() : at) + QLatin1Char('/') + parts.at(i);
    const QByteArray native = QFile::encodeName(at);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return refuse(at, QStringLiteral(" cannot be read"));
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != me && st.st_uid != 0) return refuse(at, QStringLiteral(" is a link of user %1").arg(st.st_uid));
      if (::stat(native.constData(), &st) != 0) return refuse(at, QStringLiteral(" leads nowhere"));
    }
    if (st.st_uid != me && st.st_uid != 0) return refuse(at, QStringLiteral(" belongs to user %1").arg(st.st_uid));
    const bool others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool leaf = i + 1 == parts.size();
    // The sticky bit excuses only a folder on the way. With /tmp at mode 1777, /tmp/x can pass
    // when x is ours, but /tmp itself as the last part is refused. The last part may also be a
    // file.
    if (others && (leaf || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)))
      return refuse(at, QStringLiteral(" may be written by other users"));
    if (!leaf && !S_ISDIR(st.st_mode)) return refuse(at, QStringLiteral(" is no folder"));
  }
  return true;
}

}  // namespace

bool noOtherUserCanWrite(const QString& path, QString* why) { return noOtherUserCanWriteFor(::geteuid(), path, why); }

bool noOtherUserCanWriteFor(uid_t user, const QString& path, QString* why) {
  if (path.isEmpty()) {
    if (why) *why = QStringLiteral("no path");
    return false;
  }
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The canonical path is empty when the target does not exist, which covers dangling links as
  // well.
  const QString target = QFileInfo(absolute).canonicalFilePath();
  if (target.isEmpty()) {
    if (why) *why = absolute + QStringLiteral(" does not exist");
    return false;
  }
  // Both spellings are walked. If /data/x links to /srv/x, the first walk judges /data and the
  // link, and the second judges /srv, whose owner could otherwise swap the target unnoticed.
  return ownedAlongPath(user, absolute, why) && (target == absolute || ownedAlongPath(user, target, why));
}

// Besides checking, this makes the missing folders of the root, each one only after everything
// above it has passed.
bool noOtherUserCanChangeMachineRoot(QString* why) {
  const QString root = machineRoot();
  // The nearest part of the path that is there (a link that leads nowhere counts: it is refused).
  QStringList missing;
  QString existing = root;
  struct stat st {};
  while (::lstat(QFile::encodeName(existing).constData(), &st) != 0) {
    // Only a missing entry lets the climb go on; another error, such as denied access, ends it
    // with a refusal.
    if (errno != ENOENT || existing == QLatin1String("/")) {
      if (why) *why = existing + QStringLiteral(" cannot be read");
      return false;
    }
    // Prepending keeps the names in top-down order. If only /var exists of /var/lib/x, the list
    // ends up as "lib", "x".
    missing.prepend(QFileInfo(existing).fileName());
    existing = QFileInfo(existing).absolutePath();
  }
  if (!noOtherUserCanWrite(existing, why)) return false;
  for (const QString& name : missing) {
    existing = joinPath(existing, name);
    const QByteArray native = QFile::encodeName(existing);
    if (::mkdir(native.constData(), 0755) == 0) {
      ::chmod(native.constData(), 0755);
    } else if (errno != EEXIST) {
      if (why) *why = existing + QStringLiteral(" cannot be made: ") + QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    // Someone else may have made it first where everyone may make entries (as in /tmp).
    if (!noOtherUserCanWrite(existing, why)) return false;
  }
  // Below it, what is there of the folders root writes first: a missing one would be made in the
  // nearest one that is there.
  for (QString folder : {programDataDir(), logDir(), runtimeDir(), registryDir(), userDataDir()}) {
    // The climb stops at the root, which was checked above. The user's data folder may lie outside
    // it; there the climb ends at the nearest entry that exists, at the latest "/".
    while (folder != root && ::lstat(QFile::encodeName(folder).constData(), &st) != 0)
      folder = QFileInfo(folder).absolutePath();
    if (!noOtherUserCanWrite(folder, why)) return false;
  }
  return true;
}

QString userRootsFile() { return joinPath(programDataDir(), QStringLiteral("CorvaneService.roots")); }

QString recordedUserRoot(const QByteArray& text, uid_t user) {
  // The equals sign is part of the key, so user 100 does not match a line that starts with
  // "1000=".
  const QByteArray key = QByteArray::number(user) + '=';
  QString found;
  // When a user has several lines, the last one counts.
  for (const QByteArray& line : text.split('\n'))
    if (line.startsWith(key)) found = QString::fromUtf8(line.mid(key.size()));
  return found;
}

QByteArray withoutUserRoot(const QByteArray& text, uid_t user) {
  const QByteArray key = QByteArray::number(user) + '=';
  QByteArray out;
  for (const QByteArray& line : text.split('\n'))
    if (!line.isEmpty() && !line.startsWith(key)) out += line + '\n';
  return out;
}

QByteArray withUserRoot(const QByteArray& text, uid_t user, const QString& root) {
  // Old lines of the user are taken out first, so the new one replaces them: "1000=/a" with the
  // root "/b" becomes "1000=/b".
  return withoutUserRoot(text, user) + QByteArray::number(user) + '=' + root.toUtf8() + '\n';
}

// Returns the recorded root only if it passes every check. An empty result with an empty refused
// means nothing was recorded; otherwise refused holds the reason.
QString userRootForService(uid_t user, const QString& recorded, QString* refused) {
  if (refused) refused->clear();
  if (recorded.isEmpty()) return {};
  auto refuse = [&](const QString& why) {
    if (refused) *refused = why;
    return QString();
  };
  // Demanding the cleaned spelling turns away relative paths, "..", doubled slashes and a trailing
  // slash.
  if (!QDir::isAbsolutePath(recorded) || QDir::cleanPath(recorded) != recorded)
    return refuse(recorded + QStringLiteral(" is not a clean absolute path"));
  QString why;
  if (!noOtherUserCanWriteFor(user, recorded, &why)) return refuse(why);
  struct stat st {};
  if (::stat(QFile::encodeName(recorded).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return refuse(recorded + QStringLiteral(" is no folder"));
  // The walk above also accepts entries of root, but the user's root has to belong to that very
  // user.
  if (st.st_uid != user) return refuse(recorded + QStringLiteral(" belongs to user %1").arg(st.st_uid));
  return recorded;
}

bool isPrivateFolder(const QString& path) { return !path.isEmpty() && trustedFolders(path, true); }

// Predicts whether ensureDir() would refuse a private folder because of the folders above it,
// without making anything. A folder that is already there gives true and is not judged here.
bool privateFolderMayBeMade(const QString& path, QString* why) {
  if (path.isEmpty() || QFileInfo(path).isDir()) return true;
  QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (existing != QLatin1String("/") && !QFileInfo::exists(existing)) existing = QFileInfo(existing).absolutePath();
  // Where no folder can be made at all, the attempt says why.
  if (!QFileInfo(existing).isDir() || trustedFolders(existing, false)) return true;
  // The stricter walk usually supplies the reason; the general text is for the case where it finds
  // nothing to object to.
  if (noOtherUserCanWrite(existing, why) && why) *why = existing + QStringLiteral(" may be changed by another user");
  return false;
}

bool ensureDir(const QString& path, bool shared) {
  if (path.isEmpty()) return false;
  QFileInfo info(path);
  if (!info.isDir()) {
    const QString parent = info.absolutePath();
    // Missing parents are made first, with the same kind of access. Comparing parent and path ends
    // the recursion at the top.
    if (parent != path && !QFileInfo(parent).isDir() && !ensureDir(parent, shared)) return false;
    // Nothing private is made where someone else could take it away.
    if (!shared && !trustedFolders(parent, false)) return false;
    const QByteArray native = QFile::encodeName(path);
    const mode_t mode = shared ? 0755 : 0700;
    if (::mkdir(native.constData(), mode) == 0) {
      ::chmod(native.constData(), mode);  // the umask narrows or widens nothing
    } else if (errno != EEXIST) {
      return false;
    }
    if (!QFileInfo(path).isDir()) return false;
  }
  // A private folder that was there already may have been made by someone else.
  return shared || isPrivateFolder(path);
}

bool keepToOwner(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (native.isEmpty()) return false;
  // Checking and changing through one descriptor keeps both on the same file even if the name is
  // replaced in between. O_NOFOLLOW refuses a link as the last part, and O_NONBLOCK keeps a FIFO
  // from holding up the call.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // Mode 0644 becomes 0600 and 0755 becomes 0700. When group and others have no rights already,
  // nothing is changed and the owner is not looked at.
  if (ok && (st.st_mode & 077) != 0) ok = st.st_uid == ::geteuid() && ::fchmod(fd, st.st_mode & 07700) == 0;
  ::close(fd);
  return ok;
}

// Missing parents are made with 0755 and only the last folder is narrowed to 0700, unlike a
// private ensureDir(), which makes the parents private too.
bool ensureOwnerOnlyDir(const QString& path) { return ensureDir(path, true) && keepToOwner(path); }

QString setAsideFile(const QString& file, const QString& stamp) {
  const QByteArray from = QFile::encodeName(file);
  const QString base = file + QLatin1Char('_') + stamp;
  for (int n = 1; n < 1000; ++n) {
    const QString target = n == 1 ? base : base + QStringLiteral("_%1").arg(n);
    // RENAME_NOREPLACE makes the kernel refuse a name in use, so no earlier copy is overwritten.
    // The names tried are file_stamp, file_stamp_2 and so on up to _999.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0)
      return target;
    if (errno != EEXIST) return {};
  }
  return {};
}

namespace {

bool writeAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    // write() may take only part of the data or be interrupted by a signal; both continue from
    // done. A result of 0 counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode, bool directFallback) {
  const QByteArray native = QFile::encodeName(path);
  if (native.isEmpty()) {
    errno = EINVAL;
    return false;
  }
  // The temporary file lies beside the target because rename() replaces a file in one step only
  // within one file system.
  QByteArray temp = native + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600, only this process has it
  if (fd < 0) {
    const int err = errno;
    // The direct way is for folders that admit no new file although the file itself may be
    // writable. It needs an existing file, keeps its mode and is not atomic: a failure midway
    // leaves it truncated.
    if (!directFallback || (err != EACCES && err != EPERM && err != EROFS)) return false;
    const int direct = ::open(native.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (direct < 0) return false;
    const bool ok = writeAll(direct, data) && ::fsync(direct) == 0;
    ::close(direct);
    return ok;
  }
  // The data is flushed before the rename, so the final name does not come to stand for content
  // that has not reached the disk.
  bool ok = ::fchmod(fd, mode & 07777) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  // Saved at once, because close() and unlink() may overwrite errno, and the caller is to find the
  // first failure there.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    if (::rename(temp.constData(), native.constData()) == 0) return true;
    err = errno;
  }
  ::unlink(temp.constData());
  errno = err;
  return false;
}

}  // namespace corvane::platform
