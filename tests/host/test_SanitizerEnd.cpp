// A process of the address-sanitizer build whose leak check cannot run to its end (its tracer
// cannot stop the process's threads) ends with its own exit status and says why; a leak that
// the check does find still ends the process as failed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct Ended {
  bool exited = false;
  int code = -1;    // exit code when exited
  int signal = 0;   // the signal that ended it otherwise
  std::string errors;
};

void* volatile g_kept = nullptr;

// A block whose only pointer is dropped before this returns.
__attribute__((noinline)) void leakABlock() {
  g_kept = std::malloc(64);
  g_kept = nullptr;
}

// Runs Body in a child process whose error output is collected; with Traced this process
// traces the child, so the leak checker's tracer cannot attach to it (its check fails).
template <class Fn>
Ended runChild(bool Traced, Fn Body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (Traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    Body();
    std::exit(99);
  }
  ::close(out[1]);
  Ended ended;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFSTOPPED(status)) {  // a traced child stops at each signal: let it go on
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(WSTOPSIG(status))));
      continue;
    }
    ended.exited = WIFEXITED(status);
    ended.code = ended.exited ? WEXITSTATUS(status) : -1;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    break;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) ended.errors.append(buffer, size_t(n));
  ::close(out[0]);
  return ended;
}

TEST(SanitizerEnd, ACheckThatCannotRunEndsWithTheProcesssOwnStatus) {
  const Ended ended = runChild(true, [] { std::exit(7); });
  EXPECT_TRUE(ended.exited) << "signal " << ended.signal << "\n" << ended.errors;
  EXPECT_EQ(ended.code, 7) << ended.errors;
  EXPECT_NE(ended.errors.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << ended.errors;
  EXPECT_NE(ended.errors.find("could not finish its check"), std::string::npos) << ended.errors;
}

TEST(SanitizerEnd, ALeakThatTheCheckFindsStillFailsTheProcess) {
  const Ended ended = runChild(false, [] {
    leakABlock();
    std::exit(0);
  });
  EXPECT_FALSE(ended.exited && ended.code == 0) << ended.errors;
  EXPECT_NE(ended.errors.find("detected memory leaks"), std::string::npos) << ended.errors;
  EXPECT_EQ(ended.errors.find("could not finish its check"), std::string::npos) << ended.errors;
}

}  // namespace
