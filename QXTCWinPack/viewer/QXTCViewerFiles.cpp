/*
 * Passes the host's folder lists and file changes on to an attached file browser, and drop paths
 * to the OnMouseTrap handler. FileExplorer hands out a shared pointer copied under FLock, so the
 * browser is called without the lock and stays alive even if it is replaced meanwhile.
 */
#include "QXTCViewerFiles.h"

#include <exception>

TViewerFiles::TViewerFiles(std::unique_ptr<IViewerFilesHost> Host) : FHost(std::move(Host)) {}

TViewerFiles::~TViewerFiles() = default;

std::shared_ptr<IViewerFileBrowser> TViewerFiles::FileExplorer() {
  std::lock_guard l(FLock);
  return _FileExplorer;
}

void TViewerFiles::SetFileExplorer(std::shared_ptr<IViewerFileBrowser> Value) {
  std::lock_guard l(FLock);
  _FileExplorer = std::move(Value);
}

void TViewerFiles::SetFileList(const QStringList& Value) {
  auto fe = FileExplorer();
  if (!fe) return;
  try {
    QStringList list = Value;
    // The list {"/docs", "a.txt", "b.txt"} becomes folder "/docs" and two entries. An empty list
    // still reaches the browser, with an empty folder name.
    const QString folder = list.isEmpty() ? QString() : list.takeFirst();
    {
      // FLock is not recursive, so it is released before the browser is called, which may itself
      // call GetFileList.
      std::lock_guard l(FLock);
      _FileList = list;
    }
    fe->UpdateFileList(folder, list);
  } catch (const std::exception& e) {
    FHost->WriteLog(QStringLiteral("[SetFileList] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

QStringList TViewerFiles::GetFileList() {
  std::lock_guard l(FLock);
  return _FileList;
}

void TViewerFiles::RemovedFile(const QString& nf) {
  if (auto fe = FileExplorer()) fe->RemoveFile(nf);
}

void TViewerFiles::RemovedFiles(const QStringList& FilesDeleted) {
  if (auto fe = FileExplorer()) fe->RemoveFiles(FilesDeleted);
}

void TViewerFiles::AddDirectoryToFileBrowser(const QString& nDir) {
  if (auto fe = FileExplorer()) fe->AddDirToFileBrowser(nDir);
}

void TViewerFiles::SendPathToForm(const QString& path) {
  if (FHost->OnlyViewing() || !FHost->IsPeerConnected()) return;
  FHost->WriteLog(QStringLiteral("[TQXTCWinViewer.SendPathToForm] DRAGDROP 5 - path: ") + path, false, true);
  if (OnMouseTrap) OnMouseTrap(path);
}
