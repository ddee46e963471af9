#pragma once
// A process killed (SIGKILL) while it holds what it made, as a program killed by a person or the
// system leaves it: for the tests of what such a process leaves behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace corvane::test {

// Forks a child that runs Make and then waits, holding what Make made (Make keeps it beyond its
// own end); kills the child once Make has returned and reaps it. The child's process id when
// Make succeeded, 0 otherwise.
inline pid_t killedAfter(const std::function<bool()>& Make) {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    const bool made = Make();
    [[maybe_unused]] ssize_t n = ::write(ready[1], made ? "1" : "0", 1);
    while (true) ::pause();
  }
  char told = 0;
  if (child > 0) {
    if (::read(ready[0], &told, 1) != 1) told = 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  return told == '1' ? child : 0;
}

}  // namespace corvane::test
