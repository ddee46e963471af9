/*
 * Moves one file between two peers in numbered chunks, with the sending and receiving roles in one
 * class. The sender reads chunks with GetChunk. The receiver stores them in any order with
 * WriteChunk, or takes groups it already holds from local data, and gathers them in a part file
 * that outlives the object, or in shared memory for the clipboard. SetSize comes before
 * SetTotalChunks, and both before the first chunk; PutInPlace comes last and turns the part file
 * into the destination. Files and the table of received chunks are shared under _lock; sizes and
 * counters are atomics.
 */
#include "QXTCFileControl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "QXTCFilesExploreUtils.h"
#include "QXTCUtils.h"
#include "SharedMemory.h"
#include "UN_TxtFileLog.h"

// Raised by the constructor of TFileControl and lowered by its destructor, which logs the value
// that is left.
std::atomic<int> FileControlLiveCount{0};

namespace {

// 1,048,576 bytes, the ceiling of one read in ReadWhole, so the memory used stays the same however
// large the file is.
constexpr int kStreamBuffer = 1 << 20;

// Upper case matters: GetChunk compares such a sum with the peer's exactly as written, so both
// sides must use the same letter case.
QString HexMd5(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()).toUpper();
}

// Pads short thread ids on the left so that log lines align: "7" becomes "0007". Ids of four
// characters or more stay as they are.
QString ThreadTag() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  QString id = QString::fromStdString(s.str());
  return id.size() < 4 ? id.rightJustified(4, QLatin1Char('0')) : id;
}

// A QFile over an open descriptor, which it closes; none when fd is -1.
std::unique_ptr<QFile> FileOf(int fd, QIODevice::OpenMode mode) {
  // The descriptor belongs to this function from the call on: it ends up in the returned QFile or
  // is closed on failure, so callers never close it themselves.
  if (fd < 0) return nullptr;
  auto f = std::make_unique<QFile>();
  if (!f->open(fd, mode, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return nullptr;
  }
  return f;
}

QString SystemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Reads the whole file of fd from its start through a 1 MiB buffer; each piece goes to Out.
bool ReadWhole(int fd, std::int64_t size, const std::function<bool(const char*, size_t)>& Out) {
  // Reads with pread at explicit offsets, so the position of a QFile that owns the same descriptor
  // does not move.
  std::vector<char> buffer(static_cast<size_t>(kStreamBuffer));
  std::int64_t done = 0;
  while (done < size) {
    const auto want = static_cast<size_t>(std::min<std::int64_t>(kStreamBuffer, size - done));
    const ssize_t n = ::pread(fd, buffer.data(), want, done);
    // A signal interrupted the read before it gave any data; the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before size is reached means that the file became shorter than the caller
    // expects, which counts as a failure just like a read error.
    if (n <= 0) return false;
    if (!Out(buffer.data(), static_cast<size_t>(n))) return false;
    done += n;
  }
  return true;
}

// One write may take fewer bytes than asked. If 1000 of 4096 bytes go out, the pointer moves on by
// 1000 and the loop offers the other 3096.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Opens an absolute folder one part at a time, each relative to the descriptor of the part before,
// so a link anywhere on the path fails and not just one at its end. For "/a/b" it opens "/", then
// "a", then "b". The caller owns the returned descriptor; -1 means failure, with the reason in
// errno. A part ".." is not refused here, so OpenFileToReceive passes only folders that went
// through FT_SafeFolder.
int FT_OpenFolderNoLinks(const QString& Folder, bool Create, unsigned Mode) {
  if (!Folder.startsWith(QLatin1Char('/'))) {
    errno = EINVAL;
    return -1;
  }
  // O_PATH: a folder we may pass through but not list is still a folder to open.
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // With O_PATH, O_NOFOLLOW alone would hand back a descriptor of the link itself; it is
  // O_DIRECTORY that turns a link into an error.
  int at = ::open("/", kFlags);
  for (const QString& part : Folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (at < 0) return -1;
    const QByteArray name = QFile::encodeName(part);
    int next = ::openat(at, name.constData(), kFlags);
    if (next < 0 && errno == ENOENT && Create) {
      // EEXIST means that someone else made the entry after the first openat. It is opened with
      // the same flags, so a link put there is still refused.
      const bool made = ::mkdirat(at, name.constData(), Mode) == 0;
      next = made || errno == EEXIST ? ::openat(at, name.constData(), kFlags) : -1;
      // The umask narrows or widens nothing of a folder made here (the one opened, by its descriptor).
      if (made && next >= 0) ::chmod(("/proc/self/fd/" + QByteArray::number(next)).constData(), Mode);
    }
    // close may overwrite errno, and the caller reports the reason why openat failed, so the value
    // is carried across the close.
    const int err = errno;
    ::close(at);
    errno = err;
    at = next;
  }
  return at;
}

// Milliseconds of a clock that only runs forward. The value is no time of day; only the difference
// of two readings has a meaning, and setting the system clock does not disturb it.
std::int64_t FT_NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString FT_MD5FileHex(const QString& FileName) { return MD5FileHex(FileName); }

// Reduces a peer's path to a bare file name, or returns an empty string as refusal. From a "PC",
// "C:\docs\a.txt" gives "a.txt". The same text from another device has no "/" to cut at, keeps its
// backslashes and is refused by the last check. "docs/" leaves nothing after the cut and is
// refused too.
QString FT_SafeFileName(const QString& PeerPath, const QString& DeviceSource) {
  // A name from any device is cut at "/"; from a "PC" also at "\".
  qsizetype cut = PeerPath.lastIndexOf(QLatin1Char('/'));
  if (DeviceSource == QLatin1String("PC")) cut = std::max(cut, PeerPath.lastIndexOf(QLatin1Char('\\')));
  const QString name = PeerPath.mid(cut + 1);
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return QString();
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
    return QString();
  return name;
}

// Accepts absolute folders only and returns them with a trailing "/": "/home/x" becomes
// "/home/x/". A part "." or ".." makes the result empty, the sign of refusal, instead of being
// resolved.
QString FT_SafeFolder(const QString& Folder) {
  // "\\" is an ordinary character of a name here and stays as it is.
  const QString& f = Folder;
  if (!f.startsWith(QLatin1Char('/')) || f.contains(QChar(0))) return QString();
  const QStringList parts = f.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& p : parts)
    if (p == QLatin1String("..") || p == QLatin1String(".")) return QString();
  return f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
}

// ---- TFileControl ---------------------------------------------------------------------------

TFileControl::TFileControl(const TFileControlParams& p)
    : _IdDesktopControl(p.IdDesktopControl),
      _FileName(p.FileName),
      _DestPath(p.DestPath),
      _idPeer(p.IdFromTo),
      _ChunkSize(p.ChunkSize),
      _DeviceSource(p.DeviceSource),
      _DeviceDest(p.DeviceDest),
      _LogActive(p.LogActive),
      _debugOn(p.DebugOn),
      _logControl(p.Log),
      _OnFileTrasnsfer(p.OnFileTransfer),
      _OnClipboard(p.OnClipboard) {
  // Nothing in this body reports failure by throwing on purpose: a refused name, folder or size
  // sets _PathRefused, and a file that does not open sets _FileLocked. The object exists either
  // way, and its methods test for these cases.
  FileControlLiveCount.fetch_add(1);
  _LastTimeData.store(FT_NowMs());
  // The id names the part file and the shared memory blocks, so a later attempt has to carry the
  // same id to find what an earlier one left.
  if (!p.Id.isEmpty()) {
    _id = p.Id;
    Log(QStringLiteral("[TFileControl.create] ID File passed <") + p.FileName + QStringLiteral("> ") + _id);
  } else {
    _id = UT_MakeFileId(p.FileName, p.IdFromTo, p.IdDesktopControl, p.DestPath, p.DeviceDest);
    Log(QStringLiteral("[TFileControl]:create ID File <") + p.FileName + QStringLiteral("> -IdFromTo:") + p.IdFromTo +
        QStringLiteral(" -DesktopControl:") + p.IdDesktopControl + QStringLiteral(" -Id:") + _id +
        QStringLiteral(" -DestPath:") + p.DestPath + QStringLiteral(" -DeviceSource:") + p.DeviceSource +
        QStringLiteral(" -DeviceDest:") + p.DeviceDest);
  }
  // ExpectedChunkLength and the offsets multiply and divide by this size, so a value outside
  // 1..FT_MaxChunkSize marks the object as refused. WriteChunk, WriteFileSetChunkFromLocal and
  // PutInPlace then do nothing.
  if (_ChunkSize < 1 || _ChunkSize > FT_MaxChunkSize) {
    Log(QStringLiteral("[TFileControl.Create] chunk size refused: ") + QString::number(_ChunkSize), true);
    _PathRefused = true;
  }

  if (p.Local) {
    OpenToSend(p);
  } else {
    _TransferType = TTRansferType::TTReceive;
    if (_OnClipboard)
      OpenClipboardToReceive(p);
    else
      OpenFileToReceive(p);
  }
}

// The file this side sends: its size, chunks, attributes and stream.
void TFileControl::OpenToSend(const TFileControlParams& p) {
  // For a sender this flag makes GetChunk and GetChechsumSet read from _FileToRead instead of a
  // part file. It is set even if the open below fails; GetChunk then reports a short read.
  _fileExist = true;
  _TransferType = TTRansferType::TTSend;
  // "-1" stands for no sum; PutInPlace treats it like an empty one and skips the comparison.
  _checksum = p.CalculateCheckSum ? FT_MD5FileHex(p.FileName) : QStringLiteral("-1");
  const QFileInfo fi(p.FileName);
  // Attributes in the form peers understand: read-only 1, hidden 2, archive 32.
  int attr = 0x20;
  // The bits add up: a read-only file named ".env" gets 32 + 1 + 2 = 35.
  if (fi.exists() && !fi.isWritable()) attr |= 0x01;
  if (fi.fileName().startsWith(QLatin1Char('.'))) attr |= 0x02;
  _Attr.store(attr);
  _size.store(UT_GetFileSize(p.FileName));
  const std::int64_t size = _size.load();
  // An empty file or one of unknown size has nothing to divide, so its count is not computed here.
  if (size >= 1 && _ChunkSize >= 1) {
    int last = 0;
    const std::int64_t n = UT_CalcChunkCount(_ChunkSize, size, last);
    _lastChunkSize.store(last);
    _TotalChunks.store(n > 0 && n <= INT32_MAX ? static_cast<int>(n) : 1);
  }
  try {
    // The file this side sends may be reached through a link; only received files never are.
    _FileToRead = std::make_unique<QFile>(p.FileName);
    if (!_FileToRead->open(QIODevice::ReadOnly)) _FileToRead.reset();
    _FileLocked = !_FileToRead;
    // The branches differ only in what they log; the stream opened above serves files of every
    // size.
    if (_FileToRead && size < 1) {
      Log(QStringLiteral("[TFileControl.Create] Empty file (0 bytes): ") + p.FileName);
    } else if (_FileToRead && size > FT_MaxMappedSize) {
      Log(QStringLiteral("[TFileControl.Create] File too large for MMF (") + QString::number(size) +
          QStringLiteral(" bytes), using stream: ") + p.FileName);
    } else if (_FileToRead) {
      // Read through the stream, never a mapping: a file that shrinks while it is sent
      // would end the process through the mapping, and gives a short read here.
      Log(QStringLiteral("[TFileControl.Create] sender stream: ") + p.FileName + QStringLiteral(" Size=") +
          QString::number(size));
    }
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TFileControl.Create] EX ") + QString::fromUtf8(e.what()), true);
    _FileLocked = true;
  }
}

// A clipboard file received into shared memory: its data and its chunk marks.
void TFileControl::OpenClipboardToReceive(const TFileControlParams& p) {
  // Prepares two shared blocks: "F" with the bytes of the file and "C" with two bytes per chunk,
  // which WriteChunk fills with the chunk's length. Three chunks need 6 bytes in "C". Both blocks
  // ask for at least 1 byte, so an empty file still gets them. A block that could not be opened
  // stays null, and WriteChunk then returns 0. The total of chunks is not stored here; that is the
  // work of SetTotalChunks.
  const std::int64_t size = p.FileSize;
  if (size < 0 || size > FT_MaxFileSize || _ChunkSize < 1) {
    _PathRefused = true;
  } else {
    _size.store(size);
    int last = 0;
    const std::int64_t n = UT_CalcChunkCount(_ChunkSize, size, last);
    _lastChunkSize.store(last);
    const QString mapF = QStringLiteral("Local\\") + _id + QLatin1Char('F');
    const QString mapC = QStringLiteral("Local\\") + _id + QLatin1Char('C');
    _ClipData = corvane::platform::SharedMemory::open(mapF, static_cast<size_t>(std::max<std::int64_t>(size, 1)));
    Log(QStringLiteral("[TFileControl.create] _FileView <") + mapF +
        (_ClipData ? QStringLiteral("> CREATED - ") : QStringLiteral("> nil - ")) + QString::number(size));
    _ClipChunks = corvane::platform::SharedMemory::open(mapC, static_cast<size_t>(std::max<std::int64_t>(2 * n, 1)));
    Log(QStringLiteral("[TFileControl.create] _FileChunksView <") + mapC +
        (_ClipChunks ? QStringLiteral("> CREATED - ") : QStringLiteral("> nil - ")) + QString::number(2 * n));
  }
}

// A file received into a folder: the checked names, the folders held open without links, the
// part file of an earlier attempt and the destination file already there.
void TFileControl::OpenFileToReceive(const TFileControlParams& p) {
  const QString folder = FT_SafeFolder(p.DestPath);
  const QString name = FT_SafeFileName(p.FileName, p.DeviceSource);
  const QString temp = FT_SafeFolder(p.TempPath);
  // Each helper answers with an empty string when it refuses, so one test covers them all before
  // any folder is opened or made.
  if (folder.isEmpty() || name.isEmpty() || temp.isEmpty() || _id.isEmpty()) {
    Log(QStringLiteral("[TFileControl.Create] name or folder refused: <") + p.FileName + QStringLiteral("> in <") +
            p.DestPath + QLatin1Char('>'),
        true);
    _PathRefused = true;
  } else {
    // The full paths serve log lines, error texts and the hook in PutInPlace. The file calls use a
    // held folder descriptor plus a bare name, so a folder renamed or replaced later on the path
    // does not redirect them.
    _FileName = folder + name;
    _TempFileName = temp + _id + QStringLiteral(".qxpf");
    _DestName = name;
    _PartName = _id + QStringLiteral(".qxpf");
    _DestFolder = FT_OpenFolderNoLinks(folder, true, 0755);
    if (_DestFolder < 0)
      Log(QStringLiteral("[TFileControl.Create] destination folder refused (a link or no folder): ") + folder +
              QStringLiteral(" - ") + SystemError(errno),
          true);
    _TempFolder = FT_OpenFolderNoLinks(temp, true, 0700);
    struct stat st {};
    // A folder that was already there keeps its own mode, so owner and mode are checked on the
    // opened descriptor. Modes 0700 and 0755 pass; 0775 fails because the group may write.
    if (_TempFolder >= 0 && (::fstat(_TempFolder, &st) != 0 || st.st_uid != ::geteuid() ||
                             (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
      // Part files only in a folder nobody else may change.
      Log(QStringLiteral("[TFileControl.Create] folder of part files is not private: ") + temp, true);
      ::close(_TempFolder);
      // Keeps the destructor from closing the descriptor a second time and lets the test below see
      // the folder as refused.
      _TempFolder = -1;
    }
    if (_DestFolder < 0 || _TempFolder < 0) {
      _PathRefused = true;
    } else {
      if (PartFileExists()) _tempFileExist.store(true);
      const QByteArray native = QFile::encodeName(_DestName);
      if (::fstatat(_DestFolder, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // No destination file yet.
      } else if (S_ISLNK(st.st_mode)) {
        Log(QStringLiteral("[TFileControl.Create] destination is a link, refused: ") + _FileName, true);
        _PathRefused = true;
      } else {
        // A destination that already exists serves as local data: GetChechsumSet sums its groups
        // of ten chunks, and WriteFileSetChunkFromLocal copies groups into the part file, so equal
        // groups need not be sent again.
        _fileExist = true;
        // Only a regular file is opened; a folder or device of that name leaves _FileToRead null
        // and _FileLocked set. O_NOFOLLOW is given again because the entry may have changed since
        // fstatat looked at it.
        if (S_ISREG(st.st_mode))
          _FileToRead = FileOf(::openat(_DestFolder, native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC),
                               QIODevice::ReadOnly);
        _FileLocked = !_FileToRead;
      }
    }
  }
}

// Closes mappings and files first and the folder descriptors last. The part file is not deleted
// here, so an unfinished transfer can go on from it in a new object with the same id.
TFileControl::~TFileControl() {
  const int live = FileControlLiveCount.fetch_sub(1) - 1;
  Log(QStringLiteral("[Destroy] START - Destroying TFileControl ID: ") + _id + QStringLiteral(" File: ") + _FileName +
      QStringLiteral(" LiveCount: ") + QString::number(live));
  try {
    CloseMapping();
    ReleaseFile(true);
  } catch (...) {
    Log(QStringLiteral("[Destroy] EX (unknown)"), true);
  }
  if (_DestFolder >= 0) ::close(_DestFolder);
  if (_TempFolder >= 0) ::close(_TempFolder);
}

// Errors are written whenever the log is active; other lines also need _debugOn.
void TFileControl::Log(const QString& text, bool isError) {
  if (!_LogActive || !_logControl || !(isError || _debugOn)) return;
  _logControl->Log(QLatin1Char('<') + ThreadTag() + QStringLiteral("> ") + text);
}

// The chunk methods call this on entry, before they check anything, so a call that fails also
// counts as activity and sets the attempts back to 1.
void TFileControl::ResetChunkAttempts() {
  _chunkAttempts.store(1);
  _LastTimeData.store(FT_NowMs());
}

// The length that chunk n must have uncompressed; GetChunk and WriteChunk both hold the data to
// it. With 2500 bytes in chunks of 1000, chunks 1 and 2 give 1000 and chunk 3 gives 500. The
// single chunk of an empty file gives 0, and a number outside the file gives -1.
int TFileControl::ExpectedChunkLength(int n) const {
  const int total = _TotalChunks.load();
  if (n < 1 || n > total) return -1;
  const std::int64_t size = _size.load();
  if (size <= 0) return 0;
  // Widened before the multiplication: 40,000 chunks of 65,536 bytes are 2,621,440,000, more than
  // a 32-bit int holds.
  const std::int64_t offset = static_cast<std::int64_t>(n - 1) * _ChunkSize;
  if (offset >= size) return -1;
  return static_cast<int>(std::min<std::int64_t>(_ChunkSize, size - offset));
}

void TFileControl::ReleaseFile(bool Complete) {
  (void)Complete;
  Log(QStringLiteral("[ReleaseFile] Start ") + _id);
  std::lock_guard lock(_lock);
  if (_FileToWrite) {
    _FileToWrite->flush();
    _FileToWrite.reset();
  }
  _FileToRead.reset();
  Log(QStringLiteral("[ReleaseFile] END ") + _id);
}

// Drops both clipboard blocks. A WriteChunk for the clipboard after this finds them null and
// returns 0.
void TFileControl::CloseMapping() {
  Log(QStringLiteral("[CloseMapping] START ") + _id);
  std::lock_guard lock(_lock);
  _ClipData.reset();
  _ClipChunks.reset();
  Log(QStringLiteral("[CloseMapping] END ") + _id);
}

// The caller holds _lock, because the file position is moved and put back here. The result is
// shorter than length near the end of the file and empty when the chosen file is not open, so a
// caller that needs the full length compares sizes itself.
QByteArray TFileControl::ReadRange(std::int64_t offset, std::int64_t length, bool fromLocal) {
  QByteArray out;
  if (length <= 0 || offset < 0) return out;
  QFile* f = fromLocal ? _FileToRead.get() : _FileToWrite.get();
  if (!f) return out;
  const qint64 keep = f->pos();
  if (f->seek(offset)) out = f->read(length);
  f->seek(keep);
  return out;
}

// A positive result is the number of bytes in Buffer, after compression if there is any. A
// negative one means that the peer already holds that many bytes from this chunk on and nothing is
// sent. Zero with ErrorMSG set is a failure; zero with an empty ErrorMSG is the chunk of an empty
// file. Callers must therefore look at ErrorMSG before they take 0 as an error.
int TFileControl::GetChunk(QByteArray& Buffer, int nChunk, int& ChunkLenghtUncompressed, QString& ErrorMSG,
                           const QString& Cheksum10, const QString& Compression) {
  ErrorMSG.clear();
  ChunkLenghtUncompressed = 0;
  ResetChunkAttempts();
  try {
    const int total = _TotalChunks.load();
    if (nChunk < 1 || nChunk > total) {
      ErrorMSG = QStringLiteral("chunk ") + QString::number(nChunk) + QStringLiteral(" outside 1..") +
                 QString::number(total);
      return 0;
    }
    const std::int64_t size = _size.load();
    if (size == 0 && nChunk == 1) {
      Buffer.clear();
      Log(QStringLiteral("[GetChunk] Empty file chunk (0 bytes): ") + _FileName);
      return 0;
    }
    if (size < 0) {
      ErrorMSG = QStringLiteral("file size unknown");
      return 0;
    }
    _ActualChunk.store(nChunk);
    const std::int64_t offset = static_cast<std::int64_t>(nChunk - 1) * _ChunkSize;
    if (!Cheksum10.isEmpty()) {
      // Called before _lock is taken here, as GetChechsumSet takes the lock itself.
      const QString own = GetChechsumSet(nChunk);
      // Compared as written: a sum that differs from this side's own only in letter case is
      // another sum, and the chunk is sent.
      if (!own.isEmpty() && own == Cheksum10) {
        // The sum covers ten chunks or what is left of the file. With 25,000 bytes in chunks of
        // 1000, a match at chunk 11 returns -10000, and one at chunk 21 returns -5000.
        const std::int64_t skip = std::min<std::int64_t>(std::int64_t{10} * _ChunkSize, size - offset);
        std::lock_guard lock(_lock);
        if (_FileToRead) _FileToRead->seek(offset + skip);
        return static_cast<int>(-skip);
      }
    }
    const int length = ExpectedChunkLength(nChunk);
    QByteArray data;
    {
      std::lock_guard lock(_lock);
      data = ReadRange(offset, length, _fileExist);
      // ReadRange puts the position back, so it is moved past the chunk here for GetReadPosition
      // to show how far the reading got.
      if (_FileToRead) _FileToRead->seek(offset + data.size());
    }
    // The file may have shrunk since its size was taken. A short chunk is reported instead of
    // sent, because WriteChunk on the other side accepts only the exact length.
    if (data.size() != length) {
      ErrorMSG = QStringLiteral("read ") + QString::number(data.size()) + QStringLiteral(" of ") +
                 QString::number(length) + QStringLiteral(" bytes");
      return 0;
    }
    ChunkLenghtUncompressed = length;
    // ChunkLenghtUncompressed keeps the length before compression, while the return value is the
    // size of Buffer. Any Compression other than "ZLIB" sends the bytes as they are.
    if (Compression == QLatin1String("ZLIB")) {
      auto z = UT_ZCompressBytes(data);
      if (!z) {
        ErrorMSG = QStringLiteral("compression failed");
        return 0;
      }
      Buffer = std::move(*z);
      return static_cast<int>(Buffer.size());
    }
    Buffer = std::move(data);
    return static_cast<int>(Buffer.size());
  } catch (const std::exception& e) {
    ErrorMSG = QString::fromUtf8(e.what());
    return 0;
  }
}

// MD5 of up to ten chunks starting at nchunk, taken from the local file if there is one, else from
// the part file. With no local data, or past the end, it is the sum of zero bytes and not an empty
// string. Empty is kept for a bad number, a part file that does not open, or an exception.
QString TFileControl::GetChechsumSet(int nchunk) {
  ResetChunkAttempts();
  try {
    if (nchunk < 1) return QString();
    const std::int64_t offset = static_cast<std::int64_t>(nchunk - 1) * _ChunkSize;
    std::lock_guard lock(_lock);
    if (!_fileExist && !_FileToWrite && PartFileExists()) {
      // The part file of an earlier attempt holds the local data.
      if (!OpenPartFile()) return QString();
    }
    const QByteArray data = ReadRange(offset, std::int64_t{10} * _ChunkSize, _fileExist);
    return HexMd5(data);
  } catch (...) {
    Log(QStringLiteral("[GetChechsumSet] EX (unknown)"), true);
    return QString();
  }
}

// Looks the name up in the held folder without following a link; a link or a folder of that name
// counts as no part file. Size is written only when the result is true.
bool TFileControl::PartFileExists(std::int64_t* Size) {
  if (_TempFolder < 0 || _PartName.isEmpty()) return false;
  struct stat st {};
  if (::fstatat(_TempFolder, QFile::encodeName(_PartName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  if (Size) *Size = st.st_size;
  return true;
}

// Opens the part file on first need and keeps it open; the caller holds _lock. There is no
// O_TRUNC, so the bytes of an earlier attempt survive.
bool TFileControl::OpenPartFile() {
  if (_FileToWrite) return true;
  if (_TempFolder < 0 || _PartName.isEmpty()) return false;
  // Asked before the open, since O_CREAT makes the file and the answer afterwards would be yes in
  // every case.
  const bool existed = PartFileExists();
  const int fd = ::openat(_TempFolder, QFile::encodeName(_PartName).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log(QStringLiteral("[WriteChunk] ") + _id + QStringLiteral(" part file: ") + SystemError(errno), true);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  auto f = FileOf(fd, QIODevice::ReadWrite);
  if (!f) return false;
  if (existed) _tempFileExist.store(true);
  _FileToWrite = std::move(f);
  return true;
}

// _Received maps the first chunk of each run to its last. Only the run that starts at or before n
// can hold it, the one just before upper_bound. With runs 1-4 and 7-9, chunk 8 finds 7-9 and is
// held; chunk 5 finds 1-4 and is not. The caller holds _lock.
bool TFileControl::HasChunk(int n) const {
  auto it = _Received.upper_bound(n);
  if (it == _Received.begin()) return false;
  --it;
  return n <= it->second;
}

// Chunks already held return at once, so _receivedChunks counts distinct chunks even when some
// arrive twice. With runs 1-4 and 6-9, chunk 5 joins both sides into 1-9; chunk 11 would start a
// run of its own.
void TFileControl::MarkReceived(int n) {
  if (n < 1 || n > _TotalChunks.load() || HasChunk(n)) return;
  // Runs of chunks next to each other are one entry: in-order arrival keeps the table at one.
  auto next = _Received.upper_bound(n);
  const bool joinsNext = next != _Received.end() && next->first == n + 1;
  auto prev = next == _Received.begin() ? _Received.end() : std::prev(next);
  const bool joinsPrev = prev != _Received.end() && prev->second == n - 1;
  if (joinsPrev && joinsNext) {
    prev->second = next->second;
    _Received.erase(next);
  } else if (joinsPrev) {
    prev->second = n;
  } else if (joinsNext) {
    // The key of a map entry cannot change, so the run is replaced by one that starts at n; its
    // end is read first because erase invalidates the iterator.
    const int last = next->second;
    _Received.erase(next);
    _Received.emplace(n, last);
  } else {
    _Received.emplace(n, n);
  }
  _receivedChunks.fetch_add(1);
}

// Returns the uncompressed bytes stored, or 0 when the chunk is refused or fails. The chunk of an
// empty file also returns 0 on success; IsChunkReceived(1) tells the two apart.
int TFileControl::WriteChunk(const QByteArray& Buff, int nChunk, const QString& Comression) {
  ResetChunkAttempts();
  try {
    if (_PathRefused) return 0;
    const int length = ExpectedChunkLength(nChunk);
    if (length < 0) {
      Log(QStringLiteral("[WriteChunk] ") + _id + QStringLiteral(" chunk ") + QString::number(nChunk) +
              QStringLiteral(" outside the file"),
          true);
      return 0;
    }
    std::lock_guard lock(_lock);
    if (length == 0) {  // the one chunk of an empty file
      if (!Buff.isEmpty()) return 0;
      if (!_OnClipboard && !OpenPartFile()) return 0;
      // Bytes left by an earlier attempt would otherwise stay in a file that has to be empty.
      if (_FileToWrite) _FileToWrite->resize(0);
      _ActualChunk.store(1);
      MarkReceived(1);
      Log(QStringLiteral("[WriteChunk] Empty file initialized (0 bytes): ") + _TempFileName);
      return 0;
    }
    QByteArray data;
    if (Comression == QLatin1String("ZLIB")) {
      auto z = UT_ZDecompressBytes(Buff, length);
      if (!z) {
        Log(QStringLiteral("[WriteChunk] ") + _id + QStringLiteral(" chunk ") + QString::number(nChunk) +
                QStringLiteral(" does not decompress"),
            true);
        return 0;
      }
      data = std::move(*z);
    } else if (Comression.isEmpty() || Comression == QLatin1String("NCOMP")) {
      data = Buff;
    } else {
      return 0;
    }
    // Exactly the expected length is accepted: fewer bytes would leave a gap before the next
    // chunk, and more would run over its start.
    if (data.size() != length) {
      Log(QStringLiteral("[WriteChunk] ") + _id + QStringLiteral(" Error not all bytes written: ") +
              QString::number(length) + QStringLiteral(" <> ") + QString::number(data.size()),
          true);
      return 0;
    }
    const std::int64_t offset = static_cast<std::int64_t>(nChunk - 1) * _ChunkSize;
    _ActualChunk.store(nChunk);
    int written = 0;
    if (_OnClipboard) {
      if (!_ClipData || !_ClipChunks) return 0;
      // Both blocks are checked before the copy, since memcpy knows no bounds; 2 * nChunk is the
      // end of this chunk's entry.
      if (offset + length > static_cast<std::int64_t>(_ClipData->size()) ||
          static_cast<size_t>(2 * nChunk) > _ClipChunks->size())
        return 0;
      std::memcpy(static_cast<char*>(_ClipData->data()) + offset, data.constData(), static_cast<size_t>(length));
      // The low 16 bits of the length, low byte first: 1000 is 0x03E8 and is stored as E8 03. The
      // entry of chunk 3 lies in bytes 4 and 5.
      const auto n16 = static_cast<std::uint16_t>(length & 0xFFFF);
      auto* entry = static_cast<unsigned char*>(_ClipChunks->data()) + 2 * static_cast<size_t>(nChunk - 1);
      entry[0] = static_cast<unsigned char>(n16 & 0xFF);
      entry[1] = static_cast<unsigned char>(n16 >> 8);
      written = length;
    } else {
      if (!OpenPartFile()) return 0;
      // The place follows from the chunk number alone, so chunks may arrive in any order.
      if (!_FileToWrite->seek(offset)) return 0;
      written = static_cast<int>(_FileToWrite->write(data));
    }
    if (written != length) {
      Log(QStringLiteral("[WriteChunk] ") + _id + QStringLiteral(" Error not all bytes written: ") +
              QString::number(length) + QStringLiteral(" <> ") + QString::number(written),
          true);
      return 0;
    }
    // Marked only after the whole chunk is stored, so one that failed still counts as missing and
    // can be asked for again.
    MarkReceived(nChunk);
    return written;
  } catch (const std::exception& e) {
    Log(QStringLiteral("[WriteChunk] ") + _id + QLatin1Char(' ') + QString::number(nChunk) + QStringLiteral(" ex: ") +
            QString::fromUtf8(e.what()),
        true);
    return 0;
  }
}

// The receiver's counterpart of a negative result of GetChunk: fills the group of ten chunks from
// local data and marks them all. Returns the bytes covered, or 0 if the group is not available in
// full, in which case no chunk is marked.
int TFileControl::WriteFileSetChunkFromLocal(int nChunk) {
  ResetChunkAttempts();
  try {
    const int total = _TotalChunks.load();
    const std::int64_t size = _size.load();
    if (nChunk < 1 || nChunk > total || _PathRefused) return 0;
    const std::int64_t offset = static_cast<std::int64_t>(nChunk - 1) * _ChunkSize;
    if (offset >= size) return 0;
    std::int64_t n = std::int64_t{10} * _ChunkSize;
    std::lock_guard lock(_lock);
    if (!OpenPartFile()) return 0;
    int last = nChunk + 9;
    // The last group may be short. With 25,000 bytes in chunks of 1000, chunk 21 has 5000 bytes
    // left, so n becomes 5000 and last becomes 25 instead of 30.
    if (size - offset <= n) {
      n = size - offset;
      last = total;
    }
    std::int64_t result = n;
    if (_fileExist) {
      const QByteArray data = ReadRange(offset, n, true);
      if (data.size() != n || !_FileToWrite->seek(offset)) return 0;
      result = _FileToWrite->write(data);
      if (result != n) return 0;
    } else {
      // The part file of an earlier attempt already holds the group.
      if (_FileToWrite->size() < offset + n) return 0;
      _FileToWrite->seek(offset + n);
    }
    _ActualChunk.store(last);
    for (int i = nChunk; i <= last; ++i) MarkReceived(i);
    return static_cast<int>(result);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[WriteFile10ChunkFromLocal] ex: ") + QString::fromUtf8(e.what()), true);
    return 0;
  }
}

// Sums the whole part file, whichever chunks are marked as received. The hash reads from the
// current position to the end, hence the seek to 0, and the old position is put back afterwards.
// An empty result means that there is no part file to read.
QString TFileControl::CalculateReceivedFileChecksum() {
  ResetChunkAttempts();
  std::lock_guard lock(_lock);
  if (!_FileToWrite && PartFileExists()) OpenPartFile();
  if (_FileToWrite) {
    _FileToWrite->flush();
    const qint64 keep = _FileToWrite->pos();
    _FileToWrite->seek(0);
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(_FileToWrite.get());
    _FileToWrite->seek(keep);
    return QString::fromLatin1(h.result().toHex()).toUpper();
  }
  return QString();
}

// Only rewinds the streams; the stored bytes and the table of received chunks stay.
void TFileControl::ResetReadWrite() {
  ResetChunkAttempts();
  std::lock_guard lock(_lock);
  if (_FileToRead) _FileToRead->seek(0);
  if (_FileToWrite) _FileToWrite->seek(0);
}

void TFileControl::SetFileTransferStatus(TQXTCFileTrasnferStatus status) {
  _TransferStatus.store(status);
  _LastTimeData.store(FT_NowMs());
}

void TFileControl::IncTrasferChunkAttempt() {
  _chunkAttempts.fetch_add(1);
  _LastTimeData.store(FT_NowMs());
}

// Counts whole transfers. Unlike the attempts of a chunk, this number is left alone by
// ResetChunkAttempts.
void TFileControl::IncTransferAttempt() {
  _transferAttempts.fetch_add(1);
  _LastTimeData.store(FT_NowMs());
}

bool TFileControl::IsChunkReceived(int numChunk) {
  std::lock_guard lock(_lock);
  return HasChunk(numChunk);
}

// Call before SetTotalChunks, which checks its count against this size. False means that the value
// is out of range and nothing changed.
bool TFileControl::SetSize(std::int64_t value) {
  if (value < 0 || value > FT_MaxFileSize) return false;
  _size.store(value);
  int last = 0;
  UT_CalcChunkCount(_ChunkSize, value, last);
  _lastChunkSize.store(last);
  std::lock_guard lock(_lock);
  std::int64_t held = 0;
  if (!_OnClipboard && PartFileExists(&held)) {
    // A part file of 3000 bytes is cut to 2500 when that is the new size, because PutInPlace
    // demands the exact size and a leftover tail would fail it. A shorter file is left to grow
    // with the chunks.
    if (held > value && OpenPartFile()) {
      _FileToWrite->resize(value);
      Log(QStringLiteral("[SetSize] new Temp file size ") + QString::number(value) + QLatin1Char(' ') +
          QString::number(_FileToWrite->size()));
    }
  }
  return true;
}

// Accepts only the count that follows from the size and the chunk size: 4 chunks for 2500 bytes in
// chunks of 1000 are refused, and an empty file has exactly 1. Success clears the table of
// received chunks, so a call in mid-transfer forgets what has arrived.
bool TFileControl::SetTotalChunks(int value) {
  const std::int64_t size = _size.load();
  int last = 0;
  const std::int64_t expected = size == 0 ? 1 : UT_CalcChunkCount(_ChunkSize, size, last);
  if (value < 1 || value != expected || value > FT_MaxChunkCount) return false;
  _TotalChunks.store(value);
  std::lock_guard lock(_lock);
  _Received.clear();
  _receivedChunks.store(0);
  return true;
}

// The part file holds Size bytes (and, with Check, the sum Checksum); Source is its descriptor
// and Held what it is. Under _lock.
bool TFileControl::CheckPartFile(const QString& Checksum, bool check, std::int64_t size, int& source,
                                 struct stat& held, QString& Why) {
  if (!_FileToWrite && !(PartFileExists() && OpenPartFile())) {
    Why = QStringLiteral("part file missing");
    return false;
  }
  // fstat and pread work on the descriptor and do not see bytes still in QFile's buffer.
  _FileToWrite->flush();
  // The descriptor still belongs to _FileToWrite; it must not be closed by the caller and is valid
  // only until _FileToWrite is reset.
  source = _FileToWrite->handle();
  if (::fstat(source, &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != size) {
    Why = QStringLiteral("part file holds ") + QString::number(held.st_size) + QStringLiteral(" of ") +
          QString::number(size) + QStringLiteral(" bytes");
    return false;
  }
  if (check) {
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!ReadWhole(source, size, [&](const char* d, size_t n) {
          h.addData(QByteArrayView(d, static_cast<qsizetype>(n)));
          return true;
        })) {
      Why = QStringLiteral("part file not read: ") + SystemError(errno);
      return false;
    }
    const QString received = QString::fromLatin1(h.result().toHex()).toUpper();
    // Letter case is ignored here, unlike the comparison of group sums in GetChunk.
    if (Checksum.compare(received, Qt::CaseInsensitive) != 0) {
      Why = QStringLiteral("checksum ") + received + QStringLiteral(" differs from ") + Checksum;
      return false;
    }
  }
  return true;
}

// Checks the part file, stages it under a second name in the destination folder, sets mode and
// time, and renames it over the destination. _lock is held throughout, so no chunk is written
// between the check and the rename. On failure Why holds the reason, and the part file keeps its
// name for another try.
bool TFileControl::PutInPlace(const QString& Checksum, unsigned Mode, const std::int64_t* ModifiedSecs,
                              QString& Why) {
  std::lock_guard lock(_lock);
  if (_PathRefused || _OnClipboard || _DestFolder < 0 || _TempFolder < 0) {
    Why = QStringLiteral("name or folder refused");
    return false;
  }
  const bool check = !Checksum.isEmpty() && Checksum != QLatin1String("-1");
  const std::int64_t size = _size.load();
  const QByteArray partName = QFile::encodeName(_PartName);
  int source = -1;
  struct stat held {};
  // An empty file needs no part file: source stays -1 and an empty staged file is created below.
  if (size > 0 && !CheckPartFile(Checksum, check, size, source, held, Why)) return false;
  if (FT_BeforePutInPlace) FT_BeforePutInPlace(_TempFileName);
  // The checked file gets a second name in the destination folder, then that name replaces the
  // destination in one step; a copy through the descriptor where no link can be made.
  const QByteArray staged = QFile::encodeName(QLatin1Char('.') + _PartName + QStringLiteral(".in"));
  const QByteArray destName = QFile::encodeName(_DestName);
  ::unlinkat(_DestFolder, staged.constData(), 0);
  bool linked = false;
  if (source >= 0) {
    // Links the file behind the checked descriptor, whatever its name in the part folder now
    // refers to. It fails, for one, when the two folders lie on different file systems, and the
    // copy takes over.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(source);
    linked = ::linkat(AT_FDCWD, self.constData(), _DestFolder, staged.constData(), AT_SYMLINK_FOLLOW) == 0;
  }
  int out = source;
  bool ok = true;
  if (!linked) {
    out = ::openat(_DestFolder, staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      Why = QStringLiteral("Failed to create ") + _FileName + QStringLiteral(" - ") + SystemError(errno);
      return false;
    }
    if (source >= 0) {
      // The copy reads the data a second time, so the sum is taken again over the bytes actually
      // written.
      QCryptographicHash h(QCryptographicHash::Md5);
      ok = ReadWhole(source, size, [&](const char* d, size_t n) {
        h.addData(QByteArrayView(d, static_cast<qsizetype>(n)));
        return WriteAll(out, d, n);
      });
      if (ok && check && Checksum.compare(QString::fromLatin1(h.result().toHex()), Qt::CaseInsensitive) != 0) {
        ok = false;
        // No system call failed here, so errno is set to give the message below a fitting reason.
        errno = EIO;
      }
      if (!ok) Why = QStringLiteral("Failed to copy file to ") + _FileName + QStringLiteral(" - ") + SystemError(errno);
    }
  }
  // Mode and time are set before the rename, so the destination appears with its final attributes.
  // The time comes after the copy, since writing would change it again; if it cannot be set, that
  // is only logged.
  if (ok) {
    ::fchmod(out, static_cast<mode_t>(Mode & 07777));
    if (ModifiedSecs) {
      struct timespec times[2];
      times[0].tv_sec = static_cast<time_t>(*ModifiedSecs);
      times[0].tv_nsec = 0;
      times[1] = times[0];
      if (::futimens(out, times) != 0)
        Log(QStringLiteral("[FinalizeFile]: SetLastWriteTime EX: ") + SystemError(errno));
    }
  }
  // When linked, out is the descriptor of _FileToWrite and not ours to close.
  if (!linked) ::close(out);
  // A rename within one folder is a single step: a reader of the destination finds the old file or
  // the complete new one.
  if (ok && ::renameat(_DestFolder, staged.constData(), _DestFolder, destName.constData()) != 0) {
    ok = false;
    Why = QStringLiteral("Failed to move file from ") + _TempFileName + QStringLiteral(" to ") + _FileName +
          QStringLiteral(" - ") + SystemError(errno);
  }
  if (!ok) {
    ::unlinkat(_DestFolder, staged.constData(), 0);
    return false;
  }
  // The part file's name goes only while it still names the file that was put in place.
  struct stat named {};
  // Device and inode together identify a file. An empty transfer has no descriptor to compare
  // with, so any regular file of that name is removed.
  if (::fstatat(_TempFolder, partName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
      (source < 0 || (named.st_dev == held.st_dev && named.st_ino == held.st_ino)))
    ::unlinkat(_TempFolder, partName.constData(), 0);
  // Closed only after the comparison: while the descriptor is open, the inode number cannot pass
  // to another file.
  _FileToWrite.reset();
  return true;
}

// The text fields are copied and replaced under _lock, because a QString must not be read while
// another thread assigns it.
QString TFileControl::GetChecksum() {
  std::lock_guard lock(_lock);
  return _checksum;
}
void TFileControl::SetChecksum(const QString& value) {
  std::lock_guard lock(_lock);
  _checksum = value;
}
QString TFileControl::GetLastWriteTime() {
  std::lock_guard lock(_lock);
  return _LastWriteTime;
}
void TFileControl::SetLastWriteTime(const QString& value) {
  std::lock_guard lock(_lock);
  _LastWriteTime = value;
}
QString TFileControl::GetCompression() {
  std::lock_guard lock(_lock);
  return _Compression;
}
void TFileControl::SetCompression(const QString& value) {
  std::lock_guard lock(_lock);
  _Compression = value;
}
// Zero stands both for the start of the file and for no open file.
std::int64_t TFileControl::GetReadPosition() {
  std::lock_guard lock(_lock);
  return _FileToRead ? _FileToRead->pos() : 0;
}
std::int64_t TFileControl::GetWritePosition() {
  std::lock_guard lock(_lock);
  return _FileToWrite ? _FileToWrite->pos() : 0;
}

// ---- TFileInfo ------------------------------------------------------------------------------

TFileInfo::TFileInfo(bool OnFileTrasnfer, const QString& idDesktopControl, const QString& NameFile,
                     const QString& DestPath, std::int64_t size, const QString& Host, bool Receive,
                     const QString& DeviceSource, const QString& DeviceDest, bool OnClipboard, bool DebugMode,
                     bool ActiveLog, const QString& PathLog)
    : _idDesktopCotnrol(idDesktopControl),
      _fileName(NameFile),
      _destPath(DestPath),
      _size(size),
      _Host(Host),
      _TransferType(Receive ? TTRansferType::TTReceive : TTRansferType::TTSend),
      _ID(UT_MakeFileId(NameFile, Host, idDesktopControl, DestPath, DeviceDest)),
      _LogActive(ActiveLog),
      _LogPath(PathLog),
      _debugOn(DebugMode),
      _DeviceSource(DeviceSource),
      _DeviceDest(DeviceDest),
      _OnClipboard(OnClipboard),
      _OnFileTrasnfer(OnFileTrasnfer) {}

// TFileInfo describes a transfer and opens no data file. Its id comes from UT_MakeFileId with the
// same order of arguments as in TFileControl, Host standing where the peer's id stands there, so
// equal inputs lead to the same id.
QString TFileInfo::GetDestPath() {
  std::lock_guard lock(_lock);
  return _destPath;
}
void TFileInfo::SetDestPath(const QString& v) {
  std::lock_guard lock(_lock);
  _destPath = v;
}
QString TFileInfo::GetLogPath() {
  std::lock_guard lock(_lock);
  return _LogPath;
}
void TFileInfo::SetLogPath(const QString& v) {
  std::lock_guard lock(_lock);
  _LogPath = v;
}
// The log opens on the first activation that finds a path, so SetLogPath has to come first; a
// later path does not move an open log. The name is appended directly, so the path must end with
// its separator. Switching off keeps the log object for the next activation.
void TFileInfo::SetLogActive(bool v) {
  std::lock_guard lock(_lock);
  _LogActive.store(v);
  if (v && !_LogPath.isEmpty() && !_logControl)
    _logControl = std::make_unique<TTxtFileLog>(_LogPath + QStringLiteral("TFileInfo"), QStringLiteral(".log"), true);
}
