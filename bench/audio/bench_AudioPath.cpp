// The sound path between two computers (two audio_peer processes, each on a PulseAudio server
// of its own, through the real engine library over 127.0.0.1):
//  - delay from a tone's start on the host's speakers to its start at the controller's speakers;
//  - time from switching the host's system sound off to silence at the controller;
//  - processor time of each side while sound streams, against the same session without sound.
// Usage: bench_audio [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AudioSession.h"

namespace {

using namespace std::chrono_literals;
using namespace corvane::test;
using Clock = std::chrono::steady_clock;

constexpr double kLoud = 0.05, kQuiet = 0.002;

long long cpuOf(PeerProcess& p) {
  p.send("CPU?");
  std::string line;
  if (!p.waitLine("CPU", line, 10000)) return -1;
  return std::atoll(line.c_str() + 4);
}

void summary(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-44s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  std::printf("%-44s n=%zu  min %.0f  median %.0f  mean %.0f  max %.0f ms\n", what, ms.size(), ms.front(),
              ms[ms.size() / 2], sum / double(ms.size()), ms.back());
}

bool waitQuiet(PulseRecording& r, int timeoutMs) {
  return r.waitFor([](const auto& s) { return soundLevel(s) < kQuiet; }, 100, timeoutMs);
}

// Processor time (ms per second) of host and controller over a period of streaming.
std::pair<double, double> cpuLoad(AudioSession& s, std::chrono::seconds period) {
  const long long h0 = cpuOf(*s.host), c0 = cpuOf(*s.controller);
  std::this_thread::sleep_for(period);
  const long long h1 = cpuOf(*s.host), c1 = cpuOf(*s.controller);
  const double secs = double(period.count());
  return {double(h1 - h0) / secs, double(c1 - c0) / secs};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  ::setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 1);

  std::vector<double> delays, localDelays, offTimes;
  std::pair<double, double> withSound{}, without{};
  {
    AudioSession session;
    std::string error;
    if (!session.start(AUDIO_PEER, ENGINE_PATH, true, false, error)) {
      std::fprintf(stderr, "no session: %s\n", error.c_str());
      return 1;
    }
    PulseRecording heard(session.controllerSound, PulseServer::kSpeakersMonitor);
    PulseRecording local(session.hostSound, PulseServer::kSpeakersMonitor);  // the measuring tools' own delay
    // Warm-up: the path is up once a tone arrives.
    {
      PulseTone tone(session.hostSound, PulseServer::kSpeakers, 440);
      Clock::time_point at;
      if (!heard.waitLoud(tone.started(), kLoud, 60000, at)) {
        std::fprintf(stderr, "no sound arrives\n");
        return 1;
      }
    }
    waitQuiet(heard, 10000);
    for (int i = 0; i < rounds; ++i) {
      PulseTone tone(session.hostSound, PulseServer::kSpeakers, 440);
      Clock::time_point at;
      while (tone.started() == Clock::time_point{}) std::this_thread::sleep_for(1ms);
      if (heard.waitLoud(tone.started(), kLoud, 10000, at))
        delays.push_back(std::chrono::duration<double, std::milli>(at - tone.started()).count());
      if (local.waitLoud(tone.started(), kLoud, 10000, at))
        localDelays.push_back(std::chrono::duration<double, std::milli>(at - tone.started()).count());
      std::this_thread::sleep_for(300ms);
      if (i == 0) withSound = cpuLoad(session, 5s);
      // Switching system sound off: time until the controller hears silence.
      const auto off = Clock::now();
      AudioSession::command(*session.host, "SYSTEM 0");
      if (waitQuiet(heard, 10000))
        offTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - off).count());
      AudioSession::command(*session.host, "SYSTEM 1");
    }
  }
  {
    AudioSession session;
    std::string error;
    if (session.start(AUDIO_PEER, ENGINE_PATH, false, false, error)) {
      std::this_thread::sleep_for(2s);
      without = cpuLoad(session, 5s);
    }
  }
  summary("tone start on host -> start at controller", delays);
  summary("tone start on host -> start on host's monitor", localDelays);
  summary("system sound off -> silence at controller", offTimes);
  std::printf("processor time, ms per second: host %.0f with sound, %.0f without; controller %.0f with sound, %.0f "
              "without\n",
              withSound.first, without.first, withSound.second, without.second);
  std::printf("audio path alone: host %.0f, controller %.0f ms per second\n", withSound.first - without.first,
              withSound.second - without.second);
  return 0;
}
