#include "QXTCFileTransfer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "QXTCFileListPackets.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCTTHReceiveFilesList.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"
#include "UN_GlobalFunctions.h"
#include "UN_TxtFileLog.h"
#include "WebrtcClientVcl.h"

namespace {

constexpr QChar kC = QLatin1Char('C');
constexpr QChar kH = QLatin1Char('H');
constexpr QChar kQ = QLatin1Char('Q');
constexpr QChar kR = QLatin1Char('R');

std::mutex g_sharedLogLock;
std::shared_ptr<TTxtFileLog> g_sharedLog;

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

bool IsDragAndDrop(const std::shared_ptr<IFileControl>& r) { return !r->GetOnFileTransfer() && !r->GetOnClipboard(); }

QString FileNamePart(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

// "yyyymmddhhnnss" in local time; a part that is not a number counts 0 (year) or 1.
std::optional<QDateTime> StampToLocal(const QString& s) {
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

const QStringList& CompressedTypes() {
  static const QStringList t = {".ZIP", ".ZIPX", ".GZ",  ".TAR", ".7Z",  ".TGZ", ".ZPAQ", ".XZ",  ".JPG", ".LZH",
                                ".BZ2", ".ACE",  ".UUE", ".JAR", ".RAR", ".ISO", ".CAB",  ".ARJ", ".MP4", ".AVI",
                                ".MP3", ".MOV",  ".FLV", ".F4V", ".SWF", ".MKV", ".WAV",  ".PDF"};
  return t;
}

}  // namespace

std::shared_ptr<TTxtFileLog> FT_SharedRecordLog() {
  std::lock_guard lock(g_sharedLogLock);
  return g_sharedLog;
}

// ---- TFTThreadGroup ---------------------------------------------------------------------------

bool TFTThreadGroup::Start(std::function<void()> fn) {
  std::vector<std::thread> finished;
  bool started = false;
  {
    std::lock_guard lock(_lock);
    ReapLocked(finished);
    if (!_closed) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      _workers.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                  try {
                                    fn();
                                  } catch (const std::exception& e) {
                                    GF_WriteLog(QStringLiteral("[TFTThreadGroup] EX ") + QString::fromUtf8(e.what()),
                                                true);
                                  } catch (...) {
                                    GF_WriteLog(QStringLiteral("[TFTThreadGroup] EX (unknown)"), true);
                                  }
                                  done->store(true);
                                }),
                                done});
      started = true;
    }
  }
  for (auto& t : finished) t.join();
  return started;
}

void TFTThreadGroup::ReapLocked(std::vector<std::thread>& out) {
  for (auto it = _workers.begin(); it != _workers.end();) {
    if (it->done->load()) {
      out.push_back(std::move(it->thread));
      it = _workers.erase(it);
    } else {
      ++it;
    }
  }
}

void TFTThreadGroup::JoinAll() {
  std::list<Worker> all;
  {
    std::lock_guard lock(_lock);
    _closed = true;
    all.swap(_workers);
  }
  for (auto& w : all) {
    if (!w.thread.joinable()) continue;
    if (w.thread.get_id() == std::this_thread::get_id())
      w.thread.detach();  // the last reference went on this worker; it ends right after
    else
      w.thread.join();
  }
}

int TFTThreadGroup::Running() {
  std::vector<std::thread> finished;
  int n = 0;
  {
    std::lock_guard lock(_lock);
    ReapLocked(finished);
    n = static_cast<int>(_workers.size());
  }
  for (auto& t : finished) t.join();
  return n;
}

// ---- Construction ---------------------------------------------------------------------------

TQXTCFileTransfer::TQXTCFileTransfer(TPrivate) {
  FT_ChunkSize.store(60000);
  FT_MaxFilesInTransfer.store(1);
  ResetInfo();
  _tempFileDir = QDir::tempPath() + QStringLiteral("/CorvaneRemoteTemp/");
  _tempPath = _tempFileDir;
  _version = UT_GetAppVersion();
}

std::shared_ptr<TQXTCFileTransfer> TQXTCFileTransfer::Create(bool StartScheduler) {
  auto engine = std::make_shared<TQXTCFileTransfer>(TPrivate{});
  if (StartScheduler) {
    std::weak_ptr<TQXTCFileTransfer> weak = engine;
    engine->_scheduler = std::thread([weak] {
      // Each cycle holds the engine only while it runs.
      for (;;) {
        {
          auto self = weak.lock();
          if (!self || self->_shutdown.load() || self->_terminateAllThread.load()) return;
          try {
            self->SchedulerCycle();
          } catch (const std::exception& e) {
            self->WriteLog(QStringLiteral("[TTHStartTransfer] EX ") + QString::fromUtf8(e.what()), true);
          } catch (...) {
            self->WriteLog(QStringLiteral("[TTHStartTransfer] EX (unknown)"), true);
          }
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        for (;;) {
          auto self = weak.lock();
          if (!self) return;
          std::unique_lock lock(self->_schedLock);
          if (self->_shutdown.load() || self->_terminateAllThread.load()) return;
          if (std::chrono::steady_clock::now() >= until) break;
          self->_schedWake.wait_for(lock, std::chrono::milliseconds(50));
        }
      }
    });
  }
  return engine;
}

TQXTCFileTransfer::~TQXTCFileTransfer() {
  _StopTransfer.store(true);
  Shutdown();
  _RequestFile.Clear();
  _FilesInQueue.Clear();
}

void TQXTCFileTransfer::Shutdown() {
  {
    std::lock_guard lock(_schedLock);
    _shutdown.store(true);
  }
  _schedWake.notify_all();
  if (_scheduler.joinable()) {
    if (_scheduler.get_id() == std::this_thread::get_id())
      _scheduler.detach();
    else
      _scheduler.join();
  }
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
  _tempPath = Value.endsWith(QLatin1Char('/')) ? Value : Value + QLatin1Char('/');
}

void TQXTCFileTransfer::SetMainThreadPost(TMainThreadPost Post) {
  std::lock_guard lock(_textLock);
  _post = std::move(Post);
}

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

void TQXTCFileTransfer::WriteLog(const QString& msg, bool Error) {
  if (!_LogActive.load() || !(Error || _debugOn.load())) return;
  std::lock_guard lock(_textLock);
  if (_logControl) _logControl->Log(msg);
}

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

// ---- Helpers --------------------------------------------------------------------------------

bool TQXTCFileTransfer::OnMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void TQXTCFileTransfer::Post(std::function<void()> fn, bool Wait) {
  TMainThreadPost post;
  {
    std::lock_guard lock(_textLock);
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
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    return;
  }
  // Waits for the main thread, but never past the engine's shutdown, which the main thread
  // may be running while it joins this worker.
  auto done = std::make_shared<std::promise<void>>();
  auto ready = done->get_future();
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn), done] {
        fn();
        done->set_value();
      },
      Qt::QueuedConnection);
  while (ready.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready && !_shutdown.load()) {
  }
}

bool TQXTCFileTransfer::RunWorker(std::function<void()> fn) {
  if (_shutdown.load()) return false;
  return _workers.Start(std::move(fn));
}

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
QChar TQXTCFileTransfer::ReceivingListType(QChar CallerType) { return CallerType == kC ? kQ : kR; }
QChar TQXTCFileTransfer::SendingListType(QChar CallerType) { return CallerType == kC ? kR : kQ; }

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

TPeerRef TQXTCFileTransfer::PeerOf(const QString& idPeer) {
  auto dc = GetDesktopControl();
  return dc ? dc->GetPeer(idPeer) : nullptr;
}

// ---- Offers ---------------------------------------------------------------------------------

void TQXTCFileTransfer::RememberOffer(const QString& idPeer, const QString& idFile, const QString& Path) {
  if (idPeer.isEmpty() || idFile.isEmpty()) return;
  std::lock_guard lock(_offersLock);
  std::erase_if(_offers, [&](const TOffer& o) { return o.Peer == idPeer && o.Id == idFile; });
  const auto ofPeer = std::count_if(_offers.begin(), _offers.end(), [&](const TOffer& o) { return o.Peer == idPeer; });
  if (ofPeer >= kMaxOffersPerPeer) {
    const auto oldest =
        std::find_if(_offers.begin(), _offers.end(), [&](const TOffer& o) { return o.Peer == idPeer; });
    if (oldest != _offers.end()) _offers.erase(oldest);
  }
  _offers.push_back({idPeer, idFile, Path});
}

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

void TQXTCFileTransfer::DropOffersOfGonePeers() {
  QStringList peers;
  {
    std::lock_guard lock(_offersLock);
    for (const TOffer& o : _offers)
      if (!peers.contains(o.Peer)) peers << o.Peer;
  }
  for (const QString& id : peers) {
    const TPeerRef peer = PeerOf(id);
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

// ---- Events ---------------------------------------------------------------------------------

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

void TQXTCFileTransfer::SyncOnSendBytes(const QString& idFile, std::int64_t BytesSended, std::int64_t fileSize,
                                        std::int64_t TotalBytesSendedOfFile, bool OnFileTransfer, bool Queue,
                                        bool Sync) {
  auto weak = Weak();
  auto run = [=] {
    auto self = weak.lock();
    if (!self) return;
    if (OnFileTransfer && self->OnSendBytes) {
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
  if (Sync)
    Post(run, !Queue);
  else
    run();
}

// ---- Waiting list (the preparations live in QXTCTTHPrepareToTransferFiles.cpp) --------------

void TQXTCFileTransfer::StartThreadPrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                                               const QString& DestPath, const QString& DeviceSource,
                                                               const QString& DeviceDest, bool OnFileTransfer,
                                                               bool Onclibpard) {
  StartThreadPrepareToTransferLocalFiles(std::vector<QString>(FilesList.begin(), FilesList.end()), idHost, DestPath,
                                         DeviceSource, DeviceDest, OnFileTransfer, Onclibpard);
}

void TQXTCFileTransfer::StartThreadPrepareToTransferLocalFiles(const std::vector<QString>& FilesList,
                                                               const QString& idHost, const QString& DestPath,
                                                               const QString& DeviceSource, const QString& DeviceDest,
                                                               bool OnFileTransfer, bool Onclibpard) {
  auto weak = Weak();
  RunWorker([=] {
    if (auto self = weak.lock())
      self->PrepareToTransferLocalFiles(FilesList, idHost, DestPath, DeviceSource, DeviceDest, OnFileTransfer,
                                        Onclibpard, 1);
  });
}

void TQXTCFileTransfer::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                               const QString& DestPath, const QString& DeviceType,
                                                               bool OnFileTransfer, bool OnClipboard) {
  auto weak = Weak();
  const std::vector<QString> files(FilesList.begin(), FilesList.end());
  RunWorker([=] {
    if (auto self = weak.lock())
      self->PrepareToRequestRemoteFiles(files, idHost, DestPath, DeviceType, OnFileTransfer, OnClipboard, 1);
  });
}

// ---- Scheduler ------------------------------------------------------------------------------

void TQXTCFileTransfer::SchedulerCycle() {
  ExpireSilentPushes();
  const auto waiting = _listFiles.ToArray();
  if (waiting.empty() || _terminateAllThread.load()) return;
  const auto& e = waiting.front();
  if (!(_numFileInQueue.load() < FT_MaxFilesInTransfer.load() || e->GetOnClipboard())) return;
  const QString id = e->GetID();
  _listFiles.RemoveById(id);
  QString kind;
  if (e->GetOnClipboard()) kind = QStringLiteral(" CLipboard");
  if (e->GetOnFileTransfer()) kind += QStringLiteral(" FileTrasnfer");
  switch (e->GetTransferType()) {
    case TTRansferType::TTSend:
      _numFileInQueue.fetch_add(1);
      SendFile(e->GetHost(), e->GetFileName(), e->GetDestPath(), e->GetSize(), e->GetAttempt(), e->GetOnFileTransfer(),
               e->GetOnClipboard());
      WriteLog(QStringLiteral("[TTHStartTransfer] Added file to queue (send ") + QString::number(_numFileInQueue.load()) +
                   QStringLiteral(")") + id + QLatin1Char(' ') + e->GetFileName() + QStringLiteral(" A: ") +
                   QString::number(e->GetAttempt()) + kind,
               false);
      break;
    case TTRansferType::TTReceive:
      _numFileInQueue.fetch_add(1);
      RequestFile(FT_ChunkSize.load(), e->GetHost(), e->GetFileName(), e->GetSize(), e->GetDestPath(), e->GetAttempt(),
                  kC, e->GetDeviceSource(), e->GetDeviceDest(), e->GetOnFileTransfer(), e->GetOnClipboard());
      WriteLog(QStringLiteral("[TTHStartTransfer] Added file to queue (receive ") +
                   QString::number(_numFileInQueue.load()) + QStringLiteral(") ") + id + QLatin1Char(' ') +
                   e->GetFileName() + QStringLiteral(" A: ") + QString::number(e->GetAttempt()) + kind,
               false);
      break;
    default: break;
  }
}

void TQXTCFileTransfer::ExpireSilentPushes() {
  const std::int64_t limit = _pushSilenceMs.load();
  const std::int64_t now = FT_NowMs();
  DropOffersOfGonePeers();
  // A transfer whose peer has gone can never end otherwise; it would hold the queue.
  for (const QChar list : {kQ, kR}) {
    for (const Ref& r : (list == kQ ? _FilesInQueue : _RequestFile).ToArray()) {
      TPeerRef peer = PeerOf(r->GetIdPeer());
      const auto st = peer ? peer->GetConnectionStatus() : TPeerConnectionStatus::pcCLOSED;
      if (st != TPeerConnectionStatus::pcCLOSED && st != TPeerConnectionStatus::pcFAILED) continue;
      const bool sending = r->GetTransferType() == TTRansferType::TTSend;
      const QChar role = list == kQ ? (sending ? kH : kC) : (sending ? kC : kH);
      WriteLog(QStringLiteral("[TTHStartTransfer] peer of ") + r->GetId() + QStringLiteral(" gone"), true);
      r->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
      DeleteFileFromList(r->GetId(), TQXTCFileTrasnferStatus::FTS_FileError, list, role);
    }
  }
  for (QChar caller : {kC, kH}) {
    for (const Ref& r : ReceivingList(caller)->ToArray()) {
      if (r->GetTransferType() != TTRansferType::TTReceive || r->GetCompression().isEmpty()) continue;
      if (r->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring) continue;
      if (now - r->GetLastTimeData() <= limit) continue;
      FailReceive(r, caller, QStringLiteral("sender silent for ") + QString::number(now - r->GetLastTimeData()) +
                                 QStringLiteral(" ms"));
    }
  }
}

// ---- Starting a file ------------------------------------------------------------------------

void TQXTCFileTransfer::SendFile(const QString& idDest, const QString& FileName, const QString& DestPath,
                                 std::int64_t FileSize, int Attempt, bool OnFileTrasfer, bool OnClipboard) {
  try {
    const QString msg = FT_Cmd_ReceiveFile(PeerJson(idDest), FileName, DestPath, Attempt, FT_ChunkSize.load(), FileSize,
                                           OnFileTrasfer, OnClipboard);
    WriteLog(QStringLiteral("[TQXTCFileTransfer.SendFile]: ") + msg, false);
    // The peer names the file by the id it makes of the offer, the same as this one.
    const QString id = UT_MakeFileId(FileName, idDest, GetDesktopControl() ? GetDesktopControl()->GetID() : QString(),
                                     DestPath, QStringLiteral("PC"));
    RememberOffer(idDest, id, FileName);
    if (!SendText(idDest, msg)) {
      WriteLog(QStringLiteral("[TQXTCFileTransfer.SendFile]:SecureSendPackToPeer fails "), true);
      DropOffer(idDest, id);
      // The offer never left: its slot goes back, or the queue would wait for ever.
      int n = _numFileInQueue.load();
      while (n > 0 && !_numFileInQueue.compare_exchange_weak(n, n - 1)) {
      }
      SyncOnFileComplete(id, idDest, FileSize, FileName, 0, TQXTCFileTrasnferStatus::FTS_FileError, Attempt,
                         OnFileTrasfer, true);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TQXTCFileTransfer.SendFile]:EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TQXTCFileTransfer::RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FSize,
                                    const QString& DestPath, int Attempt, QChar CallerType,
                                    const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer,
                                    bool OnClipboard) {
  try {
    auto dc = GetDesktopControl();
    if (!dc) return;
    const bool json = PeerJson(idDest);
    if (CallerType == kH) {
      // Files a peer sends here are bounded: every one holds folders, a file and a worker.
      const QString id = UT_MakeFileId(FileName, idDest, dc->GetID(), DestPath, DeviceDest);
      const Ref same = _RequestFile.TryGet(id);
      if (!(same && same->GetIdPeer() == idDest) &&
          TransfersWith(_RequestFile, idDest, TTRansferType::TTReceive) >= kMaxTransfersPerPeer) {
        WriteLog(QStringLiteral("[RequestFile] refused: ") + QString::number(kMaxTransfersPerPeer) +
                     QStringLiteral(" files of ") + idDest + QStringLiteral(" in transfer"),
                 true);
        SendText(idDest, FT_Cmd_FileLocked(json, id, OnFileTransfer, FSize));
        return;
      }
    }
    QString dest = DestPath;
    if (!OnClipboard && !dest.endsWith(QLatin1Char('/')) && !dest.endsWith(QLatin1Char('\\')))
      dest += QLatin1Char('/');
    const QString safeFolder = FT_SafeFolder(dest);
    const bool newFolder = !safeFolder.isEmpty() && !QFileInfo(safeFolder).isDir();
    if (!json) WriteLog(QStringLiteral("[RequestFile]: TFileControl.Create with checksum"), false);
    TFileControlParams p;
    p.CalculateCheckSum = !json;
    p.OnFileTransfer = OnFileTransfer;
    p.OnClipboard = OnClipboard;
    p.ChunkSize = LungChunk;
    p.IdDesktopControl = dc->GetID();
    p.FileName = FileName;
    p.IdFromTo = idDest;
    p.TempPath = TempPath();
    p.DeviceSource = DeviceSource;
    p.DeviceDest = DeviceDest;
    p.DestPath = DestPath;
    p.Local = false;
    p.FileSize = FSize;
    p.LogActive = _LogActive.load();
    p.DebugOn = _debugOn.load();
    p.Log = FT_SharedRecordLog();
    auto rec = std::make_shared<TFileControl>(p);
    rec->SetTransferAttempts(Attempt);
    WriteLog(QStringLiteral("[RequestFile] LiveCount after Create: ") + QString::number(FileControlLiveCount.load()),
             false);
    const QString id = rec->GetId();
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
    rec->SetCompression(compression);
    if (CallerType == kH) {
      SyncOnHostEventFileTransfer(id, idDest, FSize, rec->GetFileName(), DestPath, TTRansferType::TTReceive,
                                  TQXTCFileTrasnferStatus::FTS_Verifying, 0, 0, TFT_Event::TFT_Add, OnClipboard,
                                  !OnFileTransfer && !OnClipboard, true);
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

void TQXTCFileTransfer::SendFileInfo(int LungChunk, const QString& idDest, const QString& FileName,
                                     const QString& idFile, const QString& DestPath, QChar CallerType,
                                     bool OnFileTransfer, bool OnClipboard, const QString& DeviceSource,
                                     const QString& Compression, int Attempt) {
  try {
    auto dc = GetDesktopControl();
    if (!dc) return;
    const bool json = PeerJson(idDest);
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
    if (modified.isValid())
      lastWrite = modified.toLocalTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    else
      WriteLog(QStringLiteral("[SendFileInfo]: GetLastWriteTime ") + FileName + QStringLiteral(" EX "), false);
    _Active.store(true);
    TFileControlParams p;
    p.CalculateCheckSum = !json;
    p.OnFileTransfer = OnFileTransfer;
    p.OnClipboard = OnClipboard;
    p.ChunkSize = LungChunk;
    p.IdDesktopControl = dc->GetID();
    p.FileName = FileName;
    p.IdFromTo = idDest;
    p.TempPath = TempPath();
    p.DeviceSource = DeviceSource;
    p.DeviceDest = DestPath.contains(QLatin1Char('/')) ? QStringLiteral("MAC") : QStringLiteral("PC");
    p.Id = idFile;
    p.DestPath = DestPath;
    p.Local = true;
    p.LogActive = _LogActive.load();
    p.DebugOn = _debugOn.load();
    p.Log = FT_SharedRecordLog();
    if (json) WriteLog(QStringLiteral("[SendFileInfo]: TFileControl.Create without checksum"), false);
    auto rec = std::make_shared<TFileControl>(p);
    WriteLog(QStringLiteral("[RequestFile] LiveCount after Create: ") + QString::number(FileControlLiveCount.load()),
             false);
    if (!Compression.isEmpty()) rec->SetCompression(Compression);
    if (!lastWrite.isEmpty()) rec->SetLastWriteTime(lastWrite);
    rec->SetTransferAttempts(Attempt);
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
    SendText(idDest, FT_Cmd_InfoFile(json, CallerType, idFile, rec->GetTotalChunks(), rec->GetChecksum(),
                                     std::max<std::int64_t>(rec->GetSize(), 0), rec->GetLastChunkSize(),
                                     rec->GetFileLocked(), rec->GetAttr(), OnFileTransfer, lastWrite, Compression));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendFileInfo]:EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TQXTCFileTransfer::StartRequestChunks(const QString& idHost, const QString& idFile, int TotalChunks,
                                           const QString& Chechsum, std::int64_t FSize, int FAttr,
                                           const QString& sLastWrite, QChar CallerType, const QString& Compression) {
  try {
    Ref rec = FindFor(ReceivingList(CallerType), idFile, idHost, "StartRequestChunks");
    if (!rec) {
      WriteLog(QStringLiteral("[ StartRequestChunks] er ") + idFile + QStringLiteral(" not found "), false);
      return;
    }
    if (rec->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring) return;
    // The sender echoes the mode this side asked for; any other mode is refused.
    if (Compression != rec->GetCompression()) {
      FailReceive(rec, CallerType, QStringLiteral("compression ") + Compression + QStringLiteral(" not asked for"));
      return;
    }
    // Size and chunk count must agree with the record's chunk size before either is kept.
    int lastChunk = 0;
    const std::int64_t expected =
        FSize <= 0 ? 1 : UT_CalcChunkCount(std::max(rec->GetChunkSize(), 1), FSize, lastChunk);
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

// ---- Pull -----------------------------------------------------------------------------------

QString TQXTCFileTransfer::getChecksum10(const std::shared_ptr<IFileControl>& FileControl, int NumChunk) {
  try {
    if (!FileControl) return QString();
    if (!(FileControl->GetFileExist() || FileControl->GetTempFileExist())) return QString();
    if (FileControl->GetSize() <= std::int64_t{10} * FT_ChunkSize.load()) return QString();
    if (!(NumChunk == 1 || (NumChunk - 1) % 10 == 0)) return QString();
    return FileControl->GetChechsumSet(NumChunk);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[getChecksum10] ex: ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

void TQXTCFileTransfer::ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) {
  if (OnMainThread()) {
    auto weak = Weak();
    RunWorker([=] {
      if (auto self = weak.lock()) self->ReqFileChunk(idDest, idFile, CallerType, NumChunk);
    });
    return;
  }
  Ref rec = FindFor(ReceivingList(CallerType), idFile, idDest, "ReqFileChunk");
  if (!rec) return;
  FillPullWindow(idDest, idFile, CallerType, rec, NumChunk);
}

std::shared_ptr<TQXTCFileTransfer::TPullWindow> TQXTCFileTransfer::PullWindowOf(const Ref& rec, int From) {
  std::lock_guard lock(_pullsLock);
  auto& slot = _pulls[rec.get()];
  if (!slot || slot->record.lock() != rec) {
    slot = std::make_shared<TPullWindow>();
    slot->record = rec;
    slot->next = std::max(From, 1);
    // Windows of records that have gone meanwhile.
    std::erase_if(_pulls, [](const auto& e) { return e.second && e.second->record.expired(); });
  }
  return slot;
}

void TQXTCFileTransfer::FillPullWindow(const QString& idDest, const QString& idFile, QChar CallerType, const Ref& rec,
                                       int From) {
  const auto w = PullWindowOf(rec, From);
  std::vector<std::pair<int, QString>> ask;
  bool watch = false;
  {
    std::lock_guard lock(w->lock);
    std::erase_if(w->asked, [&](const auto& e) { return rec->IsChunkReceived(e.first); });
    if (w->group != 0 && rec->IsChunkReceived(w->group)) w->group = 0;
    const int total = rec->GetTotalChunks();
    const auto room = static_cast<size_t>(std::max(FT_PullWindow.load(), 1));
    const std::int64_t now = FT_NowMs();
    while (w->group == 0 && w->asked.size() < room && w->next <= total) {
      const int n = w->next++;
      if (rec->IsChunkReceived(n)) continue;  // a group taken from the local data
      QString sum = getChecksum10(rec, n);
      if (!sum.isEmpty()) w->group = n;
      w->asked[n] = TPullRequest{sum, true, false, 0, now, now};
      ask.emplace_back(n, std::move(sum));
    }
    watch = !ask.empty() && !w->watched;
    if (watch) w->watched = true;
  }
  SendPullRequests(idDest, idFile, CallerType, rec, w, ask, watch);
}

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
  const bool started = RunWorker([weak, idDest, idFile, CallerType, w] {
    if (auto self = weak.lock()) self->WatchPullRequests(idDest, idFile, CallerType, w);
  });
  if (!started) {
    std::lock_guard lock(w->lock);
    w->watched = false;
  }
}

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
      if (!rec || rec != w->record.lock() || rec->GetStopToTransferFile() ||
          st != TQXTCFileTrasnferStatus::FTS_Transferring) {
        w->watched = false;
        return;
      }
      std::erase_if(w->asked, [&](const auto& e) { return rec->IsChunkReceived(e.first); });
      if (w->asked.empty()) {
        w->watched = false;
        return;
      }
      const int head = w->asked.begin()->first;
      const std::int64_t now = FT_NowMs();
      for (auto& [n, r] : w->asked) {
        if (r.pending) continue;
        // The chunks asked for before this one come first on the sender's ordered channel: a
        // request that has left is not late while one of them is still awaited.
        if (n != head && r.sent) {
          r.start = r.requestStart = now;
          continue;
        }
        if (!peer) {
          WriteLog(tag + QStringLiteral(": THPeer ") + idDest + QStringLiteral(" not found"), false);
          lost = n;
          break;
        }
        if (now - r.start > 7000) {
          lost = n;
          break;
        }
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
      bytes = -static_cast<std::int64_t>(length);
    } else {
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

// ---- Push -----------------------------------------------------------------------------------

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
  QByteArray header = FT_MakeChunkHeader(CallerType, idFile, 0, 0);
  bool abort = false;
  QString last;
  std::int64_t limit = 0, high = 0;
  auto marks = [&] {
    high = std::max<std::int64_t>(2 * static_cast<std::int64_t>(C), 131072);
    if (limit > 0) high = std::min<std::int64_t>(high, limit - 8192);
    if (high < C) high = C;
  };
  auto stats = [&](std::uint64_t dcHandle) { return sender && sender->DataChannelQueueLimit(dcHandle, limit); };
  auto waitOrStop = [&](int ms) {
    const std::int64_t until = FT_NowMs() + ms;
    while (FT_NowMs() < until && !rec->GetStopToTransferFile() && !_shutdown.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, ms)));
  };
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
      last = idFile + QStringLiteral(" GetChunk ") + QString::number(n);
      QByteArray buffer;
      int uncompressed = 0;
      QString error;
      const int length = rec->GetChunk(buffer, n, uncompressed, error, QString(), rec->GetCompression());
      if (length < 1) {
        WriteLog(tag + QLatin1Char(' ') + idFile + QStringLiteral(" ERR ilData=") + QString::number(length) +
                     QStringLiteral(" ERR: ") + error,
                 true);
        OnSendCompleteFileError(idFile, idDest, CallerType, QStringLiteral("Data not read ERR:") + error);
        return;
      }
      if (DataChannel != 0 && sender) {
        const std::int64_t begin = FT_NowMs();
        int pause = 1;
        for (;;) {
          const std::int64_t buffered = sender->DataChannelBufferedAmount(DataChannel);
          if (buffered < high) break;
          if (rec->GetStopToTransferFile() || _shutdown.load()) break;
          if (FT_NowMs() - begin > 30000) {
            WriteLog(tag + QStringLiteral(" TIMEOUT: Buffer stall detected at chunk ") + QString::number(n) +
                         QLatin1Char('/') + QString::number(total) + QStringLiteral(" (buffer=") +
                         QString::number(buffered) + QStringLiteral(", highWater=") + QString::number(high) +
                         QStringLiteral("). Connection may be blocked. Aborting transfer."),
                     true);
            abort = true;
            break;
          }
          waitOrStop(pause);
          pause = std::min(2 * pause, 50);
        }
      }
      if (abort) break;
      FT_SetChunkHeaderNumbers(header, n, length);
      QByteArray packet;
      packet.reserve(FT_ChunkHeaderSize + length);
      packet.append(header);
      packet.append(buffer.constData(), length);
      last = idFile + QStringLiteral(" Send pack ") + QString::number(n);
      const bool create = DataChannel == 0;
      if (create) WriteLog(tag + QStringLiteral(" Create Datachannel to Transfer file "), false);
      if (!SendPacket(idDest, DataChannel, create, packet)) {
        WriteLog(tag + QLatin1Char(' ') + idFile + QStringLiteral(" break: connection broken (") + idFile +
                     QStringLiteral(" Send pack ") + QString::number(n) + QLatin1Char(')'),
                 true);
        abort = true;
        break;
      }
      if (create && stats(DataChannel)) marks();
      sent += length;
      SyncOnSendBytes(idFile, length, rec->GetSize(), sent, true, true, true);
      if (rec->GetStopToTransferFile()) break;
    }
    WriteLog(tag + QLatin1Char(':') + idFile + QStringLiteral(" EXIT ") + QString::number(n) + QLatin1Char('/') +
                 QString::number(total) + QStringLiteral(" in ") + QString::number(FT_NowMs() - start) +
                 QStringLiteral(" ms"),
             false);
    if (abort) {
      WriteLog(tag + QStringLiteral(" Notifying error for cleanup: ") + idFile, false);
      OnSendCompleteFileError(idFile, idDest, CallerType, QStringLiteral("Connection broken or buffer stall"));
    }
  } catch (const std::exception& e) {
    WriteLog(tag + QStringLiteral("  EX ") + last + QStringLiteral(" : ") + QString::fromUtf8(e.what()), true);
    OnSendCompleteFileError(idFile, idDest, CallerType, QStringLiteral("EX:") + last);
  }
}

// ---- Receiving ------------------------------------------------------------------------------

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
    if (rec->IsChunkReceived(Chunk)) {
      WriteLog(QStringLiteral("[WriteFileChunk] Chunk ") + QString::number(Chunk) + QStringLiteral(" just received "),
               false);
      return false;
    }
    const std::int64_t now = FT_NowMs();
    if (rec->GetDateTineReceivePreviousChunk() != 0)
      rec->SetMSecToReceiveLastChunk(now - rec->GetDateTineReceivePreviousChunk());
    rec->SetDateTineReceivePreviousChunk(now);
    Compression = rec->GetCompression();
    const int written = rec->WriteChunk(Buff, Chunk, Compression);
    const bool emptyFile = rec->GetSize() == 0 && Chunk == 1 && Buff.isEmpty() && rec->IsChunkReceived(1);
    if (written < 1 && !emptyFile) {
      WriteLog(QStringLiteral("[WriteFileChunk] ") + idFile + QStringLiteral(" write 0 byte "), true);
      // A chunk that is not what its number must hold ends the file here and at the sender.
      FailReceive(rec, CallerType, QStringLiteral("chunk ") + QString::number(Chunk) + QStringLiteral(" refused"));
      return false;
    }
    _BytesReceived.fetch_add(written);
    const bool complete = rec->GetReceivedChunks() == rec->GetTotalChunks();
    const std::int64_t soFar = complete ? rec->GetSize()
                                        : static_cast<std::int64_t>(rec->GetReceivedChunks()) * rec->GetChunkSize();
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
  RunWorker([weak, rec, cCallerType] {
    if (auto self = weak.lock()) self->FinalizeFile(rec, cCallerType);
  });
  return TQXTCFileTrasnferStatus::FTS_Verifying;
}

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
      const bool readOnly = attr != 0 && (attr & 0x01) && rec->GetDeviceSource() == QLatin1String("PC");
      const QString stamp = rec->GetLastWriteTime();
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
  rec->ReleaseFile(true);
  if (ok) {
    WriteLog(QStringLiteral("[FinalizeFile]: ") + id + QStringLiteral(" Completed successfully."), false);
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
    if (rec->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring) return;
    rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_Verifying);
  }
  WriteLog(QStringLiteral("[Close0kFileTransfer]  FinalizeFile ") + idFile + QStringLiteral(" File "), false);
  FinalizeFile(rec, CallerType);
  WriteLog(QStringLiteral("[Close0kFileTransfer] ") + idFile + QStringLiteral(" File FinalizeFiled"), false);
}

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

bool TQXTCFileTransfer::IsVerifyEnded(const QString& idFile, QChar CallerType) {
  TFilesControl* list = SendingList(CallerType);
  return list && !list->Exists(idFile);
}

void TQXTCFileTransfer::VerifyIsEnded(const QString& idDest, const QString& idFile, QChar CallerType) {
  WriteLog(QStringLiteral("[VerifyIsEnded]: ") + idFile, false);
  Ref rec = FindFor(ReceivingList(CallerType), idFile, idDest, "VerifyIsEnded");
  TPeerRef peer = PeerOf(idDest);
  if (rec && peer) SendText(idDest, FT_Cmd_IsVerifyEnded(peer->GetAllowJSONFileTransfer(), CallerType, idFile));
}

// ---- Ends -----------------------------------------------------------------------------------

void TQXTCFileTransfer::FailReceive(const Ref& rec, QChar CallerType, const QString& Why) {
  if (!rec) return;
  {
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

std::shared_ptr<IFileControl> TQXTCFileTransfer::TryGetFileInfo(QChar ListType, const QString& IdFile) {
  if (ListType == kQ) return _FilesInQueue.TryGet(IdFile);
  if (ListType == kR) return _RequestFile.TryGet(IdFile);
  return nullptr;
}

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

void TQXTCFileTransfer::DeleteFileFromList(const QString& idFile, TQXTCFileTrasnferStatus FileStatus, QChar ListType,
                                           QChar Caller) {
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
    while (n > 0 && !_numFileInQueue.compare_exchange_weak(n, n - 1)) {
    }
  }
  try {
    TPeerRef peer = PeerOf(rec->GetIdPeer());
    if (peer) {
      if (const std::uint64_t dc = rec->GetDataChannel(); dc != 0) {
        peer->CloseDataChannel(dc);
        rec->SetDataChannel(0);
        WriteLog(QStringLiteral("[DeleteFileFromList] MEMDIAG DC closed"), false);
      }
      if (peer->GetPeerType() == TPeerType::TPType_Control) {
        WriteLog(QStringLiteral("[DeleteFileFromList] Host SyncOnHostEventFileTransfer ") + idFile, false);
        SyncOnHostEventFileTransfer(idFile, rec->GetIdPeer(), rec->GetSize(), rec->GetFileName(), rec->GetDestPath(),
                                    rec->GetTransferType(), FileStatus, 0, 0, TFT_Event::TFT_Complete,
                                    rec->GetOnClipboard(), IsDragAndDrop(rec), true);
      } else if (!rec->GetOnClipboard()) {
        WriteLog(QStringLiteral("[DeleteFileFromList] Control ") + idFile + QStringLiteral(" SyncOnFileComplete "), false);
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
  if (_FilesInQueue.Count() == 0 && _RequestFile.Count() == 0) {
    WriteLog(QStringLiteral("[DeleteFileFromList] All queues empty - clearing dictionaries to free memory"), false);
    _FilesInQueue.Clear();
    _RequestFile.Clear();
    if (_listFiles.Count() == 0) _listFiles.Clear();
    // Memory of large transfers goes back to the system.
    ::malloc_trim(0);
    WriteLog(QStringLiteral("[DeleteFileFromList] Memory trimmed - forced release to OS"), false);
  }
}

void TQXTCFileTransfer::StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) {
  if (OnMainThread()) {
    auto weak = Weak();
    RunWorker([=] {
      if (auto self = weak.lock()) self->StopTransferFileNow(idFile, ListType, Caller, false);
    });
    return;
  }
  StopTransferFileNow(idFile, ListType, Caller, false);
}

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
    role = host ? (sending ? kC : kH) : (sending ? kH : kC);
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

void TQXTCFileTransfer::UpdateFileTransferStats(const QString& idFile, QChar RQType, std::int64_t MSToReceiveChunk,
                                                std::int64_t CompressedPacketSize, std::int64_t BytesOfFileReceived) {
  std::unique_lock lock(_CS, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Ref rec = SendingList(RQType) ? SendingList(RQType)->TryGet(idFile) : nullptr;
  if (!rec || rec->GetId() != idFile) return;
  rec->SetMSecToReceiveLastChunk(MSToReceiveChunk);
  rec->SetSizeLastChunkSended(static_cast<int>(CompressedPacketSize));
  rec->SetBytesOfFileReceived(rec->GetBytesOfFileReceived() + BytesOfFileReceived);
}

// ---- The receive path -----------------------------------------------------------------------

bool TQXTCFileTransfer::HandlePeerCommand(const QString& idPeer, const QString& Text) {
  auto parsed = TFTMessage::Parse(Text);
  if (!parsed) return false;
  const TFTMessage& m = *parsed;
  const QString cmd = m.Command();
  const QString id = m.Text("FileId");
  const QChar caller = m.Caller();
  auto refuse = [&](const QString& why) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] refused ") + cmd + QStringLiteral(" from ") + idPeer +
                 QStringLiteral(": ") + why,
             true);
    return true;
  };
  try {
    TPeerRef peer = PeerOf(idPeer);
    const QString device = peer ? peer->GetDevice() : QStringLiteral("PC");
    if (cmd == QLatin1String("ReceiveFile")) {
      const std::int64_t size = m.Int("FileSize", 0);
      const std::int64_t chunk = m.Int("LungChunk", m.IsJson() ? 1 : FT_ChunkSize.load());
      if (size < 0 || size > FT_MaxFileSize || chunk < 1 || chunk > FT_MaxChunkSize) return refuse(QStringLiteral("sizes"));
      RequestFile(static_cast<int>(chunk), idPeer, m.Text("Fname"), size, m.Text("DestPath"),
                  static_cast<int>(m.Int("Attempt", 1)), kH, device, QStringLiteral("PC"), m.Flag("OnFileTransfer", true),
                  m.Flag("OnClipboard", false));
      return true;
    }
    if (cmd == QLatin1String("SendMeFile")) {
      const std::int64_t chunk = m.Int("LungChunk", 1);
      if (chunk < 1 || chunk > FT_MaxChunkSize) return refuse(QStringLiteral("chunk size"));
      // A peer answering an offer gets the offered file and nothing else.
      const bool answer = caller == kH;
      if (answer && !IsOffered(idPeer, id, m.Text("Fname"))) return refuse(QStringLiteral("not offered to this peer"));
      SendFileInfo(static_cast<int>(chunk), idPeer, m.Text("Fname"), id, m.Text("DestPath"), caller,
                   m.Flag("OnFileTransfer", true), m.Flag("OnClipboard", false), device, m.Text("FileCompression"),
                   static_cast<int>(m.Int("Attempt", 1)));
      // An offer that did not become a transfer (file gone, locked, refused) is over.
      if (answer) {
        const Ref rec = _FilesInQueue.TryGet(id);
        if (!rec || rec->GetIdPeer() != idPeer) DropOffer(idPeer, id);
      }
      return true;
    }
    if (cmd == QLatin1String("FileLocked")) {
      Ref rec = FindFor(&_FilesInQueue, id, idPeer, "FileLocked");
      // An offered file has no record here yet; the waiting slot is freed all the same.
      if (_FilesInQueue.Exists(id) && !rec) return refuse(QStringLiteral("file of another peer"));
      SetFileInUse(id, idPeer, QString(), m.Int("FileSize", 0), m.Flag("OnFileTransfer", true));
      return true;
    }
    if (cmd == QLatin1String("InfoFile")) {
      std::int64_t nchunks = 0;
      if (m.IsJson()) {
        nchunks = m.Int("NChunks", 0);
      } else {
        auto n = m.StrictInt("NChunks");
        if (!n) return refuse(QStringLiteral("NChunks not a number"));
        nchunks = *n;
      }
      const std::int64_t size = m.Int("FileSize", 0);
      if (!FindFor(ReceivingList(caller), id, idPeer, "InfoFile")) return refuse(QStringLiteral("no such transfer"));
      if (nchunks < 0 || nchunks > INT32_MAX || size < 0 || size > FT_MaxFileSize)
        return refuse(QStringLiteral("counts"));
      if (size == 0 || nchunks == 0) {
        // Both forms carry the attributes and the time of an empty file; both are applied.
        Close0kFileTransfer(id, caller, static_cast<int>(m.Int("FileAttribute", 0)), m.Text("FLastWrite"));
      } else if (m.Flag("FileInUse", false)) {
        if (caller == kH) SetFileInUse(id, idPeer, QString(), size, m.Flag("OnFileTransfer", true));
      } else {
        StartRequestChunks(idPeer, id, static_cast<int>(nchunks), m.Text("FCheckSum"), size,
                           static_cast<int>(m.Int("FileAttribute", 0)), m.Text("FLastWrite"), caller,
                           m.Text("FileCompression"));
      }
      return true;
    }
    if (cmd == QLatin1String("SendMeChunk")) {
      SendFileChunk(idPeer, id, static_cast<int>(m.Int("ReqChunk", 0)), m.Text("FCheckSum"), caller);
      return true;
    }
    if (cmd == QLatin1String("Checkusum10OK")) {
      const int n = static_cast<int>(m.Int("ActChunk", 0));
      if (!ConfirmChunkGroup(idPeer, id, n, caller, m.IsJson())) return refuse(QStringLiteral("no such transfer"));
      return true;
    }
    if (cmd == QLatin1String("SendFile")) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:RECIVED SendFile ") + id + QLatin1Char('|') + caller +
                   QStringLiteral(" Start SendCompleteFile"),
               false);
      SendCompleteFile(idPeer, id, caller);
      return true;
    }
    if (cmd == QLatin1String("ProgFile")) {
      if (!FindFor(SendingList(caller), id, idPeer, "ProgFile")) return true;
      const std::int64_t bytes = m.Int("ByteReceive", 0);
      const std::int64_t total = m.Int("FileProg", 0);
      const std::int64_t size = m.Int("FileSize", 0);
      const bool onClip = m.Flag("OnClipboard", false);
      const bool onFT = m.Flag("OnFileTransfer", m.IsJson());
      UpdateFileTransferStats(id, caller, m.Int("MSEcToReceiveChunk", 0), m.Int("RealLengthLastChunk", 0), bytes);
      if (caller == kH && !onClip)
        SyncOnSendBytes(id, bytes, size, total, onFT, true, true);
      else if (caller == kC)
        SyncOnHostEventFileTransfer(id, idPeer, size, m.Text("Fname"), m.Text("DestPath"),
                                    FT_TransferTypeFromText(m.Text("TransferType")),
                                    TQXTCFileTrasnferStatus::FTS_Transferring, bytes, total, TFT_Event::TFT_Progress,
                                    onClip, !onClip && !onFT, true);
      return true;
    }
    if (cmd == QLatin1String("CheckingFile")) {
      if (!FindFor(SendingList(caller), id, idPeer, "CheckingFile")) return true;
      SetFileInVerifingStatus(id, SendingListType(caller), caller);
      return true;
    }
    if (cmd == QLatin1String("FileComplete")) {
      if (!FindFor(SendingList(caller), id, idPeer, "FileComplete")) return refuse(QStringLiteral("no such transfer"));
      DeleteFileFromList(id, TQXTCFileTrasnferStatus::FTS_Completed, SendingListType(caller), caller);
      return true;
    }
    if (cmd == QLatin1String("FileError")) {
      Ref rec = FindFor(ReceivingList(caller), id, idPeer, "FileError");
      if (!rec) return refuse(QStringLiteral("no such transfer"));
      rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
      DeleteFileFromList(id, TQXTCFileTrasnferStatus::FTS_FileError, ReceivingListType(caller), caller);
      return true;
    }
    if (cmd == QLatin1String("VerFFailed")) {
      if (!FindFor(SendingList(caller), id, idPeer, "VerFFailed")) return refuse(QStringLiteral("no such transfer"));
      const bool inUse = m.Flag("FileInUse", false);
      if (Ref rec = SendingList(caller)->TryGet(id)) rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
      DeleteFileFromList(id, inUse ? TQXTCFileTrasnferStatus::FTS_FileInUse : TQXTCFileTrasnferStatus::FTS_FileError,
                         SendingListType(caller), caller);
      if (m.Flag("OnClipboard", false))
        SyncOnHostEventFileTransfer(id, idPeer, m.Int("FileSize", 0), m.Text("Fname"), QString(),
                                    FT_TransferTypeFromText(m.Text("TransferType")),
                                    TQXTCFileTrasnferStatus::FTS_FileError, 0, m.Int("FileSize", 0),
                                    TFT_Event::TFT_Complete, true, false, true);
      return true;
    }
    if (cmd == QLatin1String("IsVerifyEnded")) {
      if (IsVerifyEnded(id, caller) && peer) SendText(idPeer, FT_Cmd_FileComplete(false, caller, id, false));
      return true;
    }
    if (cmd == QLatin1String("StopTransferFile")) {
      if (!FindFor(&_RequestFile, id, idPeer, "StopTransferFile")) return refuse(QStringLiteral("no such transfer"));
      StopTransferFileNow(id, kR, kH, true);
      return true;
    }
    if (cmd == QLatin1String("STDDFI") || cmd == QLatin1String("STCLFI")) {
      if (id.isEmpty()) return true;
      if (!FindFor(&_FilesInQueue, id, idPeer, "STDDFI")) return refuse(QStringLiteral("no such transfer"));
      StopTransferFileNow(id, kQ, cmd == QLatin1String("STDDFI") ? kC : kH, true);
      return true;
    }
    if (cmd == QLatin1String("STRECLI")) {
      auto weak = Weak();
      Post(
          [weak] {
            auto self = weak.lock();
            if (self && self->OnStopReceiveClipboardFiles) self->OnStopReceiveClipboardFiles();
          },
          false);
      return true;
    }
    if (cmd == QLatin1String("RCPFILE")) {
      PrepareToTransferLocalFiles({m.Text("Fname")}, idPeer, QString(), QStringLiteral("PC"), m.Text("DeviceType"),
                                  false, true, 1);
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] EX ") + QString::fromUtf8(e.what()), true);
    return true;
  }
}

bool TQXTCFileTransfer::ConfirmChunkGroup(const QString& idPeer, const QString& idFile, int Chunk, QChar CallerType,
                                          bool Json) {
  if (!FindFor(ReceivingList(CallerType), idFile, idPeer, "Checkusum10OK")) return false;
  bool eof = false;
  if (!WriteFileSetChunkFromLocal(idFile, Chunk, CallerType, eof)) return true;
  if (!eof) {
    ReqFileChunk(idPeer, idFile, CallerType, Chunk + 10);
  } else if (FileTransferStatus(idFile, CallerType) == TQXTCFileTrasnferStatus::FTS_Verifying) {
    // Completing the file starts its check; the record leaves the list only once that ends.
    SendText(idPeer, FT_Cmd_CheckingFile(Json, CallerType, idFile));
  }
  return true;
}

void TQXTCFileTransfer::HandleChunkPacket(const QString& idPeer, const QByteArray& Packet) {
  try {
    QString error;
    auto p = FT_ParseChunkPacket(Packet, error);
    if (!p) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveDataByte]: ") + error + QStringLiteral(" from ") + idPeer, true);
      return;
    }
    QString compression;
    if (!WriteFileChunk(p->FileId, p->Payload, p->Chunk, p->CallerType, compression, idPeer)) return;
    const auto st = FileTransferStatus(p->FileId, p->CallerType);
    if (st == TQXTCFileTrasnferStatus::FTS_Verifying) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveDataByte]: FTS_Verifying ") + p->FileId, false);
      SendText(idPeer, FT_Cmd_CheckingFile(false, p->CallerType, p->FileId));
    } else if (st == TQXTCFileTrasnferStatus::FTS_Transferring && compression.isEmpty()) {
      ReqFileChunk(idPeer, p->FileId, p->CallerType, p->Chunk + 1);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveDataByte]: EX ") + QString::fromUtf8(e.what()), true);
  }
}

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
      std::lock_guard lock(_textLock);
      work->Sender = _sender;
    }
    work->IdPeer = idPeer;
    work->TypeList = TypeList;
    work->Device = Device;
    work->Data = Data;
    work->AllowChanges = AllowChanges;
    if (!RunWorker([work] { work->Execute(); }))
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] stopping, list of ") + idPeer + QStringLiteral(" dropped"),
               false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] EX ") + QString::fromUtf8(e.what()), true);
  }
}
