/*
 * Moves print files from a host, which announces them and serves their chunks, to a controller,
 * which requests the chunks in order and raises the finished data as an event. Both directions
 * share one list under FPrintLock: an entry with a file name is being offered, one without is
 * being received. An accepted announcement lists the file and starts a pull thread unless one
 * runs. That thread requests a chunk, waits until the receive path has stored it, and takes the
 * next listed file once one is done or has failed. The controller's end word makes the host unlist
 * and delete its file.
 */
#include "QXTCHostPrinting.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <limits>

#include "QXTCClass.h"
#include "QXTCPrintCodec.h"
#include "RTCTPeerClass.h"

namespace proto = corvane::protocol;

namespace {

constexpr int kPrintSendTimeOutMs = 3000;
// A pull polls for its requested chunk every kChunkPollMs, so it looks about 150 times (1500 / 10)
// before it gives the file up.
constexpr int kChunkWaitMs = 1500;
constexpr int kChunkPollMs = 10;
constexpr int kSendingEventPauseMs = 50;

const QString kPullLog = QStringLiteral("[TTHRequestFileToPrint.Execute] ");

}  // namespace

// A null Clock is replaced by the system clock here, because the waits below use FClock without a
// check.
TQXTCHostPrinting::TQXTCHostPrinting(ISessionPartContext& Context, TControls& Controls, TMainThreadCaller& MainThread,
                                     std::shared_ptr<corvane::platform::Clock> Clock, int MaxFilesPerHost,
                                     TEvents Events)
    : FContext(Context),
      FControls(Controls),
      FMainThread(MainThread),
      FClock(Clock ? std::move(Clock) : corvane::platform::systemClock()),
      FMaxFilesPerHost(MaxFilesPerHost),
      FEvents(std::move(Events)) {}

TQXTCHostPrinting::~TQXTCHostPrinting() { Join(); }

// The announce, pull and receive threads use this object through a plain pointer, so the
// destructor joins them before any member goes.
void TQXTCHostPrinting::Join() { FThreads.JoinAll(); }

// ---- The list of print files -----------------------------------------------------------------

std::shared_ptr<TTFileToPrint> TQXTCHostPrinting::GetFileToPrint(const QString& idFile) {
  // The map holds list iterators, hence the double dereference. The caller gets a shared pointer
  // of its own, so the file stays usable after another thread has unlisted it.
  std::lock_guard lock(FPrintLock);
  const auto it = FPrintById.constFind(idFile);
  return it == FPrintById.constEnd() ? nullptr : **it;
}

// Checks and inserts under one lock, so two announcements cannot both pass the id check or the
// bound. New entries go to the end of the list, which keeps the order of arrival that the pull
// follows.
TQXTCHostPrinting::TPrintListAdd TQXTCHostPrinting::ListFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint,
                                                                    int MaxOfPeer) {
  std::lock_guard lock(FPrintLock);
  // One entry per id: a second announcement cannot take over a file already listed.
  if (FPrintById.contains(FileToPrint->Id())) return TPrintListAdd::Listed;
  TPrintPeer& peer = FPrintPeers[FileToPrint->Sender()];
  // The first refusal at the bound yields Full and later ones FullAgain, until an entry of that
  // peer is unlisted. With a bound of 2, the third file gives Full and the fourth FullAgain; after
  // one removal a file fits again, and the next refusal is Full once more.
  if (peer.Listed >= MaxOfPeer)
    return std::exchange(peer.BoundLogged, true) ? TPrintListAdd::FullAgain : TPrintListAdd::Full;
  FPrintById.insert(FileToPrint->Id(), FListFileToPrint.insert(FListFileToPrint.end(), FileToPrint));
  ++peer.Listed;
  return TPrintListAdd::Added;
}

// The caller holds FPrintLock. The list node goes last, since the sender and the id are read
// through It before that. A peer whose count reaches zero loses its record, so a record in
// FPrintPeers can stand for "has files listed".
void TQXTCHostPrinting::UnlistFileToPrint(TPrintList::iterator It) {
  const auto peer = FPrintPeers.find((*It)->Sender());
  if (peer != FPrintPeers.end()) {
    peer->BoundLogged = false;
    if (--peer->Listed <= 0) FPrintPeers.erase(peer);
  }
  FPrintById.remove((*It)->Id());
  FListFileToPrint.erase(It);
}

bool TQXTCHostPrinting::AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) {
  if (!FileToPrint) return false;
  // Files this side offers have no bound per peer; false means a null file or an id that is
  // already listed.
  return ListFileToPrint(FileToPrint, std::numeric_limits<int>::max()) == TPrintListAdd::Added;
}

// Puts another object under an id already listed, keeping its place in the list. An unknown id is
// not added but answered with false.
bool TQXTCHostPrinting::EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) {
  if (!FileToPrint) return false;
  std::lock_guard lock(FPrintLock);
  const auto it = FPrintById.find(FileToPrint->Id());
  if (it == FPrintById.end()) return false;
  if ((**it)->Sender() != FileToPrint->Sender()) {
    // The entry now counts for the peer of its new object.
    if (const auto old = FPrintPeers.find((**it)->Sender()); old != FPrintPeers.end() && --old->Listed <= 0)
      FPrintPeers.erase(old);
    // The count follows the sender: when an entry passes from peer A with 1 file to peer B with 2,
    // A's record is erased and B's becomes 3. Without this a later unlisting would lower the wrong
    // count.
    ++FPrintPeers[FileToPrint->Sender()].Listed;
  }
  **it = FileToPrint;
  return true;
}

bool TQXTCHostPrinting::DeleteFileToPrintID(const QString& idFile, QString& FileName) {
  std::lock_guard lock(FPrintLock);
  const auto it = FPrintById.constFind(idFile);
  if (it == FPrintById.constEnd()) return false;
  // The name is copied before the entry goes, as the list may hold the last reference to the file
  // object. The caller needs it to delete the file from disk; FileName is left as it was when the
  // id is unknown.
  FileName = (**it)->FileName();
  // The list iterator is passed by value, so it stays usable while UnlistFileToPrint removes the
  // map entry that held it.
  UnlistFileToPrint(*it);
  return true;
}

bool TQXTCHostPrinting::RemoveAllFileToPrint() {
  // The three containers describe the same entries and must be emptied together. FPrintPulling is
  // left alone: a running pull finds its file missing, then finds no next one and clears the flag
  // itself.
  std::lock_guard lock(FPrintLock);
  FListFileToPrint.clear();
  FPrintById.clear();
  FPrintPeers.clear();
  return true;
}

bool TQXTCHostPrinting::RemoveAllFileToPrintToPeer(const QString& idPeer) {
  std::lock_guard lock(FPrintLock);
  // False tells that the peer had nothing listed, without a walk through the list.
  if (!FPrintPeers.contains(idPeer)) return false;
  for (auto it = FListFileToPrint.begin(); it != FListFileToPrint.end();) {
    // The successor is taken first because unlisting erases the node that it points to.
    const auto next = std::next(it);
    if ((*it)->Sender() == idPeer) UnlistFileToPrint(it);
    it = next;
  }
  return true;
}

void TQXTCHostPrinting::DoAbortFilteToPrint(const QString& idPeer) {
  // The abort may come from any caller, so an exception is stopped here and not passed on.
  Guarded("DoAbortFilteToPrint", [&] { RemoveAllFileToPrintToPeer(idPeer); });
}

int TQXTCHostPrinting::FilesToPrintCount() {
  std::lock_guard lock(FPrintLock);
  return static_cast<int>(FListFileToPrint.size());
}

// ---- Events ------------------------------------------------------------------------------------

void TQXTCHostPrinting::DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                                               TFileToPrintStatus Status, const QByteArray& Data) {
  if (FEvents.Receive) FEvents.Receive(PeerId, IDFile, TitleDoc, Status, Data);
}

void TQXTCHostPrinting::RaiseSendingFileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                                int Progress, int ToSend, int Sending) {
  if (!FEvents.Sending) return;
  // The main window's handler works on windows: queued to the main thread, not waited for,
  // so a chunk request is answered without waiting on the window.
  FMainThread.Post([owner = Owner(), raise = FEvents.Sending, id, idFile, Status, Progress, ToSend, Sending] {
    // The handler runs later, when this object may already be gone; the weak owner is tried at
    // that moment and the event dropped if it has ended. The values are captured as copies for the
    // same reason.
    if (const auto hold = owner.lock()) raise(id, idFile, Status, Progress, ToSend, Sending);
  });
}

void TQXTCHostPrinting::DoOnSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                               int Progress, int ToSend, int Sending) {
  if (!FEvents.Sending) return;
  // On the main thread the handler is run directly, with neither the hand-over nor the pause that
  // follows it for other threads.
  if (IsMainThread()) return FEvents.Sending(id, idFile, Status, Progress, ToSend, Sending);
  FMainThread.Call([owner = Owner(), raise = FEvents.Sending, id, idFile, Status, Progress, ToSend, Sending] {
    if (const auto hold = owner.lock()) raise(id, idFile, Status, Progress, ToSend, Sending);
  });
  FClock->sleepMs(kSendingEventPauseMs);
}

// ---- Host: announcing and sending --------------------------------------------------------------

bool TQXTCHostPrinting::SendFileToControlPrinter(const QString& idControl, const QString& filename) {
  // True means only that the announcing thread was started. Whether the file could be read, listed
  // and announced is known on that thread alone and goes to the log.
  bool started = false;
  Guarded("SendFileToControlPrinter", [&] {
    if (FStopSendFileControlPrinter.load()) return;
    if (filename.isEmpty() || !QFileInfo::exists(filename)) {
      FContext.WriteLog(QStringLiteral("[SendFileToControlPrinter] : ") + idControl + QStringLiteral(" : ") + filename +
                            QStringLiteral(" not Exist"),
                        true, false);
      return;
    }
    if (!FControls.IsControl(idControl)) {
      FContext.WriteLog(
          QStringLiteral("[SendFileToControlPrinter] : ") + idControl + QStringLiteral(" : not a controller"), true,
          false);
      return;
    }
    // A peer that is not found passes this test and is reported by the thread, which looks it up
    // again.
    if (const auto peer = FContext.GetPeer(idControl); peer && !peer->GetShareFiles())
      return FContext.LogRefused(idControl, QLatin1String(proto::PrintAnnounceWord), "no file sharing");
    FContext.WriteLog(QStringLiteral("[SendFileToControlPrinter] ") + idControl + QStringLiteral(" : start TH "), false,
                      false);
    // The path and the controller's id are copied into the thread, which does the reading of the
    // file and the send that may take up to kPrintSendTimeOutMs, so the caller does not wait for
    // either.
    FThreads.Start(
        [this, owner = Owner(), idControl, filename] {
          if (const auto hold = owner.lock())
            Guarded("SendFileToControlPrinter", [&] { AnnounceFileToPrint(idControl, filename); });
        },
        QStringLiteral("SendFileToControlPrinter"));
    started = true;
  });
  return started;
}

void TQXTCHostPrinting::AnnounceFileToPrint(const QString& idControl, const QString& filename) {
  const QString th = QStringLiteral("[SendFileToControlPrinter] TH: ") + idControl;
  FContext.WriteLog(th + QStringLiteral(" : started "), false, false);
  const auto peer = FContext.GetPeer(idControl);
  if (!peer) return FContext.WriteLog(QStringLiteral("[SendFileToControlPrinter] TH: peer not found "), false, false);
  // Asked again although SendFileToControlPrinter has asked: the permission may have changed
  // before this thread ran, and the peer may have been absent then.
  if (!peer->GetShareFiles())
    return FContext.LogRefused(idControl, QLatin1String(proto::PrintAnnounceWord), "no file sharing");
  FContext.WriteLog(th + QStringLiteral(" : create stream from ") + filename, false, false);
  // The id, the size and the chunk count are passed empty; the object supplies them from the file,
  // and the checks and the announcement below read them back.
  auto file = std::make_shared<TTFileToPrint>(peer, QString(), filename, 0, 0);
  if (!file->GetError().isEmpty())
    return FContext.WriteLog(th + QStringLiteral(" : File to print error - ") + file->GetError(), false, false);
  if (file->FileSize() == 0) return FContext.WriteLog(th + QStringLiteral(" : FileR size 0"), false, false);
  if (file->FileSize() > TTFileToPrint::kMaxFileSize) {
    // The packet's chunk fields cannot number it.
    return FContext.WriteLog(
        th + QStringLiteral(" : File to print error - too large ") + QString::number(file->FileSize()), true, false);
  }
  // Listed before it is announced: the controller may request chunk 1 as soon as the word reaches
  // it, and that request is answered from the list.
  if (!AddFileToPrint(file)) {
    return FContext.WriteLog(
        QStringLiteral("[SendFileToControlPrinter] TH :") + file->Id() + QStringLiteral(" not added to send list"),
        true, false);
  }
  // fetch_add gives the value before the addition, so the third file since the last reset reads 2
  // and gets the total 3.
  const int total = FFileToPrintTotalToSend.fetch_add(1) + 1;
  const QString message = proto::EncodePrintAnnounce(file->Id(), file->FileSize(), file->ChunkTot());
  std::uint64_t channel = 0;
  if (!FContext.SecureSendPackToPeer(idControl, TPackType::PkT_TXT, message, channel, false, QByteArray(),
                                     kPrintSendTimeOutMs))
    return FContext.WriteLog(QStringLiteral("[SendFileToControlPrinter] TH: ERROR Message not sended "), true, false);
  FContext.WriteLog(th + QLatin1Char(' ') + QString::number(FFileToPrintActualSending.load()) + QLatin1Char('/') +
                        QString::number(total) + QStringLiteral(" send cmd ") + message,
                    false, false);
  RaiseSendingFileToPrint(idControl, file->Id(), TFileToPrintStatus::Queded, 0, total,
                          FFileToPrintActualSending.load());
}

void TQXTCHostPrinting::StartSendFileToControlPrinter() { FStopSendFileControlPrinter.store(false); }

void TQXTCHostPrinting::StopSendFileToControlPrinter() {
  Guarded("StopSendFileToControlPrinter", [&] {
    FFileToPrintTotalToSend.store(0);
    FFileToPrintActualSending.store(0);
    // With the flag set, new announcements and chunk requests are turned away while the list is
    // being emptied. It stays set until StartSendFileToControlPrinter clears it.
    FStopSendFileControlPrinter.store(true);
    std::vector<std::shared_ptr<TTFileToPrint>> files;
    {
      std::lock_guard lock(FPrintLock);
      // Works on a copy, so the lock is not held while peers are written to and files deleted, and
      // DeleteFileToPrintID can take it for itself.
      files.assign(FListFileToPrint.begin(), FListFileToPrint.end());
    }
    QSet<QString> told;
    // Newest first. Each peer gets one abort word however many files it was offered: three files
    // for one peer make one word and three deletions.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      const auto& file = *it;
      if (file->FileName().isEmpty()) continue;  // a file this side receives
      if (const auto peer = file->Peer(); peer && !told.contains(peer->GetIdPeer())) {
        told.insert(peer->GetIdPeer());
        FContext.WriteLog(QStringLiteral("[StopSendFileToControlPrinter] Send |AFTP| to") + peer->GetIdPeer(), false,
                          false);
        peer->SendDataToPeer(proto::EncodePrintAbort());
      }
      QString name;
      // Only the thread that actually unlists the entry deletes its file; if an end word got there
      // first, this is false and the disk is left to that one.
      if (DeleteFileToPrintID(file->Id(), name) && !name.isEmpty()) {
        FContext.WriteLog(
            QStringLiteral("[StopSendFileToControlPrinter] DEstroy ") + file->Id() + QLatin1Char(' ') + name, false,
            false);
        if (QFileInfo::exists(name)) QFile::remove(name);
      }
    }
  });
}

// Answers one chunk request from the listed file; true means the packet was sent. Chunks count
// from 1, and the controller sets the pace by asking for the next one only after it has the last.
bool TQXTCHostPrinting::SendChunkOfFileToPrint(const QString& idFile, int NumChunk, const QString& idPeer) {
  bool sent = false;
  Guarded("SendChunkOfFileToPrint", [&] {
    const auto file = GetFileToPrint(idFile);
    // A file is served only to the peer it was offered to.
    if (file && (file->FileName().isEmpty() || file->Sender() != idPeer))
      return FContext.LogRefused(idPeer, QLatin1String(proto::PrintChunkRequestWord), "not offered to it");
    if (!file) {
      return FContext.WriteLog(QStringLiteral("[SendChunkOfFileToPrint] :") + idPeer + QStringLiteral(" [") + idFile +
                                   QStringLiteral("] not found "),
                               true, false);
    }
    int size = 0, perc = 0;
    QString checksum;
    const QByteArray data = file->GetChunk(NumChunk, size, checksum, perc);
    if (data.isEmpty()) {
      return FContext.WriteLog(QStringLiteral("[SendChunkOfFileToPrint] :") + idPeer + QStringLiteral(" [") + idFile +
                                   QStringLiteral("] : send chunk ") + QString::number(NumChunk) +
                                   QStringLiteral(" / ") + QString::number(file->ChunkTot()) +
                                   QStringLiteral(" ERR: READ FILE"),
                               true, false);
    }
    // The total and the checksum travel with the data. The checksum is what the receiving side
    // hands to WriteChunk to check the bytes.
    const QByteArray packet = proto::EncodePrintChunk(file->Id(), NumChunk, file->ChunkTot(), data, checksum);
    std::uint64_t channel = 0;
    sent = !packet.isEmpty() && FContext.SecureSendPackToPeer(idPeer, TPackType::PkT_FileToPrintChunk, QString(),
                                                              channel, false, packet, kPrintSendTimeOutMs);
    if (!sent) return FContext.WriteLog(QStringLiteral("[SendChunkOfFileToPrint] not sended "), true, false);
    // A file counts as being sent from its first chunk, so a file of 40 chunks adds 1 to the
    // counter, not 40.
    if (NumChunk == 1) FFileToPrintActualSending.fetch_add(1);
    RaiseSendingFileToPrint(idPeer, idFile, TFileToPrintStatus::Sending, perc, FFileToPrintTotalToSend.load(),
                            FFileToPrintActualSending.load());
  });
  return sent;
}

void TQXTCHostPrinting::DoSendChunkOfFileToPrint(const QString& idPeer, const QString& idFile, int ActChunk) {
  // An id that is not listed is passed over silently here, while SendChunkOfFileToPrint itself
  // would log it as not found.
  if (!FStopSendFileControlPrinter.load() && GetFileToPrint(idFile)) SendChunkOfFileToPrint(idFile, ActChunk, idPeer);
}

// Handles the controller's end word: 'O' for done, 'A' for aborted, 'E' for error. All three
// unlist the file and delete it from disk; the option changes only what is logged. Only the peer
// the entry belongs to may end it.
void TQXTCHostPrinting::EndFileToPrint(const QString& idPeer, const QString& idFile, QChar Opt,
                                       const QString& Origin) {
  const auto file = GetFileToPrint(idFile);
  if (file && file->Sender() != idPeer)
    return FContext.LogRefused(idPeer, QLatin1String(proto::PrintEndWord), "not offered to it");
  if (Opt == QLatin1Char('A'))
    FContext.WriteLog(Origin + QStringLiteral(": Aborted ") + idFile, true, false);
  else if (Opt == QLatin1Char('E'))
    FContext.WriteLog(Origin + QStringLiteral(": Error ") + idFile, true, false);
  QString name;
  // An id no longer listed skips the deletion but still reaches the check below. The name is empty
  // for a file being received, so then only the entry goes.
  if (file && DeleteFileToPrintID(idFile, name) && !name.isEmpty()) {
    FContext.WriteLog(Origin +
                          (Origin.startsWith(QLatin1String("[DoOn")) ? QStringLiteral(": Delete FileToPrint ")
                                                                     : QStringLiteral(": delete FileToPrint ")) +
                          idFile + QLatin1Char(' ') + name,
                      false, false);
    QFile::remove(name);
  }
  // The counters restart only when nothing is listed in either direction, so the next batch counts
  // from 1 again. Until then the totals cover all files since the last reset.
  if (FilesToPrintCount() == 0) {
    FContext.WriteLog(Origin + QStringLiteral(": GV_ListFileToPrint void"), false, false);
    FFileToPrintTotalToSend.store(0);
    FFileToPrintActualSending.store(0);
    RaiseSendingFileToPrint(idPeer, idFile, TFileToPrintStatus::Complete, 0, 0, 0);
  }
}

void TQXTCHostPrinting::DoOnSendFileToPrint(const QString& idPeer, const QString& idFile, bool Aborted, bool Error) {
  // Aborted wins when both flags are set.
  const QChar opt = Aborted ? QLatin1Char('A') : Error ? QLatin1Char('E') : QLatin1Char('O');
  Guarded("DoOnSendFileToPrint",
          [&] { EndFileToPrint(idPeer, idFile, opt, QStringLiteral("[DoOnSendFileToPrint]")); });
}

// ---- Controller: accepting, pulling and receiving ---------------------------------------------

void TQXTCHostPrinting::AcceptFileToPrint(const TPeerRef& Peer, const QString& idFile, std::int64_t FileSize,
                                          int NChunks, const QString& Origin) {
  if (!Peer) return;
  const QString id = Peer->GetIdPeer();
  const QString word = QLatin1String(proto::PrintAnnounceWord);
  // Only a host announces print files; the same word from a controller is refused before anything
  // is stored.
  if (Peer->GetPeerType() != TPeerType::TPType_Host) return FContext.LogRefused(id, word, "wrong direction");
  // The id travels in an 18-byte field and names the file in events: letters and digits only.
  if (!TTFileToPrint::IsValidId(idFile)) return FContext.LogRefused(id, word, "bad id");
  // The announced count must match the one worked out from the size, because the pull takes chunk
  // number NChunks as the last one. A wrong count would end the file early or request chunks that
  // do not exist.
  if (FileSize < 1 || FileSize > TTFileToPrint::kMaxFileSize || NChunks != TTFileToPrint::ChunkCount(FileSize))
    return FContext.LogRefused(id, word, "bad size");
  auto file = std::make_shared<TTFileToPrint>(Peer, idFile, QString(), FileSize, NChunks);
  // The file must be listed before FPrintPulling is read below. NextFileToPull clears that flag
  // under the same lock in which it finds the list without a file to receive, so either the
  // running pull sees this file or this call starts a new pull.
  switch (ListFileToPrint(file, FMaxFilesPerHost)) {
    case TPrintListAdd::Added:
      break;
    case TPrintListAdd::Listed:
      return FContext.LogRefused(id, word, "already listed");
    case TPrintListAdd::Full:
      // Logged when the host reaches the bound, not for every file refused after that.
      return FContext.LogRefused(id, word, "too many print files");
    case TPrintListAdd::FullAgain:
      return;
  }
  FContext.WriteLog(Origin + QStringLiteral(": Receive info file to print  ") + idFile + QStringLiteral(" chuks :") +
                        QString::number(NChunks) + QStringLiteral(" Size: ") + QString::number(FileSize) +
                        QStringLiteral(" File to print ") + QString::number(FilesToPrintCount()),
                    false, false);
  bool start = false;
  {
    std::lock_guard lock(FPrintLock);
    start = !FPrintPulling;
    // Set before the thread exists, so a second announcement arriving meanwhile queues its file
    // and does not start a second pull.
    FPrintPulling = true;
  }
  if (start) {
    FContext.WriteLog(Origin + QStringLiteral(": Start to receive file to print ") + idFile, false, false);
    StartPullFilesToPrint(Peer, idFile, 1, Origin);
    DoOnReceiveFileToPrint(id, idFile, QString(), TFileToPrintStatus::Sending, QByteArray());
  } else {
    FContext.WriteLog(Origin + QStringLiteral(": File in queue ") + idFile, false, false);
    DoOnReceiveFileToPrint(id, idFile, QString(), TFileToPrintStatus::Queded, QByteArray());
  }
}

void TQXTCHostPrinting::DoRequestFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize,
                                             int NChunks) {
  Guarded("RequestChunkFileToPrint", [&] {
    AcceptFileToPrint(FContext.GetPeer(idPeer), idFile, FileSize, NChunks, QStringLiteral("[DoRequestFileToPrint]"));
  });
}

void TQXTCHostPrinting::DoRequestChunkFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize,
                                                  int NChunks) {
  Guarded("RequestChunkFileToPrint", [&] {
    AcceptFileToPrint(FContext.GetPeer(idPeer), idFile, FileSize, NChunks,
                      QStringLiteral("[RequestChunkFileToPrint]"));
  });
}

void TQXTCHostPrinting::RequestChunkFileToPrint(const TPeerRef& peer, const QString& idFile, int NumChunk) {
  // Chunk numbers start at 1.
  if (!peer || NumChunk < 1) return;
  {
    std::lock_guard lock(FPrintLock);
    if (FPrintPulling) return;  // the running pull takes the listed files in turn
    FPrintPulling = true;
  }
  StartPullFilesToPrint(peer, idFile, NumChunk, QStringLiteral("[RequestChunkFileToPrint]"));
}

void TQXTCHostPrinting::StartPullFilesToPrint(const TPeerRef& Peer, const QString& idFile, int FirstChunk,
                                              const QString& Origin) {
  // The peer is held weakly, so a pull does not keep a closed connection alive; once it is gone
  // the pull drops that file and goes on.
  FThreads.Start(
      [this, owner = Owner(), peer = std::weak_ptr<TPeer>(Peer), idFile, FirstChunk, Origin] {
        // What the pull raises ends it; a later announcement starts the next one.
        const bool failed = UN_Guard(QStringLiteral("TTHRequestFileToPrint.Execute"),
                                     [&] { PullFilesToPrint(owner, peer, idFile, FirstChunk, Origin); });
        // Needed only after an exception. A pull that runs out of files has already cleared the
        // flag in NextFileToPull, and clearing it again could wipe the flag of a pull started
        // since.
        if (const auto hold = failed ? owner.lock() : nullptr) EndPull();
      },
      QStringLiteral("TTHRequestFilesToPrint"));
}

void TQXTCHostPrinting::EndPull() {
  std::lock_guard lock(FPrintLock);
  FPrintPulling = false;
}

// Runs on a pull thread: the part is used only while Owner is held, and never while a chunk
// is awaited.
void TQXTCHostPrinting::PullFilesToPrint(const std::weak_ptr<const void>& Owner, std::weak_ptr<TPeer> Peer,
                                         QString idFile, int FirstChunk, const QString& Origin) {
  // For a file of 3 chunks PullChunk answers false for 1 and 2, which moves chunk on to 2 and 3,
  // and true for 3, which ends the file.
  int chunk = FirstChunk;
  for (;;) {
    std::shared_ptr<const void> hold = Owner.lock();
    if (!hold || Stopping()) return;
    const auto file = GetFileToPrint(idFile);
    const auto peer = Peer.lock();
    if (file && peer) {
      // True means the file is over, whether complete or failed. It also comes back when the owner
      // has ended, and hold is then null, so no member may be touched after it.
      if (!PullChunk(Owner, hold, file, peer, chunk)) {
        ++chunk;
        continue;
      }
      if (!hold) return;
    }
    QString name;
    // The entry goes however the file ended; left in the list, it would be returned by
    // NextFileToPull again and again.
    if (DeleteFileToPrintID(idFile, name) && !name.isEmpty() && QFileInfo::exists(name)) {
      FContext.WriteLog(kPullLog + QStringLiteral(":  delete ") + idFile + QLatin1Char(' ') + name, false, false);
      QFile::remove(name);
    }
    // The next file received and waiting, if any.
    const auto next = NextFileToPull();
    if (!next) return;
    idFile = next->Id();
    // The next file may come from another host, so the peer changes along with the id and the
    // count restarts at chunk 1.
    Peer = next->Peer();
    chunk = 1;
    FContext.WriteLog(Origin + QStringLiteral(": Start to receive file to print ") + idFile, false, false);
    DoOnReceiveFileToPrint(next->Sender(), idFile, QString(), TFileToPrintStatus::Sending, QByteArray());
  }
}

// Requests one chunk and waits for it. False asks the caller for the next chunk; true ends the
// file. Hold is given up during the wait and taken again after it, and comes back null if the
// owner ended meanwhile.
bool TQXTCHostPrinting::PullChunk(const std::weak_ptr<const void>& Owner, std::shared_ptr<const void>& Hold,
                                  const std::shared_ptr<TTFileToPrint>& File, const TPeerRef& Peer, int Chunk) {
  const QString idFile = File->Id();
  const QString request = proto::EncodePrintChunkRequest(idFile, Chunk);
  std::uint64_t channel = 0;
  const bool sent = FContext.SecureSendPackToPeer(Peer->GetIdPeer(), TPackType::PkT_TXT, request, channel, false,
                                                  QByteArray(), kPrintSendTimeOutMs);
  // Starts as Missing so that a request that could not be sent takes the same path as a chunk that
  // never came.
  TChunkWait wait = TChunkWait::Missing;
  if (sent) {
    // A strong hold kept through a wait of up to 1.5 seconds would keep the owner alive for that
    // long.
    Hold.reset();  // only weakly while waiting
    wait = AwaitChunk(Owner, idFile, Chunk);
    Hold = wait == TChunkWait::OwnerGone ? nullptr : Owner.lock();
    if (!Hold) return true;
  }
  if (wait != TChunkWait::Arrived) {
    const auto entry = GetFileToPrint(idFile);
    FContext.WriteLog(kPullLog + QStringLiteral(": request ") + idFile + QStringLiteral(" no received chunk [") +
                          QString::number(Chunk) + QStringLiteral("]") +
                          (entry ? QStringLiteral(", position ") + QString::number(entry->GetPosition()) : QString()),
                      true, false);
    // The error word lets the host unlist and delete its file although the transfer did not
    // finish.
    SendEndFileToPrint(idFile, Peer, QLatin1Char('E'));
    return true;
  }
  if (Chunk < File->ChunkTot()) return false;
  // The file's event is a boundary of its own: a failing handler does not stop the pull.
  if (Guarded("TTHRequestFileToPrint.Execute", [&] {
        // The data is taken from File, which this thread holds, so it is still there if the entry
        // was unlisted in the meantime.
        DoOnReceiveFileToPrint(Peer->GetIdPeer(), idFile, File->Title(), TFileToPrintStatus::Complete, File->Data());
      }))
    FContext.WriteLog(kPullLog + QStringLiteral(": Error to read data "), true, false);
  // Sent even when the handler failed: the transfer itself is complete, and the host needs the
  // word to drop its file.
  SendEndFileToPrint(idFile, Peer, QLatin1Char('O'));
  return true;
}

TQXTCHostPrinting::TChunkWait TQXTCHostPrinting::AwaitChunk(const std::weak_ptr<const void>& Owner,
                                                            const QString& idFile, int Chunk) {
  // The clock is held by a local pointer because the sleep below runs without the owner, when
  // FClock may already be gone. The steady clock keeps a change of the system time from shortening
  // or stretching the wait.
  const auto clock = FClock;
  const std::int64_t start = clock->steadyMs();
  for (;;) {
    {
      // Held only inside this block and released before the sleep, so the owner can end between
      // two polls.
      const auto hold = Owner.lock();
      if (!hold || Stopping()) return TChunkWait::OwnerGone;
      const auto entry = GetFileToPrint(idFile);
      // An entry that has vanished was aborted or removed, and a failed one will not recover, so
      // neither waits for the time limit.
      if (!entry || entry->Failed()) return TChunkWait::Missing;
      // Looked at before the time, so a chunk that arrived just as the limit passed still counts.
      if (entry->GetPosition() == Chunk) return TChunkWait::Arrived;
      // At exactly 1500 ms it polls once more; at 1510 ms it gives up.
      if (clock->steadyMs() - start > kChunkWaitMs) {
        FContext.WriteLog(kPullLog + QLatin1Char(':') + idFile + QStringLiteral(" time to receive chunk [") +
                              QString::number(Chunk) + QStringLiteral("] exceded"),
                          true, false);
        return TChunkWait::Missing;
      }
    }
    clock->sleepMs(kChunkPollMs);
  }
}

// Returns the oldest entry still to be received, passing over those this side offers. Finding none
// and clearing FPrintPulling happen under one lock, which is what keeps AcceptFileToPrint from
// queueing a file that no pull would take.
std::shared_ptr<TTFileToPrint> TQXTCHostPrinting::NextFileToPull() {
  std::lock_guard lock(FPrintLock);
  for (const auto& f : FListFileToPrint)
    if (f->FileName().isEmpty()) return f;
  FPrintPulling = false;
  return nullptr;
}

void TQXTCHostPrinting::SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt) {
  if (!peer) return;
  std::uint64_t channel = 0;
  FContext.SecureSendPackToPeer(peer->GetIdPeer(), TPackType::PkT_TXT, proto::EncodePrintEnd(idFile, Opt), channel,
                                false, QByteArray(), kPrintSendTimeOutMs);
}

void TQXTCHostPrinting::ClientWebRTCReceiveFileToPrint(const TPeerRef& Sender, const QString& idfile, int chunk,
                                                       int numchunk, int ChunkSize, const QString& Checksum,
                                                       const QByteArray& data) {
  Q_UNUSED(numchunk);  // the packet's chunk count is not needed: the announcement gave it
  if (!Sender) return;
  // Off the main thread the chunk is stored at once on the calling thread. On the main thread it
  // is handed to a worker, so checking and storing the data do not hold up the windows.
  if (!IsMainThread())
    return void(Guarded("ClientWebRTCReceiveFileToPrint",
                        [&] { ReceiveChunk(Sender, idfile, chunk, ChunkSize, Checksum, data); }));
  // The arguments are references that end with this call, so the thread captures copies of them.
  FThreads.Start(
      [=, this, owner = Owner()] {
        if (const auto hold = owner.lock())
          Guarded("ClientWebRTCReceiveFileToPrint",
                  [&] { ReceiveChunk(Sender, idfile, chunk, ChunkSize, Checksum, data); });
      },
      QStringLiteral("ClientWebRTCReceiveFileToPrint"));
}

void TQXTCHostPrinting::ReceiveChunk(const TPeerRef& Sender, const QString& idfile, int chunk, int ChunkSize,
                                     const QString& Checksum, const QByteArray& data) {
  const QString id = Sender->GetIdPeer();
  const QString what = QStringLiteral("print chunk");
  if (Sender->GetPeerType() != TPeerType::TPType_Host) return FContext.LogRefused(id, what, "wrong direction");
  if (!TTFileToPrint::IsValidId(idfile)) return FContext.LogRefused(id, what, "bad id");
  const auto file = GetFileToPrint(idfile);
  // An entry with a file name is one this side offers; a chunk must not be written into it.
  if (!file || !file->FileName().isEmpty()) {
    return FContext.WriteLog(
        QStringLiteral("[ClientWebRTCReceiveFileToPrint]  ") + idfile + QStringLiteral(" not found "), true, false);
  }
  if (file->Sender() != id) return FContext.LogRefused(id, what, "not announced by it");
  // A chunk that fails its check is only logged here. The waiting pull notices by the entry's
  // failed state or by its time limit and sends the error word.
  if (!file->WriteChunk(chunk, Checksum, ChunkSize, data))
    FContext.WriteLog(
        QStringLiteral("[ClientWebRTCReceiveFileToPrint] Receive : ") + idfile + QStringLiteral(" not check "), true,
        false);
}

// ---- The print words -----------------------------------------------------------------------------

bool TQXTCHostPrinting::HandlePrintWord(const TPeerRef& Sender, const TQXTCWordSender& From,
                                        const QStringList& Parts) {
  Q_UNUSED(Sender);
  // False means the parts are no print word, so the caller can try others. A print word that is
  // refused still returns true, as it has been dealt with.
  const auto w = proto::ParsePrintWord(Parts);
  if (!w) return false;
  const QString origin = QStringLiteral("[ClientWebRTCReceiveData]");
  using K = proto::TPrintWord::TKind;
  // The ids of print files are this program's own: anything else is refused before it is
  // looked up or logged.
  if ((w->Kind == K::ChunkRequest || w->Kind == K::End) && !TTFileToPrint::IsValidId(w->IdFile)) {
    FContext.LogRefused(From.Id, Parts.value(1), "bad id");
    return true;
  }
  switch (w->Kind) {
    case K::Announce:
      // The id of an announcement is checked in AcceptFileToPrint, which also returns at once when
      // the peer is no longer there.
      AcceptFileToPrint(FContext.GetPeer(From.Id), w->IdFile, w->FileSize, w->NChunks, origin);
      break;
    case K::ChunkRequest:
      // While sending is stopped, requests go unanswered and the asking side runs into its own
      // time limit.
      if (FContext.GetPeer(From.Id) && !FStopSendFileControlPrinter.load())
        SendChunkOfFileToPrint(w->IdFile, w->Chunk, From.Id);
      break;
    case K::Abort:
      // The word names no file: each entry listed for that peer goes, and a pull waiting on one of
      // them finds it missing at its next poll.
      RemoveAllFileToPrintToPeer(From.Id);
      break;
    case K::End:
      EndFileToPrint(From.Id, w->IdFile, w->Opt, origin);
      break;
  }
  return true;
}
