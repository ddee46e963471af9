/*
 * Forks and executes a child program whose standard input and output are one end of a socket pair,
 * then talks to it in newline-terminated text. A reader thread splits the incoming bytes into
 * lines, handing signalling to the callback and queueing the rest under a mutex, where waiting
 * callers are woken to search. Stopping asks the child to quit, kills it if it lingers, and only
 * then ends the reader.
 */
#include "PeerProcess.h"

#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::test {

PeerProcess::PeerProcess(std::function<void(const std::string&)> onSignal) : onSignal_(std::move(onSignal)) {}

PeerProcess::~PeerProcess() { stop(5000); }

bool PeerProcess::start(const std::string& program, const std::string& id, const std::string& mode) {
  if (mode.empty()) return start(program, std::vector<std::string>{id});
  return start(program, std::vector<std::string>{id, mode});
}

bool PeerProcess::start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  // Both ends close on exec, but the dup2 copies on 0 and 1 do not inherit that flag, so the child
  // keeps just those two.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 0);
    ::dup2(fds[1], 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return false;
  }
  fd_ = fds[0];
  reader_ = std::thread([this] { readLoop(); });
  std::string ready;
  // On false the child may still be running; stop() or the destructor reaps it.
  return waitLine("READY", ready, 20000);
}

void PeerProcess::readLoop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, size_t(n));
    size_t pos;
    // One read may hold several lines or part of one: "SENT 1 5\nFRA" queues "SENT 1 5" and keeps
    // "FRA" for the next read.
    while ((pos = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, pos);
      buffer.erase(0, pos + 1);
      if (line.rfind("SDP ", 0) == 0 || line.rfind("ICE ", 0) == 0 || line.rfind("@", 0) == 0) {
        // Runs on the reader thread without mutex_ held; blocking here also holds up the lines
        // waitLine needs.
        if (onSignal_) onSignal_(line);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  eof_ = true;
  changed_.notify_all();
}

void PeerProcess::send(const std::string& line) {
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0 && fd_ >= 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}

bool PeerProcess::waitLine(const std::string& prefix, std::string& line, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        line = *it;
        lines_.erase(it);
        return true;
      }
    }
    // Checked after the search, so lines queued before end of file are still found. The deadline
    // is absolute: unrelated lines don't extend it.
    if (eof_ || changed_.wait_until(lock, end) == std::cv_status::timeout) return false;
  }
}

std::deque<std::string> PeerProcess::takeLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<std::string> out;
  out.swap(lines_);
  return out;
}

bool PeerProcess::stop(int timeoutMs) {
  if (pid_ <= 0) return true;
  send("QUIT");
  bool exited = false;
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited = true;
      break;
    }
    ::usleep(20000);
  }
  if (!exited) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  ::shutdown(fd_, SHUT_RDWR);
  // The shutdown wakes a blocked read; joining before close keeps the reader off a closed
  // descriptor.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
  fd_ = -1;
  return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvane::test
