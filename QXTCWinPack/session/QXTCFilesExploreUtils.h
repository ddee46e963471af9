#pragma once
// Folder listings, drive information, MD5 digests and "/"-separated path helpers of the
// file browser. Plain functions without state; none throws.
//
// Listing lines:
//   line 1: the path asked for, as given ("" when the drives were asked for)
//   "F|" name "|" modified (yyyyMMddHHmmss, local time) "|" attributes "|" size
//   "D|" mount point "|" capacity "|" free "|" media type "|" display name
// On this system the drives are "/" and the mount points of real file systems; their sizes
// come from statvfs. Symbolic links are listed as themselves, never followed.

#include <QString>
#include <QStringList>

#include <cstdint>

enum class TQXTCMediaType : int {
  dtUnknown = 0,
  dtNotExists = 1,
  dtRemovable = 2,
  dtFixed = 3,
  dtRemote = 4,
  dtCDROM = 5,
  dtRAMDisk = 6
};

struct TDiskInfo {
  TQXTCMediaType MediaType = TQXTCMediaType::dtUnknown;
  std::uint32_t SectorsPerCluster = 0;
  std::uint32_t BytesPerSector = 0;
  std::uint32_t FreeClusters = 0;
  std::uint32_t TotalClusters = 0;
  std::uint32_t Serial = 0;
  std::int64_t Capacity = 0;
  std::int64_t FreeSpace = 0;
  QString VolumeLabel;
  QString SerialNumber;  // Serial as XXXX-XXXX, upper-case hexadecimal
  QString FileSystem;
};

// File attributes in the form peers understand.
inline constexpr int FB_ATTR_READONLY = 1;
inline constexpr int FB_ATTR_HIDDEN = 2;
inline constexpr int FB_ATTR_DIRECTORY = 16;
inline constexpr int FB_ATTR_ARCHIVE = 32;
inline constexpr int FB_ATTR_REPARSE_POINT = 1024;

// True when Name can travel in every list and command form: it holds none of "|", "<", "#",
// CR, LF or NUL. Otherwise false with the reason in Error.
bool FB_NameCarriable(const QString& Name, QString* Error = nullptr);

// Appends line 1 and one line per entry (Path not empty) or per drive (Path empty). Mask is
// a wildcard pattern ("" or "*.*" for everything). Entries whose names cannot be carried
// are left out and named in Refused when given.
void ListFolderEntries(const QString& Path, const QString& Mask, QStringList& List, QStringList* Refused = nullptr);

// Mount points of real file systems, "/" first, in the order of the mount table.
QStringList FB_MountPoints();

// Information of the file system mounted at Drive (a mount point).
TDiskInfo GetDiskInfo(const QString& Drive);

// "1,024 KB" up to 1 GiB, "2 GB" above, with the thousands separator of the default locale.
QString FormatDiskSize(std::int64_t Size);

// 32 upper-case hexadecimal digits of the MD5 of Text as 7-bit ASCII (above 127: "?").
QString MD5StringHex(const QString& Text);
// 32 upper-case hexadecimal digits of the MD5 of the file, read in pieces; empty when the file
// cannot be read, with the reason in Error.
QString MD5FileHex(const QString& FileName, QString* Error = nullptr);

QString SlashExtractFileName(const QString& Path);
QString SlashExtractFilePath(const QString& Path);
bool SlashIsPathDelimiter(const QString& Text, int Index);  // Index counts from 1
QString SlashIncludeTrailingPathDelimiter(const QString& Path);
inline QString SlashIncludeTrailingSlash(const QString& Path) { return SlashIncludeTrailingPathDelimiter(Path); }
QString SlashExcludeTrailingPathDelimiter(const QString& Path);
QString SlashExtractFileDir(const QString& Path);
