/*
 * Builds transfer ids, walks and deletes folder trees, wraps zlib, splits file sizes into chunks
 * and forwards small version, time and text helpers. The functions share no state and need no
 * order of calls. Failures they detect come back as values, such as an empty string, -1, false or
 * an empty optional, so the caller has to test the result. The two tree walks call themselves for
 * each sub-folder, and neither follows a symbolic link found inside the tree.
 */
#include "QXTCUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <limits>

#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "VersionRecord.h"

namespace {

// MD5 of the text as 7-bit ASCII, every character above 127 taken as "?".
QString Md5AsciiHex(const QString& Text) {
  QByteArray ascii;
  ascii.reserve(Text.size());
  // One byte is written per UTF-16 unit, so "é.txt" and "è.txt" are both hashed as "?.txt".
  for (const QChar c : Text) ascii.append(c.unicode() > 127 ? '?' : static_cast<char>(c.unicode()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(ascii.constData(), static_cast<size_t>(ascii.size()), digest, &len, EVP_md5(), nullptr) != 1)
    return QString();
  // Only the first len bytes were written by the digest (16 for MD5, giving 32 digits); the rest
  // of the buffer is uninitialised.
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(len)).toHex())
      .toUpper();
}

// Spaces around the number are accepted; an empty text or a value beyond 32 bits, such as
// "3000000000", gives nothing.
std::optional<std::int32_t> ReadInt32(const QString& Text) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// lstat describes the link itself where stat would describe its target. A path that cannot be
// examined counts as no link.
bool IsSymLink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString WithTrailing(const QString& path, QChar sep) {
  return path.endsWith(sep) ? path : path + sep;
}

// The separator a folder text already uses: "\" for a Windows-style text, else "/".
QChar SeparatorOf(const QString& path) {
  return path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/')) ? QLatin1Char('\\')
                                                                              : QLatin1Char('/');
}

}  // namespace

// The sum makes the id independent of which peer is host and which is local. For "a.txt", "/tmp",
// a device other than "PC" and the ids 5 and 7, the hashed text is "a.txt/tmp/12".
QString UT_MakeFileId(const QString& FileName, const QString& idHost, const QString& idLocal,
                      const QString& DestPath, const QString& DestDevice) {
  const QChar sep = DestDevice == QLatin1String("PC") ? QLatin1Char('\\') : QLatin1Char('/');
  const QString dest = WithTrailing(DestPath, sep);
  const auto local = ReadInt32(idLocal);
  const auto host = ReadInt32(idHost);
  if (!local || !host) {
    GF_WriteLog(QStringLiteral("[UT_MakeFileId] not a number: ") + idLocal + QStringLiteral(" / ") + idHost, true);
    return QString();
  }
  // Two 9-digit ids always fit; wider numbers wrap like 32-bit arithmetic.
  const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(*local) + static_cast<std::uint32_t>(*host));
  return Md5AsciiHex(FileName + dest + QString::number(n));
}

bool UT_DeleteDirectory(const QString& path) {
  QDir dir(path);
  // exists() follows links, so without the link test a link to a folder would have its target
  // emptied.
  if (!dir.exists() || IsSymLink(path)) return false;
  // Hidden and system entries must be listed too, because one left behind makes the final rmdir
  // fail. Leaving out "." and ".." keeps the recursion inside the folder.
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QFileInfo& entry : entries) {
    const QString full = entry.absoluteFilePath();
    // isDir() is also true for a link to a folder, so the link test has to come first.
    if (IsSymLink(full) || !entry.isDir())
      QFile::remove(full);
    else
      UT_DeleteDirectory(full);
  }
  // Single removals are not checked above; rmdir takes only an empty folder, so its result tells
  // whether anything was left.
  return QDir().rmdir(path);
}

void UT_ListFolderTree(const QString& SourceFolder, const QString& DestFolder, QStringList& List, QChar Separator) {
  const QString source = WithTrailing(SourceFolder, QLatin1Char('/'));
  const QChar destSep = SeparatorOf(DestFolder);
  // Trailing slashes go first, otherwise the text after the last slash would be empty:
  // "/home/docs/" gives "docs".
  QString own = SourceFolder;
  while (own.endsWith(QLatin1Char('/')) && own.size() > 1) own.chop(1);
  own = own.mid(own.lastIndexOf(QLatin1Char('/')) + 1);
  // This becomes DestFolder of the next level: "/home/docs" sent to "C:\in" gives "C:\in\docs",
  // and its sub-folder "pics" gives "C:\in\docs\pics".
  const QString destLevel = WithTrailing(DestFolder, destSep) + own;
  const QFileInfoList entries = QDir(source).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QFileInfo& entry : entries) {
    const QString full = source + entry.fileName();
    if (IsSymLink(full)) continue;
    if (entry.isDir())
      UT_ListFolderTree(full + QLatin1Char('/'), destLevel, List, Separator);
    else
      List.append(full + Separator + QString::number(entry.size()) + Separator + destLevel);
  }
}

std::int64_t UT_GetFileSize(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<QByteArray> UT_ZCompressBytes(const QByteArray& data) {
  // compressBound is the worst case, so the output always has room. size goes in as the capacity
  // and comes back as the length used, to which the buffer is then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return std::nullopt;
  out.resize(static_cast<qsizetype>(size));
  return out;
}

std::optional<QByteArray> UT_ZDecompressBytes(const QByteArray& data, qsizetype MaxSize) {
  if (MaxSize < 0 || data.isEmpty()) return std::nullopt;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  // One byte beyond the bound tells an over-long stream from one that fits exactly.
  QByteArray out(MaxSize + 1, Qt::Uninitialized);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH asks for the whole stream in one call, so anything but Z_STREAM_END means damaged or
  // missing input, or a full buffer.
  const int rc = inflate(&zs, Z_FINISH);
  const auto produced = static_cast<qsizetype>(zs.total_out);
  inflateEnd(&zs);
  // With MaxSize 100 the buffer holds 101 bytes: a stream of 101 can still end properly and is
  // refused by its length, a longer one never reaches its end.
  if (rc != Z_STREAM_END || produced > MaxSize) return std::nullopt;
  out.resize(produced);
  return out;
}

// With chunks of 1000, a size of 2500 gives 3 and a last chunk of 500, 2000 gives 2 and 0, 1000
// gives 1 and 1000. An empty file still counts as one chunk, of size 0.
std::int64_t UT_CalcChunkCount(int ChunkSize, std::int64_t FileSize, int& LastChunkSize) {
  LastChunkSize = 0;
  if (ChunkSize <= 0 || FileSize < 0) return -1;
  if (FileSize > ChunkSize) {
    LastChunkSize = static_cast<int>(FileSize % ChunkSize);
    return FileSize / ChunkSize + (LastChunkSize > 0 ? 1 : 0);
  }
  LastChunkSize = static_cast<int>(FileSize);
  return 1;
}

QString UT_GetAppVersion() {
  const auto v = corvane::platform::readFileVersion(QCoreApplication::applicationFilePath());
  return v ? v->toString() : QString();
}

bool UT_MemoryStreamsDiffer(const QByteArray& A, const QByteArray& B) {
  if (A.size() != B.size()) return true;
  if (A.isEmpty()) return false;
  return A != B;
}

QString UT_XorHexEncode(const QString& text) { return ScrambleToHex(text); }

TDateTime UT_LocalToUTC(TDateTime t) { return DTF_LocalToUTC(t); }

QString UT_DateTimeToStamp(TDateTime t) { return DTF_DateTimeToCompact(t); }

Qt::CursorShape UT_CursorNameToCursor(const QString& Name) {
  static const struct {
    const char* Name;
    Qt::CursorShape Shape;
  } kShapes[] = {{"OCR_NORMAL", Qt::ArrowCursor},       {"OCR_IBEAM", Qt::IBeamCursor},
                 {"OCR_WAIT", Qt::WaitCursor},          {"OCR_CROSS", Qt::CrossCursor},
                 {"OCR_UP", Qt::UpArrowCursor},         {"OCR_SIZENWSE", Qt::SizeFDiagCursor},
                 {"OCR_SIZENESW", Qt::SizeBDiagCursor}, {"OCR_SIZEWE", Qt::SizeHorCursor},
                 {"OCR_SIZENS", Qt::SizeVerCursor},     {"OCR_SIZEALL", Qt::SizeAllCursor},
                 {"OCR_NO", Qt::ForbiddenCursor},       {"OCR_HAND", Qt::PointingHandCursor},
                 {"OCR_APPSTARTING", Qt::BusyCursor},   {"OCR_HELP", Qt::WhatsThisCursor},
                 {"OCR_ARROW", Qt::ArrowCursor}};
  for (const auto& s : kShapes)
    if (Name == QLatin1String(s.Name)) return s.Shape;
  return Qt::ArrowCursor;
}
