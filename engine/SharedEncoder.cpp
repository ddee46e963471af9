// One encoder per video source and quality, its frames handed to every connection's branch.

#include "SharedEncoder.h"

#include "CodecThreads.h"
#include "EncoderSettings.h"
#include "VideoSource.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>

namespace corvane::engine {

namespace {

// The running encoders. A branch holds its encoder; this table only finds it again.
struct Table {
  std::mutex mutex;
  std::vector<std::weak_ptr<SharedEncoder>> encoders;
  static Table& instance() {
    static Table* table = new Table;  // outlives every encoder, whatever the order of exit
    return *table;
  }
};

// A key-frame request that the encoder has not answered within this time is asked again (the
// frame it would have become may have been dropped before the encoder).
constexpr gint64 kKeyFrameRetryUs = 1000000;

}  // namespace

bool sameSource(const std::weak_ptr<VideoSource>& a, const std::weak_ptr<VideoSource>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

SharedEncoder::SharedEncoder(std::weak_ptr<VideoSource> source, EncoderQuality quality)
    : quality(std::move(quality)), source_(std::move(source)) {}

SharedEncoder::~SharedEncoder() {
  // The last holder may let go on any thread, the encoder's own streaming thread among them.
  stop(true);
  if (lastCaps_) gst_caps_unref(lastCaps_);
  if (appsrc_) gst_object_unref(appsrc_);
  if (encoder_) gst_object_unref(encoder_);
}

size_t SharedEncoder::running() {
  Table& table = Table::instance();
  std::lock_guard<std::mutex> lock(table.mutex);
  size_t n = 0;
  for (auto& w : table.encoders)
    if (auto e = w.lock(); e && !e->stopped_) ++n;
  return n;
}

std::shared_ptr<SharedEncoder> SharedEncoder::join(const std::shared_ptr<VideoSource>& source,
                                                   const EncoderQuality& quality,
                                                   const std::shared_ptr<EncoderBranch>& branch) {
  if (!source || !branch) return nullptr;
  std::shared_ptr<SharedEncoder> encoder;
  bool started = false;
  {
    Table& table = Table::instance();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto it = table.encoders.begin(); it != table.encoders.end();) {
      auto e = it->lock();
      if (!e) {
        it = table.encoders.erase(it);
        continue;
      }
      if (!encoder && !e->stopped_ && e->quality == quality && sameSource(e->source_, source)) encoder = e;
      ++it;
    }
    if (!encoder) {
      encoder.reset(new SharedEncoder(source, quality));
      if (!encoder->start(source->frameWidth, source->frameHeight)) return nullptr;
      table.encoders.push_back(encoder);
      started = true;
    }
    std::lock_guard<std::mutex> own(encoder->mutex_);
    encoder->branches_.push_back(branch);
  }
  if (started) {
    source->addSink(encoder);
    log(Level::Info, "[SharedEncoder] %s encoder started (%d thread(s))", quality.codec.c_str(), encoder->threads_);
  } else {
    // Its first frame must decode alone: the running encoder makes the next one a key frame.
    encoder->requestKeyFrame();
  }
  encoder->updateBitrate();
  return encoder;
}

void SharedEncoder::leave(const EncoderBranch* branch) {
  bool last = false;
  {
    Table& table = Table::instance();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::lock_guard<std::mutex> own(mutex_);
    for (auto it = branches_.begin(); it != branches_.end();) {
      auto b = it->lock();
      if (!b || b.get() == branch) it = branches_.erase(it);
      else ++it;
    }
    // Marked under the table's lock: no branch joins an encoder that is stopping.
    if (branches_.empty() && !stopped_) last = true;
    if (last) stopped_ = true;
  }
  if (last) stop(false);
  else updateBitrate();
}

size_t SharedEncoder::branchCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return branches_.size();
}

bool SharedEncoder::start(int width, int height) {
  const int cores = availableCores();
  threads_ = encoderThreads(width, height, cores, freeCoresNow(cores));
  int bps = quality.maxBitrate > 0 ? quality.maxBitrate : 2000000;
  bps = std::max({50000, quality.minBitrate, bps});
  bitrate_ = bps;
  // The appsrc holds the raw frames the encoder has not taken yet and drops the oldest beyond two,
  // so a slow encoder never holds back the capture; what it encodes is never dropped after it.
  // The encoder runs on the appsrc's own streaming thread ("wait:src"): the frame is handed from
  // the capture's thread to the encoder's once. The conversion (only of a caller's BGRx frames;
  // the screen's come as I420) comes after the appsrc: a frame dropped there is never converted.
  const std::string desc =
      "appsrc name=wait is-live=true format=time do-timestamp=true max-buffers=2 leaky-type=downstream ! "
      "videoconvert ! video/x-raw,format=I420 ! " + encoderDescription(quality.codec, bps, threads_) +
      " ! appsink name=sink sync=false async=false enable-last-sample=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
  if (!pipeline) {
    log(Level::Error, "[SharedEncoder] %s", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  if (error) g_error_free(error);
  pipeline_ = pipeline;
  // Nothing reads the bus: its messages are dropped as they come, the failures logged.
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(bus, &SharedEncoder::onBusMessage, nullptr, nullptr);
  gst_object_unref(bus);
  appsrc_ = gst_bin_get_by_name(GST_BIN(pipeline), "wait");
  encoder_ = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &SharedEncoder::onSample;
  // The appsink holds the encoder weakly: its pipeline may end after the encoder is gone.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<SharedEncoder>(weak_from_this()),
                             [](gpointer box) { delete static_cast<std::weak_ptr<SharedEncoder>*>(box); });
  gst_object_unref(sink);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log(Level::Error, "[SharedEncoder] %s encoder does not start", quality.codec.c_str());
    stopped_ = true;
    return false;
  }
  return true;
}

void SharedEncoder::stop(bool anyThread) {
  stopped_ = true;
  const bool own = gate_.enteredByThisThread();
  gate_.close();
  if (auto source = source_.lock()) source->removeSink(this);
  GstElement* pipeline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline = pipeline_;
    pipeline_ = nullptr;
    branches_.clear();
  }
  if (!pipeline) return;
  const std::string codec = quality.codec;
  auto end = [pipeline, codec] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    log(Level::Info, "[SharedEncoder] %s encoder stopped", codec.c_str());
  };
  // Never from the encoder's own streaming thread: the worker ends it once that has returned.
  if (own || anyThread) Worker::instance().post(end);
  else end();
}

void SharedEncoder::requestKeyFrame() {
  const gint64 now = g_get_monotonic_time();
  if (keyPending_.exchange(true) && now - keyAskedUs_.load() < kKeyFrameRetryUs) return;
  keyAskedUs_ = now;
  if (!encoder_ || stopped_) return;
  // A still screen sends no frames: the source takes one for the key frame to be made of.
  if (auto source = source_.lock()) source->refresh();
  GstPad* pad = gst_element_get_static_pad(encoder_, "src");
  if (!pad) return;
  gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(pad);
}

void SharedEncoder::updateBitrate() {
  std::vector<std::shared_ptr<EncoderBranch>> branches;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& w : branches_)
      if (auto b = w.lock()) branches.push_back(std::move(b));
  }
  int bps = 0;
  for (auto& b : branches) {
    const int wanted = b->wantedBitrate();
    if (wanted > 0 && (bps == 0 || wanted < bps)) bps = wanted;
  }
  if (bps <= 0 || !encoder_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bps == bitrate_) return;
    bitrate_ = bps;
  }
  if (quality.codec == "H264") g_object_set(encoder_, "bitrate", guint(std::max(1, bps / 1000)), nullptr);
  else g_object_set(encoder_, "target-bitrate", bps, nullptr);
}

bool SharedEncoder::wantsFrame(int64_t nowUs) {
  if (stopped_ || !appsrc_) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool wanted = false;
    for (auto& w : branches_)
      if (auto b = w.lock(); b && b->wantsFrames()) wanted = true;
    if (!wanted || !pacer_.Due(nowUs, quality.maxFps)) return false;
  }
  // A frame still waiting means the encoder is behind: the next one it takes is that one, and
  // a newer frame would only be converted to be dropped.
  return gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc_)) == 0;
}

void SharedEncoder::pushFrame(GstSample* sample) {
  if (stopped_ || !appsrc_) return;
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& w : branches_)
      if (auto b = w.lock(); b && b->wantsFrames()) wanted = true;
    if (!wanted) return;
    // Each frame is judged against its due time at the quality's rate: a late frame does not
    // make the next one count as early.
    if (!pacer_.Take(g_get_monotonic_time(), quality.maxFps)) return;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps || !gst_sample_get_buffer(sample)) return;
    if (!lastCaps_ || !gst_caps_is_equal(caps, lastCaps_)) {
      GstCaps* c = gst_caps_copy(caps);
      // A variable rate; x264enc, though, holds the first frame of such a stream back until the
      // next one comes (a still screen sends none), and takes a nominal rate instead.
      const int nominal = quality.codec == "H264" ? (quality.maxFps > 0 ? quality.maxFps : 30) : 0;
      gst_caps_set_simple(c, "framerate", GST_TYPE_FRACTION, nominal, 1, nullptr);
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), c);
      gst_caps_unref(c);
      if (lastCaps_) gst_caps_unref(lastCaps_);
      lastCaps_ = gst_caps_ref(caps);
    }
  }
  GstBuffer* out = gst_buffer_copy(gst_sample_get_buffer(sample));  // a reference to the capture's pixels
  GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(out) = GST_CLOCK_TIME_NONE;
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), out);
}

GstBusSyncReply SharedEncoder::onBusMessage(GstBus*, GstMessage* message, gpointer) {
  logPipelineProblem("SharedEncoder", message);
  gst_message_unref(message);  // dropped here: the handler releases it
  return GST_BUS_DROP;
}

GstFlowReturn SharedEncoder::onSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  // Held while the frame is handed out: a branch that lets go of the encoder meanwhile does
  // not end it under this call.
  if (auto self = static_cast<std::weak_ptr<SharedEncoder>*>(data)->lock()) {
    GateScope scope(self->gate_);
    if (scope) self->onEncoded(sample);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void SharedEncoder::onEncoded(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return;
  const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  framesEncoded++;
  if (key) {
    keyFrames++;
    keyPending_ = false;
  }
  std::vector<std::shared_ptr<EncoderBranch>> branches;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& w : branches_)
      if (auto b = w.lock()) branches.push_back(std::move(b));
  }
  for (auto& b : branches) b->pushEncoded(sample, key);
}

}  // namespace corvane::engine
