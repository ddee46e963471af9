// Folder listings, drives, digests and "/" path helpers of the file browser.

#include "QXTCFilesExploreUtils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <memory>


// The table is tried in order and the first hit decides the message, so a name holding both "|"
// and a line feed is reported for "|".
bool FB_NameCarriable(const QString& Name, QString* Error) {
  static const char* const kBad[][2] = {{"|", "\"|\""}, {"<", "\"<\""}, {"#", "\"#\""},
                                         {"\r", "a carriage return"}, {"\n", "a line feed"}};
  for (const auto& b : kBad) {
    if (Name.contains(QLatin1String(b[0]))) {
      // Line breaks in the quoted name become spaces, so the message stays on one line. Both
      // values go through one arg call, so a "%2" inside the name is not expanded.
      if (Error)
        *Error = QStringLiteral("The name \"%1\" holds %2, which file lists cannot carry")
                     .arg(QString(Name).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                          QLatin1String(b[1]));
      return false;
    }
  }
  // NUL needs its own test: in the table above it would be an empty C string, and every name
  // contains the empty string.
  if (Name.contains(QChar(0))) {
    if (Error) *Error = QStringLiteral("A name holds a NUL character, which file lists cannot carry");
    return false;
  }
  return true;
}

namespace {

// Sets one kind bit, then adds the flags. A writable folder ".git" gives 16 + 2 = 18, a regular
// file "a.txt" of mode 0444 gives 32 + 1 = 33. Devices, sockets and pipes count as archive. st
// must describe the entry itself, not a link's target, or the reparse bit is never set.
int AttributesOf(const QString& Name, const struct stat& st) {
  int a = 0;
  if (S_ISLNK(st.st_mode))
    a |= FB_ATTR_REPARSE_POINT;
  else if (S_ISDIR(st.st_mode))
    a |= FB_ATTR_DIRECTORY;
  else
    a |= FB_ATTR_ARCHIVE;
  if (Name.startsWith(QLatin1Char('.'))) a |= FB_ATTR_HIDDEN;
  // Looks only at the owner's write bit, not at whether this process may write. A link's own mode
  // says nothing about its target, so links are left out.
  if (!(st.st_mode & S_IWUSR) && !S_ISLNK(st.st_mode)) a |= FB_ATTR_READONLY;
  return a;
}

// yyyyMMddHHmmss in local time.
QString LocalStamp(time_t t) {
  struct tm lt {};
  // localtime_r fails when the year does not fit; fourteen zeros keep the field at its usual
  // width.
  if (!::localtime_r(&t, &lt)) return QStringLiteral("00000000000000");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  return QString::fromLatin1(buf);
}

struct DirCloser {
  void operator()(DIR* d) const { if (d) ::closedir(d); }
};

// Adds lines in the order readdir gives them, unsorted. A folder that cannot be opened adds
// nothing, so the caller's list then holds only the path line.
void ListFolder(const QString& Path, const QString& Mask, QStringList& List, QStringList* Refused) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(Path).constData()));
  if (!dir) return;
  // The descriptor belongs to dir and is closed with it; closing it here would break readdir.
  const int fd = ::dirfd(dir.get());
  // "*.*" is taken as everything, because as a plain wildcard it would miss names without a dot
  // such as "Makefile".
  const bool all = Mask.isEmpty() || Mask == QLatin1String("*.*") || Mask == QLatin1String("*");
  // The converted pattern is anchored and case-sensitive: "*.txt" takes "a.txt" but neither
  // "a.txt.bak" nor "A.TXT".
  const QRegularExpression match(all ? QString() : QRegularExpression::wildcardToRegularExpression(Mask));
  while (const dirent* e = ::readdir(dir.get())) {
    const char* raw = e->d_name;
    if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
    const QString name = QFile::decodeName(raw);
    if (!all && !match.match(name).hasMatch()) continue;
    // Tested after the mask, so Refused names only entries the mask had selected.
    if (!FB_NameCarriable(name)) {
      if (Refused) Refused->append(name);
      continue;
    }
    struct stat st {};
    // Uses the raw bytes relative to the open folder, so a name that does not survive decoding is
    // still found. An entry deleted since readdir returned it is skipped silently.
    if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const QString modified = LocalStamp(st.st_mtime);
    const std::int64_t size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    // A writable file of 1500 bytes gives "F|notes.txt|20240131090500|32|1500".
    List.append(QStringLiteral("F|") + name + QLatin1Char('|') + modified + QLatin1Char('|') +
                QString::number(AttributesOf(name, st)) + QLatin1Char('|') + QString::number(size));
  }
}

// A device given as a path, such as "/dev/sda1", qualifies; "proc" or "sysfs" does not. Network
// shares like "server:/share" have no leading slash and are recognised by type.
bool IsRealFileSystem(const QString& Device, const QString& Type) {
  static const QStringList kRemote = {QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
                                      QStringLiteral("smb3"), QStringLiteral("fuse.sshfs")};
  return Device.startsWith(QLatin1Char('/')) || kRemote.contains(Type);
}

// Judges by file system type alone, so a USB stick is reported as dtFixed, as is an unknown or
// empty type.
TQXTCMediaType MediaTypeOf(const QString& Type) {
  static const QStringList kRemote = {QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
                                      QStringLiteral("smb3"), QStringLiteral("fuse.sshfs")};
  if (kRemote.contains(Type)) return TQXTCMediaType::dtRemote;
  if (Type == QLatin1String("iso9660") || Type == QLatin1String("udf")) return TQXTCMediaType::dtCDROM;
  if (Type == QLatin1String("tmpfs") || Type == QLatin1String("ramfs")) return TQXTCMediaType::dtRAMDisk;
  return TQXTCMediaType::dtFixed;
}

struct MountEntry {
  QString Dir, Device, Type;
};

std::vector<MountEntry> ReadMounts() {
  std::vector<MountEntry> out;
  FILE* f = ::setmntent("/proc/self/mounts", "r");
  if (!f) return out;
  mntent ent {};
  char buf[4096];
  // The strings in ent point into buf, which the next call overwrites, so each entry is copied
  // into QStrings at once.
  while (::getmntent_r(f, &ent, buf, sizeof buf))
    out.push_back({QFile::decodeName(ent.mnt_dir), QFile::decodeName(ent.mnt_fsname), QString::fromLatin1(ent.mnt_type)});
  ::endmntent(f);
  return out;
}

}  // namespace

QStringList FB_MountPoints() {
  // "/" is put in beforehand, so the result is never empty even when the mount table cannot be
  // read; the duplicate test below then drops the table's own "/" entry.
  QStringList out{QStringLiteral("/")};
  for (const MountEntry& m : ReadMounts()) {
    if (!IsRealFileSystem(m.Device, m.Type) || out.contains(m.Dir) || !FB_NameCarriable(m.Dir)) continue;
    out.append(m.Dir);
  }
  return out;
}

void ListFolderEntries(const QString& Path, const QString& Mask, QStringList& List, QStringList* Refused) {
  List.append(Path);
  if (!Path.isEmpty()) {
    ListFolder(Path, Mask, List, Refused);
    return;
  }
  for (const QString& drive : FB_MountPoints()) {
    const TDiskInfo di = GetDiskInfo(drive);
    // The last part of "/mnt/data" is "data", but that of "/" is empty, so the root shows as
    // itself.
    const QString display = drive == QLatin1String("/") ? QStringLiteral("/") : SlashExtractFileName(drive);
    List.append(QStringLiteral("D|") + drive + QLatin1Char('|') + QString::number(di.Capacity) + QLatin1Char('|') +
                QString::number(di.FreeSpace) + QLatin1Char('|') + QString::number(static_cast<int>(di.MediaType)) +
                QLatin1Char('|') + display);
  }
}

// Fills the result in stages: a missing path gives only dtNotExists, and a failing statvfs leaves
// type and label set with all sizes at 0.
TDiskInfo GetDiskInfo(const QString& Drive) {
  TDiskInfo di;
  struct statvfs sv {};
  const QByteArray path = QFile::encodeName(Drive);
  struct stat st {};
  if (Drive.isEmpty() || ::stat(path.constData(), &st) != 0) {
    di.MediaType = TQXTCMediaType::dtNotExists;
    return di;
  }
  // The mount entry whose directory is the longest prefix of Drive.
  QString type;
  int best = -1;
  for (const MountEntry& m : ReadMounts()) {
    // The added slash keeps a mount at "/mnt/data" from claiming "/mnt/database".
    const bool under = Drive == m.Dir || m.Dir == QLatin1String("/") ||
                       Drive.startsWith(m.Dir.endsWith(QLatin1Char('/')) ? m.Dir : m.Dir + QLatin1Char('/'));
    // Equal length means the same directory mounted again; ">=" lets the later mount win, which
    // covers the earlier one.
    if (under && m.Dir.size() >= best) {
      best = static_cast<int>(m.Dir.size());
      type = m.Type;
      di.VolumeLabel = m.Device;
    }
  }
  di.MediaType = MediaTypeOf(type);
  di.FileSystem = type;
  if (::statvfs(path.constData(), &sv) != 0) return di;
  // Block counts are in units of f_frsize; f_bsize stands in when that is 0.
  const std::uint64_t frag = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  // One block is presented as a cluster of one sector: 1000 blocks of 4096 bytes give 1 * 4096 *
  // 1000 = 4096000, equal to Capacity. The 32-bit counts below stop at their maximum, so for very
  // large volumes only Capacity and FreeSpace hold the real size.
  di.SectorsPerCluster = 1;
  di.BytesPerSector = static_cast<std::uint32_t>(std::min<std::uint64_t>(frag, UINT32_MAX));
  di.TotalClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(sv.f_blocks, UINT32_MAX));
  di.FreeClusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(sv.f_bfree, UINT32_MAX));
  di.Capacity = static_cast<std::int64_t>(sv.f_blocks * frag);
  // f_bavail leaves out blocks reserved for the superuser, while FreeClusters counts them, so the
  // two can disagree.
  di.FreeSpace = static_cast<std::int64_t>(sv.f_bavail * frag);
  di.Serial = static_cast<std::uint32_t>(sv.f_fsid);
  // Padding to eight digits keeps the split even: 0x1A2B3C becomes "001A2B3C", then "001A-2B3C".
  const QString hex = QStringLiteral("%1").arg(di.Serial, 8, 16, QLatin1Char('0')).toUpper();
  di.SerialNumber = hex.left(4) + QLatin1Char('-') + hex.mid(4);
  return di;
}

QString FormatDiskSize(std::int64_t Size) {
  const QLocale loc;
  constexpr std::int64_t kGiB = 1073741824;
  if (Size <= kGiB) {
    // Rounds up, so 1 byte shows as 1 KB and 1025 bytes as 2 KB; negative sizes show as 0 KB.
    const std::int64_t kb = Size <= 0 ? 0 : (Size + 1023) / 1024;
    return loc.toString(static_cast<qlonglong>(kb)) + QStringLiteral(" KB");
  }
  return loc.toString(std::round(static_cast<double>(Size) / static_cast<double>(kGiB)), 'f', 0) +
         QStringLiteral(" GB");
}

QString MD5StringHex(const QString& Text) {
  QByteArray ascii;
  ascii.reserve(Text.size());
  for (const QChar c : Text) ascii.append(c.unicode() > 127 ? '?' : static_cast<char>(c.unicode()));
  return QString::fromLatin1(QCryptographicHash::hash(ascii, QCryptographicHash::Md5).toHex()).toUpper();
}

QString MD5FileHex(const QString& FileName, QString* Error) {
  // QCryptographicHash reads the device in pieces.
  QFile f(FileName);
  QCryptographicHash h(QCryptographicHash::Md5);
  // A read error midway also lands here, so no digest of a partial file is returned. An empty file
  // still yields 32 digits.
  if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) {
    if (Error) *Error = QStringLiteral("Cannot read %1").arg(FileName);
    return QString();
  }
  return QString::fromLatin1(h.result().toHex()).toUpper();
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; "a/b/" gives an empty
// name.
QString SlashExtractFileName(const QString& Path) { return Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1); }

QString SlashExtractFilePath(const QString& Path) { return Path.left(Path.lastIndexOf(QLatin1Char('/')) + 1); }

bool SlashIsPathDelimiter(const QString& Text, int Index) {
  return Index >= 1 && Index <= Text.size() && Text.at(Index - 1) == QLatin1Char('/');
}

// An empty path becomes "/", which is the root.
QString SlashIncludeTrailingPathDelimiter(const QString& Path) {
  return Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
}

// Removes one slash only: "a//" becomes "a/", and "/" becomes empty.
QString SlashExcludeTrailingPathDelimiter(const QString& Path) {
  return Path.endsWith(QLatin1Char('/')) ? Path.left(Path.size() - 1) : Path;
}

// Drops the separating slash unless it is the root or follows another slash: "/usr/lib" gives
// "/usr", "/usr" gives "/", "a//b" gives "a//".
QString SlashExtractFileDir(const QString& Path) {
  const qsizetype i = Path.lastIndexOf(QLatin1Char('/'));
  if (i < 0) return QString();
  if (i > 0 && Path.at(i - 1) != QLatin1Char('/')) return Path.left(i);
  return Path.left(i + 1);
}
