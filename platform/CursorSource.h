#pragma once
// The mouse pointer of the display: where it is and what it looks like (XFixes).

#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::platform {

struct PointerReading {
  QPoint position;             // on the virtual desktop
  std::uint64_t serial = 0;    // changes with every change of the pointer's shape
  QString name;                // the shape's name ("left_ptr", "xterm", ...); empty for an unnamed one
  bool visible = true;
  int width = 0;
  int height = 0;
  int xhot = 0;
  int yhot = 0;
  std::vector<std::uint32_t> argb;  // premultiplied ARGB, row by row
};

class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // The pointer now; nothing when the display cannot be read.
  virtual std::optional<PointerReading> read() = 0;

  // The XFixes backend on display (DISPLAY when empty); null without a display or XFixes.
  static std::unique_ptr<CursorSource> create(const QString& display = QString());
};

}  // namespace corvane::platform
