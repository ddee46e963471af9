// The pull of a file chunk by chunk: the window of chunk requests the receiver keeps in flight
// and watches for late or lost chunks, and the sender's answers to them (a chunk, or the
// confirmation that a ten-chunk group is already held there).

#include "QXTCFileTransfer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "QXTCFileTransferMessages.h"
#include "QXTCFileTransferShared.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"

using namespace ft_shared;

// Gives the checksum that a chunk request carries when the receiver may already hold the ten
// chunks starting at NumChunk. An empty string means a plain request for data, so each reason to
// give up here, an exception included, only costs the transfer of chunks that might have been
// confirmed.
QString TQXTCFileTransfer::getChecksum10(const std::shared_ptr<IFileControl>& FileControl, int NumChunk) {
  try {
    if (!FileControl) return QString();
    if (!(FileControl->GetFileExist() || FileControl->GetTempFileExist())) return QString();
    // A group check needs more than ten chunks of data. With a chunk size of 16384, a file of
    // 163840 bytes returns here and one of 163841 bytes goes on.
    if (FileControl->GetSize() <= std::int64_t{10} * FT_ChunkSize.load()) return QString();
    // Groups begin at 1, 11, 21 and so on; chunks 10 or 12 never carry a checksum.
    if (!(NumChunk == 1 || (NumChunk - 1) % 10 == 0)) return QString();
    return FileControl->GetChechsumSet(NumChunk);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[getChecksum10] ex: ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

// Opens the pull of a file or tops up its window. A call on the main thread is repeated on a
// worker, because filling the window can compute checksums and wait for a send. The worker holds
// only a weak reference, so a call still queued when the object goes does nothing.
void TQXTCFileTransfer::ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) {
  if (OnMainThread()) {
    auto weak = Weak();
    RunWorker([=] {
      if (auto self = weak.lock()) self->ReqFileChunk(idDest, idFile, CallerType, NumChunk);
    });
    return;
  }
  // Looked up on the thread that does the work, since the transfer may have ended before the
  // worker got to run.
  Ref rec = FindFor(ReceivingList(CallerType), idFile, idDest, "ReqFileChunk");
  if (!rec) return;
  FillPullWindow(idDest, idFile, CallerType, rec, NumChunk);
}

// Finds the window of a record, or makes one. From matters only for a new window; an existing one
// keeps its own next, so callers can pass a chunk number without moving the window back or ahead.
std::shared_ptr<TQXTCFileTransfer::TPullWindow> TQXTCFileTransfer::PullWindowOf(const Ref& rec, int From) {
  std::lock_guard lock(_pullsLock);
  auto& slot = _pulls[rec.get()];
  // The key is the record's address, which a later record can reuse after the first is freed. The
  // weak reference tells the two apart, and a stale window is replaced.
  if (!slot || slot->record.lock() != rec) {
    slot = std::make_shared<TPullWindow>();
    slot->record = rec;
    slot->next = std::max(From, 1);
    // Windows of records that have gone meanwhile.
    std::erase_if(_pulls, [](const auto& e) { return e.second && e.second->record.expired(); });
  }
  return slot;
}

// Picks the next chunks under the window's lock and sends the requests after releasing it, so a
// slow send does not hold up the watcher or another fill. Each pick is already entered as pending
// by then, which keeps the watcher from judging it before it was sent.
void TQXTCFileTransfer::FillPullWindow(const QString& idDest, const QString& idFile, QChar CallerType, const Ref& rec,
                                       int From) {
  const auto w = PullWindowOf(rec, From);
  std::vector<std::pair<int, QString>> ask;
  bool watch = false;
  {
    std::lock_guard lock(w->lock);
    std::erase_if(w->asked, [&](const auto& e) { return rec->IsChunkReceived(e.first); });
    // An open group stops further requests until its first chunk is there, because the answer
    // decides whether the next nine are needed. If 11 is confirmed from local data, the loop skips
    // the received chunks up to 20 and asks for 21; if 11 arrives as data, it goes on with 12.
    if (w->group != 0 && rec->IsChunkReceived(w->group)) w->group = 0;
    const int total = rec->GetTotalChunks();
    const auto room = static_cast<size_t>(std::max(FT_PullWindow.load(), 1));
    const std::int64_t now = FT_NowMs();
    // With a window of 4 and no checksums, the first fill asks for 1 to 4, and the arrival of 2
    // makes room for 5. If chunk 1 has a checksum, the loop ends after that one request.
    while (w->group == 0 && w->asked.size() < room && w->next <= total) {
      const int n = w->next++;
      if (rec->IsChunkReceived(n)) continue;  // a group taken from the local data
      QString sum = getChecksum10(rec, n);
      if (!sum.isEmpty()) w->group = n;
      w->asked[n] = TPullRequest{sum, true, false, 0, now, now};
      ask.emplace_back(n, std::move(sum));
    }
    watch = !ask.empty() && !w->watched;
    // Set under the same lock as the test, so two fills at once cannot both start a watcher.
    if (watch) w->watched = true;
  }
  SendPullRequests(idDest, idFile, CallerType, rec, w, ask, watch);
}

// Notes the outcome of one send. The entry may be gone already if the chunk arrived before the
// send returned, and then there is nothing to note. A failed send counts as an attempt too, while
// start stays as it was, so retries do not extend the total wait.
void TQXTCFileTransfer::NoteRequestSent(TPullWindow& w, int Chunk, bool Sent) {
  std::lock_guard lock(w.lock);
  if (auto it = w.asked.find(Chunk); it != w.asked.end()) {
    it->second.pending = false;
    it->second.sent = Sent;
    it->second.attempts += 1;
    it->second.requestStart = FT_NowMs();
  }
}

void TQXTCFileTransfer::SendPullRequests(const QString& idDest, const QString& idFile, QChar CallerType, const Ref& rec,
                                         const std::shared_ptr<TPullWindow>& w,
                                         const std::vector<std::pair<int, QString>>& Ask, bool StartWatcher) {
  // In chunk order, so that the sender serves them in that order. After a send that failed
  // the rest are left to the watcher, so this thread waits for one send at most.
  const bool json = PeerJson(idDest);
  TPeerRef peer = PeerOf(idDest);
  // Without a connected peer nothing is sent, but each request is still noted as unsent. That
  // clears its pending mark, without which the watcher would skip it for good.
  bool linkUp = false;
  if (peer) {
    const auto status = peer->GetConnectionStatus();
    linkUp = status == TPeerConnectionStatus::pcCONNECTED || status == TPeerConnectionStatus::pcCOMPLETED;
  }
  for (const auto& [n, sum] : Ask) {
    linkUp = linkUp && SendText(idDest, FT_Cmd_SendMeChunk(json, CallerType, rec->GetId(), n, sum));
    NoteRequestSent(*w, n, linkUp);
  }
  if (!StartWatcher) return;
  auto weak = Weak();
  // The worker shares ownership of the window, so dropping it from the map does not pull it from
  // under a running watcher.
  const bool started = RunWorker([weak, idDest, idFile, CallerType, w] {
    if (auto self = weak.lock()) self->WatchPullRequests(idDest, idFile, CallerType, w);
  });
  if (!started) {
    // With no worker running, the mark is given back so that a later request can try to start one.
    std::lock_guard lock(w->lock);
    w->watched = false;
  }
}

// Asks for one given chunk, regardless of the window's room and without advancing next. A chunk
// that is already awaited is not asked for again; its repeats are left to the watcher.
void TQXTCFileTransfer::SendRequestChunkFile(const QString& idDest, const QString& idFile, QChar CallerType,
                                             int NumChunk, const QString& Checksum10Chunk) {
  Ref rec = FindFor(ReceivingList(CallerType), idFile, idDest, "SendRequestChunkFile");
  if (!rec) return;
  const auto w = PullWindowOf(rec, NumChunk);
  std::vector<std::pair<int, QString>> ask;
  bool watch = false;
  {
    std::lock_guard lock(w->lock);
    if (!w->asked.contains(NumChunk)) {
      const std::int64_t now = FT_NowMs();
      w->asked[NumChunk] = TPullRequest{Checksum10Chunk, true, false, 0, now, now};
      ask.emplace_back(NumChunk, Checksum10Chunk);
    }
    watch = !ask.empty() && !w->watched;
    if (watch) w->watched = true;
  }
  SendPullRequests(idDest, idFile, CallerType, rec, w, ask, watch);
}

// Runs on a worker, going through the awaited chunks about every 20 ms until none are left, the
// transfer ends or a chunk is given up. Requests to repeat are marked pending under the lock and
// sent outside it. Each way out of the loop clears watched, so that later requests get a watcher
// again.
void TQXTCFileTransfer::WatchPullRequests(const QString& idDest, const QString& idFile, QChar CallerType,
                                          const std::shared_ptr<TPullWindow>& w) {
  const QString tag = QStringLiteral("[TTHSendRequestChunkFile.Execute]<> ");
  TPeerRef peer = PeerOf(idDest);
  const bool json = PeerJson(idDest);
  auto stopWatching = [&] {
    std::lock_guard lock(w->lock);
    w->watched = false;
  };
  while (!_shutdown.load()) {
    Ref rec = FindFor(ReceivingList(CallerType), idFile, idDest, "TTHSendRequestChunkFile");
    std::vector<std::pair<int, QString>> again;
    int lost = 0;
    {
      std::lock_guard lock(w->lock);
      // The transfer ended meanwhile (finished, stopped or failed): nothing is lost.
      const auto st = rec ? rec->GetTransferStatus() : TQXTCFileTrasnferStatus::FTS_Cancelled;
      // A new transfer under the same id has another record, so comparing the two keeps this
      // watcher from failing a transfer that is not its own.
      if (!rec || rec != w->record.lock() || rec->GetStopToTransferFile() ||
          st != TQXTCFileTrasnferStatus::FTS_Transferring) {
        w->watched = false;
        return;
      }
      std::erase_if(w->asked, [&](const auto& e) { return rec->IsChunkReceived(e.first); });
      if (w->asked.empty()) {
        // Cleared while the lock that showed the window empty is still held. A fill that comes
        // next sees it and starts a new watcher; otherwise its requests could go unwatched.
        w->watched = false;
        return;
      }
      // This relies on asked being ordered by chunk number.
      const int head = w->asked.begin()->first;
      const std::int64_t now = FT_NowMs();
      for (auto& [n, r] : w->asked) {
        if (r.pending) continue;
        // The chunks asked for before this one come first on the sender's ordered channel: a
        // request that has left is not late while one of them is still awaited.
        if (n != head && r.sent) {
          // Restarting both clocks gives each chunk its full time from the moment it becomes the
          // head. If 5 takes three seconds to arrive, 6 is not three seconds late.
          r.start = r.requestStart = now;
          continue;
        }
        if (!peer) {
          WriteLog(tag + QStringLiteral(": THPeer ") + idDest + QStringLiteral(" not found"), false);
          lost = n;
          break;
        }
        // Start is not renewed by a repeat, so this bounds the whole wait for the head, and also
        // how long sends that keep failing are tried again.
        if (now - r.start > 7000) {
          lost = n;
          break;
        }
        // A request that never left skips the pause and the attempt count and is tried again in
        // this round. One that left is repeated after 1300 ms, up to three sends, so an unanswered
        // head is given up after about 3.9 seconds, before the limit of 7.
        if (r.sent) {
          if (now - r.requestStart <= 1300) continue;
          if (r.attempts >= 3) {
            WriteLog(tag + QStringLiteral(":  ") + idFile + QStringLiteral(" Exited afther ") +
                         QString::number(r.attempts) + QStringLiteral(" Attempt"),
                     true);
            lost = n;
            break;
          }
          WriteLog(QStringLiteral("[TTHSendRequestChunkFile.Execute]:<>:  Retry ") + idFile +
                       QStringLiteral(" Attempt :") + QString::number(r.attempts + 1) +
                       QStringLiteral(" Chunk Requested:") + QString::number(n),
                   false);
        }
        r.pending = true;
        again.emplace_back(n, r.sum);
      }
    }
    // One lost chunk ends the whole receive, so repeats gathered before it was found are not sent.
    // The peer cannot be null here, because again is filled only past the test for it.
    if (lost == 0 && !again.empty()) {
      const auto status = peer->GetConnectionStatus();
      if (status != TPeerConnectionStatus::pcCONNECTED && status != TPeerConnectionStatus::pcCOMPLETED) {
        WriteLog(tag + QStringLiteral(": Peer disconnected  ") + idDest +
                     QStringLiteral(" DeleteFileFromList FTS_FileError ") + idFile,
                 false);
        lost = again.front().first;
      } else {
        for (const auto& [n, sum] : again) {
          NoteRequestSent(*w, n, SendText(idDest, FT_Cmd_SendMeChunk(json, CallerType, rec->GetId(), n, sum)));
        }
      }
    }
    if (lost != 0) {
      WriteLog(QStringLiteral("[TTHSendRequestChunkFile.Execute]:") + idFile +
                   QStringLiteral(" Chunk Lost DeleteFileFromList FTS_FileError "),
               true);
      stopWatching();
      FailReceive(rec, CallerType, QStringLiteral("chunk ") + QString::number(lost) + QStringLiteral(" lost"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopWatching();
}

void TQXTCFileTransfer::DropPullWindow(const Ref& rec) {
  std::lock_guard lock(_pullsLock);
  _pulls.erase(rec.get());
}

// Answers one chunk request. The result of GetChunk picks the answer: a negative length confirms
// the group by its checksum, a positive one is the number of bytes to send, and zero is valid only
// for an empty file.
void TQXTCFileTransfer::SendFileChunk(const QString& idDest, const QString& idFile, int Chunk, const QString& FChekSum,
                                      QChar CallerType) {
  try {
    Ref rec = FindFor(SendingList(CallerType), idFile, idDest, "SendFileChunk");
    if (!rec) {
      WriteLog(QStringLiteral("[SendFileChunk] ") + idFile + QStringLiteral(" not founded ") + CallerType, false);
      return;
    }
    TPeerRef peer = PeerOf(idDest);
    if (!peer || rec->GetStopToTransferFile()) return;
    // The record keeps its channel, so the chunks of one file travel in order over the same one.
    // The receiver's watcher depends on that order when it times only the first awaited chunk.
    std::uint64_t channel = rec->GetDataChannel();
    bool create = false;
    if (channel == 0) {
      QString label;
      channel = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DCP_kVeryLow);
      if (channel != 0) {
        rec->SetDataChannel(channel);
        WriteLog(QStringLiteral("[SendFileChunk]: dataChannel created ") + label, false);
      } else {
        create = true;  // the session engine opens one with the first packet
      }
    }
    QByteArray buffer;
    int uncompressed = 0;
    QString error;
    const int length = rec->GetChunk(buffer, Chunk, uncompressed, error, FChekSum, rec->GetCompression());
    std::int64_t bytes = 0;
    if (length < 0) {
      SendText(idDest, FT_Cmd_Checkusum10OK(CallerType, idFile, Chunk));
      // The negated length counts as progress although no file data was sent: -163840 moves the
      // progress on by 163840 bytes.
      bytes = -static_cast<std::int64_t>(length);
    } else {
      // An empty file without a read error passes this test and goes out as a packet of just the
      // 48-byte header.
      if (length == 0 && (rec->GetSize() != 0 || !error.isEmpty())) {
        // A read that failed is never sent as an empty chunk: the receiver is told the file is lost.
        WriteLog(QStringLiteral("[SendFileChunk] ") + idFile + QStringLiteral(" chunk ") + QString::number(Chunk) +
                     QStringLiteral(" not read: ") + error,
                 true);
        SendText(idDest, FT_Cmd_FileError(PeerJson(idDest), CallerType, idFile));
        DeleteFileFromList(idFile, TQXTCFileTrasnferStatus::FTS_FileError, SendingListType(CallerType), CallerType);
        return;
      }
      QByteArray packet = FT_MakeChunkHeader(CallerType, idFile, Chunk, length);
      packet.append(buffer.constData(), length);
      if (!SendPacket(idDest, channel, create, packet)) {
        WriteLog(QStringLiteral("[SendFileChunk] ") + idFile + QStringLiteral(" send failed ") + QString::number(Chunk),
                 true);
        return;
      }
      // Channel was 0 before the send, so any other value was filled in by SendPacket and is kept
      // for the next chunks.
      if (create && channel != 0) rec->SetDataChannel(channel);
      bytes = uncompressed;
    }
    _BytesSended.fetch_add(bytes);
    const std::int64_t total = rec->GetReadPosition();
    if (CallerType == kC) {
      if (!rec->GetOnClipboard())
        SyncOnHostEventFileTransfer(idFile, idDest, rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                    TTRansferType::TTSend, TQXTCFileTrasnferStatus::FTS_Transferring, bytes, total,
                                    TFT_Event::TFT_Progress, rec->GetOnClipboard(), IsDragAndDrop(rec), true);
    } else if (rec->GetOnClipboard()) {
      SyncOnHostEventFileTransfer(idFile, idDest, rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                  TTRansferType::TTSend, TQXTCFileTrasnferStatus::FTS_Transferring, bytes, total,
                                  TFT_Event::TFT_Progress, true, false, true);
    } else {
      SyncOnSendBytes(idFile, bytes, rec->GetSize(), total, rec->GetOnFileTransfer(), true, true);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendFileChunk] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Handles the sender's word that a group is already held here. The result tells whether a matching
// receive exists, not whether the copy worked, so a failed local write also returns true.
bool TQXTCFileTransfer::ConfirmChunkGroup(const QString& idPeer, const QString& idFile, int Chunk, QChar CallerType,
                                          bool Json) {
  if (!FindFor(ReceivingList(CallerType), idFile, idPeer, "Checkusum10OK")) return false;
  bool eof = false;
  if (!WriteFileSetChunkFromLocal(idFile, Chunk, CallerType, eof)) return true;
  if (!eof) {
    // A confirmation of chunk 11 covers 11 to 20, so the pull goes on at 21. An open window
    // continues from its own next and skips the chunks just written.
    ReqFileChunk(idPeer, idFile, CallerType, Chunk + 10);
  } else if (FileTransferStatus(idFile, CallerType) == TQXTCFileTrasnferStatus::FTS_Verifying) {
    // Completing the file starts its check; the record leaves the list only once that ends.
    SendText(idPeer, FT_Cmd_CheckingFile(Json, CallerType, idFile));
  }
  return true;
}
