// Frames of one screen capture reach the senders of every connection as references to the same
// pixels: the capture's buffers are shareable, so no sender copies a frame. Built from the
// engine's sources, so that the senders can be looked at from inside.
#include "VideoSender.h"
#include "VideoSource.h"
#include "WaitFor.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

using corvane::engine::FrameSink;
using corvane::engine::Track;
using corvane::engine::VideoSender;
using corvane::engine::VideoSource;

constexpr size_t kFrames = 3;

// Pixel addresses of frames, each frame held until the end, so that no address is reused.
struct Frames {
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
    if (held.size() >= kFrames) return false;
    held.push_back(gst_buffer_ref(buffer));
    pixels.push_back(data);
    return true;
  }
};

// A sender whose encoding branch is a bare appsrc: what it pushes is what an encoder would get.
struct ProbedSender {
  std::shared_ptr<VideoSender> sender;
  GstElement* pipeline = nullptr;
  Frames frames;

  explicit ProbedSender(const std::shared_ptr<Track>& track) {
    sender = std::make_shared<VideoSender>(track);
    pipeline = gst_parse_launch("appsrc name=src is-live=true format=time ! fakesink name=out sync=false", nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &ProbedSender::probe, &frames, nullptr);
    gst_object_unref(pad);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    sender->attach(pipeline, gst_bin_get_by_name(GST_BIN(pipeline), "src"), nullptr, "VP8", 96);
  }
  ~ProbedSender() {
    sender->running = false;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    static_cast<Frames*>(data)->add(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
  }
};

// Takes the first frames of the capture and hands exactly these to both senders.
struct Fanout : FrameSink {
  Frames captured;
  std::vector<std::shared_ptr<VideoSender>> senders;
  void pushFrame(GstSample* sample) override {
    if (!captured.add(gst_sample_get_buffer(sample))) return;
    for (auto& s : senders) s->pushFrame(sample);
  }
};

}  // namespace

TEST(EngineFrameSharing, SendersOfOneCaptureShareItsPixels) {
  corvane::test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  gst_init(nullptr, nullptr);
  auto source = VideoSource::createScreen(30);
  ASSERT_TRUE(source);
  auto track = std::make_shared<Track>(Track::Kind::Video, false, "ARDAMSv0");
  track->source = source;
  {
    ProbedSender a(track), b(track);
    auto fanout = std::make_shared<Fanout>();
    fanout->senders = {a.sender, b.sender};
    source->addSink(fanout);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return a.frames.count() == kFrames && b.frames.count() == kFrames; }));
    source->removeSink(fanout.get());
    // Every frame a sender pushed points at the pixels of a captured frame, which stays alive
    // meanwhile: a copy would have pixels of its own.
    std::lock_guard<std::mutex> lock(fanout->captured.mutex);
    for (ProbedSender* s : {&a, &b}) {
      std::lock_guard<std::mutex> lock2(s->frames.mutex);
      EXPECT_EQ(s->frames.pixels, fanout->captured.pixels) << (s == &a ? "first" : "second") << " sender";
    }
  }
  source->destroy();
}
