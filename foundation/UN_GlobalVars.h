#pragma once
// Program-wide variables. Start-up sets most of them on the main thread before any worker
// runs; those that change later and are read by other threads are atomic or guarded.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "UN_CustomTypes.h"

class TTxtFileLog;

// Versions of guarded values: unique across all of them, so a reader that keeps something
// built from a value knows, without the lock, when to build it again.
inline std::atomic<uint64_t> GV_GuardedVersions{0};
inline uint64_t NextGuardedVersion() { return GV_GuardedVersions.fetch_add(1) + 1; }

// A value that one thread writes and others read: every access takes the lock and works on
// a copy, or on the value itself inside update().
template <class T>
class TGuarded {
 public:
  TGuarded() = default;
  explicit TGuarded(T value) : value_(std::move(value)), version_(NextGuardedVersion()) {}
  TGuarded(const TGuarded&) = delete;
  TGuarded& operator=(const TGuarded&) = delete;

  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
    version_.store(NextGuardedVersion(), std::memory_order_release);
  }
  // Runs f(value&) under the lock and returns its result.
  template <class F>
  auto update(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct Bump {
      std::atomic<uint64_t>& version;
      ~Bump() { version.store(NextGuardedVersion(), std::memory_order_release); }
    } bump{version_};
    return f(value_);
  }
  // Changes with every set() and update(); 0 while the value was never given one.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  T value_{};
  std::atomic<uint64_t> version_{0};
};

// Debug flag: every program-style log line is written.
extern std::atomic<bool> GV_DebugMode;
// Multi-user switch (one instance per user session).
extern std::atomic<bool> GV_MultiUser;
// The process runs in a remote session (xrdp and the like), as logind said at start.
extern std::atomic<bool> GV_bRemoteSession;

// This process and its session.
extern std::atomic<int32_t> GV_ProcessId;
extern std::atomic<int32_t> GV_SessionId;
extern TGuarded<QString> GV_ProcessUserName;
extern TGuarded<QString> GV_SessionUserName;

// Version of the running program (set once at start-up, before any thread).
extern CT_ProgramVersionInfo GV_ProgramVersion;
// The version record read from the program file at start-up.
extern CT_ProgramVersionInfo GV_FileVersionInfo;
// The newest version reported by the update check.
extern TGuarded<CT_ProgramVersionInfo> GV_LatestVersion;

// This computer.
extern TGuarded<CT_ComputerInfo> GV_ComputerInfo;

// Own 9-digit ID, device GUID of this installation, and the GUID shown to peers.
extern TGuarded<QString> GV_IDRemote;
extern TGuarded<QString> GV_Device_GUID;
extern TGuarded<QString> GV_GuidRemote;
// The machine's GUID and the machine key built from it at run time (never stored).
extern TGuarded<QString> GV_MachineGuid;
extern TGuarded<QString> GV_MachineKey;

// Organisation name and computer description shown to peers.
extern TGuarded<QString> GV_CompanyNameOrganization;
extern TGuarded<QString> GV_ComputerDescr;

// Logged-in operator and its REST token; user name of the current master account.
extern TGuarded<CT_TOperatorInfo> GV_OperatorInfo;
extern TGuarded<CT_TTokenRestApiInfo> GV_TokenRestApiInfo;
extern TGuarded<QString> GV_CurrentMA;

// Outgoing connection being set up.
extern TGuarded<TNewConnectionParam> GV_NewConnectionParam;

// Promotion messages already shown.
extern TGuarded<QList<CT_PMarketingMessagesShown>> GV_MarketingMessages;

// Program file, its folder and the service executable's name.
extern QString GV_AppFileName;
extern QString GV_AppPath;
extern QString GV_ServiceExeName;

// Folders (each ends with "/"). Set during start-up.
extern QString GV_ProgramDataPath;    // program data folder
extern QString GV_ProgramFilesPath;   // program files folder of the installation
extern QString GV_UserDataPath;       // per-user data folder
extern QString GV_SnapshotsPath;      // its "Snapshots/"
extern QString GV_VideoPath;          // its "Video/"
extern QString GV_TempWorkPath;       // temporary folder
extern QString GV_ClipboardPath;      // clipboard folder
extern QString GV_ProgramLogPath;     // log folder
extern QString GV_LangPath;           // language folder
extern QString GV_RemotePrinterPath;  // remote-printer folder
extern QString GV_QxchIniPath;        // INI file of the sibling hand-over

// Signalling server and REST endpoints.
extern TGuarded<QString> GV_WEBSocketHost;
extern TGuarded<QString> GV_WEBSocketPath;
extern std::atomic<int32_t> GV_WEBSocketPort;
extern TGuarded<QString> GV_RestApiURL;
extern TGuarded<QString> GV_RestApiPath;
extern std::atomic<int32_t> GV_RestApiPort;
extern TGuarded<QString> GV_RestAPIAuthURL;
extern TGuarded<QString> GV_RestAPIAuthPath;
extern std::atomic<int32_t> GV_RestAPIAuthPort;

// Passwords entered to unlock the options page and the address book.
extern TGuarded<QString> GV_UnlockedConfigPassword;
extern TGuarded<QString> GV_UnlockedAddressBookPassword;

// Automatic connection taken from the command line or a link.
extern TGuarded<QString> GV_AutoConnectID;
extern TGuarded<QString> GV_AutoConnectPassword;
extern TGuarded<QString> GV_AutoConnectPassword2;

// Organisation and description of this computer given on the command line.
extern TGuarded<QString> GV_CmdLineOrganization;
extern TGuarded<QString> GV_CmdLineDescription;

// The program log ("PROGRAM"/"AUTO" lines) and the last-error log. Any thread may log while
// start-up creates them or shutdown releases them: a caller takes its own reference first.
extern TGuarded<std::shared_ptr<TTxtFileLog>> GV_MainLog;
extern TGuarded<std::shared_ptr<TTxtFileLog>> GV_ErrorLog;

// The two local databases (system and user). They belong to the main thread; every other
// thread that needs a database opens a TDBUser of its own on the same file.
class TDBUser;
extern std::unique_ptr<TDBUser> GV_SystemDB;
extern std::unique_ptr<TDBUser> GV_UserDB;
// Set once the session user and the user-database folder are known.
extern std::atomic<bool> GV_UserInfoSet;
// Folder of the user database (with trailing slash).
extern TGuarded<QString> GV_UserDBPath;

// Size of the screenshot image of a wide history card (set by the main window at start).
extern std::atomic<int32_t> GV_HistoryThumbWidth;
extern std::atomic<int32_t> GV_HistoryThumbHeight;

// Rebranding: the loaded INI (none before loading), whether this build is rebranded, the
// preset language, the reseller's master account and the switches that trim the window
// (the three switches count only when GV_bIsRebranded is set).
class TRebrandingIni;
extern TGuarded<std::shared_ptr<const TRebrandingIni>> GV_RebrandingIni;
extern std::atomic<bool> GV_bIsRebranded;
extern TGuarded<QString> GV_RebrandingLanguage;
extern TGuarded<QString> GV_RebrandingMasterAccount;
extern std::atomic<bool> GV_RebrandingInvitations;
extern std::atomic<bool> GV_RebrandingReceiveOnly;
extern std::atomic<bool> GV_RebrandingKeepRemoteButtons;
// The large icon of the main window's about area (main thread only).
class QPixmap;
QPixmap& GV_RebrandingLargeIcon();

// The password currently accepted for incoming connections (shown on the main window) and
// its kind: "A" a generated temporary password, "C" the user's host password.
extern TGuarded<QString> GV_TemporaryPassword;
extern TGuarded<QString> GV_PasswordMode;
// Name of the settings file of older versions in the program data folder.
extern TGuarded<QString> GV_OldSettingsIniName;
