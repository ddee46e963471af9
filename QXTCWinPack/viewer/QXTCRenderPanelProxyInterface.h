#pragma once
// The render panels' shared declarations: the small interface the panel threads use, the
// rendering modes, the status-message event, the remote cursor record
// and the frame buffer that crosses threads.

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "QXTCClass.h"  // TQXTC2D2Canvas_Options
#include "QXTCUtils.h"

// The last frame of a panel: B, G, R and a fourth byte per pixel, rows from the top, no
// padding. Immutable once made; whoever holds it may read it on any thread.
struct TFrameImage {
  int Width = 0;
  int Height = 0;
  QByteArray Pixels;  // exactly Width * Height * 4 bytes
};
using TFrameData = std::shared_ptr<const TFrameImage>;

// What the panel threads see of a panel.
class IRenderPanel {
 public:
  virtual ~IRenderPanel() = default;
  virtual bool GetActive() = 0;                   // 3
  virtual ViewerStatus GetStatus() = 0;           // 4
  virtual bool GetMouseMoving() = 0;              // 5
  virtual void SetMouseMoving(bool Value) = 0;    // 6
  virtual bool GetMouseMoved() = 0;               // 7
  virtual void SetMouseMoved(bool Value) = 0;     // 8
  virtual int GetFPSFrame() = 0;                  // 9
  virtual void SetFPSFrame(int Value) = 0;        // 10
  virtual int GetFPSFrameCounter() = 0;           // 11
  virtual void SetFPSFrameCounter(int Value) = 0; // 12
  virtual void WriteLog(const QString& msg, bool Error) = 0;  // 13
};

enum class TRenderingMode : std::uint8_t { rmDirect2D = 0, rmOpenGL = 1 };
QString RenderingModeName(TRenderingMode Mode);

// The panel passes the text it is about to draw; the handler may replace it.
using TonShowMessage = std::function<void(QString& MSg)>;

// The remote cursor as the host reports it (the viewer's own record: its image is shared).
struct TViewerCursorInfo {
  QString Name;             // "OCR_NORMAL" ... or the name of a custom cursor
  bool fIcon = false;
  std::uint32_t xHotspot = 0;
  std::uint32_t yHotspot = 0;
  QPoint Position;          // remote desktop pixels
  // The cursor image as PNG; shared, so copying the record shares the image.
  std::shared_ptr<const QByteArray> Img;
  bool Custom = false;
  bool IconChanged = false;
  bool HIconCreated = false;
  bool Changed = false;
};

// The status text a panel shows for a status, the cursor it takes, and what the status
// does to the connection stopwatch and the lower line.
struct TStatusText {
  bool HasText = false;  // false: background only, the handler is not called
  QString Text;
  enum class TCursor : std::uint8_t { Unchanged, Default, HourGlass } Cursor = TCursor::Unchanged;
  bool StopsTimer = false;
  bool Countdown = false;
  bool Attempt = false;
};
TStatusText StatusTextFor(ViewerStatus Status);
