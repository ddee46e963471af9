#pragma once
// TRestFunctions2_0: the client of the cloud service's REST API. One object carries one HTTP
// client and one reply reader and offers one method per endpoint; each method builds the
// request, sends it synchronously on the calling thread, reads the JSON reply by path into
// the fields or a returned object and reports failure through its result and the error
// fields. An object is used by one thread at a time and never shared.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "COMPUTER_CLASS_2_0.h"
#include "GROUP_CLASS.h"
#include "GROUP_CLASS_2_0.h"
#include "JsonPathReader.h"
#include "RestCall.h"
#include "UN_CloudProps.h"
#include "UN_CustomTypes.h"
#include "UN_RecordLists.h"
#include "UN_RestSettings.h"

// Set at start-up from the user setting "BetaChannel" ("1" = on); sent by GetLastVersion.
extern std::atomic<bool> GV_BetaChannel;

using TIceServerDictionary = std::map<QString, CT_IceServer>;

class TRestFunctions2_0 {
 public:
  // The settings snapshot in force when the object is made (CA file, time-out, direct port).
  explicit TRestFunctions2_0(std::shared_ptr<const TRestSettings> Settings = RS_Current());
  virtual ~TRestFunctions2_0();
  TRestFunctions2_0(const TRestFunctions2_0&) = delete;
  TRestFunctions2_0& operator=(const TRestFunctions2_0&) = delete;

  // A flag that the owner sets to abandon the request in progress (and every later one).
  void SetCancelFlag(std::shared_ptr<const std::atomic<bool>> Cancel) { _cancel = std::move(Cancel); }

  void ResetErrors();
  QString GetStatusDescription() const;
  static QString StatusDescription(int32_t StatusCode);

  // Endpoints of this computer and its connections.
  bool getID(const QString& username, const QString& country, const QString& ip_addresslan,
             const QString& os_version_number, const QString& os_version_full, const QString& computer_name,
             const QString& computer_descr, const QString& organizzation_name, const QString& language, QString& id);
  bool UpdateHost(const QString& password_remote, const QString& country, const QString& language,
                  const QString& version_remote, const QString& os_version_number, const QString& os_version_full,
                  const QString& computer_name, const QString& service, const QString& screen_width,
                  const QString& screen_height, const QString& ipaddress_lan, const QString& computer_descr,
                  const QString& organization_name, const QString& remote_guid, const QString& masteraccountid,
                  const QString& device, const QString& device_guid, const QString& is_onbook,
                  const QString& username, QString& id_remote);
  bool WhereIsHost(const QString& id_remote, const QString& password_remote, const QString& remote_guid,
                   const QString& hashed_password, const QString& otp_token);
  bool ControlConnecthost(const QString& id_remote, const QString& password_remote, const QString& target_host_id,
                          const QString& gateway_id, const QString& version_remote, const QString& country,
                          const QString& language, const QString& ipaddress_lan, const QString& os_version_number,
                          const QString& os_version_full, const QString& computer_name, const QString& computer_descr,
                          const QString& organization_name, const QString& device, const QString& device_guid,
                          const QString& remote_guid, const QString& master_account_id, const QString& username,
                          const QString& id_user);
  bool ControlDisconnectHost(const QString& id_remote, const QString& remote_guid, const QString& target_host_id,
                             const QString& effective_time, const QString& session_id);
  bool SetStats(const QString& IdRemoteHost, const QString& GuidRemoteHost, const QString& CandidateTypeHost,
                const QString& CandidateProtocolHost, const QString& CandidateIpHost, const QString& IpWanHost,
                const QString& IdRemoteControl, const QString& GuidRemoteControl,
                const QString& CandidateTypeControl, const QString& CandidateProtocolControl,
                const QString& CandidateIpControl, const QString& IpWanControl, const QString& IdUser);
  bool EndStats(const QString& IdStats);
  bool Whois(const QString& id_Control);
  bool GetCoturn();
  std::shared_ptr<TIceServerDictionary> GetCoturnURLs();
  std::shared_ptr<QStringList> HostInHistoryStatus(const QString& PipeSeparatedString);
  QString RequestOtpTokenMFA(const QString& guid, const QString& id, const QString& otp_code);
  QString RequestEnableMFA(const QString& guid, const QString& id);
  bool sendEnableMFA(const QString& authcode);
  bool sendDisableMFA(const QString& id_pc, const QString& id_remote, const QString& crc);
  bool GetAllClientSameLan(const QString& address_public, const QString& target_pc_ipaddress_lan);
  bool isClientAccountExist(const QString& username, const QString& password);

  // Endpoints of the account.
  bool TestLogin(const QString& username, const QString& password);
  bool login(const QString& username, const QString& password);
  bool GetOTP(const QString& username, const QString& password, const QString& requester, const QString& grant_type);
  bool RequestOtpTokenMFAOperator(const QString& otp_code);
  std::shared_ptr<TGroupList> getGroupsDetail();
  std::shared_ptr<TGroup2_0List> getOnlyGroups(int32_t online, int32_t notindefgroup);
  bool getOnlyGroups();
  bool getOnlyGroups2();
  std::shared_ptr<TComputer2_0List> getComputerByGroupID(const QString& id_group, int32_t online);
  // Both lists, or nothing when the search failed.
  std::optional<TListCostResult> getComputerByFilterString(const QString& filter, int32_t online, int32_t notindefgroup);
  bool setNoteForSession(const QString& idSession, const QString& note);
  bool GetLastVersion();
  bool GetAllMarketingMessage(const QString& version_remote, int32_t receiver_type);
  bool ReportLogError();

  // The filter of getComputerByFilterString: URL-safe Base64 of the UTF-8 bytes, no padding.
  static QString EncodeFilter(const QString& filter);

  // Properties.
  CLOUD_PROP_R(QString, _errID, getErrID)
  CLOUD_PROP_W(QString, _errID, setErrID)
  CLOUD_PROP_R(QString, _errDes, getErrDescr)
  CLOUD_PROP_W(QString, _errDes, setErrDescr)
  CLOUD_PROP_R(int32_t, _statusCode, GetstatusCode)
  CLOUD_PROP_RW(QString, _warning, getWarning, setWarning)
  CLOUD_PROP_RW(QString, _host_url, GetHostURL, SetHostURL)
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
  CLOUD_PROP_RW(QString, _computer_descr, GetComputerDescr, SetComputerDescr)
  CLOUD_PROP_RW(QString, _computer_name, GetComputerName, SetComputerName)
  CLOUD_PROP_RW(QString, _country, GetCountry, SetCountry)
  CLOUD_PROP_RW(QString, _ipaddress_lan, GetIpaddressLan, SetIpaddressLan)
  CLOUD_PROP_RW(QString, _ipaddress_public, GetIpaddressPublic, SetIpaddressPublic)
  CLOUD_PROP_RW(QString, _language, GetLanguage, SetLanguage)
  CLOUD_PROP_RW(QString, _organization_name, GetOrganizationName, SetOrganizationName)
  QString ReguireMfa() const { return _require_mfa; }
  CLOUD_PROP_RW(QString, _os_version_full, GetOsVersionFull, SetOsVersionFull)
  CLOUD_PROP_RW(QString, _username, GetUsername, SetUsername)
  CLOUD_PROP_RW(QString, _version_remote, GetVersionRemote, SetVersionRemote)
  CLOUD_PROP_RW(QString, _screen_width, GetScreenWidth, SetScreenWidth)
  CLOUD_PROP_RW(QString, _screen_height, GetScreenHeight, SetScreenHeight)
  CLOUD_PROP_RW(bool, _service_installed, GetServiceInstalled, SetServiceInstalled)
  CLOUD_PROP_RW(QString, _device, getDevice, setDevice)
  CLOUD_PROP_RW(QString, _device_guid, getDevice_guid, setDevice_guid)
  CLOUD_PROP_RW(QString, _remote_guid, getRemoteGuid, setRemoteGuid)
  CLOUD_PROP_RW(QString, _host_guid, GetHostGuid, SetHostGuid)
  CLOUD_PROP_RW(QString, _is_onbook, getIsOnBook, setIsOnBook)
  CLOUD_PROP_RW(QString, _pc_cpu, GetPCCpu, SetPCCpu)
  CLOUD_PROP_RW(int64_t, _pc_ram, GetPCRam, SetPCRam)
  CLOUD_PROP_RW(QString, _link, GetLink, SetLink)
  CLOUD_PROP_RW(QString, _version_number, GetVersionNumber, SetVersionNumber)
  CLOUD_PROP_RW(QString, _priority, GetPriority, SetPriority)
  CLOUD_PROP_R(QString, _token, getToken)
  CLOUD_PROP_W(QString, _token, setToken)
  CLOUD_PROP_R(QString, _role, getRole)
  CLOUD_PROP_R(QString, _id_user, getIdUser)
  CLOUD_PROP_W(QString, _id_user, SetIdUser)
  CLOUD_PROP_R(QString, _id_master_accout, getIDMasterAccount)
  CLOUD_PROP_RW(QString, _ma_username, getMaUsername, setMaUsername)
  CLOUD_PROP_RW(QString, _firstname, getFirstname, setFirstname)
  CLOUD_PROP_RW(QString, _lastname, getLastname, setLastname)
  CLOUD_PROP_RW(QString, _account_username, getAccountUsername, setAccountUsername)
  CLOUD_PROP_RW(QString, _id_sesson, getIdSession, setIdSession)
  CLOUD_PROP_RW(QString, _os_version_number, GetOsVersionNumber, SetOsVersionNumber)
  CLOUD_PROP_R(CT_ProgramVersionInfo, _version_info, GetVersionInfo)
  CLOUD_PROP_RW(QString, _notallowaddaddressbook, GetNotAllowAddAddressbook, SetNotAllowAddAddressbook)
  CLOUD_PROP_RW(QString, _allowonlyviewing, GetAllowOnlyViewing, SetAllowOnlyViewing)
  QString MacAddresses() const { return _mac_addresses; }
  CLOUD_PROP_RW(int32_t, _num_monitor, GetNumMonitor, SetNumMonitor)
  CLOUD_PROP_RW(int32_t, _active_monitor, GetActiveMonitor, SetActiveMonitor)
  CLOUD_PROP_RW(std::shared_ptr<nlohmann::ordered_json>, _list, GetList, SetList)
  CLOUD_PROP_RW(QString, _host_Device, GetHostDevice, SetHostDevice)
  std::shared_ptr<TMarketingMessagesList> MarketingMessageList() const { return _marketingMessageList; }
  std::shared_ptr<TClientsSameLanList> ClientsSameLanList() const { return _clientsSameLan; }
  std::shared_ptr<TGroupLiteList> GroupLiteList() const { return _groupLiteList; }
  QString& CookieNameRF() { return _cookieNameRF; }
  QString& CookieValueRF() { return _cookieValueRF; }
  QString& RedirectUrlRF() { return _redirectUrlRF; }
  QString RemotePcID() const { return _remote_computer_id; }
  QString RemotePcGuId() const { return _remote_computer_guid; }
  CLOUD_PROP_R(QString, _jsonResultTXT, JsonResultTXT)
  CLOUD_PROP_RW(QString, _id_stats, GetIdStats, SetIdStats)
  QString& AccessTokenRestApi() { return _access_token_rest_api; }
  int32_t& ITokenRestApi() { return _itoken_exiper_rest_api; }

  // Fields (declared order).
  QString _errID;
  QString _errDes;
  int32_t _statusCode = 0;
  QString _warning;
  QString _host_url;
  QString _host_ws_ip, _host_ws_port, _stun_ip, _stun_port, _stun_pwd, _stun_user, _turn_ip, _turn_port, _turn_pwd,
      _turn_user;
  QString _computer_descr, _computer_name, _country, _ipaddress_lan, _ipaddress_public, _language,
      _organization_name;
  QString _require_mfa;
  QString _os_version_full, _username, _version_remote, _screen_width, _screen_height;
  bool _service_installed = false;
  QString _device, _device_guid, _remote_guid, _host_guid, _is_onbook, _pc_cpu;
  int64_t _pc_ram = 0;
  QString _link, _version_number, _priority;
  QString _token;
  QString _role;
  QString _id_user;
  QString _id_master_accout;
  QString _ma_username, _firstname, _lastname;
  QString _account_username;
  QString _id_sesson;
  QString _os_version_number;
  QString _email;
  CT_ProgramVersionInfo _version_info;
  QString _notallowaddaddressbook, _allowonlyviewing, _mac_addresses;
  int32_t _num_monitor = 0, _active_monitor = 0;
  std::shared_ptr<nlohmann::ordered_json> _list;
  QString _host_Device;
  std::shared_ptr<TMarketingMessagesList> _marketingMessageList;
  std::shared_ptr<TClientsSameLanList> _clientsSameLan;
  QString _cookieNameRF, _cookieValueRF;
  QString _redirectUrlRF;
  std::shared_ptr<TGroupLiteList> _groupLiteList;
  QString _remote_computer_id, _remote_computer_guid;
  QString _jsonResultTXT;
  QString _id_stats;
  QString _access_token_rest_api;
  int32_t _itoken_exiper_rest_api = 0;

  // The reply text and status line of the last completed request (for log lines).
  const std::string& LastReplyText() const { return _replyText; }

 private:
  enum class Verb { Get, Post, Put };
  struct SendFlags {
    bool followRedirects = false;
    bool sendCookie = false;
    bool keepCookies = false;
  };
  using Members = std::vector<std::pair<const char*, QString>>;

  // The three URL forms.
  QString way1(const QString& path) const;
  QString way2(const QString& path) const;
  QString way3(const QString& path) const;
  // Body of the members in order, every value a JSON string; false (logged) when it fails.
  bool makeBody(const char* method, const Members& members, std::string& body);
  // Sends and keeps the reply text; raises on failure (after the status is stored).
  void send(Verb verb, const QString& url, const std::string* body) { send(verb, url, body, SendFlags{}); }
  void send(Verb verb, const QString& url, const std::string* body, SendFlags flags);
  void setBearer(const QString& token) { _authorization = QStringLiteral("Bearer ") + token; }
  void parseReply(bool reset);
  // Runs one step of an endpoint through RunRestCall. When the step raises, the error word
  // becomes errorWord (nullptr: the errors stay as they are) and the description the failure's
  // text; the caller branches on the result for its log line and its answer.
  TRestResult request(const std::function<bool()>& step, const char* errorWord = "EXCEPT");
  // The members of a sign-in answer, in the order the endpoints take them; required ones
  // raise when missing. Without withAccessToken, "access_token" goes only to _token and
  // "expires_in" is not read.
  void readLoginReply(bool required, bool withAccessToken = true);
  void log(const char* method, const QString& text, bool forced) const;

  std::shared_ptr<const TRestSettings> _settings;
  std::shared_ptr<const std::atomic<bool>> _cancel;
  QString _from;
  QString _authorization;
  // Once an endpoint has switched redirects on, they stay on for the object's later calls.
  bool _followRedirects = false;
  std::string _replyText;
  std::string _statusLine;
  corvane::cloud::JsonPathReader _PJSon;
};

// The body text with the values of secret members (passwords, codes, tokens) replaced by
// "***", for log lines; texts that are not JSON become "<not logged>".
QString RedactJsonBody(const std::string& body);
