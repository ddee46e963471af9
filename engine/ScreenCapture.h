#pragma once
// Reading the X screen: the display connections of the capture and of the privacy screen, the
// image the pixels are read into (through shared memory where the server shares it), and the
// capture of one monitor that knows when its pixels changed (the Damage extension).
//
// A still screen costs nothing: the server reports every drawing on the root window (and so on
// every window) as damage, and the grabber reads the monitor only after such a report. Until then
// its owner sleeps on the connection.

#include <cstdint>
#include <memory>
#include <string>

typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace corvane::engine {

// A display connection (DISPLAY when display is empty) whose X errors are counted instead of going
// to the process's handler: a window may go between the listing of the windows and the reading of
// its pixels. Null without a display.
Display* openCountedConnection(const std::string& display);
// Errors counted on dpy since the last call (after the requests before it have been answered).
int takeErrors(Display* dpy);
void closeCountedConnection(Display* dpy);

// An image of width x height pixels of the screen's depth at 32 bits a pixel, read from drawables
// of the screen of dpy (through shared memory when the server has it). dpy must outlive it.
class ScreenImage {
 public:
  ~ScreenImage();
  // Null when the screen's pixels are not 32 bits wide.
  static std::unique_ptr<ScreenImage> create(Display* dpy, int width, int height);
  // Reads the rectangle at x, y of drawable; its pixels (BGRx, stride() bytes a line) stay valid
  // until the next read. Null when the server refused.
  const uint8_t* read(XID drawable, int x, int y);
  int stride() const;
  bool shared() const { return shm_ != nullptr; }

 private:
  ScreenImage() = default;
  Display* dpy_ = nullptr;
  void* image_ = nullptr;  // XImage
  void* shm_ = nullptr;    // XShmSegmentInfo, when the pixels are read through shared memory
  int width_ = 0, height_ = 0;
};

// One rectangle of the screen (a monitor), read only when it changed. One thread uses an object.
class ScreenGrabber {
 public:
  ~ScreenGrabber();
  // Null without a display or when its pixels cannot be read this way.
  static std::unique_ptr<ScreenGrabber> create(const std::string& display, int x, int y, int width, int height);
  // The connection's descriptor: readable when the server has sent something (a change).
  int fd() const;
  // Takes in what the server sent; true when the rectangle changed since the last grab (always
  // true on a display without the Damage extension). Nothing is left queued for fd() to miss.
  bool changed();
  // Reads the rectangle (BGRx, stride() bytes a line, valid until the next grab); changes from
  // here on count for the next one. Null when the display failed.
  const uint8_t* grab();
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return image_ ? image_->stride() : 0; }
  // Whether changes are reported (false: every frame counts as changed).
  bool tracksChanges() const { return damage_ != 0; }

 private:
  ScreenGrabber() = default;
  Display* dpy_ = nullptr;
  XID root_ = 0;
  XID damage_ = 0;
  int damageEvent_ = 0;
  bool dirty_ = true;  // the first grab always reads
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  std::unique_ptr<ScreenImage> image_;
};

}  // namespace corvane::engine
