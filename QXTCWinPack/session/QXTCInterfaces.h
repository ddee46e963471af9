#pragma once
// The declarations through which the session engine, its viewer and its file transfer reach
// each other: the enumerations that travel between them, the display-mode record and the
// three interfaces IDesktopControl, IWinViewer and IFileTransfer.
//
// Ownership: every implementation lives behind a std::shared_ptr. Objects that live on other
// threads (one-shot threads, event queues, the file transfer, viewers) keep the session engine
// as a std::weak_ptr<IDesktopControl> and lock it for each use. Enumerations are compared
// and stored by their ordinal; across enumerations values pass by member name
// (EngineReasonFromProgram / ProgramReasonFromEngine).

#include <QByteArray>
#include <QChar>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <Qt>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "QXTCUtils.h"
#include "UN_CustomTypes.h"

// Where a received file chunk is written: on the caller's thread, or in arrival order on the
// file transfer's chunk worker (what a peer of the current versions sends).
enum class TChunkThread : std::uint8_t { Caller, ChunkWorker };

class TPeer;
class TWebRtcClientVcl;
class TControls;
class IControlPC;
class IFileControl;
class TTFileToPrint;
class THostPC;
class IDesktopControl;
class IWinViewer;
class IFileTransfer;
class ISecureSender;

// Kind of payload handed to SecureSendPackToPeer; it picks the peer's sender.
enum class TPackType : std::uint8_t {
  PkT_TXT = 0,
  PkT_CLipTXT = 1,
  PkT_ClipFile = 2,
  PkT_FileChunk = 3,
  PkT_Icon = 4,
  PkT_DesktopEvent = 5,
  PkT_ChatMSG = 6,
  PkT_FileToPrintChunk = 7,
  PkT_FileList = 8,
  PkT_FileListOO = 9
};

// Activity reported by the component's OnPeerEvent.
enum class TPerrEvent : std::uint8_t { TPE_Msg = 0, TPE_Frame = 1, TPE_DropPath = 2, TPE_DeskEvent = 3 };

// Why a host ends a controller's session, as the controller side understands it.
enum class TReasonsToDisconnect : std::uint8_t {
  toUpdate = 0,
  toRestart = 1,
  toDisconnect = 2,
  toIstallService = 3,
  toChangeDisplaySettings = 4,
  toRestartSystem = 5
};

// The program-wide reason with the same member name; none for toRefreshConnection and
// toChangeServer, which have no counterpart here.
std::optional<TReasonsToDisconnect> EngineReasonFromProgram(CT_TReasonsToDisconnect Reason);
CT_TReasonsToDisconnect ProgramReasonFromEngine(TReasonsToDisconnect Reason);
// The member name ("toUpdate", ...), for logs.
QString ReasonName(TReasonsToDisconnect Reason);

// One display mode offered to or chosen by a controller.
struct TQXTCScreenResolution {
  QString id;
  QString Name;
  friend bool operator==(const TQXTCScreenResolution&, const TQXTCScreenResolution&) = default;
};
using TQXTCScreenResolutions = std::vector<TQXTCScreenResolution>;

// State and direction of a file transfer, and the events of one transfer.
enum class TQXTCFileTrasnferStatus : std::uint8_t {
  FTS_Transferring = 0,
  FTS_Completed = 1,
  FTS_Verifying = 2,
  FTS_FileError = 3,
  FTS_Cancelled = 4,
  FTS_FileInUse = 5
};
enum class TTRansferType : std::uint8_t { TTSend = 0, TTReceive = 1, TTUnknow = 2 };
enum class TFT_Event : std::uint8_t { TFT_Add = 0, TFT_Progress = 1, TFT_Complete = 2 };

// State of one remote print file.
enum class TFileToPrintStatus : std::uint8_t { Queded = 0, Sending = 1, Error = 2, Aborted = 3, Complete = 4 };

using TPeerRef = std::shared_ptr<TPeer>;
using TNotifyEvent = std::function<void()>;

// ---- IDesktopControl ---------------------------------------------------------------------
// The session engine as the viewer, the file transfer and the engine's own threads see it.
class IDesktopControl {
 public:
  virtual ~IDesktopControl() = default;

  virtual QString GetID() = 0;                                                        // 3
  virtual QString GetPassword() = 0;                                                  // 4
  virtual TPeerRef GetPeer(const QString& id) = 0;                                    // 5
  virtual std::shared_ptr<IFileTransfer> getFileTransfer() = 0;                       // 6
  virtual std::shared_ptr<TWebRtcClientVcl> GetClientWebRTC() = 0;                    // 7
  virtual TControls& GetControls() = 0;                                               // 8
  virtual int GetActiveMonitor() = 0;                                                 // 9
  virtual bool ResetCalltoReconnect(const QString& id, bool SendClosingMSG) = 0;      // 10
  virtual bool VideRecorderDLL_Loaded() = 0;                                          // 11
  virtual QPoint TranslateCoordinatesOnActiveMonitor(int X, int Y) = 0;               // 12
  virtual bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                              QString& Compression) = 0;                              // 13
  virtual TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType) = 0;  // 14
  virtual bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                    std::uint64_t& datachannel, bool CreateDataChannel,
                                    const QByteArray& msg_data, int MSTimeOut) = 0;  // 15
  virtual void GetFileList(const QString& IdRemte, const QString& Folder) = 0;       // 16
  virtual void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) = 0;  // 17
  virtual void DeleteFileOrDir(const QString& idDest, const QString& FilePath) = 0;  // 18
  virtual void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) = 0;    // 19
  virtual void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) = 0;  // 20
  virtual void Makedir(const QString& idDest, const QString& Dir) = 0;               // 21
  virtual void RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FileSize,
                           const QString& DestPath, const QString& SourceDevice, const QString& DestDevice,
                           int Attempt, QChar CallerType, bool OnFileTransfer, bool OnClipboard) = 0;  // 22
  virtual void SetClientWebRTC(const std::shared_ptr<TWebRtcClientVcl>& Value) = 0;  // 23
  virtual void ClientWebRTCReceiveData(const TPeerRef& Sender, const QString& Data) = 0;  // 24
  virtual void ClientWebRTCReceiveDataJSON(const TPeerRef& Sender, const nlohmann::ordered_json& Data) = 0;  // 25
  virtual void ClientWebRTCRenderFrame(TWebRtcClientVcl* Sender, bool Local, bool YuvFrame, int Rotation,
                                       const QString& id, int width, int height) = 0;  // 26
  virtual void ClientWebRTCReceiveDataByte(const TPeerRef& Sender, const QByteArray& Data) = 0;   // 27
  virtual void ClientWebRTCReceiveFilesList(const TPeerRef& Sender, const QByteArray& Data) = 0;  // 28
  virtual void SendRotateScreen(const TPeerRef& Peer) = 0;        // 29
  virtual void SendLockToDevice(const TPeerRef& Peer) = 0;        // 30
  virtual void SendBackToDevice(const TPeerRef& Peer) = 0;        // 31
  virtual void SendRecentsToDevice(const TPeerRef& Peer) = 0;     // 32
  virtual void SendVolumeUpToDevice(const TPeerRef& Peer) = 0;    // 33
  virtual void SendVolumeDownToDevice(const TPeerRef& Peer) = 0;  // 34
  virtual void SendPowerToDevice(const TPeerRef& Peer) = 0;       // 35
  virtual void SendSettingsToDevice(const TPeerRef& Peer) = 0;    // 36
  virtual void SendHomeToDevice(const TPeerRef& Peer) = 0;        // 37
  virtual void DoOnPeerEvent(const QString& idPerr, TPerrEvent PeerEvent) = 0;       // 38
  virtual void WriteLog(const QString& msg, bool Error, bool WriteHovewer) = 0;      // 39
  virtual void ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) = 0;  // 40
  virtual void SendMonitorResolutions(const QString& idPeer) = 0;                    // 41
  virtual void SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions) = 0;  // 42
  virtual void SendMonitorsUpdate(int ActiveMonitor) = 0;                            // 43
  virtual bool ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) = 0;  // 44
  virtual void ViewerOnChangeMonitorResolution(const QString& idPeer, int Width, int Height) = 0;  // 45
  virtual void SetControlAlive(const QString& idPeer) = 0;                           // 46
  virtual void SetGUIState(const QString& idPeer, bool isOn) = 0;                    // 47
  virtual void SendGUIStatus(const QString& idPeer) = 0;                             // 48
  virtual void RestartStreaming() = 0;                                               // 49
  virtual void HostCloseConnection(const QString& idPeer, TReasonsToDisconnect Reason) = 0;  // 50
  virtual void SendHostInfo(const QString& idPeer) = 0;                              // 51
  virtual void ReqCloseCall(const QString& id) = 0;                                  // 52
  virtual void DoOnReceiveCMDAppMessage(const QString& idPeer, const QString& MSG) = 0;  // 53
  virtual void SetCursorView(const QString& idPeer, const QString& CType, QPoint& Position, bool IsGUIActive,
                             bool AltKeyboard, bool CapsLockActive, bool isExplorerEX) = 0;  // 54
  virtual void SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder) = 0;    // 55
  virtual void SendDirectoryFilesListToPeerOO(const QString& idPeer, const QString& NameFolder) = 0;  // 56
  virtual void FileRename(const QString& idPeer, const QString& OldName, const QString& NewName) = 0;  // 57
  virtual void FileIsRemoved(const QString& idPeer, const QString& FileName) = 0;    // 58
  virtual void FilesIsRemoved(const QString& idPeer, const QString& FileList) = 0;   // 59
  virtual void DeleteFiles(const QString& idPeer, const QString& FileList) = 0;      // 60
  virtual void CreateDirectory(const QString& idPeer, const QString& DirName) = 0;   // 61
  virtual void DirIsCreated(const QString& idPeer, const QString& DirName) = 0;      // 62
  virtual void DoRequestChunkFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize,
                                         int NChunks) = 0;                           // 63
  virtual void DoRequestFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize,
                                    int NChunks) = 0;                                // 64
  virtual void DoSendChunkOfFileToPrint(const QString& idPeer, const QString& idFile, int ActChunk) = 0;  // 65
  virtual void DoAbortFilteToPrint(const QString& idPeer) = 0;                       // 66
  virtual void DoOnSendFileToPrint(const QString& idPeer, const QString& idFile, bool Aborted, bool Error) = 0;  // 67
  virtual void DoSendFileInfo(const QString& idPeer, int LungChunk, const QString& FileName, const QString& idFile,
                              const QString& DestPath, QChar CallerType, bool OnFileTransfer, bool OnClipboard,
                              const QString& Compression, int Attempt) = 0;          // 68
  virtual void DoSendMeDir(const QString& idPeer, const QString& FileName, const QString& DestPath) = 0;  // 69
  virtual void DoRequestFile(const QString& idPeer, int LungChunk, const QString& FileName, std::int64_t FileSize,
                             const QString& DestPath, int Attempt, QChar CallerType, bool OnFileTransfer,
                             bool OnClipboard) = 0;                                  // 70
  virtual void DoSetFileInUse(const QString& idPeer, const QString& FileID, const QString& FileName,
                              std::int64_t Size, bool OnFileTransfer) = 0;           // 71
  virtual void DoStartRequestChunks(const QString& idPeer, const QString& IdFile, std::int64_t FileSize, int NChunks,
                                    const QString& FCheckSum, bool FileInUse, bool onFileTransfer,
                                    const QString& LastWrite, const QString& FileCompression, QChar RQType,
                                    int FileAttribute) = 0;                          // 72
  virtual void DoSendFileChunk(const QString& idPeer, const QString& IdFile, int ReqChunk, const QString& FChekSum,
                               QChar RQType) = 0;                                    // 73
  virtual void DoCheckusumSetOK(const QString& idPeer, const QString& IdFile, int ReqChunk, QChar RQType) = 0;  // 74
  virtual void DoFileTransferComplete(const QString& idPeer, const QString& IdFile, QChar RQType) = 0;     // 75
  virtual void DoSetFileInVerifingStatus(const QString& idPeer, const QString& IdFile, QChar RQType) = 0;  // 76
  virtual void DoVerFileFailed(const QString& idPeer, const QString& IdFile, bool FileInUse, QChar RQType) = 0;  // 77
  virtual void DoStopTransferFile(const QString& idPeer, const QString& IdFile) = 0;              // 78
  virtual void DoIsVerifyEnded(const QString& idPeer, const QString& IdFile, QChar RQType) = 0;        // 79
  virtual void DoFileTransferInError(const QString& idPeer, const QString& IdFile, QChar RQType) = 0;  // 80
  virtual void DoSendFile(const QString& idPeer, const QString& IdFile, QChar RQType) = 0;             // 81
  virtual void DoSetFileTrasferProgres(const QString& idPeer, const QString& IdFile, const QString& Filename,
                                       const QString& DestPath, TTRansferType TrasnferType, std::int64_t FileSize,
                                       std::int64_t ByteReceive, int FileProg, bool OnClipboard,
                                       QChar RQType) = 0;                            // 82
  virtual void DoSendPathToForm(const QString& idPeer, const QString& DropPath) = 0;  // 83
  virtual void DoSendClipboard(const QString& idPeer) = 0;                           // 84
  virtual void DoOnReceiveClipboard(const QString& idPeer, const QString& ClipboardFormat) = 0;  // 85
  virtual void DoWriteChunkReceived(const TPeerRef& Peer, const QByteArray& data) = 0;  // 86
  virtual bool IsNewProcedure() = 0;                                                 // 87
  virtual QByteArray GetClibBoard() = 0;                                             // 88
  virtual bool PeerAcceptJSON(const QString& idPeer) = 0;                            // 89
  virtual bool SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value) = 0;  // 90
  virtual bool SendSimulateInput(const QString& idPeer, const QString& value, const QString& KeyboardLayout) = 0;  // 91
  virtual std::shared_ptr<TTFileToPrint> GetFileToPrint(const QString& idFile) = 0;  // 92
  virtual bool AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) = 0;   // 93
  virtual bool EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) = 0;  // 94
  virtual bool DeleteFileToPrintID(const QString& idFile, QString& FileName) = 0;    // 95
  virtual bool RemoveAllFileToPrint() = 0;                                           // 96
  virtual bool RemoveAllFileToPrintToPeer(const QString& idPeer) = 0;                // 97
  virtual void SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt) = 0;  // 98
  // Data: the received document; a null array when there is none yet.
  virtual void DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                                      TFileToPrintStatus Status, const QByteArray& Data) = 0;  // 99
  virtual void DoOnRemoveControl(const std::shared_ptr<IControlPC>& ControlRemoved) = 0;  // 100
  virtual void DoOnSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                      int Progress, int ToSend, int Sending) = 0;    // 101
  virtual bool GetStopAllThread() = 0;                                               // 102
  virtual void StopStreaming() = 0;                                                  // 103
  virtual std::shared_ptr<IWinViewer> IViewer(const QString& id) = 0;                // 104
  virtual QByteArray MakePakToSendList(const QStringList& data, QChar ListType) = 0;    // 105
  virtual QByteArray MakePakToSendList00(const QStringList& data, QChar ListType) = 0;  // 106
};

// ---- IWinViewer --------------------------------------------------------------------------
// The viewer of one remote host (controller side).
class IWinViewer {
 public:
  virtual ~IWinViewer() = default;

  virtual QString GetID() = 0;                                        // 3
  virtual int GetDesktopHostHeight() = 0;                             // 4
  virtual int GetDesktopHostWidth() = 0;                              // 5
  virtual int GetStatsFrameWidth() = 0;                               // 6
  virtual int GetStatsFrameHeight() = 0;                              // 7
  virtual void SetStatsFrameWidth(int value) = 0;                     // 8
  virtual void SetStatsFrameHeight(int value) = 0;                    // 9
  virtual void SetReadingStats(bool value) = 0;                       // 10
  virtual bool GetReadingStats() = 0;                                 // 11
  virtual std::shared_ptr<THostPC> GetHostPC() = 0;                   // 12
  // The panel's image buffer; nullptr without a panel.
  virtual const std::uint8_t* getImage() = 0;                         // 13
  virtual bool ISChanghingScreen() = 0;                               // 14
  virtual void SetPeer(const TPeerRef& Value) = 0;                    // 15
  virtual TPeerRef GetPeer() = 0;                                     // 16
  virtual void SetDesktopUnlocked() = 0;                              // 17
  virtual void DisconnectedByTheHost(TReasonsToDisconnect Reason) = 0;  // 18
  virtual bool SetDesktop(int IMGWidth, int IMGHeight) = 0;           // 19
  virtual void SetStatus(ViewerStatus Value) = 0;                     // 20
  virtual void SendMouseMove(int X, int Y) = 0;                       // 21
  virtual void SendMouseWheel(int X, int Y, int Delta) = 0;           // 22
  virtual void SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) = 0;    // 23
  virtual void SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) = 0;  // 24
  virtual void SendDoubleClick() = 0;                                 // 25
  virtual std::int64_t GetRecordingTime() = 0;                        // 26
  virtual int GetConnectionAttempt() = 0;                             // 27
  virtual void WriteLog(const QString& text, bool isError, bool force) = 0;  // 28
  virtual void TryToReconnetHost(std::int64_t SecondsPassed) = 0;     // 29
  virtual bool ControlConnectionStatus() = 0;                         // 30
  virtual bool ClosingConnection() = 0;                               // 31
  virtual void SetFileList(const QStringList& Value) = 0;             // 32
  virtual QStringList GetFileList() = 0;                              // 33
  virtual void RemovedFiles(const QStringList& FilesDeleted) = 0;     // 34
  virtual std::shared_ptr<IDesktopControl> GetDesktopControl() = 0;   // 35
  virtual TNotifyEvent GetOnDblClick() = 0;                           // 36

  // Beyond the interface's slots: what the session engine sets and reads on a viewer. A
  // viewer that keeps none of it may leave them as they are.
  virtual void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) {}
  virtual ViewerStatus GetStatus() { return ViewerStatus::Unknow; }
  virtual bool GetisRDPGUI() { return false; }
  virtual void SetisRDPGUI(bool Value) {}

  // What the session engine hands a viewer from its host: frames, the pointer, monitors and
  // display modes. A viewer that shows none of it may leave them as they are.
  virtual bool GetActive() { return false; }
  // One remote frame of Length bytes (4 per pixel); the buffer is read during the call only.
  virtual void SetFrame(const void* Value, qint64 Length) {}
  // A remote frame or heartbeat arrived: freeze counter and reconnection attempts to 0, the
  // last contact to now.
  virtual void SetRemoteContact() {}
  virtual bool GetMonitorChanged() { return false; }
  virtual void SetMonitorChanged(bool Value) {}
  // Asks the host for its screen information ("|Req|Screen|").
  virtual void RequestInfoMonitor() {}
  virtual void SetScreenResolutions(const TQXTCScreenResolutions& ScreenResolutions) {}
  // Raises the viewer's resolution-change event when it is assigned.
  virtual void DoChangeMonitorResolution(int Width, int Height) {}
  virtual void SetAltKeyboard(bool Value) {}
  virtual void SetCapsLockActive(bool Value) {}
  virtual void SetAlpahScreenCursor(bool Value) {}
  // The pointer drawn over the picture: its name, position, icon-changed flag and PNG image
  // (shared, never copied; nullptr for none).
  virtual QString GetScreeCursroName() { return QString(); }
  virtual QPoint GetScreeCursroPosition() { return QPoint(); }
  virtual bool GetScreeCursroIconChanged() { return false; }
  virtual std::shared_ptr<const QByteArray> GetScreeCursroImage() { return nullptr; }
  virtual void SetScreeCursroInfo(const QString& Name, bool Custom, bool Changed, bool IconChanged, QPoint Position,
                                  bool fIcon, std::uint32_t xHotspot, std::uint32_t yHotspot) {}
  virtual void SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) {}

  // The host's answers for the viewer's file browser: a folder removed, a folder made and the
  // drop path of a drag and drop. A viewer without a browser may leave them as they are.
  virtual void RemovedFile(const QString& FileName) {}
  virtual void AddDirectoryToFileBrowser(const QString& DirName) {}
  virtual void SendPathToForm(const QString& DropPath) {}

  // What the host's screen, quality, privacy and address-book words change on a viewer. A
  // viewer that keeps none of it may leave them as they are.
  virtual void SetChangingScreen(bool Value) {}
  // Clears the shown desktop (0 by 0) until the next frame sets it again.
  virtual void ResetDesktop() {}
  virtual void SetActiveMonitor(int Value) {}
  virtual void SetisRDPSession(bool Value) {}
  // Raises the viewer's monitors event when it is assigned.
  virtual void DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                                     int active_monitor_height) {}
  // The host monitor's size as the host reports it.
  virtual void SetResolutionWidth(int Value) {}
  virtual void SetResolutionHeigth(int Value) {}
  // Raises the viewer's quality event when it is assigned.
  virtual void DoChangeVideoQuality(TQXTCVideoQualty VideoQuality) {}
  // Shows or hides the privacy overlay of the host's private mode and raises the viewer's event.
  virtual void PrivateModeEvent(bool Active) {}
  // A heartbeat from the host: the last contact becomes now.
  virtual void SetLastContact() {}
  // The account of the user who runs the viewer; empty when none is signed in.
  virtual QString GetAccountId() { return QString(); }
  // The rights the host granted: view only, file sharing and private mode.
  virtual void SetOnlyViewing(bool Value) {}
  virtual void SetFileSharing(bool Value) {}
  virtual void SetPrivateMode(bool Value) {}
};

// ---- IFileTransfer -----------------------------------------------------------------------
// The file-transfer engine. "array of string" arguments are std::vector<QString>, string
// lists QStringList.
class IFileTransfer {
 public:
  virtual ~IFileTransfer() = default;

  virtual void PrepareToTransferLocalFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                           const QString& DestPath, const QString& DeviceSource,
                                           const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard,
                                           int Attempt) = 0;  // 3
  virtual void PrepareToRequestRemoteFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                           const QString& DestPath, const QString& DeviceType, bool OnFileTransfer,
                                           bool OnClipboard, int Attempt) = 0;  // 4
  virtual void StartThreadPrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceSource,
                                                      const QString& DeviceDest, bool OnFileTransfer,
                                                      bool Onclibpard) = 0;  // 5
  virtual void StartThreadPrepareToTransferLocalFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceSource,
                                                      const QString& DeviceDest, bool OnFileTransfer,
                                                      bool Onclibpard) = 0;  // 6
  virtual void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceType,
                                                      bool OnFileTransfer, bool OnClipboard) = 0;  // 7
  virtual void StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) = 0;  // 8
  virtual std::int64_t GetTotalByteToReceive() = 0;  // 9
  virtual std::int64_t GetTotalByteToSend() = 0;     // 10
  virtual int GetTotalFileToSend() = 0;              // 11
  virtual int GetTotalFileToReceive() = 0;           // 12
  virtual void StopSendingAllFiles() = 0;            // 13
  virtual void ResetNumFileInQueue() = 0;            // 14
  virtual std::shared_ptr<IFileControl> TryGetFileInfo(QChar ListType, const QString& IdFile) = 0;  // 15
  virtual std::shared_ptr<IFileControl> RemoveFileInfo(QChar ListType, const QString& IdFile) = 0;  // 16
  virtual void WriteLog(const QString& msg, bool Error) = 0;  // 17
  virtual int GetnumFileInQueue() = 0;                        // 18
  virtual bool GetDebugOn() = 0;                              // 19
  virtual std::shared_ptr<IDesktopControl> GetDesktopControl() = 0;  // 20
  virtual void DeleteFileFromList(const QString& idFile, TQXTCFileTrasnferStatus FileStatus, QChar ListType,
                                  QChar Caller) = 0;  // 21
  virtual void FinalizeFile(const std::shared_ptr<IFileControl>& FileControl, QChar CallerType) = 0;  // 22
  virtual void SyncOnSendBytes(const QString& idFile, std::int64_t BytesSended, std::int64_t fileSize,
                               std::int64_t TotalBytesSendedOfFile, bool OnFileTransfer, bool Queue,
                               bool Sync) = 0;  // 23

  // Beyond the interface's slots: what the session engine sets on the file transfer it is
  // bound to (its back reference, cleared with an empty one, and its log settings).
  virtual void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) {}
  // The sender every packet of the file transfer goes out through (cleared with an empty one).
  virtual void SetSecureSender(const std::weak_ptr<ISecureSender>& Value) {}
  virtual void SetLogPath(const QString& Value) {}
  virtual void SetLogActive(bool Value) {}
  virtual void SetDebugOn(bool Value) {}

  // The receive path the session engine hands over: a file-transfer command of a peer (pipe
  // or JSON text; true when it was one, handled or refused) and a file chunk packet (the
  // bytes after its tag) of a sender the session admitted. The chunk's header is read once,
  // here: a packet whose header does not hold is refused with a line in the session's log.
  // Thread: where the chunk is written (the header is read on the caller's thread either way).
  virtual bool HandlePeerCommand(const QString& idPeer, const QString& Text) { return false; }
  virtual void HandleChunkPacket(const QString& idPeer, const QByteArray& Packet, TChunkThread Thread) {}
  // One received file-list packet (its body, without format byte and letter), handled on a
  // worker of the file transfer. AllowChanges: the peer may have files deleted here.
  virtual void ReceiveFilesList(const QString& idPeer, QChar TypeList, const QString& Device, const QByteArray& Data,
                                bool AllowChanges) {}

  // The operations the session engine's relays call. Without a file transfer behind them they
  // do nothing and answer their failure value.
  virtual void RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FSize,
                           const QString& DestPath, int Attempt, QChar CallerType, const QString& DeviceSource,
                           const QString& DeviceDest, bool OnFileTransfer, bool OnClipboard) {}
  virtual void SendFileInfo(int LungChunk, const QString& idDest, const QString& FileName, const QString& idFile,
                            const QString& DestPath, QChar CallerType, bool OnFileTransfer, bool OnClipboard,
                            const QString& DeviceSource, const QString& Compression, int Attempt) {}
  virtual void SetFileInUse(const QString& FileID, const QString& IDPeer, const QString& FileName, std::int64_t Size,
                            bool OnFileTransfer) {}
  virtual void StartRequestChunks(const QString& idHost, const QString& idFile, int TotalChunks,
                                  const QString& Chechsum, std::int64_t FSize, int FAttr, const QString& sLastWrite,
                                  QChar CallerType, const QString& Compression) {}
  virtual void Close0kFileTransfer(const QString& idFile, QChar CallerType, int FAttr, const QString& sLastWrite) {}
  virtual void SendFileChunk(const QString& idDest, const QString& idFile, int Chunk, const QString& FChekSum,
                             QChar CallerType) {}
  virtual bool WriteFileSetChunkFromLocal(const QString& idFile, int Chunk, QChar CallerType, bool& IsEof) {
    IsEof = false;
    return false;
  }
  virtual void ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) {}
  // "Checkusum10OK" of idPeer for the group of ten chunks from Chunk on: the group is copied
  // from local data, then the next group is asked for or, when the file is complete, the answer
  // goes back in the form Json names. False when idPeer has no such receiving transfer.
  virtual bool ConfirmChunkGroup(const QString& idPeer, const QString& idFile, int Chunk, QChar CallerType,
                                 bool Json) {
    return false;
  }
  virtual bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                              QString& Compression, const QString& idPeer) {
    return false;
  }
  virtual TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar cCallerType) {
    return TQXTCFileTrasnferStatus::FTS_FileError;
  }
  virtual void SetFileInVerifingStatus(const QString& idFile, QChar List, QChar Caller) {}
  virtual void SetFileInError(const QString& idFile, QChar CallerType) {}
  virtual bool IsVerifyEnded(const QString& idFile, QChar CallerType) { return false; }
  virtual void SendCompleteFile(const QString& idDest, const QString& idFile, QChar CallerType) {}
  virtual void SyncOnHostEventFileTransfer(const QString& idFile, const QString& idHost, std::int64_t fileSize,
                                           const QString& FileName, const QString& DestPath,
                                           TTRansferType TransferType, TQXTCFileTrasnferStatus FileStatus,
                                           std::int64_t BytesSended, std::int64_t TotalBytesSendedOfFile,
                                           TFT_Event Event, bool OnClipboard, bool DragAndDropFile, bool Queue) {}
};
