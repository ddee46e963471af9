// The scheduler of the file transfer: every 400 ms it ends the transfers whose sender went
// silent or whose peer has gone, and starts the next file of the waiting list (one at a time,
// clipboard files at once); and the workers that prepare the waiting list.

#include "QXTCFileTransfer.h"

#include <chrono>

#include "QXTCFileTransferMessages.h"
#include "QXTCFileTransferShared.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"

using namespace ft_shared;

// Runs the engine's timed loop and the entry points that fill its waiting list. Callers hand
// selections to the StartThread methods, which copy them to a worker, and the worker adds entries
// to _listFiles. On every tick SchedulerCycle first ends dead transfers, so the slots they held
// are free, and then takes the front entry out and starts it as a send or a request.
// _numFileInQueue ties the two halves together: a start raises it, and the removal of a queued
// record lowers it.
std::shared_ptr<TQXTCFileTransfer> TQXTCFileTransfer::Create(bool StartScheduler) {
  auto engine = std::make_shared<TQXTCFileTransfer>(TPrivate{});
  if (StartScheduler) {
    // The callback is handed to the engine's own scheduler, so a shared pointer captured there
    // would make the engine own itself and it would never be destroyed.
    std::weak_ptr<TQXTCFileTransfer> weak = engine;
    // Each cycle holds the engine only while it runs.
    engine->_scheduler.Start(std::chrono::milliseconds(400), [weak] {
      auto self = weak.lock();
      if (!self || self->_shutdown.load() || self->_terminateAllThread.load()) return false;
      UN_Guard(QStringLiteral("TTHStartTransfer"), [&] { self->SchedulerCycle(); },
               [&](const QString& Line) { self->WriteLog(Line, true); });
      return true;
    });
  }
  return engine;
}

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
  // Capturing by value copies the list and the strings; the parameters are references that may be
  // gone by the time the worker runs.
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

void TQXTCFileTransfer::SchedulerCycle() {
  ExpireSilentPushes();
  const auto waiting = _listFiles.ToArray();
  if (waiting.empty() || _terminateAllThread.load()) return;
  const auto& e = waiting.front();
  // Only the front entry is looked at. With a maximum of 1 and one transfer running, 1 < 1 is
  // false and an ordinary file waits for a later cycle, while a clipboard file at the front passes
  // anyway.
  if (!(_numFileInQueue.load() < FT_MaxFilesInTransfer.load() || e->GetOnClipboard())) return;
  const QString id = e->GetID();
  // Taken off the list before the start, so the next cycle cannot start it again; the snapshot in
  // waiting keeps e valid after the removal.
  _listFiles.RemoveById(id);
  QString kind;
  if (e->GetOnClipboard()) kind = QStringLiteral(" CLipboard");
  if (e->GetOnFileTransfer()) kind += QStringLiteral(" FileTrasnfer");
  switch (e->GetTransferType()) {
    case TTRansferType::TTSend:
      // Counted before SendFile runs, so an end reached during the start finds its slot to give
      // back.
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
    // ToArray returns a copy, which lets DeleteFileFromList change the registry while the loop
    // runs.
    for (const Ref& r : (list == kQ ? _FilesInQueue : _RequestFile).ToArray()) {
      TPeerRef peer = PeerOf(r->GetIdPeer());
      // A peer that can no longer be found counts as closed.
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
      // A record in Verifying is not timed out here, however old its last data is.
      if (r->GetTransferStatus() != TQXTCFileTrasnferStatus::FTS_Transferring) continue;
      // The limit itself is still allowed: with 5000 ms, a gap of 5000 stays and 5001 fails. Data
      // that arrives after now was read gives a negative gap and stays too.
      if (now - r->GetLastTimeData() <= limit) continue;
      // FailReceive checks the status again under _CS, so a transfer that ended since the test
      // above is left alone.
      FailReceive(r, caller, QStringLiteral("sender silent for ") + QString::number(now - r->GetLastTimeData()) +
                                 QStringLiteral(" ms"));
    }
  }
}
