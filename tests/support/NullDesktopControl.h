/*
 * Gives tests a complete desktop control with almost no behaviour of its own. Two members hold
 * state: DoWriteChunkReceived turns each chunk into a tagged string and appends it to a list under
 * a mutex, and GetControls hands out one stored object that callers may change. The other
 * overrides ignore their arguments and return a fixed value at once, so they can be called in any
 * order without setup. A test lets the code under test run against the object, then takes the
 * mutex and reads the list.
 */
#pragma once
// An IDesktopControl that does nothing, answers every operation with its failure value and
// records what the event queues hand it. Tests derive from it to watch one operation.

#include <mutex>
#include <string>
#include <vector>

#include "QXTCControls.h"
#include "QXTCInterfaces.h"

namespace session_test {

// Since each function is marked override, a signature that drifts from the interface stops the
// build here instead of quietly becoming a separate function. The mutex member makes the class
// neither copyable nor movable, so tests hand it on by pointer or reference. A derived class that
// replaces DoWriteChunkReceived loses the recording unless it calls this version too.
class NullDesktopControl : public IDesktopControl {
 public:
  // Guards chunks, not controls. A test must hold it while reading chunks if another thread may
  // still deliver. It is not recursive: a derived override that already holds it must not call the
  // base DoWriteChunkReceived, which locks it again.
  std::mutex lock;
  // Entries stand in the order in which the calls obtained the lock, and nothing here clears them,
  // so a test with several phases has to clear the list itself. Both prefixes are five characters
  // long, so substr(5) of an entry gives the data back.
  std::vector<std::string> chunks;  // "peer-present:data" per DoWriteChunkReceived
  // Lives as long as this object. GetControls gives out a reference to it without locking, so
  // threads that share it need their own ordering.
  TControls controls;

  // Null for every id, so code that looks a peer up here has to cope with finding none.
  TPeerRef GetPeer(const QString&) override { return nullptr; }
  // Returns the same object on each call: what one caller changes in it, the next one sees.
  TControls& GetControls() override { return controls; }
  void WriteLog(const QString&, bool, bool) override {}
  // The peer is only tested for presence, neither followed nor kept, so recording does not prolong
  // its life. An empty chunk is recorded as well: a null peer with no data gives "none:", and a
  // null peer with "ab" gives "none:ab".
  void DoWriteChunkReceived(const TPeerRef& Peer, const QByteArray& data) override {
    std::lock_guard l(lock);
    // toStdString copies by length, so zero bytes within the data survive and the entry's size is
    // five plus the size of the chunk.
    chunks.push_back(std::string(Peer ? "peer:" : "none:") + data.toStdString());
  }

  QString GetID() override { return {}; }
  QString GetPassword() override { return {}; }
  std::shared_ptr<IFileTransfer> getFileTransfer() override { return nullptr; }
  // Stays null even after SetClientWebRTC, which drops the pointer it is given.
  std::shared_ptr<TWebRtcClientVcl> GetClientWebRTC() override { return nullptr; }
  int GetActiveMonitor() override { return 0; }
  bool ResetCalltoReconnect(const QString& id, bool SendClosingMSG) override { return false; }
  bool VideRecorderDLL_Loaded() override { return false; }
  // The point is (0, 0) for any input, so a test cannot tell it from a real translation to the
  // origin.
  QPoint TranslateCoordinatesOnActiveMonitor(int X, int Y) override { return {}; }
  // Compression keeps whatever the caller put in it; only the false result tells that nothing was
  // written.
  bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType, QString& Compression) override { return false; }
  // Unlike its neighbours this reports work under way, for any file, known or not. A caller that
  // polls until the status changes would never finish, so such a test has to override it.
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType) override { return TQXTCFileTrasnferStatus::FTS_Transferring; }
  // Fails at once without waiting for MSTimeOut, and leaves datachannel as the caller set it.
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data, int MSTimeOut) override { return false; }
  void GetFileList(const QString& IdRemte, const QString& Folder) override {}
  void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) override {}
  void DeleteFileOrDir(const QString& idDest, const QString& FilePath) override {}
  void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) override {}
  void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) override {}
  void Makedir(const QString& idDest, const QString& Dir) override {}
  void RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FileSize, const QString& DestPath, const QString& SourceDevice, const QString& DestDevice, int Attempt, QChar CallerType, bool OnFileTransfer, bool OnClipboard) override {}
  void SetClientWebRTC(const std::shared_ptr<TWebRtcClientVcl>& Value) override {}
  void ClientWebRTCReceiveData(const TPeerRef& Sender, const QString& Data) override {}
  void ClientWebRTCReceiveDataJSON(const TPeerRef& Sender, const nlohmann::ordered_json& Data) override {}
  void ClientWebRTCRenderFrame(TWebRtcClientVcl* Sender, bool Local, bool YuvFrame, int Rotation, const QString& id, int width, int height) override {}
  void ClientWebRTCReceiveDataByte(const TPeerRef& Sender, const QByteArray& Data) override {}
  void ClientWebRTCReceiveFilesList(const TPeerRef& Sender, const QByteArray& Data) override {}
  void SendRotateScreen(const TPeerRef& Peer) override {}
  void SendLockToDevice(const TPeerRef& Peer) override {}
  void SendBackToDevice(const TPeerRef& Peer) override {}
  void SendRecentsToDevice(const TPeerRef& Peer) override {}
  void SendVolumeUpToDevice(const TPeerRef& Peer) override {}
  void SendVolumeDownToDevice(const TPeerRef& Peer) override {}
  void SendPowerToDevice(const TPeerRef& Peer) override {}
  void SendSettingsToDevice(const TPeerRef& Peer) override {}
  void SendHomeToDevice(const TPeerRef& Peer) override {}
  void DoOnPeerEvent(const QString& idPerr, TPerrEvent PeerEvent) override {}
  void ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) override {}
  void SendMonitorResolutions(const QString& idPeer) override {}
  void SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions) override {}
  void SendMonitorsUpdate(int ActiveMonitor) override {}
  // ScreenResolution is not filled in, so after the false result it holds only what the caller had
  // there.
  bool ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) override { return false; }
  void ViewerOnChangeMonitorResolution(const QString& idPeer, int Width, int Height) override {}
  void SetControlAlive(const QString& idPeer) override {}
  void SetGUIState(const QString& idPeer, bool isOn) override {}
  void SendGUIStatus(const QString& idPeer) override {}
  void RestartStreaming() override {}
  void HostCloseConnection(const QString& idPeer, TReasonsToDisconnect Reason) override {}
  void SendHostInfo(const QString& idPeer) override {}
  void ReqCloseCall(const QString& id) override {}
  void DoOnReceiveCMDAppMessage(const QString& idPeer, const QString& MSG) override {}
  void SetCursorView(const QString& idPeer, const QString& CType, QPoint& Position, bool IsGUIActive, bool AltKeyboard, bool CapsLockActive, bool isExplorerEX) override {}
  void SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder) override {}
  void SendDirectoryFilesListToPeerOO(const QString& idPeer, const QString& NameFolder) override {}
  void FileRename(const QString& idPeer, const QString& OldName, const QString& NewName) override {}
  void FileIsRemoved(const QString& idPeer, const QString& FileName) override {}
  void FilesIsRemoved(const QString& idPeer, const QString& FileList) override {}
  void DeleteFiles(const QString& idPeer, const QString& FileList) override {}
  void CreateDirectory(const QString& idPeer, const QString& DirName) override {}
  void DirIsCreated(const QString& idPeer, const QString& DirName) override {}
  void DoRequestChunkFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize, int NChunks) override {}
  void DoRequestFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize, int NChunks) override {}
  void DoSendChunkOfFileToPrint(const QString& idPeer, const QString& idFile, int ActChunk) override {}
  void DoAbortFilteToPrint(const QString& idPeer) override {}
  void DoOnSendFileToPrint(const QString& idPeer, const QString& idFile, bool Aborted, bool Error) override {}
  void DoSendFileInfo(const QString& idPeer, int LungChunk, const QString& FileName, const QString& idFile, const QString& DestPath, QChar CallerType, bool OnFileTransfer, bool OnClipboard, const QString& Compression, int Attempt) override {}
  void DoSendMeDir(const QString& idPeer, const QString& FileName, const QString& DestPath) override {}
  void DoRequestFile(const QString& idPeer, int LungChunk, const QString& FileName, std::int64_t FileSize, const QString& DestPath, int Attempt, QChar CallerType, bool OnFileTransfer, bool OnClipboard) override {}
  void DoSetFileInUse(const QString& idPeer, const QString& FileID, const QString& FileName, std::int64_t Size, bool OnFileTransfer) override {}
  void DoStartRequestChunks(const QString& idPeer, const QString& IdFile, std::int64_t FileSize, int NChunks, const QString& FCheckSum, bool FileInUse, bool onFileTransfer, const QString& LastWrite, const QString& FileCompression, QChar RQType, int FileAttribute) override {}
  void DoSendFileChunk(const QString& idPeer, const QString& IdFile, int ReqChunk, const QString& FChekSum, QChar RQType) override {}
  void DoCheckusumSetOK(const QString& idPeer, const QString& IdFile, int ReqChunk, QChar RQType) override {}
  void DoFileTransferComplete(const QString& idPeer, const QString& IdFile, QChar RQType) override {}
  void DoSetFileInVerifingStatus(const QString& idPeer, const QString& IdFile, QChar RQType) override {}
  void DoVerFileFailed(const QString& idPeer, const QString& IdFile, bool FileInUse, QChar RQType) override {}
  void DoStopTransferFile(const QString& idPeer, const QString& IdFile) override {}
  void DoIsVerifyEnded(const QString& idPeer, const QString& IdFile, QChar RQType) override {}
  void DoFileTransferInError(const QString& idPeer, const QString& IdFile, QChar RQType) override {}
  void DoSendFile(const QString& idPeer, const QString& IdFile, QChar RQType) override {}
  void DoSetFileTrasferProgres(const QString& idPeer, const QString& IdFile, const QString& Filename, const QString& DestPath, TTRansferType TrasnferType, std::int64_t FileSize, std::int64_t ByteReceive, int FileProg, bool OnClipboard, QChar RQType) override {}
  void DoSendPathToForm(const QString& idPeer, const QString& DropPath) override {}
  void DoSendClipboard(const QString& idPeer) override {}
  void DoOnReceiveClipboard(const QString& idPeer, const QString& ClipboardFormat) override {}
  bool IsNewProcedure() override { return false; }
  QByteArray GetClibBoard() override { return {}; }
  bool PeerAcceptJSON(const QString& idPeer) override { return false; }
  bool SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value) override { return false; }
  bool SendSimulateInput(const QString& idPeer, const QString& value, const QString& KeyboardLayout) override { return false; }
  std::shared_ptr<TTFileToPrint> GetFileToPrint(const QString& idFile) override { return nullptr; }
  // The file is not stored, which agrees with the false result and with GetFileToPrint finding
  // nothing afterwards.
  bool AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) override { return false; }
  bool EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) override { return false; }
  // FileName is left untouched, so the caller must not take a name from it after false.
  bool DeleteFileToPrintID(const QString& idFile, QString& FileName) override { return false; }
  bool RemoveAllFileToPrint() override { return false; }
  bool RemoveAllFileToPrintToPeer(const QString& idPeer) override { return false; }
  void SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt) override {}
  void DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc, TFileToPrintStatus Status, const QByteArray& Data) override {}
  void DoOnRemoveControl(const std::shared_ptr<IControlPC>& ControlRemoved) override {}
  void DoOnSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status, int Progress, int ToSend, int Sending) override {}
  // A loop that runs until this turns true is never ended by it; a test that stops its threads
  // this way overrides it.
  bool GetStopAllThread() override { return false; }
  void StopStreaming() override {}
  std::shared_ptr<IWinViewer> IViewer(const QString& id) override { return nullptr; }
  // Empty even for a list with entries, so a test of the packed bytes cannot rely on this answer.
  QByteArray MakePakToSendList(const QStringList& data, QChar ListType) override { return {}; }
  QByteArray MakePakToSendList00(const QStringList& data, QChar ListType) override { return {}; }
};

}  // namespace session_test
