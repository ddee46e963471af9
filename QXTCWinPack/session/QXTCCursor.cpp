/*
 * Turns readings of the X pointer into a record of its name, image, hotspot and position, and into
 * the packs and messages that carry them. UT_GetMouseCursorInfo2 is called repeatedly with the
 * same record and uses the serial and position stored in it to tell what changed. A shape with a
 * standard name is recorded by name and index alone, while any other gets a PNG through
 * UT_MakeCursorInfo, ready for UT_MakeCursorPack.
 */
#include "QXTCCursor.h"

#include <QBuffer>
#include <QHash>

#include <mutex>

#include "QXTCPointerCodec.h"
#include "UN_Guard.h"

namespace {

// Pairs one shape name with its standard pointer. Each oem name in the table must also stand in
// UT_OEMCursorNames, or UT_FindOEMCursor would fall back to OCR_NORMAL for it.
struct TShapeName {
  const char* shape;
  const char* oem;
};

// X pointer shape names (core cursor font and the usual theme names) by standard pointer.
constexpr TShapeName kShapes[] = {
    {"left_ptr", "OCR_NORMAL"}, {"default", "OCR_NORMAL"}, {"top_left_arrow", "OCR_NORMAL"},
    {"arrow", "OCR_ARROW"},
    {"xterm", "OCR_IBEAM"}, {"text", "OCR_IBEAM"}, {"ibeam", "OCR_IBEAM"},
    {"watch", "OCR_WAIT"}, {"wait", "OCR_WAIT"},
    {"crosshair", "OCR_CROSS"}, {"cross", "OCR_CROSS"}, {"tcross", "OCR_CROSS"},
    {"sb_up_arrow", "OCR_UP"}, {"up-arrow", "OCR_UP"}, {"center_ptr", "OCR_UP"},
    {"bottom_right_corner", "OCR_SIZENWSE"}, {"top_left_corner", "OCR_SIZENWSE"}, {"nwse-resize", "OCR_SIZENWSE"},
    {"size_fdiag", "OCR_SIZENWSE"},
    {"bottom_left_corner", "OCR_SIZENESW"}, {"top_right_corner", "OCR_SIZENESW"}, {"nesw-resize", "OCR_SIZENESW"},
    {"size_bdiag", "OCR_SIZENESW"},
    {"sb_h_double_arrow", "OCR_SIZEWE"}, {"ew-resize", "OCR_SIZEWE"}, {"col-resize", "OCR_SIZEWE"},
    {"size_hor", "OCR_SIZEWE"}, {"left_side", "OCR_SIZEWE"}, {"right_side", "OCR_SIZEWE"},
    {"sb_v_double_arrow", "OCR_SIZENS"}, {"ns-resize", "OCR_SIZENS"}, {"row-resize", "OCR_SIZENS"},
    {"size_ver", "OCR_SIZENS"}, {"top_side", "OCR_SIZENS"}, {"bottom_side", "OCR_SIZENS"},
    {"fleur", "OCR_SIZEALL"}, {"move", "OCR_SIZEALL"}, {"all-scroll", "OCR_SIZEALL"}, {"size_all", "OCR_SIZEALL"},
    {"crossed_circle", "OCR_NO"}, {"not-allowed", "OCR_NO"}, {"no-drop", "OCR_NO"}, {"forbidden", "OCR_NO"},
    {"hand2", "OCR_HAND"}, {"hand1", "OCR_HAND"}, {"pointer", "OCR_HAND"}, {"pointing_hand", "OCR_HAND"},
    {"left_ptr_watch", "OCR_APPSTARTING"}, {"progress", "OCR_APPSTARTING"}, {"half-busy", "OCR_APPSTARTING"},
    {"question_arrow", "OCR_HELP"}, {"help", "OCR_HELP"}, {"whats_this", "OCR_HELP"},
};

// Empty for a null image or a failed save; bytes already written before the failure are thrown
// away.
QByteArray Png(const QImage& img) {
  QByteArray out;
  if (img.isNull()) return out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!img.convertToFormat(QImage::Format_RGBA8888).save(&buf, "PNG")) out.clear();
  return out;
}

}  // namespace

// Takes pixels row by row, with colours already multiplied by alpha, and returns them with plain
// alpha: 0x80800000 becomes red 255 at alpha 128. Too few pixels or a size below 1 give a null
// image; the product is taken in size_t so that large sizes do not overflow int.
QImage TCursorSerializer::CreateCursorImage(const std::vector<std::uint32_t>& argb, int width, int height) {
  if (width <= 0 || height <= 0 || argb.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
    return QImage();
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = argb[static_cast<size_t>(y) * static_cast<size_t>(width) + x];
  }
  return img.convertToFormat(QImage::Format_RGBA8888);
}

// Draws a black I-beam with a white outline, in proportion to the size. For 32x32, c is 16, s 24,
// t 4, b 27 and h 6: the stem fills columns 15 and 16 from row 4 to 27, and the bars fill rows 4,
// 5, 26 and 27 from column 10 to 22.
QImage TCursorSerializer::CreateCustomIBeamCursorImage(int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
  QImage img(width, height, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  const int c = width / 2;
  const int s = (3 * height) / 4;
  const int t = (height - s) / 2;
  const int b = t + s - 1;
  const int h = std::max((3 * width) / 16, 2);
  auto glyph = [&](int x, int y) {
    // The outline step below also asks about neighbours beyond the edge, such as x = -1; they
    // count as not drawn.
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    if ((x == c - 1 || x == c) && y >= t && y <= b) return true;
    if ((y == t || y == t + 1 || y == b - 1 || y == b) && x >= c - h && x <= c + h) return true;
    return false;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (glyph(x, y)) {
        img.setPixelColor(x, y, QColor(0, 0, 0, 255));
        continue;
      }
      // A pixel outside the glyph turns white when one of its eight neighbours belongs to it,
      // which keeps the black shape visible on a dark background.
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx)
          if ((dx || dy) && glyph(x + dx, y + dy)) near = true;
      if (near) img.setPixelColor(x, y, QColor(255, 255, 255, 255));
    }
  return img;
}

// The position in this list is the idx that UT_FindOEMCursor reports, and the first entry is its
// fallback, so reordering changes both.
const std::vector<QString>& UT_OEMCursorNames() {
  static const std::vector<QString> names = {
      QStringLiteral("OCR_NORMAL"),  QStringLiteral("OCR_IBEAM"),    QStringLiteral("OCR_WAIT"),
      QStringLiteral("OCR_CROSS"),   QStringLiteral("OCR_UP"),       QStringLiteral("OCR_SIZENWSE"),
      QStringLiteral("OCR_SIZENESW"), QStringLiteral("OCR_SIZEWE"),  QStringLiteral("OCR_SIZENS"),
      QStringLiteral("OCR_SIZEALL"), QStringLiteral("OCR_NO"),       QStringLiteral("OCR_HAND"),
      QStringLiteral("OCR_APPSTARTING"), QStringLiteral("OCR_HELP"), QStringLiteral("OCR_ARROW")};
  return names;
}

// Compares exactly, including case. An unknown shape gives an empty string, which
// UT_GetMouseCursorInfo2 takes as the sign of a custom pointer.
QString UT_OEMNameOfShape(const QString& shape) {
  for (const auto& s : kShapes)
    if (shape == QLatin1String(s.shape)) return QLatin1String(s.oem);
  return QString();
}

// Returns a fresh record with only name, index and Changed filled in, so a caller that assigns it
// over an existing record loses the old serial and position. OCR_HAND gives idx 11; an unknown
// name gives OCR_NORMAL with idx 0.
TScreenInfoIcon UT_FindOEMCursor(const QString& name) {
  const auto& names = UT_OEMCursorNames();
  TScreenInfoIcon r;
  r.Changed = true;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) {
      r.Name = name;
      r.idx = static_cast<int>(i);
      return r;
    }
  r.Name = names[0];
  r.idx = 0;
  return r;
}

// Fills the record in place and leaves idx and Position to the caller.
void UT_MakeCursorInfo(TScreenInfoIcon& info, const QString& name, const corvane::platform::PointerReading& r,
                       bool Custom) {
  info.Name = name;
  info.Custom = Custom;
  info.HIconCreated = false;
  info.Cur = r.serial;
  info.Changed = true;
  info.IconChanged = true;
  info.hidden = false;
  info.xHotspot = r.xhot;
  info.yHotspot = r.yhot;
  const bool ibeam = name == QLatin1String("IBEAM") || UT_OEMNameOfShape(r.name) == QLatin1String("OCR_IBEAM");
  // The fallback of 32 serves only the drawn I-beam. Other pointers use the size as read, and a
  // size of 0 leaves the image empty.
  const int w = r.width > 0 ? r.width : 32;
  const int h = r.height > 0 ? r.height : 32;
  info.Img = Png(ibeam ? TCursorSerializer::CreateCustomIBeamCursorImage(w, h)
                       : TCursorSerializer::CreateCursorImage(r.argb, r.width, r.height));
}

// Returns false with err set when the source gives no reading; name, image, serial and position
// then keep their earlier values, but the change flags are already cleared.
bool UT_GetMouseCursorInfo2(corvane::platform::CursorSource& source, TScreenInfoIcon& info, QString& err) {
  err.clear();
  info.Changed = false;
  info.IconChanged = false;
  info.Custom = false;
  // Kept aside because the branches for standard and hidden pointers replace the whole record,
  // position included.
  const QPoint previous = info.Position;
  const auto r = source.read();
  if (!r) {
    err = QStringLiteral("CursorInfo Failed");
    return false;
  }
  info.cbSize = 24;
  if (r->serial == info.Cur) {
    info.hidden = !r->visible;
    if (!r->visible) info.Name = QStringLiteral("OCR_NONE");
  } else {
    if (r->visible) {
      const QString oem = UT_OEMNameOfShape(r->name);
      if (!oem.isEmpty()) {
        info = UT_FindOEMCursor(oem);
        info.Cur = r->serial;
        info.hidden = false;
        info.Custom = false;
      } else {
        UT_MakeCursorInfo(info, QStringLiteral("CUSTOM"), *r, true);
        // No entry of the standard list belongs to a custom pointer.
        info.idx = -1;
      }
    } else {
      // A hidden pointer borrows the OCR_NORMAL record, so idx is 0, and only then gets its own
      // name.
      info = UT_FindOEMCursor(QStringLiteral("OCR_NORMAL"));
      info.Cur = r->serial;
      info.hidden = true;
      info.Custom = false;
      info.Name = QStringLiteral("OCR_NONE");
    }
    // Set again because the record may just have been replaced.
    info.cbSize = 24;
    info.Changed = true;
    info.IconChanged = true;
    info.HIconCreated = false;
  }
  // The old position goes back first, so the comparison is with the previous reading. A move from
  // 100,100 to 100,101 under the same serial sets Changed but not IconChanged.
  info.Position = previous;
  if (r->position != previous) {
    info.Position = r->position;
    info.Changed = true;
  }
  return true;
}

QByteArray UT_MakeCursorPack(const TScreenInfoIcon& info) {
  QByteArray pack;
  const bool failed = UN_Guard(QStringLiteral("UT_MakeCursorPack"), [&] {
    pack = corvane::protocol::EncodeCursorPack(info.Name, info.xHotspot, info.yHotspot, info.Img);
  });
  // The guard answers true when the encoding threw; the caller then gets an empty pack.
  return failed ? QByteArray() : pack;
}

bool UT_ReadCursorPack(const QByteArray& pack, QString& name, int& xHot, int& yHot, QByteArray& png) {
  const auto read = corvane::protocol::DecodeCursorPack(pack);
  // A pack that cannot be decoded leaves the four outputs untouched.
  if (!read) return false;
  name = read->Name;
  xHot = read->xHotspot;
  yHot = read->yHotspot;
  png = read->Png;
  return true;
}

QString UT_MakeMousePositionMsg(QPoint p, const QString& name, bool gui, bool caps, bool shell) {
  return corvane::protocol::EncodePointerPosition(p, name, gui, caps, shell);
}
