/*
 * Keeps the local service's state in memory and carries its lasting part to and from a file.
 * Callers change ServiceData inside Locked(), which holds mutex_ during the callback and then runs
 * persistLocked(); that turns the lasting part into text and writes it only when it differs from
 * written_. UseStateFolder() goes the other way: it locks the folder, reads and checks the file,
 * moves the result into data_ and saves once. mutex_ is not recursive, so a callback must not call
 * Locked() or a method built on it, such as IssueToken(), CheckBearer() or Seed().
 */
#include "LocalRestState.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

namespace corvane::test::localservice {

namespace {
// A steady clock does not follow changes of the system time, so these neither expire a token nor
// revive one. Its zero point is arbitrary: compare its values only with each other.
int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("random bytes");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// A member of another type counts as missing and gives def, so a number under a text key raises
// nothing.
std::string str(const nlohmann::ordered_json& o, const char* key, const std::string& def) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : def;
}

// ---- the state file -------------------------------------------------------------------

using lasting_json = nlohmann::json;  // member order in the file is free
constexpr int kStateFormat = 1;
constexpr off_t kMaxStateBytes = 64 * 1024 * 1024;

// Reads errno, so call it before close() or anything else that may change errno.
std::string sysError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Makes dir (and missing parents) and checks that it is a folder of ours, not a link;
// narrows it to 0700 when group or others have any access.
bool makePrivateFolder(const std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "no state folder";
    return false;
  }
  // Makes one level per round: "/srv/a/b" gives "/srv", "/srv/a" and, once find() returns npos,
  // the whole path. The search starts at 1 so that a leading slash does not yield an empty part.
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    // EEXIST is also reported for a plain file or a link of that name; the lstat() check below
    // sorts this out for the last level.
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = sysError("cannot make the state folder", part);
      return false;
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    error = sysError("cannot read the state folder", dir);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    error = "the state folder " + dir + " is not a folder of this user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    error = sysError("cannot make the state folder private", dir);
    return false;
  }
  return true;
}

// 1: read into text; 0: no such file; -1: error (in error).
int readStateFile(const std::string& file, std::string& text, std::string& error) {
  // With O_NOFOLLOW a link in the file's place fails even when its target is missing, so it ends
  // as an error and is not mistaken for "no file yet".
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    error = sysError("cannot open the state file", file);
    return -1;
  }
  struct stat st {};
  // Checks the open descriptor, not the path, so the file examined is the one that is read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxStateBytes) {
    ::close(fd);
    error = "the state file " + file + " is not a regular file of a sensible size";
    return -1;
  }
  text.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = sysError("cannot read the state file", file);
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 1;
}

// Writes text as dir/name: a new file beside it (mode 0600), synced, renamed over the old one,
// and the folder synced. The old file stays whole when anything fails.
bool writeFileAtomically(const std::string& dir, const std::string& name, const std::string& text,
                         std::string& error) {
  // The new file lies in the same folder because rename() replaces atomically only within one file
  // system. mkostemp() overwrites the six X in temp, so temp then holds the real name for rename()
  // and unlink().
  std::string temp = dir + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = sysError("cannot write beside the state file in", dir);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  // write() may take only a part of the text; done counts the bytes already taken, and the next
  // round goes on from there.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // close() stands on the left so that it runs even when ok is already false; the other way round
  // the descriptor would leak.
  ok = ::close(fd) == 0 && ok;
  const std::string file = dir + "/" + name;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    error = sysError("cannot write the state file", file);
    ::unlink(temp.c_str());
    return false;
  }
  // The new file is already in place here, so a folder that cannot be opened for syncing does not
  // make the save fail.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

// The member names are the keys in the state file. A key missing from the file takes the member's
// default, so renaming a member silently drops its saved value, and a member not listed here is
// not saved.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ComputerRecord, id_remote, password, guid, record_id, device_guid,
                                                device, version_remote, computer_name, computer_descr,
                                                organization_name, country, language, ipaddress_lan, ipaddress_public,
                                                username, os_version_full, os_version_number, screen_width,
                                                screen_height, mac_address, state, mfa, mfaCode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AccountRecord, username, password, id_user, roles, id_master_account,
                                                ma_username, firstname, lastname, email, requires2fa, otpCode,
                                                tokenLifetime)

namespace {

// dump() and parse() turn the ordered lists into lasting_json, which sorts its members; equal data
// thus gives equal text, which persistLocked() relies on. A member added here also needs its place
// in loadLastingPart() and in the moves of UseStateFolder(). Tokens, sessions, lockouts, grants
// and mfaSalt are left out and end with the object.
lasting_json lastingPart(const ServiceData& d) {
  return lasting_json{{"format", kStateFormat},
                      {"counter", d.counter},
                      {"computers", d.computers},
                      {"accounts", d.accounts},
                      {"iceServers", lasting_json::parse(d.iceServers.dump())},
                      {"groups", lasting_json::parse(d.groups.dump())},
                      {"groupsDetail", lasting_json::parse(d.groupsDetail.dump())},
                      {"marketing", lasting_json::parse(d.marketing.dump())},
                      {"version", lasting_json::parse(d.version.dump())},
                      {"coturn", lasting_json::parse(d.coturn.dump())}};
}

// Takes the lasting part from the file's JSON into d. Raises std::exception with the reason
// when anything is missing, of the wrong kind or contradicts itself.
void loadLastingPart(const lasting_json& j, ServiceData& d) {
  if (!j.is_object()) throw std::runtime_error("not a JSON object");
  if (j.at("format").get<int>() != kStateFormat) throw std::runtime_error("unknown format");
  d.counter = j.at("counter").get<int64_t>();
  // A negative position could give a negative remainder in AddNewComputer() and so an ID below
  // 100000000.
  if (d.counter < 0) throw std::runtime_error("negative ID sequence");
  d.computers = j.at("computers").get<std::vector<ComputerRecord>>();
  d.accounts = j.at("accounts").get<std::vector<AccountRecord>>();
  std::set<std::string> ids;
  for (auto& c : d.computers) {
    // insert().second is false when the ID is already in the set, which is how a repeated one is
    // found.
    if (c.id_remote.empty() || c.guid.empty() || !ids.insert(c.id_remote).second)
      throw std::runtime_error("a computer without ID or GUID, or an ID twice");
    // Files written without record ids still load; UseStateFolder() then saves the ids made here,
    // so they stay the same at the next start.
    if (c.record_id.empty()) c.record_id = RandomGuid();
  }
  std::set<std::string> users;
  for (const auto& a : d.accounts)
    if (a.username.empty() || !users.insert(a.username).second)
      throw std::runtime_error("an account without user name, or a user name twice");
  // Takes one seeded list or object: at() raises when the key is missing, and array says which of
  // the two kinds is demanded. Only this outer kind is checked, not the entries.
  auto list = [&](const char* key, nlohmann::ordered_json& out, bool array) {
    const auto& v = j.at(key);
    if (array ? !v.is_array() : !v.is_object()) throw std::runtime_error(std::string("\"") + key + "\" malformed");
    out = nlohmann::ordered_json::parse(v.dump());
  };
  list("iceServers", d.iceServers, true);
  list("groups", d.groups, true);
  list("groupsDetail", d.groupsDetail, true);
  list("marketing", d.marketing, true);
  list("version", d.version, false);
  list("coturn", d.coturn, false);
}

}  // namespace

// The 32 hex digits are split 8-4-4-4-12, so h[12] opens the third group and h[16] the fourth. For
// the variant the low two bits of the random digit choose one of "89ab": 'e' is 14, 14 & 3 is 2,
// which gives 'a'.
std::string RandomGuid() {
  std::string h = randomHex(16);
  h[12] = '4';                                                     // version 4
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];     // variant 10xx
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string RandomToken(const std::string& prefix) { return prefix + randomHex(16); }

// An empty expected secret matches nothing, not even an empty given one, so a record without a
// secret cannot be passed by sending none. The sizes are compared first because CRYPTO_memcmp()
// reads the same number of bytes from both.
bool SameSecret(const std::string& given, const std::string& expected) {
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The pointer leads into the vector: adding or removing computers can invalidate it, and it must
// not be used after the Locked() callback ends. Null when no computer has the ID.
ComputerRecord* ServiceData::FindComputer(const std::string& id) {
  for (auto& c : computers)
    if (c.id_remote == id) return &c;
  return nullptr;
}

AccountRecord* ServiceData::FindAccount(const std::string& username) {
  for (auto& a : accounts)
    if (a.username == username) return &a;
  return nullptr;
}

// The two IDs may stand in different groups, since hasA and hasB are gathered over all of them.
// The groups come from a seed or file unchecked inside, so entries of another shape are skipped,
// and an empty ID never matches.
bool ServiceData::SameAccountComputers(const std::string& a, const std::string& b) const {
  bool hasA = false, hasB = false;
  for (const auto& g : groups) {
    const auto it = g.find("computers");
    if (it == g.end() || !it->is_array()) continue;
    for (const auto& c : *it) {
      const auto field = c.is_object() ? c.find("id_remote") : c.end();
      const std::string id = field != c.end() && field->is_string() ? field->get<std::string>() : std::string();
      hasA = hasA || (!id.empty() && id == a);
      hasB = hasB || (!id.empty() && id == b);
    }
  }
  return hasA && hasB;
}

ComputerRecord& ServiceData::AddNewComputer() {
  ComputerRecord n;
  do {
    // Gives nine digits, 100000000 to 999999999: counter 0 yields 100012345, counter 1 yields
    // 100020264. 7919 shares no factor with 900000000, so the sequence passes every ID before one
    // comes again. The counter also moves past IDs already taken, for example by seeded computers.
    n.id_remote = std::to_string(100000000 + (counter++ * 7919 + 12345) % 900000000);
  } while (FindComputer(n.id_remote));
  n.guid = RandomGuid();
  n.record_id = RandomGuid();
  computers.push_back(std::move(n));
  return computers.back();
}

LocalRestState::LocalRestState() : clock_(steadySeconds) {}

LocalRestState::~LocalRestState() {
  // Closing the descriptor gives up the folder's lock.
  if (stateDirFd_ >= 0) ::close(stateDirFd_);
}

void LocalRestState::SetClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(clockMutex_);
  // An empty function brings the steady clock back.
  clock_ = clock ? std::move(clock) : std::function<int64_t()>(steadySeconds);
}

// Uses clockMutex_ and not mutex_, so it may be called inside a Locked() callback. The clock
// function runs under that lock and must not call Now() or SetClock() itself.
int64_t LocalRestState::Now() const {
  std::lock_guard<std::mutex> lock(clockMutex_);
  return clock_();
}

// A loaded file replaces the computers, accounts and lists already in data_, so records seeded
// earlier are lost; without a file the present data is kept and becomes the first file.
bool LocalRestState::UseStateFolder(const std::string& dir, std::string& error) {
  if (!makePrivateFolder(dir, error)) return false;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    error = sysError("cannot open the state folder", dir);
    return false;
  }
  // The lock is taken before the file is read, so two services cannot load the same state and then
  // overwrite each other. LOCK_NB makes a held folder fail at once instead of waiting.
  if (::flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "the state folder " + dir + " is in use by another service"
                                 : sysError("cannot lock the state folder", dir);
    ::close(dirFd);
    return false;
  }
  // Closing the descriptor on an early return releases the lock again.
  struct Release {
    // A reference, so it closes whatever held contains on return, not the descriptor it had at the
    // start.
    int& fd;
    ~Release() {
      if (fd >= 0) ::close(fd);
    }
  };
  int held = dirFd;
  Release release{held};
  const std::string file = dir + "/" + kStateFileName;
  std::string text;
  const int read = readStateFile(file, text, error);
  if (read < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (read == 1) {
    // Loading goes into a separate object, so a failure halfway leaves data_ untouched.
    ServiceData loaded;
    try {
      loadLastingPart(lasting_json::parse(text), loaded);
    } catch (const std::exception& e) {
      error = "the state file " + file + " is damaged (" + e.what() + "); move it aside to start with an empty state";
      return false;
    }
    data_.counter = loaded.counter;
    data_.computers = std::move(loaded.computers);
    data_.accounts = std::move(loaded.accounts);
    data_.iceServers = std::move(loaded.iceServers);
    data_.groups = std::move(loaded.groups);
    data_.groupsDetail = std::move(loaded.groupsDetail);
    data_.marketing = std::move(loaded.marketing);
    data_.version = std::move(loaded.version);
    data_.coturn = std::move(loaded.coturn);
  }
  stateDir_ = dir;
  // The object now owns the locked descriptor, and held gets the former one: -1 on a first call,
  // which Release ignores.
  std::swap(stateDirFd_, held);
  // An empty written_ differs from any saved text and so forces the write below, which also shows
  // at once whether the folder can be written.
  written_.clear();
  persistLocked();  // a loaded file is written again in full (record ids it lacked included)
  if (!lastSaveError_.empty()) {
    error = lastSaveError_;
    stateDir_.clear();
    std::swap(stateDirFd_, held);  // released on return
    return false;
  }
  return true;
}

// The caller must hold mutex_. Runs after each Locked() callback, even one that only reads, so the
// comparison with written_ is what spares the disk.
void LocalRestState::persistLocked() {
  if (stateDir_.empty()) return;
  std::string text = lastingPart(data_).dump(1);
  if (text == written_) return;
  std::string error;
  if (writeFileAtomically(stateDir_, kStateFileName, text, error)) {
    written_ = std::move(text);
    lastSaveError_.clear();
  } else if (error != lastSaveError_) {
    std::fprintf(stderr, "[LocalRestState] %s\n", error.c_str());
    lastSaveError_ = error;
  }
}

std::string LocalRestState::IssueToken(const std::string& username, int64_t lifetime) {
  const std::string token = RandomToken("tok-");
  // With the clock at 1000 and a lifetime of 3600 the token expires at 4600: CheckBearer() takes
  // it at 4599 and refuses it at 4600. A lifetime of 0 gives a token that is never valid.
  const int64_t expires = Now() + lifetime;
  Locked([&](ServiceData& d) { d.tokens[token] = {username, expires}; });
  return token;
}

std::string LocalRestState::CheckBearer(const std::string& authorization) {
  static const std::string prefix = "Bearer ";
  // rfind() with position 0 tests only the start of the text; the match is exact, so "bearer " is
  // refused.
  if (authorization.rfind(prefix, 0) != 0) return {};
  const std::string token = authorization.substr(prefix.size());
  const int64_t now = Now();
  return Locked([&](ServiceData& d) -> std::string {
    const auto it = d.tokens.find(token);
    if (it == d.tokens.end() || it->second.expiresAt <= now) return {};
    return it->second.username;
  });
}

void LocalRestState::Seed(const nlohmann::ordered_json& seed) {
  Locked([&](ServiceData& d) {
    for (const auto& c : seed.value("computers", nlohmann::ordered_json::array())) {
      ComputerRecord r;
      r.id_remote = c.at("id_remote").get<std::string>();
      // Records pushed in earlier rounds are found too, so of two seed entries with one ID the
      // first wins.
      if (d.FindComputer(r.id_remote)) continue;
      r.password = str(c, "password", "");
      r.guid = str(c, "guid", "");
      // The GUID must not stay empty, because loadLastingPart() refuses a file with such a
      // computer.
      if (r.guid.empty()) r.guid = RandomGuid();
      r.record_id = str(c, "record_id", "");
      if (r.record_id.empty()) r.record_id = RandomGuid();
      r.device_guid = str(c, "device_guid", "");
      r.computer_name = str(c, "computer_name", r.computer_name);
      // Unlike str(), value() raises when the member exists with a type that does not convert.
      r.mfa = c.value("mfa", false);
      r.mfaCode = str(c, "mfaCode", "");
      d.computers.push_back(r);
    }
    for (const auto& a : seed.value("accounts", nlohmann::ordered_json::array())) {
      AccountRecord r;
      r.username = a.at("username").get<std::string>();
      if (d.FindAccount(r.username)) continue;
      r.password = str(a, "password", "");
      r.requires2fa = a.value("requires2fa", false);
      r.otpCode = str(a, "otpCode", "");
      r.tokenLifetime = a.value("tokenLifetime", r.tokenLifetime);
      d.accounts.push_back(r);
    }
    // Lists are replaced whole, even those loaded from the state file, while existing computers
    // and accounts are kept. contains() comes first because [] on a const object must not be used
    // with a missing key.
    if (seed.contains("iceServers")) d.iceServers = seed["iceServers"];
    if (seed.contains("groups")) d.groups = seed["groups"];
    if (seed.contains("groupsDetail")) d.groupsDetail = seed["groupsDetail"];
    if (seed.contains("marketing")) d.marketing = seed["marketing"];
    if (seed.contains("version")) d.version = seed["version"];
    if (seed.contains("coturn")) d.coturn = seed["coturn"];
    // Not part of the state file, so a salt other than the default has to be seeded at every
    // start.
    if (seed.contains("mfaSalt")) d.mfaSalt = seed["mfaSalt"].get<std::string>();
  });
}

}  // namespace corvane::test::localservice
