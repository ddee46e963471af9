/*
 * Defines the storage and starting values of the program-wide state that the other routines share.
 * Most entries start empty, zero or false and have meaning only after start-up fills them. Atomics
 * and TGuarded objects may change while other threads read them, whereas the plain strings and
 * version records have no lock and must be set before workers start. The rebranding entries show
 * the flow: GF_LoadRebrandingData publishes the INI, and GF_SetRebrandingData then copies values
 * from it into the variables here.
 */
#include "UN_GlobalVars.h"

#include "UN_TxtFileLog.h"
#include "UN_DBUser.h"

#include <QPixmap>

std::atomic<bool> GV_DebugMode{false};
std::atomic<bool> GV_MultiUser{false};
std::atomic<bool> GV_bRemoteSession{false};

std::atomic<int32_t> GV_ProcessId{0};
std::atomic<int32_t> GV_SessionId{0};
TGuarded<QString> GV_ProcessUserName;
TGuarded<QString> GV_SessionUserName;

CT_ProgramVersionInfo GV_ProgramVersion;
CT_ProgramVersionInfo GV_FileVersionInfo;
TGuarded<CT_ProgramVersionInfo> GV_LatestVersion;

TGuarded<CT_ComputerInfo> GV_ComputerInfo;

TGuarded<QString> GV_IDRemote;
TGuarded<QString> GV_Device_GUID;
TGuarded<QString> GV_GuidRemote;
TGuarded<QString> GV_MachineGuid;
TGuarded<QString> GV_MachineKey;

TGuarded<QString> GV_CompanyNameOrganization;
TGuarded<QString> GV_ComputerDescr;

TGuarded<CT_TOperatorInfo> GV_OperatorInfo;
TGuarded<CT_TTokenRestApiInfo> GV_TokenRestApiInfo;
TGuarded<QString> GV_CurrentMA;

TGuarded<TNewConnectionParam> GV_NewConnectionParam;

TGuarded<QList<CT_PMarketingMessagesShown>> GV_MarketingMessages;

QString GV_AppFileName;
QString GV_AppPath;
QString GV_ServiceExeName = QStringLiteral("CorvaneRemoteService.exe");

QString GV_ProgramDataPath;
QString GV_ProgramFilesPath;
QString GV_UserDataPath;
QString GV_SnapshotsPath;
QString GV_VideoPath;
QString GV_TempWorkPath;
QString GV_ClipboardPath;
QString GV_ProgramLogPath;
QString GV_LangPath;
QString GV_RemotePrinterPath;
QString GV_QxchIniPath;

TGuarded<QString> GV_WEBSocketHost;
// A guarded value given a start text already has a non-zero version, while GV_WEBSocketHost
// reports version 0 until its first set() or update().
TGuarded<QString> GV_WEBSocketPath{QStringLiteral("/socket/websocket")};
std::atomic<int32_t> GV_WEBSocketPort{443};
TGuarded<QString> GV_RestApiURL;
TGuarded<QString> GV_RestApiPath;
std::atomic<int32_t> GV_RestApiPort{443};
TGuarded<QString> GV_RestAPIAuthURL;
TGuarded<QString> GV_RestAPIAuthPath{QStringLiteral("/rest")};
std::atomic<int32_t> GV_RestAPIAuthPort{443};

TGuarded<QString> GV_UnlockedConfigPassword;
TGuarded<QString> GV_UnlockedAddressBookPassword;

TGuarded<QString> GV_AutoConnectID;
TGuarded<QString> GV_AutoConnectPassword;
TGuarded<QString> GV_AutoConnectPassword2;

TGuarded<QString> GV_CmdLineOrganization;
TGuarded<QString> GV_CmdLineDescription;

TGuarded<std::shared_ptr<TTxtFileLog>> GV_MainLog;
TGuarded<std::shared_ptr<TTxtFileLog>> GV_ErrorLog;
// Destroying a unique_ptr needs the complete type, which is why UN_DBUser.h is included here while
// the header gets by with a forward declaration.
std::unique_ptr<TDBUser> GV_SystemDB;
std::unique_ptr<TDBUser> GV_UserDB;
std::atomic<bool> GV_UserInfoSet{false};
TGuarded<QString> GV_UserDBPath;

std::atomic<int32_t> GV_HistoryThumbWidth{0};
std::atomic<int32_t> GV_HistoryThumbHeight{0};

// Holds null until loading succeeds; GF_GetRebrandingValue then returns empty strings.
TGuarded<std::shared_ptr<const TRebrandingIni>> GV_RebrandingIni;
std::atomic<bool> GV_bIsRebranded{false};
TGuarded<QString> GV_RebrandingLanguage;
TGuarded<QString> GV_RebrandingMasterAccount;
std::atomic<bool> GV_RebrandingInvitations{false};
std::atomic<bool> GV_RebrandingReceiveOnly{false};
std::atomic<bool> GV_RebrandingKeepRemoteButtons{false};

QPixmap& GV_RebrandingLargeIcon() {
  // Built on the first call instead of at program start, because a QPixmap must not be created
  // before the GUI application exists. Callers assign through the returned reference.
  static QPixmap icon;
  return icon;
}

TGuarded<QString> GV_TemporaryPassword;
TGuarded<QString> GV_PasswordMode;
TGuarded<QString> GV_OldSettingsIniName;
