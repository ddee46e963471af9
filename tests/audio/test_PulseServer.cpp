// The sound fixture itself: the tone and level measures, and a server of its own that carries
// a played tone to the monitor of the sink it is played into, and nowhere else.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>

#include "PulseServer.h"

namespace {

using namespace corvane::test;

// Builds sine tones of known pitch and strength, checks the two sound measures against them, then
// relies on those measures to judge what real sound servers carry. The server tests play a
// PulseTone into a sink and listen with PulseRecording on a monitor. Silence elsewhere is checked
// only after the tone has been heard where it belongs, since silence read too early would prove
// nothing. Inner blocks end a tone or a server, so that the lines after them can check what is
// left.
std::vector<std::int16_t> sine(double hz, double amplitude, int ms, double noise = 0) {
  std::vector<std::int16_t> s(size_t(PulseRecording::kRate) * size_t(ms) / 1000);
  unsigned seed = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    // The seed starts at 1 on each call and unsigned overflow wraps, so the noise is the same in
    // every run.
    seed = seed * 1103515245u + 12345u;
    const double n = noise * ((double((seed >> 16) & 0x7fff) / 16383.5) - 1.0);
    // amplitude + noise must not exceed 1, or the rounded value can leave the 16-bit range; the
    // noisy case peaks at 0.5 + 0.01.
    s[i] = std::int16_t(std::lround(32767.0 * (amplitude * std::sin(2 * M_PI * hz * double(i) / PulseRecording::kRate) + n)));
  }
  return s;
}

TEST(PulseFixture, MeasuresToneAndLevel) {
  struct Case {
    double hz, amplitude, noise, expectHz;
  } cases[] = {{440, 0.5, 0, 440}, {660, 0.1, 0, 660}, {437.5, 0.5, 0.01, 437.5}, {440, 0, 0, 0}};
  for (const auto& c : cases) {
    const auto s = sine(c.hz, c.amplitude, 300, c.noise);
    EXPECT_NEAR(toneFrequency(s), c.expectHz, 0.5) << c.hz << " Hz at " << c.amplitude;
    // The level is a root mean square: a sine of amplitude 0.5 gives 0.5 / 1.414 = 0.354.
    EXPECT_NEAR(soundLevel(s), c.amplitude / std::sqrt(2.0), 0.01) << c.hz << " Hz at " << c.amplitude;
  }
  EXPECT_EQ(toneFrequency({}), 0);
  EXPECT_EQ(soundLevel({}), 0);
}

TEST(PulseFixture, AServerCarriesAToneToItsMonitorOnly) {
  PulseServer server;
  ASSERT_TRUE(server.ok());
  std::string defaults;
  ASSERT_TRUE(server.pactl({"info"}, &defaults));
  EXPECT_NE(defaults.find("Default Sink: speakers"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("Default Source: microphone.monitor"), std::string::npos) << defaults;

  PulseRecording speakers(server, PulseServer::kSpeakersMonitor);
  PulseRecording microphone(server, PulseServer::kMicrophoneMonitor);
  {
    PulseTone tone(server, PulseServer::kMicrophone, 660);
    ASSERT_TRUE(tone.ok());
    EXPECT_TRUE(microphone.waitFor([](const auto& s) { return std::fabs(toneFrequency(s) - 660) < 1; }, 300, 20000))
        << toneFrequency(microphone.last(300));
    EXPECT_LT(soundLevel(speakers.last(300)), 0.001);
  }
  EXPECT_TRUE(microphone.waitFor([](const auto& s) { return soundLevel(s) < 0.001; }, 300, 20000));
}

TEST(PulseFixture, TwoServersAreTwoComputers) {
  PulseServer a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.address(), b.address());
  PulseRecording atB(b, PulseServer::kSpeakersMonitor);
  PulseTone tone(a, PulseServer::kSpeakers, 440);
  PulseRecording atA(a, PulseServer::kSpeakersMonitor);
  EXPECT_TRUE(atA.waitFor([](const auto& s) { return std::fabs(toneFrequency(s) - 440) < 1; }, 300, 20000));
  EXPECT_LT(soundLevel(atB.last(300)), 0.001);
}

TEST(PulseFixture, StoppingLeavesNoServer) {
  pid_t pid = -1;
  std::string folder;
  {
    PulseServer server;
    ASSERT_TRUE(server.ok());
    folder = server.folder();
    pid = server.pid();
    std::string out;
    ASSERT_TRUE(server.pactl({"info"}, &out));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that nobody has
  // waited for still exists, so stopping must also reap it.
  EXPECT_NE(::kill(pid, 0), 0) << "the server process is still there";
}

}  // namespace
