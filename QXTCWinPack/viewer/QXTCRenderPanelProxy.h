#pragma once
// The one child control of a viewer that draws the remote desktop. It owns exactly one
// render panel at a time (raster or OpenGL), forwards everything to it, and replaces it by
// the other kind on demand, carrying its state over and falling back to the raster panel
// when the OpenGL panel cannot be made. Calls from other threads (frames) and a switch on
// the main thread exclude each other, so a frame never reaches a panel being destroyed.

#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "QXTCPaintPanelBase.h"
#include "QXTCRenderPanelProxyInterface.h"

class IWinViewer;

// Makes the panel of a mode as a child of Parent; throws when it cannot.
using TPanelFactory =
    std::function<TPaintPanelBase*(TRenderingMode Mode, QWidget* Parent, std::weak_ptr<IWinViewer> Viewer)>;
// The raster panel for rmDirect2D and the OpenGL panel for rmOpenGL.
TPanelFactory DefaultPanelFactory();
// Null panels for both modes: no drawing at all.
TPanelFactory NullPanelFactory();

class TRenderPanelProxy final : public QWidget, public IRenderPanel {
  Q_OBJECT
 public:
  struct TRenderState {
    ViewerStatus Status = ViewerStatus::Disconnected;
    bool Active = false;
    bool LogActive = false;
    QString LogPath;
    bool DebugOn = false;
    bool OnlyViewing = false;
    int DesktopWidth = 0;
    int DesktopHeight = 0;
    QColor BackGroundColor;
    QColor TextColor;
    QString TextFontFamily;
  };

  // Creates the raster panel at once; throws when it cannot (after its log line).
  TRenderPanelProxy(QWidget* Owner, std::weak_ptr<IWinViewer> Viewer, TPanelFactory Factory = DefaultPanelFactory());
  ~TRenderPanelProxy() override;

  void SwitchRenderMode(TRenderingMode Value);
  TRenderingMode RenderingMode();
  void SetRenderingMode(TRenderingMode Value) {
    if (Value != RenderingMode()) SwitchRenderMode(Value);
  }
  // The current panel's widget; nullptr without one (main thread only).
  QWidget* CurrentWidget();
  bool HasPanel();

  // IRenderPanel
  bool GetActive() override;
  ViewerStatus GetStatus() override;
  bool GetMouseMoving() override;
  void SetMouseMoving(bool Value) override;
  bool GetMouseMoved() override;
  void SetMouseMoved(bool Value) override;
  int GetFPSFrame() override;
  void SetFPSFrame(int Value) override;
  int GetFPSFrameCounter() override;
  void SetFPSFrameCounter(int Value) override;
  void WriteLog(const QString& msg, bool Error) override;

  int FPS();
  std::int64_t ConnectionTime();
  int DesktopWidth();
  int DesktopHeight();
  TFrameData ImgBuffer();
  void SetStatus(ViewerStatus Value);
  void SetActive(bool Value);
  bool LogActive();
  void SetLogActive(bool Value);
  QString LogPath();
  void SetLogPath(const QString& Value);
  bool DebugOn();
  void SetDebugOn(bool Value);
  bool OnlyVieving();
  void SetOnlyVieving(bool Value);
  // Empty without a panel.
  std::optional<TQXTC2D2Canvas_Options> Options();
  void SetOptions(const TQXTC2D2Canvas_Options& Value);
  bool AlpahScreenCursor();
  void SetAlpahScreenCursor(bool Value);
  QString CounterMsg();
  void SetCounterMsg(const QString& Value);
  QString AttemptMSG();
  void SetAttemptMSG(const QString& Value);
  TViewerCursorInfo ScreeCursroInfo();
  void SetScreeCursroInfo(const TViewerCursorInfo& Value);
  // Updates the proxy's own cursor record; the fields reach the panel with the next frame.
  void UpdateCursorRecord(const std::function<void(TViewerCursorInfo&)>& Change);
  // The pointer record as last set here; the panel takes it with the next frame.
  TViewerCursorInfo CursorRecord();
  TonShowMessage OnShowMessage();
  void SetOnShowMessage(TonShowMessage Value);
  int GetMousePrevX();
  int GetMousePrevY();

  void SetFrame(const void* Value, qint64 Length);
  bool SetDesktop(int HostDesktopWidth, int HostDesktopHeight);
  void SetPrivacyMode(bool Value);
  void SafeInvalidate();
  void UpdatePanel();
  void PanCenter();
  void ZoomFull();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  TPaintPanelBase* Current() const;
  void CreatePanel(TRenderingMode Mode);
  void DestroyCurrentPanel();
  TRenderState SaveRenderState();
  void RestoreRenderState(const TRenderState& s);

  std::weak_ptr<IWinViewer> _Viewer;
  TPanelFactory FFactory;
  std::mutex _SwitchLock;
  mutable std::shared_mutex FPanelLock;  // shared by forwarded calls, exclusive while panels change
  std::atomic<TRenderingMode> _RenderingMode{TRenderingMode::rmDirect2D};
  TPaintPanelBase* _D2DPanel = nullptr;
  TPaintPanelBase* _OGLPanel = nullptr;
  std::mutex FOwnLock;  // guards the proxy's own copies below
  QString _logPath;
  bool _logActive = false;
  TQXTC2D2Canvas_Options _Options;
  TonShowMessage _onShowMessage;
  TViewerCursorInfo _ScreeCursroInfo;
};
