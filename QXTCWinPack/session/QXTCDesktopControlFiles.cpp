// Files in the session: forwards to the host files part (QXTCHostFiles), which holds the file
// words, lists, browse work and the hand-over to the file transfer.

#include "QXTCDesktopControl.h"
#include "QXTCHostFiles.h"

// Connects the session's file entry points to the object held in FHostFiles. List packets funnel
// through ReceiveFilesListPacket, which adds the sender's class and device, while chunk packets go
// straight to the file transfer. The other calls are passed on to a host method, some without the
// peer id, or run as a lambda through WithTransfer, which supplies the IFileTransfer to work on.
// These methods use FHostFiles without testing it, so it must be set before the first packet or
// request arrives.
std::unique_ptr<TQXTCHostFiles> TQXTCDesktopControl::MakeHostFiles() {
  TQXTCHostFiles::TLinks links;
  // The links are lambdas, so the transfer and the viewer are looked up at each call instead of
  // being fixed when the part is built. They capture this, so the session must outlive every use
  // of them.
  links.FileTransfer = [this] { return getFileTransfer(); };
  links.Viewer = [this](const QString& id) { return getViewer(id); };
  links.ShareClipboard = [this] { return ShareClipboard(); };
  // The links are moved out here and must not be read afterwards. FStopAllThread has to be
  // initialised before this runs, which matters if the call is made while the session is still
  // being constructed.
  return std::make_unique<TQXTCHostFiles>(*this, std::move(links), FStopAllThread);
}

// ---- List packets: the sender is classified here, once ------------------------------------------

void TQXTCDesktopControl::ReceiveFilesListPacket(const TPeerRef& Sender, QChar TypeList, const QByteArray& Data,
                                                 bool Old) {
  // A null Sender drops the packet without a reply from here; the test has to come first because
  // GetDevice is called through Sender. C++ does not fix the order in which the arguments are
  // evaluated, so ClassifySender must not rely on GetDevice having run, or the reverse.
  if (Sender) FHostFiles->ReceiveFilesList(ClassifySender(Sender), Sender->GetDevice(), TypeList, Data, Old);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesList(const TPeerRef& Sender, const QByteArray& Data) {
  // A current-form packet with a letter this side does not know is a listing that keeps it.
  ReceiveFilesListPacket(Sender, QLatin1Char('L'), Data, false);
}

// The list letter is set by which handler ran and is not read from Data here: this one gives 'D'
// with Old false, and the next two give 'R' and 'S' the same way.
void TQXTCDesktopControl::ClientWebRTCReceiveFilesDeleted(const TPeerRef& Sender, const QByteArray& Data) {
  ReceiveFilesListPacket(Sender, QLatin1Char('D'), Data, false);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesToDelete(const TPeerRef& Sender, const QByteArray& Data) {
  ReceiveFilesListPacket(Sender, QLatin1Char('R'), Data, false);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesToSend(const TPeerRef& Sender, const QByteArray& Data) {
  ReceiveFilesListPacket(Sender, QLatin1Char('S'), Data, false);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesListFOO(const TPeerRef& Sender, QChar ListType,
                                                          const QByteArray& Data) {
  // Here the letter comes from the caller and Old is true. A 'D' list arriving this way reaches
  // the host part as ('D', Data, true), while ClientWebRTCReceiveFilesDeleted delivers ('D', Data,
  // false), so the flag is what tells the two forms apart.
  ReceiveFilesListPacket(Sender, ListType, Data, true);
}

void TQXTCDesktopControl::DoWriteChunkReceived(const TPeerRef& Peer, const QByteArray& data) {
  if (!Peer) return;
  // ChunkSender may give no result, in which case the chunk is dropped and getFileTransfer is not
  // called at all.
  const auto from = ChunkSender(Peer);
  const auto transfer = from ? getFileTransfer() : nullptr;
  // A non-null transfer implies that from holds a value, because the line above yields nullptr
  // otherwise; that is why *from needs no test of its own. Keep the two conditions tied together
  // if this is reordered.
  if (transfer) transfer->HandleChunkPacket(*from, data, TChunkThread::Caller);
}

// ---- Lists, browse requests and answers ----------------------------------------------------------

void TQXTCDesktopControl::RememberSharedClipboardFiles(const QString& idPeer, const QByteArray& List) {
  FHostFiles->RememberSharedClipboardFiles(idPeer, List);
}

bool TQXTCDesktopControl::IsSharedClipboardFile(const QString& idPeer, const QString& Path) {
  return FHostFiles->IsSharedClipboardFile(idPeer, Path);
}

QByteArray TQXTCDesktopControl::MakePakToSendList(const QStringList& data, QChar ListType) {
  return FHostFiles->MakePakToSendList(data, ListType);
}

// Takes the same arguments as MakePakToSendList but reaches a different host method, so swapping
// the two names compiles and silently changes which one builds the bytes.
QByteArray TQXTCDesktopControl::MakePakToSendList00(const QStringList& data, QChar ListType) {
  return FHostFiles->MakePakToSendList00(data, ListType);
}

bool TQXTCDesktopControl::SendFilesListToPeer(const QString& idPeer, const QStringList& FileList, QChar TypeList) {
  return FHostFiles->SendFilesListToPeer(idPeer, FileList, TypeList);
}

void TQXTCDesktopControl::GetFileList(const QString& IdRemte, const QString& Folder) {
  FHostFiles->GetFileList(IdRemte, Folder);
}

void TQXTCDesktopControl::RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) {
  FHostFiles->RenameFileOrDir(idDest, OldName, NewName);
}

void TQXTCDesktopControl::DeleteFileOrDir(const QString& idDest, const QString& FilePath) {
  FHostFiles->DeleteFileOrDir(idDest, FilePath);
}

void TQXTCDesktopControl::DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) {
  FHostFiles->DeleteFilesOrDirectory(idDest, ListTodelete);
}

void TQXTCDesktopControl::DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) {
  FHostFiles->DeleteFilesOrDirectoryOO(idDest, ListTodelete);
}

void TQXTCDesktopControl::Makedir(const QString& idDest, const QString& Dir) { FHostFiles->Makedir(idDest, Dir); }

void TQXTCDesktopControl::SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder) {
  FHostFiles->SendDirecotryFilesListToPeer(idPeer, NameFolder);
}

void TQXTCDesktopControl::SendDirectoryFilesListToPeerOO(const QString& idPeer, const QString& NameFolder) {
  FHostFiles->SendDirectoryFilesListToPeerOO(idPeer, NameFolder);
}

void TQXTCDesktopControl::FileRename(const QString& idPeer, const QString& OldName, const QString& NewName) {
  FHostFiles->FileRename(idPeer, OldName, NewName);
}

// FileList is a single QString here, unlike the QStringList of DeleteFilesOrDirectory. It is
// handed on unsplit, so taking it apart is left to the host part.
void TQXTCDesktopControl::DeleteFiles(const QString& idPeer, const QString& FileList) {
  FHostFiles->DeleteFiles(idPeer, FileList);
}

void TQXTCDesktopControl::CreateDirectory(const QString& idPeer, const QString& DirName) {
  FHostFiles->CreateDirectory(idPeer, DirName);
}

void TQXTCDesktopControl::DoSendMeDir(const QString& idPeer, const QString& FileName, const QString& DestPath) {
  FHostFiles->DoSendMeDir(idPeer, FileName, DestPath);
}

void TQXTCDesktopControl::DirIsCreated(const QString& idPeer, const QString& DirName) {
  FHostFiles->DirIsCreated(idPeer, DirName);
}

void TQXTCDesktopControl::FileIsRemoved(const QString& idPeer, const QString& FileName) {
  FHostFiles->FileIsRemoved(idPeer, FileName);
}

void TQXTCDesktopControl::FilesIsRemoved(const QString& idPeer, const QString& FileList) {
  FHostFiles->FilesIsRemoved(idPeer, FileList);
}

void TQXTCDesktopControl::DoSendPathToForm(const QString& idPeer, const QString& DropPath) {
  FHostFiles->DoSendPathToForm(idPeer, DropPath);
}

// ---- File-transfer relays ------------------------------------------------------------------------

void TQXTCDesktopControl::RequestFile(int LungChunk, const QString& idDest, const QString& FileName,
                                      std::int64_t FileSize, const QString& DestPath, const QString& SourceDevice,
                                      const QString& DestDevice, int Attempt, QChar CallerType, bool OnFileTransfer,
                                      bool OnClipboard) {
  // SourceDevice and DestDevice are neighbouring strings, and OnFileTransfer and OnClipboard
  // neighbouring bools, so the compiler will not notice if either pair is swapped.
  FHostFiles->RequestFile(LungChunk, idDest, FileName, FileSize, DestPath, SourceDevice, DestDevice, Attempt,
                          CallerType, OnFileTransfer, OnClipboard);
}

void TQXTCDesktopControl::DoRequestFile(const QString& idPeer, int LungChunk, const QString& FileName,
                                        std::int64_t FileSize, const QString& DestPath, int Attempt, QChar CallerType,
                                        bool OnFileTransfer, bool OnClipboard) {
  // This form carries no device names and puts the peer id before LungChunk, whereas RequestFile
  // starts with LungChunk.
  FHostFiles->DoRequestFile(idPeer, LungChunk, FileName, FileSize, DestPath, Attempt, CallerType, OnFileTransfer,
                            OnClipboard);
}

void TQXTCDesktopControl::DoSendFileInfo(const QString& idPeer, int LungChunk, const QString& FileName,
                                         const QString& idFile, const QString& DestPath, QChar CallerType,
                                         bool OnFileTransfer, bool OnClipboard, const QString& Compression,
                                         int Attempt) {
  FHostFiles->DoSendFileInfo(idPeer, LungChunk, FileName, idFile, DestPath, CallerType, OnFileTransfer, OnClipboard,
                             Compression, Attempt);
}

void TQXTCDesktopControl::DoSetFileInUse(const QString& idPeer, const QString& FileID, const QString&,
                                         std::int64_t Size, bool OnFileTransfer) {
  // The lambda captures the parameters by reference, so WithTransfer must run it before returning;
  // queuing it would leave dangling references. The same holds for the other WithTransfer calls
  // below.
  FHostFiles->WithTransfer("DoSetFileInUse", [&](IFileTransfer& t) {
    // The file id goes before the peer id here, the reverse of SendFileChunk. The unnamed third
    // parameter is not passed on; an empty QString takes its place.
    t.SetFileInUse(FileID, idPeer, QString(), Size, OnFileTransfer);
  });
}

void TQXTCDesktopControl::DoStartRequestChunks(const QString& idPeer, const QString& IdFile, std::int64_t FileSize,
                                               int NChunks, const QString& FCheckSum, bool FileInUse,
                                               bool onFileTransfer, const QString& LastWrite,
                                               const QString& FileCompression, QChar RQType, int FileAttribute) {
  FHostFiles->DoStartRequestChunks(idPeer, IdFile, FileSize, NChunks, FCheckSum, FileInUse, onFileTransfer, LastWrite,
                                   FileCompression, RQType, FileAttribute);
}

void TQXTCDesktopControl::DoSendFileChunk(const QString& idPeer, const QString& IdFile, int ReqChunk,
                                          const QString& FChekSum, QChar RQType) {
  FHostFiles->WithTransfer("DoSendFileChunk",
                           [&](IFileTransfer& t) { t.SendFileChunk(idPeer, IdFile, ReqChunk, FChekSum, RQType); });
}

void TQXTCDesktopControl::DoCheckusumSetOK(const QString& idPeer, const QString& IdFile, int ReqChunk, QChar RQType) {
  FHostFiles->DoCheckusumSetOK(idPeer, IdFile, ReqChunk, RQType);
}

void TQXTCDesktopControl::DoFileTransferComplete(const QString&, const QString& IdFile, QChar RQType) {
  // The peer id is dropped, so the host part has just IdFile and RQType to find the transfer by.
  // The verifying, failed and error relays below do the same.
  FHostFiles->DoFileTransferComplete(IdFile, RQType);
}

void TQXTCDesktopControl::DoSetFileInVerifingStatus(const QString&, const QString& IdFile, QChar RQType) {
  FHostFiles->DoSetFileInVerifingStatus(IdFile, RQType);
}

void TQXTCDesktopControl::DoVerFileFailed(const QString&, const QString& IdFile, bool FileInUse, QChar RQType) {
  FHostFiles->DoVerFileFailed(IdFile, FileInUse, RQType);
}

void TQXTCDesktopControl::DoStopTransferFile(const QString&, const QString& IdFile) {
  // The peer id is not used, and both letters are fixed here instead of coming from the caller,
  // unlike the relays that pass RQType through.
  FHostFiles->WithTransfer("DoStopTransferFile",
                           [&](IFileTransfer& t) { t.StopTransferFile(IdFile, QLatin1Char('R'), QLatin1Char('H')); });
}

void TQXTCDesktopControl::DoIsVerifyEnded(const QString& idPeer, const QString& IdFile, QChar RQType) {
  // Unlike the neighbouring status relays, this one keeps idPeer and passes it on.
  FHostFiles->DoIsVerifyEnded(idPeer, IdFile, RQType);
}

void TQXTCDesktopControl::DoFileTransferInError(const QString&, const QString& IdFile, QChar RQType) {
  FHostFiles->DoFileTransferInError(IdFile, RQType);
}

void TQXTCDesktopControl::DoSendFile(const QString& idPeer, const QString& IdFile, QChar RQType) {
  FHostFiles->WithTransfer("DoSendFile", [&](IFileTransfer& t) { t.SendCompleteFile(idPeer, IdFile, RQType); });
}

void TQXTCDesktopControl::DoSetFileTrasferProgres(const QString& idPeer, const QString& IdFile,
                                                  const QString& Filename, const QString& DestPath,
                                                  TTRansferType TrasnferType, std::int64_t FileSize,
                                                  std::int64_t ByteReceive, int FileProg, bool OnClipboard,
                                                  QChar RQType) {
  // Nothing is computed here: FileProg arrives ready-made beside the byte counts. Those are 64-bit
  // because a size such as 3,000,000,000 bytes does not fit in a signed 32-bit int.
  FHostFiles->DoSetFileTrasferProgres(idPeer, IdFile, Filename, DestPath, TrasnferType, FileSize, ByteReceive,
                                      FileProg, OnClipboard, RQType);
}

bool TQXTCDesktopControl::WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                                         QString& Compression) {
  // Compression is a non-const reference, so the host part can change the caller's string; pass a
  // variable whose value may be overwritten. The bool result is returned unchanged.
  return FHostFiles->WriteFileChunk(idFile, Buff, Chunk, CallerType, Compression);
}

TQXTCFileTrasnferStatus TQXTCDesktopControl::FileTransferStatus(const QString& idFile, QChar CallerType) {
  return FHostFiles->FileTransferStatus(idFile, CallerType);
}

void TQXTCDesktopControl::ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) {
  // CallerType comes before NumChunk here, while SendFileChunk takes the chunk number before its
  // letter.
  FHostFiles->WithTransfer("ReqFileChunk",
                           [&](IFileTransfer& t) { t.ReqFileChunk(idDest, idFile, CallerType, NumChunk); });
}
