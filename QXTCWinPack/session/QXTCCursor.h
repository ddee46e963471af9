#pragma once
// Pointer shapes: the pointer record, the standard-pointer table, reading the pointer, its
// image (an RGBA PNG), the cursor pack that carries a custom pointer to a controller, and the
// pointer message.

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <vector>

#include "CursorSource.h"

struct TScreenInfoIcon {
  QString Name;
  std::uint64_t Cur = 0;  // the pointer's handle: the display's shape serial
  int xHotspot = 0;
  int yHotspot = 0;
  QPoint Position;
  QByteArray Img;  // PNG
  bool Custom = false;
  bool IconChanged = false;
  bool HIconCreated = false;
  bool Changed = false;
  bool hidden = false;
  int idx = -1;
  int cbSize = 0;
};

class TCursorSerializer {
 public:
  // A premultiplied ARGB pointer image as a straight-alpha RGBA image; null for a size of 0 or
  // fewer pixels than the size asks.
  static QImage CreateCursorImage(const std::vector<std::uint32_t>& argb, int width, int height);
  // A black I-beam with a one-pixel white outline on transparent pixels.
  static QImage CreateCustomIBeamCursorImage(int width, int height);
};

// The 15 standard pointer names in table order ("OCR_NORMAL", "OCR_IBEAM", ...).
const std::vector<QString>& UT_OEMCursorNames();
// The standard name of an X pointer shape name ("xterm" -> "OCR_IBEAM"); empty when none.
QString UT_OEMNameOfShape(const QString& shape);
// A copy of the table entry of name; the default record ("OCR_NORMAL") when none.
TScreenInfoIcon UT_FindOEMCursor(const QString& name);
// A record with the pointer's PNG image.
void UT_MakeCursorInfo(TScreenInfoIcon& info, const QString& name, const corvane::platform::PointerReading& r,
                       bool Custom);
// Reads the pointer into info; false with err set when the pointer cannot be read.
bool UT_GetMouseCursorInfo2(corvane::platform::CursorSource& source, TScreenInfoIcon& info, QString& err);

// The cursor pack: the name's UTF-8 bytes, the hot spot as two big-endian 16-bit values,
// the PNG. Empty on any failure.
QByteArray UT_MakeCursorPack(const TScreenInfoIcon& info);
// Reads a cursor pack; false for 10 bytes or fewer.
bool UT_ReadCursorPack(const QByteArray& pack, QString& name, int& xHot, int& yHot, QByteArray& png);

// "|Mouse|Position|" x "|" y "|" name "|" GUI/NoGUI "|0|" caps "|" shell "|1|".
QString UT_MakeMousePositionMsg(QPoint p, const QString& name, bool gui, bool caps, bool shell);
