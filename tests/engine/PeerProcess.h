#pragma once
// The peer program in a process of its own, spoken to through a socket pair as text lines.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace corvane::test {

class PeerProcess {
 public:
  // Lines of signalling ("SDP", "ICE", and "@<connection> ..." of a peer with two connections)
  // go to onSignal; all others queue for waitLine.
  explicit PeerProcess(std::function<void(const std::string&)> onSignal);
  ~PeerProcess();
  // Runs `program id [mode]`.
  bool start(const std::string& program, const std::string& id, const std::string& mode = {});
  // Runs `program args...`.
  bool start(const std::string& program, const std::vector<std::string>& args);
  void send(const std::string& line);
  // The next queued line starting with prefix (earlier other lines stay queued).
  bool waitLine(const std::string& prefix, std::string& line, int timeoutMs);
  std::deque<std::string> takeLines();
  bool stop(int timeoutMs);
  pid_t pid() const { return pid_; }

 private:
  void readLoop();
  std::function<void(const std::string&)> onSignal_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool eof_ = false;
};

}  // namespace corvane::test
