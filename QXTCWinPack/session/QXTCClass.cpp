/*
 * Carries a print file between peers in numbered pieces, each with its MD5 checksum. An object
 * either sends, reading pieces from a file it holds open, or receives, joining pieces in memory;
 * the constructor picks the role by whether an id was given. Both roles share ChunkLength, so they
 * agree on the size of each piece. Received pieces must come in order, and the joined bytes can
 * then be written out with SaveToFolder. One lock guards the reading, the joining and the progress
 * queries.
 */
#include "QXTCClass.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MachineRoot.h"
#include "RTCTPeerClass.h"

namespace {

const QString kIdAlphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");

}  // namespace

TTFileToPrint::TTFileToPrint(const std::shared_ptr<TPeer>& peer, const QString& IDFile, const QString& FileName,
                             std::int64_t FileSize, int ChunkTot)
    : _peer(peer), _Sender(peer ? peer->GetIdPeer() : QString()) {
  // A given id means receiving: size and piece count are taken as announced, and no file is
  // opened.
  if (!IDFile.isEmpty()) {
    _id = IDFile;
    _FileSize = FileSize;
    _chunk_tot = ChunkTot;
    return;
  }
  _filename = FileName;
  if (FileName.isEmpty()) {
    _err = QStringLiteral("Void filename");
    return;
  }
  // The print file itself, never a link put in its place.
  const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // The checks run on the opened descriptor, not on the path, so they describe the very file that
  // will be read; a directory is refused like a missing file.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    _err = QStringLiteral("File ") + FileName + QStringLiteral(" not exist");
    return;
  }
  _FileR = fd;
  _FileSize = st.st_size;
  _chunk_tot = ChunkCount(_FileSize);
  _id = NewId();
}

TTFileToPrint::~TTFileToPrint() {
  if (_FileR >= 0) ::close(_FileR);
}

int TTFileToPrint::ChunkCount(std::int64_t Size) {
  if (Size <= 0) return 0;
  // Rounds up: a file of two and a half pieces counts as 3.
  const std::int64_t n = Size / kPrintChunkSize + (Size % kPrintChunkSize != 0 ? 1 : 0);
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

QString TTFileToPrint::NewId() {
  const QChar first = kIdAlphabet.at(QRandomGenerator::global()->bounded(static_cast<int>(kIdAlphabet.size())));
  // One random character and 17 digits of local time down to the millisecond, 18 characters in
  // all.
  return first + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

bool TTFileToPrint::IsValidId(const QString& Id) {
  if (Id.size() != kIdLength) return false;
  for (const QChar c : Id)
    if (!kIdAlphabet.contains(c)) return false;
  return true;
}

QString TTFileToPrint::GetBufferChecksum(const QByteArray& Stream) {
  return QString::fromLatin1(QCryptographicHash::hash(Stream, QCryptographicHash::Md5).toHex().toUpper());
}

// Pieces are numbered from 1, and 0 means there is no such piece. With a size of two and a half
// pieces, 1 and 2 are full and 3 is half.
int TTFileToPrint::ChunkLength(int numchunk) const {
  if (numchunk < 1 || numchunk > _chunk_tot) return 0;
  const std::int64_t offset = std::int64_t(numchunk - 1) * kPrintChunkSize;
  const std::int64_t rest = _FileSize - offset;
  // Reached when the announced count is larger than the size needs.
  if (rest <= 0) return 0;
  return static_cast<int>(rest < kPrintChunkSize ? rest : kPrintChunkSize);
}

QByteArray TTFileToPrint::GetChunk(int numchunk, int& size, QString& cheksum, int& perc) {
  size = 0;
  perc = 0;
  cheksum.clear();
  std::lock_guard lock(FLock);
  const int length = ChunkLength(numchunk);
  if (_FileR < 0 || length <= 0) return {};
  const std::int64_t offset = std::int64_t(numchunk - 1) * kPrintChunkSize;
  QByteArray data(length, Qt::Uninitialized);
  qsizetype done = 0;
  while (done < length) {
    // Reads at an explicit offset, so pieces can be fetched in any order or again; the loop
    // gathers short reads.
    const ssize_t r = ::pread(_FileR, data.data() + done, static_cast<size_t>(length - done), offset + done);
    if (r < 0 && errno == EINTR) continue;
    // An early end of file yields nothing rather than a partial piece, with size and checksum
    // still cleared.
    if (r <= 0) return {};
    done += r;
  }
  size = length;
  cheksum = GetBufferChecksum(data);
  perc = static_cast<int>((offset + length) * 100 / _FileSize);
  return data;
}

bool TTFileToPrint::WriteChunk(int numchunk, const QString& chechksum, int dataLenght, const QByteArray& data) {
  std::lock_guard lock(FLock);
  // Only the next number is taken: after piece 2 that is 3. A repeated or skipped one is refused
  // without failing the transfer, while a failed transfer takes nothing more.
  if (_failed || numchunk != _chunk + 1) return false;
  const int length = ChunkLength(numchunk);
  // The announced and the actual length must both equal the computed one; a mismatch ends the
  // transfer for good.
  if (length <= 0 || dataLenght != length || data.size() != length) {
    _failed = true;
    return false;
  }
  const qsizetype offset = qsizetype(numchunk - 1) * kPrintChunkSize;
  if (_FileW.size() != offset) return false;
  _FileW.append(data);
  // The sum is taken over the bytes as stored and compared case-sensitively, so upper-case digits
  // are expected; on a mismatch the piece is cut off again.
  if (GetBufferChecksum(_FileW.mid(offset, dataLenght)) != chechksum) {
    _FileW.truncate(offset);
    _failed = true;
    return false;
  }
  _chunk = numchunk;
  return true;
}

int TTFileToPrint::GetPosition() const {
  std::lock_guard lock(FLock);
  return _chunk;
}

bool TTFileToPrint::Failed() const {
  std::lock_guard lock(FLock);
  return _failed;
}

QByteArray TTFileToPrint::Data() const {
  std::lock_guard lock(FLock);
  // The returned array keeps its content even if another piece is appended later.
  return _FileW;
}

QString TTFileToPrint::SaveToFolder(const QString& Folder, const QByteArray& Data, QString& Error) {
  Error.clear();
  if (Folder.isEmpty() || !corvane::platform::ensureDir(Folder)) {
    Error = QStringLiteral("folder not available");
    return {};
  }
  const QString stem = QStringLiteral("Print_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
  for (int n = 0; n < 1000; ++n) {
    const QString path = corvane::platform::joinPath(
        Folder, stem + (n == 0 ? QString() : QLatin1Char('_') + QString::number(n)) + QStringLiteral(".pdf"));
    // O_EXCL makes creation fail on an existing name, so no earlier print is overwritten; only
    // then does the loop try "_1", "_2" and so on up to "_999".
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Error = QString::fromLocal8Bit(::strerror(errno));
      return {};
    }
    qsizetype done = 0;
    while (done < Data.size()) {
      const ssize_t w = ::write(fd, Data.constData() + done, static_cast<size_t>(Data.size() - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    // Success needs every byte written and flushed to disk; otherwise the partial file is removed.
    const bool ok = done == Data.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      ::unlink(QFile::encodeName(path).constData());
      Error = QStringLiteral("write failed");
      return {};
    }
    return path;
  }
  Error = QStringLiteral("no free name");
  return {};
}
