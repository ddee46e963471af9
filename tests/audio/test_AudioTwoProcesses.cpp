// Sound between two computers: the host's system sound and both microphones travel through
// the real engine library and the sound servers of the two computers.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "AudioSession.h"

namespace {

using corvane::test::AudioSession;
using corvane::test::PulseRecording;
using corvane::test::PulseServer;
using corvane::test::PulseTone;
using corvane::test::soundLevel;
using corvane::test::toneFrequency;

constexpr int kWindowMs = 300;
constexpr int kArrive = 30000;  // generous: sanitizers, a loaded machine

auto toneOf(double hz) {
  return [hz](const std::vector<std::int16_t>& s) {
    return soundLevel(s) > 0.02 && std::fabs(toneFrequency(s) - hz) < 3.0;
  };
}
bool silent(const std::vector<std::int16_t>& s) { return soundLevel(s) < 0.002; }

std::string describe(PulseRecording& r) {
  const auto s = r.last(kWindowMs);
  return "level " + std::to_string(soundLevel(s)) + ", frequency " + std::to_string(toneFrequency(s));
}

// The volume of the controller's playout stream on its sound server ("50%", "100%").
bool setPlayoutVolume(const PulseServer& server, const std::string& volume) {
  std::string list;
  if (!server.pactl({"list", "short", "sink-inputs"}, &list) || list.empty()) return false;
  bool all = true;
  std::istringstream lines(list);
  std::string entry;
  while (std::getline(lines, entry)) {
    const std::string index = entry.substr(0, entry.find_first_of(" \t"));
    all = server.pactl({"set-sink-input-volume", index, volume}) && all;
  }
  return all;
}

TEST(AudioTwoProcesses, HostSoundReachesTheControllerAndItsSwitchesAct) {
  AudioSession session;
  std::string error;
  ASSERT_TRUE(session.start(AUDIO_PEER, ENGINE_PATH, true, false, error)) << error;
  PulseTone tone(session.hostSound, PulseServer::kSpeakers, 440);
  PulseRecording heard(session.controllerSound, PulseServer::kSpeakersMonitor);
  ASSERT_TRUE(tone.ok() && heard.ok());

  EXPECT_TRUE(heard.waitFor(toneOf(440), kWindowMs, kArrive)) << describe(heard);

  // System sound off on the host: the controller hears nothing; on: the tone is back.
  ASSERT_TRUE(AudioSession::command(*session.host, "SYSTEM 0"));
  EXPECT_TRUE(heard.waitFor(silent, kWindowMs, kArrive)) << describe(heard);
  ASSERT_TRUE(AudioSession::command(*session.host, "SYSTEM 1"));
  EXPECT_TRUE(heard.waitFor(toneOf(440), kWindowMs, kArrive)) << describe(heard);

  // The controller mutes what it plays, then plays it again.
  ASSERT_TRUE(AudioSession::command(*session.controller, "MUTE 1"));
  EXPECT_TRUE(heard.waitFor(silent, kWindowMs, kArrive)) << describe(heard) << session.log(false);
  ASSERT_TRUE(AudioSession::command(*session.controller, "MUTE 0"));
  EXPECT_TRUE(heard.waitFor(toneOf(440), kWindowMs, kArrive)) << describe(heard);

  // The playout volume of the controller's sound server scales what it plays.
  // (The tone's full level is about 0.35; wait until the whole window holds it.)
  ASSERT_TRUE(heard.waitFor([](const auto& s) { return soundLevel(s) > 0.25; }, kWindowMs, kArrive)) << describe(heard);
  const double full = soundLevel(heard.last(kWindowMs));
  ASSERT_TRUE(setPlayoutVolume(session.controllerSound, "50%"));
  EXPECT_TRUE(heard.waitFor([&](const auto& s) { return soundLevel(s) > 0.001 && soundLevel(s) < full * 0.5; },
                            kWindowMs, kArrive))
      << describe(heard) << " at full volume " << full;
  ASSERT_TRUE(setPlayoutVolume(session.controllerSound, "100%"));
  EXPECT_TRUE(heard.waitFor([&](const auto& s) { return soundLevel(s) > full * 0.8; }, kWindowMs, kArrive))
      << describe(heard);
}

TEST(AudioTwoProcesses, AVoiceCallCarriesBothMicrophonesAndTheHostSound) {
  AudioSession session;
  std::string error;
  ASSERT_TRUE(session.start(AUDIO_PEER, ENGINE_PATH, true, true, error)) << error;
  PulseRecording atController(session.controllerSound, PulseServer::kSpeakersMonitor);
  PulseRecording atHost(session.hostSound, PulseServer::kSpeakersMonitor);
  ASSERT_TRUE(atController.ok() && atHost.ok());

  {
    PulseTone system(session.hostSound, PulseServer::kSpeakers, 440);
    EXPECT_TRUE(atController.waitFor(toneOf(440), kWindowMs, kArrive)) << describe(atController);
  }
  EXPECT_TRUE(atController.waitFor(silent, kWindowMs, kArrive)) << describe(atController);

  // The controller speaks: the host hears it.
  PulseTone voice(session.controllerSound, PulseServer::kMicrophone, 660);
  EXPECT_TRUE(atHost.waitFor(toneOf(660), kWindowMs, kArrive)) << describe(atHost);

  // The controller ends its side of the call: its microphone no longer reaches the host.
  ASSERT_TRUE(AudioSession::command(*session.controller, "VOICE 0"));
  EXPECT_TRUE(atHost.waitFor(silent, kWindowMs, kArrive)) << describe(atHost);
  ASSERT_TRUE(AudioSession::command(*session.controller, "VOICE 1"));
  EXPECT_TRUE(atHost.waitFor(toneOf(660), kWindowMs, kArrive)) << describe(atHost);
}

}  // namespace
