#pragma once
// Program-wide helper routines (GF_ prefix).
//
// Embedded files: the program's raw-data resources are Qt resources under ":/res/", named
// as the program names them (":/res/REBR", ":/res/MAINICON", ...). GF_ResourcePath gives
// the path of one.
//
// Fixed pass phrases: the rebranding pass phrase and the invitation-code key can be replaced
// in the INI file "corvane_keys.ini" of the program data folder, section [Keys], keys
// "RebrandingPassPhrase" and "InvitationKey". Without the file or a key the values of the
// Windows builds stay in force; both ends of an invitation must use the same key.

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "UN_CustomTypes.h"

class QIcon;
class QLabel;

// ---------------------------------------------------------------------------------------
// Program log writer and waits

// Writes Text to the program log when the main log exists; forced lines are written even
// outside debug mode. Callable from any thread; never raises.
void GF_WriteLog(const QString& Text, bool WriteHovewer = false);

// What keeps a log folder's size bounded: a dated log starts a new file each day, and the
// files of Folder (those matching NameFilter, every file when it is empty) whose last write
// is more than 7 whole days ago are removed.
void GF_ClearOldLogs(const QString& Folder, const QString& NameFilter = QString());

// Waits Duration (in units of 100 ns; 5,000,000 = half a second) on the main thread while
// it keeps dispatching events. Handlers run during the wait may start nested waits.
void GF_WaitWithoutBlockinApp(uint64_t Duration);

// Repeats { wait 50 ms dispatching events } until more than Milliseconds have passed; at
// least one round runs. Returns the elapsed milliseconds.
int64_t GF_SleepProcessingMessages(int64_t Milliseconds);

// ---------------------------------------------------------------------------------------
// Embedded files and file handling

// ":/res/" + ResName.
QString GF_ResourcePath(const QString& ResName);

// Writes the resource ResName to Folder + FileName (Folder ends with "/"; nothing is
// inserted between the two). A file whose content already equals the resource is left
// untouched, so a library that a running process has loaded is never rewritten; otherwise
// the content goes to a temporary file beside it that then replaces the old file in one step.
// Raises std::runtime_error when the resource does not exist; write errors are logged and
// not raised. True when Folder + FileName exists afterwards.
bool GF_ExtractResource(const QString& ResName, const QString& FileName, const QString& Folder);

// The TLS libraries are system libraries here: nothing is extracted (logged unforced).
void GF_EstraiDLLOpenSSL(bool Force);

// A file is locked when it cannot be opened for reading or another process holds a lock on
// it (flock, shared or exclusive). With CheckReadable, a locked file counts as locked only
// when it cannot be opened and read (up to 65,535 bytes) while a shared lock is taken, that
// is when another process holds it exclusively. False for an empty name or a missing file.
bool GF_IsFileLocked(const QString& FileName, bool CheckReadable);
// When the file exists: sleeps 1,000 ms per round while GF_IsFileLocked(FileName, true) and
// fewer than MaxRounds rounds have passed. Blocks its thread.
void GF_WaitFileUnlocked(const QString& FileName, int MaxRounds);
// Deletes the file; when that fails and the file is read-only, makes it writable and tries
// once more. Whether the last delete succeeded.
bool GF_ForceDeleteFile(const QString& FileName);
// Makes sure the program files folder and the log folder exist and stores them in
// GV_ProgramFilesPath and GV_ProgramLogPath. New folders are not world-writable. False when
// a folder could not be created (its variable keeps its value).
bool GF_CreateProgramDataFolders();
// Deletes "rebrname.ini" in GV_ProgramDataPath when it exists.
void GF_DeleteRebrandingIni();

// ---------------------------------------------------------------------------------------
// Clipboard (QClipboard lives on the main thread)

// True when this process has a clipboard (a GUI application). Up to Tries checks DelayMs
// apart. Nothing needs closing afterwards.
bool GF_TryOpenClipboard(int Tries, int DelayMs);
// Puts Text on the clipboard as Unicode text. From another thread the work is handed to the
// main thread, which the caller then waits for; never call it while holding a lock the main
// thread takes.
void GF_WriteTXTToClipoard(const QString& Text);

// ---------------------------------------------------------------------------------------
// Environment tests

// The command line, upper-cased, contains "-SERVICE".
bool GF_IsStartedAsService();
// The process's user is the system account (user id 0 here).
bool GF_IsSystemUser();
// The user setting "ACC": True when never set, else when it decrypts to "1SI" (case ignored).
// False while the user database is not open.
bool GF_IsConsoleConnectionAllowed();
// The incoming-connection filter of the security options (GV_SecurityOptions): true when
// the restricted mode is off (or no options were loaded); with it on, true only when ID or IP
// is a whole entry of the restricted list, ignoring case. An empty list lets nobody in.
bool GF_IsAllowedByRestrictedArea(const QString& ID, const QString& IP);
// The X display of this process can be opened (its session has an active desktop).
bool GF_IsGuiActive();
// A process tracer (debugger) is attached.
bool GF_IsRunningUnderDebugger();
// Writes "DisplayVersion" and "DisplayName" of the installer's uninstall entry (HKLM
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Corvane Remote_is1"); does nothing
// when the installer's key does not exist.
void GF_UpdateUninstallRegistry();

// ---------------------------------------------------------------------------------------
// Small conversions

// Empty when errno is 0, else the system's text for it, prefixed by the number and " - "
// when WithCode is set.
QString GF_GetLastErrorText(bool WithCode);
QString GF_IfThenStr(bool Condition, const QString& A, const QString& B);
// Each of red, green and blue becomes (channel + random 0..149) div 2.
QColor GF_RandomColorMix(const QColor& Color);
void GF_SecondsToHMS(int64_t Seconds, int64_t& H, int64_t& M, int64_t& S);
// A new GUID, lower case, with dashes, without braces (36 characters).
QString GF_NewGuidString();
// At least one hexadecimal digit in Text.
bool GF_IsHexText(const QString& Text);
// Desktop notifications are not available here: logs why and shows nothing.
void GF_ShowWindowsNotification(const QString& Name, const QString& Title, const QString& Body);

// ---------------------------------------------------------------------------------------
// Bitmap helpers for the history screenshots. A "stream" is the bytes of a BMP file; an
// empty array stands for none.

// Width x Height pixels of 24 bits, three bytes per pixel (red, green, blue), rows from the
// top. None when Size is shorter than Width x Height x 3 or on any error.
QByteArray GF_RgbToBmpStream(const void* Data, int64_t Size, int Width, int Height);
// Width x Height pixels of 32 bits (blue, green, red, ignored), rows from the top, scaled to
// GV_HistoryThumbWidth x GV_HistoryThumbHeight with GF_ResizeBilinear. None when Size is
// shorter than Width x Height x 4, the target size is not set, or on any error.
QByteArray GF_Bgra32ToScaledBmpStream(const void* Data, int64_t Size, int Width, int Height);
// Bilinear resize; the image becomes 24 bits per pixel of NewWidth x NewHeight. False (the
// image unchanged) when a size is not positive.
bool GF_ResizeBilinear(QImage& Bitmap, int NewWidth, int NewHeight);

// ---------------------------------------------------------------------------------------
// Fixed pass phrases (see the top of this header)

QString GF_RebrandingPassPhrase();
QString GF_InvitationKey();

// ---------------------------------------------------------------------------------------
// Rebranding

// The loaded rebranding INI: one section "REBR" of key=value lines (CR LF or LF). Keys and
// sections match without regard to case; values are trimmed.
class TRebrandingIni {
 public:
  TRebrandingIni() = default;
  explicit TRebrandingIni(const QByteArray& Text);
  QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
  bool IsEmpty() const { return FValues.isEmpty(); }

 private:
  QHash<QString, QString> FValues;  // "section\nkey" (lower case) -> value
};

// Loads the resource "REBR" into GV_RebrandingIni (empty without it). Never raises.
void GF_LoadRebrandingData();
// The decrypted value of Key; empty when nothing is loaded or anything fails.
QString GF_GetRebrandingValue(const QString& Key);
// The flag rule of every rebranding flag: on when the second "|" field of the value is
// exactly "1".
bool GF_GetRebrandingFlag(const QString& Key);

QString GF_GetRebrandingName();
QString GF_GetRebrandingMasterAccount();
QString GF_GetRebrandingCustomPassword();
QString GF_GetRebrandingLanguage();
QString GF_GetRebrandingContactInfo();
QString GF_GetRebrandingAU();
QString GF_GetRebrandingContactName();
QString GF_GetRebrandingContactWeb();
QString GF_GetRebrandingContactEmail();
QString GF_GetRebrandingContactTel();

bool GF_GetRebrandingFlagVO();
bool GF_GetRebrandingFlagRO();
bool GF_GetRebrandingFlagRS();
bool GF_GetRebrandingFlagSS();
bool GF_GetRebrandingFlagABM();
bool GF_GetRebrandingFlagAAB();
bool GF_GetRebrandingFlagEINV();
bool GF_GetRebrandingFlagECIC();
bool GF_GetRebrandingFlagEPRO();
bool GF_GetRebrandingFlagEWNY();
bool GF_GetRebrandingFlagERDB();
bool GF_GetRebrandingCustomIcon();

// Both "an" and "ci" are not empty.
bool GF_IsRebranded();
// "an" when GV_bIsRebranded and not empty, else "Corvane Remote".
QString GF_GetProgramName();
// The same without blanks; "CorvaneRemote" by default.
QString GF_GetProgramNameNoSpaces();
// Writes the rebranding values into the settings (once at start when rebranded).
void GF_SetRebrandingData();
// When rebranded, images 0, 1, 2 and 4 become "MAINICON" at 16 x 16.
void GF_SetRebrandedTrayIcons(QList<QIcon>& ImageList);
// Main window form (with ImageList) and dialog form (without).
void GF_ConfigureCaptionBarIcon(QLabel* Image, QList<QIcon>* ImageList = nullptr);

// ---------------------------------------------------------------------------------------
// Host password (the rest of the own identity follows below)

// Writes "HP": EncryptWithMachineKey(Password) when Encrypt, else Password as given, into
// the user database in multi-user mode, else the system database. False on an exception.
bool GF_SaveHostPassword(const QString& Password, bool Encrypt);

// ---------------------------------------------------------------------------------------
// Own ID, remote GUID and host password. Settings: "ID", "guid_remote", "is_onbook" (system
// database; the user database in a remote session in multi-user mode), "HP" and "THP" (user
// database in multi-user mode, else system database), "IDMIG" (system database). The old
// settings file is GV_ProgramDataPath + GV_OldSettingsIniName; it counts only with the
// section "ACCESS_ACCOUNTS". The companion product keeps its identity in the registry key
// HKEY_LOCAL_MACHINE "SOFTWARE\CorvaneZED" ("ID_REMOTE", "ID").

QString GF_GetIDRemote();
QString GF_GetGuidRemote();
QString GF_GetIsOnBook();
// This installation's machine GUID; empty (logged) when it cannot be read.
QString GF_GetMachineGuid();
QString GF_GetZEDIdRemoteFromRegistry();
QString GF_GetZEDComputerGuidFromRegistry();
// A 9-character ID derived from the machine (used only when taking over an old settings file).
QString GF_ComputeMachineID();
// Serial number of the file system holding "/" as 8 upper-case hexadecimal digits; empty
// when it cannot be queried.
QString GF_GetVolumeSerial();
QString GF_GetOldSettingsIniName();

// After removing blanks: exactly nine decimal digits.
bool GF_IsValidID(const QString& Text);
// GF_IsValidID, or four dot-separated integers 0..255.
bool GF_IsValidIDOrIP(const QString& Text);
// At least 4 characters.
bool GF_IsPasswordLongEnough(const QString& Text);

// The host password, in its stored (encrypted) form when StoredForm, else in plain text.
QString GF_GetHostPassword(bool StoredForm);
bool GF_IsHostPasswordSet();

// Temporary password: 7 characters of 0-9 and a-f from a new GUID.
QString GF_GenerateRandomPassword();
// GV_PasswordMode "C" when GV_TemporaryPassword already holds the host password; otherwise a
// handed-over or a new temporary password and mode "A".
void GF_InitTemporaryPassword();
// Reads "THP" and clears it in the same call (one start uses it). "THP" is kept encrypted
// with the machine key.
QString GF_TakeTemporaryPassword();
// Writes GV_TemporaryPassword to "THP" for the next start; false on an exception.
bool GF_SaveTemporaryPassword();

// ---------------------------------------------------------------------------------------
// Restarts

// What a restart does around the new start. The defaults ask the process host (set by it
// at start), start the program through the platform and end this process; tests replace
// them.
struct TRestartHooks {
  std::function<void()> ShowWallpaper;  // show the desktop background again
  std::function<void()> ClosePipe;      // close the pipe bridge
  // Starts Program with Arguments in Folder; false with *Error set when it did not start.
  std::function<bool(const QString& Program, const QStringList& Arguments, const QString& Folder, QString* Error)>
      Start;
  std::function<void(int ExitCode)> Exit;  // ends the process
};
TRestartHooks& GF_RestartHooks();

// Starts GV_AppFileName again with "-REBOOT" (and "-CUIA") and ends this process. When the
// new instance cannot be started, this one is not ended: the failure is logged and the
// routine returns.
void GF_RestartProgram(bool AddCUIA);
// Result codes: 0 started, 1 not an administrator, 2 credentials wrong, 3 exception,
// 4 credential prompt cancelled or failed, 5 the process could not be started (LastError).
// Without credentials the prompt is polkit's (pkexec): 0 once the copy runs as root, 4 when
// the prompt was dismissed, 5 when the user is not authorised (LastError 5).
int GF_RestartProgramToAdministrativeUser(uint32_t& LastError);
int GF_RestartProgramToAdministrativeUserWithCredentials(const QString& UserName, const QString& Password,
                                                          const QString& Domain, uint32_t& LastError);

// ---------------------------------------------------------------------------------------
// Connection codes and invitation codes. Plain text: expiry in UTC as "yyyymmddhhnnss"
// (positions 1-14), the inviting computer's ID (15-23), then the password (connection code)
// or SHA256Hex of it (invitation code). A connection code is that text through ScrambleToHex;
// an invitation code is it encrypted with GF_InvitationKey(). A code is valid while the
// current instant is strictly before its expiry.

// Current time for the validity checks; tests replace it.
std::function<QDateTime()>& GF_Clock();

// A pasted connection code of 66 characters (a 10-character password) that is not expired.
bool GF_IsValidConnectionCode(const QString& Code);
// An invitation code that decrypts and is not expired.
bool GF_isValidInviteConnString(const QString& Code);
// The ID of a valid connection code; empty when the code is empty, expired or its ID invalid.
QString CheckConnectionCODE(const QString& Code);
// The same for an invitation code; Expiry gets the expiry in local time as soon as it is
// read (also for an expired code).
QString CheckConnectionCODE(const QString& Code, TDateTime& Expiry);

class QWidget;
// Colours the edit controls of Container (window colour when Enabled, else button-face
// colour) and enables or disables its children; children whose lower-case name occurs in
// SkipNames are left alone; check boxes are cleared when ClearChecks is set and Enabled not.
// Plain containers are handled recursively, group boxes one level deep. Main thread only.
void GF_SetEditControlsColor(QWidget* Container, bool Enabled, const QString& SkipNames, bool ClearChecks);
