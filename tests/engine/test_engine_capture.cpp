// Video sources seen through a local renderer: the screen of an Xvfb display in BGRA at its
// size, the privacy screen (black on the screen, the desktop in the frames), frame rate and
// monitor changes, and the
// virtual source fed by the caller's VirtualCaptureCallback.
#include "CorvaneKOLT.h"
#include "WaitFor.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with Qt headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "MovingScreen.h"

namespace {

// Paints the root window white, so that the capture has something that is not black.
bool paintRootWhite() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  Window root = DefaultRootWindow(dpy);
  XSetWindowBackground(dpy, root, WhitePixel(dpy, DefaultScreen(dpy)));
  XClearWindow(dpy, root);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

// What the person at the screen sees: the pixels of the root window with every window on it.
struct RootPicture {
  int textPixels = 0, blackPixels = 0, total = 0;
  bool white(int x, int y) const { return (at(x, y) & 0xffffff) == 0xffffff; }
  unsigned long at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  int width = 0, height = 0;
  std::vector<unsigned long> pixels;
};

RootPicture takeRoot() {
  RootPicture p;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return p;
  XWindowAttributes a;
  XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a);
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes,
                            ZPixmap);
  p.width = a.width;
  p.height = a.height;
  for (int y = 0; image && y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(image, x, y) & 0xffffff;
      p.pixels.push_back(px);
      p.total++;
      if (px == 0) p.blackPixels++;
      else if (px == 0xffffff) p.textPixels++;
    }
  if (image) XDestroyImage(image);
  XCloseDisplay(dpy);
  return p;
}

// A red top-level window at the screen's top left corner: part of the desktop.
Window mapRedWindow(Display* dpy, int size) {
  XColor red{};
  red.red = 0xffff;
  red.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &red);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(size), unsigned(size), 0, 0, red.pixel);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  XChangeWindowAttributes(dpy, w, CWOverrideRedirect, &attrs);
  XMapRaised(dpy, w);
  XSync(dpy, False);
  return w;
}

struct Renderer {
  VideoRendererCallback cb{this, nullptr, &Renderer::frame};
  std::atomic<int> frames{0}, width{0}, height{0};
  std::atomic<bool> lastBlack{false};
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};
  std::atomic<uint32_t> firstPixel{0};
  static void frame(void* arg, const uint8_t* pixels, int32_t w, int32_t h) {
    auto* self = static_cast<Renderer*>(arg);
    if (self->closed) self->afterClose++;
    bool black = true;
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4 && black; i += 4 * 97)
      black = pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0;
    self->lastBlack = black;
    self->firstPixel = uint32_t(pixels[0]) | uint32_t(pixels[1]) << 8 | uint32_t(pixels[2]) << 16;
    self->width = w;
    self->height = h;
    self->frames++;
  }
  bool waitFrames(int n, int timeoutMs) {
    const int start = frames;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (frames - start >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

}  // namespace

TEST(EngineCapture, ScreenFramesBlackScreenAndFrameRate) {
  corvane::test::XvfbServer xvfb(1280, 720);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  ASSERT_TRUE(paintRootWhite());
  // A corner that keeps changing: the capture reads the screen only when it changed.
  corvane::test::MovingScreen moving;
  ASSERT_TRUE(moving.ok());
  rtc_init();
  rtc_handle factory = rtc_create_factory(0);
  rtc_handle source = rtc_create_source(640, 480, 30, 999, 0, 0);
  ASSERT_NE(source, 0u);
  rtc_handle track = rtc_create_videotrack(factory, source, "ARDAMSv0");
  Renderer r;
  ASSERT_EQ(rtc_add_renderer(track, &r.cb), 0);
  ASSERT_TRUE(r.waitFrames(3, 60000));
  EXPECT_EQ(r.width.load(), 1280);
  EXPECT_EQ(r.height.load(), 720);
  EXPECT_FALSE(r.lastBlack.load()) << "the white screen";

  // The privacy screen: the person at the screen sees black with the message, the frames still
  // show the desktop (the red window; the root's own background is no window and comes black).
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  mapRedWindow(dpy, 200);
  const uint16_t message[] = {'P', 'R', 'I', 'V', 'A', 'T', 'E', 0};
  const uint16_t title[] = {'T', 'i', 't', 'l', 'e', ' ', 0xE8, 0};
  EXPECT_FALSE(rtc_get_blackScreen_status(source));
  ASSERT_EQ(rtc_set_activate_BlackScreen(source, message, title), 0);
  EXPECT_TRUE(rtc_get_blackScreen_status(source));
  RootPicture seen;
  ASSERT_TRUE(corvane::test::waitUntil([&] {
    seen = takeRoot();
    return seen.blackPixels + seen.textPixels == seen.total && seen.textPixels > 0;
  })) << "black with the message over everything, the red window included";
  // The message is in the middle of the screen.
  int textRows = 0;
  for (int y = 0; y < seen.height; ++y)
    for (int x = 0; x < seen.width; ++x)
      if (seen.white(x, y)) {
        EXPECT_GT(y, seen.height / 4);
        EXPECT_LT(y, seen.height * 3 / 4);
        ++textRows;
        break;
      }
  EXPECT_GT(textRows, 3);
  // The window's title.
  {
    Window rootReturn, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &rootReturn, &parent, &children, &n);
    ASSERT_GT(n, 0u);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* name = nullptr;
    XGetWindowProperty(dpy, children[n - 1], XInternAtom(dpy, "_NET_WM_NAME", False), 0, 64, False, AnyPropertyType,
                       &type, &format, &count, &after, &name);
    ASSERT_NE(name, nullptr) << "the top window is the privacy window, with its title";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), count), "Title \xC3\xA8");
    XFree(name);
    XFree(children);
  }
  const auto isRed = [](uint32_t bgr) {
    return (bgr >> 16 & 0xff) > 200 && (bgr >> 8 & 0xff) < 60 && (bgr & 0xff) < 60;
  };
  ASSERT_TRUE(corvane::test::waitUntil([&] { return isRed(r.firstPixel.load()); }))
      << "frames show the red window beneath the privacy screen";
  ASSERT_TRUE(r.waitFrames(3, 60000)) << "the composed capture goes on";
  EXPECT_TRUE(isRed(r.firstPixel.load()));
  EXPECT_EQ(r.width.load(), 1280);
  EXPECT_EQ(r.height.load(), 720);

  // Off again: the screen shows the desktop, the frames too, and switching off twice is harmless.
  ASSERT_EQ(rtc_set_deactivate_BlackScreen(source), 0);
  EXPECT_FALSE(rtc_get_blackScreen_status(source));
  ASSERT_TRUE(corvane::test::waitUntil([&] {
    const RootPicture p = takeRoot();
    return p.white(1000, 600) && (p.at(10, 10) & 0xff0000) == 0xff0000;
  })) << "the desktop is back on the screen";
  ASSERT_TRUE(corvane::test::waitUntil([&] { return isRed(r.firstPixel.load()) && !r.lastBlack.load(); }));
  EXPECT_EQ(rtc_set_deactivate_BlackScreen(source), 0);
  EXPECT_EQ(rtc_set_deactivate_BlackScreen(0), -1);
  EXPECT_EQ(rtc_set_activate_BlackScreen(0, message, title), -1);
  XCloseDisplay(dpy);

  // A lower frame rate while running: at 5 frames per second, 6 frames take over a second (a
  // loaded machine only makes them slower). The first frames after the change may still be
  // on their way at the old rate.
  ASSERT_EQ(rtc_set_fps(source, 5), 0);
  ASSERT_TRUE(r.waitFrames(2, 60000));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.waitFrames(6, 60000)) << "frames stopped at 5 per second";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900)) << "about 5 frames per second";
  EXPECT_EQ(rtc_set_fps(source, 0), -1);

  // One monitor on this display: index 0 restarts the capture, 1 does not exist.
  EXPECT_EQ(rtc_set_monitor(source, 1), -1);
  EXPECT_EQ(rtc_set_monitor(source, 0), 0);
  ASSERT_TRUE(r.waitFrames(2, 60000));

  // The capture is stopped when destroy returns: no frame can follow.
  EXPECT_EQ(rtc_destroy_video_source(source), 0);
  r.closed = true;
  EXPECT_EQ(r.afterClose.load(), 0);
  EXPECT_EQ(rtc_destroy_video_source(source), -1);
  rtc_destroy_factory(factory);
}

namespace {

struct Virtual {
  VirtualCaptureCallback cb{this, &Virtual::start, &Virtual::frame, &Virtual::stop};
  std::atomic<int> started{0}, stopped{0}, asked{0};
  static int32_t start(void* arg, int32_t, int32_t, int32_t) {
    static_cast<Virtual*>(arg)->started++;
    return 0;
  }
  static int32_t frame(void* arg, uint8_t* buffer, int32_t w, int32_t h, int32_t stride) {
    auto* self = static_cast<Virtual*>(arg);
    self->asked++;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = buffer + y * stride + x * 4;
        p[0] = 10;  // blue
        p[1] = 20;  // green
        p[2] = 30;  // red
        p[3] = 255;
      }
    return 1;
  }
  static void stop(void* arg) { static_cast<Virtual*>(arg)->stopped++; }
};

}  // namespace

TEST(EngineCapture, VirtualSourceFramesComeFromTheCaller) {
  rtc_init();
  rtc_handle factory = rtc_create_factory(0);
  Virtual v, v2;
  rtc_handle source = rtc_create_virtual_source(320, 240, 20, &v.cb);
  ASSERT_NE(source, 0u);
  EXPECT_EQ(v.started.load(), 1);
  rtc_handle track = rtc_create_videotrack(factory, source, "ARDAMSv0");
  Renderer r;
  ASSERT_EQ(rtc_add_renderer(track, &r.cb), 0);
  ASSERT_TRUE(r.waitFrames(3, 60000));
  EXPECT_EQ(r.width.load(), 320);
  EXPECT_EQ(r.height.load(), 240);
  EXPECT_EQ(r.firstPixel.load(), 10u | 20u << 8 | 30u << 16) << "BGRA as the caller wrote it";
  EXPECT_EQ(rtc_destroy_source(source), 0);
  EXPECT_EQ(v.stopped.load(), 1);
  // The capture thread is joined when destroy returns: no frame is asked for any more.
  const int asked = v.asked;
  rtc_handle other = rtc_create_virtual_source(320, 240, 20, &v2.cb);
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(corvane::test::waitUntil([&] { return v2.asked.load() >= 3; }));  // capture threads keep running
  EXPECT_EQ(v.asked.load(), asked) << "no frame is asked for after the source is gone";
  EXPECT_EQ(rtc_destroy_source(other), 0);
  EXPECT_EQ(rtc_create_virtual_source(0, 240, 20, &v.cb), 0u);
  EXPECT_EQ(rtc_create_virtual_source(320, 240, 20, nullptr), 0u);
  rtc_destroy_factory(factory);
}
