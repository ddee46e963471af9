#pragma once
// Two computers of the sound tests and benchmarks, each an audio_peer process with a PulseAudio
// server of its own, connected through the real engine library over 127.0.0.1. The host
// streams the screen of an Xvfb display and its sound; the controller plays what arrives.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "PeerProcess.h"
#include "PulseServer.h"
#include "XvfbServer.h"

namespace corvane::test {

class AudioSession {
 public:
  AudioSession() = default;
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  // Starts both computers and connects them; the reason in error when it fails.
  bool start(const std::string& peerProgram, const std::string& engine, bool systemAudio, bool voiceCall,
             std::string& error) {
    if (!xvfb.ok() || !hostSound.ok() || !controllerSound.ok()) return fail(error, "no display or sound server");
    host = std::make_unique<PeerProcess>([this](const std::string& l) { controller->send(l); });
    controller = std::make_unique<PeerProcess>([this](const std::string& l) { host->send(l); });
    if (!host->start(peerProgram, engine) || !controller->start(peerProgram, engine)) return fail(error, "no peer");
    const std::string flags = std::string(" ") + (systemAudio ? "1" : "0") + " " + (voiceCall ? "1" : "0");
    host->send("SETUP host " + hostSound.address() + " " + xvfb.display().toStdString() + flags + " " +
               hostSound.folder() + "/client");
    controller->send("SETUP controller " + controllerSound.address() + " -" + flags + " " + controllerSound.folder() +
                     "/client");
    std::string line;
    if (!host->waitLine("UP", line, 30000) || !controller->waitLine("UP", line, 30000)) return fail(error, "no set-up");
    controller->send("PEER HOST");
    if (!controller->waitLine("DONE", line, 10000)) return fail(error, "controller has no peer");
    host->send("OFFER CTRL");
    if (!host->waitLine("DONE", line, 10000)) return fail(error, "no offer");
    if (!controller->waitLine("REMOTE", line, 30000)) return fail(error, "no remote stream at the controller");
    return true;
  }

  // Sends a command ("SYSTEM 0", ...) and waits for its confirmation.
  static bool command(PeerProcess& p, const std::string& line) {
    p.send(line);
    std::string done;
    return p.waitLine("DONE", done, 10000);
  }

  // The client log of one side (for failure messages).
  std::string log(bool ofHost) const {
    std::string all;
    const auto& dir = (ofHost ? hostSound : controllerSound).folder();
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("client", 0) != 0) continue;
      std::ifstream in(e.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  void stop() {
    if (controller) controller->stop(20000);
    if (host) host->stop(20000);
  }
  ~AudioSession() { stop(); }

  XvfbServer xvfb{320, 240};
  PulseServer hostSound, controllerSound;
  std::unique_ptr<PeerProcess> host, controller;

 private:
  static bool fail(std::string& error, const char* what) {
    error = what;
    return false;
  }
};

}  // namespace corvane::test
