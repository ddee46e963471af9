#pragma once
// Free-standing helpers of the session engine: files and paths, privileges and sessions,
// the secure attention sequence and small protocol texts.
//
// Token privileges, TCB impersonation, winlogon, the secure attention sequence and its
// machine policy do not exist on this system: those helpers answer false (0 for the
// process id) and log why.

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <sys/types.h>

// Every value followed by one NUL, then one more NUL.
QString MakeDoubleNullList(const QStringList& values);
// "\\?\" in front of a path ("\\?\UNC\" for a "\\server" path); unchanged when it has it.
QString AddLongPathPrefix(const QString& path);
// True when the file cannot be opened for reading, whatever the reason.
bool IsFileLockedForReading(const QString& path);
// True only when the file exists and another process holds a lock on it; every other
// failure and success give false.
bool IsFileInUse(const QString& path);

void EnableAllTokenPrivileges();
// The upper-cased command line contains "-SERVICE".
bool IsStartedAsService();
pid_t GetWinlogonPidInOwnSession();
bool IsWow64();
bool SetSoftwareSASGeneration(int value);
bool ImpersonateWithTcbPrivilege(int& token);
bool SendSecureAttentionSequence(bool ConsoleSession);

// Whether the session has an interactive desktop; explorerRunning: whether its desktop
// shell runs (here: whether the display answers and is not blanked).
bool GetGUIStatus(bool& explorerRunning);
// The command-line switch "-Session=Remote" / "-Session=Local" (or "-Session Remote")
// decides; without it false: the X display of this process is its console.
bool IsRemoteSession();

// "yyyymmddhhnn" -> "dd/mm/yyyy hh:nn"; empty for a text shorter than 12 characters.
QString FormatConnectionDate(const QString& stamp);

// Short codes of keyboard layouts by layout id, filled at start-up; read without a lock.
extern QHash<QString, QString> KeyboardLayoutCodes;
// KLID receives the id of the active keyboard layout (at most 8 characters and a NUL);
// the result is its short code from KeyboardLayoutCodes, empty when absent or on error.
QString GetKeyboardLayoutCode(std::array<QChar, 9>& KLID);

bool IsDigitChar(QChar c);
// "|Req|Screen|".
QString MakeReqScreenCmd();
// "|Info|Screen|" Width "|" Height "|" ("0" remote / "1" local) "|" ActiveMonitor "|" MonitorCount "|".
QString MakeInfoScreenCmd(int ActiveMonitor, int MonitorCount, int Width, int Height, bool RemoteSession);
