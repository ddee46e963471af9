#pragma once
// Program-wide values of the incoming sessions.

#include <QString>

#include <atomic>

#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"

// Quality asked for by the latest incoming request (VQ_NONE until one arrives).
extern std::atomic<TQXTCVideoQualty> GV_RequestedVideoQuality;
// The marker file "ForceGDICapture" was found before the latest new controller.
extern std::atomic<bool> GV_bForceGDICapture;
// The controller whose statistics the user asked for (nine digits, or empty).
extern TGuarded<QString> GV_StatsPeerID;
