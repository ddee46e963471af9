#pragma once
// What every render panel holds and does whatever it draws with: status, activity, the host
// desktop size, the last frame, counters and mouse flags, the log, options, the remote
// cursor, the status texts, the panel threads and the local-to-remote pointer mapping.
// A concrete panel adds the widget that draws.

#include <QCursor>
#include <QPainter>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <map>

#include "QXTCRenderPanelProxyInterface.h"
#include "QXTCRenderPanelThreads.h"
#include "QXTCViewerClock.h"
#include "UN_TxtFileLog.h"

class IWinViewer;

class TPaintPanelBase : public IRenderPanel {
 public:
  // LogName: "QXTC_D2D" or "QXTC_OpenGL".
  TPaintPanelBase(std::weak_ptr<IWinViewer> Viewer, QString LogName, std::shared_ptr<corvane::platform::Clock> Clock);
  ~TPaintPanelBase() override;
  TPaintPanelBase(const TPaintPanelBase&) = delete;
  TPaintPanelBase& operator=(const TPaintPanelBase&) = delete;

  virtual QWidget* Widget() = 0;

  // IRenderPanel
  bool GetActive() override { return _Active.load(); }
  ViewerStatus GetStatus() override { return _status.load(); }
  bool GetMouseMoving() override { return _MouseMoving.load(); }
  void SetMouseMoving(bool Value) override { _MouseMoving.store(Value); }
  bool GetMouseMoved() override { return _MouseMoved.load(); }
  void SetMouseMoved(bool Value) override { _MouseMoved.store(Value); }
  int GetFPSFrame() override { return _FPSFrame.load(); }
  void SetFPSFrame(int Value) override { _FPSFrame.store(Value); }
  int GetFPSFrameCounter() override { return _FPSFrameCounter.load(); }
  void SetFPSFrameCounter(int Value) override { _FPSFrameCounter.store(Value); }
  void WriteLog(const QString& msg, bool Error) override;

  // Frames: a copy of Length bytes from Value when they hold the whole desktop; anything
  // shorter is dropped. Callable on any thread.
  virtual void SetFrame(const void* Value, qint64 Length);
  // True when the size changed; the frame is dropped then.
  virtual bool SetDesktop(int W, int H);
  virtual void SetStatus(ViewerStatus Value);
  virtual void SetPrivacyMode(bool Value);
  virtual void SafeInvalidate() = 0;
  virtual void UpdatePanel() = 0;
  virtual void ZoomFull();
  virtual void PanCenter();
  // Seconds (raster panel) or milliseconds (OpenGL panel).
  virtual std::int64_t ConnectionTime();

  int FPS() { return _FPSFrame.load(); }
  int DesktopWidth() { return _HostDesktopWidth.load(); }
  int DesktopHeight() { return _HostDesktopHeight.load(); }
  TFrameData ImgBuffer();
  void SetActive(bool Value) { _Active.store(Value); }
  bool LogActive() { return _logActive.load(); }
  void SetLogActive(bool Value);
  QString LogPath();
  void SetLogPath(const QString& Value);
  bool DebugOn() { return _debugOn.load(); }
  void SetDebugOn(bool Value) { _debugOn.store(Value); }
  bool OnlyVieving() { return _OnlyViewing.load(); }
  void SetOnlyVieving(bool Value) { _OnlyViewing.store(Value); }
  TQXTC2D2Canvas_Options Options();
  virtual void SetOptions(const TQXTC2D2Canvas_Options& Value);
  bool AlpahScreenCursor() { return _AlpahScreenCursor.load(); }
  void SetAlpahScreenCursor(bool Value) { _AlpahScreenCursor.store(Value); }
  QString CounterMsg();
  void SetCounterMsg(const QString& Value);
  QString AttemptMSG();
  void SetAttemptMSG(const QString& Value);
  TViewerCursorInfo ScreeCursroInfo();
  void SetScreeCursroInfo(const TViewerCursorInfo& Value);
  // The proxy's per-frame copy of the cursor fields (the rest of the record stays).
  void SyncCursorInfo(const TViewerCursorInfo& Value);
  TonShowMessage OnShowMessage();
  void SetOnShowMessage(TonShowMessage Value);
  int GetMousePrevX() { return _MousePrevX.load(); }
  int GetMousePrevY() { return _MousePrevY.load(); }
  bool PrivacyMode() { return _privacyModeActive.load(); }
  // Frames drawn so far (diagnostics and benchmarks).
  int PaintedFrames() { return _PaintedFrames.load(); }

  void StartPanelThreads();
  void StopPanelThreads();
  // The privacy mark in desktop coordinates for a desktop width.
  static void DrawPrivacyMark(QPainter& p, int DesktopWidth);

  // Panel pixels per desktop pixel and the image's offset in the panel (ZoomFull, PanCenter).
  double Zoom();
  QPoint Pan();
  // A panel point as desktop pixels: divided by the zoom, truncated toward zero.
  QPoint PanelToDesktop(QPoint p);

  // The status text, after the message handler, with the lower line ("" when none).
  struct TShownStatus {
    TStatusText Row;
    QString Text;
    QString Lower;
  };
  TShownStatus PrepareStatusText();

 protected:
  // Local pointer input, forwarded to the viewer in desktop pixels.
  void ForwardMouseDown(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p);
  void ForwardMouseUp(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p);
  void ForwardMouseMove(QPoint p);
  bool ForwardMouseWheel(QPoint p, int Delta);
  bool MayForwardMouse();
  std::shared_ptr<IWinViewer> Viewer() { return _Viewer.lock(); }
  QString HostDevice();
  // Failure lines of the panel's event handlers go to its log as errors.
  TGuardLog GuardLog() {
    return [this](const QString& Line) { WriteLog(Line, true); };
  }
  // Draws what the panel shows in a w x h area: the frame fitted by the zoom and pan with
  // the privacy mark and the remote cursor when connected, else the status text. Returns
  // the cursor the panel should take (nullopt: leave it).
  std::optional<QCursor> PaintContent(QPainter& p, int w, int h, Qt::TransformationMode Smooth);

  std::weak_ptr<IWinViewer> _Viewer;
  const QString FLogName;
  std::shared_ptr<corvane::platform::Clock> FClock;
  std::atomic<ViewerStatus> _status{ViewerStatus::Connecting};
  std::atomic<bool> _Active{true};
  std::atomic<bool> _MouseMoving{false}, _MouseMoved{false};
  std::atomic<int> _MousePrevX{0}, _MousePrevY{0};
  std::atomic<int> _HostDesktopWidth{0}, _HostDesktopHeight{0};
  std::atomic<int> _FPSFrameCounter{0}, _FPSFrame{0};
  std::atomic<bool> _logActive{false}, _debugOn{false}, _OnlyViewing{false}, _AlpahScreenCursor{false};
  std::atomic<bool> _privacyModeActive{false};
  std::atomic<int> _PaintedFrames{0};
  TStopwatch _cTimeConnection;

  std::mutex FLock;  // guards everything below
  TFrameData _frame;
  // The frame before the last one: its pixels take the next frame once nobody reads it any more.
  std::shared_ptr<TFrameImage> _spare;
  QString _LogPath;
  std::unique_ptr<TTxtFileLog> _logControl;
  TQXTC2D2Canvas_Options _Options;
  QString _counterMsg, _AttemptMSG;
  TViewerCursorInfo _ScreeCursroInfo;
  TonShowMessage _onShowMessage;
  std::map<QString, QImage> _CursorBitmapCache;
  bool _firstRender = true;
  double _FZoomFactor = 1.0;
  int _FPanLeft = 0, _FPanTop = 0;

 private:
  std::mutex FThreadsLock;
  std::unique_ptr<TTHCalculateStats> _THCalculateStats;
  std::unique_ptr<TTHControlMouseMoving> _THControlMouseMoving;
};

// A panel that keeps all panel state and draws nothing: the viewer's logic runs behind it
// without any drawing back end.
class TNullPaintPanel final : public QWidget, public TPaintPanelBase {
  Q_OBJECT
 public:
  TNullPaintPanel(QWidget* Parent, std::weak_ptr<IWinViewer> Viewer,
                  std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock());
  ~TNullPaintPanel() override;
  QWidget* Widget() override { return this; }
  void SafeInvalidate() override {}
  void UpdatePanel() override {}
};
