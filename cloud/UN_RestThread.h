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
#include <thread>

#include "COMPUTER_CLASS_2_0.h"
#include "GROUP_CLASS.h"
#include "GROUP_CLASS_2_0.h"
#include "UN_CloudProps.h"
#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"
#include "UN_RestFunction2_0.h"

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

  // Properties (the common ones; every field is also public below).
  CLOUD_PROP_R(QString, _errDes, getErrDescr)
  CLOUD_PROP_R(QString, _errID, getErrID)
  CLOUD_PROP_R(QString, _msg_err, get_msg_err)
  CLOUD_PROP_R(int32_t, _statusCode, GetstatusCode)
  CLOUD_PROP_RW(QString, _warning, getWarning, setWarning)
  CLOUD_PROP_RW(QString, _id_remote, GetIdRemote, SetIdRemote)
  CLOUD_PROP_RW(QString, _password_remote, GetPasswordRemote, SetPasswordRemote)
  CLOUD_PROP_W(QString, _usernameM, set_usernameM)
  CLOUD_PROP_W(QString, _passwordM, set_passwordM)
  CLOUD_PROP_RW(CT_TOperatorInfo, _OperatorInfo, get_OperatorInfo, set_OperatorInfo)
  CLOUD_PROP_RW(CT_TTokenRestApiInfo, _TokenRestApiInfo, GetTokenRestApiInfo, SetTokenRestApiInfo)
  CLOUD_PROP_R(QString, _token, GetToken)
  CLOUD_PROP_RW(QString, _id_target_remote, GetIdTargetRemote, SetIdTargetRemote)
  CLOUD_PROP_RW(QString, _pwd_target_remote, GetPwdTargetRemote, SetPwdTargetRemote)
  CLOUD_PROP_RW(QString, _device_guid, getDeviceGuid, setDeviceGuid)
  CLOUD_PROP_RW(QString, _remote_guid, getRemoteGuid, setRemoteGuid)
  CLOUD_PROP_RW(QString, _tempCurrentMA, getTempCurrentMA, setTempCurrentMA)
  CLOUD_PROP_RW(QString, _id_stats, GetIdStats, SetIdStats)
  CLOUD_PROP_RW(QString, _otp, Otp, SetOtp)
  CLOUD_PROP_RW(QString, _otp_token, OtpToken, SetOtpToken)
  CLOUD_PROP_RW(QString, _cookieNameRT, CookieNameRT, SetCookieNameRT)
  CLOUD_PROP_RW(QString, _cookieValueRT, CookieValueRT, SetCookieValueRT)
  CLOUD_PROP_RW(QString, _redirectUrlRT, RedirectUrlRT, SetRedirectUrlRT)
  CLOUD_PROP_R(std::shared_ptr<TGroup2_0List>, _GroupsLite, get_Groups2_0)
  CLOUD_PROP_R(std::shared_ptr<TComputer2_0List>, _Computers, get_Computers2_0)
  CLOUD_PROP_R(std::shared_ptr<TGroupList>, _Groups, get_Groups)
  CLOUD_PROP_R(std::shared_ptr<TIceServerDictionary>, _CoturnList, getCoturnList)
  CLOUD_PROP_R(std::shared_ptr<QStringList>, _listIdHostInHistoryOUT, GetListHostConnected)
  CLOUD_PROP_W(QString, _listIdHostInHistoryIN, SetListHostConnected)
  CLOUD_PROP_R(QString, _jsonResultTXT, JsonResultTXT)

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
  // The statistics calls keep the errors of earlier calls and name an exception "EX".
  bool shapeA(const std::function<bool()>& call, const QString& exceptionWord = QStringLiteral("EXCEPT"),
              bool resetErrors = true);
  bool shapeB(const std::function<bool()>& call);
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

  std::unique_ptr<TRestFunctions2_0> _rFunction;
  const CT_TThreadOperation _operation;
  const TRestClock _clock;
  const int _defaultWaitMs;
  std::shared_ptr<std::atomic<bool>> _cancel;
  std::unique_ptr<TRestThreadSignal> _signal;
  std::thread _thread;
  bool _started = false;
  bool _bResult = false;
  std::atomic<bool> _bTerminated{false};
};
