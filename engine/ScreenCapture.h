#pragma once
// Reading the X screen: the display connections of the capture and of the privacy screen, the
// image the pixels are read into (through shared memory where the server shares it), and the
// capture of one monitor that knows when its pixels changed (the Damage extension).
//
// A still screen costs nothing: the server reports every drawing on the root window (and so on
// every window) as damage, and the grabber reads the monitor only after such a report. Until then
// its owner sleeps on the connection. The composed capture of the privacy screen (PrivacyScreen.h)
// is told of changes the same way, by the windows it is composed of.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// A picture of one rectangle of the screen (a monitor) that knows when it changed: its owner
// reads it only after a change, and sleeps on fd() until then. One thread uses an object.
// Changes are the server's Damage reports on the drawables the picture is made of; a report
// that lies wholly outside the rectangle (another monitor) does not count.
class ScreenPicture {
 public:
  virtual ~ScreenPicture();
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
  bool tracksChanges() const { return damageEvent_ >= 0; }

 protected:
  ScreenPicture() = default;
  // Opens the connection and the image of the rectangle; false without them. Damage reports
  // are taken when the display has the extension (tracksChanges).
  bool open(const std::string& display, int x, int y, int width, int height);
  // Reports the changes of drawable from now on (each time its damaged area grows).
  XID watch(XID drawable);
  // The pixels of the rectangle, read or composed anew.
  virtual const uint8_t* readPixels() = 0;
  // An event of the server other than a Damage report.
  virtual void take(const void* /*XEvent*/) {}
  // A change to show: the next grab reads.
  void markChanged() { dirty_ = true; }
  // A watched drawable that went: its damage went with it.
  void forget(XID damage);
  // The display does not report changes after all: every frame counts as changed.
  void reportsNoChanges() { damageEvent_ = -1; }
  bool overlaps(int x, int y, int width, int height) const {
    return x < x_ + width_ && y < y_ + height_ && x + width > x_ && y + height > y_;
  }

  Display* dpy_ = nullptr;
  XID root_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  std::unique_ptr<ScreenImage> image_;

 private:
  int damageEvent_ = -1;  // the first event of the Damage extension; -1 without it
  bool dirty_ = true;     // the first grab always reads
  // Damages that reported since the last grab: emptied at the next one, so that they report
  // again. Every other watched damage is empty (a report comes as soon as one is not).
  std::vector<XID> reported_;
};

// The monitor as the screen shows it: the root window, every window on it included.
class ScreenGrabber : public ScreenPicture {
 public:
  // Null without a display or when its pixels cannot be read this way.
  static std::unique_ptr<ScreenGrabber> create(const std::string& display, int x, int y, int width, int height);

 private:
  ScreenGrabber() = default;
  const uint8_t* readPixels() override;
};

}  // namespace corvane::engine
