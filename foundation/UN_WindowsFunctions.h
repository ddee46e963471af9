#pragma once
// Security questions the start-up, the elevation paths and the main window ask: is the
// user an administrator, is UAC on, is this process elevated or the system account; access
// for everyone to a file, the elevated start, the credential prompt and the lock screen.
//
// On this platform an elevated process is one with effective user id 0, which is also
// the system account; administrators are root and the members of "sudo", "wheel" or
// "admin". There is no credential prompt and no elevation prompt: those calls fail and log.

#include <QString>
#include <QMap>
#include <QStringList>

#include <cstdint>
#include <optional>

bool WF_IsUserAdmin();
bool WF_IsUACEnabled();
bool WF_IsProcessElevated();
bool WF_IsElevatedAsSystem();
void WF_EnableAllTokenPrivileges();
bool WF_SettaPermessiPieniEveryone(const QString& Path);
uint32_t WF_RunAsAdmin(const QString& ExePath, const QString& Parameters, quintptr OwnerWindow);
// The same start with an argument list. Without root the program runs through polkit's pkexec
// (its agent asks); 0 once it runs as root, 1223 when the prompt was dismissed, 5 when the user
// is not authorised, 2 when the program is missing, 50 when pkexec is not there. The root copy
// runs on root's machine root and takes this copy's identity and passwords, with HandOver's
// values, from its standard input (GF_ElevationHandOver). Pid, when given, receives the root
// copy's process while it runs (0 when it has ended already).
uint32_t WF_RunAsAdmin(const QString& ExePath, const QStringList& Arguments, quintptr OwnerWindow,
                       const QMap<QString, QString>& HandOver = {}, qint64* Pid = nullptr);
// Why the last WF_RunAsAdmin of this thread did not start the program (empty when it did).
QString WF_RunAsAdminFailure();
// What an elevated copy started through pkexec takes along (pkexec clears the environment): the
// display and its key from this process's environment, and root's own machine root.
QStringList WF_ElevationEnvironment();
bool WF_LogonUser(const QString& Caption, const QString& Message, QString& UserName, QString& Password, QString& Domain);
int WF_GetTokenIfUserIsAdmin(const QString& UserName, const QString& Password, const QString& Domain, quintptr& Token);
bool WF_GetLockScreenState(QString& State);

// The UAC answer for a read of the "EnableLUA" value: nothing = the value or key could not
// be read.
bool WF_UACEnabledFromValue(const std::optional<uint32_t>& EnableLUA);
// Splits a typed user entry: "domain\user" gives both parts; otherwise the user is the
// whole entry and the domain the one given.
void WF_SplitLogonName(const QString& Entry, const QString& UnpackedDomain, QString& UserName, QString& Domain);
// The name that WF_LogonUser logs for a credential-prompt error code.
QString WF_CredUIErrorName(uint32_t Code);
