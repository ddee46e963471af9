#pragma once
// The user side of processes and sessions (PU_ functions): the SID of a process's user and
// the folders of the user logged on to a session.

#include <QString>

#include <cstdint>

#include "Accounts.h"

// Connection state of a session (WTS_CONNECTSTATE_CLASS); only carried here.
enum class TWTSConnectState { WTSActive, WTSConnected, WTSConnectQuery, WTSShadow, WTSDisconnected, WTSIdle,
                              WTSListen, WTSReset, WTSDown, WTSInit };

struct TSessionInfo {
  int32_t ID = 0;
  QString StationName;
  QString user;
  QString domain;
  TWTSConnectState ConnectState = TWTSConnectState::WTSActive;
  QString Desktop_Path;
  QString Temp_Path;
  QString LocalAppData_Path;
  QString RoamingAppData_Path;
  QString Profile_Path;
};

// "[S-1-...]" for the user of the process; empty when the process cannot be read.
QString PU_GetProcessUserSid(int64_t ProcessId);
// The bracketed text form of a SID: the revision is always written as 1; the authority as
// twelve lower-case hexadecimal digits when either of its first two bytes is set, else as
// the unsigned number of its last four bytes.
QString PU_FormatSidText(const corvane::platform::Sid& Sid);

// 0 on success, 87 when ID is not positive, else a system error code.
int PU_GetSessionUserFoldersPath(TSessionInfo& Info);
