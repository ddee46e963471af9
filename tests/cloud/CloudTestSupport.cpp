/*
 * Gives the cloud tests one log folder per process, a service fixture and a database fixture, and
 * gathers secrets while the tests run. Passwords and codes enter the secret set when accounts and
 * computers are added, and what the service handed out follows when its fixture is destroyed. The
 * search of the logs runs once, after the last test, so a secret may be registered after it was
 * used. The fixtures work by setting program-wide globals, so two of the same kind should not be
 * alive together.
 */
#include "CloudTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"

namespace corvane::test::cloud {

namespace {

// Guards the set below. secrets() returns a bare reference without locking, so its callers hold
// this mutex for as long as they use it.
std::mutex g_secretsMutex;
std::set<std::string>& secrets() {
  static std::set<std::string> s;
  return s;
}

// Created on first use and shared by the whole process; the folder and its files are deleted when
// statics are destroyed at exit.
QTemporaryDir& logDir() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/corvane-cloud-logs-XXXXXX"));
  return dir;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens the program log in debug mode, so that every line a routine may write is written;
// at the end waits for the last line and searches every log file for the secrets.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    GV_DebugMode = true;
    GV_MainLog.set(std::make_shared<TTxtFileLog>(logDir().path() + QStringLiteral("/main"), QStringLiteral(".log"),
                                                 true));
  }
  void TearDown() override {
    const QString marker = QStringLiteral("[cloud tests] end of log");
    // The log has a thread of its own, so a search started at once could miss lines still on their
    // way. Seeing the marker in a file shows that the writer has got that far.
    GF_WriteLog(marker, true);
    EXPECT_TRUE(WaitForLogText(marker)) << "the program log never received its last line";
    std::lock_guard<std::mutex> lock(g_secretsMutex);
    QDirIterator it(logDir().path(), QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
      const QString path = it.next();
      const QByteArray content = readAll(path);
      ++files;
      for (const auto& s : secrets())
        EXPECT_FALSE(content.contains(QByteArray::fromStdString(s))) << "secret '" << s << "' logged in " << path.toStdString();
    }
    // With no log file at all the loop above would pass without having checked anything.
    EXPECT_GT(files, 0);
    GV_MainLog.set(nullptr);
  }
};

// Runs during static initialisation, before main can start the tests, which is when an environment
// has to be added. GoogleTest owns the object and deletes it.
const bool g_registered = [] {
  ::testing::AddGlobalTestEnvironment(new LogEnvironment);
  return true;
}();

}  // namespace

// The length limit also drops empty values, such as the code of an account without one; an empty
// text would be found in every file. Registering a secret twice is harmless, as the set keeps one
// copy.
void RegisterSecret(const std::string& secret) {
  if (secret.size() < 4) return;  // too short to search for meaningfully
  std::lock_guard<std::mutex> lock(g_secretsMutex);
  secrets().insert(secret);
}

QString LogFolder() { return logDir().path(); }

// Polls by reading all log files again every 10 ms. The time is checked after a full pass, so a
// text that is already there is found even with a timeoutMs of 0.
bool WaitForLogText(const QString& text, int timeoutMs) {
  const QByteArray wanted = text.toUtf8();
  QElapsedTimer watch;
  watch.start();
  for (;;) {
    QDirIterator it(logDir().path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (readAll(it.next()).contains(wanted)) return true;
    if (watch.elapsed() > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The CA file is written before the service starts, and port_ keeps the port that Start reports,
// with 0 meaning failure. Failures are added without leaving, because the ASSERT macros cannot be
// used in a constructor.
LocalServiceFixture::LocalServiceFixture()
    : dir_(QDir::tempPath() + QStringLiteral("/corvane-cloud-XXXXXX")), pki_(localservice::MakeTestPki()) {
  (void)g_registered;
  caFile_ = dir_.path() + QStringLiteral("/ca.pem");
  if (!pki_.WriteCaPem(caFile_.toStdString())) ADD_FAILURE() << "cannot write the CA file";
  service_ = std::make_unique<localservice::LocalRestService>(std::make_shared<localservice::LocalRestState>(), pki_);
  port_ = service_->Start(0);
  if (port_ == 0) ADD_FAILURE() << "the local service did not start";
}

LocalServiceFixture::~LocalServiceFixture() {
  // Stopping comes first, so that the lists read below are final.
  service_->Stop();
  // Every token, code and session the service handed out counts as a secret too.
  State().Locked([](localservice::ServiceData& d) {
    // RegisterSecret takes the secrets mutex while the state lock is held. Nothing here nests the
    // two the other way round, which could deadlock.
    for (const auto& [token, rec] : d.tokens) RegisterSecret(token);
    for (const auto& [token, id] : d.mfaTokens) RegisterSecret(token);
    for (const auto& [otp, user] : d.webOtps) RegisterSecret(otp);
    for (const auto& [cookie, user] : d.loginSessions) RegisterSecret(cookie);
    for (const auto& c : d.computers) RegisterSecret(c.mfaCode);
  });
}

TRestSettings LocalServiceFixture::Settings(int timeoutSeconds) const {
  TRestSettings s;
  s.CaFile = caFile_;
  s.TimeoutSeconds = timeoutSeconds;
  s.DirectPort = port_;
  return s;
}

void LocalServiceFixture::Apply(int timeoutSeconds) const {
  // Through the settings file, as the program reads it at start-up.
  const QString ini = dir_.path() + QStringLiteral("/SConf.ini");
  QFile f(ini);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) ADD_FAILURE() << "cannot write " << ini.toStdString();
  const QByteArray port = QByteArray::number(port_);
  f.write("[RestAPI]\nURL=https://127.0.0.1\nport=" + port + "\npath=\nCAFile=" + caFile_.toUtf8() +
          "\nTimeoutSeconds=" + QByteArray::number(timeoutSeconds) + "\nDirectPort=" + port +
          "\n[RestAPIAuth]\nURL=https://127.0.0.1\nport=" + port + "\npath=/rest\n");
  // Closing flushes the buffered text; RS_LoadFromSConf opens the file by name and could otherwise
  // find it incomplete.
  f.close();
  if (!RS_LoadFromSConf(ini)) ADD_FAILURE() << "settings file not read";
}

QString LocalServiceFixture::ApiBase() const { return QStringLiteral("https://127.0.0.1:") + QString::number(port_); }
QString LocalServiceFixture::AuthBase() const { return ApiBase() + QStringLiteral("/rest"); }

// Hands back a copy made under the lock, so a test can walk it while the service goes on
// recording.
std::vector<localservice::RecordedRequest> LocalServiceFixture::Requests() {
  return State().Locked([](localservice::ServiceData& d) { return d.requests; });
}

void LocalServiceFixture::ClearRequests() {
  State().Locked([](localservice::ServiceData& d) { d.requests.clear(); });
}

void LocalServiceFixture::SetFault(const std::string& prefix, const localservice::Fault& fault) {
  State().Locked([&](localservice::ServiceData& d) { d.faults[prefix] = fault; });
}

void LocalServiceFixture::ClearFaults() {
  State().Locked([](localservice::ServiceData& d) { d.faults.clear(); });
}

void LocalServiceFixture::AddAccount(const localservice::AccountRecord& account) {
  RegisterSecret(account.password);
  RegisterSecret(account.otpCode);
  State().Locked([&](localservice::ServiceData& d) { d.accounts.push_back(account); });
}

// Only the password is registered here; mfaCode is read from the state in the destructor, which
// also catches a code set later.
void LocalServiceFixture::AddComputer(const localservice::ComputerRecord& computer) {
  RegisterSecret(computer.password);
  State().Locked([&](localservice::ServiceData& d) { d.computers.push_back(computer); });
}

// GV_UserDBPath carries a trailing slash while the TDBUser objects get the folder without one.
// ConnectDB reports success as an empty text.
DatabasesFixture::DatabasesFixture() : root_(std::make_unique<corvane::test::TempRoot>()) {
  const QString user = root_->makeSibling(QStringLiteral("user"));
  const QString sys = root_->makeSibling(QStringLiteral("system"));
  GV_UserDBPath.set(user + QLatin1Char('/'));
  GV_UserDB = std::make_unique<TDBUser>(user);
  GV_SystemDB = std::make_unique<TDBUser>(sys);
  EXPECT_EQ(GV_UserDB->ConnectDB(), QString());
  EXPECT_EQ(GV_SystemDB->ConnectDB(), QString());
}

// root_ is destroyed after this body, so the databases are released while the object that made
// their folders still exists.
DatabasesFixture::~DatabasesFixture() {
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GV_UserDBPath.set(QString());
}

QString DatabasesFixture::UserFolder() const { return GV_UserDBPath.get(); }

// The lengths are compared first because std::equal is given no end for name. A missing header and
// one with an empty value both give an empty text.
std::string HeaderOf(const localservice::RecordedRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  }
  return {};
}

}  // namespace corvane::test::cloud
