/*
 * Program-wide values with their starting state: no quality, no forced capture.
 */
#include "UN_IncomingVars.h"

std::atomic<TQXTCVideoQualty> GV_RequestedVideoQuality{TQXTCVideoQualty::VQ_NONE};
std::atomic<bool> GV_bForceGDICapture{false};
TGuarded<QString> GV_StatsPeerID;
