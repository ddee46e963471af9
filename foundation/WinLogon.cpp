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

void selectLocked() {
  if (g_chosen) return;
  g_chosen = true;
  try {
    g_saved = pf::consoleDisplay();
    if (!g_started) {
      g_start = g_saved;
      g_started = true;
    }
    if (!g_saved.isEmpty() && pf::guiActive(g_saved)) return;
    // Enumerate the local displays in order of their numbers.
    for (const QString& display : pf::localDisplays()) {
      if (!WindowStationEnumProc(display, 0)) {
        g_saved = pf::consoleDisplay();
        return;
      }
    }
    g_saved.clear();
  } catch (...) {
    GF_WriteLog(QStringLiteral("[SelectInteractiveWindowStation] EX unknown exception"), true);
    g_saved.clear();
  }
}

}  // namespace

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
