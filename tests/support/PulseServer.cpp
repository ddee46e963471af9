/*
 * Runs a private PulseAudio server in a temporary folder for tests, plays a sine tone into one of
 * its sinks and records a source back for measurement. The server, its control tool and the
 * players are child processes started by one fork-and-exec helper, reached through a Unix socket
 * in that folder and through pipes. A tone or a recording pairs one client process with one thread
 * on its pipe; the destructor ends the process first, which frees the thread from a blocking read
 * or write, and then joins it. The recording thread fills its queues under a mutex, and the
 * waiting calls sleep on a condition variable until new data, the end of the stream or a deadline.
 */
#include "PulseServer.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// The environment of this process with the given variables replaced.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    // The "=" in the compared prefix keeps longer names apart: replacing HOME drops "HOME=/root"
    // but leaves "HOMEPAGE=x".
    for (const auto& [name, value] : vars)
      if (entry.rfind(name + "=", 0) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// Starts program (found on PATH) with args and env; stdinFd/stdoutFd/stderrFd replace the
// child's descriptors when >= 0. The child gets a process group of its own.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFd, int stdoutFd,
            int stderrFd) {
  // Built before the fork, because allocating in the child could deadlock on a lock that another
  // thread held at that moment. The pointers borrow the strings of args and env.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive the exec while the
    // O_CLOEXEC originals close.
    if (stdinFd >= 0) ::dup2(stdinFd, 0);
    if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
    if (stderrFd >= 0) ::dup2(stderrFd, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // A positive pid does not prove that the program runs: after a failed exec the child ends with
  // status 127, which only waitpid shows.
  return pid;
}

// Ends a child: SIGTERM, then SIGKILL after graceMs; always reaped.
void endChild(pid_t pid, int graceMs) {
  // kill() with 0 or a negative pid would signal a whole group or more, and -1 marks a child that
  // is not there.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int waited = 0; waited < graceMs; waited += 10) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

int devNull() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

}  // namespace

// ---------------------------------------------------------------- server

PulseServer::PulseServer() {
  char pattern[] = "/tmp/corvane-pulse-XXXXXX";
  if (!::mkdtemp(pattern)) return;  // mode 0700
  dir_ = pattern;
  const std::string socket = dir_ + "/native";
  const int log = ::open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = devNull();
  // HOME inside the folder keeps the server's cookie and state files there as well.
  const auto env = environmentWith({{"XDG_RUNTIME_DIR", dir_}, {"PULSE_RUNTIME_PATH", dir_}, {"HOME", dir_},
                                    {"PULSE_STATE_PATH", dir_}});
  // Staying in the foreground keeps pid_ the server's own pid, so waitpid and kill reach it. With
  // -n no default script is loaded, only the modules named here, and the idle time of -1 keeps the
  // server up without clients.
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                "--disable-shm=yes", "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                std::string("module-null-sink sink_name=") + kSpeakers, "-L",
                std::string("module-null-sink sink_name=") + kMicrophone},
               env, null, log, log);
  if (log >= 0) ::close(log);
  if (null >= 0) ::close(null);
  if (pid_ <= 0) {
    pid_ = -1;
    return;
  }
  // Ready once the socket answers (bounded).
  bool up = false;
  // 200 rounds with 50 ms pauses: about 10 s, plus the time the pactl calls take.
  for (int i = 0; i < 200 && !up; ++i) {
    // This waitpid has already reaped the server, so pid_ is reset at once; a later kill could hit
    // a reused pid.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    // The socket file may exist before the server answers, so a real request has to succeed too;
    // the cheap file check saves starting pactl too early.
    up = ::access(socket.c_str(), F_OK) == 0 && pactl({"info"});
    if (!up) ::usleep(50000);
  }
  if (up) up = pactl({"set-default-sink", kSpeakers}) && pactl({"set-default-source", kMicrophoneMonitor});
  if (!up) {
    endChild(pid_, 5000);
    pid_ = -1;
  }
}

PulseServer::~PulseServer() {
  // The server must be gone before its folder is removed, or it could still write there.
  endChild(pid_, 5000);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PulseServer::address() const { return "unix:" + dir_ + "/native"; }

bool PulseServer::pactl(const std::vector<std::string>& args, std::string* out) const {
  if (dir_.empty()) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> all{"pactl"};
  all.insert(all.end(), args.begin(), args.end());
  const int null = devNull();
  // The parent closes its copy of the write end right after this; while that stayed open, the read
  // loop would never see the end of the output.
  const pid_t pid = spawn(all, environmentWith({{"PULSE_SERVER", address()}}), null, fds[1], null);
  ::close(fds[1]);
  if (null >= 0) ::close(null);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Beyond about 1 MiB the output is dropped but still read, so the child cannot block on a full
    // pipe and hang the wait below.
    if (text.size() < (1u << 20)) text.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------- client programs

PulseClientProcess::PulseClientProcess(const PulseServer& server, const std::vector<std::string>& args, Pipe pipe) {
  int fds[2];
  if (!server.ok() || ::pipe2(fds, O_CLOEXEC) != 0) return;
  const int null = devNull();
  // What the programs complain about goes to the server's folder.
  const int log = ::open((server.folder() + "/clients.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const auto env = environmentWith({{"PULSE_SERVER", server.address()}});
  // fd_ keeps the end opposite to the child's: fds[1] to write for Input, fds[0] to read for
  // Output. The child's end is closed here, so that after its exit writes fail and reads reach the
  // end.
  if (pipe == Pipe::Input) {
    pid_ = spawn(args, env, fds[0], null, log);
    ::close(fds[0]);
    fd_ = fds[1];
  } else {
    pid_ = spawn(args, env, null, fds[1], log);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  if (null >= 0) ::close(null);
  if (log >= 0) ::close(log);
  if (pid_ <= 0) {
    pid_ = -1;
    ::close(fd_);
    fd_ = -1;
  }
}

PulseClientProcess::~PulseClientProcess() {
  endProcess();
  if (fd_ >= 0) ::close(fd_);
}

// Can be called again, as the destructor does: pid_ is then -1 and endChild returns at once. fd_
// stays open, because a thread may still be using it.
void PulseClientProcess::endProcess() {
  endChild(pid_, 2000);
  pid_ = -1;
}

// ---------------------------------------------------------------- tone

PulseTone::PulseTone(const PulseServer& server, const std::string& sink, double hz, double amplitude)
    : process_(server,
               {"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20",
                "--device=" + sink},
               PulseClientProcess::Pipe::Input) {
  if (process_.ok()) writer_ = std::thread([this, hz, amplitude] { writeLoop(hz, amplitude); });
}

PulseTone::~PulseTone() {
  stop_ = true;
  // Ending pacat unblocks a pending write (EPIPE); the pipe is closed after the writer ended.
  process_.endProcess();
  if (writer_.joinable()) writer_.join();
}

// Gives a real start time only once the writer has prepared its first block; before that the
// field's initial value comes back.
std::chrono::steady_clock::time_point PulseTone::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void PulseTone::writeLoop(double hz, double amplitude) {
  // A player that went away shows as EPIPE on this thread, not as a signal to the process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  constexpr int kRate = 48000, kBlock = 480;  // 10 ms
  std::vector<std::int16_t> block(kBlock);
  // Phase advance per sample: 1000 Hz gives 2π/48, so one period takes 48 samples.
  const double step = 2.0 * M_PI * hz / kRate;
  double phase = 0;
  bool first = true;
  const int fd = process_.fd();
  while (!stop_) {
    for (auto& s : block) {
      // An amplitude of 1.0 peaks at 32767; a larger one would not fit into 16 bits.
      s = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(phase)));
      phase += step;
      // The phase runs on across blocks, so their joints do not click; one subtraction is enough
      // while hz stays below the sample rate.
      if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
    }
    if (first) {
      std::lock_guard lock(mutex_);
      started_ = Clock::now();
      first = false;
    }
    const char* p = reinterpret_cast<const char*>(block.data());
    size_t left = block.size() * sizeof(std::int16_t);
    // A write may take only part of the block. It blocks while the pipe is full, which paces the
    // loop to the player's speed.
    while (left > 0 && !stop_) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= size_t(n);
    }
  }
}

// ---------------------------------------------------------------- recording

PulseRecording::PulseRecording(const PulseServer& server, const std::string& source)
    : process_(server,
               {"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=10",
                "--device=" + source},
               PulseClientProcess::Pipe::Output) {
  if (process_.ok()) reader_ = std::thread([this] { readLoop(); });
}

PulseRecording::~PulseRecording() {
  process_.endProcess();  // the reader sees the end of its pipe
  if (reader_.joinable()) reader_.join();
}

void PulseRecording::readLoop() {
  // Ten seconds are kept, in blocks of 10 ms: at 48000 Hz that is 480000 samples and 1000 blocks
  // of 480.
  constexpr size_t kKeep = size_t(kRate) * 10, kBlock = kRate / 100;
  char buf[8192];
  std::string rest;
  const int fd = process_.fd();
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.append(buf, size_t(n));
    // A read can end inside a sample: 4097 bytes give 2048 samples, and the odd byte waits in rest
    // for the next read.
    const size_t whole = rest.size() / 2;
    // The arrival time of the read, shared by all blocks completed from it, not the moment the
    // sound was played.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < whole; ++i) {
      std::int16_t s;
      std::memcpy(&s, rest.data() + 2 * i, 2);
      samples_.push_back(s);
      pending_.push_back(s);
      // pending_ carries an unfinished block over to the next read: 1000 samples make two blocks
      // and leave 40.
      if (pending_.size() == kBlock) {
        blocks_.push_back({now, soundLevel(pending_)});
        pending_.clear();
      }
    }
    rest.erase(0, whole * 2);
    while (samples_.size() > kKeep) samples_.pop_front();
    while (blocks_.size() > kKeep / kBlock) blocks_.pop_front();
    arrived_.notify_all();
  }
  std::lock_guard lock(mutex_);
  eof_ = true;
  arrived_.notify_all();
}

std::vector<std::int16_t> PulseRecording::last(int ms) {
  std::lock_guard lock(mutex_);
  // Returns fewer samples than asked for when the recording is still short, possibly none.
  const size_t n = std::min(samples_.size(), size_t(kRate) * size_t(ms) / 1000);
  return std::vector<std::int16_t>(samples_.end() - std::ptrdiff_t(n), samples_.end());
}

bool PulseRecording::waitFor(const std::function<bool(const std::vector<std::int16_t>&)>& test, int windowMs,
                             int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const size_t n = size_t(kRate) * size_t(windowMs) / 1000;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (samples_.size() >= n) {
      // The test runs on a copy with the mutex released, so a slow analysis does not hold up the
      // reader.
      std::vector<std::int16_t> window(samples_.end() - std::ptrdiff_t(n), samples_.end());
      lock.unlock();
      if (test(window)) return true;
      lock.lock();
    }
    if (eof_ || arrived_.wait_until(lock, end) == std::cv_status::timeout) return false;
  }
}

bool PulseRecording::waitLoud(Clock::time_point since, double level, int timeoutMs, Clock::time_point& at) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Blocks are scanned oldest first, so at receives the earliest loud one still kept; it stays
    // untouched when the wait fails.
    for (const auto& b : blocks_)
      if (b.at >= since && b.level > level) {
        at = b.at;
        return true;
      }
    if (eof_ || arrived_.wait_until(lock, end) == std::cv_status::timeout) return false;
  }
}

// ---------------------------------------------------------------- analysis

double soundLevel(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const auto s : samples) sum += double(s) * double(s);
  // Root mean square relative to full scale: a sine of amplitude 0.5 gives about 0.354.
  return std::sqrt(sum / double(samples.size())) / 32768.0;
}

double toneFrequency(const std::vector<std::int16_t>& samples, int rate) {
  // Rising crossings of zero, each placed between its two samples; ignores a tiny noise floor.
  double first = -1, lastCrossing = -1;
  int crossings = 0;
  if (soundLevel(samples) < 0.001) return 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double a = samples[i - 1], b = samples[i];
    if (a < 0 && b >= 0) {
      // Linear interpolation: -100 at index 9 and 300 at index 10 place the crossing at 9 +
      // 100/400 = 9.25.
      const double t = double(i - 1) + (-a) / (b - a);
      if (first < 0) first = t;
      lastCrossing = t;
      ++crossings;
    }
  }
  if (crossings < 2 || lastCrossing <= first) return 0;
  // N crossings enclose N - 1 periods: 11 crossings spread over 480 samples at 48000 Hz give 10 *
  // 48000 / 480 = 1000 Hz.
  return double(crossings - 1) * rate / (lastCrossing - first);
}

}  // namespace corvane::test
