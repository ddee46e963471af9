#pragma once
// Sound-server access for the audio modules (PulseAudio through GStreamer).

#include "EngineCore.h"

#include <string>
#include <vector>

namespace corvane::engine {

struct AudioDevice {
  std::string name;      // shown to the user
  std::string internal;  // pulsesrc device
};

// True when a sound server answers (pulsesrc can be opened).
bool soundServerAnswers();
// Recording devices of the sound server; empty without one.
std::vector<AudioDevice> listRecordingDevices();

}  // namespace corvane::engine
