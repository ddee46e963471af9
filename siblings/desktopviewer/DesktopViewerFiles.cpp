// Files of the desktop viewer's session: the transfer engine that runs on the session to the
// host, the files window attached to it (the Files button), the state of every file sent to
// the main program as FILETRANS lines, and the main program's requests of clipboard files of
// the host (RECLFI).

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

#include "DesktopViewerProgram.h"
#include "QXTCPipeCodec.h"
#include "DesktopViewerText.h"
#include "FileTransferViewer.h"
#include "MachineRoot.h"
#include "QXTCClass.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "QXTCWinViewer.h"
#include "TransferList.h"
#include "UN_GlobalVars.h"
#include "UN_ThreadKit.h"

using nlohmann::ordered_json;

namespace {

using desktopviewer::log;
using desktopviewer::onMain;
using desktopviewer::text;
using desktopviewer::u8;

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

QString TDesktopViewerWindow::FileDevice() const {
  // The service's record names a Windows computer "W"; the host's messages and the file
  // protocol speak of "PC" (this program), "MAC" and "LNX".
  QString device = _args.Device;
  if (_viewer && _viewer->GetHostPC() && !_viewer->GetHostPC()->getDevice().isEmpty())
    device = _viewer->GetHostPC()->getDevice();
  return device == QLatin1String("MAC") || device == QLatin1String("LNX") ? device : QStringLiteral("PC");
}

void TDesktopViewerWindow::StartFileTransfer() {
  if (_ft || !_dc) return;
  // Files are named for this computer's ID and the host's: the engine asks the session for it.
  if (_dc->GetID().isEmpty()) _dc->SetID(_args.Id);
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
  QPointer<TDesktopViewerWindow> self(this);
  _ft->OnAddFileToList = [self](const QString& id, const QString& host, std::int64_t size, const QString& name,
                                const QString& dest, TTRansferType type) {
    onMain(self, [=](TDesktopViewerWindow& w) {
      w._listedFiles.insert(id, TListedFile{host, name, dest, operationOf(type), size});
      if (w._filesWindow) w._filesWindow->TransferAdded(id, host, size, name, dest, type);
      w.ReportTransfer(id, QStringLiteral("WAITING"), 0);
    });
  };
  const auto bytes = [self](const QString& id, std::int64_t, std::int64_t size, std::int64_t total) {
    onMain(self, [=](TDesktopViewerWindow& w) {
      if (w._filesWindow) w._filesWindow->TransferBytes(id, total, size);
      w.ReportTransfer(id, QStringLiteral("TRANSFERING"), percentOf(total, size));
    });
  };
  _ft->OnSendBytes = bytes;
  _ft->OnReceiveBytes = bytes;
  _ft->OnFileComplete = [self](const QString& id, const QString&, std::int64_t, const QString&, int,
                               TQXTCFileTrasnferStatus status, int) {
    onMain(self, [=](TDesktopViewerWindow& w) {
      if (w._filesWindow) w._filesWindow->TransferEnded(id, status);
      w.ReportTransfer(id, TTransferList::StatusText(status), 100);
      w.ForgetEndedFile(id, status);
    });
  };
  // Files of the host's clipboard and files the host asks for: the engine names them whole.
  _ft->OnTrasnferFileHostEvent = [self](const QString& id, const QString& host, std::int64_t size,
                                        const QString& name, const QString& dest, TTRansferType type,
                                        TQXTCFileTrasnferStatus status, std::int64_t, std::int64_t total,
                                        TFT_Event event, bool onClipboard, bool dragDrop) {
    onMain(self, [=](TDesktopViewerWindow& w) {
      w._listedFiles.insert(id, TListedFile{host, name, dest, operationOf(type), size});
      switch (event) {
        case TFT_Event::TFT_Add: w.ReportTransfer(id, QStringLiteral("WAITING"), 0, onClipboard, dragDrop); break;
        case TFT_Event::TFT_Progress:
          w.ReportTransfer(id, QStringLiteral("TRANSFERING"), percentOf(total, size), onClipboard, dragDrop);
          break;
        case TFT_Event::TFT_Complete:
          w.ReportTransfer(id, TTransferList::StatusText(status), 100, onClipboard, dragDrop);
          w.ForgetEndedFile(id, status);
          break;
      }
    });
  };
  _dc->SetFileTransfer(_ft);
}

void TDesktopViewerWindow::EndFileTransfers() {
  if (_filesWindow) _filesWindow->hide();
  if (_ft) _ft->StopSendingAllFiles();
}

void TDesktopViewerWindow::StopFileTransfer() {
  // The window uses the engine: it goes first.
  if (_filesWindow) {
    _filesWindow->hide();
    delete _filesWindow.data();
  }
  if (!_ft) return;
  _ft->StopSendingAllFiles();
  _ft->Shutdown();
  _ft->OnAddFileToList = nullptr;
  _ft->OnSendBytes = nullptr;
  _ft->OnReceiveBytes = nullptr;
  _ft->OnFileComplete = nullptr;
  _ft->OnTrasnferFileHostEvent = nullptr;
  _ft.reset();
}

void TDesktopViewerWindow::ForgetEndedFile(const QString& Id, TQXTCFileTrasnferStatus Status) {
  // A sent file ends here as verifying; the receiver's verdict completes it later.
  if (Status == TQXTCFileTrasnferStatus::FTS_Verifying || Status == TQXTCFileTrasnferStatus::FTS_Transferring) return;
  _listedFiles.remove(Id);
}

void TDesktopViewerWindow::ReportTransfer(const QString& Id, const QString& Status, int Progress, bool OnClipboard,
                                          bool DragDrop) {
  const auto it = _listedFiles.constFind(Id);
  if (it == _listedFiles.cend()) return;
  const TListedFile& f = it.value();
  Send(TPipeFileTrans{Id, f.Name, f.Destination, f.Host.isEmpty() ? _args.IdHost : f.Host, f.Operation, Status,
                      Progress, f.Size, OnClipboard, DragDrop}
           .Encode());
}

void TDesktopViewerWindow::OpenFilesWindow() {
  if (!_dc || !_ft || !_viewer || (_files && !_files->isEnabled())) return;
  if (!_filesWindow) {
    TFileViewerArgs args;
    args.Id = _args.Id;
    args.IdHost = _args.IdHost;
    args.Device = FileDevice();
    args.Name = _args.Name;
    args.Debug = _args.Debug;
    args.ShareClipboard = _args.ShareClipboard;
    // A window of its own (not a child of the viewer), ended with the session.
    _filesWindow = new TFileTransferViewerWindow(args);
    _filesWindow->AttachSession(_dc, _ft, _viewer);
  }
  _filesWindow->showNormal();
  _filesWindow->raise();
  _filesWindow->activateWindow();
}

void TDesktopViewerWindow::OnFileSharingRight(bool Allowed) {
  log(Allowed ? QStringLiteral("the host shares files") : QStringLiteral("the host shares no files"));
  if (_files) _files->setEnabled(Allowed);
  if (!Allowed && _filesWindow) {
    _filesWindow->hide();
    statusBar()->showMessage(_args.IdHost + QStringLiteral(" does not share files in this session"));
  }
}

void TDesktopViewerWindow::RequestClipboardFile(const ordered_json& Line) {
  const QString path = text(Line, "namefile");
  if (!_ft || path.isEmpty()) return;
  bool number = false;
  const qint64 size = text(Line, "filesize").toLongLong(&number);
  const QString entry = path + QLatin1Char('|') + QString::number(number ? size : 0) + QLatin1Char('|');
  log(QStringLiteral("RECLFI ") + path + QStringLiteral(" from ") + _args.IdHost);
  // A file of the host's clipboard: it comes into the clipboard's store, not into a folder.
  _ft->StartThreadPrepareToRequestRemoteFiles(QStringList{entry}, _args.IdHost, QString(), QStringLiteral("PC"),
                                              false, true);
}
