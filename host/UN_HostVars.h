#pragma once
// Program-wide variables of the process host: what the command line ordered, the start-up
// facts, the instance mutex and the sibling bookkeeping. Start-up writes most of them on the
// main thread before any worker runs; those that change later are atomic or guarded.

#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"

namespace corvane::platform {
class NamedMutex;
}

// Command line (read once at start).
extern QString GV_sDebugDLLPath;
extern std::atomic<bool> GV_bStartedByService;
extern std::atomic<bool> GV_bWebSocketLog;
extern std::atomic<bool> GV_bAutoUpdate;
extern std::atomic<bool> GV_bReboot;
extern std::atomic<bool> GV_bChangeUIAccess;
extern std::atomic<bool> GV_bToElevate;
extern QString GV_sPidToKill;
extern std::atomic<bool> GV_bInstallService;
extern std::atomic<bool> GV_bUninstallService;
extern std::atomic<bool> GV_bRunAutoUpdate;
extern std::atomic<bool> GV_bNoAutoElevation;
extern std::atomic<bool> GV_bStartedFromNetwork;
extern std::atomic<bool> GV_bSystemNoAutoElevation;
extern std::atomic<uint32_t> GV_PID_DebugViewer;
extern TGuarded<QString> GV_sCmdComputerDescr;
extern TGuarded<QString> GV_sCmdOrganization;
extern std::atomic<int32_t> GV_PID_DebugReviewer;
// The whole command line as one text (program path first, arguments quoted when they hold
// blanks), and the arguments one by one (program path first).
extern QString GV_CommandLine;
extern QStringList GV_CommandLineArgs;

// The instance mutex and whether it existed when this process created it.
extern std::unique_ptr<corvane::platform::NamedMutex> GV_hMainMutex;
extern std::atomic<bool> GV_bMainMutexExisted;

// Start-up facts.
extern std::atomic<int32_t> GV_OwnPid;
extern QString GV_AppExeName;
extern QString GV_MachineGuidX2;
extern std::atomic<bool> GV_bIsSystemUser;
extern std::atomic<bool> GV_bSessionUserKnown;
extern std::atomic<bool> GV_bUACEnabled;
extern std::atomic<bool> GV_bIsUserAdmin;
extern std::atomic<bool> GV_bUnderDebugger;
extern std::atomic<bool> GV_IsElevatedAsSystem;
extern std::atomic<bool> GV_bGuiActive;
extern std::atomic<bool> GV_bAppTerminating;
extern std::atomic<int32_t> GV_OpenSSLGeneration;
extern TGuarded<QString> GV_DesktopPath;
extern TGuarded<QString> GV_SessionTempPath;
extern TGuarded<QString> GV_VersionText;
extern std::atomic<int64_t> GV_VersionNumber;
extern TGuarded<QString> GV_VersionLSText;
extern TGuarded<QString> GV_ComputerName;
extern TGuarded<QString> GV_UserLanguage;
extern TGuarded<QString> GV_UserCountry;
extern std::atomic<bool> GV_bPreventSystemSleep;
extern std::atomic<bool> GV_bBlockScreenOnEndSession;
extern std::atomic<bool> GV_bBetaChannel;

// Sibling folders below the user data folder (each ends with "/").
struct TSiblingFolders {
  QString Viewer, Bridge, ClipboardUtils, ControlViewer, InboxViewer, PrinterPreview, Chat;
};
extern TGuarded<TSiblingFolders> GV_SiblingFolders;

// Main window size right after its creation.
extern std::atomic<int32_t> GV_MainFormWidth;
extern std::atomic<int32_t> GV_MainFormHeight;
// Sibling process ids.
extern std::atomic<int32_t> GV_PID_HostViewer;
extern std::atomic<bool> GV_bDebugHostViewer;
extern std::atomic<int64_t> GV_PipeBridgeStarted;
// The user setting "WindowsNotifications".
extern std::atomic<bool> GV_bWindowsNotifications;

// Custom ICE servers of "SConf.ini" (key "0", "1", ... in file order).
extern std::atomic<bool> GV_bCustomIceServers;
extern TGuarded<QHash<QString, CT_IceServer>> GV_IceServers;

// The engine library: its folder and full path, and whether it came from a downloaded archive.
extern TGuarded<QString> GV_KOLTDllFolder;
extern TGuarded<QString> GV_KOLTDllPath;
extern std::atomic<bool> GV_bKOLTFromArchive;

// Text of the last failing service-control call.
extern TGuarded<QString> GV_LastServiceErrorText;
extern std::atomic<uint64_t> GV_MainFormHandle;  // native handle of the main window (0 = none)
// The level of the settings page's speed preset, used when another computer connects to this one.
extern std::atomic<TQXTCVideoQualty> GV_StreamingQuality;
