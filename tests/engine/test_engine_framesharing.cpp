// Frames of one screen capture reach every encoder of it as references to the same pixels: the
// capture's buffers are shareable, so no encoder copies a frame; and the capture converts only
// the frames some sink uses. Built from the engine's sources, so that the encoders can be
// looked at from inside.
#include "SharedEncoder.h"
#include "VideoSource.h"
#include "WaitFor.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include "MovingScreen.h"  // Xlib: after the other headers
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using corvane::engine::FrameSink;
using corvane::engine::SharedEncoder;
using corvane::engine::Track;
using corvane::engine::VideoSource;

constexpr size_t kFrames = 3;     // looked at per encoder
constexpr size_t kCaptured = 60;  // held from the capture meanwhile (two seconds)

// Pixel addresses of frames, each frame held until the end, so that no address is reused.
struct Frames {
  explicit Frames(size_t limit = kFrames) : limit(limit) {}
  const size_t limit;
  std::mutex mutex;
  std::vector<GstBuffer*> held;
  std::vector<const void*> pixels;
  ~Frames() {
    for (GstBuffer* b : held) gst_buffer_unref(b);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return held.size();
  }
  bool add(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    const void* data = map.data;
    gst_buffer_unmap(buffer, &map);
    std::lock_guard<std::mutex> lock(mutex);
    if (held.size() >= limit) return false;
    held.push_back(gst_buffer_ref(buffer));
    pixels.push_back(data);
    return true;
  }
};

// A connection's end of an encoder that takes every frame and sends nothing.
struct IdleBranch : corvane::engine::EncoderBranch {
  void pushEncoded(GstSample*, bool) override {}
  int wantedBitrate() override { return 0; }
  bool wantsFrames() override { return true; }
};

// The frames that reach an encoder element.
struct EncoderInput {
  Frames frames;
  static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    static_cast<Frames*>(data)->add(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
  }
  void watch(const std::shared_ptr<SharedEncoder>& encoder) {
    GstElement* enc = gst_bin_get_by_name(GST_BIN(encoder->pipeline()), "enc");
    GstPad* pad = gst_element_get_static_pad(enc, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &EncoderInput::probe, &frames, nullptr);
    gst_object_unref(pad);
    gst_object_unref(enc);
  }
};

// Holds the first frames of the capture.
struct Captured : FrameSink {
  Frames frames{kCaptured};
  void pushFrame(GstSample* sample) override { frames.add(gst_sample_get_buffer(sample)); }
};

// Sees every converted frame of the capture and asks for none itself.
struct Onlooker : FrameSink {
  std::atomic<int> seen{0};
  bool wantsFrame(int64_t) override { return false; }
  void pushFrame(GstSample*) override { seen++; }
};

// Counts the frames it gets and keeps the brightness of the first pixel of the last one (the
// capture's frames are I420: the brightness plane comes first).
struct Counter : FrameSink {
  std::atomic<int> seen{0};
  // Frames read from the screen: a repeat of a still screen's picture hands out the sample it
  // handed out before (the source holds it meanwhile, so a new read is always another sample).
  std::atomic<int> read{0};
  std::atomic<int> brightness{-1};
  // Whether the last frame was a repeat of the one before (the capture had read nothing new for
  // a while, and reads nothing meanwhile).
  std::atomic<bool> repeated{false};
  void pushFrame(GstSample* sample) override {
    int y = -1;
    GstMapInfo map;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample); buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      if (map.size > 0) y = map.data[0];
      gst_buffer_unmap(buffer, &map);
    }
    brightness = y;
    if (sample != last_) {
      std::lock_guard<std::mutex> lock(mutex_);
      readBrightness_.push_back(y);
      read++;
    }
    repeated = sample == last_;
    last_ = sample;
    seen++;
  }
  // The brightness of the n-th frame read (from 1), -1 before it.
  int brightnessOfRead(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return n >= 1 && size_t(n) <= readBrightness_.size() ? readBrightness_[size_t(n) - 1] : -1;
  }

 private:
  const GstSample* last_ = nullptr;  // the capture thread's
  std::mutex mutex_;
  std::vector<int> readBrightness_;
};

// Fills the whole root window with one grey.
void paintRoot(unsigned long grey) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetWindowBackground(dpy, DefaultRootWindow(dpy), grey * 0x010101);
  XClearWindow(dpy, DefaultRootWindow(dpy));
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

// Holds an encoder's streaming thread inside the encoder's input until released.
struct HeldEncoder {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
  static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* self = static_cast<HeldEncoder*>(data);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->entered = true;
    self->changed.notify_all();
    self->changed.wait(lock, [self] { return self->released; });
    return GST_PAD_PROBE_OK;
  }
  void hold(const std::shared_ptr<SharedEncoder>& encoder) {
    GstElement* enc = gst_bin_get_by_name(GST_BIN(encoder->pipeline()), "enc");
    GstPad* pad = gst_element_get_static_pad(enc, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &HeldEncoder::probe, this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(enc);
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  ~HeldEncoder() { release(); }
};

}  // namespace

// The capture converts only the frames a sink uses: none while its only sinks are a track
// without a renderer and an onlooker, and while its one encoder is busy with a frame, only the
// one frame that waits for it; the others are dropped before their conversion.
TEST(EngineFrameSharing, FramesNoSinkUsesAreNotConverted) {
  corvane::test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  corvane::test::MovingScreen moving;  // a frame to take at every interval
  ASSERT_TRUE(moving.ok());
  gst_init(nullptr, nullptr);
  auto source = VideoSource::createScreen(30);
  ASSERT_TRUE(source);
  {
    auto onlooker = std::make_shared<Onlooker>();
    auto preview = std::make_shared<Track>(Track::Kind::Video, false, "preview");
    source->addSink(onlooker);
    source->addSink(preview);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return source->framesSkipped >= 3; }));
    EXPECT_EQ(onlooker->seen, 0);
    // The picture's size is known all the same: the encoder that starts next is sized by it.
    EXPECT_EQ(source->frameWidth, 320);
    EXPECT_EQ(source->frameHeight, 240);

    auto branch = std::make_shared<IdleBranch>();
    auto encoder = SharedEncoder::join(source, {"VP8", 0, 0, 0}, branch);
    ASSERT_TRUE(encoder);
    HeldEncoder held;
    held.hold(encoder);
    ASSERT_TRUE(held.waitEntered());
    // Counted from the frame the encoder is held in (frames before it may have been encoded).
    const int seen = onlooker->seen;
    const uint64_t skipped = source->framesSkipped;
    ASSERT_TRUE(corvane::test::waitUntil([&] { return source->framesSkipped >= skipped + 10; }));
    // Beside the frame in the encoder, only the one waiting for it.
    EXPECT_LE(onlooker->seen, seen + 1);
    held.release();
    ASSERT_TRUE(corvane::test::waitUntil([&] { return encoder->framesEncoded >= 3; }));
    EXPECT_GE(onlooker->seen, 3);
    encoder->leave(branch.get());
    source->removeSink(onlooker.get());
    source->removeSink(preview.get());
  }
  source->destroy();
}

TEST(EngineFrameSharing, EncodersOfOneCaptureShareItsPixels) {
  corvane::test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  corvane::test::MovingScreen moving;
  ASSERT_TRUE(moving.ok());
  gst_init(nullptr, nullptr);
  auto source = VideoSource::createScreen(30);
  ASSERT_TRUE(source);
  {
    auto captured = std::make_shared<Captured>();
    source->addSink(captured);
    // Two qualities, two encoders of the one capture.
    auto a = std::make_shared<IdleBranch>(), b = std::make_shared<IdleBranch>();
    auto first = SharedEncoder::join(source, {"VP8", 0, 0, 0}, a);
    auto second = SharedEncoder::join(source, {"VP8", 0, 0, 15}, b);
    ASSERT_TRUE(first && second);
    ASSERT_NE(first, second);
    EncoderInput inA, inB;
    inA.watch(first);
    inB.watch(second);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return inA.frames.count() == kFrames && inB.frames.count() == kFrames; }));
    first->leave(a.get());
    second->leave(b.get());
    source->removeSink(captured.get());
    // Every frame an encoder took points at the pixels of a captured frame, which stays alive
    // meanwhile: a copy would have pixels of its own.
    std::lock_guard<std::mutex> lock(captured->frames.mutex);
    const auto& all = captured->frames.pixels;
    for (EncoderInput* in : {&inA, &inB}) {
      std::lock_guard<std::mutex> lock2(in->frames.mutex);
      for (const void* p : in->frames.pixels)
        EXPECT_NE(std::find(all.begin(), all.end(), p), all.end()) << (in == &inA ? "first" : "second") << " encoder";
    }
  }
  source->destroy();
}

// A still screen is read once; after that, only a change of the screen or a sink that needs a
// whole picture (one that joins, an encoder asked for a key frame) makes the capture read it.
// Its last picture is handed out again now and then.
TEST(EngineFrameSharing, AStillScreenIsReadAgainOnlyWhenItChangesOrAPictureIsAskedFor) {
  corvane::test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  gst_init(nullptr, nullptr);
  paintRoot(0x10);
  auto source = VideoSource::createScreen(30);
  ASSERT_TRUE(source);
  {
    auto first = std::make_shared<Counter>();
    source->addSink(first);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return first->seen >= 1; }));
    EXPECT_LT(first->brightness, 60);
    // A frame the capture came to before the sink was added had nobody to take it: on a busy
    // machine that happens. From here on a sink always takes one.
    const uint64_t skippedBefore = source->framesSkipped;
    // Fifteen frame intervals of a still screen: nothing more is read. (A negative check: a
    // loaded machine can only make it read less; a sleep made long by the load may see the
    // picture handed out again a second after it was read, which is no read.) The window starts
    // once the capture has settled: on a busy machine the display's first reports after the
    // capture started can come late and make one more read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int settled = first->read;
    EXPECT_LE(settled, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(first->read, settled);
    EXPECT_EQ(source->framesSkipped, skippedBefore);

    // A change is read, and the frame shows it.
    paintRoot(0xf0);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return first->brightness > 200; }));
    const int afterChange = first->seen;

    // A sink that joins gets a picture of the unchanged screen at once, and so do the others.
    auto second = std::make_shared<Counter>();
    source->addSink(second);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return second->seen >= 1; }));
    EXPECT_GT(second->brightness, 200);
    EXPECT_GT(first->seen, afterChange);

    // A picture asked for (a key frame for an encoder) is read too.
    const int before = second->seen;
    source->refresh();
    ASSERT_TRUE(corvane::test::waitUntil([&] { return second->seen > before; }));

    // And while the screen stays still, its picture goes out again (a second after the last frame).
    const int firstSeen = first->seen, secondSeen = second->seen;
    ASSERT_TRUE(corvane::test::waitUntil([&] { return first->seen > firstSeen && second->seen > secondSeen; }));
    EXPECT_GT(second->brightness, 200);
    EXPECT_EQ(source->framesSkipped, skippedBefore);
    source->removeSink(first.get());
    source->removeSink(second.get());
  }
  source->destroy();
}

// While nothing changes, a still screen's picture goes out again ever less often, but never
// further apart than a controller's viewer waits for a frame (six seconds) before it takes the
// host for frozen and calls it again: after the first repeats (one second, then two) the gaps
// stop growing.
TEST(EngineFrameSharing, AStillScreensRepeatsStayWithinTheWaitOfAViewer) {
  corvane::test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  gst_init(nullptr, nullptr);
  paintRoot(0x10);
  struct Times : FrameSink {
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> at;
    void pushFrame(GstSample*) override {
      std::lock_guard l(lock);
      at.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> times() {
      std::lock_guard l(lock);
      return at;
    }
  };
  auto source = VideoSource::createScreen(30);
  ASSERT_TRUE(source);
  {
    auto sink = std::make_shared<Times>();
    source->addSink(sink);
    // The first picture and four repeats of it: the fourth comes after the gaps stopped growing.
    ASSERT_TRUE(corvane::test::waitUntil([&] { return sink->times().size() >= 5; }));
    const auto at = sink->times();
    for (size_t i = 1; i < 5; ++i) EXPECT_LT(at[i] - at[i - 1], std::chrono::seconds(6)) << "repeat " << i;
    source->removeSink(sink.get());
  }
  source->destroy();
}

// With the privacy screen on, the picture is composed from the windows beneath the privacy
// window, and, as the plain capture reads, only after a change: a still desktop is composed
// once, and then only its picture goes out again. A change of a window's contents, a window
// mapped, restacked or moved shows in the next picture, without the privacy window.
TEST(EngineFrameSharing, WithThePrivacyScreenAStillDesktopIsComposedAgainOnlyWhenAWindowChanges) {
  corvane::test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  gst_init(nullptr, nullptr);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const Window root = DefaultRootWindow(dpy);
  // A grey window over the whole desktop, and a dark one for later at its top left corner.
  const Window desk = XCreateSimpleWindow(dpy, root, 0, 0, 320, 240, 0, 0, 0x606060);
  const Window small = XCreateSimpleWindow(dpy, root, 0, 0, 40, 40, 0, 0, 0x303030);
  XMapWindow(dpy, desk);
  XSync(dpy, False);
  // Brightness (I420, limited range) of the top left pixel: the privacy window's black, the dark
  // window, the grey desktop, the desktop lit.
  const auto black = [](int y) { return y >= 0 && y < 40; };
  const auto dark = [](int y) { return y >= 45 && y < 75; };
  const auto grey = [](int y) { return y >= 85 && y < 115; };
  const auto light = [](int y) { return y > 200; };

  auto source = VideoSource::createScreen(30);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->activateBlackScreen("private", "title"), 0);
  {
    auto sink = std::make_shared<Counter>();
    source->addSink(sink);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return sink->seen >= 1; }));
    EXPECT_TRUE(grey(sink->brightness)) << "the desktop beneath the privacy window, not the window: "
                                        << sink->brightness;
    // The person at the screen sees the privacy window.
    ASSERT_TRUE(corvane::test::waitUntil([&] {
      XImage* image = XGetImage(dpy, root, 0, 0, 1, 1, AllPlanes, ZPixmap);
      const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 1;
      if (image) XDestroyImage(image);
      return pixel == 0;
    }));

    // Still: its picture goes out again a second after it was composed, then after two more, and
    // nothing is composed meanwhile. (A repeat comes only after a still second with no frame
    // read; a capture that composed at the frame rate would never repeat.)
    ASSERT_TRUE(corvane::test::waitUntil([&] { return sink->repeated.load(); })) << "the picture is repeated";
    const int composed = sink->read, seen = sink->seen;
    ASSERT_TRUE(corvane::test::waitUntil([&] { return sink->seen > seen && sink->repeated; }));
    EXPECT_EQ(sink->read, composed) << "a still desktop is not composed again";
    EXPECT_TRUE(grey(sink->brightness));

    // Each change shows in the first picture composed after it, taken once the capture is still
    // again (its last picture repeated): none is on its way then.
    struct Change {
      const char* what;
      std::function<void()> make;
      std::function<bool(int)> shows;
    };
    const std::vector<Change> changes{
        {"contents of a window", [&] {
           XSetWindowBackground(dpy, desk, 0xf0f0f0);
           XClearWindow(dpy, desk);
         }, light},
        {"a window mapped", [&] { XMapRaised(dpy, small); }, dark},
        {"a window lowered beneath another", [&] { XLowerWindow(dpy, small); }, light},
        {"a window raised", [&] { XRaiseWindow(dpy, small); }, dark},
        {"a window moved", [&] { XMoveWindow(dpy, small, 100, 100); }, light},
    };
    for (const Change& c : changes) {
      ASSERT_TRUE(corvane::test::waitUntil([&] { return sink->repeated.load(); })) << c.what;
      const int before = sink->read;
      c.make();
      XSync(dpy, False);
      ASSERT_TRUE(corvane::test::waitUntil([&] { return sink->read > before; })) << c.what;
      const int y = sink->brightnessOfRead(before + 1);
      EXPECT_TRUE(c.shows(y)) << c.what << ": brightness " << y;
      EXPECT_FALSE(black(y)) << c.what << ": the privacy window stays out";
    }
    source->removeSink(sink.get());
  }
  EXPECT_EQ(source->deactivateBlackScreen(), 0);
  source->destroy();
  XCloseDisplay(dpy);
}
