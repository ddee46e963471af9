#pragma once
// What this computer tells the signalling server when its display changes:
// "updatedisplaysettings" with the display as the program-wide variables hold it.

#include <QString>

#include <functional>

#include "UN_SignallingProtocol.h"

// The values of "updatedisplaysettings": Identity (own ID, password and GUID as "login" sends
// them) with the display now: the size of the monitor shown to controllers, the number of
// monitors and the shown monitor (GV_ScreenWidth, GV_ScreenHeight, GV_MonitorCount,
// GV_ActiveMonitor).
TSignalLoginValues DS_DisplaySettingsValues(TSignalLoginValues Identity);

// Writes "updatedisplaysettings" of V with Send while Connected() holds; false, with nothing
// written, otherwise. On the thread of the signalling connection.
bool DS_UpdateDisplaySettings(const TSignalLoginValues& V, const std::function<bool()>& Connected,
                              const std::function<void(const QString&)>& Send);
