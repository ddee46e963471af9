#pragma once
// Shared types and helper routines of the engine pack.

#include <cstdint>

// State of the viewer of a remote host (controller side).
enum class ViewerStatus : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
  Freezed = 4,
  Unknow = 5,
  DisconnectedByHost = 6,
  WinLocked = 7,
  RDPMinimized = 8,
  DisconnectedToUpdate = 9,
  TryToReconnect = 10,
  DisconnectedToRestart = 11,
  AutoConnectionFailed = 12,
  DisconnectedToInstallService = 13,
  ChangingScreen = 14,
  DisconnectedToChangeDisplaySettings = 15,
  DisconnectedToChangeIDUser = 16,
  DisconnectedToRestartSystem = 17,
  ConnectionFailed = 18
};

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

#include "UN_CustomTypes.h"

// ---- Files and transfers -----------------------------------------------------------------

// The id of one file of a transfer: 32 upper-case hexadecimal digits of the MD5 of
// FileName + DestPath (with the destination's separator appended: "\" for a "PC", "/" for
// any other device) + the decimal sum of the two peer ids. Empty when an id is not a
// 32-bit integer.
QString UT_MakeFileId(const QString& FileName, const QString& idHost, const QString& idLocal,
                      const QString& DestPath, const QString& DestDevice);

// Deletes every file of path, recurses into its sub-folders, then removes path itself;
// true when that last removal succeeded. Symbolic links are removed as links, never
// followed. False without deleting anything when path cannot be listed.
bool UT_DeleteDirectory(const QString& path);

// Appends one line per file of the tree under SourceFolder: the file's path, Separator,
// its size in bytes, Separator, the destination folder (DestFolder followed by the source
// folder's own name, extended level by level). Symbolic links are skipped.
void UT_ListFolderTree(const QString& SourceFolder, const QString& DestFolder, QStringList& List, QChar Separator);

// The file's size; -1 when it cannot be read.
std::int64_t UT_GetFileSize(const QString& path);

// zlib stream of data at the default level; nothing on failure.
std::optional<QByteArray> UT_ZCompressBytes(const QByteArray& data);
// data inflated from a zlib stream of at most MaxSize bytes; nothing when the stream is
// damaged, incomplete or inflates beyond MaxSize.
std::optional<QByteArray> UT_ZDecompressBytes(const QByteArray& data, qsizetype MaxSize);

// Number of chunks of FileSize bytes cut in ChunkSize pieces, with the size of the last
// one in LastChunkSize (0 for an exact multiple; the whole size when it fits in one
// chunk). -1, LastChunkSize 0, for a chunk size of 0 or less or a negative file size.
std::int64_t UT_CalcChunkCount(int ChunkSize, std::int64_t FileSize, int& LastChunkSize);

// ---- Versions, times, texts --------------------------------------------------------------

// The program's own version "major.minor.release.build" from its version record; empty
// when the executable carries none.
QString UT_GetAppVersion();
// True when the sizes differ; false when both are empty; otherwise whether the bytes differ.
bool UT_MemoryStreamsDiffer(const QByteArray& A, const QByteArray& B);
// The fixed-key scramble: two upper-case hexadecimal digits per character.
QString UT_XorHexEncode(const QString& text);
TDateTime UT_LocalToUTC(TDateTime t);
// "yyyymmddhhnnss".
QString UT_DateTimeToStamp(TDateTime t);

#include <Qt>

// ---- Pointers ----------------------------------------------------------------------------

// The local pointer shape for a standard pointer name of the host ("OCR_IBEAM", ...), by
// exact name; any other name gives the default arrow.
Qt::CursorShape UT_CursorNameToCursor(const QString& Name);
