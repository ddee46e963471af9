// The sending side of a file: the offer, the description a receiver asks for, and the push of
// a whole file chunk after chunk, paced by what the data channel holds queued.

#include "QXTCFileTransfer.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <thread>

#include "QXTCFileTransferMessages.h"
#include "QXTCFileTransferShared.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"

using namespace ft_shared;

// Offers a file to a peer. Only the command leaves here; the file's data is sent later, when the
// peer asks for it. If the command cannot be sent, the steps already taken are undone and the file
// is reported as failed.
void TQXTCFileTransfer::SendFile(const QString& idDest, const QString& FileName, const QString& DestPath,
                                 std::int64_t FileSize, int Attempt, bool OnFileTrasfer, bool OnClipboard) {
  try {
    const QString msg = FT_Cmd_ReceiveFile(PeerJson(idDest), FileName, DestPath, Attempt, FT_ChunkSize.load(), FileSize,
                                           OnFileTrasfer, OnClipboard);
    WriteLog(QStringLiteral("[TQXTCFileTransfer.SendFile]: ") + msg, false);
    // The peer names the file by the id it makes of the offer, the same as this one.
    const QString id = UT_MakeFileId(FileName, idDest, GetDesktopControl() ? GetDesktopControl()->GetID() : QString(),
                                     DestPath, QStringLiteral("PC"));
    // Remembered before the send, because the peer's answer may come in on another thread before
    // SendText returns.
    RememberOffer(idDest, id, FileName);
    if (!SendText(idDest, msg)) {
      WriteLog(QStringLiteral("[TQXTCFileTransfer.SendFile]:SecureSendPackToPeer fails "), true);
      DropOffer(idDest, id);
      // The offer never left: its slot goes back, or the queue would wait for ever.
      int n = _numFileInQueue.load();
      // Gives back one slot without going below zero, even while other threads change the count. A
      // failed exchange reloads n, so the test for zero is made again on the fresh value: 1
      // becomes 0, and 0 is left alone.
      while (n > 0 && !_numFileInQueue.compare_exchange_weak(n, n - 1)) {
      }
      SyncOnFileComplete(id, idDest, FileSize, FileName, 0, TQXTCFileTrasnferStatus::FTS_FileError, Attempt,
                         OnFileTrasfer, true);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TQXTCFileTransfer.SendFile]:EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Answers a request for a file with its description and puts a sending record in the list for
// CallerType, where the later chunk requests or the push find it. The checks come first, then the
// record, and the reply last, since a peer may ask for chunks as soon as it has read the
// description.
void TQXTCFileTransfer::SendFileInfo(int LungChunk, const QString& idDest, const QString& FileName,
                                     const QString& idFile, const QString& DestPath, QChar CallerType,
                                     bool OnFileTransfer, bool OnClipboard, const QString& DeviceSource,
                                     const QString& Compression, int Attempt) {
  try {
    auto dc = GetDesktopControl();
    if (!dc) return;
    const bool json = PeerJson(idDest);
    // These values come with the request and shape the record, so they are tested before anything
    // is built from them. LungChunk becomes the chunk size and must lie between 1 and
    // FT_MaxChunkSize. An error goes back only to a kC caller, and only if the id is well formed
    // enough to name the file.
    if (!FT_IsFileId(idFile) || (CallerType != kC && CallerType != kH) || LungChunk < 1 ||
        LungChunk > FT_MaxChunkSize ||
        !(Compression.isEmpty() || Compression == QLatin1String("ZLIB") || Compression == QLatin1String("NCOMP"))) {
      WriteLog(QStringLiteral("[SendFileInfo] refused request ") + idFile + QStringLiteral(" from ") + idDest, true);
      if (CallerType == kC && FT_IsFileId(idFile)) SendText(idDest, FT_Cmd_FileError(json, CallerType, idFile));
      return;
    }
    if (!QFileInfo(FileName).isFile()) {
      WriteLog(QStringLiteral("[SendFileInfo]:File ") + FileName + QStringLiteral(" not found"), false);
      if (CallerType == kC) SendText(idDest, FT_Cmd_FileError(json, CallerType, idFile));
      return;
    }
    // The lists are keyed by file id alone, so adding the record would replace the one another
    // peer is using.
    if (Ref other = SendingList(CallerType)->TryGet(idFile); other && other->GetIdPeer() != idDest) {
      WriteLog(QStringLiteral("[SendFileInfo] refused: ") + idFile + QStringLiteral(" belongs to another peer"), true);
      return;
    }
    // Files a peer fetches from here are bounded as those it sends.
    if (CallerType == kC && !SendingList(CallerType)->TryGet(idFile) &&
        TransfersWith(*SendingList(CallerType), idDest, TTRansferType::TTSend) >= kMaxTransfersPerPeer) {
      WriteLog(QStringLiteral("[SendFileInfo] refused: ") + QString::number(kMaxTransfersPerPeer) +
                   QStringLiteral(" files of ") + idDest + QStringLiteral(" in transfer"),
               true);
      SendText(idDest, FT_Cmd_FileError(json, CallerType, idFile));
      return;
    }
    QString lastWrite;
    const QDateTime modified = QFileInfo(FileName).lastModified();
    // A missing time does not stop the transfer; the description then carries an empty one.
    if (modified.isValid())
      lastWrite = modified.toLocalTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    else
      WriteLog(QStringLiteral("[SendFileInfo]: GetLastWriteTime ") + FileName + QStringLiteral(" EX "), false);
    _Active.store(true);
    TFileControlParams p = RecordParams(!json, OnFileTransfer, OnClipboard, LungChunk, dc->GetID(), FileName, idDest,
                                        DeviceSource, DestPath);
    // The path style stands for the peer's system: a destination with a forward slash, such as
    // /tmp/a, gives MAC, and one like C:\tmp\a gives PC.
    p.DeviceDest = DestPath.contains(QLatin1Char('/')) ? QStringLiteral("MAC") : QStringLiteral("PC");
    p.Id = idFile;
    p.Local = true;
    if (json) WriteLog(QStringLiteral("[SendFileInfo]: TFileControl.Create without checksum"), false);
    auto rec = std::make_shared<TFileControl>(p);
    WriteLog(QStringLiteral("[RequestFile] LiveCount after Create: ") + QString::number(FileControlLiveCount.load()),
             false);
    if (!Compression.isEmpty()) rec->SetCompression(Compression);
    if (!lastWrite.isEmpty()) rec->SetLastWriteTime(lastWrite);
    rec->SetTransferAttempts(Attempt);
    // A locked file is not put in a sending list, so chunk requests find no new record for it. The
    // description is still sent below, with its in-use flag set, so that the peer learns why.
    if (rec->GetFileLocked()) {
      WriteLog(QStringLiteral("[SendFileInfo]:FILE ") + FileName + QStringLiteral(" LOCKED ") + idFile + QLatin1Char(' '),
               false);
      if (CallerType == kH) {
        SetFileInUse(idFile, idDest, rec->GetFileName(), rec->GetSize(), OnFileTransfer);
        SyncOnHostEventFileTransfer(idFile, idDest, rec->GetSize(), FileName, DestPath, TTRansferType::TTSend,
                                    TQXTCFileTrasnferStatus::FTS_FileInUse, 0, 0, TFT_Event::TFT_Complete, OnClipboard,
                                    !OnFileTransfer && !OnClipboard, true);
      } else if (!OnClipboard) {
        SyncOnHostEventFileTransfer(idFile, idDest, rec->GetSize(), FileName, DestPath, TTRansferType::TTSend,
                                    TQXTCFileTrasnferStatus::FTS_FileInUse, 0, 0, TFT_Event::TFT_Complete, OnClipboard,
                                    !OnFileTransfer && !OnClipboard, true);
      }
    } else {
      WriteLog(QStringLiteral("[SendFileInfo]:Try to add file to queue ") + CallerType + QLatin1Char(' ') + idFile +
                   QStringLiteral(" (") + QString::number(LungChunk) + QStringLiteral(") ") + idFile,
               false);
      // Covers the insertion and its event, and is released before the reply is sent, so a slow
      // send does not keep other users of the lists waiting.
      std::lock_guard lock(_CS);
      if (CallerType == kC) {
        _RequestFile.AddOrReplace(rec);
        if (!OnClipboard)
          SyncOnHostEventFileTransfer(idFile, idDest, rec->GetSize(), FileName, DestPath, TTRansferType::TTSend,
                                      TQXTCFileTrasnferStatus::FTS_Transferring, 0, 0, TFT_Event::TFT_Add, OnClipboard,
                                      !OnFileTransfer && !OnClipboard, true);
      } else {
        _FilesInQueue.AddOrReplace(rec);
      }
    }
    // A negative size is reported as 0, so the peer does not get a negative length.
    SendText(idDest, FT_Cmd_InfoFile(json, CallerType, idFile, rec->GetTotalChunks(), rec->GetChecksum(),
                                     std::max<std::int64_t>(rec->GetSize(), 0), rec->GetLastChunkSize(),
                                     rec->GetFileLocked(), rec->GetAttr(), OnFileTransfer, lastWrite, Compression));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendFileInfo]:EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Starts the push of a whole file on a worker. The lookup here only avoids starting one for an
// unknown file; PushFile repeats it, as the record may go in between. The channel may be 0, in
// which case the first packet opens one.
void TQXTCFileTransfer::SendCompleteFile(const QString& idDest, const QString& idFile, QChar CallerType) {
  TPeerRef peer = PeerOf(idDest);
  if (!peer) return;
  if (!FindFor(SendingList(CallerType), idFile, idDest, "SendCompleteFile")) {
    WriteLog(QStringLiteral("[TTHSendCompleteFile.execute] ") + idFile + QStringLiteral(" not found ") + CallerType,
             true);
    return;
  }
  const std::uint64_t channel = peer->DataChannelFT();
  auto weak = Weak();
  RunWorker([=] {
    if (auto self = weak.lock()) self->PushFile(idDest, idFile, CallerType, channel);
  });
}

// Holds the push back while the channel has High bytes or more queued. False means only that the
// queue stayed too full for over 30 seconds. A stop or shutdown returns true, so it is not taken
// for a broken connection; the caller sends the packet in hand and then finds the flag itself.
bool TQXTCFileTransfer::WaitForChannelRoom(ISecureSender& Sender, const Ref& rec, std::uint64_t DataChannel,
                                           std::int64_t High, int Chunk, int Total) {
  auto waitOrStop = [&](int ms) {
    const std::int64_t until = FT_NowMs() + ms;
    // Sleeps in slices of at most 5 ms, so that a stop or shutdown is noticed during the longer
    // pauses as well.
    while (FT_NowMs() < until && !rec->GetStopToTransferFile() && !_shutdown.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, ms)));
  };
  const std::int64_t begin = FT_NowMs();
  int pause = 1;
  for (;;) {
    const std::int64_t buffered = Sender.DataChannelBufferedAmount(DataChannel);
    if (buffered < High) return true;
    if (rec->GetStopToTransferFile() || _shutdown.load()) return true;
    // Begin is taken anew for each chunk, so a large file on a slow line may take far longer than
    // 30 seconds in all.
    if (FT_NowMs() - begin > 30000) {
      WriteLog(QStringLiteral("[TTHSendCompleteFile.execute] TIMEOUT: Buffer stall detected at chunk ") +
                   QString::number(Chunk) + QLatin1Char('/') + QString::number(Total) + QStringLiteral(" (buffer=") +
                   QString::number(buffered) + QStringLiteral(", highWater=") + QString::number(High) +
                   QStringLiteral("). Connection may be blocked. Aborting transfer."),
               true);
      return false;
    }
    waitOrStop(pause);
    // The pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms, which reacts fast to a short
    // backlog without spinning on a long one.
    pause = std::min(2 * pause, 50);
  }
}

// Reads and sends the chunks from 1 to the last without waiting for requests, unlike
// SendFileChunk, which answers them one at a time. It blocks on reads and on the channel, so it
// belongs on a worker. A failed read, a stall or a broken connection ends in
// OnSendCompleteFileError; a stop by the user just ends the loop.
void TQXTCFileTransfer::PushFile(const QString& idDest, const QString& idFile, QChar CallerType,
                                 std::uint64_t DataChannel) {
  const QString tag = QStringLiteral("[TTHSendCompleteFile.execute]");
  WriteLog(tag + QStringLiteral(" START "), false);
  Ref rec = FindFor(SendingList(CallerType), idFile, idDest, "TTHSendCompleteFile");
  if (!rec) {
    WriteLog(tag + QLatin1Char(' ') + idFile + QStringLiteral(" not found ") + CallerType, true);
    return;
  }
  auto sender = Sender();
  const int total = rec->GetTotalChunks();
  const int C = rec->GetChunkSize();
  std::int64_t sent = 0;
  const std::int64_t start = FT_NowMs();
  // Caller and file id are the same for the whole push, so one header is made and only its two
  // numbers are rewritten for each chunk.
  QByteArray header = FT_MakeChunkHeader(CallerType, idFile, 0, 0);
  bool abort = false;
  QString last;
  std::int64_t limit = 0, high = 0;
  auto marks = [&] {
    // The mark is two chunks but at least 131072 bytes, which keeps the channel busy while the
    // next chunk is read. A chunk size of 16384 gives 131072; with a queue limit of 100000 the
    // mark drops to 91808, leaving room below the limit.
    high = std::max<std::int64_t>(2 * static_cast<std::int64_t>(C), 131072);
    if (limit > 0) high = std::min<std::int64_t>(high, limit - 8192);
    // A small limit could push the mark close to zero or below it, and the wait would then never
    // end. With a limit of 16384 and chunks of 65536, the 8192 worked out above is raised to
    // 65536.
    if (high < C) high = C;
  };
  auto stats = [&](std::uint64_t dcHandle) { return sender && sender->DataChannelQueueLimit(dcHandle, limit); };
  if (stats(DataChannel))
    WriteLog(tag + QStringLiteral(" DC stats: MaxSendQueueSize=") + QString::number(limit), false);
  marks();
  int n = 1;
  try {
    for (; n <= total; ++n) {
      if (rec->GetStopToTransferFile() || _shutdown.load()) {
        WriteLog(tag + QLatin1Char(' ') + idFile + QStringLiteral(" break by user at ") + QString::number(n) +
                     QLatin1Char('/') + QString::number(total),
                 false);
        break;
      }
      // Last names the step under way, so that the handler below can report where an exception
      // came from.
      last = idFile + QStringLiteral(" GetChunk ") + QString::number(n);
      QByteArray buffer;
      int uncompressed = 0;
      QString error;
      const int length = rec->GetChunk(buffer, n, uncompressed, error, QString(), rec->GetCompression());
      // No checksum is passed, so no group confirmation is asked for and any length below 1 counts
      // as a failed read. The error is reported here and the method returns, which keeps the abort
      // branch from reporting it twice.
      if (length < 1) {
        WriteLog(tag + QLatin1Char(' ') + idFile + QStringLiteral(" ERR ilData=") + QString::number(length) +
                     QStringLiteral(" ERR: ") + error,
                 true);
        OnSendCompleteFileError(idFile, idDest, CallerType, QStringLiteral("Data not read ERR:") + error);
        return;
      }
      // Before the first packet there may be no channel, and so no queue to wait for.
      if (DataChannel != 0 && sender && !WaitForChannelRoom(*sender, rec, DataChannel, high, n, total)) {
        abort = true;
        break;
      }
      FT_SetChunkHeaderNumbers(header, n, length);
      QByteArray packet;
      packet.reserve(FT_ChunkHeaderSize + length);
      packet.append(header);
      packet.append(buffer.constData(), length);
      last = idFile + QStringLiteral(" Send pack ") + QString::number(n);
      // True only until SendPacket has filled in DataChannel; the packets after that use the
      // channel it opened.
      const bool create = DataChannel == 0;
      if (create) WriteLog(tag + QStringLiteral(" Create Datachannel to Transfer file "), false);
      if (!SendPacket(idDest, DataChannel, create, packet)) {
        WriteLog(tag + QLatin1Char(' ') + idFile + QStringLiteral(" break: connection broken (") + idFile +
                     QStringLiteral(" Send pack ") + QString::number(n) + QLatin1Char(')'),
                 true);
        abort = true;
        break;
      }
      // A channel opened by this packet has its own queue limit, so the mark is worked out again
      // for it.
      if (create && stats(DataChannel)) marks();
      sent += length;
      SyncOnSendBytes(idFile, length, rec->GetSize(), sent, true, true, true);
      // Checked again after the send, because a stop may have come in during the wait for room,
      // which returns as if there were space.
      if (rec->GetStopToTransferFile()) break;
    }
    WriteLog(tag + QLatin1Char(':') + idFile + QStringLiteral(" EXIT ") + QString::number(n) + QLatin1Char('/') +
                 QString::number(total) + QStringLiteral(" in ") + QString::number(FT_NowMs() - start) +
                 QStringLiteral(" ms"),
             false);
    // A stop leaves abort false, so the receiver gets no error message from here in that case.
    if (abort) {
      WriteLog(tag + QStringLiteral(" Notifying error for cleanup: ") + idFile, false);
      OnSendCompleteFileError(idFile, idDest, CallerType, QStringLiteral("Connection broken or buffer stall"));
    }
  } catch (const std::exception& e) {
    WriteLog(tag + QStringLiteral("  EX ") + last + QStringLiteral(" : ") + QString::fromUtf8(e.what()), true);
    OnSendCompleteFileError(idFile, idDest, CallerType, QStringLiteral("EX:") + last);
  }
}

// Common end of a failed push: tells the receiver and takes the record off the sending list as
// failed. The receiver is told only if the record is its own, while the removal is called for even
// when no record was found.
void TQXTCFileTransfer::OnSendCompleteFileError(const QString& IDFile, const QString& IDDest, QChar CallerType,
                                                const QString& Error) {
  WriteLog(QStringLiteral("[OnSendCompleteFileError] ") + IDFile + QLatin1Char(' ') + Error, true);
  Ref rec = SendingList(CallerType) ? SendingList(CallerType)->TryGet(IDFile) : nullptr;
  if (!rec) {
    WriteLog(QStringLiteral("[OnSendCompleteFileError] ") + IDFile + QStringLiteral(" not found "), false);
  } else if (rec->GetIdPeer() == IDDest) {
    // The receiver would otherwise wait for chunks that never come.
    SendText(IDDest, FT_Cmd_FileError(PeerJson(IDDest), CallerType, IDFile));
  }
  DeleteFileFromList(IDFile, TQXTCFileTrasnferStatus::FTS_FileError, SendingListType(CallerType), CallerType);
}

// Takes over the figures for a chunk that has reached the receiver. If _CS is busy the update is
// skipped rather than waited for, since these are only statistics and must not hold up the caller.
void TQXTCFileTransfer::UpdateFileTransferStats(const QString& idFile, QChar RQType, std::int64_t MSToReceiveChunk,
                                                std::int64_t CompressedPacketSize, std::int64_t BytesOfFileReceived) {
  std::unique_lock lock(_CS, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Ref rec = SendingList(RQType) ? SendingList(RQType)->TryGet(idFile) : nullptr;
  if (!rec || rec->GetId() != idFile) return;
  rec->SetMSecToReceiveLastChunk(MSToReceiveChunk);
  rec->SetSizeLastChunkSended(static_cast<int>(CompressedPacketSize));
  // The first two values describe the latest chunk and are overwritten, while this one adds up:
  // 655360 bytes so far and a chunk of 65536 give 720896. Reading and writing it back is two
  // steps, which the lock keeps together against other calls.
  rec->SetBytesOfFileReceived(rec->GetBytesOfFileReceived() + BytesOfFileReceived);
}
