// The host's file-system work for the browse words and R lists.

#include "QXTCFileListPackets.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QXTCFilesExploreUtils.h"
#include "QXTCUtils.h"

namespace {

// An absolute path without "." or ".." segments or NUL.
bool PlainAbsolute(const QString& Path) {
  // A NUL would end the C string handed to the system calls, so they would act on a shorter path
  // than the one checked here.
  if (!Path.startsWith(QLatin1Char('/')) || Path.contains(QChar(0))) return false;
  // Only whole segments count: "/a/..b" passes, "/a/../b" does not. Empty segments are skipped, so
  // "/a//b/" passes too.
  for (const QString& seg : Path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (seg == QLatin1String(".") || seg == QLatin1String("..")) return false;
  return true;
}

bool Exists(const QString& Path) {
  // lstat does not follow links, so a dangling link still counts as a taken name.
  struct stat st {};
  return ::lstat(QFile::encodeName(Path).constData(), &st) == 0;
}

bool MakePath(const QString& Folder) {
  QString sofar;
  for (const QString& seg : Folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    sofar += QLatin1Char('/') + seg;
    const QByteArray p = QFile::encodeName(sofar);
    // EEXIST is normal for parents already there. It also comes back for a plain file of that
    // name, which the directory check at the end catches when it is the last segment.
    if (::mkdir(p.constData(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(QFile::encodeName(Folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QStringList FB_DeleteEntries(const QStringList& Entries, const std::function<void(const QString&)>& OnFolderDeleted,
                             const std::function<void(const QString&)>& Log) {
  QStringList files;
  for (const QString& e : Entries) {
    if (e.isEmpty()) continue;
    // A path must start with "/", so a leading dot can only be the folder mark: "./home/a" means
    // the folder "/home/a".
    const bool folder = e.startsWith(QLatin1Char('.'));
    const QString path = folder ? e.mid(1) : e;
    if (!PlainAbsolute(path) || path == QLatin1String("/")) {
      if (Log) Log(QStringLiteral("Refused to delete \"%1\": not a plain absolute path").arg(path));
      continue;
    }
    struct stat st {};
    const QByteArray raw = QFile::encodeName(path);
    if (::lstat(raw.constData(), &st) != 0) continue;
    if (folder) {
      // A link named as a folder is removed as a link; its target stays.
      const bool removed = S_ISLNK(st.st_mode) ? ::unlink(raw.constData()) == 0
                           : S_ISDIR(st.st_mode) ? UT_DeleteDirectory(path)
                                                 : false;
      if (removed && OnFolderDeleted) OnFolderDeleted(path);
    } else if (!S_ISDIR(st.st_mode) && ::unlink(raw.constData()) == 0) {
      files.append(path);
    }
  }
  return files;
}

QString FB_MakeDir(const QString& Folder) {
  // Trailing slashes go first so that a number joins the name: "/a/b/" becomes "/a/b1", not
  // "/a/b/1".
  QString base = Folder;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (!PlainAbsolute(base) || base == QLatin1String("/") || !FB_NameCarriable(SlashExtractFileName(base)))
    return QString();
  QString name = base;
  // The number is added to base, not to the last try: with "/a/New" and "/a/New1" taken, the
  // result is "/a/New2".
  for (int n = 1; Exists(name); ++n) {
    if (n > 100000) return QString();
    name = base + QString::number(n);
  }
  return MakePath(name) ? name : QString();
}

bool FB_Rename(const QString& OldPath, const QString& NewPath, QString* Error) {
  // Empty means no objection so far and lets the rename run, so the branch with no body relies on
  // FB_NameCarriable to fill in the reason.
  QString why;
  if (!PlainAbsolute(OldPath) || !PlainAbsolute(NewPath))
    why = QStringLiteral("not plain absolute paths");
  else if (!FB_NameCarriable(SlashExtractFileName(NewPath), &why)) {
  } else if (SlashExtractFileName(NewPath).isEmpty())
    why = QStringLiteral("the new name is empty");
  if (why.isEmpty()) {
    const QByteArray from = QFile::encodeName(OldPath), to = QFile::encodeName(NewPath);
    // Never over an existing entry.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    // A taken name gives EEXIST, a target on another file system EXDEV; there is no fallback to
    // copying.
    why = QString::fromLocal8Bit(std::strerror(errno));
  }
  if (Error) *Error = QStringLiteral("Cannot rename \"%1\" to \"%2\": %3").arg(OldPath, NewPath, why);
  return false;
}
