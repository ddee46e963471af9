#include "QXTCFileControl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "QXTCFilesExploreUtils.h"
#include "QXTCUtils.h"
#include "SharedMemory.h"
#include "UN_TxtFileLog.h"

std::atomic<int> FileControlLiveCount{0};

namespace {

constexpr int kStreamBuffer = 1 << 20;

bool IsSymLink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString HexMd5(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()).toUpper();
}

QString ThreadTag() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  QString id = QString::fromStdString(s.str());
  return id.size() < 4 ? id.rightJustified(4, QLatin1Char('0')) : id;
}

// Opens a file for reading without following a symbolic link in its last component.
std::unique_ptr<QFile> OpenForReading(const QString& path) {
  if (IsSymLink(path)) return nullptr;
  auto f = std::make_unique<QFile>(path);
  if (!f->open(QIODevice::ReadOnly)) return nullptr;
  return f;
}

bool MakeFolder(const QString& path, QFileDevice::Permissions mode) {
  if (QFileInfo(path).isDir()) return true;
  if (!QDir().mkpath(path)) return false;
  QFile::setPermissions(path, mode);
  return true;
}

}  // namespace

std::int64_t FT_NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString FT_MD5FileHex(const QString& FileName) { return MD5FileHex(FileName); }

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
  FileControlLiveCount.fetch_add(1);
  _LastTimeData.store(FT_NowMs());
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
  if (_ChunkSize < 1 || _ChunkSize > FT_MaxChunkSize) {
    Log(QStringLiteral("[TFileControl.Create] chunk size refused: ") + QString::number(_ChunkSize), true);
    _PathRefused = true;
  }

  if (p.Local) {
    _fileExist = true;
    _TransferType = TTRansferType::TTSend;
    _checksum = p.CalculateCheckSum ? FT_MD5FileHex(p.FileName) : QStringLiteral("-1");
    const QFileInfo fi(p.FileName);
    // Attributes in the form peers understand: read-only 1, hidden 2, archive 32.
    int attr = 0x20;
    if (fi.exists() && !fi.isWritable()) attr |= 0x01;
    if (fi.fileName().startsWith(QLatin1Char('.'))) attr |= 0x02;
    _Attr.store(attr);
    _size.store(UT_GetFileSize(p.FileName));
    const std::int64_t size = _size.load();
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
  } else {
    _TransferType = TTRansferType::TTReceive;
    if (_OnClipboard) {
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
    } else {
      const QString folder = FT_SafeFolder(p.DestPath);
      const QString name = FT_SafeFileName(p.FileName, p.DeviceSource);
      const QString temp = FT_SafeFolder(p.TempPath);
      if (folder.isEmpty() || name.isEmpty() || temp.isEmpty() || _id.isEmpty()) {
        Log(QStringLiteral("[TFileControl.Create] name or folder refused: <") + p.FileName + QStringLiteral("> in <") +
                p.DestPath + QLatin1Char('>'),
            true);
        _PathRefused = true;
      } else {
        MakeFolder(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther);
        MakeFolder(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        _FileName = folder + name;
        _TempFileName = temp + _id + QStringLiteral(".qxpf");
        if (QFileInfo(_TempFileName).isFile() && !IsSymLink(_TempFileName)) _tempFileExist.store(true);
        if (IsSymLink(_FileName)) {
          Log(QStringLiteral("[TFileControl.Create] destination is a link, refused: ") + _FileName, true);
          _PathRefused = true;
        } else if (QFileInfo::exists(_FileName)) {
          _fileExist = true;
          _FileToRead = OpenForReading(_FileName);
          _FileLocked = !_FileToRead || !QFileInfo(_FileName).isFile();
          if (_FileLocked) _FileToRead.reset();
        }
      }
    }
  }
  const int total = _TotalChunks.load();
  if (total >= 1) _Chunks.assign(static_cast<size_t>(total), 0);
}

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
}

void TFileControl::Log(const QString& text, bool isError) {
  if (!_LogActive || !_logControl || !(isError || _debugOn)) return;
  _logControl->Log(QLatin1Char('<') + ThreadTag() + QStringLiteral("> ") + text);
}

void TFileControl::ResetChunkAttempts() {
  _chunkAttempts.store(1);
  _LastTimeData.store(FT_NowMs());
}

int TFileControl::ExpectedChunkLength(int n) const {
  const int total = _TotalChunks.load();
  if (n < 1 || n > total) return -1;
  const std::int64_t size = _size.load();
  if (size <= 0) return 0;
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

void TFileControl::CloseMapping() {
  Log(QStringLiteral("[CloseMapping] START ") + _id);
  std::lock_guard lock(_lock);
  _ClipData.reset();
  _ClipChunks.reset();
  Log(QStringLiteral("[CloseMapping] END ") + _id);
}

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
      const QString own = GetChechsumSet(nChunk);
      if (!own.isEmpty() && own.compare(Cheksum10, Qt::CaseInsensitive) == 0) {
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
      if (_FileToRead) _FileToRead->seek(offset + data.size());
    }
    if (data.size() != length) {
      ErrorMSG = QStringLiteral("read ") + QString::number(data.size()) + QStringLiteral(" of ") +
                 QString::number(length) + QStringLiteral(" bytes");
      return 0;
    }
    ChunkLenghtUncompressed = length;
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

QString TFileControl::GetChechsumSet(int nchunk) {
  ResetChunkAttempts();
  try {
    if (nchunk < 1) return QString();
    const std::int64_t offset = static_cast<std::int64_t>(nchunk - 1) * _ChunkSize;
    std::lock_guard lock(_lock);
    if (!_fileExist && !_FileToWrite && QFileInfo::exists(_TempFileName) && !IsSymLink(_TempFileName)) {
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

bool TFileControl::OpenPartFile() {
  if (_FileToWrite) return true;
  if (_TempFileName.isEmpty() || IsSymLink(_TempFileName)) return false;
  auto f = std::make_unique<QFile>(_TempFileName);
  const bool existed = f->exists();
  if (!f->open(QIODevice::ReadWrite, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    Log(QStringLiteral("[WriteChunk] ") + _id + QStringLiteral(" part file: ") + f->errorString(), true);
    return false;
  }
  if (existed) _tempFileExist.store(true);
  _FileToWrite = std::move(f);
  return true;
}

void TFileControl::MarkReceived(int n) {
  if (n < 1 || n > static_cast<int>(_Chunks.size())) return;
  if (_Chunks[static_cast<size_t>(n - 1)] == 0) {
    _Chunks[static_cast<size_t>(n - 1)] = 1;
    _receivedChunks.fetch_add(1);
  }
}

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
      if (offset + length > static_cast<std::int64_t>(_ClipData->size()) ||
          static_cast<size_t>(2 * nChunk) > _ClipChunks->size())
        return 0;
      std::memcpy(static_cast<char*>(_ClipData->data()) + offset, data.constData(), static_cast<size_t>(length));
      const auto n16 = static_cast<std::uint16_t>(length & 0xFFFF);
      auto* entry = static_cast<unsigned char*>(_ClipChunks->data()) + 2 * static_cast<size_t>(nChunk - 1);
      entry[0] = static_cast<unsigned char>(n16 & 0xFF);
      entry[1] = static_cast<unsigned char>(n16 >> 8);
      written = length;
    } else {
      if (!OpenPartFile()) return 0;
      if (!_FileToWrite->seek(offset)) return 0;
      written = static_cast<int>(_FileToWrite->write(data));
    }
    if (written != length) {
      Log(QStringLiteral("[WriteChunk] ") + _id + QStringLiteral(" Error not all bytes written: ") +
              QString::number(length) + QStringLiteral(" <> ") + QString::number(written),
          true);
      return 0;
    }
    MarkReceived(nChunk);
    return written;
  } catch (const std::exception& e) {
    Log(QStringLiteral("[WriteChunk] ") + _id + QLatin1Char(' ') + QString::number(nChunk) + QStringLiteral(" ex: ") +
            QString::fromUtf8(e.what()),
        true);
    return 0;
  }
}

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

QString TFileControl::CalculateReceivedFileChecksum() {
  ResetChunkAttempts();
  std::lock_guard lock(_lock);
  if (_FileToWrite) {
    _FileToWrite->flush();
    const qint64 keep = _FileToWrite->pos();
    _FileToWrite->seek(0);
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(_FileToWrite.get());
    _FileToWrite->seek(keep);
    return QString::fromLatin1(h.result().toHex()).toUpper();
  }
  return FT_MD5FileHex(_TempFileName);
}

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

void TFileControl::IncTransferAttempt() {
  _transferAttempts.fetch_add(1);
  _LastTimeData.store(FT_NowMs());
}

bool TFileControl::IsChunkReceived(int numChunk) {
  std::lock_guard lock(_lock);
  if (numChunk < 1 || numChunk > static_cast<int>(_Chunks.size())) return false;
  return _Chunks[static_cast<size_t>(numChunk - 1)] == 1;
}

bool TFileControl::SetSize(std::int64_t value) {
  if (value < 0 || value > FT_MaxFileSize) return false;
  _size.store(value);
  int last = 0;
  UT_CalcChunkCount(_ChunkSize, value, last);
  _lastChunkSize.store(last);
  std::lock_guard lock(_lock);
  if (!_OnClipboard && !_TempFileName.isEmpty() && QFileInfo::exists(_TempFileName) && !IsSymLink(_TempFileName)) {
    if (QFileInfo(_TempFileName).size() > value && OpenPartFile()) {
      _FileToWrite->resize(value);
      Log(QStringLiteral("[SetSize] new Temp file size ") + QString::number(value) + QLatin1Char(' ') +
          QString::number(_FileToWrite->size()));
    }
  }
  return true;
}

bool TFileControl::SetTotalChunks(int value) {
  const std::int64_t size = _size.load();
  int last = 0;
  const std::int64_t expected = size == 0 ? 1 : UT_CalcChunkCount(_ChunkSize, size, last);
  if (value < 1 || value != expected) return false;
  _TotalChunks.store(value);
  std::lock_guard lock(_lock);
  _Chunks.assign(static_cast<size_t>(value), 0);
  _receivedChunks.store(0);
  return true;
}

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
void TFileInfo::SetLogActive(bool v) {
  std::lock_guard lock(_lock);
  _LogActive.store(v);
  if (v && !_LogPath.isEmpty() && !_logControl)
    _logControl = std::make_unique<TTxtFileLog>(_LogPath + QStringLiteral("TFileInfo"), QStringLiteral(".log"), true);
}
