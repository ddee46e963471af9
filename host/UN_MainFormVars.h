#pragma once
// Program-wide flags of the main window and the screens it shows: set by the window, read also
// by the parts below it (the signalling login announces the monitor).

#include <QString>

#include <atomic>

#include "UN_GlobalVars.h"

// The main window is minimised.
extern std::atomic<bool> GV_bMainFormMinimized;

// The primary screen's size, the number of monitors and the indexes of the active and the
// default monitor: read at start, kept up to date on display changes.
extern std::atomic<int> GV_ScreenWidth;
extern std::atomic<int> GV_ScreenHeight;
extern std::atomic<int> GV_MonitorCount;
extern std::atomic<int> GV_ActiveMonitor;
extern std::atomic<int> GV_DefaultMonitor;
// The host password read at start.
extern TGuarded<QString> GV_HostPassword;
