#pragma once
// A connection between an in-process peer (the offerer, here in the test) and the peer program
// in a second process (the answerer), with ICE on 127.0.0.1 only.

#include "EnginePeer.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

namespace corvane::test {

class EngineConnection {
 public:
  // codec: when not empty, the offer is reordered to prefer it (as the transport's reordering does).
  explicit EngineConnection(std::string codec = {}) : codec_(std::move(codec)) {}

  bool start(bool screen, int fps = 30) {
    local = std::make_unique<EnginePeer>();
    remote = std::make_unique<PeerProcess>([this](const std::string& line) {
      keepDescription(line);
      local->handleSignal(line);
    });
    local->onSignal = [this](const std::string& line) {
      keepDescription(line);
      if (line.rfind("ICE ", 0) == 0) {
        ++localCandidates;
        std::string text = EnginePeer::unbase64(line.substr(line.rfind(' ') + 1));
        if (text.find(" 127.0.0.1 ") == std::string::npos) ++foreignCandidates;
      }
      if (!codec_.empty() && line.rfind("SDP offer ", 0) == 0) {
        std::string sdp = EnginePeer::unbase64(line.substr(10));
        remote->send("SDP offer " + EnginePeer::base64(EnginePeer::preferCodec(sdp, codec_)));
        return;
      }
      remote->send(line);
    };
    if (!remote->start(ENGINE_TEST_PEER, "222")) return false;
    if (!local->create("111")) return false;
    if (screen && !local->addScreen(fps)) return false;
    return local->offer();
  }

  ~EngineConnection() {
    if (remote) remote->stop(10000);
    local.reset();
  }

  std::unique_ptr<EnginePeer> local;
  std::unique_ptr<PeerProcess> remote;
  std::atomic<int> localCandidates{0}, foreignCandidates{0};

  // The descriptions exchanged so far, as "<type> <text>", in order.
  std::vector<std::string> descriptions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return descriptions_;
  }

 private:
  void keepDescription(const std::string& line) {
    if (line.rfind("SDP ", 0) != 0) return;
    const size_t space = line.find(' ', 4);
    if (space == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex_);
    descriptions_.push_back(line.substr(4, space - 4) + " " + EnginePeer::unbase64(line.substr(space + 1)));
  }
  std::string codec_;
  std::mutex mutex_;
  std::vector<std::string> descriptions_;
};

}  // namespace corvane::test
