/*
 * Settles once which display the process uses and can later put back the one it started on. The
 * public functions take WindowStationLock and share the saved state; initialization makes the
 * choice and finalization restores the start display. Later selections return at once because the
 * choice is already marked as made.
 */
#include "WinLogon.h"

#include <mutex>

#include "Sessions.h"
#include "UN_GlobalFunctions.h"

namespace pf = corvane::platform;

namespace {

std::mutex WindowStationLock;
bool g_chosen = false;
bool g_started = false;
QString g_saved;
QString g_start;

void setDisplay(const QString& display) { pf::setConsoleDisplay(display); }

// The caller must hold WindowStationLock; std::mutex is not recursive, so locking again here would
// be an error.
void selectLocked() {
  if (g_chosen) return;
  // Set before the attempt, so a failed choice is not repeated by the next call.
  g_chosen = true;
  try {
    g_saved = pf::consoleDisplay();
    if (!g_started) {
      g_start = g_saved;
      g_started = true;
    }
    // The process keeps to the display it was started on (a failure to open it is tried
    // again a few times); it never moves to the display of another session or user.
    int tries = 0;
    const QString chosen = pf::chooseSessionDisplay(g_saved, pf::localDisplays(), pf::openDisplayProbe(), 3, 200, &tries);
    // g_saved still holds the display read at the start, so both comparisons must come before it
    // is overwritten below.
    if (tries > 1 && chosen == g_saved)
      GF_WriteLog(QStringLiteral("[SelectInteractiveWindowStation] display %1 opened at try %2").arg(chosen).arg(tries), true);
    if (!chosen.isEmpty() && chosen != g_saved) {
      setDisplay(chosen);
      GF_WriteLog(QStringLiteral("[SelectInteractiveWindowStation] display ") + chosen);
    }
    g_saved = chosen;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[SelectInteractiveWindowStation] EX unknown exception"), true);
    g_saved.clear();
  }
}

}  // namespace

// Follows the Win32 enumeration convention: true asks for the next name, false ends the search. An
// exception counts as no match.
bool WindowStationEnumProc(const QString& Name, intptr_t Param) {
  (void)Param;
  try {
    if (!pf::guiActive(Name)) return true;
    setDisplay(Name);
    GF_WriteLog(QStringLiteral("[SelectInteractiveWindowStation] display ") + Name);
    return false;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[WindowStationEnumProc] EX unknown exception"), true);
    return true;
  }
}

void SelectInteractiveWindowStation() {
  std::lock_guard<std::mutex> lock(WindowStationLock);
  selectLocked();
}

void SwitchToInputDesktop() {
  std::lock_guard<std::mutex> lock(WindowStationLock);
  selectLocked();
}

void RestoreWindowStation() {
  std::lock_guard<std::mutex> lock(WindowStationLock);
  // Without an earlier selection g_start is empty and must not be applied.
  if (g_started && pf::consoleDisplay() != g_start) setDisplay(g_start);
}

void WinLogonInitialize() { SelectInteractiveWindowStation(); }

void WinLogonFinalize() { RestoreWindowStation(); }

QString SavedWindowStation() {
  std::lock_guard<std::mutex> lock(WindowStationLock);
  return g_saved;
}

QString StartWindowStation() {
  std::lock_guard<std::mutex> lock(WindowStationLock);
  return g_start;
}

void WinLogonResetForTests() {
  std::lock_guard<std::mutex> lock(WindowStationLock);
  g_chosen = false;
  g_started = false;
  g_saved.clear();
  g_start.clear();
}
