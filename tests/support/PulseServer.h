#pragma once
// The sound of one emulated computer: a PulseAudio server of the test's own with its own
// runtime folder and socket. "speakers" (a null sink) is its default output; "microphone" is a
// second null sink whose monitor is its default input, so what is played into "microphone" is
// what the computer's microphone hears. Tones are played and sound is recorded through
// pulseaudio-utils (pacat, parec) in processes of their own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace corvane::test {

class PulseServer {
 public:
  static constexpr const char* kSpeakers = "speakers";
  static constexpr const char* kMicrophone = "microphone";
  static constexpr const char* kSpeakersMonitor = "speakers.monitor";
  static constexpr const char* kMicrophoneMonitor = "microphone.monitor";

  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // "unix:<folder>/native": the value of PULSE_SERVER for a client of this server.
  std::string address() const;
  const std::string& folder() const { return dir_; }
  // Runs pactl with args against this server; true when it succeeded. Its output in out.
  bool pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

// A program of pulseaudio-utils against one server, with its standard input or output on a
// pipe of ours. Stopped and reaped by the destructor.
class PulseClientProcess {
 public:
  enum class Pipe { Input, Output };
  PulseClientProcess(const PulseServer& server, const std::vector<std::string>& args, Pipe pipe);
  ~PulseClientProcess();
  PulseClientProcess(const PulseClientProcess&) = delete;
  PulseClientProcess& operator=(const PulseClientProcess&) = delete;
  bool ok() const { return pid_ > 0 && fd_ >= 0; }
  int fd() const { return fd_; }
  // Ends and reaps the program; the pipe stays open until the object goes.
  void endProcess();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// A sine tone played into a sink until the object goes (48 kHz, mono, 16 bit).
class PulseTone {
 public:
  PulseTone(const PulseServer& server, const std::string& sink, double hz, double amplitude = 0.5);
  ~PulseTone();
  bool ok() const { return process_.ok(); }
  // When the first samples were handed to the server.
  std::chrono::steady_clock::time_point started() const;

 private:
  void writeLoop(double hz, double amplitude);
  PulseClientProcess process_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point started_{};
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// Records a source (48 kHz, mono, 16 bit) from construction on; keeps the last seconds.
class PulseRecording {
 public:
  static constexpr int kRate = 48000;
  PulseRecording(const PulseServer& server, const std::string& source);
  ~PulseRecording();
  bool ok() const { return process_.ok(); }
  // The samples of the last `ms` milliseconds (fewer when less has been recorded).
  std::vector<std::int16_t> last(int ms);
  // Waits until test holds for the samples of the last windowMs milliseconds, checking as
  // sound arrives; false when it did not within timeoutMs.
  bool waitFor(const std::function<bool(const std::vector<std::int16_t>&)>& test, int windowMs, int timeoutMs);
  // Sets at to when the first block of 10 ms louder than level (0..1, RMS) arrived after since;
  // false when none did within timeoutMs.
  bool waitLoud(std::chrono::steady_clock::time_point since, double level, int timeoutMs,
                std::chrono::steady_clock::time_point& at);

 private:
  void readLoop();
  PulseClientProcess process_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::int16_t> samples_;
  struct Block {
    std::chrono::steady_clock::time_point at;
    double level;
  };
  std::deque<Block> blocks_;
  std::vector<std::int16_t> pending_;
  bool eof_ = false;
  std::thread reader_;
};

// RMS level of samples, 0 (silence) to 1 (full scale).
double soundLevel(const std::vector<std::int16_t>& samples);
// The frequency of a tone from its rising zero crossings (interpolated); 0 without a tone.
double toneFrequency(const std::vector<std::int16_t>& samples, int rate = PulseRecording::kRate);

}  // namespace corvane::test
