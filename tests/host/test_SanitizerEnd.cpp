// A process of the address-sanitizer build whose leak check cannot run to its end (its tracer
// cannot stop the process's threads) ends with its own exit status and says why; a leak that
// the check does find still ends the process as failed. The program's own end
// (EndAfterSanitizerChecks) runs the same check and the same handling, and no destructor of a
// static object.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "SanitizerEnd.h"

namespace {

struct Ended {
  bool exited = false;
  int code = -1;    // exit code when exited
  int signal = 0;   // the signal that ended it otherwise
  std::string errors;
};

void* volatile g_kept = nullptr;

// A static object that says when it is destroyed.
struct TSaysItsEnd {
  ~TSaysItsEnd() {
    const char line[] = "static object destroyed\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
  }
} g_saysItsEnd;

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

// The program's end, with the case of each test above: what the sanitizer does, and that no
// static object is destroyed.
struct TProgramEndCase {
  const char* Name;
  bool Traced;
  bool Leak;
  bool EndsWithOwnStatus;  // else: ends as failed, with the leak's report
  const char* Said;
};

void PrintTo(const TProgramEndCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SanitizerProgramEnd : public ::testing::TestWithParam<TProgramEndCase> {};

TEST_P(SanitizerProgramEnd, RunsTheCheckAndNoStaticDestructor) {
  const TProgramEndCase c = GetParam();
  const Ended ended = runChild(c.Traced, [&] {
    if (c.Leak) leakABlock();
    corvane::host::EndAfterSanitizerChecks(7);
  });
  if (c.EndsWithOwnStatus) {
    EXPECT_TRUE(ended.exited) << "signal " << ended.signal << "\n" << ended.errors;
    EXPECT_EQ(ended.code, 7) << ended.errors;
  } else {
    EXPECT_FALSE(ended.exited && ended.code == 7) << ended.errors;
  }
  EXPECT_NE(ended.errors.find(c.Said), std::string::npos) << ended.errors;
  EXPECT_EQ(ended.errors.find("static object destroyed"), std::string::npos) << ended.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizerProgramEnd,
    ::testing::Values(TProgramEndCase{"Clean", false, false, true, ""},
                      TProgramEndCase{"CheckCannotRun", true, false, true, "could not finish its check"},
                      TProgramEndCase{"Leak", false, true, false, "detected memory leaks"}),
    [](const ::testing::TestParamInfo<TProgramEndCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
