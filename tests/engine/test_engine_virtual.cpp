// The virtual video source (frames from the caller's VirtualCaptureCallback) through the C
// interface, with no display: its capture thread and its destruction, also from inside its
// own callback. Written to be run under the sanitizers.
#include "CorvaneKOLT.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace corvane::test;

namespace {

struct Capture {
  VirtualCaptureCallback cb{this, &Capture::start, &Capture::frame, &Capture::stop};
  std::atomic<rtc_handle> handle{0};
  std::atomic<int> frames{0}, stops{0};
  int destroyAt = 0;  // frame number whose callback destroys the source; 0 = never
  std::atomic<int32_t> destroyResult{1};
  Signal stopped, threadEnded;

  static int32_t start(void*, int32_t, int32_t, int32_t) { return 0; }
  static int32_t frame(void* arg, uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
    auto* self = static_cast<Capture*>(arg);
    thread_local ThreadEnd end;
    end.signal = &self->threadEnded;
    std::memset(buffer, 0x7f, size_t(stride) * size_t(height));
    const int n = ++self->frames;
    const rtc_handle h = self->handle.load();
    if (self->destroyAt && n >= self->destroyAt && h && self->destroyResult.load() == 1) {
      self->destroyResult = rtc_destroy_source(h);
      // Widens the window in which the library's other threads let go of the source before
      // this callback returns to the capture loop (a loop that used the source after that
      // would show up under the sanitizers).
      std::this_thread::sleep_for(100ms);
    }
    return 1;
  }
  static void stop(void* arg) {
    auto* self = static_cast<Capture*>(arg);
    ++self->stops;
    self->stopped.raise();
  }
};

}  // namespace

TEST(EngineVirtualSource, FramesFlowUntilDestroyedAndNoCallbackFollows) {
  Capture capture;
  const rtc_handle source = rtc_create_virtual_source(64, 32, 100, &capture.cb);
  ASSERT_NE(source, 0u);
  capture.handle = source;
  ASSERT_TRUE(waitUntil([&] { return capture.frames.load() >= 3; }));
  EXPECT_EQ(rtc_destroy_source(source), 0);
  EXPECT_EQ(capture.stops.load(), 1);
  // After destroy returned its thread is gone: no frame comes any more.
  EXPECT_TRUE(capture.threadEnded.wait(0ms));
  EXPECT_EQ(rtc_destroy_source(source), -1);  // the handle is spent
}

// rtc_destroy_source from inside get_frame: the call cannot wait for its own callback, so the
// capture thread ends after the callback returned, without touching the destroyed source.
TEST(EngineVirtualSource, DestroyedFromInsideItsOwnCallback) {
  Capture capture;
  capture.destroyAt = 3;
  const rtc_handle source = rtc_create_virtual_source(64, 32, 100, &capture.cb);
  ASSERT_NE(source, 0u);
  capture.handle = source;
  ASSERT_TRUE(capture.stopped.wait());
  ASSERT_TRUE(capture.threadEnded.wait());
  EXPECT_EQ(capture.destroyResult.load(), 0);
  EXPECT_EQ(capture.stops.load(), 1);
  const int frames = capture.frames.load();
  EXPECT_GE(frames, 3);
  EXPECT_EQ(rtc_destroy_source(source), -1);
  EXPECT_EQ(capture.frames.load(), frames);
}

TEST(EngineVirtualSource, RefusesWhatItCannotCapture) {
  Capture capture;
  EXPECT_EQ(rtc_create_virtual_source(64, 32, 30, nullptr), 0u);
  EXPECT_EQ(rtc_create_virtual_source(0, 32, 30, &capture.cb), 0u);
  EXPECT_EQ(rtc_create_virtual_source(64, 100000, 30, &capture.cb), 0u);
  EXPECT_EQ(capture.frames.load(), 0);
}
