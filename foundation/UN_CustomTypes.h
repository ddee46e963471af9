#pragma once
// Records and enumerations shared across the program's areas.

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

enum class CT_TimeUnit { Seconds, minutes, hours, days };

// State of the signalling connection.
enum class CT_TClientState { Connected, Disconnected, NoInternet, DLLProblem };

// Why the program drops its server connection.
enum class CT_TReasonsToDisconnect {
  toUpdate,
  toRestart,
  toDisconnect,
  toIstallService,
  toRefreshConnection,
  toChangeServer,
  toChangeDisplaySettings,
  toRestartSystem
};

// Kind of sibling program connected to the local pipe server.
enum class CT_ClientType { TCT_Chat, TCT_INBOX, TCT_CLIPIPE, TCT_CLIREW, TCT_QXPRINT, TCT_QXPRPRW };

// Operation run by one REST worker thread.
enum class CT_TThreadOperation {
  oGetID = 0,
  oControlconnecthost = 1,
  oSetNoteForSession = 2,
  oWhereIsHost = 3,
  oGetCoturn = 4,
  oGetCorvaneLastVersion = 5,
  oWhois = 6,
  oControllUserRights = 7,
  oIsClientAccountExist = 8,
  oGetGroupsDetail = 9,
  oGetGroups = 10,
  oGetComputersInGroup = 11,
  oGetFilteredComputers = 12,
  oControlDisconnectHost = 13,
  oUpdateHost = 14,
  oDownloadUpdate = 15,
  oUnzipUpdater = 16,
  oGetMarketingMessageList = 17,
  oGetGroupsDesktopView = 18,
  oRequestEnableMFA = 19,
  oEnableMFA = 20,
  oDisableMFA = 21,
  oOtpTokenMFA = 22,
  oTestLogin = 23,
  oGetGroupsComputersList = 24,
  oGetOTP = 25,
  oGetUserOPT_Code = 26,
  oGetHostInHistoryStatus = 27,
  oReportLogError = 28,
  oGetCoturnURLs = 29,
  oGetGroups2 = 30,
  oSetStats = 31,
  oEndStat = 32,
  oOtpTokenMFAOperator = 33
};

// Video-quality presets of a session (shared with the session engine).
enum class TQXTCVideoQualty { VQ_NONE, VQ_Poor, VQ_Lower, VQ_Medium, VQ_Highest, VQ_Ultra };

// The outgoing connection being set up.
struct TNewConnectionParam {
  QString IdTHost;
  QString Password;
  bool Connected = false;
  bool Error = false;
  QString ErrorType;
  QString ErrorDescription;
  QString PrevErrorType;
  QString Warning;
  bool isOnBook = false;
  QString Hashed_Password;
  QString Device;
  QString Remote_Pc_Guid;
  QString Remote_Pc_id;
  QString Remote_Version;
  QString AllowFileSharing;
  QString AllowOnlyVieving;
  QString ShareClipboard;
  QString NeedApprovation;
  bool FromInvite = false;
  bool ResponceReceived = false;
  TQXTCVideoQualty VideoQuality = TQXTCVideoQualty::VQ_NONE;

  // Sets ErrorType; Error follows it (an empty type clears the error).
  void SetErrorCode(const QString& errorType);
};

// The operator (cloud-account user) logged in on this computer; an empty role means nobody.
struct CT_TOperatorInfo {
  QString sOperatorRole;
  QString sOperatorID;
  QString sToken;
  int32_t iToken_expires = 0;
  QString sIdMasterAccout;
  bool bOperatorIsAdmin = false;
  TDateTime dToken_start = 0;
  QString ma_username;
  QString firstname;
  QString lastname;
  QString username;

  // Logs the operator out; dToken_start keeps its value.
  void Reset();
};

struct CT_TTokenRestApiInfo {
  QString sToken;
  int32_t iToken_expires = 0;  // lifetime in seconds
  TDateTime dToken_start = 0;

  void ResetRestApiInfo();
};

// Version resource of an executable.
struct CT_ExeDetails {
  QString CompanyName;
  QString FileDescription;
  QString FileVersion;
  QString InternalName;
  QString LegalCopyright;
  QString LegalTrademarks;
  QString OriginalFileName;
  QString ProductName;
  QString ProductVersion;
  QString Comments;
  QString PrivateBuild;
  QString SpecialBuild;
  int32_t FileVersionInt = 0;
};

// One address-book entry.
struct CT_inAddresBookEl {
  QString Name;
  QString id;
  QString MaUsername;
};

struct CT_lastPswdWithExpire {
  QString pswd;
  QString date;
};

// One ICE server as the server API lists it.
struct CT_IceServer {
  QString id;
  QString URL;
  QString username;
  QString password;
  int32_t port = 0;
  QString TType;
  QString Trasport;
};

// This computer.
struct CT_ComputerInfo {
  QString OS_Version;
  QString OS_VersionFull;
  QString IpLan;
  QString Ip;
  qint64 Ram = 0;
  QString CpuName;
  int32_t Cores = 0;
  int32_t LogicalCores = 0;
};

struct CT_ProgramVersionInfo {
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Release = 0;
  int32_t Build = 0;
  int32_t Priority = 0;
  TDateTime Date = 0;
  QString Link;  // download address of that version
  bool IsBeta = false;
  QString Sha256;  // SHA-256 (hex) of the archive at Link; empty when the server gives none
};

struct CT_DisplayMode {
  int32_t Width = 0;
  int32_t Heigth = 0;
  QList<int32_t> Frequences;
  QList<int32_t> BitMode;
};

struct CT_Monitor {
  int32_t id = 0;
  QString name;
  QList<CT_DisplayMode> DisplayModes;
  bool Primary = false;
};

// Bookkeeping of one promotion message.
struct MarketingMessageShown {
  QString id;
  int32_t NumberTimesDisplayed = 0;
  TDateTime LastTimeShown = 0;
};
using CT_PMarketingMessagesShown = std::shared_ptr<MarketingMessageShown>;

// One received invitation.
struct InboxInvite {
  QString id;
  QString code;
  QString note;
  QString remoteIdFrom;
  TDateTime arrivalDate = 0;
  int32_t viewed = 0;
  QString allowFileSharing;
  QString allowOnlyVieving;
  QString shareClipboard;
  QString needApprovation;
};
using CT_PInboxInvite = std::shared_ptr<InboxInvite>;

// One connection of the local pipe server.
struct CT_IDClientType {
  int32_t id = 0;
  CT_ClientType CType = CT_ClientType::TCT_Chat;
};

class TComputer2_0;
class TGroup2_0;

struct TListCostResult {
  QList<std::shared_ptr<TComputer2_0>> ComputerList;
  QList<std::shared_ptr<TGroup2_0>> GroupList;
};
