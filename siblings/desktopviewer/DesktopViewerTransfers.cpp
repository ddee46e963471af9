/*
 * Runs a file transfer engine for one session and turns its events into FILETRANS lines for the
 * main program. Engine callbacks hop to the main thread, where Listed stores what a file is under
 * its id, ReportTransfer looks it up to fill a line, and ForgetEndedFile drops it once the outcome
 * is final. The window behind the host callbacks hears of ordinary transfers in the same step.
 * Start creates the engine and gives it to the desktop control; Stop undoes this and also runs
 * from the destructor.
 */
#include "DesktopViewerTransfers.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "DesktopViewerText.h"
#include "FileTransferViewer.h"
#include "MachineRoot.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "TransferList.h"
#include "UN_GlobalVars.h"
#include "UN_ThreadKit.h"

namespace {

using desktopviewer::log;
using desktopviewer::onMain;
using desktopviewer::text;

// Rounds to the nearest whole percent and keeps the result within 0 to 100. 1 of 3 bytes gives 33,
// 2 of 3 gives 67, and a Done beyond Size still gives 100; a zero or negative Size gives 0 instead
// of a division by zero.
int percentOf(std::int64_t Done, std::int64_t Size) {
  if (Size <= 0) return 0;
  return int(std::clamp<std::int64_t>(std::llround(double(Done) * 100.0 / double(Size)), 0, 100));
}

QString operationOf(TTRansferType Type) {
  return Type == TTRansferType::TTSend      ? QStringLiteral("SEND")
         : Type == TTRansferType::TTReceive ? QStringLiteral("RECEIVE")
                                            : QString();
}

}  // namespace

TViewerTransfers::TViewerTransfers(QString Id, QString IdHost, TViewerTransfersHost Host)
    : _id(std::move(Id)), _idHost(std::move(IdHost)), _host(std::move(Host)) {}

TViewerTransfers::~TViewerTransfers() { Stop(); }

void TViewerTransfers::Start(const std::shared_ptr<TQXTCDesktopControl>& Dc) {
  // A second call while an engine exists changes nothing; after Stop, Start can make a new one.
  if (_ft || !Dc) return;
  // Files are named for this computer's ID and the host's: the engine asks the session for it.
  if (Dc->GetID().isEmpty()) Dc->SetID(_id);
  _ft = TQXTCFileTransfer::Create();
  // Part files of files that come here wait in the user's own temporary folder.
  _ft->SetTempPath(FileTransferTempPath());
  if (GV_DebugMode) {
    _ft->SetLogPath(corvane::platform::joinPath(corvane::platform::logDir(), QStringLiteral("DesktopViewerFiles-")));
    _ft->SetDebugOn(true);
    _ft->SetLogActive(true);
  }
  // Always queued: the engine's threads never wait for this thread, which joins them at the end.
  _ft->SetMainThreadPost([](std::function<void()> fn, bool) {
    UN_RunOnMainThread(qApp, QStringLiteral("DesktopViewerFiles"), std::move(fn));
  });
  // An event can still be queued when this object is destroyed; onMain tests the guarded pointer
  // and drops the event then.
  QPointer<TViewerTransfers> self(this);
  _ft->OnAddFileToList = [self](const QString& id, const QString& host, std::int64_t size, const QString& name,
                                const QString& dest, TTRansferType type) {
    onMain(self, [=](TViewerTransfers& t) {
      // Listed has to come before ReportTransfer, which sends nothing for an id it cannot find.
      t.Listed(id, host, size, name, dest, type);
      t._host.Added(id, host, size, name, dest, type);
      t.ReportTransfer(id, QStringLiteral("WAITING"), 0);
    });
  };
  // The engine passes the full size before the running total, while Bytes and percentOf take the
  // bytes done first.
  const auto bytes = [self](const QString& id, std::int64_t, std::int64_t size, std::int64_t total) {
    onMain(self, [=](TViewerTransfers& t) {
      t._host.Bytes(id, total, size);
      t.ReportTransfer(id, QStringLiteral("TRANSFERING"), percentOf(total, size));
    });
  };
  _ft->OnSendBytes = bytes;
  _ft->OnReceiveBytes = bytes;
  _ft->OnFileComplete = [self](const QString& id, const QString&, std::int64_t, const QString&, int,
                               TQXTCFileTrasnferStatus status, int) {
    onMain(self, [=](TViewerTransfers& t) {
      t._host.Ended(id, status);
      // The progress is 100 for any final status, so the status text alone tells success from
      // failure. The line must go out before ForgetEndedFile removes the entry it is built from.
      t.ReportTransfer(id, TTransferList::StatusText(status), 100);
      t.ForgetEndedFile(id, status);
    });
  };
  // Files of the host's clipboard and files the host asks for: the engine names them whole.
  _ft->OnTrasnferFileHostEvent = [self](const QString& id, const QString& host, std::int64_t size,
                                        const QString& name, const QString& dest, TTRansferType type,
                                        TQXTCFileTrasnferStatus status, std::int64_t, std::int64_t total,
                                        TFT_Event event, bool onClipboard, bool dragDrop) {
    onMain(self, [=](TViewerTransfers& t) {
      // These events describe the file completely, so the entry is written anew at each one and no
      // earlier add event is needed. Unlike the callbacks above, this one does not call Added,
      // Bytes or Ended of the host.
      t.Listed(id, host, size, name, dest, type);
      switch (event) {
        case TFT_Event::TFT_Add: t.ReportTransfer(id, QStringLiteral("WAITING"), 0, onClipboard, dragDrop); break;
        case TFT_Event::TFT_Progress:
          t.ReportTransfer(id, QStringLiteral("TRANSFERING"), percentOf(total, size), onClipboard, dragDrop);
          break;
        case TFT_Event::TFT_Complete:
          t.ReportTransfer(id, TTransferList::StatusText(status), 100, onClipboard, dragDrop);
          t.ForgetEndedFile(id, status);
          break;
      }
    });
  };
  // The engine is handed over last, when its callbacks are in place, so that no event of the
  // session is lost.
  Dc->SetFileTransfer(_ft);
}

void TViewerTransfers::StopSendingAll() {
  if (_ft) _ft->StopSendingAllFiles();
}

void TViewerTransfers::Stop() {
  if (!_ft) return;
  _ft->StopSendingAllFiles();
  _ft->Shutdown();
  // The desktop control was given the engine too and may keep it alive after the reset below, so
  // the callbacks are emptied here. This waits until Shutdown has ended the engine's threads,
  // which could otherwise be calling them.
  _ft->OnAddFileToList = nullptr;
  _ft->OnSendBytes = nullptr;
  _ft->OnReceiveBytes = nullptr;
  _ft->OnFileComplete = nullptr;
  _ft->OnTrasnferFileHostEvent = nullptr;
  _ft.reset();
}

void TViewerTransfers::Listed(const QString& Id, const QString& Host, std::int64_t Size, const QString& Name,
                              const QString& Destination, TTRansferType Type) {
  _listedFiles.insert(Id, TListedFile{Host, Name, Destination, operationOf(Type), Size});
}

void TViewerTransfers::ForgetEndedFile(const QString& Id, TQXTCFileTrasnferStatus Status) {
  // A sent file ends here as verifying; the receiver's verdict completes it later.
  if (Status == TQXTCFileTrasnferStatus::FTS_Verifying || Status == TQXTCFileTrasnferStatus::FTS_Transferring) return;
  _listedFiles.remove(Id);
}

void TViewerTransfers::ReportTransfer(const QString& Id, const QString& Status, int Progress, bool OnClipboard,
                                      bool DragDrop) {
  const auto it = _listedFiles.constFind(Id);
  // An id never listed or already forgotten sends no line, so a progress event that comes late
  // cannot revive an ended file.
  if (it == _listedFiles.cend()) return;
  const TListedFile& f = it.value();
  // A file listed without a host is reported under the session's host.
  _host.Send(TPipeFileTrans{Id, f.Name, f.Destination, f.Host.isEmpty() ? _idHost : f.Host, f.Operation, Status,
                            Progress, f.Size, OnClipboard, DragDrop}
                 .Encode());
}

void TViewerTransfers::RequestClipboardFile(const TPipeJson& Line) {
  const QString path = text(Line, "namefile");
  if (!_ft || path.isEmpty()) return;
  bool number = false;
  const qint64 size = text(Line, "filesize").toLongLong(&number);
  // The engine takes a row of path and size, each closed by a bar: /home/u/a.txt with filesize 120
  // becomes "/home/u/a.txt|120|". A size that is absent or not a number is sent as 0.
  const QString entry = path + QLatin1Char('|') + QString::number(number ? size : 0) + QLatin1Char('|');
  log(QStringLiteral("RECLFI ") + path + QStringLiteral(" from ") + _idHost);
  // A file of the host's clipboard: it comes into the clipboard's store, not into a folder.
  _ft->StartThreadPrepareToRequestRemoteFiles(QStringList{entry}, _idHost, QString(), QStringLiteral("PC"),
                                              false, true);
}
