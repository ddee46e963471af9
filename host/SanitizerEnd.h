#pragma once
// The end of the program in the address-sanitizer build (host/SanitizerEnd.cpp, built into
// every executable of that build only).

namespace corvane::host {

// Runs the leak check that exit() would run and ends the process with Status through _exit(),
// as the build without the sanitizers ends: no destructor of a static object runs. A leak the
// check finds ends the process as failed; a check that cannot finish ends it with Status.
[[noreturn]] void EndAfterSanitizerChecks(int Status);

}  // namespace corvane::host
