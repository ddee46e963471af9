// The client component's sound switches against the fake engine library: switching the
// system sound or the microphone off silences the track that the peers already have and stops
// its recording; switching it on again brings back that same track.

#include <gtest/gtest.h>

#include <algorithm>

#include "FakeEngine.h"
#include "WebrtcClientVcl.h"

namespace {

// Builds the text of one engine call as the fake's log is expected to spell it:
// call("rtc_track_setstate", 7, 0) gives "rtc_track_setstate(7,0)". The tests compare these
// strings whole, so a space or a changed argument order here would break each match.
std::string call(const char* name, TRtcHandle a, long long b) {
  return std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}
std::string call(const char* name, TRtcHandle a) { return std::string(name) + "(" + std::to_string(a) + ")"; }

// How often this very call was made.
long made(const std::string& Call) {
  const auto all = fake_engine::Calls();
  return std::count(all.begin(), all.end(), Call);
}

// The calls of the switch-related exports, in order.
std::vector<std::string> switchCalls() {
  std::vector<std::string> out;
  // rfind with position 0 can only match at the start, so this is a prefix test. Calls of other
  // exports are dropped, which lets the tests compare the whole list without depending on
  // unrelated engine traffic.
  for (const auto& c : fake_engine::Calls())
    if (c.rfind("rtc_track_setstate", 0) == 0 || c.rfind("rtc_audio_module_", 0) == 0 ||
        c.rfind("rtc_create_audiotrack", 0) == 0 || c.rfind("rtc_add_audiotrack", 0) == 0)
      out.push_back(c);
  return out;
}

// Each test gets a client of its own on an emptied call log. A failed ASSERT in SetUp skips the
// test body, so the tests can use the client without checking it.
class AudioSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_engine::Reset();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
    client->SetActive(true);
    client->SetCameraId(999);
  }
  void TearDown() override { client.reset(); }
  std::shared_ptr<TWebRtcClientVcl> client;
};

// One sound switch as a row of callables, so the same test body runs for both sounds. The client
// is passed in on each call; the row keeps no state. The track getter gives 0 while the switch is
// off.
struct Switch {
  const char* name;
  std::function<void(TWebRtcClientVcl&, bool)> set;
  std::function<TRtcHandle(TWebRtcClientVcl&)> track;
  std::function<TRtcHandle(TWebRtcClientVcl&)> module;
};

std::vector<Switch> switches() {
  return {{"system sound",
           [](TWebRtcClientVcl& c, bool on) { on ? c.EnableSystemAudio() : c.DisableSystemAudio(); },
           [](TWebRtcClientVcl& c) { return c.LocalSystemAudioTrack(); },
           [](TWebRtcClientVcl& c) { return c.SystemAudioModule(); }},
          {"voice call", [](TWebRtcClientVcl& c, bool on) { c.SetVoiceCallActive(on); },
           [](TWebRtcClientVcl& c) { return c.LocalAudioTrack(); },
           [](TWebRtcClientVcl& c) { return c.MicrophoneAudioModule(); }}};
}

TEST_F(AudioSwitches, OffSilencesTheSentTrackAndOnBringsItBack) {
  for (const auto& s : switches()) {
    SCOPED_TRACE(s.name);
    s.set(*client, true);
    client->StartStreaming();
    // Both handles are read while the switch is on, because the track getter returns 0 after
    // switching off.
    const TRtcHandle track = s.track(*client);
    const TRtcHandle module = s.module(*client);
    ASSERT_NE(track, 0u);
    ASSERT_NE(module, 0u);

    fake_engine::Reset();
    s.set(*client, false);
    // The whole list is compared, so order counts and an extra call fails too. With track 7 and
    // module 9 it must be rtc_track_setstate(7,0), then rtc_audio_module_stop_recording(9).
    EXPECT_EQ(switchCalls(), (std::vector<std::string>{call("rtc_track_setstate", track, 0),
                                                       call("rtc_audio_module_stop_recording", module)}));
    EXPECT_EQ(s.track(*client), 0u);

    // On again: the same track, which the peers already receive; no second track.
    fake_engine::Reset();
    s.set(*client, true);
    // Recording runs before the track is enabled, the reverse of switching off. A create or add
    // call in the list would mean a second track.
    EXPECT_EQ(switchCalls(), (std::vector<std::string>{call("rtc_audio_module_init_recording", module),
                                                       call("rtc_audio_module_start_recording", module),
                                                       call("rtc_track_setstate", track, 1)}));
    EXPECT_EQ(s.track(*client), track);
    // Leaves this sound off, so the next pass starts the stream with only its own switch on.
    s.set(*client, false);
  }
}

TEST_F(AudioSwitches, OnWhileStreamingWithoutATrackRecordsAndAddsOne) {
  client->StartStreaming();
  fake_engine::Reset();
  client->EnableSystemAudio();
  const auto calls = switchCalls();
  // Fatal, because the lines below index the list up to 3.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], call("rtc_audio_module_init_recording", client->SystemAudioModule()));
  EXPECT_EQ(calls[1], call("rtc_audio_module_start_recording", client->SystemAudioModule()));
  EXPECT_NE(calls[2].find("ARDAMSa0_system"), std::string::npos);
  EXPECT_EQ(calls[3].rfind("rtc_add_audiotrack", 0), 0u);
  EXPECT_NE(client->LocalSystemAudioTrack(), 0u);
}

TEST_F(AudioSwitches, ANewStreamForgetsTracksSwitchedOff) {
  client->EnableSystemAudio();
  client->StartStreaming();
  const TRtcHandle old = client->LocalSystemAudioTrack();
  client->DisableSystemAudio();
  client->StartStreaming();
  // Drops the first track's creation from the log, so the count of 1 below covers only the new
  // track.
  fake_engine::Reset();
  client->EnableSystemAudio();
  EXPECT_NE(client->LocalSystemAudioTrack(), 0u);
  EXPECT_NE(client->LocalSystemAudioTrack(), old);
  EXPECT_EQ(fake_engine::Count("rtc_create_audiotrack"), 1);
  for (const auto& c : fake_engine::CallsOf("rtc_track_setstate")) EXPECT_EQ(c.find(std::to_string(old)), std::string::npos);
}

// The end of the stream (the last controller gone) ends the recording of every sound switched
// on; the switches stay on, and the next stream records again.
TEST_F(AudioSwitches, TheEndOfTheStreamStopsTheRecordingAndTheNextStreamRecordsAgain) {
  for (const auto& s : switches()) s.set(*client, true);
  client->StartStreaming();
  fake_engine::Reset();
  client->StopStreaming();
  for (const auto& s : switches()) {
    SCOPED_TRACE(s.name);
    const TRtcHandle module = s.module(*client);
    ASSERT_NE(module, 0u);
    // Counts single calls instead of comparing a list, so the order in which the two sounds stop
    // is left open.
    EXPECT_EQ(made(call("rtc_audio_module_stop_recording", module)), 1);
  }
  EXPECT_TRUE(client->SystemAudioEnabled());
  EXPECT_TRUE(client->VoiceCallActive());

  fake_engine::Reset();
  client->StartStreaming();
  for (const auto& s : switches()) {
    SCOPED_TRACE(s.name);
    // The module is asked for again after the restart, so the test does not demand the same handle
    // as before.
    EXPECT_EQ(made(call("rtc_audio_module_start_recording", s.module(*client))), 1);
    EXPECT_NE(s.track(*client), 0u);
  }
}

TEST_F(AudioSwitches, SwitchingWhileNotStreamingOnlyRemembers) {
  fake_engine::Reset();
  client->EnableSystemAudio();
  client->SetVoiceCallActive(true);
  EXPECT_TRUE(switchCalls().empty());
  EXPECT_TRUE(client->SystemAudioEnabled());
  EXPECT_TRUE(client->VoiceCallActive());
}

}  // namespace
