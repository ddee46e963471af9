// Controllers that watch the same screen at the same quality share one encoder: each connection
// only payloads its frames. Hosts and controllers run in this process, through the library's C
// interface; the encoders are looked at from inside (built from the engine's sources).
#include "EnginePeer.h"
#include "SharedEncoder.h"
#include "VideoSender.h"
#include "WaitFor.h"
#include "XvfbServer.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MovingScreen.h"  // Xlib: after the other headers

namespace {

using corvane::engine::Registry;
using corvane::engine::SharedEncoder;
using corvane::engine::VideoSender;
using corvane::test::EnginePeer;
using corvane::test::waitUntil;
using namespace std::chrono_literals;

// Carries signalling lines between the peers on a thread of its own, never from inside a
// callback of the library.
class Wire {
 public:
  Wire() : thread_([this] { run(); }) {}
  ~Wire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void connect(EnginePeer& a, EnginePeer& b) {
    a.onSignal = [this, &b](const std::string& line) { post(&b, line); };
    b.onSignal = [this, &a](const std::string& line) { post(&a, line); };
  }

 private:
  void post(EnginePeer* to, const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(to, line);
    }
    wake_.notify_all();
  }
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stop_ || !lines_.empty(); });
      if (stop_) return;
      auto [to, line] = lines_.front();
      lines_.pop_front();
      lock.unlock();
      to->handleSignal(line);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<EnginePeer*, std::string>> lines_;
  bool stop_ = false;
  std::thread thread_;
};

// Key frames leaving an encoder, by their place among its frames.
struct KeyFrameLog {
  std::mutex mutex;
  uint64_t frames = 0;
  std::vector<uint64_t> keys;
  static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<KeyFrameLog*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->frames;
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) self->keys.push_back(self->frames);
    return GST_PAD_PROBE_OK;
  }
  uint64_t framesSoFar() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  // The place of the first key frame after frame `after` (0: none yet).
  uint64_t firstKeyAfter(uint64_t after) {
    std::lock_guard<std::mutex> lock(mutex);
    for (uint64_t k : keys)
      if (k > after) return k;
    return 0;
  }
};

class SharedEncoderTest : public ::testing::Test {
 protected:
  static constexpr int kControllers = 3;

  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    xvfb_.exportDisplay();
    for (int k = 0; k < kControllers; ++k) {
      hosts_[k] = std::make_unique<EnginePeer>();
      controllers_[k] = std::make_unique<EnginePeer>();
      wire_.connect(*hosts_[k], *controllers_[k]);
      ASSERT_TRUE(hosts_[k]->create("111" + std::to_string(k)));
      ASSERT_TRUE(controllers_[k]->create("222" + std::to_string(k)));
    }
    // One capture, as the transport shares its local track among its peers.
    ASSERT_TRUE(hosts_[0]->addScreen(30));
    for (int k = 1; k < kControllers; ++k) ASSERT_TRUE(hosts_[k]->addSharedScreen(*hosts_[0]));
  }

  void TearDown() override {
    for (int k = kControllers - 1; k >= 0; --k) {
      if (controllers_[k]) controllers_[k]->close();
      if (hosts_[k]) hosts_[k]->close();
    }
    EXPECT_TRUE(waitUntil([] { return SharedEncoder::running() == 0; })) << "an encoder outlived its connections";
  }

  // Connects host k to its controller and waits for its first picture.
  void connect(int k) {
    ASSERT_TRUE(hosts_[k]->offer());
    ASSERT_TRUE(waitUntil([&] { return controllers_[k]->frames > 0; }, 120s)) << "controller " << k << " got no picture";
  }

  std::shared_ptr<VideoSender> sender(int k) { return Registry::instance().get<VideoSender>(hosts_[k]->sender()); }

  // Waits until controller k has decoded `more` further pictures.
  ::testing::AssertionResult picturesGoOn(int k, uint64_t more = 5) {
    const uint64_t from = controllers_[k]->frames;
    if (waitUntil([&] { return controllers_[k]->frames >= from + more; }, 120s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "controller " << k << " stopped at " << controllers_[k]->frames.load();
  }

  // Keeps the screen changing: a still screen sends frames only when a picture is asked for.
  void keepMoving() {
    moving_ = std::make_unique<corvane::test::MovingScreen>();
    ASSERT_TRUE(moving_->ok());
  }

  corvane::test::XvfbServer xvfb_{320, 240};
  std::unique_ptr<corvane::test::MovingScreen> moving_;  // stopped after the connections
  KeyFrameLog keys_;  // outlives the encoders it looks at (stopped in TearDown)
  Wire wire_;
  std::unique_ptr<EnginePeer> hosts_[kControllers], controllers_[kControllers];
};

TEST_F(SharedEncoderTest, TwoControllersShareOneEncoderAndBothRecoverAfterAKeyFrameRequest) {
  keepMoving();
  connect(0);
  auto encoder = sender(0)->encoder();
  ASSERT_TRUE(encoder);
  KeyFrameLog& keys = keys_;
  GstElement* enc = gst_bin_get_by_name(GST_BIN(encoder->pipeline()), "enc");
  ASSERT_TRUE(enc);
  GstPad* encOut = gst_element_get_static_pad(enc, "src");
  gst_pad_add_probe(encOut, GST_PAD_PROBE_TYPE_BUFFER, &KeyFrameLog::probe, &keys, nullptr);
  gst_object_unref(encOut);
  gst_object_unref(enc);

  // The second controller joins the running encoder: its picture starts at a key frame made for
  // it, not at the encoder's next periodic one (300 frames apart).
  const uint64_t joinedAt = keys.framesSoFar();
  connect(1);
  EXPECT_EQ(sender(1)->encoder(), encoder);
  EXPECT_EQ(SharedEncoder::running(), 1u);
  EXPECT_EQ(encoder->branchCount(), 2u);
  const uint64_t joinKey = keys.firstKeyAfter(joinedAt);
  ASSERT_NE(joinKey, 0u);
  EXPECT_LT(joinKey, joinedAt + 150) << "no key frame was asked for the joining controller";

  // A key-frame request of one connection (webrtcbin hands a PLI of its peer upstream like this)
  // makes the one encoder send a key frame to both, and both pictures go on from it.
  const uint64_t sent0 = sender(0)->keyFramesSent, sent1 = sender(1)->keyFramesSent;
  const uint64_t askedAt = keys.framesSoFar();
  ASSERT_TRUE(gst_pad_push_event(sender(1)->webrtcPad,
                                 gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0)));
  EXPECT_TRUE(waitUntil([&] { return sender(0)->keyFramesSent > sent0 && sender(1)->keyFramesSent > sent1; }, 120s))
      << "no key frame reached both connections";
  // Under load the join key may still have been on its way to the connections when the counts
  // above were taken: wait for the encoder's own answer to the request as well.
  EXPECT_TRUE(waitUntil([&] { return keys.firstKeyAfter(askedAt) != 0; }, 120s)) << "the encoder made no key frame";
  const uint64_t askedKey = keys.firstKeyAfter(askedAt);
  ASSERT_NE(askedKey, 0u);
  EXPECT_LT(askedKey, askedAt + 150) << "the request did not reach the encoder";
  EXPECT_TRUE(picturesGoOn(0));
  EXPECT_TRUE(picturesGoOn(1));
  EXPECT_EQ(SharedEncoder::running(), 1u);
}

TEST_F(SharedEncoderTest, AnotherQualityGetsItsOwnEncoderAndLeavingDisturbsNoOther) {
  keepMoving();
  for (int k = 0; k < kControllers; ++k) connect(k);
  EXPECT_EQ(SharedEncoder::running(), 1u);

  // The third controller asks for another quality: an encoder of its own, the others keep theirs.
  ASSERT_EQ(rtc_set_video_bitrate(hosts_[2]->sender(), 100000, 400000, 10), 0);
  EXPECT_EQ(SharedEncoder::running(), 2u);
  EXPECT_NE(sender(2)->encoder(), sender(0)->encoder());
  EXPECT_EQ(sender(1)->encoder(), sender(0)->encoder());
  EXPECT_EQ(sender(0)->encoder()->branchCount(), 2u);
  EXPECT_TRUE(picturesGoOn(2)) << "the picture of the new encoder";
  EXPECT_TRUE(picturesGoOn(0));

  // The connection whose stream owns the capture leaves: the controller that shared its
  // encoder keeps its picture.
  auto shared = sender(1)->encoder();
  hosts_[0]->close();
  EXPECT_EQ(shared->branchCount(), 1u);
  EXPECT_EQ(SharedEncoder::running(), 2u);
  EXPECT_TRUE(picturesGoOn(1));
  EXPECT_TRUE(picturesGoOn(2));

  // The last connection of an encoder stops it.
  hosts_[1]->close();
  EXPECT_TRUE(waitUntil([] { return SharedEncoder::running() == 1; }));
  EXPECT_TRUE(picturesGoOn(2));
}

// A still screen is encoded only when a picture is needed: the first controller gets one once
// its connection is up (frames sent before that never arrive), and one that joins later gets a
// whole picture of the unchanged screen too (a controller counts only the frames it decoded).
TEST_F(SharedEncoderTest, OnAStillScreenEveryControllerGetsAWholePicture) {
  connect(0);
  auto encoder = sender(0)->encoder();
  ASSERT_TRUE(encoder);
  const uint64_t keys = encoder->keyFrames;
  connect(1);
  EXPECT_EQ(sender(1)->encoder(), encoder);
  EXPECT_GT(encoder->keyFrames, keys) << "the joining controller's picture is a key frame";
  EXPECT_GE(sender(1)->keyFramesSent, 1u);
}

}  // namespace
