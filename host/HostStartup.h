#pragma once
#include <QStringList>

namespace corvane::host {
// Runs the program; returns the process exit code.
int runProgram(int argc, char** argv);
}  // namespace corvane::host
