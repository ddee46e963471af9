#pragma once
#include <QString>

namespace corvane::host {
// Runs the program; returns the process exit code.
int runProgram(int argc, char** argv);
// The one line the program writes when it finds no X display, and its exit code.
QString noDisplayMessage();
inline constexpr int kNoDisplayExitCode = 3;
}  // namespace corvane::host
