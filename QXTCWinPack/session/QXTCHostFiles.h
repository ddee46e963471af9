#pragma once
// The files of a session: the file words and file-list packets with their rights, the host's
// work for a controller's file browser (lists, rename, delete, new folder) with its answers,
// the controller's requests and the answers it shows, the clipboard files shared with a peer
// and the hand-over of file-transfer words, lists and chunks to the file transfer.
//
// Every word, list and chunk comes in with its sender as the dispatcher classified it; it is
// taken only in its direction, and from a controller the words that start something need file
// sharing that is not view-only. What passes goes to the file transfer in one step. Refusals
// are logged with the peer and the word only.
//
// The part runs no thread of its own: it works on the thread that calls it. A list goes through
// the secure sender, tried again while the peer stays connected and Stop is not set.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "QXTCSessionPart.h"


class TQXTCHostFiles {
 public:
  // What the part takes from the component beyond its context.
  struct TLinks {
    std::function<std::shared_ptr<IFileTransfer>()> FileTransfer;
    std::function<std::shared_ptr<IWinViewer>(const QString& id)> Viewer;
    // Whether the clipboard is shared with peers.
    std::function<bool()> ShareClipboard;
  };

  // Stop: set when the session stops (a list being sent is given up).
  TQXTCHostFiles(ISessionPartContext& Context, TLinks Links, const std::atomic<bool>& Stop);
  TQXTCHostFiles(const TQXTCHostFiles&) = delete;
  TQXTCHostFiles& operator=(const TQXTCHostFiles&) = delete;

  // ---- What the dispatcher hands over, with the sender it classified ----
  // File words the dispatcher admitted by their rows (sender, direction and right): pipe parts
  // and text, or the text of a JSON command with Json set.
  // A word of the host's files for a controller's browser, or one of their answers.
  void HandleBrowseWord(const QString& id, const QString& Word, const QStringList& Parts, const QString& Data,
                        const nlohmann::ordered_json* Json);
  // A file-transfer word: the extra checks of a host's requests, then the file transfer;
  // false when refused.
  bool HandleTransferWord(const TQXTCWordSender& From, const QString& Word, const QStringList& Parts,
                          const QString& Data, const nlohmann::ordered_json* Json);
  // A received file-list packet (body only); Old: the older format, read as Device writes it.
  void ReceiveFilesList(const TQXTCWordSender& From, const QString& Device, QChar TypeList, const QByteArray& Data,
                        bool Old);

  // ---- File lists ----
  bool SendFilesListToPeer(const QString& idPeer, const QStringList& FileList, QChar TypeList);
  QByteArray MakePakToSendList(const QStringList& data, QChar ListType);
  QByteArray MakePakToSendList00(const QStringList& data, QChar ListType);

  // ---- Controller: requests for a host's file browser ----
  void GetFileList(const QString& IdRemte, const QString& Folder);
  void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName);
  void DeleteFileOrDir(const QString& idDest, const QString& FilePath);
  void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete);
  void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete);
  void Makedir(const QString& idDest, const QString& Dir);

  // ---- Host: the work and its answers ----
  void SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder);
  void SendDirectoryFilesListToPeerOO(const QString& idPeer, const QString& NameFolder);
  void FileRename(const QString& idPeer, const QString& OldName, const QString& NewName);
  void DeleteFiles(const QString& idPeer, const QString& FileList);
  void CreateDirectory(const QString& idPeer, const QString& DirName);
  void DoSendMeDir(const QString& idPeer, const QString& FileName, const QString& DestPath);

  // ---- Controller: the answers shown in the viewer ----
  void DirIsCreated(const QString& idPeer, const QString& DirName);
  void FileIsRemoved(const QString& idPeer, const QString& FileName);
  void FilesIsRemoved(const QString& idPeer, const QString& FileList);
  void DoSendPathToForm(const QString& idPeer, const QString& DropPath);

  // ---- The clipboard files shared with a peer ----
  // The clipboard file list (its bytes as sent) this side shared with a peer: a host may ask
  // back (RCPFILE) only for these files and what lies in these folders.
  void RememberSharedClipboardFiles(const QString& idPeer, const QByteArray& List);
  bool IsSharedClipboardFile(const QString& idPeer, const QString& Path);

  // ---- File-transfer relays (the file transfer's requests to the peer and its events) ----
  void RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FileSize,
                   const QString& DestPath, const QString& SourceDevice, const QString& DestDevice, int Attempt,
                   QChar CallerType, bool OnFileTransfer, bool OnClipboard);
  void DoRequestFile(const QString& idPeer, int LungChunk, const QString& FileName, std::int64_t FileSize,
                     const QString& DestPath, int Attempt, QChar CallerType, bool OnFileTransfer, bool OnClipboard);
  void DoSendFileInfo(const QString& idPeer, int LungChunk, const QString& FileName, const QString& idFile,
                      const QString& DestPath, QChar CallerType, bool OnFileTransfer, bool OnClipboard,
                      const QString& Compression, int Attempt);
  void DoStartRequestChunks(const QString& idPeer, const QString& IdFile, std::int64_t FileSize, int NChunks,
                            const QString& FCheckSum, bool FileInUse, bool onFileTransfer, const QString& LastWrite,
                            const QString& FileCompression, QChar RQType, int FileAttribute);
  void DoCheckusumSetOK(const QString& idPeer, const QString& IdFile, int ReqChunk, QChar RQType);
  void DoFileTransferComplete(const QString& IdFile, QChar RQType);
  void DoSetFileInVerifingStatus(const QString& IdFile, QChar RQType);
  void DoVerFileFailed(const QString& IdFile, bool FileInUse, QChar RQType);
  void DoIsVerifyEnded(const QString& idPeer, const QString& IdFile, QChar RQType);
  void DoFileTransferInError(const QString& IdFile, QChar RQType);
  void DoSetFileTrasferProgres(const QString& idPeer, const QString& IdFile, const QString& Filename,
                               const QString& DestPath, TTRansferType TrasnferType, std::int64_t FileSize,
                               std::int64_t ByteReceive, int FileProg, bool OnClipboard, QChar RQType);
  bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                      QString& Compression);
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType);
  // One call to the file transfer, when there is one; what it raises is logged under Where.
  void WithTransfer(const char* Where, const std::function<void(IFileTransfer&)>& Call);

 private:
  bool Refuse(const QString& id, const QString& Word, const char* Why);  // logs; false
  void HandlePipeBrowseWord(const QString& id, const QString& Word, const QStringList& Parts, const QString& Data);
  // The packet of a list in the current or the older form; empty (logged) when it cannot be made.
  QByteArray MakeListPack(const QStringList& data, QChar ListType, bool Old);
  // The controller's R list to a host, once.
  void SendDeleteList(const QString& idDest, const QStringList& ListTodelete, bool Old);
  // Hands the packet to the peer until it takes it, the peer goes or Stop is set; true when taken.
  bool SendListLoop(const QString& idPeer, const QByteArray& Pack);
  void Answer(const QString& idPeer, const QString& Text);
  // Deletes the entries of the "<" list (at most Limit) and answers what went.
  void DeleteEntriesAndAnswer(const QString& idPeer, const QString& FileList, int Limit, const QString& Tag);
  // Sends the listing of the folder that holds Path, so that a browser shows what is there.
  void SendListingOfParent(const QString& idPeer, const QString& Path);
  void ListFolderTo(const QString& idPeer, const QString& NameFolder, bool Old);
  // Sends a browse word to the peer; Origin names the request in the log. The text sent, or
  // nothing when the peer is not there or a field cannot be carried.
  std::optional<QString> SendBrowseWord(const QString& idDest, const char* Word, const QStringList& Fields,
                                        const QString& Origin);
  // Runs Body; what it raises ends here as one log line "[Where] EX ...".
  void Guard(const char* Where, const std::function<void()>& Body);
  std::shared_ptr<IFileTransfer> Transfer() const;
  std::shared_ptr<IWinViewer> Viewer(const QString& id) const;

  ISessionPartContext& FCtx;
  const TLinks FLinks;
  const std::atomic<bool>& FStop;

  struct TSharedClipEntry {
    QString Path;
    bool Folder = false;
  };
  std::mutex FSharedClipLock;
  QHash<QString, std::vector<TSharedClipEntry>> FSharedClipFiles;  // by peer, the last list only
};
