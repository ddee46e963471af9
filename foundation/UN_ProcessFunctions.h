#pragma once
// The program's view of processes and services (PF_ functions): version data of
// executables, starting programs in the right session, finding, counting, waiting for and
// ending processes, the state of services.
//
// Version data come from the version record our binaries carry (no version strings: the
// original file name of a file is its file name). Programs started by the two launchers
// belong to a job and end when this process ends.

#include <QString>
#include <QStringList>

#include <cstdint>

#include "UN_CustomTypes.h"

inline constexpr uint32_t STILL_ACTIVE = 259;

QString PF_GetExeVersionText(const QString& FileName = QString());
QString PF_GetExeVersionLSText(const QString& FileName = QString());
void PF_GetExeVersionRecord(int& Major, int& Minor, int& Release, int& Build, const QString& FileName = QString());
int32_t PF_GetExeVersionNumber(const QString& FileName = QString());
// The one-integer form: the decimal major, then minor and release with two digits each and
// build with three (4.7.3.3 -> 40703003); 0 when it does not fit.
int32_t PF_VersionNumberOf(int Major, int Minor, int Release, int Build);
void PF_GetExeDetails(CT_ExeDetails& Details, const QString& FileName);
// At least 400 for version 4 and later; 0 when the file has no version.
int32_t PF_GetExeVersionInt(const QString& FileName);

uint32_t PF_RunInteractive(const QString& ExePath, const QString& Parameters);
uint32_t EseguiProcessoEx(const QString& ExePath, uint32_t& ProcessId, int ShowMode, const QString& Parameters);
// The same with the arguments one by one: nothing is split or interpreted, no shell runs.
uint32_t PF_RunInteractive(const QString& ExePath, const QStringList& Arguments);
uint32_t EseguiProcessoEx(const QString& ExePath, uint32_t& ProcessId, int ShowMode, const QStringList& Arguments);
// The logon failure of PF_RunProcessAsUser: the name or the password is wrong.
constexpr uint32_t kErrorLogonFailure = 1326;
// Without root: an administrator's name and password start the program as root through pkexec
// (they answer polkit through the program's own agent; 1223 when polkit's prompt was dismissed,
// 5 when refused). As root: PAM checks them and the program runs as that account.
bool PF_RunProcessAsUser(const QString& ExePath, const QString& Parameters, const QString& WorkingFolder,
                         const QString& UserName, const QString& Domain, const QString& Password, uint32_t& ProcessId,
                         uint32_t& ErrorCode);
uint32_t PF_ExecAndWait(const QString& CommandLine, int ShowMode, int Seconds);

uint32_t PF_GetAppProcessId();
uint32_t PF_GetProcessSessionId(uint32_t ProcessId);
bool PF_processExists(const QString& ExeName, uint32_t SessionId);
uint32_t PF_GetProcessIdByExeName(const QString& ExeName);
int64_t PF_ProcessIsIncurrentSessionUser(const QString& ExeName);
bool PF_KillProcessByExeName(uint32_t ProcessIdToSpare, const QString& ExeName);
bool PF_CheckAltreIstanzeExeByOriginalFileName(uint32_t OwnProcessId, QStringList& ProcessIds, QStringList& SessionIds);
QString PF_GetEXEOriginalFileName(uint32_t ProcessId);
bool PF_IsChildProcessRunning(uint32_t ProcessId);
bool PF_IsChildAppRunningInSameSession(uint32_t ProcessId);
void WaitForProcessesToExit(const QStringList& ProcessIds, uint32_t TimeoutMs);

int PF_ServiceGetStatus(const QString& MachineName, const QString& ServiceName);
bool PF_IsServiceInstalled(const QString& MachineName, const QString& ServiceName);
bool PF_IsServiceRunning(const QString& MachineName, const QString& ServiceName);
