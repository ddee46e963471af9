#pragma once
// The requests of the browser of this computer, served on this computer's own disk with the
// same listing, folder, rename and delete work the host side of a session does, the answers
// going straight back to the browser.

#include <QPointer>

#include "QXTCFilesExplorer.h"

class TLocalFilesRequests final : public IFilesExplorerRequests {
 public:
  explicit TLocalFilesRequests(TQXTCFilesExplorer* Explorer) : FExplorer(Explorer) {}
  void GetFileList(const QString& IdHost, const QString& Folder) override;
  void Makedir(const QString& IdHost, const QString& Path) override;
  void RenameFileOrDir(const QString& IdHost, const QString& OldName, const QString& NewName) override;
  void DeleteFilesOrDirectory(const QString& IdHost, const QStringList& Entries) override;
  void DeleteFilesOrDirectoryOO(const QString& IdHost, const QStringList& Entries) override {
    DeleteFilesOrDirectory(IdHost, Entries);
  }

 private:
  QPointer<TQXTCFilesExplorer> FExplorer;
};
