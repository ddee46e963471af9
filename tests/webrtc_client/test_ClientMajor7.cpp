// The client component on an engine library older than major 8: video only, no audio.

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "TempRoot.h"
#include "WebrtcClientVcl.h"

namespace {

class Major7 : public ::testing::Test {
 protected:
  // The fake is reset before the client is built, so the calls made while the client binds the
  // library count towards the test's expectations.
  void SetUp() override {
    fake_engine::Reset();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
  }
  // Declared before the client, so it is destroyed after it.
  corvane::test::TempRoot root;
  std::shared_ptr<TWebRtcClientVcl> client;
};

TEST_F(Major7, NoAudioModulesAndOneFactoryWithoutModule) {
  EXPECT_EQ(fake_engine::Count("rtc_create_audio_module"), 0);
  EXPECT_EQ(fake_engine::Count("rtc_create_loopback_audio_module"), 0);
  client->SetActive(true);
  // Comparing the whole list checks two things at once: a single factory was created, and its
  // argument was 0.
  EXPECT_EQ(fake_engine::CallsOf("rtc_create_factory"), std::vector<std::string>{"rtc_create_factory(0)"});
  EXPECT_EQ(client->GetAudioSourceCount(), 0);
  EXPECT_TRUE(client->GetAudioSourceName(0).isEmpty());
}

TEST_F(Major7, StreamingIsVideoOnlyAndRemoteAudioIsLeftAlone) {
  client->SetActive(true);
  client->SetCameraId(999);
  // Both kinds of audio are asked for before streaming starts, so the zero count of audio tracks
  // below shows that the requests had no effect.
  client->SetSystemAudioEnabled(true);
  client->SetVoiceCallActive(true);
  client->StartStreaming();
  EXPECT_NE(client->LocalVideoTrack(), 0u);
  EXPECT_EQ(fake_engine::Count("rtc_create_audiotrack"), 0);

  TPeerValues values;
  auto peer = client->AddPeer(QStringLiteral("P"), 0, false, values);
  auto* observer = fake_engine::Observer(peer->GetPc());
  bool added = false;
  client->OnAddRemoteStream.Set([&](const TPeerSender&) { added = true; });
  // The test plays the engine here and raises the callback itself; the handler has to be set by
  // then.
  observer->add_stream(observer->arg, fake_engine::MakeRemoteStream());
  EXPECT_TRUE(added);
  EXPECT_NE(peer->GetRemoteVideoTrack(), 0u);
  EXPECT_EQ(peer->GetRemoteAudioTrack(), 0u);
  // With no remote audio track to act on, the request changes neither the reported mute state nor
  // any track.
  client->MuteRemoteSystemAudio(true);
  EXPECT_FALSE(client->RemoteAudioMuted());
  EXPECT_EQ(fake_engine::Count("rtc_track_setstate"), 0);
}

}  // namespace
