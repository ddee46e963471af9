// Preparing transfers: a selection of local or remote files and folders becomes waiting
// entries of the engine. Local folders are walked here (symbolic links are never followed);
// remote folders are asked of the peer with SendMeDir, whose answer (a folder tree) comes back
// through StartThreadPrepareToRequestRemoteFiles with one destination folder per line, so the
// tree arrives with its sub-folders.

#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "QXTCFileTransfer.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCTTHReceiveFilesList.h"
#include "UN_TxtFileLog.h"

namespace {

// Turns selections into waiting entries for the scheduler, on worker threads. For sending, each
// path is checked with lstat; folders call the method again with their children and a longer
// destination, and regular files that are not locked go into _listFiles. For receiving, each text
// entry either becomes a waiting entry or, when it names a folder, a request to the peer. Both
// methods raise _PreparingQueue while they run, look at the stop and shutdown flags before each
// entry, and catch exceptions so that the flag is lowered again.
QString ThreadId() { return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId())); }

// Slows the loops down between entries; a setting of zero or less turns it off.
void Pause() {
  const int ms = FT_PrepareEntryPauseMs.load();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The path decides where it shows its style, the device only where it does not: "/srv/in" gives a
// slash even for PC, "D:\in\" a backslash, and "D:\in" falls to the device, a backslash for PC and
// a slash for others.
QChar SeparatorFor(const QString& DestPath, const QString& DeviceDest) {
  // A "PC" of this kind names its folders from "/" as well.
  if (DestPath.endsWith(QLatin1Char('/')) || DestPath.startsWith(QLatin1Char('/'))) return QLatin1Char('/');
  if (DestPath.endsWith(QLatin1Char('\\'))) return QLatin1Char('\\');
  return DeviceDest == QLatin1String("PC") ? QLatin1Char('\\') : QLatin1Char('/');
}

}  // namespace

void TQXTCFileTransfer::PrepareToTransferLocalFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                                    const QString& DestPath, const QString& DeviceSource,
                                                    const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard,
                                                    int Attempt) {
  try {
    auto dc = GetDesktopControl();
    const QString own = dc ? dc->GetID() : QString();
    WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] Total File to send %1 To host <%2> dest path %3")
                 .arg(FilesList.size()).arg(idHost, DestPath),
             false);
    _PreparingQueue.store(true);
    for (const QString& entry : FilesList) {
      WriteLog(QStringLiteral("[PrepareToTransferLocalFiles]: Prepare ") + entry, false);
      if (_StopTransfer.load()) {
        WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] Stop Transfer"), false);
        ResetInfo();
        break;
      }
      if (_shutdown.load()) break;
      struct stat st {};
      const QByteArray raw = QFile::encodeName(entry);
      // lstat looks at a link itself, not at its target. With stat, a link to a folder would pass
      // as a folder, and one pointing to a parent would make the walk go round.
      if (::lstat(raw.constData(), &st) != 0) {
        // errno is copied at once, before the log calls can overwrite it.
        const int err = errno;
        WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] File %1 not found ( %2 : %3)")
                     .arg(entry)
                     .arg(err)
                     .arg(QString::fromLocal8Bit(std::strerror(err))),
                 true);
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] symbolic link not followed: ") + entry, false);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        QString own_name = entry;
        while (own_name.size() > 1 && own_name.endsWith(QLatin1Char('/'))) own_name.chop(1);
        // "/home/u/docs/" has lost its trailing slash by now, so the part after the last slash is
        // "docs". With DestPath "C:\in" and device PC the children go to "C:\in\docs\".
        own_name = own_name.mid(own_name.lastIndexOf(QLatin1Char('/')) + 1);
        const QChar sep = SeparatorFor(DestPath, DeviceDest);
        QString base = DestPath;
        // An empty DestPath stays empty, so the result does not begin with a separator and become
        // an absolute path.
        if (!base.isEmpty() && !base.endsWith(sep)) base += sep;
        const QString newDest = base + own_name + sep;
        WriteLog(QStringLiteral("[PrepareToTransferLocalFiles]: Explode directory %1 dest path %2").arg(entry, newDest),
                 false);
        const QString folder = entry.endsWith(QLatin1Char('/')) ? entry : entry + QLatin1Char('/');
        // Hidden and system entries are included. Leaving out . and .. matters: with them the
        // recursion would never end.
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        std::vector<QString> children;
        children.reserve(names.size());
        for (const QString& n : names) children.push_back(folder + n);
        // An empty folder adds nothing to the waiting list.
        if (!children.empty())
          PrepareToTransferLocalFiles(children, idHost, newDest, DeviceSource, DeviceDest, OnFileTransfer, Onclibpard, 1);
        // The inner call lowered the flag when it finished, but this loop is still preparing.
        _PreparingQueue.store(true);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // devices, pipes and sockets are not files to send
      const std::int64_t size = static_cast<std::int64_t>(st.st_size);
      auto info = std::make_shared<TFileInfo>(OnFileTransfer, own, entry, DestPath, size, idHost, false, DeviceSource,
                                              DeviceDest, Onclibpard, _debugOn.load(), _LogActive.load(), LogPath());
      info->SetAttempt(Attempt);
      const QString id = info->GetID();
      const QString name = info->GetFileName();
      if (id.isEmpty()) continue;
      if (!IsFileLockedForReading(entry)) {
        // The totals count an id once: adding a waiting id again replaces its entry in place and
        // leaves the file and byte totals as they were.
        if (!_listFiles.Exists(id)) {
          _TotalFileToSend.fetch_add(1);
          _TotalBytesToSend.fetch_add(size);
        }
        _listFiles.AddOrReplace(info);
        WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] Added %1 %2").arg(id, name), false);
        SyncOnAddFileToList(id, idHost, size, name, DestPath, TTRansferType::TTSend, OnFileTransfer, true);
      } else {
        WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] File %1 Locked for reading ").arg(name), true);
        // A file locked for reading does not enter the waiting list. In a file transfer it is
        // announced and at once completed as FileInUse, in that order so the completion has an
        // entry to refer to; for the clipboard the peer is sent a stop; otherwise only the log
        // shows it.
        if (OnFileTransfer) {
          WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] File %1 add ").arg(name), false);
          SyncOnAddFileToList(id, idHost, size, name, DestPath, TTRansferType::TTSend, OnFileTransfer, true);
          WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] File %1 set  FTS_FileInUse").arg(name), false);
          SyncOnFileComplete(id, idHost, size, name, 0, TQXTCFileTrasnferStatus::FTS_FileInUse, 1, OnFileTransfer,
                             true);
        } else if (Onclibpard) {
          WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] File Send SendStopToReceiveClipboard "), false);
          SendText(idHost, FT_Cmd_PipeId(QStringLiteral("STRECLI"), id));
        }
      }
      Pause();
    }
    _PreparingQueue.store(false);
    WriteLog(QStringLiteral("[PrepareToTransferLocalFiles]  File To Send: %1/%2")
                 .arg(_TotalFileToSend.load())
                 .arg(_TotalBytesToSend.load()),
             false);
  } catch (const std::exception& e) {
    // An error inside a sub-folder is caught by that inner call, so the outer loop goes on with
    // its next entry.
    _PreparingQueue.store(false);
    WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] EX: ") + QString::fromUtf8(e.what()), true);
  } catch (...) {
    _PreparingQueue.store(false);
    WriteLog(QStringLiteral("[PrepareToTransferLocalFiles] EX: unknown"), true);
  }
}

void TQXTCFileTransfer::PrepareToRequestRemoteFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                                    const QString& DestPath, const QString& DeviceType,
                                                    bool OnFileTransfer, bool OnClipboard, int Attempt) {
  try {
    auto dc = GetDesktopControl();
    const QString own = dc ? dc->GetID() : QString();
    const bool json = PeerJson(idHost);
    _PreparingQueue.store(true);
    WriteLog(QStringLiteral("[PrepareToRequestRemoteFiles] %1 Total File selected %2 transfer to %3")
                 .arg(ThreadId())
                 .arg(FilesList.size())
                 .arg(DestPath),
             false);
    for (const QString& entry : FilesList) {
      if (_StopTransfer.load()) {
        ResetInfo();
        break;
      }
      if (_shutdown.load()) break;
      // "path|size" or, in a folder-tree answer, "path|size|destination folder".
      const QStringList parts = entry.split(QLatin1Char('|'));
      QString name = parts.value(0);
      bool ok = false;
      const int size32 = parts.value(1).toInt(&ok);
      const std::int64_t size = ok && size32 >= 0 ? size32 : 0;
      if (name.isEmpty()) continue;
      // A leading dot marks a folder: "./home/u/docs|0" is asked for as "/home/u/docs". No entry
      // is added now; the answer brings the files in a later call.
      if (name.startsWith(QLatin1Char('.'))) {
        name = name.mid(1);
        // Noted before the request is sent, so the answer cannot come in ahead of it.
        FL_ExpectFolderTree(idHost, DestPath);
        SendText(idHost, FT_Cmd_SendMeDir(json, name, DestPath));
      } else {
        // The third part wins when it is filled: "a.txt|10|/in/docs/" goes to "/in/docs/", while
        // "a.txt|10" and "a.txt|10|" go to DestPath.
        const QString dest = parts.size() >= 3 && !parts.at(2).isEmpty() ? parts.at(2) : DestPath;
        auto info = std::make_shared<TFileInfo>(OnFileTransfer, own, name, dest, size, idHost, true, DeviceType,
                                                QStringLiteral("PC"), OnClipboard, _debugOn.load(), _LogActive.load(),
                                                LogPath());
        info->SetAttempt(Attempt);
        const QString id = info->GetID();
        if (!id.isEmpty()) {
          // An id already waiting keeps its place in the order and gets the new record.
          _listFiles.AddOrReplace(info);
          SyncOnAddFileToList(id, idHost, size, info->GetFileName(), dest, TTRansferType::TTReceive, OnFileTransfer,
                              true);
        }
      }
      Pause();
    }
    _PreparingQueue.store(false);
    WriteLog(QStringLiteral("[PrepareToRequestRemoteFiles] %1  File To Receive: %2/%3")
                 .arg(ThreadId())
                 .arg(_TotalFileToReceive.load())
                 .arg(_TotalBytesToReceive.load()),
             false);
  } catch (const std::exception& e) {
    _PreparingQueue.store(false);
    WriteLog(QStringLiteral("[PrepareToRequestRemoteFiles] EX: ") + QString::fromUtf8(e.what()), true);
  } catch (...) {
    _PreparingQueue.store(false);
    WriteLog(QStringLiteral("[PrepareToRequestRemoteFiles] EX: unknown"), true);
  }
}
