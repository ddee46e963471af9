#pragma once
// The steps of the window's start that need no widget: old logs, other instances of the
// program, this computer's identity, and the screen.

#include <QList>

#include "UN_MainFormServices.h"

// Removes the program's log files older than 7 whole days.
void MF_ClearOldLog();
// Other instances of the program on this machine root (the system's program): asks whether
// they may be ended, hands the start to the service when it is installed, or closes them.
// True when this start ends here (the process exits with 0).
bool MF_CloseOtherInstancesBeforeStart(const TMainFormServices& S);
// Another instance runs and this user may not end it: says so. True when this start ends here.
bool MF_CloseAppForOtherInstancesAndUserIsNotAdmin(const TMainFormServices& S);
// Own ID, GUIDs, the password of this run and the device GUID.
void MF_ReadIdentity();
// The screen's size, the monitors and the shown one (program-wide values); the monitors now.
QList<TMainFormMonitor> MF_ReadScreen(const TMainFormServices& S);
