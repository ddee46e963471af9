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
#include "QXTCViewerInput.h"
#include "QXTCViewerLink.h"
#include "QXTCVideoRecorder.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"
#include "UN_TxtFileLog.h"

class IPeer;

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
  using TOnReceiveMonitorResolution = std::function<void(IWinViewer* Sender, const TQXTCScreenResolutions&)>;
  using TOnReceiveMonitorsInfo = std::function<void(IWinViewer* Sender, int num_monitors, int active_monitor,
                                                    int active_monitor_width, int active_monitor_height)>;
  using TOnChangeMonitorResolution = std::function<void(IWinViewer* Sender, int width, int height)>;
  using TOnAutoStartRecording = std::function<void(IWinViewer* Sender, bool& AllowRecording)>;
  using TOnPrivateModeEvent = std::function<void(IWinViewer* Sender, bool Active)>;
  using TOnChangeVideoQuality = std::function<void(IWinViewer* Sender, TQXTCVideoQualty VideoQuality)>;
  using TOnMouseTrap = std::function<void(const QString& path)>;

  static std::shared_ptr<TQXTCWinViewer> Create(QWidget* Parent = nullptr, TViewerOptions Options = {});
  ~TQXTCWinViewer() override;

  // ---- parts ----
  TViewerLink& Link() { return *_Link; }
  TViewerInput& Input() { return *_Input; }

  // ---- IWinViewer ----
  QString GetID() override { return _Link->GetID(); }
  int GetDesktopHostHeight() override;
  int GetDesktopHostWidth() override;
  int GetStatsFrameWidth() override { return _readWidht.load(); }
  int GetStatsFrameHeight() override { return _readHeight.load(); }
  void SetStatsFrameWidth(int value) override { _readWidht.store(value); }
  void SetStatsFrameHeight(int value) override { _readHeight.store(value); }
  void SetReadingStats(bool value) override { _readingStats.store(value); }
  bool GetReadingStats() override { return _readingStats.load(); }
  std::shared_ptr<THostPC> GetHostPC() override { return _Link->GetHostPC(); }
  const std::uint8_t* getImage() override;
  bool ISChanghingScreen() override { return _ChangingScreen.load(); }
  void SetPeer(const TPeerRef& Value) override;
  TPeerRef GetPeer() override { return _Link->GetPeer(); }
  void SetDesktopUnlocked() override { _Link->SetDesktopUnlocked(); }
  void DisconnectedByTheHost(TReasonsToDisconnect Reason) override { _Link->DisconnectedByTheHost(Reason); }
  bool SetDesktop(int IMGWidth, int IMGHeight) override;
  void SetStatus(ViewerStatus Value) override { _Link->SetStatus(Value); }
  void SendMouseMove(int X, int Y) override { _Input->SendMouseMove(X, Y); }
  void SendMouseWheel(int X, int Y, int Delta) override { _Input->SendMouseWheel(X, Y, Delta); }
  void SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override {
    _Input->SendMouseUp(Button, Shift, X, Y);
  }
  void SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override {
    _Input->SendMouseDown(Button, Shift, X, Y);
  }
  void SendDoubleClick() override { _Input->SendDoubleClick(); }
  std::int64_t GetRecordingTime() override;
  int GetConnectionAttempt() override { return _Link->ReconnectAttempt(); }
  void WriteLog(const QString& text, bool isError, bool force) override { _Link->WriteLog(text, isError, force); }
  void TryToReconnetHost(std::int64_t SecondsPassed) override { _Link->TryToReconnetHost(SecondsPassed); }
  bool ControlConnectionStatus() override { return _Link->ControlConnectionStatus(); }
  bool ClosingConnection() override { return _Link->ClosingConnection(); }
  void SetFileList(const QStringList& Value) override;
  QStringList GetFileList() override;
  void RemovedFiles(const QStringList& FilesDeleted) override;
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return _Link->GetDesktopControl(); }
  TNotifyEvent GetOnDblClick() override;
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) override { _Link->SetDesktopControl(Value); }
  ViewerStatus GetStatus() override { return _Link->Status(); }
  bool GetisRDPGUI() override { return _Link->isRDPGUI(); }
  void SetisRDPGUI(bool Value) override { _Link->SetisRDPGUI(Value); }
  bool GetActive() override { return Active(); }
  void SetRemoteContact() override { _Link->SetRemoteContact(); }
  bool GetMonitorChanged() override { return MonitorChanged(); }
  void DoChangeMonitorResolution(int Width, int Height) override;
  void SetAltKeyboard(bool Value) override { _Input->SetAltKeyboard(Value); }
  QString GetScreeCursroName() override;
  QPoint GetScreeCursroPosition() override;
  bool GetScreeCursroIconChanged() override;
  std::shared_ptr<const QByteArray> GetScreeCursroImage() override;
  void SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) override;

  // ---- component ----
  bool HasRenderPanel() { return _RenderPanel != nullptr; }
  TRenderPanelProxy* RenderPanel() { return _RenderPanel; }

  // ---- properties ----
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
  bool Active() { return _Active.load(); }
  void SetActive(bool Value);
  bool MouseMoving();
  bool Lock1To1MAX() { return _lock_1to1_MAX.load(); }
  void SetLock1To1MAX(bool Value);
  std::shared_ptr<IViewerFileBrowser> FileExplorer();
  void SetFileExplorer(std::shared_ptr<IViewerFileBrowser> Value);
  void SetisRDPSession(bool Value) override { _Link->SetisRDPSession(Value); }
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
  TQXTCScreenResolutions ScreenSettings();
  bool AutoStartRecording() { return _AutoStartRecording.load(); }
  void SetAutoStartRecording(bool Value) { _AutoStartRecording.store(Value); }
  void SetCapsLockActive(bool Value) override { _Input->SetCapsLockActive(Value); }
  int SettedFPS() { return _setted_fps.load(); }
  void SetSettedFPS(int Value) { _setted_fps.store(Value); }
  int SettedBitrate() { return _setted_bitrate.load(); }
  void SetSettedBitrate(int Value) { _setted_bitrate.store(Value); }
  bool AlpahScreenCursor();
  void SetAlpahScreenCursor(bool Value) override;
  void SetLastContact() override { _Link->SetLastContact(); }
  // The host monitor's size, kept for hosts that report it with their screen information.
  int ResolutionWidth() { return _ResolutionWidth.load(); }
  void SetResolutionWidth(int Value) override { _ResolutionWidth.store(Value); }
  int ResolutionHeigth() { return _ResolutionHeigth.load(); }
  void SetResolutionHeigth(int Value) override { _ResolutionHeigth.store(Value); }
  QString GetAccountId() override { return _Link->AccountId(); }
  void DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                             int active_monitor_height) override;
  void DoChangeVideoQuality(TQXTCVideoQualty VideoQuality) override;

  // Events; set them before Connect.
  TOnReceiveMonitorResolution OnReceiveMonitorResolution;
  TOnReceiveMonitorsInfo OnReceiveMonitorsInfo;
  TOnChangeMonitorResolution OnChangeMonitorResolution;
  TOnAutoStartRecording OnAutoStartRecording;
  TOnPrivateModeEvent OnPrivateModeEvent;
  TOnChangeVideoQuality OnChangeVideoQuality;
  TOnMouseTrap OnMouseTrap;
  TNotifyEvent OnDblClick;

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
  // The parts' hosts: how each part sees the viewer.
  struct TLinkHost;
  struct TInputHost;
  void Init();
  void DoSetDesktop(int W, int H);
  bool IsMainThread() const;

  TViewerOptions FOptions;
  std::shared_ptr<corvane::platform::Clock> FClock;
  // Before the other parts: they call into it to their end.
  std::unique_ptr<TViewerLink> _Link;
  mutable std::mutex FLock;  // guards the texts, lists and objects below
  std::atomic<bool> _ConnectedToHost{false};
  std::atomic<TRenderingMode> _RenderingMode{TRenderingMode::rmDirect2D};
  TRenderPanelProxy* _RenderPanel = nullptr;
  std::atomic<bool> _Active{true};
  std::atomic<bool> _FirstRender{true};
  QStringList _FileList;
  std::shared_ptr<IViewerFileBrowser> _FileExplorer;
  std::atomic<int> _ActiveMonitor{0};
  std::atomic<bool> _ChangingScreen{false};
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
  TQXTCScreenResolutions _ScreenSettings;
  std::atomic<bool> _AutoStartRecording{false};
  std::atomic<int> _setted_fps{0}, _setted_bitrate{0};
  std::atomic<bool> _FileSharing{true};
  std::atomic<bool> _PrivateMode{false}, _PrivateModeStatus{false};
  std::atomic<int> _ResolutionWidth{0}, _ResolutionHeigth{0};
  // Last: its sender's worker calls into the members above and is joined first.
  std::unique_ptr<TViewerInput> _Input;
};
