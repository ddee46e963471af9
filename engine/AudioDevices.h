#pragma once
// Sound-server access for the audio modules (PulseAudio through GStreamer) and the process-wide
// routing of the audio paths.

#include "EngineCore.h"

#include <gst/gst.h>

#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane::engine {

class AudioModule;
class Track;

struct AudioDevice {
  std::string name;      // shown to the user
  std::string internal;  // pulsesrc device
};

// True when a sound server answers (pulsesrc can be opened).
bool soundServerAnswers();
// Recording devices of the sound server; empty without one.
std::vector<AudioDevice> listRecordingDevices();

// Every audio path of the process, by its volume element and its track. A sending path is
// heard only while its track is enabled and its module records; a receiving path only while
// its track is enabled and some module of this process plays out. Whatever else the paths
// carry is silence, so a switched-off microphone or system sound never leaves the computer.
class AudioPaths {
 public:
  static AudioPaths& instance();

  void addSender(const std::shared_ptr<Track>& track, GstElement* volume);
  void addReceiver(const std::shared_ptr<Track>& track, GstElement* volume);
  // A module that can play out (initialised, not a loopback module) or that plays.
  void setOutput(const AudioModule* module, bool ready);
  void setPlaying(const AudioModule* module, bool playing);
  void forget(const AudioModule* module);
  // True while some module could play out: received audio then goes to the sound server.
  bool canPlay();
  // Applies the current switches to every path.
  void update();

 private:
  struct Path {
    std::weak_ptr<Track> track;
    GWeakRef volume;
    bool receive = false;
    Path() { g_weak_ref_init(&volume, nullptr); }
    ~Path() { g_weak_ref_clear(&volume); }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
  };
  void add(const std::shared_ptr<Track>& track, GstElement* volume, bool receive);
  static bool heard(Track& track, bool receive, bool anyPlaying);

  std::mutex updateMutex_;  // one update at a time, so a later switch is never overwritten
  std::mutex mutex_;
  std::list<Path> paths_;
  std::set<const AudioModule*> outputs_, playing_;
};

}  // namespace corvane::engine
