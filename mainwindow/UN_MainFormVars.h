#pragma once
// Program-wide flags of the main window.

#include <atomic>

// The main window is minimised.
extern std::atomic<bool> GV_bMainFormMinimized;
