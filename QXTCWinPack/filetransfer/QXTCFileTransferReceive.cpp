// The receiving side of a file: asking for it, taking its chunks, and verifying it and putting
// it in place once the last one is in; and the packets of a peer that reach the file transfer.

#include "QXTCFileTransfer.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include "QXTCFileListPackets.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCFileTransferShared.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"
#include "QXTCTTHReceiveFilesList.h"

using namespace ft_shared;

namespace {

// "yyyymmddhhnnss" in local time; a part that is not a number counts 0 (year) or 1.
std::optional<QDateTime> StampToLocal(const QString& s) {
  // Each part is cut out on its own, so a short stamp still gives a date. "20240315143000" becomes
  // 2024-03-15 14:30:00, while "20240315" has no time digits and becomes 01:01:01 on that day. An
  // unreadable year counts 0, which QDate holds to be invalid, so the whole stamp then yields
  // nullopt instead of a made-up date.
  auto part = [&](int from, int len, int def) {
    bool ok = false;
    const int v = s.mid(from, len).toInt(&ok);
    return ok ? v : def;
  };
  const QDate d(part(0, 4, 0), part(4, 2, 1), part(6, 2, 1));
  const QTime t(part(8, 2, 1), part(10, 2, 1), part(12, 2, 1));
  if (!d.isValid() || !t.isValid()) return std::nullopt;
  return QDateTime(d, t, Qt::LocalTime);
}

}  // namespace

// The id is looked up first: a peer that asks again for a file it already has listed here takes no
// further place, because the new record will replace the old one under the same id. Any other file
// must find fewer than kMaxTransfersPerPeer receive transfers with that peer. On refusal the peer
// is told that the file is locked, and the caller has only to return.
bool TQXTCFileTransfer::WithinPeerBound(const QString& idDest, const QString& idFile, bool Json, bool OnFileTransfer,
                                        std::int64_t FSize) {
  // Files a peer sends here are bounded: every one holds folders, a file and a worker.
  const Ref same = _RequestFile.TryGet(idFile);
  if (same && same->GetIdPeer() == idDest) return true;
  if (TransfersWith(_RequestFile, idDest, TTRansferType::TTReceive) < kMaxTransfersPerPeer) return true;
  WriteLog(QStringLiteral("[RequestFile] refused: ") + QString::number(kMaxTransfersPerPeer) +
               QStringLiteral(" files of ") + idDest + QStringLiteral(" in transfer"),
           true);
  SendText(idDest, FT_Cmd_FileLocked(Json, idFile, OnFileTransfer, FSize));
  return false;
}

// Asks the peer for one file. A record is built first, and every refusal returns before it is put
// in a list, so nothing is left behind to look up. Only a record that passes all the tests is
// listed, and the request is sent last. The answer comes back through StartRequestChunks, which
// finds the record by its id.
void TQXTCFileTransfer::RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FSize,
                                    const QString& DestPath, int Attempt, QChar CallerType,
                                    const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer,
                                    bool OnClipboard) {
  try {
    auto dc = GetDesktopControl();
    if (!dc) return;
    const bool json = PeerJson(idDest);
    // The bound is tested with an id worked out from the names alone, before the record is built,
    // so that a refused request costs no folder or file. It applies to the kH role only; requests
    // made in the other role are not counted.
    if (CallerType == kH && !WithinPeerBound(idDest, UT_MakeFileId(FileName, idDest, dc->GetID(), DestPath, DeviceDest),
                                             json, OnFileTransfer, FSize))
      return;
    // The request names the folder closed by its separator whatever the file is for: a
    // clipboard file's folder too (none is made for it), and no folder at all becomes "/".
    QString dest = DestPath;
    if (!dest.endsWith(QLatin1Char('/')) && !dest.endsWith(QLatin1Char('\\'))) dest += QLatin1Char('/');
    const QString safeFolder = FT_SafeFolder(dest);
    // This must be read before the record is built. Afterwards the folder may exist because of
    // this very request, and the peer would not get the "DCreated" message further down.
    const bool newFolder = !safeFolder.isEmpty() && !QFileInfo(safeFolder).isDir();
    if (!json) WriteLog(QStringLiteral("[RequestFile]: TFileControl.Create with checksum"), false);
    TFileControlParams p = RecordParams(!json, OnFileTransfer, OnClipboard, LungChunk, dc->GetID(), FileName, idDest,
                                        DeviceSource, DestPath);
    p.DeviceDest = DeviceDest;
    p.Local = false;
    p.FileSize = FSize;
    auto rec = std::make_shared<TFileControl>(p);
    rec->SetTransferAttempts(Attempt);
    WriteLog(QStringLiteral("[RequestFile] LiveCount after Create: ") + QString::number(FileControlLiveCount.load()),
             false);
    const QString id = rec->GetId();
    // A record whose path was refused, or that got no id, cannot be listed. In the kH role the
    // peer is told and a host event closes the entry with an error; in the other role the local
    // listener gets the error and the count of queued files goes down by one, never from zero.
    if (rec->GetPathRefused() || id.isEmpty()) {
      WriteLog(QStringLiteral("[RequestFile] refused <") + FileName + QStringLiteral("> to <") + DestPath +
                   QStringLiteral("> from ") + idDest,
               true);
      if (CallerType == kH) {
        SendText(idDest, FT_Cmd_FileLocked(json, id, OnFileTransfer, FSize));
        SyncOnHostEventFileTransfer(id, idDest, FSize, FileName, DestPath, TTRansferType::TTReceive,
                                    TQXTCFileTrasnferStatus::FTS_FileError, 0, 0, TFT_Event::TFT_Complete, OnClipboard,
                                    !OnFileTransfer && !OnClipboard, true);
      } else {
        SyncOnFileComplete(id, idDest, FSize, FileName, 0, TQXTCFileTrasnferStatus::FTS_FileError, 1, OnFileTransfer,
                           true);
        if (_numFileInQueue.load() > 0) _numFileInQueue.fetch_sub(1);
      }
      return;
    }
    // A transfer of the same file already running for another peer is not replaced.
    if (Ref other = ReceivingList(CallerType) ? ReceivingList(CallerType)->TryGet(id) : nullptr;
        other && other->GetIdPeer() != idDest) {
      WriteLog(QStringLiteral("[RequestFile] refused: ") + id + QStringLiteral(" in transfer with another peer"), true);
      return;
    }
    if (newFolder && CallerType == kH) {
      WriteLog(QStringLiteral("[RequestFile]:Send GV_DirCreated ") + dest, false);
      SendText(idDest, QStringLiteral("|DCreated|") + dest + QLatin1Char('|'));
    }
    // The lock shows only once the record has been built. The record is in no list yet, so
    // returning here drops the last reference to it. The peer hears of it in the kH role only;
    // otherwise SetFileInUse deals with it on this side.
    if (rec->GetFileLocked()) {
      if (CallerType == kH) {
        SendText(idDest, FT_Cmd_FileLocked(json, id, OnFileTransfer, FSize));
        SyncOnHostEventFileTransfer(id, idDest, FSize, rec->GetFileName(), DestPath, TTRansferType::TTReceive,
                                    TQXTCFileTrasnferStatus::FTS_FileInUse, 0, 0, TFT_Event::TFT_Complete, OnClipboard,
                                    !OnFileTransfer && !OnClipboard, true);
      } else {
        SetFileInUse(id, idDest, FileName, 0, OnFileTransfer);
      }
      return;
    }
    WriteLog(QStringLiteral("[RequestFile]:Try to add file to queue ") + id + QStringLiteral(" (") +
                 QString::number(LungChunk) + QStringLiteral(") ") + CallerType,
             false);
    const QString compression = CompressionFor(FileName, idDest);
    // The mode is kept in the record as well as sent in the request, because StartRequestChunks
    // compares the sender's echo with it and WriteFileChunk hands it to the record with each
    // chunk.
    rec->SetCompression(compression);
    if (CallerType == kH) {
      SyncOnHostEventFileTransfer(id, idDest, FSize, rec->GetFileName(), DestPath, TTRansferType::TTReceive,
                                  TQXTCFileTrasnferStatus::FTS_Verifying, 0, 0, TFT_Event::TFT_Add, OnClipboard,
                                  !OnFileTransfer && !OnClipboard, true);
      // The record has to be listed before the request goes out. An answer may arrive on another
      // thread at once, and it would find no file if the order were reversed. Listing replaces an
      // earlier record with the same id, which is how a repeated attempt takes over from the one
      // before.
      _RequestFile.AddOrReplace(rec);
      WriteLog(QStringLiteral("[RequestFile]: _RequestFile count= ") + QString::number(_RequestFile.Count()), false);
    } else {
      _FilesInQueue.AddOrReplace(rec);
    }
    const QString msg = FT_Cmd_SendMeFile(json, CallerType, FileName, id, dest, Attempt, LungChunk, OnFileTransfer,
                                          OnClipboard, compression);
    WriteLog(QStringLiteral("[RequestFile]:Send to ") + idDest + QLatin1Char(' ') + msg, false);
    SendText(idDest, msg);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[RequestFile]:EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Takes the sender's answer to RequestFile: the figures are checked against the record, then
// stored, and only then is data asked for. A mismatch ends the transfer through FailReceive,
// whereas an unknown file or one no longer in the transferring state is left alone.
void TQXTCFileTransfer::StartRequestChunks(const QString& idHost, const QString& idFile, int TotalChunks,
                                           const QString& Chechsum, std::int64_t FSize, int FAttr,
                                           const QString& sLastWrite, QChar CallerType, const QString& Compression) {
  try {
    Ref rec = FindFor(ReceivingList(CallerType), idFile, idHost, "StartRequestChunks");
    if (!rec) {
      WriteLog(QStringLiteral("[ StartRequestChunks] er ") + idFile + QStringLiteral(" not found "), false);
      return;
    }
    // A late or repeated answer must not change the size or checksum of a file that is already
    // being verified or has ended.
    if (rec->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring) return;
    // The sender echoes the mode this side asked for; any other mode is refused.
    if (Compression != rec->GetCompression()) {
      FailReceive(rec, CallerType, QStringLiteral("compression ") + Compression + QStringLiteral(" not asked for"));
      return;
    }
    // Size and chunk count must agree with the record's chunk size before either is kept.
    int lastChunk = 0;
    // An empty file still counts as one chunk, so size 0 is accepted with a chunk count of 1 and
    // refused with 0. A negative size also gets 1 here, but the next test turns it down. The chunk
    // size is raised to at least 1 so that the count is never worked out with zero.
    const std::int64_t expected =
        FSize <= 0 ? 1 : UT_CalcChunkCount(std::max(rec->GetChunkSize(), 1), FSize, lastChunk);
    // The tests run from left to right and stop at the first that fails, so the record's setters
    // are reached only with figures that are in range and agree with each other.
    if (FSize < 0 || FSize > FT_MaxFileSize || TotalChunks != expected || TotalChunks > FT_MaxChunkCount ||
        !rec->SetSize(FSize) || !rec->SetTotalChunks(TotalChunks)) {
      FailReceive(rec, CallerType,
                  QStringLiteral("size ") + QString::number(FSize) + QStringLiteral(" and chunk count ") +
                      QString::number(TotalChunks) + QStringLiteral(" do not fit"));
      return;
    }
    rec->SetChecksum(Chechsum);
    rec->SetAttr(FAttr);
    rec->SetLastWriteTime(sLastWrite);
    // This is where the two ways of receiving part. With a compression mode, one start message is
    // sent and the sender goes on by itself. Without one, this side pulls: a window of requests is
    // opened from chunk 1, and TakeChunk then asks for another after each chunk it accepts.
    if (!rec->GetCompression().isEmpty()) {
      WriteLog(QStringLiteral("[ StartRequestChunks] SendRequestStartFileTransfer  ") + idFile + QLatin1Char(' ') +
                   rec->GetCompression(),
               false);
      SendRequestStartFileTransfer(idHost, idFile, CallerType);
    } else {
      WriteLog(QStringLiteral("[ StartRequestChunks] SendRequestChunkFile  ") + idFile, false);
      FillPullWindow(idHost, idFile, CallerType, rec, 1);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[StartRequestChunks]  ") + idFile + QStringLiteral("  EX  ") + QString::fromUtf8(e.what()),
             true);
  }
}

void TQXTCFileTransfer::SendRequestStartFileTransfer(const QString& idDest, const QString& idFile, QChar CallerType) {
  auto weak = Weak();
  // The worker holds only a weak reference while it waits, so a queued start does not keep the
  // transfer object alive. If the message cannot be sent, no chunk would ever come, so the record
  // is taken off the list with an error.
  RunWorker([weak, idDest, idFile, CallerType] {
    auto self = weak.lock();
    if (!self) return;
    if (!self->SendText(idDest, FT_Cmd_SendFile(self->PeerJson(idDest), CallerType, idFile))) {
      self->WriteLog(QStringLiteral("[TTHStartRequestChunks.Execyte]<> exited because SendMSGToPeer fails  "
                                    "DeleteFileFromList FTS_FileError ") +
                         idFile,
                     false);
      self->DeleteFileFromList(idFile, TQXTCFileTrasnferStatus::FTS_FileError, ReceivingListType(CallerType),
                               CallerType);
    }
  });
}

// Returns true only when this call has stored a new chunk. TakeChunk relies on that: after false
// it neither checks for the end nor asks for the next chunk. Compression is an output, filled from
// the record once the chunk has passed the first tests, and tells the caller whether this file is
// pulled or streamed.
bool TQXTCFileTransfer::WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                                       QString& Compression, const QString& idPeer) {
  try {
    Ref rec = FindFor(ReceivingList(CallerType), idFile, idPeer, "WriteFileChunk");
    if (!rec) {
      WriteLog(QStringLiteral("[WriteFileChunk] File ") + idFile + QStringLiteral(" <") + CallerType +
                   QStringLiteral("> not found "),
               true);
      return false;
    }
    if (rec->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring || rec->GetStopToTransferFile())
      return false;
    // A repeated chunk is dropped before anything is counted. Otherwise the byte total would grow
    // twice and, in pull mode, one chunk would set off two further requests.
    if (rec->IsChunkReceived(Chunk)) {
      WriteLog(QStringLiteral("[WriteFileChunk] Chunk ") + QString::number(Chunk) + QStringLiteral(" just received "),
               false);
      return false;
    }
    const std::int64_t now = FT_NowMs();
    // The first chunk has no predecessor, so no interval is set for it; zero in the stored time
    // means that none has come yet.
    if (rec->GetDateTineReceivePreviousChunk() != 0)
      rec->SetMSecToReceiveLastChunk(now - rec->GetDateTineReceivePreviousChunk());
    rec->SetDateTineReceivePreviousChunk(now);
    Compression = rec->GetCompression();
    const int written = rec->WriteChunk(Buff, Chunk, Compression);
    // An empty file is sent as chunk 1 with no payload, and writing it rightly gives 0 bytes.
    // Without this case it would be taken for a failed write just below and the transfer would be
    // ended.
    const bool emptyFile = rec->GetSize() == 0 && Chunk == 1 && Buff.isEmpty() && rec->IsChunkReceived(1);
    if (written < 1 && !emptyFile) {
      WriteLog(QStringLiteral("[WriteFileChunk] ") + idFile + QStringLiteral(" write 0 byte "), true);
      // A chunk that is not what its number must hold ends the file here and at the sender.
      FailReceive(rec, CallerType, QStringLiteral("chunk ") + QString::number(Chunk) + QStringLiteral(" refused"));
      return false;
    }
    _BytesReceived.fetch_add(written);
    const bool complete = rec->GetReceivedChunks() == rec->GetTotalChunks();
    // Progress is an estimate from whole chunks, and the real size is used at the end because the
    // last chunk is usually shorter. With size 2500 and chunk size 1000, two chunks give 2000 and
    // the third gives 2500, not 3000.
    const std::int64_t soFar = complete ? rec->GetSize()
                                        : static_cast<std::int64_t>(rec->GetReceivedChunks()) * rec->GetChunkSize();
    // Only a streamed file reports progress to its sender, and not for every chunk, to keep the
    // traffic low. With 25 chunks arriving in order, messages go out after chunks 1, 10, 20 and
    // 25.
    if (!Compression.isEmpty() && (Chunk == 1 || Chunk % 10 == 0 || complete)) {
      const QString msg = FT_Cmd_ProgFile(PeerJson(rec->GetIdPeer()), rec->GetId(), rec->GetIdPeer(), rec->GetSize(),
                                          rec->GetFileName(), rec->GetDestPath(), QLatin1Char('R'), written, soFar,
                                          rec->GetOnClipboard(), CallerType, rec->GetMSecToReceiveLastChunk(),
                                          static_cast<int>(Buff.size()), rec->GetOnFileTransfer());
      if (!SendText(rec->GetIdPeer(), msg))
        WriteLog(QStringLiteral("[WriteFileChunk] not set msg to peer ") + rec->GetIdPeer() + QStringLiteral(": ") + msg,
                 false);
    }
    if (CallerType == kC && !rec->GetOnClipboard())
      SyncOnReceiveBytes(idFile, written, rec->GetSize(), soFar, rec->GetOnFileTransfer(), true);
    else
      SyncOnHostEventFileTransfer(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                  rec->GetTransferType(), TQXTCFileTrasnferStatus::FTS_Transferring, written, soFar,
                                  TFT_Event::TFT_Progress, rec->GetOnClipboard(), IsDragAndDrop(rec), true);
    return true;
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[WriteFileChunk] Chunk ") + QString::number(Chunk) + QStringLiteral(" EX ") +
                 QString::fromUtf8(e.what()),
             true);
    return false;
  }
}

// Fills a group of chunks from data held on this side instead of from a packet. A group that gives
// no bytes ends the transfer, since the record cannot be completed this way. IsEof becomes true
// when the received count reaches the total; finalising is not started here. Progress is taken
// from the record's write position, not from the chunk count as in WriteFileChunk.
bool TQXTCFileTransfer::WriteFileSetChunkFromLocal(const QString& idFile, int Chunk, QChar CallerType, bool& IsEof) {
  IsEof = false;
  Ref rec = ReceivingList(CallerType) ? ReceivingList(CallerType)->TryGet(idFile) : nullptr;
  if (!rec) return false;
  const int bytes = rec->WriteFileSetChunkFromLocal(Chunk);
  if (bytes <= 0) {
    FailReceive(rec, CallerType, QStringLiteral("group ") + QString::number(Chunk) + QStringLiteral(" not held here"));
    return false;
  }
  IsEof = rec->GetReceivedChunks() == rec->GetTotalChunks();
  if (CallerType == kH || rec->GetOnClipboard())
    SyncOnHostEventFileTransfer(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                rec->GetTransferType(), TQXTCFileTrasnferStatus::FTS_Transferring, bytes,
                                rec->GetWritePosition(), TFT_Event::TFT_Progress, rec->GetOnClipboard(),
                                IsDragAndDrop(rec), true);
  else
    SyncOnReceiveBytes(idFile, bytes, rec->GetSize(), rec->GetWritePosition(), rec->GetOnFileTransfer(), true);
  return true;
}

// More than a query: the call that finds the last chunk in place also moves the file to verifying
// and starts the worker that finalises it. A file that is not listed answers Transferring, the
// same as one that still lacks chunks.
TQXTCFileTrasnferStatus TQXTCFileTransfer::FileTransferStatus(const QString& idFile, QChar cCallerType) {
  Ref rec = ReceivingList(cCallerType) ? ReceivingList(cCallerType)->TryGet(idFile) : nullptr;
  if (!rec) {
    WriteLog(QStringLiteral("[FileTransferStatus] File not found "), false);
    return TQXTCFileTrasnferStatus::FTS_Transferring;
  }
  if (rec->GetReceivedChunks() != rec->GetTotalChunks()) return TQXTCFileTrasnferStatus::FTS_Transferring;
  {
    // One finaliser per file, however often the last chunk is reported.
    std::lock_guard lock(_CS);
    // The test and the change of state share one lock, so of two threads that both see the last
    // chunk only one goes on. The other returns the state it finds, which may already be the final
    // one. Close0kFileTransfer takes the same lock for the same step.
    if (rec->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring) return rec->GetTransferStatus();
    rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_Verifying);
  }
  if (cCallerType != kC || rec->GetOnClipboard()) {
    WriteLog(QStringLiteral("[FileTransferStatus] SyncOnhOSTFileComplete GC_isHost ") + idFile, false);
    SyncOnHostEventFileTransfer(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                rec->GetTransferType(), TQXTCFileTrasnferStatus::FTS_Verifying, 0, 0,
                                TFT_Event::TFT_Complete, rec->GetOnClipboard(), IsDragAndDrop(rec), true);
  } else {
    SyncOnFileComplete(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), 0,
                       TQXTCFileTrasnferStatus::FTS_Verifying, 1, rec->GetOnFileTransfer(), true);
  }
  WriteLog(QStringLiteral("[FileTransferStatus]: TTHFinalizeFile ") + idFile, false);
  auto weak = Weak();
  // The worker shares ownership of the record, so the record outlives its removal from the list,
  // while this object is held weakly. The verifying event has been raised above, before the worker
  // can raise anything about the result.
  RunWorker([weak, rec, cCallerType] {
    if (auto self = weak.lock()) self->FinalizeFile(rec, cCallerType);
  });
  return TQXTCFileTrasnferStatus::FTS_Verifying;
}

// Ends a received file, either on the worker started by FileTransferStatus or directly on the
// thread of Close0kFileTransfer. Both have already claimed the file by setting it to verifying.
// Failures and exceptions are gathered into ok and why, so that there is a single way out, where
// the file is released, the sender told and the record removed.
void TQXTCFileTransfer::FinalizeFile(const std::shared_ptr<IFileControl>& FileControl, QChar CallerType) {
  if (!FileControl) return;
  const Ref& rec = FileControl;
  const QString id = rec->GetId();
  const QChar direction = FT_TransferTypeLetter(rec->GetTransferType());
  const QChar list = ReceivingListType(CallerType);
  rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_Verifying);
  const QString dest = rec->GetFileName();
  bool ok = false;
  QString why;
  try {
    if (rec->GetPathRefused()) {
      why = QStringLiteral("name or folder refused");
    } else if (rec->GetOnClipboard()) {
      if (rec->GetSize() > 0) {
        WriteLog(QStringLiteral("[FinalizeFile] ") + id + QStringLiteral(" clipboard file, do nothing "), false);
        rec->CloseMapping();
      }
      rec->ReleaseFile(false);
      ok = true;
    } else {
      // Access as the folder gives it: readable by others, written by the owner only; read-only
      // is the one attribute from a "PC" with a meaning here.
      const int attr = rec->GetAttr();
      // Bit 0 decides. Attribute 33 from a "PC" has it set (33 & 1 = 1) and gives mode 0444;
      // attribute 32 has not and gives 0644. For any other source device the number is ignored.
      const bool readOnly = attr != 0 && (attr & 0x01) && rec->GetDeviceSource() == QLatin1String("PC");
      const QString stamp = rec->GetLastWriteTime();
      // Stays empty when the stamp is missing or invalid, and PutInPlace then gets a null pointer.
      // A bad date is only logged: it does not make an otherwise good file fail.
      std::optional<std::int64_t> modified;
      if (stamp.isEmpty()) {
        WriteLog(QStringLiteral("[FinalizeFile]: LastWriteTime empty"), false);
      } else if (auto when = StampToLocal(stamp)) {
        modified = when->toSecsSinceEpoch();
      } else {
        WriteLog(QStringLiteral("[FinalizeFile]: SetLastWriteTime EX: invalid date ") + stamp, false);
      }
      if (rec->GetSize() > 0)
        WriteLog(QStringLiteral("[FinalizeFile] ") + id + QStringLiteral(" try to Move ") + rec->GetTempFileName() +
                     QStringLiteral(" to ") + dest,
                 false);
      else
        WriteLog(QStringLiteral("[FinalizeFile] ") + id + QStringLiteral(" Creating empty file (0 bytes) at: ") + dest,
                 false);
      ok = rec->PutInPlace(rec->GetChecksum(), readOnly ? 0444 : 0644, modified ? &*modified : nullptr, why);
      if (ok && modified) WriteLog(QStringLiteral("[FinalizeFile]: SetLastWriteTime success "), false);
      if (ok && attr != 0 && rec->GetDeviceSource() == QLatin1String("PC"))
        WriteLog(QStringLiteral("[FinalizeFile] ") + id + QStringLiteral(" File attributes set: ") + QString::number(attr),
                 false);
    }
  } catch (const std::exception& e) {
    ok = false;
    why = QString::fromUtf8(e.what());
  }
  // Reached after success, refusal and exception alike, so the file is released before the peer
  // hears the result and before the record leaves the list.
  rec->ReleaseFile(true);
  if (ok) {
    WriteLog(QStringLiteral("[FinalizeFile]: ") + id + QStringLiteral(" Completed successfully."), false);
    // The result of sending is only logged. The file is already in place, so it counts as
    // completed here even when the peer cannot be reached.
    const bool told = SendFileStatusToPeer(rec->GetIdPeer(), id, dest, rec->GetSize(), direction, CallerType,
                                           TQXTCFileTrasnferStatus::FTS_Completed, rec->GetOnFileTransfer(),
                                           rec->GetOnClipboard());
    WriteLog(QStringLiteral("[FinalizeFile]: ") + id + QStringLiteral(" msg to peer ") + rec->GetIdPeer() +
                 (told ? QStringLiteral(" sended.") : QStringLiteral(" not sended.")),
             false);
    rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_Completed);
    WriteLog(QStringLiteral("[FinalizeFile] DeleteFileFromList FTS_Completed ") + id, false);
    DeleteFileFromList(id, TQXTCFileTrasnferStatus::FTS_Completed, list, CallerType);
  } else {
    WriteLog(QStringLiteral("[FinalizeFile]:") + id + QLatin1Char(' ') + why, true);
    // The sender is told in both roles, so that its record does not wait for ever.
    SendFileStatusToPeer(rec->GetIdPeer(), id, dest, rec->GetSize(), direction, CallerType,
                         TQXTCFileTrasnferStatus::FTS_FileError, rec->GetOnFileTransfer(), rec->GetOnClipboard());
    rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
    WriteLog(QStringLiteral("[FinalizeFile] DeleteFileFromList FTS_FileError ") + id, false);
    DeleteFileFromList(id, TQXTCFileTrasnferStatus::FTS_FileError, list, CallerType);
  }
}

// Ends an empty file without waiting for a chunk. Attributes and time replace those in the record
// only when given, so a zero or an empty string keeps the earlier values. Finalising runs on the
// calling thread, and the call returns after it is done.
void TQXTCFileTransfer::Close0kFileTransfer(const QString& idFile, QChar CallerType, int FAttr,
                                            const QString& sLastWrite) {
  Ref rec = ReceivingList(CallerType) ? ReceivingList(CallerType)->TryGet(idFile) : nullptr;
  if (!rec) {
    WriteLog(QStringLiteral("[Close0kFileTransfer] File not found "), false);
    return;
  }
  if (!rec->SetSize(0)) return;
  if (FAttr != 0) rec->SetAttr(FAttr);
  if (!sLastWrite.isEmpty()) rec->SetLastWriteTime(sLastWrite);
  {
    std::lock_guard lock(_CS);
    // If FileTransferStatus or an earlier call has already claimed the file, nothing more happens,
    // and so it is not finalised twice.
    if (rec->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring) return;
    rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_Verifying);
  }
  WriteLog(QStringLiteral("[Close0kFileTransfer]  FinalizeFile ") + idFile + QStringLiteral(" File "), false);
  FinalizeFile(rec, CallerType);
  WriteLog(QStringLiteral("[Close0kFileTransfer] ") + idFile + QStringLiteral(" File FinalizeFiled"), false);
}

// Only final states have a message. Completed has its own, while an error and a file in use share
// one and differ by a flag. For other states nothing is sent and false is returned, the same
// answer as for a failed send.
bool TQXTCFileTransfer::SendFileStatusToPeer(const QString& idPeer, const QString& FileId, const QString& FileName,
                                             std::int64_t FileSize, QChar Direction, QChar CallerType,
                                             TQXTCFileTrasnferStatus Status, bool OnFileTransfer, bool OnClipboard) {
  const bool json = PeerJson(idPeer);
  QString msg;
  switch (Status) {
    case TQXTCFileTrasnferStatus::FTS_Completed: msg = FT_Cmd_FileComplete(json, CallerType, FileId, true); break;
    case TQXTCFileTrasnferStatus::FTS_FileError:
    case TQXTCFileTrasnferStatus::FTS_FileInUse:
      msg = FT_Cmd_VerFFailed(json, CallerType, FileId, Status == TQXTCFileTrasnferStatus::FTS_FileInUse, FileName,
                              FileSize, Direction, OnFileTransfer, OnClipboard);
      break;
    default: return false;
  }
  return SendText(idPeer, msg);
}

void TQXTCFileTransfer::SetFileInVerifingStatus(const QString& idFile, QChar List, QChar Caller) {
  try {
    Ref rec = TryGetFileInfo(List, idFile);
    if (!rec) return;
    rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_Verifying);
    TPeerRef peer = PeerOf(rec->GetIdPeer());
    if (!peer) return;
    const bool host = peer->GetPeerType() == TPeerType::TPType_Control;
    // The peer's type decides who is told: a peer of type Control means that this side uses the
    // host event. A clipboard file goes the same way when the caller is kC; with another caller
    // and another peer type it raises no event, though its state has still been changed.
    if (host || (rec->GetOnClipboard() && Caller == kC)) {
      SyncOnHostEventFileTransfer(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                  rec->GetTransferType(), TQXTCFileTrasnferStatus::FTS_Verifying, 0, 0,
                                  TFT_Event::TFT_Complete, rec->GetOnClipboard(), IsDragAndDrop(rec), true);
    } else if (!rec->GetOnClipboard()) {
      SyncOnFileComplete(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), 0,
                         TQXTCFileTrasnferStatus::FTS_Verifying, 1, rec->GetOnFileTransfer(), true);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetFileInVerifingStatus]: EX ") + QString::fromUtf8(e.what()), true);
  }
}

// The end is read from absence: a file counts as verified once it is no longer in the sending
// list. An id that was never listed therefore gives true as well, while a caller type without a
// list gives false.
bool TQXTCFileTransfer::IsVerifyEnded(const QString& idFile, QChar CallerType) {
  TFilesControl* list = SendingList(CallerType);
  return list && !list->Exists(idFile);
}

// The receiver's question to the sender. It is asked only while the file is still listed here for
// that peer and the peer itself is known.
void TQXTCFileTransfer::VerifyIsEnded(const QString& idDest, const QString& idFile, QChar CallerType) {
  WriteLog(QStringLiteral("[VerifyIsEnded]: ") + idFile, false);
  Ref rec = FindFor(ReceivingList(CallerType), idFile, idDest, "VerifyIsEnded");
  TPeerRef peer = PeerOf(idDest);
  if (rec && peer) SendText(idDest, FT_Cmd_IsVerifyEnded(peer->GetAllowJSONFileTransfer(), CallerType, idFile));
}

// Parsing is done on the calling thread in both modes, so a malformed packet is logged at once and
// never queued. After that the chunk is either handled right here or moved into a task for
// _chunks, which then owns its payload.
void TQXTCFileTransfer::HandleChunkPacket(const QString& idPeer, const QByteArray& Packet, TChunkThread Thread) {
  QString error;
  auto chunk = FT_ParseChunkPacket(Packet, error);
  if (!chunk) return LogToSession(QStringLiteral("[ClientWebRTCReceiveDataByte]: ") + error, true);
  if (Thread == TChunkThread::Caller) return TakeChunk(idPeer, *chunk);
  _chunks.Post([weak = Weak(), idPeer, chunk = std::move(*chunk)] {
    const auto self = weak.lock();
    // A chunk whose peer has gone since it arrived is dropped.
    if (self && self->PeerOf(idPeer)) self->TakeChunk(idPeer, chunk);
  });
}

// Drives a transfer from chunk to chunk: store, look whether the file is complete, then either
// tell the sender that it is being checked or ask for more.
void TQXTCFileTransfer::TakeChunk(const QString& idPeer, const TFTChunkPacket& Chunk) {
  try {
    QString compression;
    if (!WriteFileChunk(Chunk.FileId, Chunk.Payload, Chunk.Chunk, Chunk.CallerType, compression, idPeer)) return;
    const auto st = FileTransferStatus(Chunk.FileId, Chunk.CallerType);
    if (st == TQXTCFileTrasnferStatus::FTS_Verifying) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveDataByte]: FTS_Verifying ") + Chunk.FileId, false);
      SendText(idPeer, FT_Cmd_CheckingFile(false, Chunk.CallerType, Chunk.FileId));
    } else if (st == TQXTCFileTrasnferStatus::FTS_Transferring && compression.isEmpty()) {
      // Reached only in pull mode. Each accepted chunk releases one further request, so accepting
      // chunk 4 asks from chunk 5 on; a streamed file needs none, because its sender does not
      // wait.
      ReqFileChunk(idPeer, Chunk.FileId, Chunk.CallerType, Chunk.Chunk + 1);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveDataByte]: EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Hands a list received from a peer to a worker of its own. The size and the number of running
// workers are tested before the data is put into the work object, and a list that fails either
// test is dropped with a log entry but no answer to the peer.
void TQXTCFileTransfer::ReceiveFilesList(const QString& idPeer, QChar TypeList, const QString& Device,
                                         const QByteArray& Data, bool AllowChanges) {
  try {
    if (Data.size() > FL_MaxPacketSize) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] list of ") + idPeer + QStringLiteral(" too large"), true);
      return;
    }
    // A peer cannot make this side start workers without end.
    if (_workers.Running() >= kMaxListWorkers) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] busy, list of ") + idPeer + QStringLiteral(" dropped"),
               true);
      return;
    }
    auto work = std::make_shared<TTHReceiveFilesList>();
    work->DesktopControl = _DesktopControl;
    {
      // The sender is copied under its lock, so the worker uses its own copy and need not take the
      // lock later.
      std::lock_guard lock(_textLock);
      work->Sender = _sender;
    }
    work->IdPeer = idPeer;
    work->TypeList = TypeList;
    work->Device = Device;
    work->Data = Data;
    work->AllowChanges = AllowChanges;
    // The task holds the work object by shared pointer, which keeps it alive until Execute
    // returns. If the task is not taken on, the object goes away with this call.
    if (!RunWorker([work] { work->Execute(); }))
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] stopping, list of ") + idPeer + QStringLiteral(" dropped"),
               false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] EX ") + QString::fromUtf8(e.what()), true);
  }
}
