/*
 * Starts a private Xvfb process and learns its display number from a pipe. The constructor forks,
 * the child becomes Xvfb with the pipe's write end as its -displayfd target, and the parent reads
 * until a whole line has come. display_ stays -1 on failure, which is what ok() and display() go
 * by. exportDisplay() may then point the process at the server, and the destructor undoes that
 * before it ends the child.
 */
#include "XvfbServer.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Sessions.h"

namespace corvane::test {

XvfbServer::XvfbServer(int width, int height, int depth) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    // The write end must survive exec.
    int fd = ::dup(fds[1]);
    // dup() gives a descriptor without close-on-exec, unlike the pipe's own two.
    const std::string fdText = std::to_string(fd);
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", "+extension", "RANDR", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // Only empty polls count, so 100 of them at 200 ms make the 20 s limit.
  for (int waited = 0; waited < 20000;) {
    int r = ::poll(&pfd, 1, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      waited += 200;
      continue;
    }
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  // Without the newline the digits may be cut short, so such a number counts as failure.
  if (!number.empty() && number.find('\n') != std::string::npos) {
    display_ = std::atoi(number.c_str());
  } else {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

XvfbServer::~XvfbServer() {
  if (exported_) corvane::platform::setConsoleDisplay(hadPrevious_ ? QString::fromLocal8Bit(previousDisplay_) : QString());
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // SIGTERM gets 50 waits of 20 ms, about a second, before SIGKILL.
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

QString XvfbServer::display() const { return display_ >= 0 ? QStringLiteral(":%1").arg(display_) : QString(); }

void XvfbServer::exportDisplay() {
  if (!ok()) return;
  // Only the first call saves the old display; a second would save this server's own.
  if (!exported_) {
    const QString prev = corvane::platform::consoleDisplay();
    hadPrevious_ = !prev.isEmpty();
    if (hadPrevious_) previousDisplay_ = prev.toLocal8Bit();
    exported_ = true;
  }
  corvane::platform::setConsoleDisplay(display());
}

}  // namespace corvane::test
