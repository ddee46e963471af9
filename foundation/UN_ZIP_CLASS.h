#pragma once
// Small facade over libzip: pack a folder into a new archive and check it, unpack the files
// of an archive into one folder, both with an optional password (AES-256 when given).
// Every operation opens its own archive handle; separate objects may work on separate
// threads. No operation raises: a failure is false plus a text in sReturnedError.

#include <QString>

#include <cstdint>

class TZIP_CLASS {
 public:
  TZIP_CLASS() = default;

  // Packs the files of sFolderToZip that match sMask (subfolders included) into a new archive
  // sZipFile (an existing one is replaced). iStorePath: 0 = bare names, 1 = full path,
  // 2 = full path with drive (there are no drives here: as 1); any other value = bare names.
  // The archive is verified after writing; the answer of the check is the result.
  bool ZipFolder(const QString& sFolderToZip, const QString& sZipFile, QString& sReturnedError,
                 const QString& sMask = QStringLiteral("*.*"), int iStorePath = 0,
                 const QString& sPassword = QString());

  // True when the archive exists and every entry reads back with the password (checksums
  // included); the error text is cleared on success.
  bool VerifyZipFile(const QString& sZipFileFullPath, QString& sReturnedError, bool bCompareNumFiles = false,
                     const QString& sPassword = QString());

  // Extracts the files that match sMask into sDestFolder, each under its bare name (the
  // folders inside the archive are not created); existing files are replaced. An archive
  // with an entry that would land outside the destination (a name with "..", an absolute
  // name) or with a symbolic link is refused as a whole and nothing is written; so is one
  // whose entries declare more than MaxEntryBytes each or MaxTotalBytes together. An entry
  // that holds more than its declared size is stopped there: its file is not written and the
  // extraction fails.
  bool UnzipFiles(const QString& sZipFile, const QString& sDestFolder, QString& sReturnedError,
                  const QString& sMask = QStringLiteral("*.*"), const QString& sPassword = QString());

  // Bounds of what UnzipFiles writes.
  uint64_t MaxEntryBytes = uint64_t(1) << 30;
  uint64_t MaxTotalBytes = uint64_t(2) << 30;

 private:
  // Files processed by the last ZipFolder (compared by VerifyZipFile on request).
  int FProcessedFiles = 0;
};
