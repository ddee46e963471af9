#pragma once
#include <QString>

#include <memory>

class QWidget;
class IRemoteMainForm;

namespace corvane::host {
// Creates the main window (its widget in Widget); set by the executable before runProgram.
// Without one the carry-on road shows the stand-in window.
using TMainFormFactory = std::shared_ptr<IRemoteMainForm> (*)(QWidget*& Widget);
void SetMainFormFactory(TMainFormFactory Factory);

// Runs the program; returns the process exit code.
int runProgram(int argc, char** argv);
// Ends the process with Code once runProgram has returned: everything the program made is
// released then. exit()'s destructors are not run: threads the program does not own still run
// at that moment (the engine's worker and GStreamer's streaming and clock threads, Qt's D-Bus
// thread, the process launcher) and would use what those destroy. Under the sanitizers exit()
// runs, for their own checks at the end.
[[noreturn]] void endProcess(int Code);
// Ends the program with Code (on the main thread): its event loop ends when it runs; asked
// while the window is being made, the start ends with Code without running the loop. The
// first code asked for stands.
void endProgram(int Code);
// The one line the program writes when it finds no X display, and its exit code.
QString noDisplayMessage();
inline constexpr int kNoDisplayExitCode = 3;
// The line the program writes when its machine root cannot be written, and its exit code.
QString rootNotWritableMessage(const QString& Root, const QString& Folder, const QString& Reason);
inline constexpr int kRootNotWritableExitCode = 4;
// The line a copy run as root for another user writes when it refuses the machine root it was
// given (it ends with kRootNotWritableExitCode).
QString machineRootRefusedMessage(const QString& Root, const QString& Reason);
}  // namespace corvane::host
