#pragma once
// Keeps a small square of an X display's root window changing colour, so that a capture which
// reads the screen only when it changed has a frame to read at every interval. The square is in
// the bottom right corner unless placed, drawn beneath every window; the rest of the screen stays
// as it is.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvane::test {

class MovingScreen {
 public:
  // On DISPLAY when display is null; every intervalMs a new colour. x and y place the square
  // (negative: from the right and bottom edges).
  explicit MovingScreen(const char* display = nullptr, int x = -kSide, int y = -kSide, int intervalMs = 10) {
    dpy_ = XOpenDisplay(display);
    if (!dpy_) return;
    Screen* screen = DefaultScreenOfDisplay(dpy_);
    if (x < 0) x += WidthOfScreen(screen);
    if (y < 0) y += HeightOfScreen(screen);
    thread_ = std::thread([this, x, y, intervalMs] {
      const Window root = DefaultRootWindow(dpy_);
      GC gc = XCreateGC(dpy_, root, 0, nullptr);
      for (unsigned long step = 1; !stop_; ++step) {
        XSetForeground(dpy_, gc, (step * 0x3b1d5f) & 0xffffff);
        XFillRectangle(dpy_, root, gc, x, y, kSide, kSide);
        XFlush(dpy_);
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
      }
      XFreeGC(dpy_, gc);
      XSync(dpy_, False);
    });
  }
  ~MovingScreen() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  MovingScreen(const MovingScreen&) = delete;
  MovingScreen& operator=(const MovingScreen&) = delete;
  bool ok() const { return dpy_ != nullptr; }

  static constexpr int kSide = 8;

 private:
  Display* dpy_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace corvane::test
