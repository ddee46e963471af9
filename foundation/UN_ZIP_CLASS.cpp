/*
 * Packs a folder into a zip archive, checks archives by reading them through, and unpacks them
 * flat into one folder. The helpers report failure by throwing ZipError, and the three class
 * methods turn it into false plus a text. Packing builds the archive in a temporary folder,
 * renames it into place and then runs the verification on the result. Unpacking first turns the
 * entries into a list of jobs and only then writes, one temporary file per job. Packing leaves its
 * file count in FProcessedFiles, which a later verification on the same object can compare.
 */
#include "UN_ZIP_CLASS.h"
#include "UN_GlobalFunctions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "UN_LanguageFunction.h"

namespace {

// Time given to the file system after an archive is closed.
constexpr auto kSettleTime = std::chrono::milliseconds(500);

struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

QString archiveMessage(zip_t* za) {
  return QString::fromUtf8(zip_strerror(za));
}

// Owns an open archive; discards unsaved changes when it is not closed on purpose.
class Archive {
 public:
  Archive(const QString& path, int flags) {
    int err = 0;
    // A failed zip_open returns no handle to ask for a message, so the text has to be built from
    // the error code.
    za_ = zip_open(QFile::encodeName(path).constData(), flags, &err);
    if (!za_) {
      zip_error_t error;
      zip_error_init_with_code(&error, err);
      const QString message = QString::fromUtf8(zip_error_strerror(&error));
      zip_error_fini(&error);
      throw ZipError(message.toStdString());
    }
  }
  ~Archive() {
    if (za_) zip_discard(za_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  zip_t* get() const { return za_; }
  void close() {
    // When zip_close fails the handle stays valid, so za_ keeps it and the destructor discards it.
    // After success za_ must be null, or the destructor would free it a second time.
    if (zip_close(za_) != 0) throw ZipError(archiveMessage(za_).toStdString());
    za_ = nullptr;
  }
  void setPassword(const QString& password) {
    if (!password.isEmpty() && zip_set_default_password(za_, password.toUtf8().constData()) != 0)
      throw ZipError(archiveMessage(za_).toStdString());
  }

 private:
  zip_t* za_ = nullptr;
};

// The file mask as Windows reads it: "*.*" and "*" take every file; letters match without
// regard to case.
bool matchesMask(const QString& fileName, const QString& mask) {
  const QString m = mask.trimmed();
  if (m.isEmpty() || m == QLatin1String("*.*") || m == QLatin1String("*")) return true;
  // The generated expression is anchored at both ends: "*.txt" takes "NOTES.TXT" but not
  // "notes.txt.bak".
  const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(m),
                              QRegularExpression::CaseInsensitiveOption);
  return re.match(fileName).hasMatch();
}

// The bare file name of an entry, whichever separator the archive used.
QString bareName(const QString& entry) {
  QString name = entry;
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Without a separator lastIndexOf gives -1, so mid(0) returns the whole name; "docs\a/b.txt"
  // gives "b.txt".
  return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// True for names that would leave the destination if they were honoured: absolute names,
// drive letters and ".." components, with either separator.
bool leavesTarget(const QString& entry) {
  QString name = entry;
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (name.startsWith(QLatin1Char('/'))) return true;
  if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return true;
  // Only a whole component equal to ".." counts, so "a/../b" is caught while "notes..old/b"
  // passes.
  for (const QString& part : name.split(QLatin1Char('/')))
    if (part == QLatin1String("..")) return true;
  return false;
}

bool isSymlinkEntry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  // Unix archivers keep the file mode in the upper 16 bits: 0xA1FF0000 >> 16 is 0xA1FF, octal
  // 120777, a symbolic link. The bits mean this only when the entry was made on Unix, hence the
  // opsys test.
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// Reads one entry to its end (decryption and checksum included) and hands the bytes on.
template <class Sink>
void readEntry(zip_t* za, zip_uint64_t index, Sink&& sink) {
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (!file) throw ZipError(archiveMessage(za).toStdString());
  // Closes the entry on every way out, including a throw from the sink, before the caller's
  // Archive goes away.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
  char buffer[65536];
  for (;;) {
    // Zero means the end of the entry and a negative value an error. libzip reports a checksum
    // mismatch through this call at the end of the data, so the loop has to run until zero.
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) throw ZipError(QString::fromUtf8(zip_file_strerror(file)).toStdString());
    if (n == 0) break;
    sink(buffer, static_cast<size_t>(n));
  }
}

// Writes the entry to a new file beside the target and renames it over the target, so an
// existing target (also a read-only file or a symbolic link) is replaced, never written
// through.
void extractTo(zip_t* za, zip_uint64_t index, const QString& target, uint64_t declaredSize) {
  // The temporary name lies in the target's own folder, so the final rename stays on one file
  // system and replaces the target in one step.
  const QByteArray tmpl = QFile::encodeName(target) + ".XXXXXX";
  std::string path(tmpl.constData());
  const int fd = mkstemp(path.data());
  if (fd < 0) throw ZipError("Cannot create " + target.toStdString());
  bool ok = false;
  try {
    // Never exceeds declaredSize, so the subtraction in the size test cannot wrap. With 100000
    // declared, a first block of 65536 leaves 34464, and a larger second block throws before any
    // of it is written.
    uint64_t written = 0;
    readEntry(za, index, [&](const char* data, size_t size) {
      // The entry ends at its declared size: bytes beyond it are never written.
      if (size > declaredSize - written)
        throw ZipError("The entry " + target.toStdString() + " holds more than its declared size");
      written += size;
      while (size > 0) {
        // write may take fewer bytes than asked, so the loop moves data forward by w until the
        // block is used up.
        const ssize_t w = ::write(fd, data, size);
        if (w < 0) throw ZipError("Cannot write " + target.toStdString());
        data += w;
        size -= static_cast<size_t>(w);
      }
    });
    if (written != declaredSize)
      throw ZipError("The entry " + target.toStdString() + " holds less than its declared size");
    // mkstemp creates the file readable by its owner only; the mode is widened once the content is
    // complete.
    fchmod(fd, 0644);
    // The rename runs only if close succeeded, because close can still report a write error.
    ok = ::close(fd) == 0 && std::rename(path.c_str(), QFile::encodeName(target).constData()) == 0;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[TZIP_CLASS.UnzipFiles] extraction of %1 stopped").arg(target), true);
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  if (!ok) {
    ::unlink(path.c_str());
    throw ZipError("Cannot write " + target.toStdString());
  }
}

// The name a file gets in the archive for the path mode.
QString storedName(const QString& filePath, int iStorePath) {
  if (iStorePath == 1 || iStorePath == 2) {
    // An entry name must be relative, so the leading slashes go: "/data/x/../a.txt" is stored as
    // "data/a.txt".
    QString name = QDir::cleanPath(filePath);
    while (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
    return name;
  }
  return QFileInfo(filePath).fileName();
}

}  // namespace

bool TZIP_CLASS::ZipFolder(const QString& sFolderToZip, const QString& sZipFile, QString& sReturnedError,
                           const QString& sMask, int iStorePath, const QString& sPassword) {
  try {
    QString folder = sFolderToZip;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    if (!QFileInfo(folder).isDir()) throw ZipError("Folder not found: " + sFolderToZip.toStdString());
    // Checked before anything is created, so an existing archive stays untouched when encryption
    // is unavailable.
    if (!sPassword.isEmpty() && !zip_encryption_method_supported(ZIP_EM_AES_256, 1))
      throw ZipError("AES-256 encryption is not available");
    const QString archivePath = QFileInfo(sZipFile).absoluteFilePath();
    // The archive is made in a private folder beside its place (libzip would give it the
    // mode of the umask) and moved there with mode 0644 once complete.
    QByteArray workDir = QFile::encodeName(archivePath) + ".XXXXXX";
    // mkdtemp replaces the XXXXXX in workDir itself, so workFile can be derived only after this
    // call.
    if (!::mkdtemp(workDir.data())) throw ZipError("Cannot write " + sZipFile.toStdString());
    const QString workFile = QFile::decodeName(workDir) + QStringLiteral("/archive.zip");
    struct WorkDirGuard {
      QByteArray dir;
      QString file;
      // Runs on success and on failure. After a successful rename the file is already gone and
      // only the empty folder is removed. The guard is declared outside the block of the Archive,
      // so the handle is released first.
      ~WorkDirGuard() {
        QFile::remove(file);
        ::rmdir(dir.constData());
      }
    } guard{workDir, workFile};
    {
      Archive archive(workFile, ZIP_CREATE | ZIP_TRUNCATE);
      int count = 0;
      QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (!matchesMask(info.fileName(), sMask)) continue;
        if (info.absoluteFilePath() == archivePath) continue;  // never the archive itself
        // The work folder lies inside the tree being packed when the archive is to be placed
        // there, so its content must be passed over.
        if (info.absolutePath() == QFile::decodeName(workDir)) continue;
        // The source only refers to the file; libzip reads the content during close(), so a file
        // that vanishes before then makes close() fail.
        zip_source_t* source = zip_source_file(archive.get(), QFile::encodeName(path).constData(), 0, -1);
        if (!source) throw ZipError(archiveMessage(archive.get()).toStdString());
        const QString name = storedName(info.absoluteFilePath(), iStorePath);
        // A later file with the same stored name replaces the earlier entry: with bare names,
        // x/a.txt and y/a.txt end up as one entry.
        const zip_int64_t index = zip_file_add(archive.get(), name.toUtf8().constData(), source,
                                               ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
          // zip_file_add takes over the source only when it succeeds; after a failure it still
          // belongs to the caller.
          zip_source_free(source);
          throw ZipError(archiveMessage(archive.get()).toStdString());
        }
        if (zip_set_file_compression(archive.get(), index, ZIP_CM_DEFLATE, 1) != 0)
          throw ZipError(archiveMessage(archive.get()).toStdString());
        if (!sPassword.isEmpty() &&
            zip_file_set_encryption(archive.get(), index, ZIP_EM_AES_256, sPassword.toUtf8().constData()) != 0)
          throw ZipError(archiveMessage(archive.get()).toStdString());
        ++count;
      }
      FProcessedFiles = count;
      if (count == 0) {
        // libzip writes no file for an archive without entries; an empty archive is still one.
        archive.close();
        QFile empty(workFile);
        if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate))
          throw ZipError("Cannot write " + sZipFile.toStdString());
        static const char kEmptyZip[22] = {'P', 'K', 5, 6};
        empty.write(kEmptyZip, sizeof kEmptyZip);
      } else {
        archive.close();
      }
    }
    // Up to this rename an existing archive at the target is unchanged.
    if (::chmod(QFile::encodeName(workFile).constData(), 0644) != 0 ||
        ::rename(QFile::encodeName(workFile).constData(), QFile::encodeName(archivePath).constData()) != 0)
      throw ZipError("Cannot write " + sZipFile.toStdString());
    std::this_thread::sleep_for(kSettleTime);
    // The new archive is already in place here, so a failed check returns false but leaves the
    // file there.
    return VerifyZipFile(sZipFile, sReturnedError, false, sPassword);
  } catch (const std::exception& e) {
    sReturnedError = QString::fromStdString(e.what());
    return false;
  }
}

bool TZIP_CLASS::VerifyZipFile(const QString& sZipFileFullPath, QString& sReturnedError, bool bCompareNumFiles,
                               const QString& sPassword) {
  if (!QFileInfo(sZipFileFullPath).isFile()) {
    sReturnedError = LF_TradStr(QStringLiteral("The zip file does not exist. Unable to verify"));
    return false;
  }
  try {
    // ZIP_CHECKCONS makes libzip compare the archive's directory with the entry headers on
    // opening, and a mismatch fails the open.
    Archive archive(sZipFileFullPath, ZIP_RDONLY | ZIP_CHECKCONS);
    archive.setPassword(sPassword);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (bCompareNumFiles && entries < FProcessedFiles)
      throw ZipError(LF_TradStr(QStringLiteral("The number of files contained in the archive is different from the "
                                               "number of files processed. The zip file may be corrupt."))
                         .toStdString());
    // The bytes are dropped; reading each entry to its end is what tests password and checksum.
    for (zip_int64_t i = 0; i < entries; ++i) readEntry(archive.get(), i, [](const char*, size_t) {});
    sReturnedError.clear();
    return true;
  } catch (const std::exception& e) {
    sReturnedError = QString::fromStdString(e.what());
    return false;
  }
}

bool TZIP_CLASS::UnzipFiles(const QString& sZipFile, const QString& sDestFolder, QString& sReturnedError,
                            const QString& sMask, const QString& sPassword) {
  try {
    if (!QFileInfo(sDestFolder).isDir()) throw ZipError("Folder not found: " + sDestFolder.toStdString());
    const QDir dest(sDestFolder);
    Archive archive(sZipFile, ZIP_RDONLY);
    archive.setPassword(sPassword);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    // Every entry is checked before anything is written.
    struct Job {
      zip_uint64_t index;
      QString target;
      uint64_t size;
    };
    uint64_t total = 0;
    QList<Job> jobs;
    for (zip_int64_t i = 0; i < entries; ++i) {
      const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
      if (!raw) throw ZipError(archiveMessage(archive.get()).toStdString());
      const QString entry = QString::fromUtf8(raw);
      if (entry.endsWith(QLatin1Char('/')) || entry.endsWith(QLatin1Char('\\'))) continue;  // folder
      const QString name = bareName(entry);
      if (!matchesMask(name, sMask)) continue;
      // The last three tests cover names that cannot be a file in the destination, such as
      // "sub/.", whose bare name is ".".
      if (leavesTarget(entry) || isSymlinkEntry(archive.get(), i) || name.isEmpty() ||
          name == QLatin1String(".") || name == QLatin1String(".."))
        throw ZipError(LF_TradStrParams(QStringLiteral("The archive holds an entry outside the destination folder: @1"),
                                        {entry})
                           .toStdString());
      zip_stat_t st;
      zip_stat_init(&st);
      // The limits below and the size check in extractTo depend on this size, so an entry without
      // a known one is refused.
      if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw ZipError(archiveMessage(archive.get()).toStdString());
      // Comparing with the remainder avoids an overflow in total + size. total never passes
      // MaxTotalBytes, so the remainder cannot wrap: with 1.5 GiB accepted of 2 GiB, an entry of
      // 0.6 GiB is refused.
      if (st.size > MaxEntryBytes || st.size > MaxTotalBytes - total)
        throw ZipError("The archive unpacks to more than allowed: " + entry.toStdString());
      total += st.size;
      // Jobs keep the archive's order, so of two entries with the same bare name the later one
      // wins.
      jobs.append({static_cast<zip_uint64_t>(i), dest.filePath(name), st.size});
    }
    // A failure here stops the loop, but files already extracted by earlier jobs remain.
    for (const Job& job : jobs) extractTo(archive.get(), job.index, job.target, job.size);
    archive.close();
    std::this_thread::sleep_for(kSettleTime);
    // sReturnedError is not cleared on success, so callers must go by the return value.
    return true;
  } catch (const std::exception& e) {
    sReturnedError = QString::fromStdString(e.what());
    return false;
  }
}
