#pragma once
// Elevation and the hand-over of a start to the instance that already runs on this machine
// root: the relaunch as root through pkexec, the messages WAKEUPNEO, CONNTOHOST and
// TERMINATE to another instance's pipe, its shutdown event, and the pipe bridge's question.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>

#include "UN_CustomTypes.h"
#include "UN_RemoteUtils.h"

bool GF_NeedAutoElevation();
// The arguments of the copy run as root for a start with these arguments (the program's path
// first): "-SYSNAE" (it neither elevates nor hands over again), "-DEBUGMODE" with DebugMode,
// then the arguments after the path but "-DEBUGMODE", "-CUIA", "-TOKILL", "-SYSNAE" and
// "-TOELEVATE".
QStringList GF_ElevatedCopyArguments(const QStringList& Arguments, bool DebugMode);
// Starts the program file again as root through pkexec, as the window's elevation does (the
// identity on its standard input). True when the copy was started; ErrorCode the failure
// (1223 = the prompt was dismissed).
bool GF_EelevateApplication(uint32_t& ErrorCode);
// Ends the instance of this program with process id Pid as SIGTERM ends it (in order, without
// a question) and waits up to 10 s for its end: the instance a start with "-TOELEVATE" and
// "-TOKILL" replaces. Only a process that runs this program file and belongs to Owner is
// ended; any other is logged and left alone. True when it ended.
bool GF_EndInstanceToKill(int64_t Pid, uid_t Owner);
// Ends and deletes the elevation helpers an earlier version of the program left.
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

