// The ends of a transfer other than its completion: a stop asked here or by the peer, a
// receiving file that fails, a file in use, and the removal of a record with what it holds.

#include "QXTCFileTransfer.h"

#include "Processes.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCFileTransferShared.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"

using namespace ft_shared;

namespace {

// Ends transfers before or instead of their completion and gives back what they hold. A failure or
// a single stop of a started file leads to DeleteFileFromList, which takes the record out of its
// registry, stops its workers, frees its queue slot, reports the end and releases the file; once
// the record is out, a second end for the same id finds nothing and only logs. StopSendingAllFiles
// and SetFileInUse remove records themselves and so repeat the parts of that bookkeeping they
// need. Stops asked for on the main thread run on a worker, and _CS guards the status change that
// decides which thread fails a receive.
const char* StatusText(TQXTCFileTrasnferStatus s) {
  switch (s) {
    case TQXTCFileTrasnferStatus::FTS_Transferring: return "Transferring";
    case TQXTCFileTrasnferStatus::FTS_Completed: return "Completed";
    case TQXTCFileTrasnferStatus::FTS_Verifying: return "Verifying";
    case TQXTCFileTrasnferStatus::FTS_FileError: return "FileError";
    case TQXTCFileTrasnferStatus::FTS_Cancelled: return "Cancelled";
    case TQXTCFileTrasnferStatus::FTS_FileInUse: return "FileInUse";
  }
  return "";
}

}  // namespace

// Fails a receive once: the status is moved to FileError, then the peer is told and the record
// removed. A null record, or one already completed, cancelled or failed, is left as it is.
void TQXTCFileTransfer::FailReceive(const Ref& rec, QChar CallerType, const QString& Why) {
  if (!rec) return;
  {
    // Test and change are one step under the lock. If two threads fail the same record, the second
    // one sees FileError and returns, so the peer gets one status message from here. The lock is
    // dropped before the sending and the removal.
    std::lock_guard lock(_CS);
    const auto st = rec->GetTransferStatus();
    if (st != TQXTCFileTrasnferStatus::FTS_Transferring && st != TQXTCFileTrasnferStatus::FTS_Verifying) return;
    rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
  }
  WriteLog(QStringLiteral("[FailReceive] ") + rec->GetId() + QLatin1Char(' ') + Why, true);
  SendFileStatusToPeer(rec->GetIdPeer(), rec->GetId(), rec->GetFileName(), rec->GetSize(), QLatin1Char('R'), CallerType,
                       TQXTCFileTrasnferStatus::FTS_FileError, rec->GetOnFileTransfer(), rec->GetOnClipboard());
  DeleteFileFromList(rec->GetId(), TQXTCFileTrasnferStatus::FTS_FileError, ReceivingListType(CallerType), CallerType);
}

void TQXTCFileTransfer::DeleteFileFromList(const QString& idFile, TQXTCFileTrasnferStatus FileStatus, QChar ListType,
                                           QChar Caller) {
  // Removal comes first, so the rest works on a record that later lookups no longer find; rec
  // keeps it alive until the end of this method.
  Ref rec = RemoveFileInfo(ListType, idFile);
  if (!rec || rec->GetId() != idFile) {
    WriteLog(QStringLiteral("[DeleteFileFromList] File not found in _FilesInQueue ") + idFile + QStringLiteral(" cause ") +
                 QLatin1String(StatusText(FileStatus)),
             false);
    return;
  }
  rec->StopTransferFile();  // workers still holding it end at their next check
  DropPullWindow(rec);
  DropOffer(rec->GetIdPeer(), idFile);
  if (ListType == kQ) {
    int n = _numFileInQueue.load();
    // Takes one off without going below zero. A failed exchange reloads n: with the count at 1 and
    // two threads here, one stores 0 and the other reads 0 and leaves.
    while (n > 0 && !_numFileInQueue.compare_exchange_weak(n, n - 1)) {
    }
  }
  // An exception while reporting is caught here, so that the release of the mapping and the file
  // below is still reached.
  try {
    TPeerRef peer = PeerOf(rec->GetIdPeer());
    if (peer) {
      // Zero stands for no channel; the record is set back to zero after closing so that no later
      // step closes the same channel again.
      if (const std::uint64_t dc = rec->GetDataChannel(); dc != 0) {
        peer->CloseDataChannel(dc);
        rec->SetDataChannel(0);
        WriteLog(QStringLiteral("[DeleteFileFromList] MEMDIAG DC closed"), false);
      }
      // The peer's type tells which side this is. A Control peer means this is the host, which
      // gets the host event for every kind of file; the controlling side gets the completion
      // event, or for clipboard files the host event when Caller is C. Without a peer nothing is
      // reported.
      if (peer->GetPeerType() == TPeerType::TPType_Control) {
        WriteLog(QStringLiteral("[DeleteFileFromList] Host SyncOnHostEventFileTransfer ") + idFile, false);
        SyncOnHostEventFileTransfer(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                    rec->GetTransferType(), FileStatus, 0, 0, TFT_Event::TFT_Complete,
                                    rec->GetOnClipboard(), IsDragAndDrop(rec), true);
      } else if (!rec->GetOnClipboard()) {
        WriteLog(QStringLiteral("[DeleteFileFromList] Control ") + idFile + QStringLiteral(" SyncOnFileComplete "), false);
        // The path is joined without a separator, so DestPath has to end with one: "/home/u/" and
        // "C:\docs\a.txt" give "/home/u/a.txt".
        SyncOnFileComplete(idFile, rec->GetIdPeer(), rec->GetSize(),
                           rec->GetDestPath() + FileNamePart(rec->GetFileName()), rec->GetAttr(), FileStatus,
                           rec->GetTransferAttempts(), rec->GetOnFileTransfer(), true);
      } else if (Caller == kC) {
        SyncOnHostEventFileTransfer(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                    rec->GetTransferType(), FileStatus, 0, 0, TFT_Event::TFT_Complete,
                                    rec->GetOnClipboard(), IsDragAndDrop(rec), false);
      }
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DeleteFileFromList] ") + idFile + QStringLiteral(" EX ") + QString::fromUtf8(e.what()),
             true);
  }
  try {
    rec->CloseMapping();
    rec->ReleaseFile(true);
    WriteLog(QStringLiteral("[DeleteFileFromList] Resources released proactively for ") + idFile, false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[DeleteFileFromList] ProactiveRelease EX ") + QString::fromUtf8(e.what()), true);
  }
  // Clear swaps the storage out, so even an empty registry gives back the capacity that erased
  // entries left behind.
  if (_FilesInQueue.Count() == 0 && _RequestFile.Count() == 0) {
    WriteLog(QStringLiteral("[DeleteFileFromList] All queues empty - clearing dictionaries to free memory"), false);
    _FilesInQueue.Clear();
    _RequestFile.Clear();
    if (_listFiles.Count() == 0) _listFiles.Clear();
    // Memory of large transfers goes back to the system.
    corvane::platform::releaseFreeMemory();
    WriteLog(QStringLiteral("[DeleteFileFromList] Memory trimmed - forced release to OS"), false);
  }
}

void TQXTCFileTransfer::StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) {
  // On the main thread the stop is handed to a worker and the call returns without waiting for it;
  // on other threads it has finished when the call returns.
  if (OnMainThread()) {
    auto weak = Weak();
    RunWorker([=] {
      if (auto self = weak.lock()) self->StopTransferFileNow(idFile, ListType, Caller, false);
    });
    return;
  }
  StopTransferFileNow(idFile, ListType, Caller, false);
}

// Stops a file in either of its two stages. A waiting entry is only removed and reported, since
// its transfer has not begun, and the peer gets no message; a started one is flagged, the peer is
// told where needed, and the record is deleted. FromPeer marks a stop that came from the peer.
void TQXTCFileTransfer::StopTransferFileNow(const QString& idFile, QChar ListType, QChar Caller, bool FromPeer) {
  if (auto entry = _listFiles.TryGet(idFile)) {
    _listFiles.RemoveById(idFile);
    TPeerRef peer = PeerOf(entry->GetHost());
    if (peer) {
      const bool dnd = !entry->GetOnFileTransfer() && !entry->GetOnClipboard();
      if (peer->GetPeerType() == TPeerType::TPType_Control) {
        WriteLog(QStringLiteral("[StopTransferFile] host ") + idFile + QStringLiteral(" SyncOnHostEventFileTransfer "),
                 false);
        SyncOnHostEventFileTransfer(idFile, entry->GetHost(), entry->GetSize(), entry->GetFileName(),
                                    entry->GetDestPath(), entry->GetTransferType(),
                                    TQXTCFileTrasnferStatus::FTS_Cancelled, 0, 0, TFT_Event::TFT_Complete,
                                    entry->GetOnClipboard(), dnd, true);
      } else {
        if (entry->GetTransferType() == TTRansferType::TTSend) {
          _TotalFileToSend.fetch_sub(1);
          _TotalBytesToSend.fetch_sub(entry->GetSize());
        } else if (entry->GetTransferType() == TTRansferType::TTReceive) {
          _TotalFileToReceive.fetch_sub(1);
          _TotalBytesToReceive.fetch_sub(entry->GetSize());
        }
        if (!entry->GetOnClipboard())
          SyncOnFileComplete(idFile, entry->GetHost(), entry->GetSize(), entry->GetFileName(), 0,
                             TQXTCFileTrasnferStatus::FTS_Cancelled, 1, entry->GetOnFileTransfer(), true);
        else if (Caller == kC)
          SyncOnHostEventFileTransfer(idFile, entry->GetHost(), entry->GetSize(), entry->GetFileName(),
                                      entry->GetDestPath(), entry->GetTransferType(),
                                      TQXTCFileTrasnferStatus::FTS_Cancelled, 0, 0, TFT_Event::TFT_Complete,
                                      entry->GetOnClipboard(), false, true);
      }
    }
    return;
  }
  Ref rec = TryGetFileInfo(ListType, idFile);
  if (!rec || rec->GetId() != idFile) {
    WriteLog(QStringLiteral("[StopTransferFile] FcP ") + idFile + QStringLiteral(" nil"), false);
    return;
  }
  rec->StopTransferFile();
  TPeerRef peer = PeerOf(rec->GetIdPeer());
  QChar role = Caller;
  if (peer) {
    const bool host = peer->GetPeerType() == TPeerType::TPType_Control;
    const bool sending = rec->GetTransferType() == TTRansferType::TTSend;
    // The role follows from side and direction: host sending C, host receiving H, controlling side
    // sending H, controlling side receiving C. DeleteFileFromList reports a clipboard file on the
    // controlling side only for C, which is the receiving case.
    role = host ? (sending ? kC : kH) : (sending ? kH : kC);
    // The controlling side sends its stop whoever asked for it. The host sends one only when the
    // stop did not come from the peer, so the two sides do not answer each other without end.
    if (!host) {
      if (sending) {
        _TotalFileToSend.fetch_sub(1);
        _TotalBytesToSend.fetch_sub(rec->GetSize());
      } else {
        _TotalFileToReceive.fetch_sub(1);
        _TotalBytesToReceive.fetch_sub(rec->GetSize());
      }
      const QString msg = FT_Cmd_StopTransferFile(peer->GetAllowJSONFileTransfer(), idFile);
      WriteLog(QStringLiteral("[StopTransferFile] ") + idFile + QStringLiteral(" send ") + msg + QStringLiteral("to ") +
                   rec->GetIdPeer(),
               false);
      if (!SendText(rec->GetIdPeer(), msg))
        WriteLog(QStringLiteral("[StopTransferFile] ") + idFile + QStringLiteral(" Err ") + rec->GetIdPeer(), false);
    } else if (!FromPeer) {
      // A stop on the host asks the controlling computer to end its side too, or its record
      // would hold the queue for ever.
      SendText(rec->GetIdPeer(), FT_Cmd_PipeId(QStringLiteral("STDDFI"), idFile));
    }
  }
  // Without the peer the record still goes: nothing will ever end it otherwise.
  WriteLog(QStringLiteral("[StopTransferFile]: DeleteFileFromList FTS_Cancelled ") + role + QLatin1Char(' ') + idFile,
           false);
  // This tests the Caller passed in, not the role. With any other letter and a peer present, the
  // record is stopped but stays in its registry.
  if (Caller == kC || Caller == kH || !peer)
    DeleteFileFromList(idFile, TQXTCFileTrasnferStatus::FTS_Cancelled, ListType, role);
}

void TQXTCFileTransfer::StopSendingAllFiles() {
  if (_FilesInQueue.Count() == 0) return;
  auto weak = Weak();
  RunWorker([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->WriteLog(QStringLiteral("[StopSendingAllFiles] _numFileInQueue= ") + QString::number(self->_numFileInQueue.load()),
                   false);
    for (const auto& e : self->_listFiles.ToArray()) {
      if (e->GetTransferType() != TTRansferType::TTSend) continue;
      if (e->GetOnClipboard())
        self->SyncOnHostEventFileTransfer(e->GetID(), e->GetHost(), e->GetSize(), e->GetFileName(), e->GetDestPath(),
                                          e->GetTransferType(), TQXTCFileTrasnferStatus::FTS_Cancelled, 0, 0,
                                          TFT_Event::TFT_Complete, true, false, true);
      else
        self->SyncOnFileComplete(e->GetID(), e->GetHost(), e->GetSize(), e->GetFileName(), 0,
                                 TQXTCFileTrasnferStatus::FTS_Cancelled, 1, e->GetOnFileTransfer(), true);
    }
    self->_listFiles.Clear();
    for (const auto& r : self->_FilesInQueue.ToArray()) {
      r->StopTransferFile();
      self->SendText(r->GetIdPeer(), FT_Cmd_StopTransferFile(self->PeerJson(r->GetIdPeer()), r->GetId()));
      self->SyncOnFileComplete(r->GetId(), r->GetIdPeer(), r->GetSize(), r->GetFileName(), r->GetAttr(),
                               TQXTCFileTrasnferStatus::FTS_Cancelled, 1, r->GetOnFileTransfer(), true);
      if (!r->GetOnFileTransfer())
        self->SyncOnHostEventFileTransfer(r->GetId(), r->GetIdPeer(), r->GetSize(), r->GetFileName(), r->GetDestPath(),
                                          r->GetTransferType(), TQXTCFileTrasnferStatus::FTS_Cancelled, 0, 0,
                                          TFT_Event::TFT_Complete, false, true, true);
    }
    // The bulk clear bypasses DeleteFileFromList, so the offers and the queue count have to be
    // reset here by hand. A late delete for one of these ids finds no record and does not lower
    // the count again.
    self->_FilesInQueue.Clear();
    self->DropAllOffers();
    self->_numFileInQueue.store(0);
    self->WriteLog(QStringLiteral("[StopSendingAllFiles] _numFileInQueue= 0"), false);
  });
}

void TQXTCFileTransfer::StopTransferDragAndDropFile(const QString& idFile) {
  auto weak = Weak();
  RunWorker([weak, idFile] {
    auto self = weak.lock();
    if (!self) return;
    Ref rec = self->_RequestFile.TryGet(idFile);
    self->WriteLog(QStringLiteral("[StopTransferDragAndDropFile] ") + idFile, false);
    // Only asks the peer to stop; the local record is neither flagged nor removed. The send is
    // tried only when the record exists, and the log line below is written only when that send
    // fails.
    if (rec && rec->GetId() == idFile && !self->SendText(rec->GetIdPeer(), FT_Cmd_PipeId(QStringLiteral("STDDFI"), idFile)))
      self->WriteLog(QStringLiteral("[StopTransferDragAndDropFile] SendMSGToPeer to ") + rec->GetIdPeer() +
                         QStringLiteral(" fails"),
                     false);
  });
}

void TQXTCFileTransfer::SetFileInError(const QString& idFile, QChar CallerType) {
  try {
    if (CallerType == kC) {
      if (Ref r = _FilesInQueue.TryGet(idFile)) {
        r->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
        WriteLog(QStringLiteral("[SetFileInError] Control remove from list ") + idFile, false);
      } else {
        WriteLog(QStringLiteral("[SetFileInError] File not found in _FilesInQueue ") + idFile, false);
      }
    } else if (CallerType == kH) {
      // The same lock guards the status test in FailReceive. It ends with this block, so it is not
      // held during DeleteFileFromList.
      std::lock_guard lock(_CS);
      if (Ref r = _RequestFile.TryGet(idFile)) {
        r->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
        WriteLog(QStringLiteral("[SetFileInError] Host remove from list") + idFile, false);
      } else {
        WriteLog(QStringLiteral("[SetFileInError] File not found in _RequestFile ") + idFile, false);
      }
    } else {
      return;
    }
    DeleteFileFromList(idFile, TQXTCFileTrasnferStatus::FTS_FileError, ReceivingListType(CallerType), CallerType);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetFileInError] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TQXTCFileTransfer::SetFileInUse(const QString& FileID, const QString& IDPeer, const QString& FileName,
                                     std::int64_t Size, bool OnFileTransfer) {
  // Reported from the arguments, as the record is not looked up until later and may not exist. It
  // is removed without DeleteFileFromList, so no second completion event follows from here.
  SyncOnFileComplete(FileID, IDPeer, Size, FileName, 0, TQXTCFileTrasnferStatus::FTS_FileInUse, 1, OnFileTransfer, true);
  DropOffer(IDPeer, FileID);
  {
    std::lock_guard lock(_CS);
    if (Ref r = RemoveFileInfo(kQ, FileID)) {
      r->StopTransferFile();
      WriteLog(QStringLiteral("[SetFileInUse]: ") + FileID + QStringLiteral(" (") + FileName +
                   QStringLiteral(") REMOVED from _FilesInQueue "),
               false);
    }
  }
  int n = _numFileInQueue.load();
  while (n > 0 && !_numFileInQueue.compare_exchange_weak(n, n - 1)) {
  }
  WriteLog(QStringLiteral("[SetFileInUse]: ") + FileID + QStringLiteral(" (") + FileName +
               QStringLiteral(") NumFileInQueue: ") + QString::number(_numFileInQueue.load()),
           false);
}
