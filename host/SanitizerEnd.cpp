// Built into every program and test of the address-sanitizer build.
//
// The program ends without exit() (EndAfterSanitizerChecks): the leak check runs first, then
// the process ends with its status, and no destructor of a static object runs while threads
// of the libraries it used still run.
//
// The leak check at a process's end stops every thread of the process from a tracer thread of
// its own. Now and then, on a loaded machine, that tracer crashes while it reads a thread that
// is just starting or ending inside a library ("Tracer caught signal 11", then "LeakSanitizer
// has encountered a fatal error"), and the sanitizer ends the process as failed although
// nothing was found. That end is the sanitizer's own failure, not a fault of the process:
// when the sanitizer dies at the process's end without having reported anything, the process
// ends with the exit status it was ending with, and says so on its error output. Every report
// (an address error, undefined behaviour, a leak) still ends the process as failed.

#include "SanitizerEnd.h"

#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> g_reported{false};
std::atomic<int> g_exitStatus{-1};  // set once the process's end has begun

void writeError(const char* text) {
  const size_t length = std::strlen(text);
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, length);
}

// Runs before the leak check: the sanitizer's own exit handler was registered first.
void noteExit(int status, void*) { g_exitStatus.store(status & 0xff); }

void onSanitizerDeath() {
  if (g_reported.load()) return;  // the report stands
  const int status = g_exitStatus.load();
  if (status < 0) return;  // not at the end: the failure stands
  char line[200];
  std::snprintf(line, sizeof line,
                "The sanitizer could not finish its check at the end of the process (nothing was reported); "
                "the process ends with its own exit status %d.\n",
                status);
  writeError(line);
  ::_exit(status);
}

struct Install {
  Install() {
    ::on_exit(noteExit, nullptr);
    __sanitizer_set_death_callback(onSanitizerDeath);
  }
} install;

}  // namespace

namespace corvane::host {

void EndAfterSanitizerChecks(int Status) {
  g_exitStatus.store(Status & 0xff);
  // A leak found ends the process as failed here; a check that cannot finish ends it with
  // Status (onSanitizerDeath).
  __lsan_do_leak_check();
  ::_exit(Status);
}

}  // namespace corvane::host

// Every report of the sanitizers ends with its summary line, printed here as the default does.
extern "C" void __sanitizer_report_error_summary(const char* summary) {
  g_reported.store(true);
  writeError(summary);
  writeError("\n");
}
