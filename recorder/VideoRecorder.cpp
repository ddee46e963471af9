// The video-recorder library on GStreamer: each recorder runs one pipeline
//   appsrc (BGRx frames stamped on arrival) ! videorate ! videoconvert ! avenc_wmv2 ! asfmux ! filesink
// so a recording plays back as long as it was recorded, at the frame rate asked for. Where
// the WMV encoder is missing the recorder writes VP8 in WebM into the same file name.

#include "KOLTVideoRec.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Upper bound for each side of a frame. At 16384 x 16384 with 4 bytes a pixel, one frame buffer
// takes 1 GiB.
constexpr int32_t kMaxSide = 16384;
// Bounds the wait for the muxer to finish a file, so a stuck pipeline holds up a stop for ten
// seconds at most.
constexpr GstClockTime kStopWait = 10 * GST_SECOND;

// Lock guards all other fields and is held for the whole of a start, append or stop, so calls on
// one recorder take turns. Pipeline and Source are owned references, set exactly while Running is
// true.
struct Recorder {
  std::mutex Lock;
  GstElement* Pipeline = nullptr;
  GstElement* Source = nullptr;
  int32_t Width = 0, Height = 0;
  std::chrono::steady_clock::time_point Start;
  bool Running = false;
};

// Guards the map, the counter and the flag, but no recorder's state. It is released before a
// recorder's Lock is taken, so a slow stop of one recording does not block calls on other
// recorders.
std::mutex g_lock;
std::map<int32_t, std::shared_ptr<Recorder>> g_recorders;
// Counts up and is not reset by Finalize, so an index from before it does not come to name a newer
// recorder.
int32_t g_next = 1;
bool g_initialized = false;

// Returns a shared reference, which keeps the recorder and its mutex alive for the caller even if
// DestroyVideoRec erases the map entry meanwhile.
std::shared_ptr<Recorder> Find(int32_t index) {
  std::lock_guard l(g_lock);
  auto it = g_recorders.find(index);
  return it == g_recorders.end() ? nullptr : it->second;
}

bool HasElement(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (f == nullptr) return false;
  gst_object_unref(f);
  return true;
}

// Ends the running recording of r (r->Lock held): end of stream, wait for the file to be
// finished, pipeline down.
void StopLocked(Recorder& r) {
  if (!r.Running) return;
  r.Running = false;
  // End of stream has to travel through the encoder and muxer to the file before the pipeline goes
  // down; setting the null state first would cut off what they still hold.
  gst_app_src_end_of_stream(GST_APP_SRC(r.Source));
  GstBus* bus = gst_element_get_bus(r.Pipeline);
  // An error message or the timeout (null msg) ends the wait as well, and the teardown below runs
  // in each case.
  GstMessage* msg =
      gst_bus_timed_pop_filtered(bus, kStopWait, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // An element must be in the null state before its last reference is dropped.
  gst_element_set_state(r.Pipeline, GST_STATE_NULL);
  gst_object_unref(r.Source);
  gst_object_unref(r.Pipeline);
  r.Source = nullptr;
  r.Pipeline = nullptr;
}

}  // namespace

extern "C" {

int32_t Initialize(void) {
  try {
    std::lock_guard l(g_lock);
    GError* err = nullptr;
    // Takes effect only when called before GStreamer is initialised.
    gst_segtrap_set_enabled(FALSE);  // the host process keeps its own fatal-signal handlers
    if (!gst_init_check(nullptr, nullptr, &err)) {
      if (err) g_error_free(err);
      return -1;
    }
    g_initialized = true;
    return 0;
  } catch (...) {
    g_warning("[KOLTVideoRec.Initialize] EX unknown");
    return -1;
  }
}

int32_t Finalize(void) {
  try {
    std::map<int32_t, std::shared_ptr<Recorder>> all;
    {
      std::lock_guard l(g_lock);
      // Emptying the map and clearing the flag under one lock means no recorder can be added until
      // Initialize runs again. The recordings are then stopped from the local map, without g_lock.
      all.swap(g_recorders);
      g_initialized = false;
    }
    for (auto& [i, r] : all) {
      std::lock_guard rl(r->Lock);
      StopLocked(*r);
    }
    return 0;
  } catch (...) {
    g_warning("[KOLTVideoRec.Finalize] EX unknown");
    return -1;
  }
}

int32_t CreateVideoRec(int32_t* index) {
  if (index == nullptr) return -1;
  try {
    std::lock_guard l(g_lock);
    if (!g_initialized) return -1;
    const int32_t i = g_next++;
    g_recorders[i] = std::make_shared<Recorder>();
    *index = i;
    return 0;
  } catch (...) {
    g_warning("[KOLTVideoRec.CreateVideoRec] EX unknown");
    return -1;
  }
}

int32_t DestroyVideoRec(int32_t index) {
  try {
    std::shared_ptr<Recorder> r;
    {
      std::lock_guard l(g_lock);
      auto it = g_recorders.find(index);
      if (it == g_recorders.end()) return -1;
      r = it->second;
      g_recorders.erase(it);
    }
    std::lock_guard rl(r->Lock);
    StopLocked(*r);
    return 0;
  } catch (...) {
    g_warning("[KOLTVideoRec.DestroyVideoRec] EX unknown");
    return -1;
  }
}

int32_t VideoRecStartRecordingVideo(int32_t index, const char* file_name, int32_t width, int32_t height, int32_t fps,
                                    int32_t bitrate) {
  auto r = Find(index);
  // Bad arguments are refused before the recorder is touched, so a recording already running goes
  // on.
  if (!r || file_name == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return -1;
  // A rate outside 1 to 120 becomes 15 rather than an error, and a bit rate of zero or less
  // becomes 2,000,000.
  if (fps <= 0 || fps > 120) fps = 15;
  if (bitrate <= 0) bitrate = 2000000;
  try {
    std::lock_guard rl(r->Lock);
    // A start on a running recorder finishes the earlier file first; if a later step fails, the
    // recorder is left idle.
    StopLocked(*r);
    // The file exists with its mode before the muxer writes into it.
    const int fd = open(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    close(fd);
    const bool wmv = HasElement("avenc_wmv2") && HasElement("asfmux");
    gchar* location = g_strescape(file_name, nullptr);
    // The source caps give framerate 0/1, meaning variable, because frames come whenever the
    // caller has one. videorate then repeats or drops frames to reach the fixed rate: at 15 fps,
    // two frames one second apart are filled out with copies of the first. Both encoders take the
    // bit rate in bits per second.
    const std::string desc =
        "appsrc name=src format=time is-live=true do-timestamp=false "
        "caps=video/x-raw,format=BGRx,width=" +
        std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=0/1 ! videorate ! video/x-raw,framerate=" + std::to_string(fps) +
        "/1 ! videoconvert ! " +
        (wmv ? "avenc_wmv2 bitrate=" + std::to_string(bitrate) + " ! asfmux"
             : "vp8enc target-bitrate=" + std::to_string(bitrate) + " deadline=1 ! webmmux") +
        " ! filesink location=\"" + location + "\"";
    g_free(location);
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    // The parser can report an error and still return a partly built pipeline, so both are
    // released.
    if (err) {
      g_error_free(err);
      if (pipeline) gst_object_unref(pipeline);
      return -1;
    }
    // Returns a new reference of its own, which StopLocked drops separately from the pipeline's.
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    if (src == nullptr || gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      if (src) gst_object_unref(src);
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      return -1;
    }
    r->Pipeline = pipeline;
    r->Source = src;
    r->Width = width;
    r->Height = height;
    // Zero point for the timestamps of the frames in this recording.
    r->Start = std::chrono::steady_clock::now();
    r->Running = true;
    return 0;
  } catch (...) {
    g_warning("[KOLTVideoRec.VideoRecStartRecordingVideo] EX unknown");
    return -1;
  }
}

int32_t VideoRecAppendFrame(int32_t index, const uint8_t* frame) {
  auto r = Find(index);
  if (!r || frame == nullptr) return -1;
  try {
    std::lock_guard rl(r->Lock);
    if (!r->Running) return -1;
    // The caller's frame must hold this many bytes, since its length is not passed in: 1920 x 1080
    // gives 8,294,400.
    const gsize size = gsize(r->Width) * gsize(r->Height) * 4;
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, size, nullptr);
    // Copies the pixels, so the caller may reuse its frame as soon as the call returns.
    gst_buffer_fill(buf, 0, frame, size);
    const auto elapsed = std::chrono::steady_clock::now() - r->Start;
    GST_BUFFER_PTS(buf) = GstClockTime(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    // How long a frame stays on screen is unknown until the next one arrives.
    GST_BUFFER_DURATION(buf) = GST_CLOCK_TIME_NONE;
    // The push takes over the buffer whatever it returns, so it is not released here.
    return gst_app_src_push_buffer(GST_APP_SRC(r->Source), buf) == GST_FLOW_OK ? 0 : -1;
  } catch (...) {
    g_warning("[KOLTVideoRec.VideoRecAppendFrame] EX unknown");
    return -1;
  }
}

int32_t VideoRecStopRecordingVideo(int32_t index) {
  auto r = Find(index);
  if (!r) return -1;
  try {
    std::lock_guard rl(r->Lock);
    // Stopping an idle recorder is an error here, whereas DestroyVideoRec accepts one.
    if (!r->Running) return -1;
    // The last frame lasts until the stop.
    StopLocked(*r);
    return 0;
  } catch (...) {
    g_warning("[KOLTVideoRec.VideoRecStopRecordingVideo] EX unknown");
    return -1;
  }
}

}  // extern "C"
