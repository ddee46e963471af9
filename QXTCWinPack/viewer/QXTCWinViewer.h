#pragma once
// The controller's view of one remote host: status machine, render panels, supervision,
// input, frames and layout, monitors, cursor, privacy mode, clipboard, the remote file
// browser's hooks and recordings.
//
// Ownership: the viewer lives behind a std::shared_ptr (Create); the session engine, the
// supervision thread, the recording thread and the panels hold it weakly. The host program
// places it on a form for layout only: it releases its shared_ptr before the form goes.
// The destructor stops and joins every thread the viewer started.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QXTCClass.h"
#include "QXTCDesktopEventCodec.h"  // TSystemButton and the modifiers the events carry
#include "QXTCDesktopEvents.h"
#include "QXTCDesktopEventSender.h"
#include "QXTCInterfaces.h"
#include "QXTCRenderPanelProxy.h"
#include "QXTCViewerClock.h"
#include "QXTCVideoRecorder.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"
#include "UN_TxtFileLog.h"

class IPeer;
class TTHControlConnection;

enum class TActionMouseClick : std::uint8_t { MC_Down = 0, MC_Up = 1 };

// The file browser a host program attaches to show remote folders.
class IViewerFileBrowser {
 public:
  virtual ~IViewerFileBrowser() = default;
  virtual void UpdateFileList(const QString& Folder, const QStringList& List) = 0;
  virtual void RemoveFile(const QString& nf) = 0;
  virtual void RemoveFiles(const QStringList& List) = 0;
  virtual void AddDirToFileBrowser(const QString& nDir) = 0;
};

// What a viewer is built with; tests replace the clock, the panels and the keyboard layout.
struct TViewerOptions {
  std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock();
  TPanelFactory PanelFactory = DefaultPanelFactory();
  // The active XKB layout name ("us", "de", ...); the display's by default.
  std::function<QString()> KeyboardLayout;
  // Connect starts the supervision thread; tests that drive the ticks themselves turn it off.
  bool StartSupervision = true;
};

class TQXTCWinViewer final : public QWidget, public IWinViewer, public std::enable_shared_from_this<TQXTCWinViewer> {
  Q_OBJECT
 public:
  using TOnStatusChanging = std::function<void(IWinViewer* Sender, ViewerStatus PreviousStatus,
                                               ViewerStatus NewStatus, bool& CanChange)>;
  using TOnReceiveMonitorResolution = std::function<void(IWinViewer* Sender, const TQXTCScreenResolutions&)>;
  using TOnReceiveMonitorsInfo = std::function<void(IWinViewer* Sender, int num_monitors, int active_monitor,
                                                    int active_monitor_width, int active_monitor_height)>;
  using TOnChangeMonitorResolution = std::function<void(IWinViewer* Sender, int width, int height)>;
  using TOnNotify = std::function<void(IWinViewer* Sender)>;
  using TOnAutoStartRecording = std::function<void(IWinViewer* Sender, bool& AllowRecording)>;
  using TOnPrivateModeEvent = std::function<void(IWinViewer* Sender, bool Active)>;
  using TOnChangeVideoQuality = std::function<void(IWinViewer* Sender, TQXTCVideoQualty VideoQuality)>;
  using TonReconnecting = std::function<void(IWinViewer* Sender, int Attempt)>;
  using TOnMouseClick = std::function<void(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y,
                                           TActionMouseClick ACtion)>;
  using TOnMouseTrap = std::function<void(const QString& path)>;

  static std::shared_ptr<TQXTCWinViewer> Create(QWidget* Parent = nullptr, TViewerOptions Options = {});
  ~TQXTCWinViewer() override;

  // ---- IWinViewer ----
  QString GetID() override;
  int GetDesktopHostHeight() override;
  int GetDesktopHostWidth() override;
  int GetStatsFrameWidth() override { return _readWidht.load(); }
  int GetStatsFrameHeight() override { return _readHeight.load(); }
  void SetStatsFrameWidth(int value) override { _readWidht.store(value); }
  void SetStatsFrameHeight(int value) override { _readHeight.store(value); }
  void SetReadingStats(bool value) override { _readingStats.store(value); }
  bool GetReadingStats() override { return _readingStats.load(); }
  std::shared_ptr<THostPC> GetHostPC() override { return _HostPC; }
  const std::uint8_t* getImage() override;
  bool ISChanghingScreen() override { return _ChangingScreen.load(); }
  void SetPeer(const TPeerRef& Value) override;
  TPeerRef GetPeer() override;
  void SetDesktopUnlocked() override;
  void DisconnectedByTheHost(TReasonsToDisconnect Reason) override;
  bool SetDesktop(int IMGWidth, int IMGHeight) override;
  void SetStatus(ViewerStatus Value) override;
  void SendMouseMove(int X, int Y) override;
  void SendMouseWheel(int X, int Y, int Delta) override;
  void SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
  void SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
  void SendDoubleClick() override;
  std::int64_t GetRecordingTime() override;
  int GetConnectionAttempt() override { return _ReconnectAttempt.load(); }
  void WriteLog(const QString& text, bool isError, bool force) override;
  void TryToReconnetHost(std::int64_t SecondsPassed) override;
  bool ControlConnectionStatus() override;
  bool ClosingConnection() override { return _closing.load(); }
  void SetFileList(const QStringList& Value) override;
  QStringList GetFileList() override;
  void RemovedFiles(const QStringList& FilesDeleted) override;
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return _DesktopControl.lock(); }
  TNotifyEvent GetOnDblClick() override;
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) override;
  ViewerStatus GetStatus() override { return Status(); }
  bool GetisRDPGUI() override { return isRDPGUI(); }
  void SetisRDPGUI(bool Value) override;
  bool GetActive() override { return Active(); }
  void SetRemoteContact() override;
  bool GetMonitorChanged() override { return MonitorChanged(); }
  void DoChangeMonitorResolution(int Width, int Height) override;
  bool AltKeyboard() { return _AltKeyboard.load(); }
  void SetAltKeyboard(bool Value) override { _AltKeyboard.store(Value); }
  QString GetScreeCursroName() override;
  QPoint GetScreeCursroPosition() override;
  bool GetScreeCursroIconChanged() override;
  std::shared_ptr<const QByteArray> GetScreeCursroImage() override;
  void SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) override;

  // ---- component ----
  void Connect(const QString& IdRemote, ViewerStatus NewStatus);
  void ConnectionFailed();
  void Disconnect();
  void SetDesktopLocked();
  bool IsPeerConnected();
  bool SendLogonInfoStatusMessage(const QString& Value);
  // The peer as the viewer uses it; SetPeer takes the transport's peer object.
  void SetPeerObject(const std::shared_ptr<IPeer>& Value);
  std::shared_ptr<IPeer> PeerObject();
  bool HasRenderPanel() { return _RenderPanel != nullptr; }
  TRenderPanelProxy* RenderPanel() { return _RenderPanel; }
  // True while a supervision thread runs.
  bool SupervisionRunning();
  // Every log line that passes the log switches is also handed here (diagnostics).
  void SetLogTap(std::function<void(const QString&)> Tap);

  // ---- properties ----
  QString Version() const { return _version; }
  QString IdRemoteHost();
  void SetIdRemoteHost(const QString& Value);
  ViewerStatus Status();
  TQXTC2D2Canvas_Options CanvasOption();
  void SetCanvasOption(const TQXTC2D2Canvas_Options& Value);
  TRenderingMode RenderingMode() { return _RenderingMode.load(); }
  void SetRenderingMode(TRenderingMode Value);
  bool OnlyViewing();
  void SetOnlyViewing(bool Value) override;
  bool FileSharing() { return _FileSharing.load(); }
  void SetFileSharing(bool Value) override { _FileSharing.store(Value); }
  bool PrivateMode() { return _PrivateMode.load(); }
  void SetPrivateMode(bool Value) override { _PrivateMode.store(Value); }
  bool PrivateModeStatus() { return _PrivateModeStatus.load(); }
  void SetOnShowMessage(TonShowMessage Value);
  bool ConnectedToHost() { return _ConnectedToHost.load(); }
  TViewerCursorInfo ScreeCursroInfo();
  void SetScreeCursroInfoRecord(const TViewerCursorInfo& Value);
  int FPS();
  std::int64_t ConnectionTime();
  std::int64_t EffetciveConnectionTime() { return _TimeOfConnection.ElapsedMilliseconds() / 1000; }
  bool Active() { return _Active.load(); }
  void SetActive(bool Value);
  bool MouseMoving();
  bool Lock1To1MAX() { return _lock_1to1_MAX.load(); }
  void SetLock1To1MAX(bool Value);
  bool LogActive() { return _logActive.load(); }
  void SetLogActive(bool Value);
  QString LogPath();
  void SetLogPath(const QString& Value);
  bool DebugOn() { return _debugOn.load(); }
  void SetDebugOn(bool Value);
  std::shared_ptr<IViewerFileBrowser> FileExplorer();
  void SetFileExplorer(std::shared_ptr<IViewerFileBrowser> Value);
  bool isRDPSession() { return _isRDPSession.load(); }
  void SetisRDPSession(bool Value) override { _isRDPSession.store(Value); }
  bool isRDPGUI() { return _isRDPGUI.load(); }
  int ReconnectAttempt() { return _ReconnectAttempt.load(); }
  bool RunningAutoUpdate() { return _RunningAutoUpdate.load(); }
  int CFreezeCheck() { return _CFreezeCheck.load(); }
  int ActiveMonitor() { return _ActiveMonitor.load(); }
  void SetActiveMonitor(int Value) override;
  bool ChangingScreen() { return _ChangingScreen.load(); }
  void SetChangingScreen(bool Value) override { _ChangingScreen.store(Value); }
  bool MonitorChanged() { return _MonitorChanged.load(); }
  void SetMonitorChanged(bool Value) override { _MonitorChanged.store(Value); }
  QString RecordingPath();
  void SetRecordingPath(const QString& Value);
  bool IsRecording() { return _isRecording.load(); }
  TQXTCVideoQualty VideoQuality() { return _VideoQuality.load(); }
  void SetVideoQuality(TQXTCVideoQualty Value);
  bool ShiftDown() { return _ShiftDown.load(); }
  bool ALTDown() { return _ALTDown.load(); }
  bool CTRLDown() { return _CTRLDown.load(); }
  bool WINDown() { return _WINDown.load(); }
  TQXTCScreenResolutions ScreenSettings();
  bool AutoStartRecording() { return _AutoStartRecording.load(); }
  void SetAutoStartRecording(bool Value) { _AutoStartRecording.store(Value); }
  bool CapsLockActive() { return _CapsLockActive.load(); }
  void SetCapsLockActive(bool Value) override;
  bool StatusCapsLockChanged() { return _StatusCapsLockChanged.load(); }
  void SetStatusCapsLockChanged(bool Value) { _StatusCapsLockChanged.store(Value); }
  int SettedFPS() { return _setted_fps.load(); }
  void SetSettedFPS(int Value) { _setted_fps.store(Value); }
  int SettedBitrate() { return _setted_bitrate.load(); }
  void SetSettedBitrate(int Value) { _setted_bitrate.store(Value); }
  bool AlpahScreenCursor();
  void SetAlpahScreenCursor(bool Value) override;
  bool Reconnecting() { return _reconnecting.load(); }
  QString LastContact();
  void SetLastContact() override;
  // The host monitor's size, kept for hosts that report it with their screen information.
  int ResolutionWidth() { return _ResolutionWidth.load(); }
  void SetResolutionWidth(int Value) override { _ResolutionWidth.store(Value); }
  int ResolutionHeigth() { return _ResolutionHeigth.load(); }
  void SetResolutionHeigth(int Value) override { _ResolutionHeigth.store(Value); }
  // The account of the user who runs this viewer (set by the host program); the host's
  // address-book notices name it.
  QString AccountId();
  void SetAccountId(const QString& Value);
  QString GetAccountId() override { return AccountId(); }
  void DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                             int active_monitor_height) override;
  void DoChangeVideoQuality(TQXTCVideoQualty VideoQuality) override;

  // Events; set them before Connect.
  TOnStatusChanging OnStatusChanging;
  TOnReceiveMonitorResolution OnReceiveMonitorResolution;
  TOnReceiveMonitorsInfo OnReceiveMonitorsInfo;
  TOnChangeMonitorResolution OnChangeMonitorResolution;
  TOnNotify OnReconnectedToHost;
  TOnAutoStartRecording OnAutoStartRecording;
  TOnPrivateModeEvent OnPrivateModeEvent;
  TOnChangeVideoQuality OnChangeVideoQuality;
  TonReconnecting OnReconnection;
  TOnMouseClick OnMouseClick;
  TOnMouseTrap OnMouseTrap;
  TNotifyEvent OnDblClick;

  // ---- connection supervision and commands ----
  void setAttemptMSG(int number);
  void setCountDown(const QString& val);
  void QueryGUIStatus();
  void SendRevConnection();
  void SendYouAreFreezed();
  void SendAutoUpdate();
  void SendRebootPC();
  void SendRebootRemote();
  bool RequestControlRights();
  bool RequestHostInfo();

  // ---- input ----
  void KeyDown_(quint16& Key, Qt::KeyboardModifiers Shift);
  void KeyUp_(quint16& Key, Qt::KeyboardModifiers Shift);
  void KeyPress(quint32& Key);
  void KeyPress(QChar& Key);
  void KeyUpEx(quint32 Key);
  void KeySysDown(TSystemButton SKey);
  void KeySysUp(TSystemButton SKey);
  void KeyDownSTD(quint16& Key, Qt::KeyboardModifiers Shift);
  void KeyUpSTD(quint16& Key, Qt::KeyboardModifiers Shift);
  void KeyDownSYS(quint16& Key);
  void KeyUpSYS(quint16& Key);
  void SYS_Key_Action(TSystemButton SKey, bool Down);
  void Reset_SYS_Key();
  void ReleaseKeys(bool rCTRL, bool rALT, bool rShift);
  void AddCharToKeyPressedWithAlt(QChar Value);
  int CountKeyPressedWithAlt();
  void ResetKeyPressedWithAlt();
  void SendKeyCodePressed();
  void TrapMouseClickPath(QPoint pt);
  void SendCtrlAltCanc();
  void SendLockDesktop();
  void SendViewDesktop();
  void SendWinTab();
  void SendReleaseAllSpecialKey();
  void SendRotateScreenToDevice();
  void SendLockToDevice();
  void SendBackToDevice();
  void SendRecentsToDevice();
  void SendVolumeUpToDevice();
  void SendVolumeDownToDevice();
  void SendPowerToDevice();
  void SendSettingsToDevice();
  void SendHomeToDevice();
  bool SendSimulateInput(const QString& value);
  void SendChatMessage(const QString& msg);
  // One event with its retries, on the calling thread; the viewer's own events go through
  // the sender's worker (PostDesktopEvent).
  bool SendDesktopEvent(QByteArray& pack);
  // Waits until the events queued so far are sent or dropped; false when TimeoutMs pass first.
  bool FlushDesktopEvents(int TimeoutMs = 10000);

  // ---- frames, layout, monitors, cursor, clipboard, files, recording ----
  // One decoded frame of the host desktop's size (Length bytes at Value).
  void SetFrame(const void* Value, qint64 Length) override;
  void ResetDesktop() override { SetDesktop(0, 0); }
  void CalculateAndRepaintPanel();
  void SetScreenResolutions(const TQXTCScreenResolutions& SCRSettings) override;
  void SetScreeCursroInfo(const QString& Name, bool Custom, bool Changed, bool IconChanged, QPoint Position,
                          bool fIcon, std::uint32_t xHotspot, std::uint32_t yHotspot) override;
  void PrivateModeEvent(bool Active) override;
  void SendPathToForm(const QString& path);
  void RemovedFile(const QString& nf);
  void AddDirectoryToFileBrowser(const QString& nDir);
  void RequestInfoMonitor() override;
  void RequestMonitorResolutions();
  void RequestChangetActiveMonitor(int ActiveMonitor);
  void ChangeScreenResolution(const TQXTCScreenResolution& SCRSettings);
  void SetPrivacyMode(bool Activate, const QString& MsgToShow, const QString& WindowTitle);
  void GetPrivacyModeStatus();
  void SendChangeVideoQuality(TQXTCVideoQualty VQuality);
  void SendClipBoard();
  void SendClipBoard(const QStringList& FileNames);
  void GetClipBoard();
  void SendReadClipbrdSignal();
  void SendDoPaste();
  bool StartRecording();
  QString StopRecording();
  QPoint GetMouseCoord();
  QString PathLastRecording();
  // The panel's rectangle in the viewer for a reference size (see CalculateAndRepaintPanel).
  static QRect FitPanel(int a, int b, int ViewerHeight, int ClientWidth, int ClientHeight, bool Connected,
                        bool Lock1To1);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  explicit TQXTCWinViewer(QWidget* Parent, TViewerOptions Options);
  void Init();
  void DoSetDesktop(int W, int H);
  bool SecureSendText(const QString& Text, const QString& FailLine);
  bool SendPeerText(const QString& Text);
  bool InputGateOpen();
  QString KeyboardLayoutName();
  QString LayoutCode();
  QString LayoutKlid();
  QString CharForKey(quint16 vk, Qt::KeyboardModifiers Shift, bool RequireRoundTrip);
  void SendKeyText(const QString& Text);
  void PostDesktopEvent(const QString& Text, const QString& FailLine = QString());
  // A peer in one of these states takes no more desktop events.
  static bool PeerHasFailed(TPeerConnectionStatus s) {
    return s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcDISCONNECTED ||
           s == TPeerConnectionStatus::pcFAILED;
  }
  void SendMouseButton(bool Down, Qt::MouseButton Button, int X, int Y);
  void SendLayoutKey(bool Down, quint16 Key, Qt::KeyboardModifiers Shift);
  corvane::protocol::TEventModifiers Modifiers() const;
  void Reconnect(bool CallReset, const std::shared_ptr<IDesktopControl>& dc);
  void WaitRule(std::int64_t Threshold, const QString& LogText, bool AppendElapsed);
  // One supervision tick, by the status it finds.
  bool SupervisionEnds(ViewerStatus Status);
  void DisconnectedTick(const std::shared_ptr<IDesktopControl>& dc);
  void ConnectingTick();
  void ConnectedTick();
  void RDPMinimizedTick(const std::shared_ptr<IDesktopControl>& dc);
  void PlannedDisconnectionTick(ViewerStatus Status, const std::shared_ptr<IDesktopControl>& dc);
  void TryToReconnectTick();
  void AndroidButton(void (IDesktopControl::*Op)(const TPeerRef&));
  QString DeviceKind();
  bool IsMainThread() const;

  TViewerOptions FOptions;
  std::shared_ptr<corvane::platform::Clock> FClock;
  mutable std::mutex FLock;  // guards the texts, lists and objects below
  QString _idRemoteHost;
  std::shared_ptr<IPeer> _Peer;
  std::weak_ptr<IDesktopControl> _DesktopControl;
  std::atomic<bool> _logActive{false};
  std::unique_ptr<TTxtFileLog> _logControl;
  std::function<void(const QString&)> FLogTap;
  QString _LogPath;
  std::shared_ptr<THostPC> _HostPC = std::make_shared<THostPC>();
  std::atomic<bool> _ConnectedToHost{false};
  std::atomic<TRenderingMode> _RenderingMode{TRenderingMode::rmDirect2D};
  TRenderPanelProxy* _RenderPanel = nullptr;
  TStopwatch _TimeOfConnection;
  std::atomic<bool> _Active{true};
  std::atomic<bool> _FirstRender{true};
  std::mutex FSupervisionLock;  // guards the two below (Connect runs on the supervision thread too)
  std::unique_ptr<TTHControlConnection> _THControConnection;
  bool _SupervisionStarted = false;
  QStringList _FileList;
  std::shared_ptr<IViewerFileBrowser> _FileExplorer;
  std::atomic<bool> _debugOn{false};
  std::atomic<bool> _isRDPSession{false};
  std::atomic<bool> _isRDPGUI{true};
  QString _version;
  QDateTime _lastContact;
  std::atomic<int> _ReconnectAttempt{0};
  std::atomic<bool> _RunningAutoUpdate{false};
  std::atomic<int> _CFreezeCheck{0};
  TStopwatch _TimeStartWithoutFrame;
  TStopwatch _TimeStartConnecting;
  std::atomic<bool> _closing{false};
  std::atomic<int> _ActiveMonitor{0};
  std::atomic<bool> _ChangingScreen{false};
  std::atomic<bool> _AltKeyboard{false};
  std::atomic<bool> _MonitorChanged{false};
  std::atomic<int> _readWidht{0}, _readHeight{0};
  std::atomic<bool> _readingStats{false};
  std::atomic<bool> _lock_1to1_MAX{false};
  QString _RecordingPath;
  std::atomic<bool> _isRecording{false};
  QString _pathLastRecording;
  std::unique_ptr<TTHRecordVideo> _THRecordVideo;
  std::mutex FRecordLock;  // guards _THRecordVideo
  std::atomic<TQXTCVideoQualty> _VideoQuality{TQXTCVideoQualty::VQ_Medium};
  std::atomic<bool> _ShiftDown{false}, _ALTDown{false}, _CTRLDown{false}, _WINDown{false};
  QString _KeysPressedWithAlt;
  TQXTCScreenResolutions _ScreenSettings;
  std::atomic<bool> _AutoStartRecording{false}, _CapsLockActive{false}, _StatusCapsLockChanged{false};
  std::atomic<bool> _reconnecting{false};
  std::atomic<int> _setted_fps{0}, _setted_bitrate{0};
  std::atomic<bool> _FileSharing{true};
  std::atomic<bool> _PrivateMode{false}, _PrivateModeStatus{false};
  std::atomic<int> _ResolutionWidth{0}, _ResolutionHeigth{0};
  QString _AccountId;
  TStopwatch _TimerDownReconnect;
  TStopwatch _TimerSecPassedFromReconnectAttempt;
  std::atomic<int> _SecStartReconnectAttempt{0};
  // Last: its worker calls into the members above and is joined first.
  std::unique_ptr<TDesktopEventSender> _EventSender;
};
