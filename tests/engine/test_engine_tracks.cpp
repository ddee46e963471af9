// What a video track keeps for its renderer, and how long the track lives: the frames kept for
// a renderer go once it is removed, and a local track ends with its source. Built from the
// engine's sources, so that the frames and the track can be looked at from inside.
#include "CorvaneKOLT.h"
#include "EngineObjects.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using namespace corvane::test;
using corvane::engine::Registry;
using corvane::engine::Track;

// A BGRx picture as the track's renderer takes it: the track keeps this very sample for it.
GstSample* bgrxSample(uint8_t Fill) {
  gst_init(nullptr, nullptr);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64 * 32 * 4, nullptr);
  gst_buffer_memset(buffer, 0, Fill, 64 * 32 * 4);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, 64,
                                      "height", G_TYPE_INT, 32, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  return sample;
}

// An I420 picture as a local screen track gets it from its capture.
GstSample* i420Sample() {
  gst_init(nullptr, nullptr);
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, 64, 32);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  gst_buffer_memset(buffer, 0, 0x80, GST_VIDEO_INFO_SIZE(&info));
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  return sample;
}

int refs(GstSample* S) { return GST_MINI_OBJECT_REFCOUNT_VALUE(S); }

struct Renderer {
  VideoRendererCallback cb{this, &Renderer::size, &Renderer::frame};
  Track* track = nullptr;
  bool removeInside = false;  // the renderer removes itself from inside its own call
  std::atomic<int> frames{0}, framesWithPixels{0}, sizes{0};
  std::atomic<int> lastByte{-1}, lastWidth{0}, lastHeight{0};
  static void size(void* arg, int32_t, int32_t) { ++static_cast<Renderer*>(arg)->sizes; }
  static void frame(void* arg, const uint8_t* pixels, int32_t width, int32_t height) {
    auto* self = static_cast<Renderer*>(arg);
    if (self->removeInside && self->track) self->track->setRenderer(nullptr);
    // The frame handed over stays readable until this call returned.
    if (pixels) {
      self->lastByte = pixels[0];
      ++self->framesWithPixels;
    }
    self->lastWidth = width;
    self->lastHeight = height;
    ++self->frames;
  }
};

}  // namespace

// Once the renderer is removed, the frames kept for it are let go: at once from another thread,
// after the call that hands one over when it removes itself.
TEST(EngineTrack, RemovingTheRendererLetsGoOfTheFramesKeptForIt) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "removed from inside its own call" : "removed from outside");
    Track track(Track::Kind::Video, false, "local");
    Renderer r;
    r.track = &track;
    track.setRenderer(&r.cb);
    std::vector<GstSample*> samples;
    for (uint8_t fill : {1, 2, 3}) samples.push_back(bgrxSample(fill));
    for (size_t i = 0; i + 1 < samples.size(); ++i) track.render(samples[i]);
    EXPECT_EQ(r.frames.load(), 2);
    EXPECT_EQ(refs(samples[0]), 2) << "kept for the renderer";
    r.removeInside = inside;
    if (!inside) track.setRenderer(nullptr);
    track.render(samples.back());
    EXPECT_EQ(r.frames.load(), inside ? 3 : 2);
    if (inside) {
      EXPECT_EQ(r.lastByte.load(), 3);
    }
    for (GstSample* s : samples) {
      EXPECT_EQ(refs(s), 1) << "nothing kept without a renderer";
      gst_sample_unref(s);
    }
  }
}

// A renderer that only needs to know of each frame is told of every one with its size, and no
// picture is converted or kept for it; one that takes pixels gets each converted.
TEST(EngineTrack, ARendererWithoutPixelsIsToldOfEveryFrameAndNothingIsConverted) {
  for (const bool pixels : {true, false}) {
    SCOPED_TRACE(pixels ? "with pixels" : "without pixels");
    Track track(Track::Kind::Video, false, "local");
    Renderer r;
    track.setRendererPixels(pixels);
    track.setRenderer(&r.cb);
    GstSample* sample = i420Sample();
    for (int i = 0; i < 3; ++i) track.render(sample);
    EXPECT_EQ(r.frames.load(), 3);
    EXPECT_EQ(r.sizes.load(), 1);
    EXPECT_EQ(r.lastWidth.load(), 64);
    EXPECT_EQ(r.lastHeight.load(), 32);
    EXPECT_EQ(r.framesWithPixels.load(), pixels ? 3 : 0);
    EXPECT_EQ(track.conversions(), pixels ? 3 : 0);
    track.setRenderer(nullptr);
    EXPECT_EQ(refs(sample), 1);
    gst_sample_unref(sample);
  }
}

// Leaving the pixels out later lets go of the pictures converted so far.
TEST(EngineTrack, LeavingThePixelsOutLetsGoOfTheFramesKept) {
  Track track(Track::Kind::Video, false, "local");
  Renderer r;
  track.setRenderer(&r.cb);
  GstSample* sample = bgrxSample(7);
  track.render(sample);
  EXPECT_EQ(refs(sample), 2) << "kept for the renderer";
  track.setRendererPixels(false);
  EXPECT_EQ(refs(sample), 1);
  track.render(sample);
  EXPECT_EQ(r.frames.load(), 2);
  EXPECT_EQ(r.framesWithPixels.load(), 1);
  EXPECT_EQ(refs(sample), 1);
  track.setRenderer(nullptr);
  gst_sample_unref(sample);
}

namespace {

struct Capture {
  VirtualCaptureCallback cb{this, nullptr, &Capture::frame, nullptr};
  static int32_t frame(void*, uint8_t* buffer, int32_t, int32_t height, int32_t stride) {
    std::memset(buffer, 0x40, size_t(stride) * size_t(height));
    return 1;
  }
};

}  // namespace

// A stream made again makes a new track on a new source: the one before ends with its source
// (its handle is spent) and goes with the stream that held it, its frames with it.
TEST(EngineTrack, ALocalVideoTrackEndsWithItsSource) {
  rtc_init();
  const rtc_handle factory = rtc_create_factory(0);
  Capture capture;
  const rtc_handle source = rtc_create_virtual_source(64, 32, 100, &capture.cb);
  ASSERT_NE(source, 0u);
  const rtc_handle handle = rtc_create_videotrack(factory, source, "ARDAMSv0");
  const rtc_handle stream = rtc_create_stream(factory, "ARDAMS");
  ASSERT_EQ(rtc_add_videotrack(stream, handle), 0);
  Renderer r;
  ASSERT_EQ(rtc_add_renderer(handle, &r.cb), 0);
  ASSERT_TRUE(waitUntil([&] { return r.frames.load() >= 3; }));
  const std::weak_ptr<Track> track = Registry::instance().get<Track>(handle);
  ASSERT_FALSE(track.expired());

  ASSERT_EQ(rtc_destroy_video_source(source), 0);
  EXPECT_EQ(rtc_add_renderer(handle, nullptr), -1) << "the track's handle is spent with its source";
  EXPECT_FALSE(track.expired()) << "its stream still holds it";
  ASSERT_EQ(rtc_destroy_stream(stream), 0);
  EXPECT_TRUE(track.expired()) << "nothing holds the track any more";
  rtc_destroy_factory(factory);
}
