// What a connection needs before its first picture is made ready ahead: the codec a description
// names picks the decoder branch whose plugins are loaded while ICE and DTLS run, and the
// preloading thread loads what it is given.
#include "EngineCore.h"
#include "SdpHelpers.h"
#include "WaitFor.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using namespace corvane::engine;

namespace {

std::string description(const std::string& media) {
  return "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + media;
}

bool loaded(const char* factory) {
  GstElementFactory* f = gst_element_factory_find(factory);
  if (!f) return false;
  GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(f));
  const bool is = plugin && gst_plugin_is_loaded(plugin);
  if (plugin) gst_object_unref(plugin);
  gst_object_unref(f);
  return is;
}

}  // namespace

TEST(Preload, FirstVideoCodecOfADescription) {
  struct Case {
    const char* name;
    std::string media;
    const char* codec;
  };
  const Case cases[] = {
      {"the first format counts", "m=video 9 UDP/TLS/RTP/SAVPF 102 96\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\n",
       "H264"},
      {"formats it does not handle are passed over",
       "m=video 9 UDP/TLS/RTP/SAVPF 100 98\r\na=rtpmap:100 AV1/90000\r\na=rtpmap:98 VP9/90000\r\n", "VP9"},
      {"audio and data sections are not video",
       "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 OPUS/48000/2\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
       "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 vp8/90000\r\n",
       "VP8"},
      {"no video section", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", ""},
      {"a video section without a codec of ours", "m=video 9 UDP/TLS/RTP/SAVPF 100\r\na=rtpmap:100 AV1/90000\r\n", ""},
  };
  for (const Case& c : cases) {
    GstSDPMessage* sdp = parseSdp(description(c.media));
    ASSERT_NE(sdp, nullptr) << c.name;
    EXPECT_EQ(firstVideoCodec(sdp), c.codec) << c.name;
    gst_sdp_message_free(sdp);
  }
  EXPECT_EQ(firstVideoCodec(nullptr), "");
}

TEST(Preload, DecoderBranchOfEachCodec) {
  // The same elements as the branch the connection builds for the codec's packets.
  EXPECT_EQ(decoderFactories("H264"),
            (std::vector<std::string>{"rtph264depay", "h264parse", "avdec_h264", "videoconvert", "appsink"}));
  EXPECT_EQ(decoderFactories("VP8"), (std::vector<std::string>{"rtpvp8depay", "vp8dec", "videoconvert", "appsink"}));
  EXPECT_EQ(decoderFactories("VP9"), (std::vector<std::string>{"rtpvp9depay", "vp9dec", "videoconvert", "appsink"}));
  EXPECT_TRUE(decoderFactories("").empty());
  EXPECT_TRUE(decoderFactories("AV1").empty());
}

TEST(Preload, LoadsThePluginsItIsGiven) {
  ASSERT_TRUE(ensureGstreamer());
  ASSERT_FALSE(loaded("vp8dec")) << "loaded before it was asked for";
  // An unknown name does not stop the ones after it.
  preload({"no-such-element", "vp8dec"});
  EXPECT_TRUE(corvane::test::waitUntil([] { return loaded("vp8dec"); }));
  // Asked again (as every answer of the process asks): nothing new to do, nothing breaks.
  preload({"vp8dec"}, true);
  EXPECT_TRUE(loaded("vp8dec"));
}

namespace {
void sentinelHandler(int) {}
}  // namespace

TEST(Preload, PluginsLoadWithoutTouchingTheProcesssFatalSignalHandler) {
  // The program's own handler writes the fatal-signal line; GStreamer's plugin loader must not
  // stand in for it, even for the moment a plugin loads.
  struct sigaction mine {};
  mine.sa_handler = sentinelHandler;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGSEGV, &mine, &before), 0);
  ASSERT_TRUE(ensureGstreamer());
  EXPECT_FALSE(gst_segtrap_is_enabled());
  ASSERT_FALSE(loaded("avdec_h264")) << "loaded before it was asked for";
  std::atomic<bool> stop{false};
  std::atomic<int> replaced{0};
  std::thread watcher([&] {
    while (!stop.load()) {
      struct sigaction now {};
      ::sigaction(SIGSEGV, nullptr, &now);
      if (now.sa_handler != sentinelHandler) ++replaced;
    }
  });
  preload({"avdec_h264", "h264parse", "rtph264depay"});
  EXPECT_TRUE(corvane::test::waitUntil([] { return loaded("avdec_h264") && loaded("h264parse") && loaded("rtph264depay"); }));
  stop = true;
  watcher.join();
  EXPECT_EQ(replaced.load(), 0);
  ::sigaction(SIGSEGV, &before, nullptr);
}
