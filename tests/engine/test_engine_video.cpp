// The screen of an X display streamed from one process to another through the engine library:
// each codec reaches the remote renderer at the screen's size, bit rates change while running,
// statistics carry the engine's frame counts.
#include "EngineFixture.h"
#include "WaitFor.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "MovingScreen.h"  // Xlib: after the other headers

using namespace corvane::test;

namespace {

struct Frames {
  uint64_t count = 0;
  int width = 0, height = 0;
};

Frames remoteFrames(PeerProcess& p) {
  p.send("FRAMES?");
  std::string line;
  Frames f;
  if (!p.waitLine("FRAMES ", line, 5000)) return f;
  std::istringstream in(line.substr(7));
  in >> f.count >> f.width >> f.height;
  return f;
}

std::string stat(const std::vector<EnginePeer::StatValue>& stats, const std::string& id, const std::string& key) {
  for (auto& s : stats)
    if (s.id == id && s.key == key) return s.value;
  return {};
}

class EngineVideo : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(EngineVideo, ScreenReachesTheRemoteRendererAtItsSize) {
  XvfbServer xvfb(1280, 720);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  MovingScreen moving;  // the capture reads the screen only when it changed
  ASSERT_TRUE(moving.ok());
  EngineConnection c(GetParam());
  ASSERT_TRUE(c.start(true, 30));

  // First frame (generous bound: sanitizers and a loaded machine slow encoding down).
  Frames f;
  ASSERT_TRUE(waitUntil([&] { return (f = remoteFrames(*c.remote)).count > 0; }, 120s)) << "no frame arrived";
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.height, 720);
  // Frames keep coming, however long a loaded machine takes. 60 frames at 30 per second take
  // about two seconds; on a loaded machine the receiver stalls and then hands over the frames
  // it held in a burst (measured: 60 frames in 1.1 s), so only a rate far above the requested
  // one (a capture without its limit) is caught: 60 frames in less than half a second.
  Frames g;
  ASSERT_TRUE(waitUntil([&] { return (g = remoteFrames(*c.remote)).count >= f.count + 10; }, 120s))
      << "frames stopped after " << g.count;
  const uint64_t from = g.count;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return (g = remoteFrames(*c.remote)).count >= from + 60; }, 120s))
      << "frames stopped after " << g.count;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  std::cout << GetParam() << ": 60 frames in " << took.count() << " s\n";
  EXPECT_GE(took, 500ms) << "far above the requested rate";

  auto stats = c.local->stats(60000);
  EXPECT_EQ(stat(stats, "engine-video-sender", "codec"), GetParam());
  EXPECT_NE(stat(stats, "engine-video-sender", "framesSent"), "0");
  bool outbound = false;
  for (auto& s : stats)
    if (s.type == "outbound-rtp") outbound = true;
  EXPECT_TRUE(outbound) << "RTP figures of webrtcbin";

  // A new bit-rate limit reaches the encoder while it runs.
  ASSERT_EQ(rtc_set_video_bitrate(c.local->sender(), 100000, 300000, 10), 0);
  stats = c.local->stats(60000);
  EXPECT_EQ(stat(stats, "engine-video-sender", "targetBitrate"), "300000");
  ASSERT_EQ(rtc_set_video_bitrate(c.local->sender(), 0, 1500000, 0), 0);
  stats = c.local->stats(60000);
  EXPECT_EQ(stat(stats, "engine-video-sender", "targetBitrate"), "1500000");
  EXPECT_EQ(rtc_set_video_bitrate(c.local->pc(), 0, 1, 0), -1) << "a connection is not a sender";
}

INSTANTIATE_TEST_SUITE_P(Codecs, EngineVideo, ::testing::Values("VP8", "VP9", "H264"));
