// XFixes backend of the pointer source.

#include "CursorSource.h"

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>

#include "PlatformLog.h"

namespace corvane::platform {

namespace {

// Bounds of a pointer image; larger ones are not taken.
constexpr int kMaxPointerSide = 512;

// Owns the display connection from construction to destruction; read() holds the mutex for the
// whole request and copy, so threads take turns on it.
class XFixesCursorSource final : public CursorSource {
 public:
  explicit XFixesCursorSource(Display* dpy) : dpy_(dpy) {}
  ~XFixesCursorSource() override { XCloseDisplay(dpy_); }

  std::optional<PointerReading> read() override {
    std::lock_guard lock(mutex_);
    XFixesCursorImage* img = XFixesGetCursorImage(dpy_);
    if (!img) return std::nullopt;
    PointerReading r;
    r.position = QPoint(img->x, img->y);
    r.serial = img->cursor_serial;
    if (img->name) r.name = QString::fromUtf8(img->name);
    r.visible = img->width > 0 && img->height > 0;
    // A larger image, say 600 x 40, still yields position, serial, name and visible, but width and
    // height stay 0 and argb stays empty.
    if (img->width <= kMaxPointerSide && img->height <= kMaxPointerSide) {
      r.width = img->width;
      r.height = img->height;
      r.xhot = img->xhot;
      r.yhot = img->yhot;
      r.argb.resize(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
      // XFixes hands each pixel over in an unsigned long, 8 bytes on 64-bit Linux with the ARGB
      // value in the low 32 bits, so the pixels are narrowed one by one instead of copied as a
      // block.
      for (size_t i = 0; i < r.argb.size(); ++i) r.argb[i] = static_cast<std::uint32_t>(img->pixels[i]);
    }
    XFree(img);
    return r;
  }

 private:
  std::mutex mutex_;
  Display* dpy_;
};

}  // namespace

std::unique_ptr<CursorSource> CursorSource::create(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
  if (!dpy) {
    platformLog(QStringLiteral("[CursorSource] no display"));
    return nullptr;
  }
  int ev = 0, err = 0;
  if (!XFixesQueryExtension(dpy, &ev, &err)) {
    platformLog(QStringLiteral("[CursorSource] the display has no XFixes"), true);
    XCloseDisplay(dpy);
    return nullptr;
  }
  int major = 4, minor = 0;
  // XFixes expects a client to state the version it speaks before its other requests.
  XFixesQueryVersion(dpy, &major, &minor);
  return std::make_unique<XFixesCursorSource>(dpy);
}

}  // namespace corvane::platform
