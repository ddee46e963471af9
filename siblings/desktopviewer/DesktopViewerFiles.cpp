// Files of the desktop viewer's session: the files window attached to the session's transfer
// engine (the Files button), shown while the host shares files. The engine and the FILETRANS
// lines are the transfers part's (DesktopViewerTransfers.cpp).

#include <QStatusBar>

#include "ControllerLink.h"
#include "DesktopViewerProgram.h"
#include "DesktopViewerText.h"
#include "FileTransferViewer.h"
#include "QXTCClass.h"
#include "QXTCDesktopControl.h"
#include "QXTCWinViewer.h"

using desktopviewer::log;

QString TDesktopViewerWindow::FileDevice() const {
  // The service's record names a Windows computer "W"; the host's messages and the file
  // protocol speak of "PC" (this program), "MAC" and "LNX".
  QString device = _args.Device;
  if (_viewer && _viewer->GetHostPC() && !_viewer->GetHostPC()->getDevice().isEmpty())
    device = _viewer->GetHostPC()->getDevice();
  return device == QLatin1String("MAC") || device == QLatin1String("LNX") ? device : QStringLiteral("PC");
}

void TDesktopViewerWindow::OpenFilesWindow() {
  if (!_link->Dc() || !_transfers.Engine() || !_viewer || (_files && !_files->isEnabled())) return;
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
    _filesWindow->AttachSession(_link->Dc(), _transfers.Engine(), _viewer);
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
