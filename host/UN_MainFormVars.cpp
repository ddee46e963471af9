/*
 * Defines the program-wide flags, which read false, zero or empty until a value is stored.
 */
#include "UN_MainFormVars.h"

std::atomic<bool> GV_bMainFormMinimized{false};
std::atomic<int> GV_ScreenWidth{0};
std::atomic<int> GV_ScreenHeight{0};
std::atomic<int> GV_MonitorCount{0};
std::atomic<int> GV_ActiveMonitor{0};
std::atomic<int> GV_DefaultMonitor{0};
TGuarded<QString> GV_HostPassword;
