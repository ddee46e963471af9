// Video sources seen through a local renderer: the screen of an Xvfb display in BGRA at its
// size, the privacy screen refused, frame rate and monitor changes, and the
// virtual source fed by the caller's VirtualCaptureCallback.
#include "CorvaneKOLT.h"
#include "WaitFor.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Xlib last: its macros clash with Qt headers.
#include <X11/Xlib.h>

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

  // The privacy screen cannot cover the local screen on X11: activation is refused, the state
  // stays off and the controller keeps seeing the desktop.
  const uint16_t message[] = {'h', 'i', 0};
  EXPECT_EQ(rtc_set_activate_BlackScreen(source, message, message), -1);
  EXPECT_FALSE(rtc_get_blackScreen_status(source));
  ASSERT_TRUE(r.waitFrames(3, 60000));
  EXPECT_FALSE(r.lastBlack.load()) << "frames still show the screen";
  EXPECT_EQ(rtc_set_deactivate_BlackScreen(source), 0);
  EXPECT_EQ(rtc_set_deactivate_BlackScreen(0), -1);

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
