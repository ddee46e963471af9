#pragma once
// State of the local service: registered computers with their passwords, accounts with their
// two-factor demands and one-time codes, bearer tokens that expire, ICE servers, groups and
// computers of the account, promotions, the newest version, and a record of every request.
// One object can be shared by the REST side and the signalling side; every access goes
// through Locked(). With a state folder, the lasting part (computers, accounts, the ID
// sequence and the seeded lists) is kept in a file there and written after every change.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::test::localservice {

struct ComputerRecord {
  std::string id_remote;
  std::string password;
  std::string guid;              // the GUID the service gave it; its peers see it: no proof of anything
  std::string record_id;         // the record's own identifier, shown to controllers (not a secret)
  // The device secret bound to the ID at its registration: the device GUID of the installation
  // that registered it, which that installation sends only to the service. It proves every
  // later sign-in with the ID and the calls that change the record. A record without one (kept
  // from a service that did not bind it) is retired: no sign-in takes it, and a computer that
  // names it is registered anew.
  std::string device_guid;
  std::string device = "W";
  std::string version_remote = "4.8.0.1";
  std::string computer_name = "PC";
  std::string computer_descr;
  std::string organization_name;
  std::string country = "Italy";
  std::string language = "en";
  std::string ipaddress_lan = "192.168.1.10";
  std::string ipaddress_public = "203.0.113.7";
  std::string username = "user";
  std::string os_version_full = "Linux";
  std::string os_version_number = "6.1";
  std::string screen_width = "1920";
  std::string screen_height = "1080";
  std::string mac_address = "00:11:22:33:44:55";
  std::string state = "1";       // online state in the history refresh
  bool mfa = false;              // the computer protects itself with a second factor
  std::string mfaCode;           // the code its authenticator shows
};

struct AccountRecord {
  std::string username;
  std::string password;
  std::string id_user = "u1";
  std::string roles = "ADMIN";
  std::string id_master_account = "ma1";
  std::string ma_username = "master";
  std::string firstname = "Ada";
  std::string lastname = "Lovelace";
  std::string email = "ada@example.invalid";
  bool requires2fa = false;
  std::string otpCode;           // the one-time code accepted for the second step
  int64_t tokenLifetime = 3600;  // "expires_in" of the tokens it receives
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, not decoded
  std::string path;    // decoded
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// A planned misbehaviour for the requests whose decoded path begins with a prefix.
struct Fault {
  int status = 0;            // answer this status (0: answer normally)
  int64_t delayMs = 0;       // wait this long first (ends early when the service stops)
  std::string body;          // raw body to send with status (or instead of the normal reply)
  bool rawBody = false;      // send body even with status 0
  std::string redirectTo;    // answer 302 with this Location
  std::vector<std::pair<std::string, std::string>> cookies;  // extra Set-Cookie headers
};

struct TokenRecord {
  std::string username;
  int64_t expiresAt = 0;  // service clock, seconds
};

struct ServiceData {
  std::vector<ComputerRecord> computers;
  std::vector<AccountRecord> accounts;
  std::map<std::string, TokenRecord> tokens;
  std::map<std::string, std::string> loginSessions;   // cookie value -> user name waiting for its code
  std::map<std::string, std::string> enableSessions;  // cookie value -> computer GUID enabling 2FA
  std::map<std::string, std::string> mfaTokens;       // one-time token of WhereIsHost -> computer id
  std::map<std::string, std::string> webOtps;         // one-time code of the web area -> user name
  std::vector<std::string> openStats;
  nlohmann::ordered_json iceServers = nlohmann::ordered_json::array();
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();     // 2.0 groups (with "computers")
  nlohmann::ordered_json groupsDetail = nlohmann::ordered_json::array();
  nlohmann::ordered_json marketing = nlohmann::ordered_json::array();
  nlohmann::ordered_json version = nlohmann::ordered_json::object();
  nlohmann::ordered_json coturn = nlohmann::ordered_json::object();
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  nlohmann::ordered_json crashReports = nlohmann::ordered_json::array();
  std::map<std::string, Fault> faults;  // decoded path prefix -> fault
  // The lockout of guessable secrets (Lockout.h; shared by the REST and the signalling side):
  // wrong tries per lockout key (service clock, seconds) and the end of a lockout per key; and
  // the connections a controller may open ("host id|controller id" -> expiry) after giving the
  // right host password, and those of them the controller's own connection has used since
  // (HostGate.h: only then may the host answer it).
  std::map<std::string, std::vector<int64_t>> wrongPasswords;
  std::map<std::string, int64_t> lockedUntil;
  std::map<std::string, int64_t> grants;
  std::set<std::string> grantsTaken;
  // The salt of the check value that proves a two-factor removal (the program's built-in one
  // unless the seed names another).
  std::string mfaSalt = "corvanermtsl$2024";
  std::vector<RecordedRequest> requests;
  int64_t counter = 0;                      // position in the ID sequence (lasting)
  std::map<std::string, int64_t> counters;  // per prefix of Next()

  ComputerRecord* FindComputer(const std::string& id);
  AccountRecord* FindAccount(const std::string& username);
  // Both IDs are computers of the account: they stand in its groups ("computers" of "groups").
  bool SameAccountComputers(const std::string& a, const std::string& b) const;
  // Registers a computer with the next free ID of the sequence, a random GUID and record id.
  // The reference is valid until the next change of computers.
  ComputerRecord& AddNewComputer();
  // A new unique text with the prefix (for names that are not secrets).
  std::string Next(const std::string& prefix) { return prefix + std::to_string(++counters[prefix]); }
};

// A GUID as UUID text (version 4) from the system's random source.
std::string RandomGuid();
// A secret token: the prefix and 128 random bits as hex.
std::string RandomToken(const std::string& prefix);
// True when both texts are equal and not empty, compared in constant time.
bool SameSecret(const std::string& given, const std::string& expected);

class LocalRestState {
 public:
  LocalRestState();
  ~LocalRestState();
  LocalRestState(const LocalRestState&) = delete;
  LocalRestState& operator=(const LocalRestState&) = delete;

  template <class F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if constexpr (std::is_void_v<std::invoke_result_t<F&, ServiceData&>>) {
      f(data_);
      persistLocked();
    } else {
      auto result = f(data_);
      persistLocked();
      return result;
    }
  }

  // The name of the state file inside the state folder.
  static constexpr const char* kStateFileName = "state.json";
  // Keeps the lasting part in <dir>/state.json from now on: makes the folder (mode 0700, one
  // of ours), loads the file when it exists, and from then on writes it atomically (beside,
  // fsync, rename; mode 0600) whenever the lasting part changed. The folder is held (flock)
  // while this object lives: a second service on it is refused. A damaged file is never
  // replaced: false with the reason in error, the file left as it is and nothing loaded.
  bool UseStateFolder(const std::string& dir, std::string& error);

  // The service clock in seconds (steady by default); tests replace it to expire tokens.
  void SetClock(std::function<int64_t()> clock);
  int64_t Now() const;

  // Issues a token for the user, valid for lifetime seconds from now.
  std::string IssueToken(const std::string& username, int64_t lifetime);
  // The user of a valid "Bearer ..." header, or empty.
  std::string CheckBearer(const std::string& authorization);

  // Seeds the state from JSON: "computers" and "accounts" arrays with the record members,
  // "iceServers", "groups", "groupsDetail", "marketing", "version", "coturn" as they are, and
  // the text "mfaSalt".
  // A computer or account already in the state (same ID, same user name) is kept as it is.
  // A computer without "guid" gets a random one. Raises nlohmann::json::exception for a
  // malformed seed.
  void Seed(const nlohmann::ordered_json& seed);

 private:
  void persistLocked();

  mutable std::mutex mutex_;
  ServiceData data_;
  std::string stateDir_;      // empty: nothing is kept
  int stateDirFd_ = -1;       // holds the folder's lock
  std::string written_;       // the lasting part as last written
  std::string lastSaveError_;
  mutable std::mutex clockMutex_;
  std::function<int64_t()> clock_;
};

}  // namespace corvane::test::localservice
