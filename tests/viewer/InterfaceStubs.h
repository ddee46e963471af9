#pragma once
// Do-nothing implementations of the transport's peer and the session engine's interface,
// as bases for the recording fakes of the viewer tests.

#include <stdexcept>

#include "QXTCInterfaces.h"
#include "RTCInterfaces.h"

class StubPeer : public IPeer {
 public:
  QString GetIdPeer() override { return {}; }
  int GetEndPoint() override { return {}; }
  TPeerType GetPeerType() override { return {}; }
  void SetPeerType(TPeerType Value) override {}
  TPeerConnectionStatus GetConnectionStatus() override { return {}; }
  void SetConnectionStatus(TPeerConnectionStatus Value) override {}
  QString GetIpaddress_public() override { return {}; }
  void SetIpaddress_public(const QString& Value) override {}
  QString GetIpaddress_lan() override { return {}; }
  void SetIpaddress_lan(const QString& Value) override {}
  QString GetComputer_name() override { return {}; }
  void SetComputer_name(const QString& Value) override {}
  QString GetComputer_descr() override { return {}; }
  void SetComputer_descr(const QString& Value) override {}
  QString GetOrganization_name() override { return {}; }
  void SetOrganization_name(const QString& Value) override {}
  QString GetVersionRemote() override { return {}; }
  void SetVersionRemote(const QString& Value) override {}
  QString GetDevice() override { return {}; }
  int GetFullversionRemote() override { return {}; }
  void SetFullversionRemote(int Value) override {}
  QString GetGuid() override { return {}; }
  void SetGuid(const QString& Value) override {}
  bool GetShareClipboard() override { return {}; }
  void SetShareClipboard(bool Value) override {}
  bool GetShareFiles() override { return {}; }
  void SetShareFiles(bool Value) override {}
  bool GetOnlyWieving() override { return {}; }
  void SetOnlyWieving(bool Value) override {}
  bool GetNeedApprovation() override { return {}; }
  void SetNeedApprovation(bool Value) override {}
  bool GetPrivateMode() override { return {}; }
  void SetPrivateMode(bool Value) override {}
  bool GetIsSession0() override { return {}; }
  void SetIsSession0(bool Value) override {}
  int GetActiveMonitor() override { return {}; }
  void SetActiveMonitor(int Value) override {}
  QString GetClipboardCache() override { return {}; }
  void SetClipboardCache(const QString& Value) override {}
  bool GetAllowJSONFileTransfer() override { return {}; }
  TRtcHandle GetPc() override { return {}; }
  void SetPc(TRtcHandle Value) override {}
  TRtcHandle GetSenderInterface() override { return {}; }
  void SetSenderInterface(TRtcHandle Value) override {}
  const std::uint8_t* GetFrame() override { return {}; }
  int GetFrameWidth() override { return {}; }
  int GetFrameHeight() override { return {}; }
  std::uint64_t GetFrameLength() override { return {}; }
  void SetFrame(const void* Frame) override {}
  void SetFrame(const void* Frame, int W, int H, int Bpp, int SrcStride) override {}
  TRtcHandle GetLocalAudioTrack() override { return {}; }
  TRtcHandle GetLocalVideoTrack() override { return {}; }
  TRtcHandle GetRemoteAudioTrack() override { return {}; }
  TRtcHandle GetRemoteVideoTrack() override { return {}; }
  void SetLocalAudioTrack(TRtcHandle track) override {}
  void SetLocalVideoTrack(TRtcHandle track) override {}
  void SetRemoteAudioTrack(TRtcHandle track) override {}
  void SetRemoteVideoTrack(TRtcHandle track) override {}
  SDPCallback* GetSdpObserver() override { return {}; }
  std::shared_ptr<IWebrtcClient> GetClient() override { return {}; }
  TRtcHandle CreateDataChannelOrdered(QString& c_label, TQXTCDataChannelPriority Priority) override { return {}; }
  void CloseDataChannel(TRtcHandle DataChannel) override {}
  bool SendDataToPeer(const QString& data) override { return {}; }
  bool SendDataToPeer(const QByteArray& data, TRtcHandle Channel) override { return {}; }
  bool SendFileListToPeer(const QStringList& data, QChar ListType) override { return {}; }
  bool SendFileListToPeerOO(const QStringList& data, QChar ListType) override { return {}; }
  bool SendFileToPrinter(const QByteArray& data) override { return {}; }
  bool SendDesktopEvent(const QByteArray& data) override { return {}; }
  bool SendClipboard(const QByteArray& data) override { return {}; }
  bool SednClipboardEX(const QByteArray& data, bool Last, QString& error) override { return {}; }
  bool SendClipboardHDROP(const QByteArray& data) override { return {}; }
  bool SendChatMessage(const QByteArray& data) override { return {}; }
  bool SendIconToPeer(const QByteArray& data) override { return {}; }
  bool SendFileListToPeer(const QByteArray& data) override { return {}; }
};

class StubDesktopControl : public IDesktopControl {
 public:
  QString GetID() override { return {}; }
  QString GetPassword() override { return {}; }
  TPeerRef GetPeer(const QString& id) override { return {}; }
  std::shared_ptr<IFileTransfer> getFileTransfer() override { return {}; }
  std::shared_ptr<TWebRtcClientVcl> GetClientWebRTC() override { return {}; }
  TControls& GetControls() override { throw std::logic_error("GetControls"); }
  int GetActiveMonitor() override { return {}; }
  bool ResetCalltoReconnect(const QString& id, bool SendClosingMSG) override { return {}; }
  bool VideRecorderDLL_Loaded() override { return {}; }
  QPoint TranslateCoordinatesOnActiveMonitor(int X, int Y) override { return {}; }
  bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType, QString& Compression) override { return {}; }
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType) override { return {}; }
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data, int MSTimeOut) override { return {}; }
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
  void WriteLog(const QString& msg, bool Error, bool WriteHovewer) override {}
  void ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) override {}
  void SendMonitorResolutions(const QString& idPeer) override {}
  void SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions) override {}
  void SendMonitorsUpdate(int ActiveMonitor) override {}
  bool ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) override { return {}; }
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
  void DoWriteChunkReceived(const TPeerRef& Peer, const QByteArray& data) override {}
  bool IsNewProcedure() override { return {}; }
  QByteArray GetClibBoard() override { return {}; }
  bool PeerAcceptJSON(const QString& idPeer) override { return {}; }
  bool SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value) override { return {}; }
  bool SendSimulateInput(const QString& idPeer, const QString& value, const QString& KeyboardLayout) override { return {}; }
  std::shared_ptr<TTFileToPrint> GetFileToPrint(const QString& idFile) override { return {}; }
  bool AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) override { return {}; }
  bool EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) override { return {}; }
  bool DeleteFileToPrintID(const QString& idFile, QString& FileName) override { return {}; }
  bool RemoveAllFileToPrint() override { return {}; }
  bool RemoveAllFileToPrintToPeer(const QString& idPeer) override { return {}; }
  void SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt) override {}
  void DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc, TFileToPrintStatus Status, const QByteArray& Data) override {}
  void DoOnRemoveControl(const std::shared_ptr<IControlPC>& ControlRemoved) override {}
  void DoOnSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status, int Progress, int ToSend, int Sending) override {}
  bool GetStopAllThread() override { return {}; }
  void StopStreaming() override {}
  std::shared_ptr<IWinViewer> IViewer(const QString& id) override { return {}; }
  QByteArray MakePakToSendList(const QStringList& data, QChar ListType) override { return {}; }
  QByteArray MakePakToSendList00(const QStringList& data, QChar ListType) override { return {}; }
};
