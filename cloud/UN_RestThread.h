#pragma once
// TRestThread: a worker thread for exactly one REST operation. The creator sets the inputs,
// starts it, waits for its end on a local event loop (WaitFor: the window keeps running),
// reads the results and destroys it. The thread owns its own REST client; before the
// account operations it checks the operator token (ControlSessionTokenTH). Destroying the
// object cancels a request still in progress and joins the thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "COMPUTER_CLASS_2_0.h"
#include "GROUP_CLASS.h"
#include "GROUP_CLASS_2_0.h"
#include "UN_CloudProps.h"
#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"
#include "UN_RestFunction2_0.h"
#include "UN_ThreadKit.h"

// The promotion list that operation 17 downloads (the program keeps the last one).
extern TGuarded<std::shared_ptr<TMarketingMessagesList>> GV_MarketingMessageList;

// Wall clock of the token checks; tests replace it.
using TRestClock = std::function<QDateTime()>;

// Tells the creator's thread that the run has ended.
class TRestThreadSignal : public QObject {
  Q_OBJECT
 signals:
  void finished();
};

class TRestThread {
 public:
  TRestThread(CT_TThreadOperation Operation, TRestClock Clock = nullptr,
              std::shared_ptr<const TRestSettings> Settings = RS_Current());
  virtual ~TRestThread();
  TRestThread(const TRestThread&) = delete;
  TRestThread& operator=(const TRestThread&) = delete;

  // Runs the operation once on a new thread; a second call does nothing.
  void Start();
  // Abandons the request in progress; the run then ends with a failure.
  void Stop();
  // Processes the calling thread's events until the run has ended or TimeoutMs has passed
  // (default: long enough for a token check and the request at the configured time-out).
  // True when it has ended.
  bool WaitFor(int TimeoutMs = -1);
  // Start, then WaitFor; on time-out Stop and wait for the end. The run's result.
  bool RunAndWait(int TimeoutMs = -1);

  bool Is_terminated() const { return _bTerminated.load(std::memory_order_acquire); }
  bool get_result() const { return _bResult; }
  CT_TThreadOperation Operation() const { return _operation; }

  // Properties of the fields below: the getters and setters the callers use, each reading or
  // writing its field directly; a property named the same both ways reads without and writes
  // with an argument.
  CLOUD_PROP_RW(QString, _rest_gateway_ip, Rest_gateway_ip, Rest_gateway_ip)
  CLOUD_PROP_W(QString, _rest_gateway_ip, set_rest_gateway_ip)
  CLOUD_PROP_R(QString, _errDes, getErrDescr)
  CLOUD_PROP_R(QString, _errID, getErrID)
  CLOUD_PROP_R(QString, _msg_err, get_msg_err)
  CLOUD_PROP_RW(QString, _warning, getWarning, setWarning)
  CLOUD_PROP_RW(QString, _id_remote, GetIdRemote, SetIdRemote)
  CLOUD_PROP_RW(QString, _id_check, GetIdCheck, SetIdCheck)
  CLOUD_PROP_RW(QString, _password_remote, GetPasswordRemote, SetPasswordRemote)
  CLOUD_PROP_RW(QString, _crc, Crc, Crc)
  CLOUD_PROP_W(QString, _usernameM, set_usernameM)
  CLOUD_PROP_W(QString, _passwordM, set_passwordM)
  CLOUD_PROP_RW(CT_TOperatorInfo, _OperatorInfo, get_OperatorInfo, set_OperatorInfo)
  CLOUD_PROP_RW(CT_TTokenRestApiInfo, _TokenRestApiInfo, GetTokenRestApiInfo, SetTokenRestApiInfo)
  CLOUD_PROP_RW(QString, _requester, GetRequester, SetRequester)
  CLOUD_PROP_RW(QString, _grant_type, GetGrantType, SetGrantType)
  CLOUD_PROP_R(QString, _token, GetToken)
  CLOUD_PROP_RW(QString, _require_mfa, Require2FA, Require2FA)
  CLOUD_PROP_RW(QString, _service, GetService, SetService)
  CLOUD_PROP_RW(QString, _screen_width, GetScreenWidth, SetScreenWidth)
  CLOUD_PROP_RW(QString, _screen_height, GetScreenHeight, SetScreenHeight)
  CLOUD_PROP_RW(QString, _id_target_remote, GetIdTargetRemote, SetIdTargetRemote)
  CLOUD_PROP_RW(QString, _pwd_target_remote, GetPwdTargetRemote, SetPwdTargetRemote)
  CLOUD_PROP_RW(QString, _host_ws_ip, GetHostWSIP, SetHostWSIP)
  CLOUD_PROP_RW(QString, _host_ws_port, GetHostWSPort, SetHostWSPort)
  CLOUD_PROP_RW(QString, _stun_ip, GetStunIp, SetStunIp)
  CLOUD_PROP_RW(QString, _stun_port, GetStunPort, SetStunPort)
  CLOUD_PROP_RW(QString, _stun_pwd, GetStunPwd, SetStunPwd)
  CLOUD_PROP_RW(QString, _stun_user, GetStunUser, SetStunUser)
  CLOUD_PROP_RW(QString, _turn_ip, GetTurnIp, SetTurnIp)
  CLOUD_PROP_RW(QString, _turn_port, GetTurnPort, SetTurnPort)
  CLOUD_PROP_RW(QString, _turn_pwd, GetTurnPwd, SetTunrPwd)
  CLOUD_PROP_RW(QString, _turn_user, GetTurnUser, SetTunrUser)
  CLOUD_PROP_RW(QString, _hashed_password, getHashedPassword, setHashedPassword)
  CLOUD_PROP_RW(QString, _pc_cpu, GetPCCpu, SetPCCpu)
  CLOUD_PROP_RW(int64_t, _pc_ram, GetPCRam, SetPCRam)
  CLOUD_PROP_RW(QString, _computer_descr, GetComputerDescr, SetComputerDescr)
  CLOUD_PROP_RW(QString, _computer_name, GetComputerName, SetComputerName)
  CLOUD_PROP_RW(QString, _country, GetCountry, SetCountry)
  CLOUD_PROP_RW(QString, _ipaddress_lan, GetIpaddressLan, SetIpaddressLan)
  CLOUD_PROP_RW(QString, _ipaddress_public, GetIpaddressPublic, SetIpaddressPublic)
  CLOUD_PROP_RW(QString, _language, GetLanguage, SetLanguage)
  CLOUD_PROP_RW(QString, _organization_name, GetOrganizationName, SetOrganizationName)
  CLOUD_PROP_RW(QString, _os_version_full, GetOsVersionFull, SetOsVersionFull)
  CLOUD_PROP_RW(QString, _os_version_number, GetOsVersionNumber, SetOsVersionNumber)
  CLOUD_PROP_RW(QString, _username, GetUsername, SetUsername)
  CLOUD_PROP_RW(QString, _version_remote, GetVersionRemote, SetVersionRemote)
  CLOUD_PROP_RW(bool, _service_installed, GetServiceInstalled, SetServiceInstalled)
  CLOUD_PROP_RW(QString, _device, getDevice, setDevice)
  CLOUD_PROP_RW(QString, _device_guid, getDeviceGuid, setDeviceGuid)
  CLOUD_PROP_RW(QString, _remote_guid, getRemoteGuid, setRemoteGuid)
  CLOUD_PROP_RW(QString, _master_account_id, getMasterAccountId, setMasterAccountId)
  CLOUD_PROP_RW(QString, _is_onbook, getIsOnBook, setIsOnBook)
  CLOUD_PROP_RW(QString, _id_sesson, getIdSession, setIdSession)
  CLOUD_PROP_RW(QString, _effective_time, getEffectioveTime, setEffectioveTime)
  CLOUD_PROP_RW(QString, _operator_user, getOperatorUser, setOperatorUser)
  CLOUD_PROP_RW(QString, _operator_password, getOperatorPassword, setOperatorPassword)
  CLOUD_PROP_RW(QString, _client_username, get_client_username, set_client_username)
  CLOUD_PROP_RW(QString, _client_password, get_client_password, set_client_password)
  CLOUD_PROP_RW(QString, _notallowaddaddressbook, GetNotAllowAddAddressbook, SetNotAllowAddAddressbook)
  CLOUD_PROP_RW(QString, _allowonlyviewing, GetAllowOnlyViewing, SetAllowOnlyViewing)
  CLOUD_PROP_RW(int32_t, _num_monitor, GetNumMonitor, SetNumMonitor)
  CLOUD_PROP_RW(int32_t, _active_monitor, GetActiveMonitor, SetActiveMonitor)
  CLOUD_PROP_RW(QString, _mac_addresses, MacAddresses, MacAddresses)
  CLOUD_PROP_RW(QString, _host_guid, GetHostGuid, SetHostGuid)
  CLOUD_PROP_RW(QString, _gateway_id, GetGatewayId, SetGatewayId)
  CLOUD_PROP_RW(QString, _link, GetLink, SetLink)
  CLOUD_PROP_RW(QString, _version_number, GetVersionNumber, SetVersionNumber)
  CLOUD_PROP_RW(QString, _priority, GetPriority, SetPriority)
  CLOUD_PROP_R(CT_ProgramVersionInfo, _version_info, GetVersionInfo)
  CLOUD_PROP_R(std::shared_ptr<TGroupList>, _Groups, get_Groups)
  CLOUD_PROP_R(std::shared_ptr<TGroup2_0List>, _GroupsLite, get_Groups2_0)
  CLOUD_PROP_R(std::shared_ptr<TComputer2_0List>, _Computers, get_Computers2_0)
  CLOUD_PROP_R(std::shared_ptr<TIceServerDictionary>, _CoturnList, getCoturnList)
  CLOUD_PROP_RW(int32_t, _receiver_type, ReceviverType, ReceviverType)
  CLOUD_PROP_RW(QString, _remote_version, RemoteVersion, RemoteVersion)
  CLOUD_PROP_RW(QString, _connstrbarcodeMFA, ConnstrbarcodeMFA, ConnstrbarcodeMFA)
  CLOUD_PROP_RW(QString, _authcodeMFA, AuthcodeMFA, AuthcodeMFA)
  CLOUD_PROP_RW(QString, _cookieNameRT, CookieNameRT, CookieNameRT)
  CLOUD_PROP_RW(QString, _cookieValueRT, CookieValueRT, CookieValueRT)
  CLOUD_PROP_RW(QString, _redirectUrlRT, RedirectUrlRT, RedirectUrlRT)
  CLOUD_PROP_RW(QString, _otp_token, OtpToken, OtpToken)
  CLOUD_PROP_RW(QString, _otp, Otp, Otp)
  CLOUD_PROP_RW(QString, _remote_computer_id, RemotePcID, RemotePcID)
  CLOUD_PROP_RW(QString, _remote_computer_guid, RemotePcGuId, RemotePcGuId)
  CLOUD_PROP_RW(QString, _tempCurrentMA, getTempCurrentMA, setTempCurrentMA)
  CLOUD_PROP_W(QString, _listIdHostInHistoryIN, SetListHostConnected)
  CLOUD_PROP_R(std::shared_ptr<QStringList>, _listIdHostInHistoryOUT, GetListHostConnected)
  CLOUD_PROP_R(int32_t, _statusCode, GetstatusCode)
  CLOUD_PROP_RW(std::shared_ptr<nlohmann::ordered_json>, _list, GetList, SetList)
  CLOUD_PROP_RW(QString, _id_group, GetIdGroup, SetIdGroup)
  CLOUD_PROP_RW(QString, _filter, GetFilter, SetFilter)
  CLOUD_PROP_W(int32_t, _online, SetSearchonline)
  CLOUD_PROP_W(int32_t, _ifnotindefgroup, SetSearchifnotindefgroup)
  CLOUD_PROP_W(QString, _IdSessionForNote, SetIdSessionForNote)
  CLOUD_PROP_W(QString, _note, SetNote)
  CLOUD_PROP_RW(QString, _host_Device, GetHostDevice, SetHostDevice)
  CLOUD_PROP_R(QString, _jsonResultTXT, JsonResultTXT)
  CLOUD_PROP_RW(QString, _id_remote_host, GetIdRemoteHost, SetIdRemoteHost)
  CLOUD_PROP_RW(QString, _guid_remote_host, GetGuidRemoteHost, SetGuidRemoteHost)
  CLOUD_PROP_RW(QString, _candidate_type_host, GetCandidateTypeHost, SetCandidateTypeHost)
  CLOUD_PROP_RW(QString, _ip_wan_host, GetIpWanHost, SetIpWanHost)
  CLOUD_PROP_RW(QString, _candidate_ip_host, GetCandidateIpHost, SetCandidateIpHost)
  CLOUD_PROP_RW(QString, _candidate_protocol_host, GetCandidateProtocolHost, SetCandidateProtocolHost)
  CLOUD_PROP_RW(QString, _id_remote_control, GetIdRemoteControl, SetIdRemoteControl)
  CLOUD_PROP_RW(QString, _guid_remote_control, GetGuidRemoteControl, SetGuidRemoteControl)
  CLOUD_PROP_RW(QString, _candidate_type_control, GetCandidateTypeControl, SetCandidateTypeControl)
  CLOUD_PROP_RW(QString, _ip_wan_control, GetIpWanControl, SetIpWanControl)
  CLOUD_PROP_RW(QString, _candidate_ip_control, GetCandidateIpControl, SetCandidateIpControl)
  CLOUD_PROP_RW(QString, _candidate_protocol_control, GetCandidateProtocolControl, SetCandidateProtocolControl)
  CLOUD_PROP_RW(QString, _id_stats, GetIdStats, SetIdStats)
  CLOUD_PROP_RW(QString, _id_user, GetIdUser, SetIdUser)

  // Inputs and outputs (declared order of the operation table).
  QString _rest_gateway_ip;
  QString _errDes;
  QString _errID;
  QString _msg_err;
  QString _warning;
  QString _id_remote;
  QString _id_check;
  QString _password_remote;
  QString _crc;
  QString _usernameM;
  QString _passwordM;
  CT_TOperatorInfo _OperatorInfo;
  CT_TTokenRestApiInfo _TokenRestApiInfo;
  QString _requester;
  QString _grant_type;
  QString _token;
  QString _require_mfa;
  QString _service;
  QString _screen_width;
  QString _screen_height;
  QString _id_target_remote;
  QString _pwd_target_remote;
  QString _host_ws_ip, _host_ws_port, _stun_ip, _stun_port, _stun_pwd, _stun_user, _turn_ip, _turn_port, _turn_pwd,
      _turn_user;
  QString _hashed_password;
  QString _pc_cpu;
  int64_t _pc_ram = 0;
  QString _computer_descr, _computer_name, _country, _ipaddress_lan, _ipaddress_public, _language,
      _organization_name, _os_version_full, _os_version_number, _username, _version_remote;
  bool _service_installed = false;
  QString _device;
  QString _device_guid;
  QString _remote_guid;
  QString _master_account_id;
  QString _is_onbook;
  QString _id_sesson;
  QString _effective_time;
  QString _operator_user;
  QString _operator_password;
  QString _client_username;
  QString _client_password;
  QString _notallowaddaddressbook;
  QString _allowonlyviewing;
  int32_t _num_monitor = 0;
  int32_t _active_monitor = 0;
  QString _mac_addresses;
  QString _host_guid;
  QString _gateway_id;
  QString _link, _version_number, _priority;
  CT_ProgramVersionInfo _version_info;
  std::shared_ptr<TGroupList> _Groups;
  std::shared_ptr<TGroup2_0List> _GroupsLite;
  std::shared_ptr<TComputer2_0List> _Computers;
  std::shared_ptr<TIceServerDictionary> _CoturnList;
  int32_t _receiver_type = 0;
  QString _remote_version;
  QString _connstrbarcodeMFA;
  QString _authcodeMFA;
  QString _cookieNameRT, _cookieValueRT;
  QString _redirectUrlRT;
  QString _otp_token;
  QString _otp;
  QString _remote_computer_id, _remote_computer_guid;
  QString _tempCurrentMA;
  QString _listIdHostInHistoryIN;
  std::shared_ptr<QStringList> _listIdHostInHistoryOUT;
  int32_t _statusCode = 0;
  std::shared_ptr<nlohmann::ordered_json> _list;
  QString _id_group;
  QString _filter;
  int32_t _online = 0;
  int32_t _ifnotindefgroup = 0;
  QString _IdSessionForNote;
  QString _note;
  QString _host_Device;
  QString _jsonResultTXT;
  QString _id_remote_host, _guid_remote_host, _candidate_type_host, _ip_wan_host, _candidate_ip_host,
      _candidate_protocol_host;
  QString _id_remote_control, _guid_remote_control, _candidate_type_control, _ip_wan_control,
      _candidate_ip_control, _candidate_protocol_control;
  QString _id_stats;
  QString _id_user;

  // The auth base: GV_RestAPIAuthURL + ":" + port + GV_RestAPIAuthPath.
  static QString AuthBase();
  // The API base: GV_RestApiURL + ":" + port + GV_RestApiPath.
  static QString ApiBase();

 private:
  void Execute();
  bool runOperation();
  bool SetRestApiHost(const QString& host);
  void ResetErrors();
  // The REST client's error word and description.
  void copyErrors();
  bool ControlSessionTokenTH();
  QDateTime now() const;
  // What a failure that the operation raises leaves behind. The operation names it as it
  // begins; the run (Execute) applies it when the failure reaches it. Without a name the
  // failure is logged as the run's own.
  enum class Raised { Unnamed, Quiet, ErrorWord, Message, Logged };
  void onRaised(Raised How, const QString& Word = QString());
  void applyRaised(const QString& Text);
  // A call against the API host whose failure is told in the error word and description
  // (a raised one as ExceptionWord); the statistics calls keep the errors of earlier calls
  // and name a raised failure "EX".
  bool callWithErrors(const std::function<bool()>& call, const QString& exceptionWord = QStringLiteral("EXCEPT"),
                      bool resetErrors = true);
  // A call against the API host whose failure is told in the message (_msg_err).
  bool callWithMessage(const std::function<bool()>& call);
  // The operator's account from the thread's fields, "_tempCurrentMA" or "CurrentMA".
  void accountForTokenCheck(QString& user, QString& password) const;
  void takeLogin(TRestFunctions2_0& rf);

  bool opControlconnecthost();
  bool opSetNoteForSession();
  bool opWhereIsHost();
  bool opGetMarketingMessageList();
  bool opTestLogin();
  bool opGetOTP();
  bool opGetUserOPT_Code();
  bool opGetHostInHistoryStatus();
  bool opReportLogError();
  bool opGetCoturnURLs();
  bool opGetGroups2();
  bool opSetStats();
  bool opEndStat();
  bool opOtpTokenMFAOperator();
  bool opAccountList(const std::function<bool()>& call, const char* name);

  Raised _raised = Raised::Unnamed;
  QString _raisedWord;
  std::unique_ptr<TRestFunctions2_0> _rFunction;
  const CT_TThreadOperation _operation;
  const TRestClock _clock;
  const int _defaultWaitMs;
  std::shared_ptr<std::atomic<bool>> _cancel;
  std::unique_ptr<TRestThreadSignal> _signal;
  TOwnedThread _thread;
  bool _started = false;
  bool _bResult = false;
  std::atomic<bool> _bTerminated{false};
};
