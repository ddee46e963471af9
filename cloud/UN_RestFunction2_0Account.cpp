// Endpoints of the operator account and the service-wide data.

#include <stdexcept>

#include "QXTCJsonRead.h"
#include "RestConvert.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_RestFunction2_0.h"

using corvane::cloud::JsonValueText;
using json = nlohmann::ordered_json;
using namespace corvane::cloud;

// The URL-safe alphabet writes "-" and "_" where plain Base64 has "+" and "/", and the padding is
// dropped, so the result can stand in a query string without percent escapes. The letter "a"
// becomes "YQ", not "YQ==".
QString TRestFunctions2_0::EncodeFilter(const QString& filter) {
  return QString::fromLatin1(
      filter.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Copies the login reply that parseReply left in _PJSon into the account fields. With required
// false, a member absent from the reply leaves its field as it was; with required true each path
// is read without asking whether it is there.
void TRestFunctions2_0::readLoginReply(bool required, bool withAccessToken) {
  auto take = [this, required](const char* path, QString& field) {
    if (required || _PJSon.Has(path)) field = _PJSon.Text(path);
  };
  // The same "$.access_token" feeds two fields: the REST API token here and _token further down.
  // login() passes false, so it sets _token alone and leaves the REST API token and its lifetime
  // untouched.
  if (withAccessToken) {
    take("$.access_token", _access_token_rest_api);
    // The lifetime is kept as a number of seconds; TRestThread compares it with the time elapsed
    // since the login.
    if (required || _PJSon.Has("$.expires_in")) _itoken_exiper_rest_api = ToIntStrict(_PJSon.Text("$.expires_in"));
  }
  take("$.roles", _role);
  take("$.id_user", _id_user);
  take("$.access_token", _token);
  take("$.id_master_account", _id_master_accout);
  take("$.ma_username", _ma_username);
  take("$.firstname", _firstname);
  take("$.lastname", _lastname);
  take("$.username", _account_username);
  take("$.email", _email);
  take("$.roles", _role);
}

// Logs in and fills both the account fields and the tokens. The result is true only when _token is
// filled at the end; a refusal that comes with a message is handed on through the error ID and
// description.
bool TRestFunctions2_0::TestLogin(const QString& username, const QString& password) {
  ResetErrors();
  std::string body;
  if (!makeBody("TestLogin", {{"username", username}, {"password", password}, {"remember_me", "true"}}, body))
    return false;
  const TRestResult sent = request(
      [&] {
        send(Verb::Post, way1("/api/oauth/clogin"), &body, {true, false, true});
        parseReply(false);
        // A reply object without members is a failure, and the account fields stay untouched.
        if (_PJSon.ChildCount("$.") == 0) return false;
        // A message outranks any token in the same reply. It goes into the error ID as well as the
        // description because TRestThread::opTestLogin recognises a demanded second factor by
        // comparing that ID with "Require2FA".
        if (_PJSon.Has("$.message")) {
          _errID = _PJSon.Text("$.message");
          _errDes = _errID;
          return false;
        }
        readLoginReply(false);
        return !_token.isEmpty();
      },
      nullptr);
  if (sent.Raised()) log("TestLogin", QStringLiteral(" EX ") + sent.error, true);
  return sent.ok;
}

// Asks for a token with name and password alone. The reply is read with required set, unlike in
// TestLogin, and a message member gets no special treatment.
bool TRestFunctions2_0::login(const QString& username, const QString& password) {
  ResetErrors();
  std::string body;
  if (!makeBody("login", {{"username", username}, {"password", password}}, body)) return false;
  return request([&] {
           send(Verb::Post, way1("/api/oauth/token"), &body);
           parseReply(false);
           if (_PJSon.ChildCount("$.") == 0) return false;
           // The reading runs in a request call of its own, so a member that cannot be read turns
           // into ok == false here, and that value becomes the result of the outer call.
           return request(
                      [&] {
                        readLoginReply(true, false);
                        return true;
                      },
                      nullptr)
               .ok;
         })
      .ok;
}

// True means only that a reply with content was read. The caller must then look at _require_mfa
// and _token to learn whether a second factor is demanded or a one-time password was delivered; a
// reply with neither member also ends in true.
bool TRestFunctions2_0::GetOTP(const QString& username, const QString& password, const QString& requester,
                               const QString& grant_type) {
  ResetErrors();
  std::string body;
  if (!makeBody("GetOTP", {{"username", username}, {"password", password}, {"requester", requester},
                           {"grant_type", grant_type}},
                body))
    return false;
  return request([&] {
           send(Verb::Post, way1("/api/oauth/otp"), &body, {true, false, true});
           parseReply(true);
           if (_PJSon.ChildCount("$.") == 0) return false;
           return request(
                      [&] {
                        // The message is tested first, so a reply with both members fills
                        // _require_mfa and leaves _token alone.
                        if (_PJSon.Has("$.message"))
                          _require_mfa = _PJSon.Text("$.message");
                        else if (_PJSon.Has("$.otp"))
                          _token = _PJSon.Text("$.otp");
                        return true;
                      },
                      nullptr)
               .ok;
         })
      .ok;
}

// Finishes a login that was held up for a second factor. The reply is read like that of a full
// login, so on success the REST API token and its lifetime are set as well, and
// TRestThread::opOtpTokenMFAOperator copies them from here.
bool TRestFunctions2_0::RequestOtpTokenMFAOperator(const QString& otp_code) {
  ResetErrors();
  std::string body;
  if (!makeBody("RequestOtpTokenMFAOperator", {{"totp_code", otp_code}}, body)) return false;
  const TRestResult sent = request([&] {
    send(Verb::Post, way2("/api/oauth/mfa/login"), &body, {false, true, false});
    parseReply(true);
    if (_PJSon.ChildCount("$.") == 0) return false;
    readLoginReply(true);
    return true;
  });
  // Only an exception is logged; an empty reply gives false without a log line.
  if (sent.Raised())
    log("RequestOtpTokenMFAOperator", QStringLiteral(" EX: ") + sent.error + QStringLiteral(" StackTrace: "), true);
  return sent.ok;
}

// Returns null when the call raised an error. An answer without any group gives an empty list
// instead, so a caller can tell "no groups" from "no answer" by testing the pointer.
std::shared_ptr<TGroup2_0List> TRestFunctions2_0::getOnlyGroups(int32_t online, int32_t notindefgroup) {
  ResetErrors();
  std::shared_ptr<TGroup2_0List> list;
  const TRestResult sent =
      request([&] {
        // This is the token that TRestThread::ControlSessionTokenTH puts in place before the
        // account operations, not _token.
        setBearer(_access_token_rest_api);
        send(Verb::Get,
             way1(QStringLiteral("/api/groupslite?online=") + QString::number(online) +
                  QStringLiteral("&notindefgroup=") + QString::number(notindefgroup)),
             nullptr);
        parseReply(true);
        list = std::make_shared<TGroup2_0List>();
        if (_PJSon.Has("$.groups")) {
          const int count = _PJSon.ChildCount("$.groups");
          // Entries for which FromJson returns null are left out, so the list can be shorter than
          // count.
          for (int i = 0; i < count; ++i)
            if (auto g = TGroup2_0::FromJson(_PJSon.Value("$.groups[" + std::to_string(i) + "]"))) list->push_back(g);
          if (count == 0) log("getOnlyGroups", QStringLiteral(" found 0 group "), false);
        } else {
          log("getOnlyGroups", QStringLiteral(" NO group ") + QString::fromStdString(LastReplyText()), false);
        }
        return true;
      });
  // The list may already hold some groups when an error is raised; returning null keeps a partial
  // list from passing for the full one.
  if (sent.Raised()) {
    log("getOnlyGroups", QStringLiteral(" EX ") + sent.error, true);
    return nullptr;
  }
  return list;
}

// Fills _groupLiteList and returns true only when at least one group was found. Zero groups and a
// failed call both give false. The list is replaced before sending, so after a failure it holds no
// groups of an earlier call.
bool TRestFunctions2_0::getOnlyGroups() {
  ResetErrors();
  const TRestResult sent = request([&] {
    _groupLiteList = std::make_shared<TGroupLiteList>();
    setBearer(_access_token_rest_api);
    send(Verb::Get, way1("/api/groupslite?ultra=true"), nullptr);
    parseReply(true);
    const int count = _PJSon.ChildCount("$.groups");
    for (int i = 0; i < count; ++i) {
      // The closing bracket is left off on purpose, since each path below adds it: for i = 2,
      // "$.groups[2" and "].id_group" make "$.groups[2].id_group".
      const std::string p = "$.groups[" + std::to_string(i);
      auto rec = std::make_unique<TGroupLite>();
      rec->id_group = _PJSon.Text(p + "].id_group");
      rec->name_group = _PJSon.Text(p + "].name_group");
      _groupLiteList->Add(std::move(rec));
    }
    return count > 0;
  });
  if (sent.Raised())
    log("getOnlyGroups()", QStringLiteral(" EX:") + sent.error + QStringLiteral(" StackTrace: "), true);
  return sent.ok;
}

// Hands the reply on as raw text without parsing it, so true says nothing about its content. It
// sends _token, which the caller has to set beforehand; opGetGroups2 does so with setToken.
bool TRestFunctions2_0::getOnlyGroups2() {
  ResetErrors();
  // Cleared before the call so that a failure leaves an empty text and not the previous reply.
  _jsonResultTXT.clear();
  const TRestResult sent = request([&] {
    setBearer(_token);
    send(Verb::Get, way1("/api/groupslite?ultra=true"), nullptr);
    _jsonResultTXT = QString::fromUtf8(LastReplyText());
    return true;
  });
  if (sent.Raised()) log("getOnlyGroups2()", QStringLiteral(" EX:") + sent.error, true);
  return sent.ok;
}

namespace {
// Shared by the two computer queries, whose replies both carry a "computers" array. Entries that
// FromJson turns down are skipped, and the result is never null, which lets callers dereference it
// directly.
std::shared_ptr<TComputer2_0List> computersOf(const corvane::cloud::JsonPathReader& r) {
  auto list = std::make_shared<TComputer2_0List>();
  const int count = r.ChildCount("$.computers");
  for (int i = 0; i < count; ++i)
    if (auto c = TComputer2_0::FromJson(r.Value("$.computers[" + std::to_string(i) + "]"))) list->push_back(c);
  return list;
}
}  // namespace

// Returns null on failure and an empty list for a group without computers. The group ID goes into
// the path as given, so it must already be fit for a URL.
std::shared_ptr<TComputer2_0List> TRestFunctions2_0::getComputerByGroupID(const QString& id_group, int32_t online) {
  ResetErrors();
  std::shared_ptr<TComputer2_0List> list;
  const TRestResult sent = request([&] {
    setBearer(_access_token_rest_api);
    send(
        Verb::Get,
        way1(QStringLiteral("/api/computers/group/") + id_group + QStringLiteral("?online=") + QString::number(online)),
        nullptr);
    parseReply(true);
    list = computersOf(_PJSon);
    return true;
  });
  return sent ? list : nullptr;
}

// One reply carries both the computers and the groups that match, and both are returned together.
// The filter is free text, so it passes through EncodeFilter; characters such as "&" would
// otherwise split the query.
std::optional<TListCostResult> TRestFunctions2_0::getComputerByFilterString(const QString& filter, int32_t online,
                                                                            int32_t notindefgroup) {
  ResetErrors();
  TListCostResult result;
  const TRestResult sent =
      request([&] {
        setBearer(_access_token_rest_api);
        send(Verb::Get,
             way1(QStringLiteral("/api/computers?filter=") + EncodeFilter(filter) + QStringLiteral("&online=") +
                  QString::number(online) + QStringLiteral("&notindefgroup=") + QString::number(notindefgroup)),
             nullptr);
        parseReply(true);
        auto computers = computersOf(_PJSon);
        auto groups = std::make_shared<TGroup2_0List>();
        const int count = _PJSon.ChildCount("$.groups");
        for (int i = 0; i < count; ++i)
          if (auto g = TGroup2_0::FromJson(_PJSon.Value("$.groups[" + std::to_string(i) + "]"))) groups->push_back(g);
        // Both lists are complete before either is copied into the result, and any failure ends in
        // nullopt, so the caller gets both or nothing.
        result.ComputerList = *computers;
        result.GroupList = *groups;
        return true;
      });
  if (!sent) return std::nullopt;
  return result;
}

// Reads the full tree of groups and their computers from the reply text itself, not through
// _PJSon. It returns null when the call fails, the text is not valid JSON or there is no "groups"
// array, and otherwise a list that may end early at an unreadable value.
std::shared_ptr<TGroupList> TRestFunctions2_0::getGroupsDetail() {
  ResetErrors();
  std::shared_ptr<TGroupList> list;
  const TRestResult sent = request([&] {
    setBearer(_token);
    send(Verb::Get, way1("/api/groups/"), nullptr);
    json root;
    // Parsing has its own request call, so malformed JSON becomes a plain false here and the
    // function returns the still empty pointer.
    if (!request(
            [&] {
              root = corvane::protocol::ReadJsonOrThrow<json>(LastReplyText());
              return true;
            },
            nullptr))
      return false;
    // The contains test has to come before root["groups"]: on a non-const object the index
    // operator would insert a missing key.
    if (!root.is_object() || !root.contains("groups") || !root["groups"].is_array()) return false;
    // The list is created only after the shape of the reply is confirmed, so an empty array gives
    // an empty list while a reply of another shape gives null.
    list = std::make_shared<TGroupList>();
    // A missing key leaves the field at its default. With skipNull a JSON null does the same;
    // without it the null goes through JsonValueText like any other value.
    auto text = [](const json& o, const char* key, QString& field, bool skipNull = false) {
      const auto it = o.find(key);
      if (it == o.end()) return;
      if (skipNull && it->is_null()) return;
      field = JsonValueText(*it);
    };
    // Accepts both forms of a number: a JSON 1 is taken directly, while the text "1" goes through
    // JsonValueText and ToIntStrict.
    auto integer = [](const json& o, const char* key, int32_t& field) {
      const auto it = o.find(key);
      if (it == o.end()) return;
      if (it->is_number_integer()) field = it->get<int32_t>();
      else field = ToIntStrict(JsonValueText(*it));
    };
    // A value that cannot be taken ends the reading; the groups read so far stand.
    request(
        [&] {
          for (const json& g : root["groups"]) {
            if (!g.is_object()) continue;
            auto group = std::make_shared<TGroup>();
            // The group joins the list before its members are read, so if a value ends the
            // reading, the group stays with what was read up to then. A computer is added only
            // after its last member.
            list->push_back(group);
            text(g, "id_group", group->_id);
            text(g, "name_group", group->_name);
            text(g, "address_group", group->_address);
            text(g, "email", group->_email);
            text(g, "phone_number", group->_phone_number);
            text(g, "attribute_group", group->_attribute);
            text(g, "video_colordepth_group", group->_video_colordepth);
            text(g, "video_framerate_group", group->_video_framerate);
            text(g, "video_resolution_group", group->_video_resolution);
            text(g, "video_scale_group", group->_video_scale);
            text(g, "notes_group", group->_notes);
            // Fills the same field as "phone_number" above; being read later, it wins when both
            // keys are present.
            text(g, "phone_number_group", group->_phone_number);
            text(g, "status", group->_status);
            const auto cs = g.find("computers");
            // A group without a computers array stays in the list with no computers.
            if (cs == g.end() || !cs->is_array()) continue;
            for (const json& c : *cs) {
              if (!c.is_object()) continue;
              auto comp = std::make_shared<TComputer>();
              text(c, "id_computer", comp->_id);
              text(c, "pc_name", comp->_name);
              text(c, "name", comp->_customName);
              text(c, "computer_descr", comp->_description);
              text(c, "ipaddress_lan", comp->_ipaddress_lan);
              text(c, "ipaddress_public", comp->_ipaddress_public);
              text(c, "id_remote", comp->_id_remote);
              text(c, "country", comp->_country);
              text(c, "os_version_number", comp->_os_version_number);
              text(c, "os_version_full", comp->_os_version_full);
              text(c, "organization_name", comp->_organization_name);
              text(c, "password_remote", comp->_password);
              text(c, "attribute", comp->_attribute);
              text(c, "custom_password", comp->_custom_password, true);
              text(c, "id_settings", comp->_id_setting);
              text(c, "id_group", comp->_idGroup);
              text(c, "last_login_time", comp->_last_conn, true);
              text(c, "group_name", comp->_group_name);
              integer(c, "service_remote", comp->_service_remote);
              integer(c, "pc_status", comp->_status);
              integer(c, "is_protected", comp->_is_protected);
              integer(c, "is_host_connected", comp->_is_online);
              text(c, "device", comp->_device);
              text(c, "language", comp->_language);
              // Shares its field with "computer_descr" above and replaces that value when both
              // keys are present.
              text(c, "description", comp->_description);
              text(c, "version_remote", comp->_version_remote, true);
              text(c, "last_connection_received", comp->_last_connection_received, true);
              group->addComputer(comp);
            }
          }
          return true;
        },
        nullptr);
    return true;
  });
  // A reading that stopped early was caught by the inner request call, so it does not count as
  // raised here and the partial list is returned.
  return sent.Raised() ? nullptr : list;
}

// Building the body and sending it are separate steps, so a body that cannot be built is logged
// with its own text and nothing is sent. Success needs a reply with at least one member.
bool TRestFunctions2_0::setNoteForSession(const QString& idSession, const QString& note) {
  ResetErrors();
  std::string body;
  const TRestResult made = request(
      [&] {
        json obj = json::object();
        obj["id_session"] = idSession.toStdString();
        obj["note"] = note.toStdString();
        obj["hide_customer"] = "0";
        // With the replace handler, invalid UTF-8 in the note becomes the replacement character;
        // the default handler would throw and the note would be lost.
        body = obj.dump(-1, ' ', false, json::error_handler_t::replace);
        return true;
      },
      nullptr);
  if (!made) {
    log("setNoteForSession", QStringLiteral(" - Json ex : ") + made.error, false);
    return false;
  }
  const TRestResult sent = request([&] {
    setBearer(_access_token_rest_api);
    send(Verb::Post, way1("/api/notes"), &body);
    log("setNoteForSession", QStringLiteral(" - StatusLine: ") + QString::fromStdString(_statusLine), false);
    parseReply(true);
    return _PJSon.ChildCount("$.") > 0;
  });
  if (sent.Raised()) log("setNoteForSession", QStringLiteral(" - Error: ") + sent.error, false);
  return sent.ok;
}

bool TRestFunctions2_0::GetLastVersion() {
  ResetErrors();
  std::string body;
  if (!makeBody("GetLastVersion", {{"ver", "x64"}, {"beta", GV_BetaChannel.load() ? "1" : "0"}}, body)) return false;
  if (!request([&] {
        send(Verb::Post, way1("/api/getversion"), &body);
        parseReply(false);
        return true;
      }))
    return false;
  if (!request([&] { return _PJSon.ChildCount("$.") > 0; }, nullptr)) return false;
  // A version member that cannot be read leaves the version empty; the answer stands.
  const TRestResult read = request(
      [&] {
        _version_number = _PJSon.Text("$.number");
        _priority = _PJSon.Text("$.priority");
        _link = _PJSon.Text("$.link");
        const QString major = _PJSon.Text("$.major");
        const QString minor = _PJSon.Text("$.minor");
        const QString release = _PJSon.Text("$.release");
        const QString build = _PJSon.Text("$.build");
        const QString isBeta = _PJSon.Text("$.is_beta");
        const QString date = _PJSon.Text("$.date_of_release");
        // A number that cannot be converted counts as 0 and does not spoil the other members.
        _version_info.Priority = ToIntDef(_priority, 0);
        _version_info.Link = _link;
        _version_info.Major = ToIntDef(major, 0);
        _version_info.Minor = ToIntDef(minor, 0);
        _version_info.Release = ToIntDef(release, 0);
        _version_info.Build = ToIntDef(build, 0);
        // Only the exact text "1" marks a beta; "true" would give false.
        _version_info.IsBeta = isBeta == QLatin1String("1");
        _version_info.Date = DTF_ISO8601ToDateTime(date);
        // The checksum is optional. When it is absent the field is emptied, so a checksum from an
        // earlier answer cannot be paired with the new link.
        _version_info.Sha256 = _PJSon.Has("$.sha256") ? _PJSon.Text("$.sha256").trimmed() : QString();
        return true;
      },
      nullptr);
  // Resets the link and the numbers together, so that values from a previous call or a
  // half-finished reading do not pass for an available version.
  if (read.Raised()) {
    _version_info.Link.clear();
    _version_info.Priority = 0;
    _version_info.Major = 0;
    _version_info.Minor = 0;
    _version_info.Release = 0;
    _version_info.Build = 0;
    _version_info.IsBeta = false;
  }
  return true;
}

// Needs no login: no bearer token is set here. For receiver type 2 and version "9.1" the query
// reads "l=2&version=9.1&client=true".
bool TRestFunctions2_0::GetAllMarketingMessage(const QString& version_remote, int32_t receiver_type) {
  ResetErrors();
  const QString url = way3(QStringLiteral("/api/messages/marketing?l=") + QString::number(receiver_type) +
                           QStringLiteral("&version=") + version_remote + QStringLiteral("&client=true"));
  log("GetAllMarketingMessage", QStringLiteral(" url: ") + url, true);
  const TRestResult sent = request([&] {
    send(Verb::Get, url, nullptr);
    parseReply(true);
    const int count = _PJSon.ChildCount("$.marketing_notifications");
    // Having no messages is a success, and _marketingMessageList keeps what it held before, which
    // may be null.
    if (count == 0) {
      log("GetAllMarketingMessage", QStringLiteral(" nothing found"), false);
      return true;
    }
    // A new list is made instead of emptying the old one, because opGetMarketingMessageList
    // publishes the pointer globally and other holders may still be reading the earlier list.
    _marketingMessageList = std::make_shared<TMarketingMessagesList>();
    for (int i = 0; i < count; ++i) {
      const std::string p = "$.marketing_notifications[" + std::to_string(i);
      auto rec = std::make_unique<TMarketingMessages>();
      rec->dt_end_utc = DTF_DashedToDateTime(_PJSon.Text(p + "].dt_end_utc"), true);
      rec->dt_start_utc = DTF_DashedToDateTime(_PJSon.Text(p + "].dt_start_utc"), true);
      rec->enabled = ToBoolStrict(_PJSon.Text(p + "].enabled"));
      rec->event_code = _PJSon.Text(p + "].event_code");
      rec->id = _PJSon.Text(p + "].id");
      rec->scheduling = _PJSon.Text(p + "].scheduling");
      rec->url = _PJSon.Text(p + "].url");
      rec->version_remote_end = _PJSon.Text(p + "].version_remote_end");
      rec->version_remote_start = _PJSon.Text(p + "].version_remote_start");
      rec->message_type = ToIntStrict(_PJSon.Text(p + "].message_type"));
      rec->priority = ToIntStrict(_PJSon.Text(p + "].priority"));
      rec->receiver_type = ToIntStrict(_PJSon.Text(p + "].receiver_type"));
      rec->occurrences = ToIntStrict(_PJSon.Text(p + "].occurrences"));
      _marketingMessageList->Add(std::move(rec));
    }
    for (int i = 0; i < _marketingMessageList->Count(); ++i)
      log("GetAllMarketingMessage", QStringLiteral(" found id ") + _marketingMessageList->Get(i)->id, false);
    return true;
  });
  if (sent.Raised())
    log("GetAllMarketingMessage", QStringLiteral(" EX: ") + sent.error + QStringLiteral(" StackTrace: "), true);
  return sent.ok;
}

// Sends the reports set through SetList. A null list is sent as an empty array, and any reply with
// at least one member counts as accepted.
bool TRestFunctions2_0::ReportLogError() {
  ResetErrors();
  return request([&] {
           // The reports travel as one JSON string holding the array's text, escaped so that the
           // body stays valid JSON.
           json obj = json::object();
           // A list holding one object {"a":1} travels as {"crashreports":"[{\"a\":1}]"}; the
           // receiver has to parse twice.
           obj["crashreports"] =
               _list ? _list->dump(-1, ' ', false, json::error_handler_t::replace) : std::string("[]");
           const std::string body = obj.dump(-1, ' ', false, json::error_handler_t::replace);
           send(Verb::Post, way1("/api/errors"), &body);
           parseReply(false);
           return _PJSon.ChildCount("$.") > 0;
         })
      .ok;
}
