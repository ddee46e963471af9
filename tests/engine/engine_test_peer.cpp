// The far side of the engine tests: a second process that answers offers through the engine
// library, reports what arrives and sends on request. Lines on standard input and output:
//   in:  SDP/ICE lines, "SEND <channel> <size> <count>", "STREAM <channel>", "STOP",
//        "FRAMES?", "OFFER", "SCREEN <fps> [bit/s]" (stream the screen: add it and make the offer),
//        "BLAST <channel> <size> <count>" (one message sent count times, flow controlled),
//        "COUNT" (from now on only count what arrives), "COUNTED?", "CLOSE <channel>",
//        "WATCH <x> <y> <rrggbb>" (say "SHOWN" at the first frame from now on whose pixel at x, y
//        has that colour, within 48 a channel), "QUIT"
//   out: SDP/ICE lines, "READY", "RECV <channel> <length> <hash>", "SENT <channel> <count>",
//        "FRAMES <count> <width> <height>", "FIRSTFRAME", "COUNTED <messages> <bytes>", "CLOSED <channel>",
//        "WATCHING", "SHOWN"
// With a second argument of 2 to 4 it drives that many connections that stream one screen
// capture (a host with several controllers): signalling lines in and out start with "@<k> " for
// connection k, and it takes "SCREEN <fps> [bit/s]" and "QUIT" only.
// "SCREEN <fps> <bit/s>" holds the encoders at that bit rate (start, least and most).
// "PREVIEW" before "SCREEN" sets a local preview on the screen's track as the host program does.
#include "EnginePeer.h"
#include "TestPattern.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using corvane::test::EnginePeer;

namespace {
std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace

// Connections sharing one screen capture; see the head of the file.
int runSharedCapture(const std::string& id, int count) {
  std::vector<EnginePeer> peers(count);
  for (int k = 0; k < count; ++k) {
    const std::string prefix = "@" + std::to_string(k) + " ";
    peers[k].onSignal = [prefix](const std::string& line) { say(prefix + line); };
    peers[k].keepMessages = false;
    if (!peers[k].create(id + std::to_string(k))) {
      say("ERROR create");
      return 1;
    }
  }
  say("READY");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.size() > 3 && line[0] == '@' && line[1] >= '0' && line[1] < '0' + count && line[2] == ' ') {
      peers[line[1] - '0'].handleSignal(line.substr(3));
      continue;
    }
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "SCREEN") {
      int fps = 30, bps = 0;
      in >> fps >> bps;
      bool ok = peers[0].addScreen(fps);
      for (int k = 1; k < count && ok; ++k) ok = peers[k].addSharedScreen(peers[0]);
      for (int k = 0; k < count && ok; ++k) ok = peers[k].offer(bps);
      say(ok ? "OFFERED" : "ERROR screen");
    } else if (word == "QUIT") {
      break;
    }
  }
  for (int k = count - 1; k >= 0; --k) peers[k].close();
  return 0;
}

int main(int argc, char** argv) {
  const std::string id = argc > 1 ? argv[1] : "222";
  const int connections = argc > 2 ? std::atoi(argv[2]) : 1;
  if (connections >= 2 && connections <= 4) return runSharedCapture(id, connections);
  // The pixel watched for a colour ("WATCH"), on the library's thread that delivers the frames.
  struct Watch {
    std::mutex mutex;
    bool armed = false;
    int x = 0, y = 0;
    unsigned long colour = 0;
  } watch;
  EnginePeer peer;
  peer.onSignal = say;
  peer.keepMessages = false;
  peer.onMessage = [](const corvane::test::ReceivedMessage& m) {
    say("RECV " + std::to_string(m.channel) + " " + std::to_string(m.data.size()) + " " +
        std::to_string(corvane::test::hashBytes(m.data)));
  };
  peer.onFirstFrame = [] { say("FIRSTFRAME"); };
  peer.onFramePixels = [&watch](const uint8_t* pixels, int w, int h) {
    std::lock_guard<std::mutex> lock(watch.mutex);
    if (!watch.armed || watch.x < 0 || watch.y < 0 || watch.x >= w || watch.y >= h) return;
    const uint8_t* p = pixels + (size_t(watch.y) * size_t(w) + size_t(watch.x)) * 4;  // BGRA
    const auto near = [](int a, unsigned long b) { return std::abs(a - int(b & 0xff)) <= 48; };
    if (near(p[2], watch.colour >> 16) && near(p[1], watch.colour >> 8) && near(p[0], watch.colour)) {
      watch.armed = false;
      say("SHOWN");
    }
  };
  if (!peer.create(id)) {
    say("ERROR create");
    return 1;
  }
  say("READY");
  std::atomic<bool> streaming{false};
  std::thread streamer;
  bool preview = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "SDP" || word == "ICE") {
      peer.handleSignal(line);
    } else if (word == "SEND") {
      int channel = 0, size = 0, count = 0;
      in >> channel >> size >> count;
      int sent = 0;
      for (int i = 0; i < count; ++i)
        if (peer.sendWithRetry(channel, corvane::test::patternMessage(uint8_t(channel), uint32_t(i), size_t(size)), 5000))
          ++sent;
      say("SENT " + std::to_string(channel) + " " + std::to_string(sent));
    } else if (word == "STREAM") {
      int channel = 0;
      in >> channel;
      streaming = true;
      streamer = std::thread([&peer, &streaming, channel] {
        for (uint32_t i = 0; streaming; ++i) {
          peer.send(channel, corvane::test::patternMessage(uint8_t(channel), i, 100));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    } else if (word == "STOP") {
      streaming = false;
      if (streamer.joinable()) streamer.join();
      say("STOPPED");
    } else if (word == "FRAMES?") {
      say("FRAMES " + std::to_string(peer.frames.load()) + " " + std::to_string(peer.frameWidth.load()) + " " +
          std::to_string(peer.frameHeight.load()));
    } else if (word == "OFFER") {
      say(peer.offer() ? "OFFERED" : "ERROR offer");
    } else if (word == "WATCH") {
      std::string colour;
      std::lock_guard<std::mutex> lock(watch.mutex);
      in >> watch.x >> watch.y >> colour;
      watch.colour = std::strtoul(colour.c_str(), nullptr, 16);
      watch.armed = true;
      say("WATCHING");
    } else if (word == "PREVIEW") {
      preview = true;
    } else if (word == "SCREEN") {
      int fps = 30, bps = 0;
      in >> fps >> bps;
      say(peer.addScreen(fps) && (!preview || peer.addPreview()) && peer.offer(bps) ? "OFFERED" : "ERROR screen");
    } else if (word == "BLAST") {
      // One prepared message sent count times as fast as the channel takes it, holding the
      // buffered amount below 4 MiB as the file sender does.
      int channel = 0, size = 0, count = 0;
      in >> channel >> size >> count;
      if (channel < 0 || channel > 3) {
        say("ERROR channel");
        continue;
      }
      const std::vector<uint8_t> message(size_t(std::max(size, 0)), 0x5a);
      int sent = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      for (int i = 0; i < count && std::chrono::steady_clock::now() < deadline;) {
        if (rtc_get_buffered_amount(peer.channel(channel)) >= int64_t(4u << 20) || !peer.send(channel, message)) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        ++sent;
        ++i;
      }
      say("SENT " + std::to_string(channel) + " " + std::to_string(sent));
    } else if (word == "COUNT") {
      peer.countOnly = true;
      say("COUNTING");
    } else if (word == "COUNTED?") {
      say("COUNTED " + std::to_string(peer.countedMessages.load()) + " " + std::to_string(peer.countedBytes.load()));
    } else if (word == "CLOSE") {
      int channel = -1;
      in >> channel;
      if (channel < 0 || channel > 3) {
        say("ERROR channel");
        continue;
      }
      say(rtc_close_datachannel(peer.channel(channel)) == 0 ? "CLOSED " + std::to_string(channel) : "ERROR close");
    } else if (word == "QUIT") {
      break;
    }
  }
  streaming = false;
  if (streamer.joinable()) streamer.join();
  peer.close();
  return 0;
}
