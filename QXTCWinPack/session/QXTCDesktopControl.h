#pragma once
// The session engine: one component that runs the remote-control protocol over the WebRTC
// client for both ends of a session. As host it registers its controllers, streams the
// screen to them while at least one is registered and closes their calls; as controller it
// keeps a registry of viewers and feeds them with what their hosts send.
//
// Ownership and threads: make it with TQXTCDesktopControl::Create (a std::shared_ptr) on the
// main thread. Transport events, one-shot threads and the event queues hold it weakly.
// Events run on the thread that raises them, except OnDeleteControl and
// OnSendingfileToPrint, which run on the main thread; OnAddControl never runs there. AddControl,
// RemoveAllControls and ReqCloseCall never work on the main thread: called there they start a
// one-shot thread and return. AddPeer registers a controller and starts streaming on the
// calling thread, before the transport's peer exists. The component joins its one-shot
// threads and stops its queues when it goes.
//
// A thread that removes a controller waits for OnDeleteControl on the main thread: never
// make the main thread wait for such a thread (join it) without running its event loop.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Clock.h"
#include "QXTCControls.h"
#include "QXTCInterfaces.h"
#include "QXTCSessionPart.h"
#include "QXTCThreads.h"
#include "UN_TxtFileLog.h"
#include "WebrtcClientVcl.h"

class TTDesktopEvent;
class TQXTCControllerLink;
class TQXTCHostControls;
class TQXTCHostFiles;
class TQXTCClipboardPart;
class TQXTCChatPart;
struct TQXTCSessionWords;
class TQXTCSessionWordsOut;
class TQXTCHostPrinting;
class TQXTCSecureSender;
class TQXTCHostInput; class TQXTCHostScreen;
class TQXTCControllerScreen;
struct QXTCMonitor;
namespace corvane::platform {
class InputInjector;
class MonitorProvider;
class CursorSource;
class LocalInputLock;
}  // namespace corvane::platform

// The close word a host sends a controller before closing its call for a program-wide
// reason; empty for the reasons that send none.
QString CloseWordForReason(CT_TReasonsToDisconnect Reason);
// The reason a controller reads from a close word ("|CCloseTU|" ...); none for other texts.
std::optional<TReasonsToDisconnect> ReasonFromCloseWord(const QString& Text);
// The host's answer about a controller's rights: "|CORIGHTS|v|f|p|".
QString RightsText(bool OnlyWieving, bool ShareFiles, bool PrivateMode);

struct TQXTCProtocolParts;

class TQXTCDesktopControl final : public IDesktopControl,
                                  public ISessionPartContext,
                                  public std::enable_shared_from_this<TQXTCDesktopControl> {
 public:
  // ---- Event types ----
  using TAddControlEvent = std::function<void(const TControlRef& ControlConnected)>;
  using TRemoveControlEvent = std::function<void(const TControlRef& ControlConnected)>;
  using TOnReceiveMessage = std::function<void(const QString& idPeer, const QString& Msg)>;
  using TOnActiveMonitorChange = std::function<void(int ActiveMonitor)>;
  using TOnStartStreaming = std::function<void(int ActiveMonitor)>;
  using TOnStopStreaming = std::function<void(int ActiveMonitor)>;
  using TOnReceiveCMDAppMessage = std::function<void(const QString& idPeer, const QString& Msg)>;
  using TOnPeerConnectionStatusChange = std::function<void(const QString& id, TPeerConnectionStatus State)>;
  using TOnReceiveFileToPrint = std::function<void(const QString& id, const QString& idFile, const QString& TitleDoc,
                                                   TFileToPrintStatus Status, const QByteArray& fileToPrint)>;
  using TOnSendingfileToPrint = std::function<void(const QString& id, const QString& idFile,
                                                   TFileToPrintStatus Status, int Progress, int ToSend, int Sending)>;
  using TOnPeerEvent = std::function<void(const QString& id, TPerrEvent EventType)>;
  using TonScreenResolutionChange = std::function<void(int ActiveMon, const TQXTCScreenResolution& ScreenSetting)>;
  using TOnReceiveClipboard =
      std::function<void(const TPeerRef& Sender, const QString& ClipbrdFormat, const QString& Values)>;
  using TOnReceiveRigths = std::function<void(const TPeerRef& Sender, bool AllowControl, bool AllowFileSharing)>;

  static std::shared_ptr<TQXTCDesktopControl> Create(
      std::shared_ptr<corvane::platform::Clock> Clock = corvane::platform::systemClock());
  // For an owner that goes (a program that ends): stops the component's threads, drops
  // Component and waits, running the main thread's loop when called there, until the
  // component's end has run to its last step, also when one of its threads held it last. At
  // most TimeoutMs; true when it has ended. Nothing of the component runs after it.
  static bool Release(std::shared_ptr<TQXTCDesktopControl>& Component, int TimeoutMs = 10000);
  ~TQXTCDesktopControl() override;
  TQXTCDesktopControl(const TQXTCDesktopControl&) = delete;
  TQXTCDesktopControl& operator=(const TQXTCDesktopControl&) = delete;

  // ---- Events ----
  TEventHandler<TAddControlEvent> OnAddControl;
  TEventHandler<TRemoveControlEvent> OnDeleteControl;
  TEventHandler<TOnReceiveMessage> OnReceiveChatMessage;
  TEventHandler<TOnActiveMonitorChange> OnActiveMonitorChange;
  TEventHandler<TOnStartStreaming> OnStartStreaming;
  TEventHandler<TOnStopStreaming> OnStopStreaming;
  TEventHandler<TOnReceiveCMDAppMessage> OnReceiveCMDAppMessage;
  TEventHandler<TOnPeerConnectionStatusChange> OnPeerConnectionStatusChange;
  TEventHandler<TOnReceiveFileToPrint> OnReceiveFileToPrint;
  TEventHandler<TOnSendingfileToPrint> OnSendingfileToPrint;
  TEventHandler<TOnPeerEvent> OnPeerEvent;
  TEventHandler<TonScreenResolutionChange> OnScreenResolutionChange;
  TEventHandler<TOnReceiveClipboard> OnReceiveClipboard;
  TEventHandler<TOnReceiveRigths> OnReceiveRigths;

  // ---- Settings and properties ----
  void SetFileTransfer(const std::shared_ptr<IFileTransfer>& Value);
  void SetLogPath(const QString& Value);
  QString LogPath() const;
  void SetLogActive(bool Value);
  bool LogActive() const { return FLogActive.load(); }
  void SetDebugOn(bool Value) { FDebugOn.store(Value); }
  bool DebugOn() const { return FDebugOn.load(); }
  void SetID(const QString& idRemote);
  void SetPassword(const QString& Value);
  void SetDesktopPath(const QString& Value);
  QString DesktopPath() const;
  // The recorder library's binding (the viewer's, given by the owner): loads the library from
  // a folder and initialises it (false with the reason), and unloads it.
  struct TRecorderBinding {
    std::function<bool(const QString& Folder, QString& Error)> Initialize;
    std::function<void()> Finalize;
  };
  void SetRecorderBinding(TRecorderBinding Binding);
  // Loads the recorder library from Path through the binding; VideRecorderDLL_Loaded then
  // tells whether it succeeded.
  void SetVideoRecorderDLLPath(const QString& Path);
  bool Connected() const { return FConnected.load(); }
  bool InStreaming() const;
  QString Version() const { return FVersion; }
  bool AllowChangeResolution() const { return FAllowChangeResolution.load(); }
  void SetAllowChangeResolution(bool Value) { FAllowChangeResolution.store(Value); }
  QString IDControlLastAction() const;
  int GetCountPeers();
  void GetStats(const QString& id);

  // ---- Sessions and peers ----
  void Connect();
  void Disconnect();
  TPeerRef AddPeer(const QString& id, int endpoint, bool isControl, int AtiveMonitor, const TPeerValues& PeerValues,
                   bool ForceCGICapture);
  void AddControl(const TControlRef& ControlConnected);
  void RemoveAllControls();
  std::shared_ptr<IWinViewer> CloseViewerCall(const QString& id, bool SendCloseMSG);
  void StartStreaming(int ActiveMonitor);

  // ---- Liveness ----
  bool SendContactToControl(const QString& idControl);
  bool ResponceContactToHost(const QString& idHost);

  // ---- Viewers (controller side) ----
  bool AddDViewer(const QString& id, const std::shared_ptr<IWinViewer>& DViewer);
  std::shared_ptr<IWinViewer> getViewer(const QString& id);
  int getViewersCount();
  std::shared_ptr<IWinViewer> RemoveViewer(const QString& id);
  void RemoveAllViewers(bool FreeViewers);

  // ---- Event queues ----
  TTDesktopEvent& DesktopEventQueue() { return *FTDesktopEvent; }

  // ---- Transport handler ----
  void ClientWebRTCOnStatusChanged(const TPeerRef& Sender, TWebrtcState state);

  // ---- Screen, monitors, pointer and input (QXTCDesktopControlScreen.cpp) ----
  // The platform facilities of the screen (fakes in tests). Those left empty are made for the
  // display of DISPLAY when first needed.
  void SetScreenPlatform(std::shared_ptr<corvane::platform::InputInjector> Injector,
                         std::shared_ptr<corvane::platform::MonitorProvider> Monitors,
                         std::shared_ptr<corvane::platform::CursorSource> Cursor,
                         std::shared_ptr<corvane::platform::LocalInputLock> InputLock);
  void LoadMonitorsInfo();
  std::vector<QXTCMonitor> GetMonitorInfo();
  void ChangeActiveMonitor(int NumMonitor, bool Force);
  void SendChangeResolution(int width, int heigth);
  void PowerOffPeerMonitor(const QString& id, bool Off);
  void SetLocalMonitorPower(bool Off);
  void SetLockLocalInput(bool Value);
  bool LockLocalInput() const;
  void HookInputControl();
  void UnHookInputControl();
  bool PrivactMode() const;
  // Whether a pointer thread of the current streaming period runs.
  bool CursorThreadRunning() const;
  // A screen word from a registered controller or a host; true when Data was one.
  bool HandleScreenText(const TPeerRef& Sender, bool FromControl, bool FromHost, const QString& Data);
  void ClientWebRTCReceiveCustomScreenIcon(const TPeerRef& Sender, const QByteArray& Pack);
  void RenderFrame(const QString& id, int width, int height);

  // ---- Files (QXTCDesktopControlFiles.cpp) ----
  // Sends a list in the current format, trying again every 50 ms while the peer stays
  // connected; true when the peer took it.
  bool SendFilesListToPeer(const QString& idPeer, const QStringList& FileList, QChar TypeList);
  // The file-list packets by their list letter: D (deleted), R (to delete), S (to send), and
  // the older format with the letter it carries.
  void ClientWebRTCReceiveFilesDeleted(const TPeerRef& Sender, const QByteArray& Data);
  void ClientWebRTCReceiveFilesToDelete(const TPeerRef& Sender, const QByteArray& Data);
  void ClientWebRTCReceiveFilesToSend(const TPeerRef& Sender, const QByteArray& Data);
  void ClientWebRTCReceiveFilesListFOO(const TPeerRef& Sender, QChar ListType, const QByteArray& Data);

  // ---- Session words, clipboard and chat (QXTCDesktopControlProtocol.cpp) ----
  // Whether the clipboard is shared ("GetClip", "RECBR" and received clipboards); on by default.
  void SetShareClipboard(bool Value);
  bool ShareClipboard();
  // The text a host showing its log-on screen gave back to "LogonActive".
  QString ClipboardOnLogon();
  void ClientWebRTCReceiveDesktopEvent(const TPeerRef& Sender, const QByteArray& Data);
  void ClientWebRTCReceiveClipBoard(const TPeerRef& Sender, const QByteArray& Data);
  void ClientWebRTCReceiveClipboardHDROP(const TPeerRef& Sender, const QByteArray& Data);
  void ClientWebRTCReceiveChatMessage(const TPeerRef& Sender, const QByteArray& Data);
  bool SecureSendClipboardToPeer(const QString& idPeer, const QByteArray& data, int MSTimeOut);
  // Sends a clipboard text in the form the peer's version reads.
  bool SendClipboardText(const QString& idPeer, const QString& Text);
  void SendActiveSpecialPaste(const TPeerRef& Peer);
  // Sends on a thread of its own and returns at once; a failed send is logged.
  void SendChatMessage(const QString& idDest, const QString& Msg);
  bool SendRigthsToControl(const QString& id, bool OnlyWieving, bool ShareFiles, bool PrivateMode);
  void SendPrivateModeStatusToControls(const QString& Value);
  bool SendPrivateModeStatus(const QString& idPeer, const QString& Value);
  void SendLockStateToControls() {}
  void SendUnLockStateToControls() {}
  void SendLoginCMD(const QString& idHost, const QString& Username, const QString& Passwrod);
  // "|GUI|" or "|NoGUI|", then "NoExp" or "Exp" and a bar.
  QString GUIStatusText();
  // One text, off the main thread: sender, direction and right checked, then handled.
  void DispatchText(const TPeerRef& Sender, const QString& Data);

  // ---- Remote printing (QXTCDesktopControlPrint.cpp) ----
  // Host: offers a print file to a registered controller with file sharing; its chunks go
  // when the controller asks for them, and the file is deleted when the transfer ends.
  bool SendFileToControlPrinter(const QString& idControl, const QString& filename);
  void StartSendFileToControlPrinter();
  void StopSendFileToControlPrinter();
  bool SendFileControlPrinterStopped() const;
  bool SendChunkOfFileToPrint(const QString& idFile, int NumChunk, const QString& idPeer);
  // Controller: pulls the file from chunk NumChunk on, off the main thread.
  void RequestChunkFileToPrint(const TPeerRef& peer, const QString& idFile, int NumChunk);
  void ClientWebRTCReceiveFileToPrint(const TPeerRef& Sender, const QString& idfile, int chunk, int numchunk,
                                      int ChunkSize, const QString& Checksum, const QByteArray& data);
  // Print files listed now (sent by the host or received by the controller).
  int FilesToPrintCount();
  // The print files a controller keeps listed for one host; further announcements are
  // refused until some of them are done.
  static constexpr int kMaxFilesToPrintPerHost = 100;

  // ---- IDesktopControl ----
  QString GetID() override;
  QString GetPassword() override;
  TPeerRef GetPeer(const QString& id) override;
  std::shared_ptr<IFileTransfer> getFileTransfer() override;
  std::shared_ptr<TWebRtcClientVcl> GetClientWebRTC() override;
  TControls& GetControls() override { return FControls; }
  int GetActiveMonitor() override { return FActiveMonitor.load(); }
  bool ResetCalltoReconnect(const QString& id, bool SendClosingMSG) override;
  bool VideRecorderDLL_Loaded() override { return FVideRecorderDLLLoaded.load(); }
  QPoint TranslateCoordinatesOnActiveMonitor(int X, int Y) override;
  bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                      QString& Compression) override;
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType) override;
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                            int MSTimeOut) override;
  bool DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) override;
  std::int64_t DataChannelBufferedAmount(std::uint64_t DataChannel) override;
  void GetFileList(const QString& IdRemte, const QString& Folder) override;
  void RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) override;
  void DeleteFileOrDir(const QString& idDest, const QString& FilePath) override;
  void DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) override;
  void DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) override;
  void Makedir(const QString& idDest, const QString& Dir) override;
  void RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FileSize,
                   const QString& DestPath, const QString& SourceDevice, const QString& DestDevice, int Attempt,
                   QChar CallerType, bool OnFileTransfer, bool OnClipboard) override;
  void SetClientWebRTC(const std::shared_ptr<TWebRtcClientVcl>& Value) override;
  void ClientWebRTCReceiveData(const TPeerRef& Sender, const QString& Data) override;
  void ClientWebRTCReceiveDataJSON(const TPeerRef& Sender, const nlohmann::ordered_json& Data) override;
  void ClientWebRTCRenderFrame(TWebRtcClientVcl* Sender, bool Local, bool YuvFrame, int Rotation, const QString& id,
                               int width, int height) override;
  void ClientWebRTCReceiveDataByte(const TPeerRef& Sender, const QByteArray& Data) override;
  void ClientWebRTCReceiveFilesList(const TPeerRef& Sender, const QByteArray& Data) override;
  void SendRotateScreen(const TPeerRef& Peer) override;
  void SendLockToDevice(const TPeerRef& Peer) override;
  void SendBackToDevice(const TPeerRef& Peer) override;
  void SendRecentsToDevice(const TPeerRef& Peer) override;
  void SendVolumeUpToDevice(const TPeerRef& Peer) override;
  void SendVolumeDownToDevice(const TPeerRef& Peer) override;
  void SendPowerToDevice(const TPeerRef& Peer) override;
  void SendSettingsToDevice(const TPeerRef& Peer) override;
  void SendHomeToDevice(const TPeerRef& Peer) override;
  void DoOnPeerEvent(const QString& idPerr, TPerrEvent PeerEvent) override;
  void WriteLog(const QString& msg, bool Error, bool WriteHovewer) override;
  void ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) override;
  void SendMonitorResolutions(const QString& idPeer) override;
  void SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions) override;
  void SendMonitorsUpdate(int ActiveMonitor) override;
  bool ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) override;
  void ViewerOnChangeMonitorResolution(const QString& idPeer, int Width, int Height) override;
  void SetControlAlive(const QString& idPeer) override;
  void SetGUIState(const QString& idPeer, bool isOn) override;
  void SendGUIStatus(const QString& idPeer) override;
  void RestartStreaming() override;
  void HostCloseConnection(const QString& idPeer, TReasonsToDisconnect Reason) override;
  void SendHostInfo(const QString& idPeer) override;
  void ReqCloseCall(const QString& id) override;
  void DoOnReceiveCMDAppMessage(const QString& idPeer, const QString& MSG) override;
  void SetCursorView(const QString& idPeer, const QString& CType, QPoint& Position, bool IsGUIActive,
                     bool AltKeyboard, bool CapsLockActive, bool isExplorerEX) override;
  void SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder) override;
  void SendDirectoryFilesListToPeerOO(const QString& idPeer, const QString& NameFolder) override;
  void FileRename(const QString& idPeer, const QString& OldName, const QString& NewName) override;
  void FileIsRemoved(const QString& idPeer, const QString& FileName) override;
  void FilesIsRemoved(const QString& idPeer, const QString& FileList) override;
  void DeleteFiles(const QString& idPeer, const QString& FileList) override;
  void CreateDirectory(const QString& idPeer, const QString& DirName) override;
  void DirIsCreated(const QString& idPeer, const QString& DirName) override;
  void DoRequestChunkFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize,
                                 int NChunks) override;
  void DoRequestFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize, int NChunks) override;
  void DoSendChunkOfFileToPrint(const QString& idPeer, const QString& idFile, int ActChunk) override;
  void DoAbortFilteToPrint(const QString& idPeer) override;
  void DoOnSendFileToPrint(const QString& idPeer, const QString& idFile, bool Aborted, bool Error) override;
  void DoSendFileInfo(const QString& idPeer, int LungChunk, const QString& FileName, const QString& idFile,
                      const QString& DestPath, QChar CallerType, bool OnFileTransfer, bool OnClipboard,
                      const QString& Compression, int Attempt) override;
  void DoSendMeDir(const QString& idPeer, const QString& FileName, const QString& DestPath) override;
  void DoRequestFile(const QString& idPeer, int LungChunk, const QString& FileName, std::int64_t FileSize,
                     const QString& DestPath, int Attempt, QChar CallerType, bool OnFileTransfer,
                     bool OnClipboard) override;
  void DoSetFileInUse(const QString& idPeer, const QString& FileID, const QString& FileName, std::int64_t Size,
                      bool OnFileTransfer) override;
  void DoStartRequestChunks(const QString& idPeer, const QString& IdFile, std::int64_t FileSize, int NChunks,
                            const QString& FCheckSum, bool FileInUse, bool onFileTransfer, const QString& LastWrite,
                            const QString& FileCompression, QChar RQType, int FileAttribute) override;
  void DoSendFileChunk(const QString& idPeer, const QString& IdFile, int ReqChunk, const QString& FChekSum,
                       QChar RQType) override;
  void DoCheckusumSetOK(const QString& idPeer, const QString& IdFile, int ReqChunk, QChar RQType) override;
  void DoFileTransferComplete(const QString& idPeer, const QString& IdFile, QChar RQType) override;
  void DoSetFileInVerifingStatus(const QString& idPeer, const QString& IdFile, QChar RQType) override;
  void DoVerFileFailed(const QString& idPeer, const QString& IdFile, bool FileInUse, QChar RQType) override;
  void DoStopTransferFile(const QString& idPeer, const QString& IdFile) override;
  void DoIsVerifyEnded(const QString& idPeer, const QString& IdFile, QChar RQType) override;
  void DoFileTransferInError(const QString& idPeer, const QString& IdFile, QChar RQType) override;
  void DoSendFile(const QString& idPeer, const QString& IdFile, QChar RQType) override;
  void DoSetFileTrasferProgres(const QString& idPeer, const QString& IdFile, const QString& Filename,
                               const QString& DestPath, TTRansferType TrasnferType, std::int64_t FileSize,
                               std::int64_t ByteReceive, int FileProg, bool OnClipboard, QChar RQType) override;
  void DoSendPathToForm(const QString& idPeer, const QString& DropPath) override;
  void DoSendClipboard(const QString& idPeer) override;
  void DoOnReceiveClipboard(const QString& idPeer, const QString& ClipboardFormat) override;
  void DoWriteChunkReceived(const TPeerRef& Peer, const QByteArray& data) override;
  bool IsNewProcedure() override { return FNewProcedure.load(); }
  QByteArray GetClibBoard() override;
  bool PeerAcceptJSON(const QString& idPeer) override;
  bool SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value) override;
  bool SendSimulateInput(const QString& idPeer, const QString& value, const QString& KeyboardLayout) override;
  std::shared_ptr<TTFileToPrint> GetFileToPrint(const QString& idFile) override;
  bool AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) override;
  bool EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) override;
  bool DeleteFileToPrintID(const QString& idFile, QString& FileName) override;
  bool RemoveAllFileToPrint() override;
  bool RemoveAllFileToPrintToPeer(const QString& idPeer) override;
  void SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt) override;
  void DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                              TFileToPrintStatus Status, const QByteArray& Data) override;
  void DoOnRemoveControl(const std::shared_ptr<IControlPC>& ControlRemoved) override;
  void DoOnSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status, int Progress,
                              int ToSend, int Sending) override;
  bool GetStopAllThread() override { return FStopAllThread.load(); }
  void StopStreaming() override;
  std::shared_ptr<IWinViewer> IViewer(const QString& id) override;
  QByteArray MakePakToSendList(const QStringList& data, QChar ListType) override;
  QByteArray MakePakToSendList00(const QStringList& data, QChar ListType) override;

 private:
  struct TPrivate {};

 public:
  TQXTCDesktopControl(TPrivate, std::shared_ptr<corvane::platform::Clock> Clock);

 private:
  std::shared_ptr<TWebRtcClientVcl> Client() const;
  void BindClient(const std::shared_ptr<TWebRtcClientVcl>& Value);
  void UnbindClient(const std::shared_ptr<TWebRtcClientVcl>& Value);
  void LogEx(const QString& Origin, const std::exception& e);
  // Screen and input parts (QXTCDesktopControlScreen.cpp): made and wired.
  void InitScreen();
  void ScreenControlRemoved(const TControlRef& Control);
  std::shared_ptr<corvane::platform::InputInjector> ScreenInjector();
  // Session words (QXTCDesktopControlProtocol.cpp); their handlers reach the members.
  friend struct TQXTCSessionWords;
  using TWordSender = TQXTCWordSender;
  void InitProtocol();
  TWordSender ClassifySender(const TPeerRef& Sender);
  void LogRefused(const QString& id, const QString& Word, const char* Why) override;
  void LogFromPeer(const QString& id, const QString& Line, bool Error) override;
  // Writes a failure line of the boundary helper into this component's log.
  std::function<void(const QString& Line)> GuardLog();
  bool SendWord(const QString& idPeer, const QString& Text);
  void SendDeviceWord(const TPeerRef& Peer, const char* Word, const char* LogOrigin);
  // Files (QXTCDesktopControlFiles.cpp): forwards to the host files part.
  // The id of a chunk's sender when it may send file chunks (a controller or a host); nothing,
  // the refusal logged, otherwise.
  std::optional<QString> ChunkSender(const TPeerRef& Sender);
  // A received file-list packet (body only); Old: the older format.
  void ReceiveFilesListPacket(const TPeerRef& Sender, QChar TypeList, const QByteArray& Data, bool Old);
  std::shared_ptr<TQXTCProtocolParts> Protocol();
  void RememberSharedClipboardFiles(const QString& idPeer, const QByteArray& List);
  bool IsSharedClipboardFile(const QString& idPeer, const QString& Path);
  std::unique_ptr<TQXTCHostFiles> MakeHostFiles();
  // Remote printing (QXTCDesktopControlPrint.cpp). True when the word was a print word.
  bool HandlePrintWord(const TPeerRef& Sender, const TWordSender& From, const QStringList& Parts);
  // The printing part with its events wired to this component's.
  std::unique_ptr<TQXTCHostPrinting> MakeHostPrinting();

  // The first member, so the last one to go: tells Release that the end has run completely.
  struct TEndSignal {
    const std::shared_ptr<std::atomic<bool>> Ended = std::make_shared<std::atomic<bool>>(false);
    ~TEndSignal() { Ended->store(true); }
  };
  TEndSignal FEnd;
  const std::shared_ptr<corvane::platform::Clock> FClock;

  mutable std::mutex FClientLock;
  std::shared_ptr<TWebRtcClientVcl> FClientWebRTC;
  std::shared_ptr<IFileTransfer> FFileTransfer;

  mutable std::mutex FTextLock;  // the texts below
  QString FID, FPassword, FDesktopPath, FLogPath, FIDControlLastAction;
  const QString FVersion;

  std::atomic<bool> FVideRecorderDLLLoaded{false};
  TRecorderBinding FRecorderBinding;  // set before SetVideoRecorderDLLPath, on the owner's thread
  std::atomic<bool> FStopAllThread{false};
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FLogActive{false};
  std::atomic<bool> FDebugOn{false};
  std::atomic<bool> FAllowChangeResolution{true};
  std::atomic<bool> FNewProcedure{false};
  std::atomic<int> FActiveMonitor{0};

  std::mutex FLogLock;
  std::unique_ptr<TTxtFileLog> FLogControl;

  TControls FControls;
  // Serialises the decisions to start and stop streaming with the registry they follow.
  std::recursive_mutex FStreamLock;

  TMainThreadCaller FMainThread;
  TOneShotThreads FOneShots;
  std::unique_ptr<TTDesktopEvent> FTDesktopEvent;
  // Controllers whose call is being closed: their events reach the desktop no more, also those
  // still on their way.
  std::mutex FClosingLock;
  std::vector<std::weak_ptr<IControlPC>> FClosing;
  // The controller's events may still reach the desktop.
  bool MayRunDesktopEvent(const QString& id);
  std::mutex FProtocolLock;
  std::shared_ptr<TQXTCProtocolParts> FProtocol;  // made when first needed

  // Host files part.
  std::unique_ptr<TQXTCHostFiles> FHostFiles;

  // Clipboard and chat parts.
  std::unique_ptr<TQXTCClipboardPart> FClipboard;
  std::unique_ptr<TQXTCChatPart> FChat;
  // The words this side sends about itself.
  std::unique_ptr<TQXTCSessionWordsOut> FWordsOut;

  // Host printing part.
  std::unique_ptr<TQXTCHostPrinting> FHostPrinting;

  // Secure sender part.
  std::unique_ptr<TQXTCSecureSender> FSecureSender;

  // Host input and host screen parts (the screen uses the input: it goes first).
  std::unique_ptr<TQXTCHostInput> FHostInput;
  std::unique_ptr<TQXTCHostScreen> FHostScreen;
  // Controller screen part: what this computer shows of the hosts it controls.
  std::unique_ptr<TQXTCControllerScreen> FControllerScreen;

  // Controller link and host controls parts: made in the constructor, gone first (the host
  // controls' hooks after them).
  class THostControlsHooks;
  std::unique_ptr<THostControlsHooks> FHostControlsHooks;
  std::unique_ptr<TQXTCControllerLink> FControllerLink;
  std::unique_ptr<TQXTCHostControls> FHostControls;
};
