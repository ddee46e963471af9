/*
 * Serves the local browser's requests directly on this computer's disk and feeds each outcome back
 * into the browser. Failed folder creations and renames are logged; the host id is ignored, since
 * only one computer is concerned.
 */
#include "LocalFiles.h"

#include "QXTCFileListPackets.h"
#include "QXTCFilesExploreUtils.h"
#include "UN_GlobalFunctions.h"

void TLocalFilesRequests::GetFileList(const QString&, const QString& Folder) {
  if (!FExplorer) return;
  QStringList list;
  ListFolderEntries(Folder, QString(), list);
  // The first entry of a listing is the folder actually shown; an empty listing falls back to the
  // folder asked for.
  const QString shown = list.isEmpty() ? Folder : list.takeFirst();
  FExplorer->UpdateFileList(shown, list);
}

void TLocalFilesRequests::Makedir(const QString&, const QString& Path) {
  const QString made = FB_MakeDir(Path);
  if (made.isEmpty()) {
    GF_WriteLog(QStringLiteral("[LocalFiles] folder not made: ") + Path, true);
    return;
  }
  if (FExplorer) FExplorer->AddDirToFileBrowser(made);
}

void TLocalFilesRequests::RenameFileOrDir(const QString&, const QString& OldName, const QString& NewName) {
  QString why;
  if (!FB_Rename(OldName, NewName, &why)) {
    GF_WriteLog(QStringLiteral("[LocalFiles] not renamed: ") + OldName + QStringLiteral(" ") + why, true);
    // The row shows the name on the disk again.
    if (FExplorer) GetFileList(QString(), FExplorer->Directory());
  }
}

void TLocalFilesRequests::DeleteFilesOrDirectory(const QString&, const QStringList& Entries) {
  QStringList removed;
  // The callback adds folders while the deletion runs; the returned entries are appended after it.
  removed += FB_DeleteEntries(Entries, [&](const QString& folder) { removed << folder; });
  if (FExplorer) FExplorer->RemoveFiles(removed);
}
