#pragma once
// The host's side of the browse words and R lists: its file-system work. The packets and
// words themselves are written and read by the file-list codec.

#include <QString>
#include <QStringList>

#include <functional>

#include "QXTCFileListCodec.h"

// ---- The host's file-system work for the browse commands and R lists ----

// Deletes the entries in order: "." + path removes a folder tree (symbolic links inside are
// removed as links), any other entry one file or link (a folder named without the dot is left
// alone). OnFolderDeleted runs for every folder removed, at once; the result lists the files
// removed. Empty entries are skipped. Only absolute paths without "." or ".." segments act.
QStringList FB_DeleteEntries(const QStringList& Entries, const std::function<void(const QString&)>& OnFolderDeleted,
                             const std::function<void(const QString&)>& Log = {});

// Creates Folder with its missing parents (mode 0755); when anything of that name exists,
// Folder + "1", "2", ... The folder made, or empty when it could not be made or Folder is not
// an absolute path whose last segment is a carriable name.
QString FB_MakeDir(const QString& Folder);

// Renames OldPath to NewPath, never over an existing entry. False when either is not an
// absolute path, the new name is not a carriable file name or the move fails.
bool FB_Rename(const QString& OldPath, const QString& NewPath, QString* Error = nullptr);
