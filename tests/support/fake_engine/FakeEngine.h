#pragma once
// An engine library that runs in the test's process: every export records its call, hands
// out numbered handles and keeps the callback records it was given, so a test can play the
// library's side (deliver messages, report states, render frames). Every export takes its type
// from the engine's C header. Built as a shared library of a given major version that a test
// links and the component binds by its path (both reach the same loaded copy); the binding
// tests build copies that hide chosen exports (corvane_fake_engine_library).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CorvaneKOLT.h"

namespace fake_engine {

struct Channel {
  rtc_handle handle = 0;
  rtc_handle pc = 0;
  std::string label;
  DCCallback* observer = nullptr;
  int priority = -1;
  bool closed = false;
};

struct Sent {
  rtc_handle channel = 0;
  std::string bytes;
  bool byteExport = false;  // rtc_send_dataByte (or rtc_send_tagged), else rtc_send_data
  bool tagged = false;      // rtc_send_tagged: bytes is the tag followed by the data
  std::size_t tagLength = 0;
};

// What the library answers; tests change it before the calls.
struct Config {
  std::int32_t capturerCount = 0;
  std::int32_t audioInitResult = 0;
  bool sendResult = true;
  std::int32_t destroyStreamResult = 0;
  std::int32_t setMonitorResult = 0;
  std::int32_t setFpsResult = 0;
  std::int32_t isPlaying = 0;
  bool remoteStreamHasAudio = true;
  bool createAudioModules = true;
  int32_t blackScreenResult = 0;
  int64_t bufferedAmount = 77;  // a refusal (non-zero) leaves the privacy screen off
  // Runs inside rtc_destroy_factory (with its factory), where the library waits for the
  // connections still ending.
  std::function<void(rtc_handle)> factoryEnd;
};

void Reset();
Config& Settings();
// What rtc_get_far_side_silence answers for the connection pc from now on (0 until set); safe
// while the component asks on its threads.
void SetFarSideSilence(rtc_handle pc, int64_t Ms);
// Every call as "name(arg,arg,...)" in order.
std::vector<std::string> Calls();
// The calls of one export.
std::vector<std::string> CallsOf(const std::string& name);
int Count(const std::string& name);

std::vector<Channel> Channels();
std::vector<Sent> SentMessages();
PeerConnectionCallback* Observer(rtc_handle pc);
VideoRendererCallback* Renderer(rtc_handle track);
// Handles of the last objects made by the exports of this name.
rtc_handle LastHandle(const std::string& name);

// Objects a test hands to the component as if the library had made them.
rtc_handle MakeDescription(const std::string& type, const std::string& text);
rtc_handle MakeCandidate(const std::string& mid, int mline, const std::string& text);
rtc_handle MakeRemoteStream();

// The library's side: deliver one message on a channel (through its observer).
void Deliver(rtc_handle channel, const std::string& bytes);

}  // namespace fake_engine
