/*
 * Wraps the cloud's REST interface in one method per call. A typical method clears the error
 * fields, builds a JSON body with makeBody, sends it with send and reads the parsed reply into
 * members or return values, while request turns exceptions into a result. Status, reply text,
 * cookie and parser are shared by all calls on the object, so a caller reads what it needs before
 * starting the next call. Texts that may hold secrets pass through RedactJsonBody before they are
 * logged.
 */
#include "UN_RestFunction2_0.h"

#include <QByteArray>
#include <set>
#include <stdexcept>

#include "QXTCJsonRead.h"
#include "RestConvert.h"
#include "RestHttp.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_NetFunctions.h"

std::atomic<bool> GV_BetaChannel{false};

using corvane::cloud::HttpOptions;
using corvane::cloud::HttpPerform;
using corvane::cloud::HttpReply;
using corvane::cloud::HttpRequest;
using corvane::cloud::JsonValueText;
using json = nlohmann::ordered_json;
using namespace corvane::cloud;

namespace {

// The bracket stays open on purpose: log() appends the method name and closes it, giving
// "[TRestFunctions2_0.getID]".
const char* kTag = "[TRestFunctions2_0.";


// Members whose values must stay out of the log. Names are compared exactly, including case, so a
// new secret member has to be entered here with the spelling used in the JSON.
const std::set<std::string>& secretKeys() {
  static const std::set<std::string> keys = {"password",   "password_remote", "token",  "totp_code",
                                             "validation_totp", "hashed_password", "otp", "access_token",
                                             "cr_password", "crc", "custom_password"};
  return keys;
}

// Walks objects and arrays recursively, so a secret is also found when it sits inside a list of
// records.
void redact(json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // An empty string is left visible, which shows in the log that the value was not given:
      // {"token":"abc","otp":""} becomes {"token":"***","otp":""}. A secret member of another
      // type, even a whole object, is replaced entirely.
      if (secretKeys().count(it.key()) && !(it.value().is_string() && it.value().get<std::string>().empty()))
        it.value() = "***";
      else
        redact(it.value());
    }
  } else if (v.is_array()) {
    for (auto& e : v) redact(e);
  }
}

}  // namespace

QString RedactJsonBody(const std::string& body) {
  // This placeholder gives way only after parsing and redacting have succeeded, so text that
  // cannot be parsed does not appear in the log unredacted.
  QString text = QStringLiteral("<not logged>");
  RunRestCall([&] {
    json v = corvane::protocol::ReadJsonOrThrow<json>(body);
    redact(v);
    text = QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
    return true;
  });
  return text;
}

// Without settings from the caller the current ones are taken, once, at construction. The remote
// id in the From header is also read here, so a later change of GV_IDRemote does not alter it.
TRestFunctions2_0::TRestFunctions2_0(std::shared_ptr<const TRestSettings> Settings)
    : _settings(Settings ? std::move(Settings) : RS_Current()) {
  _statusCode = 0;
  _role.clear();
  _from = QStringLiteral("Corvane Remote ") + GV_IDRemote.get();
}

TRestFunctions2_0::~TRestFunctions2_0() = default;

void TRestFunctions2_0::ResetErrors() {
  _errID.clear();
  _errDes.clear();
}

// Codes outside the list, 200 among them, give an empty text.
QString TRestFunctions2_0::StatusDescription(int32_t StatusCode) {
  switch (StatusCode) {
    case 400: return QStringLiteral("Wrong request or connection error. Please contact support.");
    case 401: return QStringLiteral("Token expired or not enough permissions");
    case 403: return QStringLiteral("You Do not have sufficient privilege to perform this operation");
    case 404: return QStringLiteral("Not found");
    case 500: return QStringLiteral("Generic error");
    case 502: return QStringLiteral("Failed to connect to the server");
    default: return QString();
  }
}

QString TRestFunctions2_0::GetStatusDescription() const { return StatusDescription(_statusCode); }

// way1, way2 and way3 differ in their base: the object's host, the same host with the
// authentication path, and the global API address with that path. The parts are joined as they
// are, without adding a slash.
QString TRestFunctions2_0::way1(const QString& path) const { return _host_url + path; }
QString TRestFunctions2_0::way2(const QString& path) const { return _host_url + GV_RestAPIAuthPath.get() + path; }
QString TRestFunctions2_0::way3(const QString& path) const {
  QString base = GV_RestApiURL.get();
  // The port goes between the address and the authentication path, so with a DirectPort of 8443
  // the base must not already end in a port or a path. Zero or less leaves the address as it is.
  if (_settings->DirectPort > 0) base += QLatin1Char(':') + QString::number(_settings->DirectPort);
  return base + GV_RestAPIAuthPath.get() + path;
}

void TRestFunctions2_0::log(const char* method, const QString& text, bool forced) const {
  GF_WriteLog(QLatin1String(kTag) + QLatin1String(method) + QLatin1String("]") + text, forced);
}

// Builds the body before anything is sent. Values are written as JSON strings, even numbers and
// flags, and ordered_json keeps the members in the order given; a repeated key would overwrite the
// earlier value. On an exception it logs and returns false, and the calling method then gives up
// without a request.
bool TRestFunctions2_0::makeBody(const char* method, const Members& members, std::string& body) {
  const TRestResult made = RunRestCall([&] {
    json obj = json::object();
    for (const auto& [key, value] : members) obj[key] = value.toStdString();
    // The replace handler substitutes invalid UTF-8 instead of throwing, so one odd character in a
    // computer name does not stop the call.
    body = obj.dump(-1, ' ', false, json::error_handler_t::replace);
    return true;
  });
  if (made.Raised()) log(method, QStringLiteral(" TipwJSON.create EX ") + made.error, true);
  return made.ok;
}

// Performs one exchange and leaves its outcome in the object. It does not judge the status code:
// callers decide by the parsed reply, and the status stays available in _statusCode.
void TRestFunctions2_0::send(Verb verb, const QString& url, const std::string* body, SendFlags flags) {
  // Emptied first, so that after an exception in HttpPerform no reply of an earlier call is left
  // to be parsed or logged.
  _replyText.clear();
  _statusLine.clear();
  HttpRequest req;
  req.method = verb == Verb::Get ? "GET" : (verb == Verb::Post ? "POST" : "PUT");
  req.url = url.toStdString();
  req.headers.emplace_back("From", _from.toStdString());
  req.headers.emplace_back("Content-Type", "application/json");
  // Goes out whenever the object holds a value, also for methods that do not set one themselves.
  if (!_authorization.isEmpty()) req.headers.emplace_back("Authorization", _authorization.toStdString());
  if (flags.sendCookie && !_cookieNameRF.isEmpty())
    req.headers.emplace_back("Cookie", (_cookieNameRF + QLatin1Char('=') + _cookieValueRF).toStdString());
  // A null pointer means a request without a body; an empty string would still count as a body
  // because hasBody is set.
  if (body) {
    req.body = *body;
    req.hasBody = true;
  }
  // The member keeps the setting: once one call has asked for redirects, later calls on this
  // object follow them as well.
  if (flags.followRedirects) _followRedirects = true;
  req.followRedirects = _followRedirects;
  HttpOptions opt;
  opt.caFile = _settings->CaFile.toStdString();
  opt.timeoutSeconds = _settings->TimeoutSeconds;
  opt.cancel = _cancel;
  // The status and the redirect address arrive through callbacks during the transfer, so they can
  // already be set when HttpPerform ends with an exception.
  opt.onStatus = [this](long status) { _statusCode = static_cast<int32_t>(status); };
  opt.onRedirect = [this](const std::string& location) { _redirectUrlRF = QString::fromStdString(location); };
  HttpReply reply = HttpPerform(req, opt);
  _replyText = std::move(reply.body);
  _statusLine = reply.statusLine;
  if (flags.keepCookies) {
    // There is room for one cookie, so with several in the reply the last one stays. A reply
    // without cookies leaves the earlier one in place.
    for (const auto& [name, value] : reply.cookies) {
      _cookieNameRF = QString::fromStdString(name);
      _cookieValueRF = QString::fromStdString(value);
    }
  }
}

// An exception in the step fills _errID with errorWord and _errDes with its text; a null errorWord
// leaves both as they were. A step that merely returns false is not an exception and has to set
// the error fields itself if the caller should see a reason.
TRestResult TRestFunctions2_0::request(const std::function<bool()>& step, const char* errorWord) {
  TRestResult result = RunRestCall(step);
  if (result.Raised() && errorWord) {
    _errID = QLatin1String(errorWord);
    _errDes = result.error;
  }
  return result;
}

void TRestFunctions2_0::parseReply(bool reset) {
  if (reset) _PJSon.Reset();
  _PJSon.Parse(_replyText);
}

// ---------------------------------------------------------------------------------------
// This computer and its connections

bool TRestFunctions2_0::getID(const QString& username, const QString& country, const QString& ip_addresslan,
                              const QString& os_version_number, const QString& os_version_full,
                              const QString& computer_name, const QString& computer_descr,
                              const QString& organizzation_name, const QString& language, QString& id) {
  // id goes in as the number known so far and comes back as the one in the reply. When the call
  // fails it keeps the caller's value, so the return value has to be checked before id is taken as
  // confirmed.
  ResetErrors();
  std::string body;
  if (!makeBody("getID", {{"id_remote", id}, {"username", username}, {"country", country},
                          {"ipaddress_lan", ip_addresslan}, {"os_version_number", os_version_number},
                          {"os_version_full", os_version_full}, {"computer_name", computer_name},
                          {"computer_descr", computer_descr}, {"organization_name", organizzation_name},
                          {"language", language}},
                body))
    return false;
  return request([&] {
           send(Verb::Post, way1("/api/computers/first"), &body);
           parseReply(false);
           if (_PJSon.ChildCount("$.") == 0) return false;
           id = _PJSon.Text("$.id_remote");
           return true;
         })
      .ok;
}

// Sends the full description of this computer and takes id_remote and the guid from the reply.
// Sending and reading are separate steps: the reading step passes a null error word, so an
// exception there returns false without changing the error fields.
bool TRestFunctions2_0::UpdateHost(const QString& password_remote, const QString& country, const QString& language,
                                   const QString& version_remote, const QString& os_version_number,
                                   const QString& os_version_full, const QString& computer_name,
                                   const QString& service, const QString& screen_width,
                                   const QString& screen_height, const QString& ipaddress_lan,
                                   const QString& computer_descr, const QString& organization_name,
                                   const QString& remote_guid, const QString& masteraccountid,
                                   const QString& device, const QString& device_guid, const QString& is_onbook,
                                   const QString& username, QString& id_remote) {
  ResetErrors();
  std::string body;
  if (!makeBody("UpdateHost",
                {{"id_remote", id_remote},         {"password_remote", password_remote},
                 {"country", country},             {"language", language},
                 {"version_remote", version_remote}, {"os_version_number", os_version_number},
                 {"os_version_full", os_version_full}, {"computer_name", computer_name},
                 {"username", username},           {"service", service},
                 {"screen_width", screen_width},   {"screen_height", screen_height},
                 {"ipaddress_lan", ipaddress_lan}, {"computer_descr", computer_descr},
                 {"organization_name", organization_name}, {"remote_guid", remote_guid},
                 {"masteraccountid", masteraccountid}, {"device", device},
                 {"device_guid", device_guid},     {"is_onbook", is_onbook}},
                body))
    return false;
  if (!request([&] {
        send(Verb::Post, way1("/api/computers/updatehost"), &body);
        return true;
      }))
    return false;
  return request(
             [&] {
               parseReply(false);
               // A reply without members carries no id, so the caller's id_remote is left
               // untouched.
               if (_PJSon.ChildCount("$.") == 0) return false;
               id_remote = _PJSon.Text("$.id_remote");
               _remote_guid = _PJSon.Text("$.guid_remote");
               return true;
             },
             nullptr)
      .ok;
}

bool TRestFunctions2_0::WhereIsHost(const QString& id_remote, const QString& password_remote,
                                    const QString& remote_guid, const QString& hashed_password,
                                    const QString& otp_token) {
  // The result depends on comparing ids at the end, so the id of an earlier lookup must be gone
  // before this one can fail.
  _remote_computer_guid.clear();
  _remote_computer_id.clear();
  ResetErrors();
  std::string body;
  if (!makeBody("WhereIsHost", {{"id_remote", id_remote}, {"password_remote", password_remote},
                                {"id_computer", remote_guid}, {"hashed_password", hashed_password},
                                {"token", otp_token}},
                body))
    return false;
  const TRestResult answer = request([&] {
    send(Verb::Post, way1("/api/computers/whereisthehost"), &body);
    parseReply(false);
    if (_PJSon.Has("$.id")) _remote_computer_guid = _PJSon.Text("$.id");
    if (_PJSon.Has("$.id_remote")) _remote_computer_id = _PJSon.Text("$.id_remote");
    // From here on a member that is absent from the reply leaves its field unchanged, so these
    // fields can still hold the values of an earlier lookup.
    if (_PJSon.Has("$.device")) _host_Device = _PJSon.Text("$.device");
    if (_PJSon.Has("$.is_onbook")) _is_onbook = _PJSon.Text("$.is_onbook");
    if (_PJSon.Has("$.version_remote")) _version_remote = _PJSon.Text("$.version_remote");
    // An error named by the server is kept for the caller but does not decide the result; the id
    // comparison does.
    if (_PJSon.Has("$.err")) _errID = _PJSon.Text("$.err");
    if (_PJSon.Has("$.warning")) _warning = _PJSon.Text("$.warning");
    return id_remote == _remote_computer_id;
  });
  if (answer.Raised()) {
    log("WhereIsHost", QStringLiteral(" EX ") + answer.error, false);
    // If the exception came after the id was read, the host still counts as found, with the fields
    // filled up to that point.
    return id_remote == _remote_computer_id;
  }
  return answer.ok;
}

// Announces a connection to the target host and fills the fields describing that computer from the
// reply. Sending and reading are logged separately, so the log shows which half raised the
// exception.
bool TRestFunctions2_0::ControlConnecthost(
    const QString& id_remote, const QString& password_remote, const QString& target_host_id,
    const QString& gateway_id, const QString& version_remote, const QString& country, const QString& language,
    const QString& ipaddress_lan, const QString& os_version_number, const QString& os_version_full,
    const QString& computer_name, const QString& computer_descr, const QString& organization_name,
    const QString& device, const QString& device_guid, const QString& remote_guid, const QString& master_account_id,
    const QString& username, const QString& id_user) {
  ResetErrors();
  std::string body;
  if (!makeBody("ControlConnecthost",
                {{"id_remote", id_remote},           {"password_remote", password_remote},
                 {"gateway_id", gateway_id},         {"target_host_id", target_host_id},
                 {"version_remote", version_remote}, {"country", country},
                 {"language", language},             {"ipaddress_lan", ipaddress_lan},
                 {"os_version_number", os_version_number}, {"os_version_full", os_version_full},
                 {"computer_name", computer_name},   {"computer_descr", computer_descr},
                 {"organization_name", organization_name}, {"device", device},
                 {"device_guid", device_guid},       {"remote_guid", remote_guid},
                 {"master_account_id", master_account_id}, {"username", username},
                 {"id_user", id_user}},
                body))
    return false;
  const TRestResult sent = request([&] {
    send(Verb::Post, way1("/api/computers/controlconnecthost"), &body);
    return true;
  });
  // The step itself returns true, so this branch is reached only after an exception. The body
  // contains the remote password and is therefore logged in redacted form.
  if (!sent) {
    log("ControlConnecthost",
        QStringLiteral(" EX:") + sent.error + QStringLiteral(" StackTrace: ") + QStringLiteral(" sJson: ") +
            RedactJsonBody(body),
        true);
    return false;
  }
  const TRestResult read = request(
      [&] {
        parseReply(false);
        // An empty reply ends the step with success before a field is read, so the fields keep
        // their previous values.
        if (_PJSon.ChildCount("$.") == 0) return true;
        // Members beginning with pcsett_ take precedence; null there empties the field.
        auto preferred = [this](const char* own, const char* plain, QString& field) {
          if (_PJSon.Has(own)) field = _PJSon.IsNull(own) ? QString() : _PJSon.Text(own);
          // With pcsett_name "Desk" and computer_name "PC-01" the name becomes Desk; with
          // pcsett_name null or empty the field is empty at this point and takes PC-01.
          if (field.isEmpty()) field = _PJSon.Text(plain);
        };
        preferred("$.pcsett_description", "$.computer_descr", _computer_descr);
        preferred("$.pcsett_name", "$.computer_name", _computer_name);
        preferred("$.pcsett_orgname", "$.organization_name", _organization_name);
        _country = _PJSon.Text("$.country");
        _ipaddress_lan = _PJSon.Text("$.ipaddress_lan");
        _ipaddress_public = _PJSon.Text("$.ipaddress_public");
        _language = _PJSon.Text("$.language");
        _os_version_full = _PJSon.Text("$.os_version_full");
        _username = _PJSon.Text("$.username");
        _version_remote = _PJSon.Text("$.version_remote");
        _screen_height = _PJSon.Text("$.screen_height");
        _screen_width = _PJSon.Text("$.screen_width");
        const QString service = _PJSon.Text("$.service");
        _device = _PJSon.Text("$.device");
        _id_sesson = _PJSon.Text("$.idsession");
        _os_version_number = _PJSon.Text("$.os_version_number");
        _pc_cpu = _PJSon.Text("$.cpu");
        const QString ram = _PJSon.Text("$.ram");
        const QString numMonitor = _PJSon.Text("$.num_monitor");
        _notallowaddaddressbook = _PJSon.Text("$.notallowaddaddressbook");
        _allowonlyviewing = _PJSon.Text("$.allowonlyviewing");
        const QString activeMonitor = _PJSon.Text("$.active_monitor");
        // A missing host id empties the field, so that it cannot refer to a host of an earlier
        // call. The MAC address below is treated differently: absent or null keeps the known
        // value.
        if (_PJSon.Has("$.id_host"))
          _host_guid = _PJSon.Text("$.id_host");
        else
          _host_guid.clear();
        if (_PJSon.Has("$.mac_address") && !_PJSon.IsNull("$.mac_address"))
          _mac_addresses = _PJSon.Text("$.mac_address");
        // Only the text "1" means installed. Texts below that are not numbers fall back to 0 for
        // memory, one monitor and active monitor 0.
        _service_installed = service == QLatin1String("1");
        _pc_ram = ToInt64Def(ram, 0);
        _num_monitor = ToIntDef(numMonitor, 1);
        _active_monitor = ToIntDef(activeMonitor, 0);
        // A reply without a version counts as failed although it could be parsed. The fields
        // assigned above keep their new values even then.
        if (_version_remote.isEmpty()) {
          log("ControlConnecthost", QStringLiteral(" false"), false);
          return false;
        }
        return true;
      },
      "INT_EXCEPT");
  if (read.Raised())
    log("ControlConnecthost",
        QStringLiteral(" PARSE RESULT EX:") + read.error + QLatin1Char(' ') + RedactJsonBody(_replyText), true);
  return read.ok;
}

// Reports the end of a session with its duration and id. A reply without members gives false and a
// log line; an exception while reading is logged too, but the null error word leaves the error
// fields alone.
bool TRestFunctions2_0::ControlDisconnectHost(const QString& id_remote, const QString& remote_guid,
                                              const QString& target_host_id, const QString& effective_time,
                                              const QString& session_id) {
  ResetErrors();
  std::string body;
  if (!makeBody("ControlDisconnectHost", {{"id_remote", id_remote}, {"guid_remote", remote_guid},
                                          {"target_host_id", target_host_id}, {"effective_time", effective_time},
                                          {"session_id", session_id}},
                body))
    return false;
  const TRestResult sent = request([&] {
    send(Verb::Post, way1("/api/controldisconnecthost"), &body);
    return true;
  });
  if (!sent) {
    log("ControlDisconnectHost",
        QStringLiteral(" id_remote :") + id_remote + QStringLiteral(" remote_guid:") + remote_guid +
            QStringLiteral(" target_host_id:") + target_host_id + QStringLiteral(" effective_time:") + effective_time +
            QStringLiteral(" session_id:") + session_id + QStringLiteral("  EX:") + sent.error,
        true);
    return false;
  }
  const TRestResult read = request(
      [&] {
        parseReply(false);
        if (_PJSon.ChildCount("$.") > 0) return true;
        log("ControlDisconnectHost", QStringLiteral(" false"), false);
        return false;
      },
      nullptr);
  if (read.Raised()) log("ControlDisconnectHost", QStringLiteral(" Post  EX:") + read.error, true);
  return read.ok;
}

// Opens a statistics record describing both ends of a connection. The id from the reply is kept in
// _id_stats, and it is the kind of id that EndStats takes to close the record.
bool TRestFunctions2_0::SetStats(const QString& IdRemoteHost, const QString& GuidRemoteHost,
                                 const QString& CandidateTypeHost, const QString& CandidateProtocolHost,
                                 const QString& CandidateIpHost, const QString& IpWanHost,
                                 const QString& IdRemoteControl, const QString& GuidRemoteControl,
                                 const QString& CandidateTypeControl, const QString& CandidateProtocolControl,
                                 const QString& CandidateIpControl, const QString& IpWanControl,
                                 const QString& IdUser) {
  ResetErrors();
  std::string body;
  if (!makeBody("SetStats", {{"id_remote_host", IdRemoteHost},
                             {"guid_remote_host", GuidRemoteHost},
                             {"candidate_type_host", CandidateTypeHost},
                             {"candidate_protocol_host", CandidateProtocolHost},
                             {"candidate_ip_host", CandidateIpHost},
                             {"ip_wan_host", IpWanHost},
                             {"id_remote_control", IdRemoteControl},
                             {"guid_remote_control", GuidRemoteControl},
                             {"candidate_type_control", CandidateTypeControl},
                             {"candidate_ip_control", CandidateIpControl},
                             {"candidate_protocol_control", CandidateProtocolControl},
                             {"ip_wan_control", IpWanControl},
                             {"id_user", IdUser}},
                body))
    return false;
  const QString url = way2("/api/connectionstats");
  const TRestResult sent = request([&] {
    send(Verb::Post, url, &body);
    return true;
  });
  if (!sent) {
    log("SetStats",
        QStringLiteral(" ") + url + QStringLiteral(" EX:") + sent.error + QStringLiteral(" StackTrace: ") +
            QStringLiteral(" sJson: ") + RedactJsonBody(body),
        true);
    return false;
  }
  const TRestResult read = request(
      [&] {
        parseReply(false);
        // A reply without an id still counts as success and leaves the earlier _id_stats in place.
        if (_PJSon.Has("$.id")) _id_stats = _PJSon.Text("$.id");
        return true;
      },
      "INT_EXCEPT");
  if (read.Raised())
    log("SetStats", QStringLiteral(" PARSE RESULT EX:") + read.error + QLatin1Char(' ') + RedactJsonBody(_replyText),
        true);
  return read.ok;
}

// Closes the record with a PUT that has no body; the id in the path is all it needs. The reply is
// not parsed, so true means that the exchange raised no exception, and the status has to be looked
// up separately.
bool TRestFunctions2_0::EndStats(const QString& IdStats) {
  ResetErrors();
  const QString url = way2(QStringLiteral("/api/connectionstats/") + IdStats);
  const TRestResult sent = request([&] {
    send(Verb::Put, url, nullptr);
    return true;
  });
  if (sent.Raised()) log("EndStats", QStringLiteral(" ") + url + QStringLiteral(" EX:") + sent.error, true);
  return sent.ok;
}

bool TRestFunctions2_0::Whois(const QString& id_Control) {
  ResetErrors();
  std::string body;
  QString id = id_Control;
  // Ids may be typed in groups: "123 456 789" is sent as "123456789".
  id.remove(QLatin1Char(' '));
  if (!makeBody("Whois", {{"id_remote", id}}, body)) return false;
  return request([&] {
           send(Verb::Post, way1("/api/whois"), &body);
           parseReply(false);
           if (_PJSon.ChildCount("$.") == 0) {
             // Set by hand because returning false from the step does not fill the error fields.
             _errID = "NOTFOU,D";
             _errDes = " Id Remote not found";
             return false;
           }
           _computer_descr = _PJSon.Text("$.computer_descr");
           _computer_name = _PJSon.Text("$.computer_name");
           _country = _PJSon.Text("$.country");
           _ipaddress_lan = _PJSon.Text("$.ipaddress_lan");
           _ipaddress_public = _PJSon.Text("$.ipaddress_public");
           _language = _PJSon.Text("$.language");
           _organization_name = _PJSon.Text("$.organization_name");
           _username = _PJSon.Text("$.username");
           _screen_height = _PJSon.Text("$.screen_height");
           _screen_width = _PJSon.Text("$.screen_width");
           _device = _PJSon.Text("$.device");
           return true;
         })
      .ok;
}

// Fetches the addresses and credentials of the websocket, STUN and TURN servers with a POST that
// has no body. Everything is kept as text, the ports included, so users of these fields convert
// them where they need numbers.
bool TRestFunctions2_0::GetCoturn() {
  ResetErrors();
  return request([&] {
           send(Verb::Post, way1("/api/computers/getcoturn"), nullptr);
           parseReply(false);
           if (_PJSon.ChildCount("$.") == 0) return false;
           _host_ws_ip = _PJSon.Text("$.host_ws_ip");
           _host_ws_port = _PJSon.Text("$.host_ws_port");
           _stun_ip = _PJSon.Text("$.stun_ip");
           _stun_port = _PJSon.Text("$.stun_port");
           _stun_pwd = _PJSon.Text("$.stun_pwd");
           _stun_user = _PJSon.Text("$.stun_user");
           _turn_ip = _PJSon.Text("$.turn_ip");
           _turn_port = _PJSon.Text("$.turn_port");
           _turn_pwd = _PJSon.Text("$.turn_pwd");
           _turn_user = _PJSon.Text("$.turn_user");
           return true;
         })
      .ok;
}

// The returned dictionary is never null. After an exception it holds the servers read up to then,
// so an empty or short dictionary does not by itself tell a failure from a short list.
std::shared_ptr<TIceServerDictionary> TRestFunctions2_0::GetCoturnURLs() {
  auto dict = std::make_shared<TIceServerDictionary>();
  ResetErrors();
  request([&] {
    send(Verb::Get, way2("api/iceservers "), nullptr);
    parseReply(true);
    const int count = _PJSon.ChildCount("$.iceservers");
    for (int i = 0; i < count; ++i) {
      // The path stays open after the index and each member name closes it: index 0 with "].url"
      // gives "$.iceservers.[0].url".
      const std::string p = "$.iceservers.[" + std::to_string(i);
      CT_IceServer s;
      auto opt = [this, &p](const char* member) {
        // Optional members are tested first, so an absent one gives an empty text, and an absent
        // port becomes 0.
        const std::string path = p + member;
        return _PJSon.Has(path) ? _PJSon.Text(path) : QString();
      };
      s.id = opt("].id");
      s.URL = opt("].url");
      s.port = ToIntDef(opt("].port"), 0);
      s.TType = opt("].tipo");
      s.Trasport = opt("].transport");
      s.username = opt("].username");
      const QString scrambled = opt("].cr_password");
      // The password arrives scrambled in hex; an empty one is passed over because there is
      // nothing to decode.
      s.password = scrambled.isEmpty() ? QString() : UnscrambleFromHex(scrambled);
      // A repeated id ends the reading: the servers before it stay in the dictionary, while this
      // one and those after it are left out.
      if (dict->count(s.id)) throw std::invalid_argument("duplicate ICE server id '" + s.id.toStdString() + "'");
      (*dict)[s.id] = s;
    }
    return true;
  });
  return dict;
}

// Asks for the online state of several computers at once, with their ids joined in the address.
// The returned list is never null and stays empty when the call fails or finds nothing.
std::shared_ptr<QStringList> TRestFunctions2_0::HostInHistoryStatus(const QString& PipeSeparatedString) {
  auto list = std::make_shared<QStringList>();
  ResetErrors();
  request([&] {
    setBearer(_token);
    send(Verb::Put, way1(QStringLiteral("/api/computers/isonline?id_list=") + PipeSeparatedString), nullptr);
    parseReply(true);
    const json& root = _PJSon.Value("$.");
    // A reply that is not an object, or is an empty one, is reported as not found.
    if (!root.is_object() || root.empty()) {
      _errID = "NOTFOUND";
      _errDes = "Id  not found";
      return false;
    }
    // Each member becomes one entry of the form id=state, so a member "123456789" with the value 1
    // gives "123456789=1".
    for (auto it = root.begin(); it != root.end(); ++it)
      list->append(QString::fromStdString(it.key()) + QLatin1Char('=') + JsonValueText(it.value()));
    return true;
  });
  return list;
}

// Exchanges a one-time code for a token. The result is empty when the body could not be built,
// when the reply has no members and after an exception; only the last fills the error fields
// through request.
QString TRestFunctions2_0::RequestOtpTokenMFA(const QString& guid, const QString& id, const QString& otp_code) {
  ResetErrors();
  std::string body;
  if (!makeBody("RequestOtpTokenMFA", {{"id_pc", guid}, {"id_remote", id}, {"validation_totp", otp_code}}, body))
    return QString();
  QString answer;
  const TRestResult sent = request([&] {
    send(Verb::Post, way2("api/computers/auth/mfa/check"), &body);
    parseReply(true);
    if (_PJSon.ChildCount("$.") == 0) return false;
    answer = _PJSon.Text("$.token");
    return true;
  });
  if (sent.Raised()) {
    log("RequestOtpTokenMFA", QStringLiteral(" EX: ") + sent.error + QStringLiteral(" StackTrace: "), true);
    return QString();
  }
  return answer;
}

// Asks the server to prepare the second factor for this computer and returns the auth_uri of its
// reply, or an empty text on failure. sendEnableMFA then completes the step with a code.
QString TRestFunctions2_0::RequestEnableMFA(const QString& guid, const QString& id) {
  ResetErrors();
  std::string body;
  if (!makeBody("RequestEnableMFA", {{"id_pc", guid}, {"id_remote", id}}, body)) return QString();
  QString answer;
  const TRestResult sent = request([&] {
    send(Verb::Post, way2("api/computers/auth/mfa"), &body, {true, false, true});
    parseReply(true);
    if (_PJSon.ChildCount("$.") == 0) return false;
    answer = _PJSon.Text("$.auth_uri");
    return true;
  });
  if (sent.Raised()) {
    log("RequestEnableMFA", QStringLiteral(" EX: ") + sent.error + QStringLiteral(" StackTrace: "), true);
    return QString();
  }
  return answer;
}

// Sends just the code, without the ids of the computer. A reply with at least one member counts as
// confirmed.
bool TRestFunctions2_0::sendEnableMFA(const QString& authcode) {
  ResetErrors();
  std::string body;
  if (!makeBody("sendEnableMFA", {{"validation_totp", authcode}}, body)) return false;
  const TRestResult sent = request([&] {
    send(Verb::Post, way2("api/computers/auth/mfa/enable"), &body, {false, true, false});
    parseReply(true);
    return _PJSon.ChildCount("$.") > 0;
  });
  if (sent.Raised()) log("sendEnableMFA", QStringLiteral(" EX: ") + sent.error + QStringLiteral(" StackTrace: "), true);
  return sent.ok;
}

// Besides the two ids the request carries crc, which is on the list of secret members. As in
// sendEnableMFA, a reply without members gives false without a log line.
bool TRestFunctions2_0::sendDisableMFA(const QString& id_pc, const QString& id_remote, const QString& crc) {
  ResetErrors();
  std::string body;
  if (!makeBody("sendDisableMFA", {{"id_pc", id_pc}, {"id_remote", id_remote}, {"crc", crc}}, body)) return false;
  const TRestResult sent = request([&] {
    send(Verb::Post, way2("api/computers/auth/mfa/disable"), &body);
    parseReply(true);
    return _PJSon.ChildCount("$.") > 0;
  });
  if (sent.Raised())
    log("sendDisableMFA", QStringLiteral(" EX: ") + sent.error + QStringLiteral(" StackTrace: "), true);
  return sent.ok;
}

// Collects the account's computers behind one public address that share the target's subnet.
// Finding none is still success, so true does not mean that the list has entries, and
// _clientsSameLan can be null if no list was created before.
bool TRestFunctions2_0::GetAllClientSameLan(const QString& address_public, const QString& target_pc_ipaddress_lan) {
  // Emptied in place, so others holding the same list see it empty too. A reply with hosts then
  // gets a new list object instead of refilling this one.
  if (_clientsSameLan) _clientsSameLan->Clear();
  ResetErrors();
  const TRestResult sent = request([&] {
    setBearer(_access_token_rest_api);
    send(Verb::Get, way3(QStringLiteral("/api/computers/pubip/") + address_public), nullptr);
    parseReply(true);
    const int count = _PJSon.ChildCount("$.hosts");
    if (count == 0) {
      log("GetAllClientSameLan", QStringLiteral(" nothing found"), false);
      return true;
    }
    _clientsSameLan = std::make_shared<TClientsSameLanList>();
    const QString own = GV_IDRemote.get();
    for (int i = 0; i < count; ++i) {
      const std::string p = "$.hosts[" + std::to_string(i);
      auto rec = std::make_unique<TClientsSameLan>();
      rec->id_remote = _PJSon.Text(p + "].id_remote");
      rec->mac_address = _PJSon.Text(p + "].mac_address");
      rec->ipaddress_lan = _PJSon.Text(p + "].ipaddress_lan");
      // This computer is left out of its own result; the record is freed as rec goes out of scope.
      if (rec->id_remote == own) continue;
      // The list takes ownership of a matching record. The other branch still needs rec for its
      // log line, which is why the move happens only here.
      if (NF_IsSameSubnet(rec->ipaddress_lan, target_pc_ipaddress_lan)) {
        _clientsSameLan->Add(std::move(rec));
      } else {
        log("GetAllClientSameLan",
            QStringLiteral(" excluded becouse not in same lan. id: ") + rec->id_remote + QStringLiteral(" lan ip: ") +
                rec->ipaddress_lan,
            false);
      }
    }
    return true;
  });
  if (sent.Raised())
    log("GetAllClientSameLan", QStringLiteral(" EX: ") + sent.error + QStringLiteral(" StackTrace: "), true);
  return sent.ok;
}

// Decides by the reply body: at least one member means the account matches. Both a mismatch and an
// exception give false, and neither is logged here.
bool TRestFunctions2_0::isClientAccountExist(const QString& username, const QString& password) {
  ResetErrors();
  std::string body;
  if (!makeBody("isClientAccountExist", {{"username", username}, {"password", password}}, body)) return false;
  return request([&] {
           send(Verb::Post, way1("/api/clientaccounts/match/"), &body);
           parseReply(false);
           return _PJSon.ChildCount("$.") > 0;
         })
      .ok;
}
