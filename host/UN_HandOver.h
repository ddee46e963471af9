#pragma once
// Elevation and the hand-over of a start to the instance that already runs on this machine
// root: the relaunch through the elevation helper, the messages WAKEUPNEO, CONNTOHOST and
// TERMINATE to another instance's pipe, its shutdown event, and the pipe bridge's question.

#include <QString>
#include <QStringList>

#include <cstdint>

#include "UN_CustomTypes.h"
#include "UN_RemoteUtils.h"

bool GF_NeedAutoElevation();
// The helper's command line and its "+Parameters" text for the program's arguments.
QString GF_ElevationCommandLine(const QString& ProgramPath, const QStringList& Arguments, int32_t SessionId,
                                bool AllowPrivacyMode, const QString& PidToKill, bool DebugMode);
// True when the helper was started; ErrorCode the failure (1223 = the user refused).
bool GF_EelevateApplication(uint32_t& ErrorCode);
QString GF_ExtractRemoteSystemExe();
void GF_RemoveRemoteSystemExs();

bool GF_WakeUpandStartRemoteSessionAsSystem(bool& Error);
bool GF_WakeUpandStartRemoteSessionAsUser(bool& Error);
// The process id named by the last "-pid" piece of a pipe bridge's command line; -1 when
// there is none. Raises std::invalid_argument when that piece is not a number.
int64_t GF_PidFromBridgeCommandLine(const QString& CommandLine);

bool GF_SendWakeUpNeo(int64_t Pid);
bool GF_SendAutoConnectToHost(int64_t Pid, const QString& Id, const QString& Password);
bool GF_SendCloseToApp(int64_t Pid);
bool GF_SignalShutdownEvent(int64_t Pid);
// The first four bytes of a named mapping as a process id; 0 when there is none.
int64_t ReadPidFromMapping(const QString& Name);

// The pipe bridge's command line (pipe "QXFGPBpipeipworks" + its pid); empty when it does
// not answer within about 2000 ms.
QString GF_GetQxfgpbCommandLine(int64_t BridgePid);

