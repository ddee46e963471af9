#include "AudioDevices.h"

#include "EngineObjects.h"

#include <dlfcn.h>

namespace corvane::engine {

namespace {

// Whether a sound server answers at all, asked through the sound server's client library
// with a loop run on the calling thread: no thread is started and nothing is left behind.
// (The recording element starts a loop thread of its own for its test and leaves it running
// when the server does not answer.) -1 when the client library cannot be used.
int serverAnswersWithoutAThread() {
  // The few calls needed, looked up in the client library that the PulseAudio plugin loads
  // anyway; the handles are opaque, the states and flags those of the library's protocol.
  static void* const lib = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return -1;
  using Loop = void;
  using Api = void;
  using Context = void;
  const auto loopNew = reinterpret_cast<Loop* (*)()>(::dlsym(lib, "pa_mainloop_new"));
  const auto loopApi = reinterpret_cast<Api* (*)(Loop*)>(::dlsym(lib, "pa_mainloop_get_api"));
  const auto loopIterate = reinterpret_cast<int (*)(Loop*, int, int*)>(::dlsym(lib, "pa_mainloop_iterate"));
  const auto loopFree = reinterpret_cast<void (*)(Loop*)>(::dlsym(lib, "pa_mainloop_free"));
  const auto contextNew = reinterpret_cast<Context* (*)(Api*, const char*)>(::dlsym(lib, "pa_context_new"));
  const auto contextConnect =
      reinterpret_cast<int (*)(Context*, const char*, int, const void*)>(::dlsym(lib, "pa_context_connect"));
  const auto contextState = reinterpret_cast<int (*)(Context*)>(::dlsym(lib, "pa_context_get_state"));
  const auto contextDisconnect = reinterpret_cast<void (*)(Context*)>(::dlsym(lib, "pa_context_disconnect"));
  const auto contextUnref = reinterpret_cast<void (*)(Context*)>(::dlsym(lib, "pa_context_unref"));
  if (!loopNew || !loopApi || !loopIterate || !loopFree || !contextNew || !contextConnect || !contextState ||
      !contextDisconnect || !contextUnref)
    return -1;
  enum { kUnconnected = 0, kReady = 4, kFailed = 5, kTerminated = 6 };
  Loop* loop = loopNew();
  if (!loop) return -1;
  int answers = 0;
  if (Context* context = contextNew(loopApi(loop), "CorvaneKOLT")) {
    // No flags: the server is found (and started when so configured) as the elements do it.
    if (contextConnect(context, nullptr, 0, nullptr) >= 0) {
      for (;;) {
        const int state = contextState(context);
        if (state == kReady) {
          answers = 1;
          break;
        }
        if (state == kUnconnected || state == kFailed || state == kTerminated) break;
        if (loopIterate(loop, 1, nullptr) < 0) break;
      }
      contextDisconnect(context);
    }
    contextUnref(context);
  }
  loopFree(loop);
  return answers;
}

}  // namespace

bool soundServerAnswers() {
  GstElementFactory* factory = gst_element_factory_find("pulsesrc");
  if (!factory) {
    log(Level::Warning, "[Audio] the PulseAudio plugin is missing");
    return false;
  }
  gst_object_unref(factory);
  // Without a server the element's own test would leave its loop thread behind.
  bool ok = serverAnswersWithoutAThread() != 0;
  if (ok) {
    GstElement* probe = gst_element_factory_make("pulsesrc", nullptr);
    ok = probe && gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    if (probe) {
      gst_element_set_state(probe, GST_STATE_NULL);
      gst_object_unref(probe);
    }
  }
  if (!ok) log(Level::Warning, "[Audio] no sound server answers");
  return ok;
}

std::vector<AudioDevice> listRecordingDevices() {
  std::vector<AudioDevice> out;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    // Only the sound server's devices: the recording element is pulsesrc.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) continue;
    gchar* internal = nullptr;
    g_object_get(device, "internal-name", &internal, nullptr);
    gchar* name = gst_device_get_display_name(device);
    out.push_back({name ? name : "", internal ? internal : ""});
    g_free(name);
    g_free(internal);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return out;
}

// ---------------------------------------------------------------- paths

AudioPaths& AudioPaths::instance() {
  static AudioPaths* paths = new AudioPaths;  // used by streaming threads until the process ends
  return *paths;
}

void AudioPaths::add(const std::shared_ptr<Track>& track, GstElement* volume, bool receive) {
  if (!track || !volume) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.emplace_back();
    Path& p = paths_.back();
    p.track = track;
    p.receive = receive;
    g_weak_ref_set(&p.volume, volume);
  }
  update();
}

void AudioPaths::addSender(const std::shared_ptr<Track>& track, GstElement* volume) { add(track, volume, false); }

void AudioPaths::addReceiver(const std::shared_ptr<Track>& track, GstElement* volume) { add(track, volume, true); }

void AudioPaths::setOutput(const AudioModule* module, bool ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready)
    outputs_.insert(module);
  else
    outputs_.erase(module);
}

void AudioPaths::setPlaying(const AudioModule* module, bool playing) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (playing)
      playing_.insert(module);
    else
      playing_.erase(module);
  }
  update();
}

void AudioPaths::forget(const AudioModule* module) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.erase(module);
    playing_.erase(module);
  }
  update();
}

bool AudioPaths::canPlay() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !outputs_.empty() || !playing_.empty();
}

bool AudioPaths::heard(Track& track, bool receive, bool anyPlaying) {
  if (!track.enabled) return false;
  if (receive) return anyPlaying;
  auto module = track.audioModule;
  if (!module) return false;
  std::lock_guard<std::mutex> lock(module->mutex);
  return module->initialized && module->recording;
}

void AudioPaths::update() {
  struct Live {
    std::shared_ptr<Track> track;
    GstElement* volume;
    bool receive;
  };
  std::lock_guard<std::mutex> serial(updateMutex_);
  std::vector<Live> live;
  bool anyPlaying = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    anyPlaying = !playing_.empty();
    for (auto it = paths_.begin(); it != paths_.end();) {
      auto track = it->track.lock();
      auto* volume = static_cast<GstElement*>(g_weak_ref_get(&it->volume));
      if (!track || !volume) {
        if (volume) gst_object_unref(volume);
        it = paths_.erase(it);
        continue;
      }
      live.push_back({std::move(track), volume, it->receive});
      ++it;
    }
  }
  // Outside the lock: the module's lock is taken, and the volume may be in a running pipeline.
  for (auto& l : live) {
    const gboolean mute = heard(*l.track, l.receive, anyPlaying) ? FALSE : TRUE;
    g_object_set(l.volume, "mute", mute, nullptr);
    gst_object_unref(l.volume);
  }
}

}  // namespace corvane::engine
