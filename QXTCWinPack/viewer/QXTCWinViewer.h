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
#include "QXTCViewerClipboard.h"
#include "QXTCViewerClock.h"
#include "QXTCViewerFiles.h"
#include "QXTCViewerFrames.h"
#include "QXTCViewerRecording.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"
#include "UN_TxtFileLog.h"

class IPeer;
class TTHControlConnection;

enum class TActionMouseClick : std::uint8_t { MC_Down = 0, MC_Up = 1 };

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
  using TOnNotify = std::function<void(IWinViewer* Sender)>;
  using TonReconnecting = std::function<void(IWinViewer* Sender, int Attempt)>;
  using TOnMouseClick = std::function<void(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y,
                                           TActionMouseClick ACtion)>;

  static std::shared_ptr<TQXTCWinViewer> Create(QWidget* Parent = nullptr, TViewerOptions Options = {});
  ~TQXTCWinViewer() override;

  // ---- IWinViewer ----
  QString GetID() override;
  int GetDesktopHostHeight() override { return FFrames->GetDesktopHostHeight(); }
  int GetDesktopHostWidth() override { return FFrames->GetDesktopHostWidth(); }
  int GetStatsFrameWidth() override { return FFrames->GetStatsFrameWidth(); }
  int GetStatsFrameHeight() override { return FFrames->GetStatsFrameHeight(); }
  void SetStatsFrameWidth(int value) override { FFrames->SetStatsFrameWidth(value); }
  void SetStatsFrameHeight(int value) override { FFrames->SetStatsFrameHeight(value); }
  void SetReadingStats(bool value) override { FFrames->SetReadingStats(value); }
  bool GetReadingStats() override { return FFrames->GetReadingStats(); }
  std::shared_ptr<THostPC> GetHostPC() override { return _HostPC; }
  const std::uint8_t* getImage() override { return FFrames->getImage(); }
  bool ISChanghingScreen() override { return FFrames->ChangingScreen(); }
  void SetPeer(const TPeerRef& Value) override;
  TPeerRef GetPeer() override;
  void SetDesktopUnlocked() override;
  void DisconnectedByTheHost(TReasonsToDisconnect Reason) override;
  bool SetDesktop(int IMGWidth, int IMGHeight) override { return FFrames->SetDesktop(IMGWidth, IMGHeight); }
  void SetStatus(ViewerStatus Value) override;
  void SendMouseMove(int X, int Y) override;
  void SendMouseWheel(int X, int Y, int Delta) override;
  void SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
  void SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
  void SendDoubleClick() override;
  std::int64_t GetRecordingTime() override { return FRecording->GetRecordingTime(); }
  int GetConnectionAttempt() override { return _ReconnectAttempt.load(); }
  void WriteLog(const QString& text, bool isError, bool force) override;
  void TryToReconnetHost(std::int64_t SecondsPassed) override;
  bool ControlConnectionStatus() override;
  bool ClosingConnection() override { return _closing.load(); }
  void SetFileList(const QStringList& Value) override { FFiles->SetFileList(Value); }
  QStringList GetFileList() override { return FFiles->GetFileList(); }
  void RemovedFiles(const QStringList& FilesDeleted) override { FFiles->RemovedFiles(FilesDeleted); }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return _DesktopControl.lock(); }
  TNotifyEvent GetOnDblClick() override;
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) override;
  ViewerStatus GetStatus() override { return Status(); }
  bool GetisRDPGUI() override { return isRDPGUI(); }
  void SetisRDPGUI(bool Value) override;
  bool GetActive() override { return FFrames->Active(); }
  void SetRemoteContact() override;
  bool GetMonitorChanged() override { return FFrames->MonitorChanged(); }
  void DoChangeMonitorResolution(int Width, int Height) override { FFrames->DoChangeMonitorResolution(Width, Height); }
  bool AltKeyboard() { return _AltKeyboard.load(); }
  void SetAltKeyboard(bool Value) override { _AltKeyboard.store(Value); }
  QString GetScreeCursroName() override { return FFrames->GetScreeCursroName(); }
  QPoint GetScreeCursroPosition() override { return FFrames->GetScreeCursroPosition(); }
  bool GetScreeCursroIconChanged() override { return FFrames->GetScreeCursroIconChanged(); }
  std::shared_ptr<const QByteArray> GetScreeCursroImage() override { return FFrames->GetScreeCursroImage(); }
  void SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) override { FFrames->SetScreeCursroImage(Png); }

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
  // True while a supervision thread runs.
  bool SupervisionRunning();
  // Every log line that passes the log switches is also handed here (diagnostics).
  void SetLogTap(std::function<void(const QString&)> Tap);

  // ---- properties ----
  QString Version() const { return _version; }
  QString IdRemoteHost();
  void SetIdRemoteHost(const QString& Value);
  ViewerStatus Status();
  void SetOnlyViewing(bool Value) override { FFrames->SetOnlyViewing(Value); }
  void SetFileSharing(bool Value) override { FFiles->SetFileSharing(Value); }
  void SetPrivateMode(bool Value) override { FFrames->SetPrivateMode(Value); }
  std::int64_t EffetciveConnectionTime() { return _TimeOfConnection.ElapsedMilliseconds() / 1000; }
  bool LogActive() { return _logActive.load(); }
  void SetLogActive(bool Value);
  QString LogPath();
  void SetLogPath(const QString& Value);
  bool DebugOn() { return _debugOn.load(); }
  void SetDebugOn(bool Value);
  bool isRDPSession() { return _isRDPSession.load(); }
  void SetisRDPSession(bool Value) override { _isRDPSession.store(Value); }
  bool isRDPGUI() { return _isRDPGUI.load(); }
  int ReconnectAttempt() { return _ReconnectAttempt.load(); }
  bool RunningAutoUpdate() { return _RunningAutoUpdate.load(); }
  int CFreezeCheck() { return _CFreezeCheck.load(); }
  void SetActiveMonitor(int Value) override { FFrames->SetActiveMonitor(Value); }
  void SetChangingScreen(bool Value) override { FFrames->SetChangingScreen(Value); }
  void SetMonitorChanged(bool Value) override { FFrames->SetMonitorChanged(Value); }
  bool ShiftDown() { return _ShiftDown.load(); }
  bool ALTDown() { return _ALTDown.load(); }
  bool CTRLDown() { return _CTRLDown.load(); }
  bool WINDown() { return _WINDown.load(); }
  bool CapsLockActive() { return _CapsLockActive.load(); }
  void SetCapsLockActive(bool Value) override;
  bool StatusCapsLockChanged() { return _StatusCapsLockChanged.load(); }
  void SetStatusCapsLockChanged(bool Value) { _StatusCapsLockChanged.store(Value); }
  void SetAlpahScreenCursor(bool Value) override { FFrames->SetAlpahScreenCursor(Value); }
  bool Reconnecting() { return _reconnecting.load(); }
  QString LastContact();
  void SetLastContact() override;
  void SetResolutionWidth(int Value) override { FFrames->SetResolutionWidth(Value); }
  void SetResolutionHeigth(int Value) override { FFrames->SetResolutionHeigth(Value); }
  // The account of the user who runs this viewer (set by the host program); the host's
  // address-book notices name it.
  QString AccountId();
  void SetAccountId(const QString& Value);
  QString GetAccountId() override { return AccountId(); }
  void DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                             int active_monitor_height) override {
    FFrames->DoReceiveMonitorsInfo(num_monitors, active_monitor, active_monitor_width, active_monitor_height);
  }
  void DoChangeVideoQuality(TQXTCVideoQualty VideoQuality) override { FFrames->DoChangeVideoQuality(VideoQuality); }

  // Events; set them before Connect.
  TOnStatusChanging OnStatusChanging;
  TOnNotify OnReconnectedToHost;
  TonReconnecting OnReconnection;
  TOnMouseClick OnMouseClick;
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

  // ---- frames, layout, monitors, cursor, files ----
  void SetFrame(const void* Value, qint64 Length) override { FFrames->SetFrame(Value, Length); }
  void ResetDesktop() override { FFrames->ResetDesktop(); }
  void SetScreenResolutions(const TQXTCScreenResolutions& SCRSettings) override {
    FFrames->SetScreenResolutions(SCRSettings);
  }
  void SetScreeCursroInfo(const QString& Name, bool Custom, bool Changed, bool IconChanged, QPoint Position,
                          bool fIcon, std::uint32_t xHotspot, std::uint32_t yHotspot) override {
    FFrames->SetScreeCursroInfo(Name, Custom, Changed, IconChanged, Position, fIcon, xHotspot, yHotspot);
  }
  void PrivateModeEvent(bool Active) override { FFrames->PrivateModeEvent(Active); }
  void SendPathToForm(const QString& path) override { FFiles->SendPathToForm(path); }
  void RemovedFile(const QString& nf) override { FFiles->RemovedFile(nf); }
  void AddDirectoryToFileBrowser(const QString& nDir) override { FFiles->AddDirectoryToFileBrowser(nDir); }
  void RequestInfoMonitor() override { FFrames->RequestInfoMonitor(); }

  // ---- parts ----
  TViewerFrames& Frames() { return *FFrames; }
  TViewerRecording& Recording() { return *FRecording; }
  TViewerClipboard& Clipboard() { return *FClipboard; }
  TViewerFiles& Files() { return *FFiles; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  explicit TQXTCWinViewer(QWidget* Parent, TViewerOptions Options);
  void Init();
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
  TStopwatch _TimeOfConnection;
  std::mutex FSupervisionLock;  // guards the two below (Connect runs on the supervision thread too)
  std::unique_ptr<TTHControlConnection> _THControConnection;
  bool _SupervisionStarted = false;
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
  std::atomic<bool> _AltKeyboard{false};
  std::atomic<bool> _ShiftDown{false}, _ALTDown{false}, _CTRLDown{false}, _WINDown{false};
  QString _KeysPressedWithAlt;
  std::atomic<bool> _CapsLockActive{false}, _StatusCapsLockChanged{false};
  std::atomic<bool> _reconnecting{false};
  QString _AccountId;
  TStopwatch _TimerDownReconnect;
  TStopwatch _TimerSecPassedFromReconnectAttempt;
  std::atomic<int> _SecStartReconnectAttempt{0};
  // The parts and the adapters through which they see the viewer (QXTCWinViewer.cpp).
  class TFramesHost;
  class TRecordingHost;
  class TClipboardHost;
  class TFilesHost;
  std::unique_ptr<TViewerFrames> FFrames;
  std::unique_ptr<TViewerRecording> FRecording;
  std::unique_ptr<TViewerClipboard> FClipboard;
  std::unique_ptr<TViewerFiles> FFiles;
  // Last: its worker calls into the members above and is joined first.
  std::unique_ptr<TDesktopEventSender> _EventSender;
};
