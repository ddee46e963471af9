// Life of the engine's objects through the C interface, both peers in this process: repeated
// open and close stays clean (the sanitizers watch), stale handles are refused, text buffers
// follow the documented rules, the audio modules fail cleanly without a sound server, and a
// closed connection leaves none of its threads behind.
#include "EnginePeer.h"
#include "TestPattern.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

using namespace corvane::test;

namespace {

// Two peers wired to each other directly (the text lines stay the same).
struct Pair {
  EnginePeer a, b;
  bool start() {
    a.onSignal = [this](const std::string& l) { b.handleSignal(l); };
    b.onSignal = [this](const std::string& l) { a.handleSignal(l); };
    return a.create("1") && b.create("2") && a.offer();
  }
};

// Threads of this process whose name is Name.
int threadsNamed(const std::string& Name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == Name) ++count;
  }
  closedir(tasks);
  return count;
}

// The threads (by id) of this process that belong to a connection: GStreamer names them after
// its webrtcbin ("webrtcbin3:pc", "webrtcbin3:ice", cut to the 15 bytes the system keeps).
std::set<std::string> connectionThreads() {
  std::set<std::string> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return ids;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("webrtcbin", 0) == 0) ids.insert(task->d_name);
  }
  closedir(tasks);
  return ids;
}

}  // namespace

// First in the file, so that the process has made no connection before it.
// A closed connection leaves nothing running: its webrtcbin goes, and with it the thread of its
// ICE agent ("webrtcbin<n>:ice"), which only ends when the element is freed.
TEST(EngineLifecycle, AClosedConnectionLeavesNoThreadOfItsOwn) {
  const std::set<std::string> before = connectionThreads();
  std::set<std::string> made;
  {
    Pair p;
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.a.sendWithRetry(0, patternMessage(0, 1, 1000), 60000));
    ASSERT_TRUE(p.b.waitUntil([&] { return p.b.messageCount() == 1; }, 60000));
    for (const std::string& id : connectionThreads())
      if (!before.count(id)) made.insert(id);
    EXPECT_GE(made.size(), 2u) << "each connection runs threads of its own";
    p.b.close();
    p.a.close();
  }
  const auto left = [&] {
    size_t n = 0;
    for (const std::string& id : connectionThreads()) n += made.count(id);
    return n;
  };
  EXPECT_TRUE(waitUntil([&] { return left() == 0; })) << left() << " threads of the closed connections left";
}

TEST(EngineLifecycle, FiftyOpenAndCloseCyclesStayClean) {
  for (int cycle = 0; cycle < 50; ++cycle) {
    Pair p;
    ASSERT_TRUE(p.start()) << "cycle " << cycle;
    // Every fifth cycle goes as far as a message; the others close while connecting.
    if (cycle % 5 == 0) {
      ASSERT_TRUE(p.a.sendWithRetry(0, patternMessage(0, uint32_t(cycle), 60000), 60000)) << "cycle " << cycle;
      ASSERT_TRUE(p.b.waitUntil([&] { return p.b.messageCount() == 1; }, 60000)) << "cycle " << cycle;
    }
    p.b.close();
    p.a.close();
    EXPECT_EQ(p.a.callbacksAfterClose.load(), 0u);
    EXPECT_EQ(p.b.callbacksAfterClose.load(), 0u);
  }
}

TEST(EngineLifecycle, StaleAndWrongHandlesAreRefused) {
  rtc_init();
  rtc_handle factory = rtc_create_factory(0);
  ASSERT_NE(factory, 0u);
  rtc_handle stream = rtc_create_stream(factory, "ARDAMS");
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(rtc_destroy_stream(stream), 0);
  EXPECT_EQ(rtc_destroy_stream(stream), -1) << "a second destroy";
  EXPECT_EQ(rtc_create_peerconnection(stream, 0, nullptr), 0u) << "a stream is not a factory";
  EXPECT_EQ(rtc_create_factory(12345), 0u) << "unknown audio module";
  EXPECT_FALSE(rtc_send_data(factory, reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(rtc_get_buffered_amount(0), -1);
  EXPECT_FALSE(rtc_get_dc_statistics(factory, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(rtc_set_fps(0, 10), -1);
  EXPECT_EQ(rtc_set_monitor(factory, 0), -1);
  EXPECT_FALSE(rtc_get_blackScreen_status(0));
  EXPECT_EQ(rtc_create_source(640, 480, 30, 0, 0, 0), 0u) << "cameras are not captured";
  EXPECT_EQ(rtc_capturer_count(), 0);
  EXPECT_EQ(rtc_destroy_factory(factory), 0);
  EXPECT_EQ(rtc_destroy_factory(factory), -1);
}

TEST(EngineLifecycle, TextsAreCopiedWholeIntoTheCallersBuffers) {
  rtc_handle d = rtc_create_sdp("offer", "v=0\r\n");
  ASSERT_NE(d, 0u);
  EXPECT_EQ(rtc_get_sdpTypeSize(d), 5);
  EXPECT_EQ(rtc_get_sdpSize(d), 5);
  // The transport's way: length + 1 zeroed bytes, the length as size.
  char type[6] = {}, text[6] = {};
  EXPECT_TRUE(rtc_get_sdp_var(d, type, 5, text, 5));
  EXPECT_STREQ(type, "offer");
  EXPECT_STREQ(text, "v=0\r\n");
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(rtc_get_sdp_var(d, small, 4, text, 5)) << "a text that does not fit is not cut";
  char big[16];
  std::memset(big, 'x', sizeof big);
  EXPECT_EQ(rtc_get_sdp(d, big, sizeof big), 5);
  EXPECT_STREQ(big, "v=0\r\n") << "a NUL follows when there is room";

  rtc_handle c = rtc_create_candidate("0", 0, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  ASSERT_NE(c, 0u);
  const int n = rtc_get_CandidateSize(c);
  std::string cand(size_t(n) + 1, '\0'), mid(2, '\0');
  int32_t mline = -1;
  EXPECT_TRUE(rtc_get_candidate_var(c, &mline, mid.data(), 1, cand.data(), n));
  EXPECT_EQ(mline, 0);
  EXPECT_STREQ(mid.c_str(), "0");
  EXPECT_STREQ(cand.c_str(), "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
}

TEST(EngineLifecycle, AudioModulesFailCleanlyWithoutASoundServer) {
  // No sound server: an address where none listens (also keeps libpulse from starting one).
  setenv("PULSE_SERVER", "unix:/nonexistent/corvane-no-sound-server", 1);
  rtc_init();
  for (rtc_handle module : {rtc_create_audio_module(), rtc_create_loopback_audio_module()}) {
    ASSERT_NE(module, 0u);
    EXPECT_NE(rtc_audio_module_init(module), 0);
    EXPECT_NE(rtc_audio_module_init_recording(module), 0);
    EXPECT_NE(rtc_audio_module_start_recording(module), 0);
    EXPECT_EQ(rtc_audio_module_is_recording(module), 0);
    EXPECT_NE(rtc_audio_module_init_playout(module), 0);
    EXPECT_NE(rtc_audio_module_start_playout(module), 0);
    EXPECT_EQ(rtc_audio_module_is_playing(module), 0);
    EXPECT_EQ(rtc_audio_source_count(module), 0);
    char name[256];
    std::memset(name, 'x', sizeof name);
    EXPECT_NE(rtc_audio_source_name(module, name, 0), 0);
    EXPECT_EQ(name[0], '\0');
    rtc_handle factory = rtc_create_factory(module);
    ASSERT_NE(factory, 0u);
    EXPECT_EQ(rtc_create_audiotrack(factory, "ARDAMSa0_mic"), 0u) << "no track without a working module";
    EXPECT_EQ(rtc_destroy_factory(factory), 0);
    EXPECT_EQ(rtc_audio_module_stop_recording(module), 0);
    EXPECT_EQ(rtc_audio_module_terminate(module), 0);
    EXPECT_EQ(rtc_destroy_audio_module(module), 0);
  }
  // Nothing of the sound server's client keeps a thread once none answered.
  EXPECT_EQ(threadsNamed("threaded-ml"), 0);
  unsetenv("PULSE_SERVER");
}
