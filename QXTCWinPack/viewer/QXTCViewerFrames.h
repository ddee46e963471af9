#pragma once
// The viewer's picture: the render panel it owns and lays out in the viewer's widget, the
// frames and the desktop size, canvas options, rendering mode, the view-only and active
// flags, the host's monitors and display modes, the remote cursor, the privacy overlay and
// the stream quality with the rates it sets. What it needs of the viewer around it comes
// through IViewerFramesHost.
//
// Threads: frames, sizes and the host's words arrive on the session engine's threads; the
// panel is laid out and changed on the main thread (a size from another thread is queued).

#include <QPoint>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "QXTCInterfaces.h"
#include "QXTCRenderPanelProxy.h"
#include "QXTCViewerClock.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"

class IPeer;
class IWinViewer;
class QWidget;

// The viewer as its picture sees it.
class IViewerFramesHost {
 public:
  virtual ~IViewerFramesHost() = default;
  // The viewer the panels hold (weakly) and the one the events name.
  virtual std::weak_ptr<IWinViewer> Viewer() = 0;
  virtual IWinViewer* Sender() = 0;
  virtual void WriteLog(const QString& text, bool isError, bool force) = 0;
  // The first frame of a connection sets the viewer's status to Connected.
  virtual void SetStatus(ViewerStatus Value) = 0;
  virtual std::shared_ptr<IPeer> Peer() = 0;
  // A command to the host on the secure channel; FailLine (when not empty) is logged as an
  // error when it does not go.
  virtual bool SecureSendText(const QString& Text, const QString& FailLine) = 0;
  // The connection's clocks: the time connected and the time since the last frame.
  virtual TStopwatch& TimeOfConnection() = 0;
  virtual TStopwatch& TimeStartWithoutFrame() = 0;
  // A frame was drawn (the recording takes it from the panel).
  virtual void FrameShown() = 0;
};

class TViewerFrames {
 public:
  using TOnReceiveMonitorResolution = std::function<void(IWinViewer* Sender, const TQXTCScreenResolutions&)>;
  using TOnReceiveMonitorsInfo = std::function<void(IWinViewer* Sender, int num_monitors, int active_monitor,
                                                    int active_monitor_width, int active_monitor_height)>;
  using TOnChangeMonitorResolution = std::function<void(IWinViewer* Sender, int width, int height)>;
  using TOnPrivateModeEvent = std::function<void(IWinViewer* Sender, bool Active)>;
  using TOnChangeVideoQuality = std::function<void(IWinViewer* Sender, TQXTCVideoQualty VideoQuality)>;

  // Owner: the widget the panel is laid out in (the viewer).
  TViewerFrames(QWidget* Owner, std::unique_ptr<IViewerFramesHost> Host);
  ~TViewerFrames();
  TViewerFrames(const TViewerFrames&) = delete;
  TViewerFrames& operator=(const TViewerFrames&) = delete;

  // Makes the render panel in the owner; without a panel when the factory cannot make one.
  void CreatePanel(const TPanelFactory& Factory);
  // Deletes the render panel (the viewer's destructor, in its order).
  void DeletePanel();
  bool HasRenderPanel() { return _RenderPanel != nullptr; }
  TRenderPanelProxy* RenderPanel() { return _RenderPanel; }
  // The status the panel shows; Unknow without a panel.
  ViewerStatus Status();

  // ---- frames and layout ----
  // One decoded frame of the host desktop's size (Length bytes at Value).
  void SetFrame(const void* Value, qint64 Length);
  bool SetDesktop(int IMGWidth, int IMGHeight);
  void ResetDesktop() { SetDesktop(0, 0); }
  int GetDesktopHostWidth();
  int GetDesktopHostHeight();
  const std::uint8_t* getImage();
  void CalculateAndRepaintPanel();
  // The panel's rectangle in the viewer for a reference size (see CalculateAndRepaintPanel).
  static QRect FitPanel(int a, int b, int ViewerHeight, int ClientWidth, int ClientHeight, bool Connected,
                        bool Lock1To1);
  TQXTC2D2Canvas_Options CanvasOption();
  void SetCanvasOption(const TQXTC2D2Canvas_Options& Value);
  TRenderingMode RenderingMode() { return _RenderingMode.load(); }
  void SetRenderingMode(TRenderingMode Value);
  bool OnlyViewing();
  void SetOnlyViewing(bool Value);
  void SetOnShowMessage(TonShowMessage Value);
  int FPS();
  std::int64_t ConnectionTime();
  bool MouseMoving();
  QPoint GetMouseCoord();
  bool Active() { return _Active.load(); }
  void SetActive(bool Value);
  // The flag alone: no panel, no layout, no connection clock (a disconnection).
  void SetActiveFlag(bool Value) { _Active.store(Value); }
  bool Lock1To1MAX() { return _lock_1to1_MAX.load(); }
  void SetLock1To1MAX(bool Value);
  // True once a frame of the connection was drawn.
  bool ConnectedToHost() { return _ConnectedToHost.load(); }
  int GetStatsFrameWidth() { return _readWidht.load(); }
  int GetStatsFrameHeight() { return _readHeight.load(); }
  void SetStatsFrameWidth(int value) { _readWidht.store(value); }
  void SetStatsFrameHeight(int value) { _readHeight.store(value); }
  void SetReadingStats(bool value) { _readingStats.store(value); }
  bool GetReadingStats() { return _readingStats.load(); }

  // ---- monitors and display modes ----
  int ActiveMonitor() { return _ActiveMonitor.load(); }
  void SetActiveMonitor(int Value);
  bool ChangingScreen() { return _ChangingScreen.load(); }
  void SetChangingScreen(bool Value) { _ChangingScreen.store(Value); }
  bool MonitorChanged() { return _MonitorChanged.load(); }
  void SetMonitorChanged(bool Value) { _MonitorChanged.store(Value); }
  // The host monitor's size, kept for hosts that report it with their screen information.
  int ResolutionWidth() { return _ResolutionWidth.load(); }
  void SetResolutionWidth(int Value) { _ResolutionWidth.store(Value); }
  int ResolutionHeigth() { return _ResolutionHeigth.load(); }
  void SetResolutionHeigth(int Value) { _ResolutionHeigth.store(Value); }
  TQXTCScreenResolutions ScreenSettings();
  void SetScreenResolutions(const TQXTCScreenResolutions& SCRSettings);
  void RequestInfoMonitor();
  void RequestMonitorResolutions();
  void RequestChangetActiveMonitor(int ActiveMonitor);
  void ChangeScreenResolution(const TQXTCScreenResolution& SCRSettings);
  void DoChangeMonitorResolution(int Width, int Height);
  void DoReceiveMonitorsInfo(int num_monitors, int active_monitor, int active_monitor_width,
                             int active_monitor_height);

  // ---- cursor ----
  TViewerCursorInfo ScreeCursroInfo();
  void SetScreeCursroInfoRecord(const TViewerCursorInfo& Value);
  void SetScreeCursroInfo(const QString& Name, bool Custom, bool Changed, bool IconChanged, QPoint Position,
                          bool fIcon, std::uint32_t xHotspot, std::uint32_t yHotspot);
  QString GetScreeCursroName();
  QPoint GetScreeCursroPosition();
  bool GetScreeCursroIconChanged();
  std::shared_ptr<const QByteArray> GetScreeCursroImage();
  void SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png);
  bool AlpahScreenCursor();
  void SetAlpahScreenCursor(bool Value);

  // ---- privacy mode ----
  bool PrivateMode() { return _PrivateMode.load(); }
  void SetPrivateMode(bool Value) { _PrivateMode.store(Value); }
  bool PrivateModeStatus() { return _PrivateModeStatus.load(); }
  void SetPrivacyMode(bool Activate, const QString& MsgToShow, const QString& WindowTitle);
  void GetPrivacyModeStatus();
  void PrivateModeEvent(bool Active);

  // ---- stream quality ----
  TQXTCVideoQualty VideoQuality() { return _VideoQuality.load(); }
  // Also sets the frame rate and bit rate of the quality's preset.
  void SetVideoQuality(TQXTCVideoQualty Value);
  void SendChangeVideoQuality(TQXTCVideoQualty VQuality);
  void DoChangeVideoQuality(TQXTCVideoQualty VideoQuality);
  int SettedFPS() { return _setted_fps.load(); }
  void SetSettedFPS(int Value) { _setted_fps.store(Value); }
  int SettedBitrate() { return _setted_bitrate.load(); }
  void SetSettedBitrate(int Value) { _setted_bitrate.store(Value); }

  // Events; set them before Connect.
  TOnReceiveMonitorResolution OnReceiveMonitorResolution;
  TOnReceiveMonitorsInfo OnReceiveMonitorsInfo;
  TOnChangeMonitorResolution OnChangeMonitorResolution;
  TOnPrivateModeEvent OnPrivateModeEvent;
  TOnChangeVideoQuality OnChangeVideoQuality;

 private:
  void DoSetDesktop(int W, int H);
  void WriteLog(const QString& text, bool isError, bool force) { FHost->WriteLog(text, isError, force); }

  QWidget* FOwner;
  std::unique_ptr<IViewerFramesHost> FHost;
  TRenderPanelProxy* _RenderPanel = nullptr;
  std::mutex FLock;  // guards _ScreenSettings
  std::atomic<TRenderingMode> _RenderingMode{TRenderingMode::rmDirect2D};
  std::atomic<bool> _Active{true};
  std::atomic<bool> _FirstRender{true};
  std::atomic<bool> _ConnectedToHost{false};
  std::atomic<int> _ActiveMonitor{0};
  std::atomic<bool> _ChangingScreen{false};
  std::atomic<bool> _MonitorChanged{false};
  std::atomic<int> _readWidht{0}, _readHeight{0};
  std::atomic<bool> _readingStats{false};
  std::atomic<bool> _lock_1to1_MAX{false};
  std::atomic<TQXTCVideoQualty> _VideoQuality{TQXTCVideoQualty::VQ_Medium};
  TQXTCScreenResolutions _ScreenSettings;
  std::atomic<int> _setted_fps{0}, _setted_bitrate{0};
  std::atomic<bool> _PrivateMode{false}, _PrivateModeStatus{false};
  std::atomic<int> _ResolutionWidth{0}, _ResolutionHeigth{0};
};
