#include "LocalRestService.h"

#include "HostGate.h"
#include "QXTCJsonRead.h"
#include "Lockout.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

namespace corvane::test::localservice {

namespace {

using json = nlohmann::ordered_json;

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// A missing key and a value that is no string both give an empty string, so the routes need no
// check of their own for absent fields.
std::string field(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
  const std::string all = req.get_header_value("Cookie");
  std::stringstream ss(all);
  std::string part;
  while (std::getline(ss, part, ';')) {
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    // The "=" belongs to the comparison, so a longer cookie name that starts the same does not
    // match. From "lang=en; corvane_mfa=abc" the second part, its blank removed, gives "abc".
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
  }
  return {};
}

std::string base64UrlDecode(const std::string& in) {
  std::string out;
  // bits counts the bits collected beyond a full byte, so it starts at -8 and the first character
  // alone yields nothing. For "YWI": Y (24) leaves bits at -2; W (22) makes val 1558 and bits 4,
  // and 1558 >> 4 is 97, "a"; I (8) makes bits 2 and gives 98, "b". Decoding ends at the first
  // character outside the alphabet, "=" padding included.
  int val = 0, bits = -8;
  for (char c : in) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '-') d = 62;
    else if (c == '_') d = 63;
    else break;
    val = (val << 6) + d;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// The part that the answers to controlconnecthost and whois have in common; the former adds its
// own fields to it.
json computerFacts(const ComputerRecord& c) {
  return json{{"computer_descr", c.computer_descr},   {"computer_name", c.computer_name},
              {"organization_name", c.organization_name}, {"country", c.country},
              {"ipaddress_lan", c.ipaddress_lan},     {"ipaddress_public", c.ipaddress_public},
              {"language", c.language},               {"username", c.username},
              {"screen_height", c.screen_height},     {"screen_width", c.screen_width},
              {"device", c.device}};
}

// Both ways to a token, the direct sign-in and the one with a second factor, answer with this. The
// lifetime is sent as text, not as a number.
json loginReply(const AccountRecord& a, const std::string& token) {
  return json{{"access_token", token},         {"expires_in", std::to_string(a.tokenLifetime)},
              {"roles", a.roles},              {"id_user", a.id_user},
              {"id_master_account", a.id_master_account}, {"ma_username", a.ma_username},
              {"firstname", a.firstname},      {"lastname", a.lastname},
              {"username", a.username},        {"email", a.email}};
}

const char* kMfaCookie = "corvane_mfa";

// The operator's password of a sign-in, counted toward the lockout of the account's password.
bool rightOperatorPassword(ServiceData& d, const AccountRecord& a, const json& body, int64_t now) {
  // The key holds only the user name, so tries on the sign-in paths and on the account match count
  // together.
  return CountedTry(d, LockoutKey("operator", a.username), SameSecret(field(body, "password"), a.password), now);
}

// The check value that proves a two-factor removal: SHA-256 of the device GUID, "-_-", the ID
// and the salt, in hexadecimal (the program sends capitals).
bool rightDisableCrc(const std::string& given, const ComputerRecord& c, const std::string& salt) {
  std::string crc = given;
  std::transform(crc.begin(), crc.end(), crc.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return SameSecret(crc, Sha256Hex(c.device_guid + "-_-" + c.id_remote + salt));
}

}  // namespace

LocalRestService::LocalRestService(std::shared_ptr<LocalRestState> state, const TestPki& pki)
    : state_(std::move(state)) {
  X509* cert = pki.serverCert.get();
  EVP_PKEY* key = pki.serverKey.get();
  // OpenSSL takes its own reference to the certificate and the key, so pki need not outlive the
  // constructor.
  server_ = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
    return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  });
  // An idle connection is given up after one second, so it does not hold a worker for long while
  // Stop waits.
  server_->set_keep_alive_timeout(1);
  // One handler takes every path, so unknown ones are recorded and can be given faults too. A
  // method with no line here, such as DELETE, does not reach it.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  server_->Put(".*", h);
}

LocalRestService::~LocalRestService() { Stop(); }

int LocalRestService::Start(int port) {
  // A second Start while the server runs changes nothing and gives the port in use, whatever port
  // was asked for.
  if (thread_.joinable()) return port_;
  int bound = 0;
  if (port == 0) {
    // Port 0 lets the system choose a free port; otherwise exactly the given one is tried. If
    // binding fails, Start returns 0 and no thread is started.
    bound = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) return 0;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // Cleared before the thread starts, or pause would end at once after an earlier Stop.
    stopping_ = false;
  }
  port_ = bound;
  // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Bound already: connections queue on the socket until the loop accepts them.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The wait above takes at most 500 steps of 2 ms, about one second; the port is returned even if
  // it ran out.
  return bound;
}

void LocalRestService::Stop() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // Set and announced before the join: a request held in pause would otherwise keep the server's
    // thread busy for the rest of its delay. A second Stop, such as the destructor's, finds no
    // thread to join.
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool LocalRestService::pause(int64_t ms) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  // wait_for gives the value of stopping_, so the result is true when the full time went by and
  // false when Stop cut it short, at once if it had already been called.
  return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void LocalRestService::handle(const httplib::Request& req, httplib::Response& res) {
  // Taken before faults and checks, so a test also sees requests that a fault answers or whose
  // body is refused.
  RecordedRequest rec{req.method, req.target, req.path, {}, req.body};
  for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
  Fault fault;
  bool hasFault = false;
  state_->Locked([&](ServiceData& d) {
    d.requests.push_back(rec);
    size_t best = 0;
    for (const auto& [prefix, f] : d.faults) {
      // The longest matching prefix wins: for /rest/api/errors a fault on that path beats one on
      // /rest/api. With >= an empty prefix matches too, as a fault for every path.
      if (req.path.rfind(prefix, 0) == 0 && prefix.size() >= best) {
        best = prefix.size();
        // Copied, because the fault is carried out after the lock is released; a delay inside
        // Locked would hold up every other request.
        fault = f;
        hasFault = true;
      }
    }
  });
  if (hasFault) {
    // pause is false only when the server is stopping; the request then ends with 503 instead of
    // waiting on.
    if (fault.delayMs > 0 && !pause(fault.delayMs)) {
      res.status = 503;
      return;
    }
    // Cookies are added whatever else the fault does. One with only cookies or a delay goes on to
    // the normal route below.
    for (const auto& [n, v] : fault.cookies) res.set_header("Set-Cookie", n + "=" + v + "; Path=/");
    if (!fault.redirectTo.empty()) {
      res.set_redirect(fault.redirectTo, 302);
      return;
    }
    // rawBody without a status sends the fault's body with 200; a status alone sends it with that
    // status, even when the body is empty.
    if (fault.status != 0 || fault.rawBody) {
      res.status = fault.status != 0 ? fault.status : 200;
      res.set_content(fault.body, "application/json");
      return;
    }
  }

  // Stays an empty object for a GET or an empty body, so field works in every route without asking
  // whether there was a body.
  json body = json::object();
  if (req.method != "GET" && !req.body.empty()) {
    try {
      // Nesting that is too deep comes as std::invalid_argument, which is no json::exception,
      // hence the two handlers.
      body = corvane::protocol::ReadJsonOrThrow<json>(req.body);
    } catch (const std::invalid_argument&) {
      reply(res, 400, json{{"message", "body is nested too deep"}});
      return;
    } catch (const json::exception&) {
      reply(res, 400, json{{"message", "body is not JSON"}});
      return;
    }
    if (!body.is_object()) {
      reply(res, 400, json{{"message", "body is not an object"}});
      return;
    }
    // Only a flat object of strings passes: {"beta":1} is refused, {"beta":"1"} is not. Later code
    // relies on it, since body.value with a string default would throw on another type.
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (!it->is_string()) {
        reply(res, 400, json{{"message", "every value must be a string"}});
        return;
      }
    }
  }
  const std::string& m = req.method;
  const std::string& p = req.path;
  const int64_t now = state_->Now();
  // The routes take an empty name as not signed in.
  auto bearerUser = [&]() { return state_->CheckBearer(req.get_header_value("Authorization")); };
  auto unauthorized = [&]() { reply(res, 401, json{{"message", "Unauthorized"}}); };
  auto startsWith = [&](const char* prefix) { return p.rfind(prefix, 0) == 0; };

  // This computer and its connections.
  if (m == "POST" && p == "/api/computers/first") {
    // The record is filled inside the lock and only its new ID is copied out, as the reference
    // must not be used after it.
    const std::string id = state_->Locked([&](ServiceData& d) {
      ComputerRecord& c = d.AddNewComputer();
      c.computer_name = field(body, "computer_name");
      c.ipaddress_public.clear();
      c.ipaddress_lan = field(body, "ipaddress_lan");
      return c.id_remote;
    });
    reply(res, 200, json{{"id_remote", id}});
    return;
  }
  if (m == "POST" && p == "/api/computers/updatehost") {
    // Only the computer itself changes its record: it proves it with its device secret.
    const json out = state_->Locked([&](ServiceData& d) {
      ComputerRecord* c = ProvenComputer(d, field(body, "id_remote"), field(body, "device_guid"));
      // An empty object stands for the refusal and becomes the 403 once the lock is released.
      if (!c) return json::object();
      // Ends the grants and sessions of this host only if the password differs from the stored
      // one. A body without password_remote stores an empty password, for which CheckHostPassword
      // answers UnknownHost.
      SetHostPassword(d, *c, field(body, "password_remote"));
      c->computer_name = field(body, "computer_name");
      c->version_remote = field(body, "version_remote");
      return json{{"id_remote", c->id_remote}, {"guid_remote", c->guid}};
    });
    if (out.empty()) reply(res, 403, json{{"message", "Forbidden"}});
    else reply(res, 200, out);
    return;
  }
  if (m == "POST" && p == "/api/computers/whereisthehost") {
    const json out = state_->Locked([&](ServiceData& d) {
      // A wrong password, a lockout and an unknown host all give the same HNOTF, so the caller
      // cannot tell them apart.
      const std::string id = field(body, "id_remote");
      // The right to connect comes only once every check passed, the second factor included.
      if (CheckHostPassword(d, id, field(body, "password_remote"), field(body, "hashed_password") == "1", std::string(),
                            state_->Now()) != HostPasswordCheck::Ok)
        return json{{"err", "HNOTF"}};
      ComputerRecord* c = d.FindComputer(id);
      json facts{{"id", c->record_id}, {"id_remote", c->id_remote}, {"device", c->device},
                 {"is_onbook", "0"}, {"version_remote", c->version_remote}};
      if (c->mfa) {
        const std::string token = field(body, "token");
        // Without a token the facts go back marked MFA_REQUIRED and no grant is made. The caller
        // gets a token from the mfa/check route and asks again with it, password included.
        if (token.empty()) {
          facts["err"] = "MFA_REQUIRED";
          return facts;
        }
        const auto it = d.mfaTokens.find(token);
        // The token must have been issued for this very host, as mfa/check stores the ID with it.
        // It is erased on use, so each further look-up needs a new one.
        if (it == d.mfaTokens.end() || it->second != id) return json{{"err", "MFA_INVALID"}};
        d.mfaTokens.erase(it);
      }
      // For the computer the body names, which proves nothing of the caller: only that
      // computer's own signed-in connection uses the grant, and the host answers nobody else.
      GrantConnections(d, id, ControllerIdNamed(d, field(body, "id_computer")), state_->Now());
      return facts;
    });
    reply(res, 200, out);
    return;
  }
  if (m == "POST" && p == "/api/computers/controlconnecthost") {
    json out;
    const bool ok = state_->Locked([&](ServiceData& d) {
      const std::string self = field(body, "id_remote"), targetId = field(body, "target_host_id");
      if (!MayReadHostFacts(d, self, field(body, "device_guid"), targetId, state_->Now())) return false;
      // Not null: MayReadHostFacts is true only if this ID was found, and the lock is still held.
      ComputerRecord* target = d.FindComputer(targetId);
      out = computerFacts(*target);
      out["pcsett_name"] = nullptr;
      out["version_remote"] = target->version_remote;
      out["service"] = "1";
      // Numbered anew for each answer, so connecting twice to one host gives two session IDs.
      out["idsession"] = d.Next("sess-");
      out["os_version_full"] = target->os_version_full;
      out["os_version_number"] = target->os_version_number;
      out["cpu"] = "x86-64";
      out["ram"] = "8589934592";
      out["num_monitor"] = "2";
      out["notallowaddaddressbook"] = "0";
      out["allowonlyviewing"] = "0";
      out["active_monitor"] = "1";
      out["id_host"] = target->record_id;
      out["mac_address"] = target->mac_address;
      return true;
    });
    if (ok) reply(res, 200, out);
    else reply(res, 403, json{{"message", "Forbidden"}});
    return;
  }
  if (m == "POST" && p == "/api/controldisconnecthost") {
    // The controller's session with the host ended: the relay passes its messages no more.
    state_->Locked([&](ServiceData& d) {
      const ComputerRecord* c = d.FindComputer(field(body, "id_remote"));
      // The check for an empty GUID matters because a body without guid_remote gives an empty
      // string, which would equal it. The reply is the same whether or not a session ended.
      if (c && !c->guid.empty() && c->guid == field(body, "guid_remote"))
        EndSession(d, field(body, "target_host_id"), c->id_remote);
    });
    reply(res, 200, json{{"result", "ok"}});
    return;
  }
  if (m == "POST" && p == "/rest/api/connectionstats") {
    const std::string id = state_->Locked([](ServiceData& d) {
      // The ID stays in openStats until the PUT below closes it. A second PUT with the same ID
      // finds nothing and gets 404.
      d.openStats.push_back(d.Next("stat-"));
      return d.openStats.back();
    });
    reply(res, 200, json{{"id", id}});
    return;
  }
  if (m == "PUT" && startsWith("/rest/api/connectionstats/")) {
    const std::string id = p.substr(std::string("/rest/api/connectionstats/").size());
    const bool found = state_->Locked([&](ServiceData& d) {
      const auto it = std::find(d.openStats.begin(), d.openStats.end(), id);
      if (it == d.openStats.end()) return false;
      d.openStats.erase(it);
      return true;
    });
    if (found) reply(res, 200, json::object());
    else reply(res, 404, json{{"message", "Not found"}});
    return;
  }
  if (m == "POST" && p == "/api/whois") {
    const std::string user = bearerUser();
    const json out = state_->Locked([&](ServiceData& d) {
      const std::string id = field(body, "id_remote");
      // A refusal is an empty object with status 200, not an error status. When the check passes
      // the computer exists, so the pointer can be used directly.
      return MayReadControllerFacts(d, user, id) ? computerFacts(*d.FindComputer(id)) : json::object();
    });
    reply(res, 200, out);
    return;
  }
  if (m == "POST" && p == "/api/computers/getcoturn") {
    reply(res, 200, state_->Locked([](ServiceData& d) { return d.coturn; }));
    return;
  }
  // The path is accepted with a trailing blank as well as without one.
  if (m == "GET" && (p == "/restapi/iceservers " || p == "/restapi/iceservers")) {
    reply(res, 200, json{{"iceservers", state_->Locked([](ServiceData& d) { return d.iceServers; })}});
    return;
  }
  if (m == "PUT" && p == "/rest/api/computers/isonline") {
    if (bearerUser().empty()) return unauthorized();
    const std::string list = req.get_param_value("id_list");
    json out = json::object();
    state_->Locked([&](ServiceData& d) {
      std::stringstream ss(list);
      std::string id;
      // The list is split at "|" and empty parts are skipped, so "12||34" asks for two computers.
      // An unknown ID is answered with "0" rather than left out.
      while (std::getline(ss, id, '|')) {
        if (id.empty()) continue;
        ComputerRecord* c = d.FindComputer(id);
        out[id] = c ? c->state : "0";
      }
    });
    reply(res, 200, out);
    return;
  }
  if (m == "POST" && p == "/restapi/computers/auth/mfa/check") {
    json out = json::object();
    state_->Locked([&](ServiceData& d) {
      ComputerRecord* c = d.FindComputer(field(body, "id_remote"));
      // The order matters: an unknown computer or one without a second factor returns before
      // CountedTry, so no try is counted. These cases and a wrong code all answer with an empty
      // object.
      if (!c || !c->mfa ||
          !CountedTry(d, LockoutKey("mfa-check", c->id_remote), SameSecret(field(body, "validation_totp"), c->mfaCode),
                      now))
        return;
      const std::string token = RandomToken("mfatok-");
      d.mfaTokens[token] = c->id_remote;
      out["token"] = token;
    });
    reply(res, 200, out);
    return;
  }
  // Two-factor set-up and removal: only the computer itself, proven by the device GUID it
  // registered (the removal also by the check value computed from it).
  auto provenDevice = [&](ServiceData& d) -> ComputerRecord* {
    ComputerRecord* c = d.FindComputer(field(body, "id_remote"));
    return c && SameSecret(field(body, "id_pc"), c->device_guid) ? c : nullptr;
  };
  if (m == "POST" && p == "/restapi/computers/auth/mfa") {
    const std::string id = field(body, "id_remote");
    std::string cookie;
    const bool proven = state_->Locked([&](ServiceData& d) {
      if (!provenDevice(d)) return false;
      cookie = RandomToken("enable-");
      // Ties the cookie to the ID just proven. The enable route takes the computer from here and
      // not from its body.
      d.enableSessions[cookie] = id;
      return true;
    });
    if (!proven) return reply(res, 403, json{{"message", "Forbidden"}});
    res.set_header("Set-Cookie", std::string(kMfaCookie) + "=" + cookie + "; Path=/; HttpOnly");
    reply(res, 200, json{{"auth_uri", "otpauth://totp/Corvane:" + id + "?secret=JBFHX9CSUMMI2IFV"}});
    return;
  }
  if (m == "POST" && p == "/restapi/computers/auth/mfa/enable") {
    const std::string cookie = cookieValue(req, kMfaCookie);
    const std::string code = field(body, "validation_totp");
    const bool ok = state_->Locked([&](ServiceData& d) {
      const auto it = d.enableSessions.find(cookie);
      // A request without the cookie looks up an empty string and ends here like one with an
      // unknown cookie.
      if (it == d.enableSessions.end()) return false;
      ComputerRecord* c = d.FindComputer(it->second);
      // With no code stored yet, any six characters are accepted and become the code that
      // mfa/check compares with; with one stored, only that code fits. A refused code leaves the
      // cookie valid for another attempt.
      if (!c || code.size() != 6 || (!c->mfaCode.empty() && c->mfaCode != code)) return false;
      c->mfa = true;
      c->mfaCode = code;
      d.enableSessions.erase(it);
      return true;
    });
    reply(res, 200, ok ? json{{"result", "enabled"}} : json::object());
    return;
  }
  if (m == "POST" && p == "/restapi/computers/auth/mfa/disable") {
    const bool ok = state_->Locked([&](ServiceData& d) {
      ComputerRecord* c = d.FindComputer(field(body, "id_remote"));
      if (!c) return false;
      // Both proofs are joined into one result before counting, so a request counts as a single
      // try whichever of them fails.
      const bool right =
          SameSecret(field(body, "id_pc"), c->device_guid) && rightDisableCrc(field(body, "crc"), *c, d.mfaSalt);
      if (!CountedTry(d, LockoutKey("mfa-disable", c->id_remote), right, now)) return false;
      // mfaCode is kept, so switching the second factor on again takes the same code as before.
      c->mfa = false;
      return true;
    });
    reply(res, 200, ok ? json{{"result", "disabled"}} : json::object());
    return;
  }
  if (m == "GET" && startsWith("/rest/api/computers/pubip/")) {
    if (bearerUser().empty()) return unauthorized();
    const std::string ip = p.substr(std::string("/rest/api/computers/pubip/").size());
    json hosts = json::array();
    state_->Locked([&](ServiceData& d) {
      for (const auto& c : d.computers)
        if (c.ipaddress_public == ip)
          hosts.push_back(json{{"id_remote", c.id_remote}, {"mac_address", c.mac_address},
                               {"ipaddress_lan", c.ipaddress_lan}});
    });
    reply(res, 200, json{{"hosts", hosts}});
    return;
  }
  if (m == "POST" && p == "/api/clientaccounts/match/") {
    const json out = state_->Locked([&](ServiceData& d) {
      AccountRecord* a = d.FindAccount(field(body, "username"));
      // Only checks the password and issues no token. An unknown user and a wrong password both
      // give an empty object, unlike the sign-in below, which answers 404 and 401.
      return a && rightOperatorPassword(d, *a, body, now) ? json{{"id", a->id_user}} : json::object();
    });
    reply(res, 200, out);
    return;
  }

  // The operator account.
  if (m == "POST" && (p == "/rest/api/oauth/clogin" || p == "/rest/api/oauth/token" || p == "/rest/api/oauth/otp")) {
    AccountRecord account;
    const int status = state_->Locked([&](ServiceData& d) {
      AccountRecord* a = d.FindAccount(field(body, "username"));
      if (!a) return 404;
      if (!rightOperatorPassword(d, *a, body, now)) return 401;
      // Copied, as the account is still needed for the reply after the lock is released.
      account = *a;
      return 200;
    });
    if (status == 404) return reply(res, 404, json{{"message", "Not found"}});
    if (status == 401) return reply(res, 401, json{{"message", "Unauthorized"}});
    if (account.requires2fa && p != "/rest/api/oauth/token") {
      const std::string cookie = state_->Locked([&](ServiceData& d) {
        const std::string c = RandomToken("login-");
        // Remembers whose password was right, so the mfa/login step needs only the cookie and the
        // code.
        d.loginSessions[c] = account.username;
        return c;
      });
      // set_header adds a header and does not replace one of the same name, so both cookies are
      // sent and the client must pick out the right one.
      res.set_header("Set-Cookie", "lang=en; Path=/");
      res.set_header("Set-Cookie", std::string(kMfaCookie) + "=" + cookie + "; Path=/; HttpOnly");
      return reply(res, 200, json{{"message", "Require2FA"}});
    }
    if (p == "/rest/api/oauth/otp") {
      const std::string otp = state_->Locked([&](ServiceData& d) {
        const std::string o = RandomToken("otp-");
        d.webOtps[o] = account.username;
        return o;
      });
      return reply(res, 200, json{{"otp", otp}});
    }
    return reply(res, 200, loginReply(account, state_->IssueToken(account.username, account.tokenLifetime)));
  }
  if (m == "POST" && p == "/rest/api/oauth/mfa/login") {
    const std::string cookie = cookieValue(req, kMfaCookie);
    const std::string code = field(body, "totp_code");
    AccountRecord account;
    const bool ok = state_->Locked([&](ServiceData& d) {
      const auto it = d.loginSessions.find(cookie);
      if (it == d.loginSessions.end()) return false;
      AccountRecord* a = d.FindAccount(it->second);
      // Codes count under a key of their own, apart from wrong passwords. An unknown cookie has
      // returned before this and counts for nothing; after a wrong code the cookie stays valid.
      if (!a || !CountedTry(d, LockoutKey("operator-code", a->username), SameSecret(code, a->otpCode), now))
        return false;
      account = *a;
      // The cookie serves for one completed sign-in.
      d.loginSessions.erase(it);
      return true;
    });
    if (!ok) return reply(res, 401, json{{"message", "Invalid code"}});
    return reply(res, 200, loginReply(account, state_->IssueToken(account.username, account.tokenLifetime)));
  }
  if (m == "GET" && p == "/rest/api/groupslite") {
    if (bearerUser().empty()) return unauthorized();
    // Works on a copy, so the lock is not held while the list is built.
    const json groups = state_->Locked([](ServiceData& d) { return d.groups; });
    json out = json::array();
    const bool ultra = req.get_param_value("ultra") == "true";
    for (const auto& g : groups) {
      json item{{"id_group", g.value("id_group", "")}, {"name_group", g.value("name_group", "")}};
      // The count is left out when the query has ultra=true; any other value, or none, includes
      // it.
      if (!ultra) item["num_computers"] = g.value("computers", json::array()).size();
      out.push_back(item);
    }
    return reply(res, 200, json{{"groups", out}});
  }
  if (m == "GET" && startsWith("/rest/api/computers/group/")) {
    if (bearerUser().empty()) return unauthorized();
    const std::string id = p.substr(std::string("/rest/api/computers/group/").size());
    const json groups = state_->Locked([](ServiceData& d) { return d.groups; });
    // Stays empty for an unknown group, which is therefore answered with 200 and an empty list,
    // not with 404.
    json computers = json::array();
    for (const auto& g : groups)
      if (g.value("id_group", "") == id) computers = g.value("computers", json::array());
    return reply(res, 200, json{{"computers", computers}});
  }
  if (m == "GET" && p == "/rest/api/computers") {
    if (bearerUser().empty()) return unauthorized();
    // The filter comes in the URL-safe base64 alphabet. A missing one decodes to an empty string,
    // which lets every computer through.
    const std::string filter = base64UrlDecode(req.get_param_value("filter"));
    const json groups = state_->Locked([](ServiceData& d) { return d.groups; });
    json computers = json::array();
    json matchedGroups = json::array();
    for (const auto& g : groups) {
      bool any = false;
      for (const auto& c : g.value("computers", json::array())) {
        // The three fields are joined by blanks so that one search covers them all. It respects
        // case and may span two fields: "desk PC7" fits the name "desk" with the pc_name "PC7".
        const std::string name = c.value("name", "") + " " + c.value("pc_name", "") + " " + c.value("id_remote", "");
        if (filter.empty() || name.find(filter) != std::string::npos) {
          computers.push_back(c);
          any = true;
        }
      }
      // A group is listed only if one of its computers matched, so a group without computers is
      // missing even with an empty filter.
      if (any) matchedGroups.push_back(json{{"id_group", g.value("id_group", "")}, {"name_group", g.value("name_group", "")}});
    }
    return reply(res, 200, json{{"computers", computers}, {"groups", matchedGroups}});
  }
  if (m == "GET" && p == "/rest/api/groups/") {
    if (bearerUser().empty()) return unauthorized();
    return reply(res, 200, json{{"groups", state_->Locked([](ServiceData& d) { return d.groupsDetail; })}});
  }
  if (m == "POST" && p == "/rest/api/notes") {
    if (bearerUser().empty()) return unauthorized();
    const std::string id = state_->Locked([&](ServiceData& d) {
      // The body is kept as sent, for the test to read; the new ID goes only to the caller.
      d.notes.push_back(body);
      return d.Next("note-");
    });
    return reply(res, 200, json{{"id", id}});
  }
  if (m == "POST" && p == "/api/getversion") {
    json v = state_->Locked([](ServiceData& d) { return d.version; });
    // A version set by the test replaces this default as a whole; the two are not merged. The
    // default returns the caller's own beta value as is_beta, or "0" if none was sent.
    if (v.empty())
      v = json{{"number", "4.9.0.0"}, {"priority", "1"}, {"link", "https://127.0.0.1/download"},
               {"major", "4"},        {"minor", "9"},    {"release", "0"},
               {"build", "0"},        {"is_beta", body.value("beta", "0")}, {"date_of_release", "2026-01-15T10:00:00Z"}};
    return reply(res, 200, v);
  }
  if (m == "GET" && p == "/rest/api/messages/marketing") {
    return reply(res, 200,
                 json{{"marketing_notifications", state_->Locked([](ServiceData& d) { return d.marketing; })}});
  }
  if (m == "POST" && p == "/rest/api/errors") {
    // Needs no bearer token, and keeps the report as sent for the test to read.
    state_->Locked([&](ServiceData& d) { d.crashReports.push_back(body); });
    return reply(res, 200, json{{"result", "ok"}});
  }
  // Reached by an unknown path and also by a known one with another method, such as a GET of
  // /rest/api/notes.
  reply(res, 404, json{{"message", "Not found"}});
}

}  // namespace corvane::test::localservice
