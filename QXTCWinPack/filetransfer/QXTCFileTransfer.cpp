// The file-transfer engine itself: its construction and end, settings and log, the registries
// and the peers it looks up, the offers it keeps open, its sends (all through the secure
// sender) and the events it raises on the main thread. What it does with a file lives beside
// it: QXTCFileTransferScheduler.cpp (the waiting list), ...Push.cpp (sending a file),
// ...Pull.cpp (chunk requests and their answers), ...Receive.cpp (receiving a file),
// ...Commands.cpp (the commands of a peer) and ...Stop.cpp (stops, failures, removal).

#include "QXTCFileTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <algorithm>
#include <chrono>

#include "QXTCFileTransferMessages.h"
#include "QXTCFileTransferShared.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"
#include "UN_GlobalFunctions.h"
#include "UN_TxtFileLog.h"

using namespace ft_shared;

namespace {

// Guards g_sharedLog, which all engines of the process share. SetLogActive takes it while holding
// its own _textLock, so code that holds this lock must not go on to take a _textLock.
std::mutex g_sharedLogLock;
std::shared_ptr<TTxtFileLog> g_sharedLog;

// Entries are upper case and start with the dot, because CompressionFor compares them with an
// extension it has cut at the dot and upper-cased. An entry in another form would never match.
const QStringList& CompressedTypes() {
  static const QStringList t = {".ZIP", ".ZIPX", ".GZ",  ".TAR", ".7Z",  ".TGZ", ".ZPAQ", ".XZ",  ".JPG", ".LZH",
                                ".BZ2", ".ACE",  ".UUE", ".JAR", ".RAR", ".ISO", ".CAB",  ".ARJ", ".MP4", ".AVI",
                                ".MP3", ".MOV",  ".FLV", ".F4V", ".SWF", ".MKV", ".WAV",  ".PDF"};
  return t;
}

}  // namespace

// Hands out a shared reference, so the log stays alive for its user after the lock is released.
// The result is null until some engine has called SetLogActive(true).
std::shared_ptr<TTxtFileLog> FT_SharedRecordLog() {
  std::lock_guard lock(g_sharedLogLock);
  return g_sharedLog;
}

// Each start first clears out workers that have ended, so the list doesn't grow with every thread
// ever started.
bool TFTThreadGroup::Start(std::function<void()> fn) {
  std::vector<std::unique_ptr<TOwnedThread>> finished;
  bool started = false;
  {
    std::lock_guard lock(_lock);
    ReapLocked(finished);
    // Tested under the lock in which JoinAll sets it: a worker is either in the list JoinAll takes
    // over or is never started, so none slips past the final join.
    if (!_closed) {
      auto worker = std::make_unique<TOwnedThread>();
      worker->Start(QStringLiteral("TFTThreadGroup"), std::move(fn));
      _workers.push_back(std::move(worker));
      started = true;
    }
  }
  return started;  // the finished ones are joined here, outside the lock
}

// The caller holds _lock. Ended workers are moved to out rather than destroyed here, so that the
// caller can let them go once the lock is released.
void TFTThreadGroup::ReapLocked(std::vector<std::unique_ptr<TOwnedThread>>& out) {
  for (auto it = _workers.begin(); it != _workers.end();) {
    if ((*it)->Ended()) {
      out.push_back(std::move(*it));
      it = _workers.erase(it);
    } else {
      ++it;
    }
  }
}

// The list is taken over under the lock but released outside it, so a worker still finishing can
// call Start or Running without blocking. A later call finds an empty list and returns at once,
// which the destructor relies on after an explicit JoinAll.
void TFTThreadGroup::JoinAll() {
  std::list<std::unique_ptr<TOwnedThread>> all;
  {
    std::lock_guard lock(_lock);
    _closed = true;
    all.swap(_workers);
  }
  // A worker on which the last reference went is handed to the kit, which joins it once it ends.
  for (auto& w : all) w->Release();
}

int TFTThreadGroup::Running() {
  // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the lock
  // is released first and the ended threads are destroyed after it.
  std::vector<std::unique_ptr<TOwnedThread>> finished;
  std::lock_guard lock(_lock);
  ReapLocked(finished);
  return static_cast<int>(_workers.size());
}

TQXTCFileTransfer::TQXTCFileTransfer(TPrivate) {
  // Both limits are process-wide variables, so creating an engine sets them back to 60000 and 1
  // for every engine in the process.
  FT_ChunkSize.store(60000);
  FT_MaxFilesInTransfer.store(1);
  ResetInfo();
  _tempFileDir = QDir::tempPath() + QStringLiteral("/CorvaneRemoteTemp/");
  _tempPath = _tempFileDir;
  _version = UT_GetAppVersion();
}

TQXTCFileTransfer::~TQXTCFileTransfer() {
  _StopTransfer.store(true);
  // Shutdown must come before the registries are cleared: it walks them to set the stop flag of
  // each record, and a worker whose record was already gone from them would not be told to stop.
  Shutdown();
  _RequestFile.Clear();
  _FilesInQueue.Clear();
}

// The order matters. The flag makes RunWorker refuse new work, and the signal frees workers
// waiting for the main thread, which would otherwise never end if the main thread is the one
// joining them. The chunk queue and scheduler are closed before the workers are joined. The
// destructor calls this again after an explicit call, so every step has to bear being repeated.
void TQXTCFileTransfer::Shutdown() {
  _shutdown.store(true);
  _shutdownSignal->Stop();
  // Chunks still queued are dropped; the one in hand completes (at once when this runs on the
  // chunk worker itself: its chunk held the last reference).
  _chunks.Close(TOrderedQueue::TClose::Drop);
  // Called on the scheduler itself (its cycle held the last reference), the loop ends after
  // that cycle and the kit joins its thread.
  _scheduler.Stop();
  // Workers see their records' stop flags and the engine's shutdown within their next pass.
  for (const auto& r : _FilesInQueue.ToArray()) r->StopTransferFile();
  for (const auto& r : _RequestFile.ToArray()) r->StopTransferFile();
  _workers.JoinAll();
}

void TQXTCFileTransfer::SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) {
  std::lock_guard lock(_textLock);
  _DesktopControl = Value;
}

void TQXTCFileTransfer::SetSecureSender(const std::weak_ptr<ISecureSender>& Value) {
  std::lock_guard lock(_textLock);
  _sender = Value;
}

std::shared_ptr<ISecureSender> TQXTCFileTransfer::Sender() {
  std::lock_guard lock(_textLock);
  return _sender.lock();
}

QString TQXTCFileTransfer::LogPath() const {
  std::lock_guard lock(_textLock);
  return _LogPath;
}

// Affects only logs not yet opened, since SetLogActive creates each log once. The path is joined
// to the file name as it stands, so it needs its own trailing separator: "D:/logs" would give
// "D:/logsQXTC_FileTr".
void TQXTCFileTransfer::SetLogPath(const QString& Value) {
  std::lock_guard lock(_textLock);
  _LogPath = Value;
}

QString TQXTCFileTransfer::TempPath() const {
  std::lock_guard lock(_textLock);
  return _tempPath;
}

void TQXTCFileTransfer::SetTempPath(const QString& Value) {
  std::lock_guard lock(_textLock);
  // Keeps the rule that the stored path ends in a slash, so names can be appended directly:
  // "C:/Tmp" becomes "C:/Tmp/", and an empty value becomes "/".
  _tempPath = Value.endsWith(QLatin1Char('/')) ? Value : Value + QLatin1Char('/');
}

void TQXTCFileTransfer::SetMainThreadPost(TMainThreadPost Post) {
  std::lock_guard lock(_textLock);
  _post = std::move(Post);
}

// Switching off only lowers the flag; the log objects stay and are used again when it is switched
// back on. The shared log is created once, in the folder of the first engine that switches its log
// on.
void TQXTCFileTransfer::SetLogActive(bool Value) {
  std::lock_guard lock(_textLock);
  _LogActive.store(Value);
  if (!Value) return;
  if (!_logControl)
    _logControl = std::make_unique<TTxtFileLog>(_LogPath + QStringLiteral("QXTC_FileTr"), QStringLiteral(".log"), true);
  std::lock_guard shared(g_sharedLogLock);
  if (!g_sharedLog)
    g_sharedLog = std::make_shared<TTxtFileLog>(_LogPath + QStringLiteral("TControlPC"), QStringLiteral(".log"), true);
}

// Errors are written whenever the log is active, other lines only with debug on as well. The flags
// are read before the lock, so a silent log costs little. Never call this while holding _textLock:
// the mutex isn't recursive and the thread would block itself.
void TQXTCFileTransfer::WriteLog(const QString& msg, bool Error) {
  if (!_LogActive.load() || !(Error || _debugOn.load())) return;
  std::lock_guard lock(_textLock);
  if (_logControl) _logControl->Log(msg);
}

void TQXTCFileTransfer::LogToSession(const QString& Line, bool Error) {
  if (const auto dc = GetDesktopControl())
    dc->WriteLog(Line, Error, false);
  else
    WriteLog(Line, Error);
}

// Also lowers the stop flag and empties the waiting list. The two registries and _numFileInQueue
// are left alone, so records already in transfer survive a reset.
void TQXTCFileTransfer::ResetInfo() {
  _BytesSended.store(0);
  _BytesReceived.store(0);
  _TotalBytesToSend.store(0);
  _TotalBytesToReceive.store(0);
  _TotalFileToSend.store(0);
  _TotalFileToReceive.store(0);
  _StopTransfer.store(false);
  _PreparingQueue.store(false);
  _listFiles.Clear();
}

bool TQXTCFileTransfer::OnMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Picks the first route that applies: the injected post function, even on the main thread; a
// direct call when already on the main thread or when there is no application object; then a
// queued or a waited-for post. On the direct route fn has run before this returns, even with Wait
// false.
void TQXTCFileTransfer::Post(std::function<void()> fn, bool Wait) {
  TMainThreadPost post;
  {
    std::lock_guard lock(_textLock);
    // Copied under the lock and called outside it. The posted function may run at once and take
    // _textLock itself, as the one from SyncOnFileComplete does through WriteLog, which would
    // deadlock if the lock were still held.
    post = _post;
  }
  if (post) {
    post(std::move(fn), Wait);
    return;
  }
  auto* app = QCoreApplication::instance();
  if (!app || OnMainThread()) {
    fn();
    return;
  }
  if (!Wait) {
    UN_RunOnMainThread(app, QStringLiteral("TQXTCFileTransfer.Post"), std::move(fn));
    return;
  }
  // Waits for the main thread, but never past the engine's shutdown, which the main thread
  // may be running while it joins this worker.
  UN_RunOnMainThreadAndWaitUnless(app, QStringLiteral("TQXTCFileTransfer.Post"), std::move(fn), _shutdownSignal);
}

// False means fn was dropped and won't run later. The test is only a shortcut: if shutdown begins
// just after it, the worker group's own closed flag still settles whether the thread starts.
bool TQXTCFileTransfer::RunWorker(std::function<void()> fn) {
  if (_shutdown.load()) return false;
  return _workers.Start(std::move(fn));
}

// Any letter other than kC and kH gives null, which FindFor treats as "no such record", so an
// unknown caller letter from a command ends there.
TFilesControl* TQXTCFileTransfer::ReceivingList(QChar CallerType) {
  if (CallerType == kC) return &_FilesInQueue;
  if (CallerType == kH) return &_RequestFile;
  return nullptr;
}

TFilesControl* TQXTCFileTransfer::SendingList(QChar CallerType) {
  if (CallerType == kC) return &_RequestFile;
  if (CallerType == kH) return &_FilesInQueue;
  return nullptr;
}

// Unlike the list lookups above, these two have no null case: every letter other than kC is taken
// as kH.
QChar TQXTCFileTransfer::ReceivingListType(QChar CallerType) { return CallerType == kC ? kQ : kR; }
QChar TQXTCFileTransfer::SendingListType(QChar CallerType) { return CallerType == kC ? kR : kQ; }

// Ties a transfer to its peer: a record that belongs to someone else looks to the caller like a
// missing one. An empty idPeer skips that check, so code acting on a peer's command must pass the
// peer's id. The refusal is logged as an error and so doesn't depend on debug being on.
TQXTCFileTransfer::Ref TQXTCFileTransfer::FindFor(TFilesControl* List, const QString& idFile, const QString& idPeer,
                                                  const char* Origin) {
  if (!List) return nullptr;
  Ref rec = List->TryGet(idFile);
  if (!rec) return nullptr;
  if (!idPeer.isEmpty() && rec->GetIdPeer() != idPeer) {
    WriteLog(QLatin1Char('[') + QLatin1String(Origin) + QStringLiteral("] refused: ") + idFile +
                 QStringLiteral(" belongs to another peer, not ") + idPeer,
             true);
    return nullptr;
  }
  return rec;
}

int TQXTCFileTransfer::TransfersWith(const TFilesControl& List, const QString& idPeer, TTRansferType Type) {
  int n = 0;
  for (const Ref& r : List.ToArray()) n += r->GetIdPeer() == idPeer && r->GetTransferType() == Type ? 1 : 0;
  return n;
}

// Null also when the session engine is gone, so callers have to test the result before using it.
TPeerRef TQXTCFileTransfer::PeerOf(const QString& idPeer) {
  auto dc = GetDesktopControl();
  return dc ? dc->GetPeer(idPeer) : nullptr;
}

void TQXTCFileTransfer::RememberOffer(const QString& idPeer, const QString& idFile, const QString& Path) {
  if (idPeer.isEmpty() || idFile.isEmpty()) return;
  std::lock_guard lock(_offersLock);
  // An offer made again replaces the earlier one and becomes the newest. It is removed before the
  // count, so with 256 open, repeating one of them leaves 255 and pushes nothing out, while a new
  // id finds 256 and drops the oldest.
  std::erase_if(_offers, [&](const TOffer& o) { return o.Peer == idPeer && o.Id == idFile; });
  const auto ofPeer = std::count_if(_offers.begin(), _offers.end(), [&](const TOffer& o) { return o.Peer == idPeer; });
  if (ofPeer >= kMaxOffersPerPeer) {
    // New offers go to the back, so the first match is this peer's oldest. Removing one is enough
    // because each call adds one, and offers to other peers are not touched.
    const auto oldest =
        std::find_if(_offers.begin(), _offers.end(), [&](const TOffer& o) { return o.Peer == idPeer; });
    if (oldest != _offers.end()) _offers.erase(oldest);
  }
  _offers.push_back({idPeer, idFile, Path});
}

// Peer, id and path must all match. The path is compared exactly, including case, so it has to be
// the same string that was given to RememberOffer.
bool TQXTCFileTransfer::IsOffered(const QString& idPeer, const QString& idFile, const QString& Path) {
  std::lock_guard lock(_offersLock);
  return std::any_of(_offers.begin(), _offers.end(), [&](const TOffer& o) {
    return o.Peer == idPeer && o.Id == idFile && o.Path == Path;
  });
}

int TQXTCFileTransfer::OpenOffers() {
  std::lock_guard lock(_offersLock);
  return static_cast<int>(_offers.size());
}

void TQXTCFileTransfer::DropOffer(const QString& idPeer, const QString& idFile) {
  std::lock_guard lock(_offersLock);
  std::erase_if(_offers, [&](const TOffer& o) { return o.Peer == idPeer && o.Id == idFile; });
}

void TQXTCFileTransfer::DropAllOffers() {
  std::lock_guard lock(_offersLock);
  _offers.clear();
}

// Works in steps so that the session engine is never called with _offersLock held: the distinct
// peers are collected under the lock, their status is asked without it, and the lock is taken
// again to erase.
void TQXTCFileTransfer::DropOffersOfGonePeers() {
  QStringList peers;
  {
    std::lock_guard lock(_offersLock);
    for (const TOffer& o : _offers)
      if (!peers.contains(o.Peer)) peers << o.Peer;
  }
  for (const QString& id : peers) {
    const TPeerRef peer = PeerOf(id);
    // An unknown peer counts as closed. When the session engine itself is gone, every peer is
    // unknown and all the collected peers lose their offers; a peer in any state other than closed
    // or failed keeps them.
    const auto st = peer ? peer->GetConnectionStatus() : TPeerConnectionStatus::pcCLOSED;
    if (st != TPeerConnectionStatus::pcCLOSED && st != TPeerConnectionStatus::pcFAILED) continue;
    std::lock_guard lock(_offersLock);
    std::erase_if(_offers, [&](const TOffer& o) { return o.Peer == id; });
  }
}

bool TQXTCFileTransfer::PeerJson(const QString& idPeer) {
  auto dc = GetDesktopControl();
  return dc && dc->PeerAcceptJSON(idPeer);
}

bool TQXTCFileTransfer::SendText(const QString& idPeer, const QString& Text) {
  auto sender = Sender();
  // Nothing is kept for a later try: without a sender the text is dropped, and the caller learns
  // it only from the false result.
  if (!sender) return false;
  std::uint64_t none = 0;
  return sender->SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, Text, none, false, QByteArray(), 3000);
}

bool TQXTCFileTransfer::SendPacket(const QString& idPeer, std::uint64_t& Channel, bool Create,
                                   const QByteArray& Packet) {
  auto sender = Sender();
  if (!sender) return false;
  return sender->SecureSendPackToPeer(idPeer, TPackType::PkT_FileChunk, QString(), Channel, Create, Packet, 3000);
}

// The temp path, the log switches and the shared log are read at this moment, so later changes to
// the settings don't reach parameters already made. Log may be null if no engine has switched its
// log on.
TFileControlParams TQXTCFileTransfer::RecordParams(bool CheckSum, bool OnFileTransfer, bool OnClipboard, int ChunkSize,
                                                   const QString& OwnId, const QString& FileName, const QString& idPeer,
                                                   const QString& DeviceSource, const QString& DestPath) {
  TFileControlParams p;
  p.CalculateCheckSum = CheckSum;
  p.OnFileTransfer = OnFileTransfer;
  p.OnClipboard = OnClipboard;
  p.ChunkSize = ChunkSize;
  p.IdDesktopControl = OwnId;
  p.FileName = FileName;
  p.IdFromTo = idPeer;
  p.TempPath = TempPath();
  p.DeviceSource = DeviceSource;
  p.DestPath = DestPath;
  p.LogActive = _LogActive.load();
  p.DebugOn = _debugOn.load();
  p.Log = FT_SharedRecordLog();
  return p;
}

// Gives an empty string when the peer is unknown or meets neither condition below, otherwise
// "NCOMP" for the listed types and "ZLIB" for the rest. "photo.jpg" yields ".JPG" and so "NCOMP",
// "a.tar.gz" is judged by ".GZ" alone, and "README" has no extension and gets "ZLIB".
QString TQXTCFileTransfer::CompressionFor(const QString& FileName, const QString& idDest) {
  auto peer = PeerOf(idDest);
  if (!peer) return QString();
  const bool isNew = peer->GetFullversionRemote() >= 40301002 && peer->GetDevice() == QLatin1String("PC");
  if (!isNew && !peer->GetAllowJSONFileTransfer()) return QString();
  const QString name = FileNamePart(FileName);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot >= 0 ? name.mid(dot).toUpper() : QString();
  return CompressedTypes().contains(ext) ? QStringLiteral("NCOMP") : QStringLiteral("ZLIB");
}

// Pattern of the Sync methods: the arguments are copied into the closure, which may run after the
// caller has returned, and the engine is held weakly, so an event still queued when the engine
// goes is dropped. Queue is the reverse of Post's Wait.
void TQXTCFileTransfer::SyncOnAddFileToList(const QString& idFile, const QString& idHost, std::int64_t fileSize,
                                            const QString& FileName, const QString& DestPath,
                                            TTRansferType TransferType, bool OnFileTransfer, bool Queue) {
  if (!OnFileTransfer) return;
  auto weak = Weak();
  Post(
      [=] {
        auto self = weak.lock();
        if (self && self->OnAddFileToList) self->OnAddFileToList(idFile, idHost, fileSize, FileName, DestPath, TransferType);
      },
      !Queue);
}

void TQXTCFileTransfer::SyncOnFileComplete(const QString& idFile, const QString& idHost, std::int64_t fileSize,
                                           const QString& FileName, int FileAttributes,
                                           TQXTCFileTrasnferStatus FileStatus, int Attempt, bool OnFileTransfer,
                                           bool Queue) {
  // The handler is tested here to save a needless post and again inside the closure, since it may
  // have been cleared by the time that runs.
  if (!OnFileTransfer || !OnFileComplete) return;
  auto weak = Weak();
  Post(
      [=] {
        auto self = weak.lock();
        if (!self || !self->OnFileComplete) return;
        self->WriteLog(QStringLiteral("[SyncOnFileComplete] ") + idFile, false);
        self->OnFileComplete(idFile, idHost, fileSize, FileName, FileAttributes, FileStatus, Attempt);
      },
      !Queue);
}

// Has no OnFileTransfer filter, unlike its neighbours: the flags for clipboard and drag and drop
// are passed on and the handler tells the cases apart.
void TQXTCFileTransfer::SyncOnHostEventFileTransfer(const QString& idFile, const QString& idHost,
                                                    std::int64_t fileSize, const QString& FileName,
                                                    const QString& DestPath, TTRansferType TransferType,
                                                    TQXTCFileTrasnferStatus FileStatus, std::int64_t BytesSended,
                                                    std::int64_t TotalBytesSendedOfFile, TFT_Event Event,
                                                    bool OnClipboard, bool DragAndDropFile, bool Queue) {
  if (!OnTrasnferFileHostEvent) {
    WriteLog(QStringLiteral("[TQXTCFileTransfer.SyncOnHostEventFileTransfer] : OnTrasnferFileHostEvent not assigned "),
             false);
    return;
  }
  auto weak = Weak();
  Post(
      [=] {
        auto self = weak.lock();
        if (self && self->OnTrasnferFileHostEvent)
          self->OnTrasnferFileHostEvent(idFile, idHost, fileSize, FileName, DestPath, TransferType, FileStatus,
                                        BytesSended, TotalBytesSendedOfFile, Event, OnClipboard, DragAndDropFile);
      },
      !Queue);
}

void TQXTCFileTransfer::SyncOnReceiveBytes(const QString& idFile, std::int64_t BytesReceived, std::int64_t fileSize,
                                           std::int64_t TotalTBytesReceivedOfFile, bool OnFileTransfer, bool Queue) {
  if (!OnFileTransfer) return;
  auto weak = Weak();
  Post(
      [=] {
        auto self = weak.lock();
        if (self && self->OnReceiveBytes) self->OnReceiveBytes(idFile, BytesReceived, fileSize, TotalTBytesReceivedOfFile);
      },
      !Queue);
}

// Reports progress through one of two events: OnSendBytes for a file in _FilesInQueue, or the host
// event for one in _RequestFile. The second is also tried when OnFileTransfer is true but
// OnSendBytes has no handler.
void TQXTCFileTransfer::SyncOnSendBytes(const QString& idFile, std::int64_t BytesSended, std::int64_t fileSize,
                                        std::int64_t TotalBytesSendedOfFile, bool OnFileTransfer, bool Queue,
                                        bool Sync) {
  auto weak = Weak();
  auto run = [=] {
    auto self = weak.lock();
    if (!self) return;
    if (OnFileTransfer && self->OnSendBytes) {
      // Looked up when the event runs, not when it was raised, so progress still queued for a file
      // since removed or stopped is not shown.
      Ref rec = self->_FilesInQueue.TryGet(idFile);
      if (rec && !rec->GetStopToTransferFile()) self->OnSendBytes(idFile, BytesSended, fileSize, TotalBytesSendedOfFile);
      return;
    }
    Ref rec = self->_RequestFile.TryGet(idFile);
    if (rec && self->OnTrasnferFileHostEvent)
      self->OnTrasnferFileHostEvent(rec->GetId(), rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(),
                                    rec->GetDestPath(), rec->GetTransferType(),
                                    TQXTCFileTrasnferStatus::FTS_Transferring, BytesSended, TotalBytesSendedOfFile,
                                    TFT_Event::TFT_Progress, rec->GetOnClipboard(), IsDragAndDrop(rec));
  };
  // With Sync false the handler runs at once on the calling thread, whichever that is, and Queue
  // has no effect.
  if (Sync)
    Post(run, !Queue);
  else
    run();
}

std::shared_ptr<IFileControl> TQXTCFileTransfer::TryGetFileInfo(QChar ListType, const QString& IdFile) {
  if (ListType == kQ) return _FilesInQueue.TryGet(IdFile);
  if (ListType == kR) return _RequestFile.TryGet(IdFile);
  return nullptr;
}

// Returns the removed record so that the caller can still finish with it; null for an unknown list
// letter. The owning peer is not checked here, so a caller acting for a peer has to do that first,
// as FindFor does.
std::shared_ptr<IFileControl> TQXTCFileTransfer::RemoveFileInfo(QChar ListType, const QString& IdFile) {
  if (ListType == kQ) {
    WriteLog(QStringLiteral("[RemoveFileInfo] _FilesInQueue.LockList "), false);
    return _FilesInQueue.RemoveById(IdFile);
  }
  if (ListType == kR) {
    WriteLog(QStringLiteral("[RemoveFileInfo] _RequestFile.LockList "), false);
    return _RequestFile.RemoveById(IdFile);
  }
  return nullptr;
}
