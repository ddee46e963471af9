/*
 * Stands up the two HTTPS servers an update needs, builds the archives and programs they hand out,
 * and runs a copy of the real program against them. A test normally serves an archive from
 * MakeArchive, names its address and digest in SetVersion, and then either calls Apply for code in
 * its own process or builds a ProgramRig, whose settings file carries the same ports and CA file.
 * The archive table and the download counts are shared between the test thread and the file
 * server's threads, so mutex_ guards both. Setup problems are reported through ADD_FAILURE, which
 * lets construction go on.
 */
#include "UpdateTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "Processes.h"
#include "TempRoot.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_RestSettings.h"
#include "UN_ThreadExecUtility.h"
#include "UN_ZIP_CLASS.h"

namespace corvane::test::update {

// The temporary folder and the certificates come first because both servers present the same
// certificate and clients need the CA file to accept it.
UpdateServers::UpdateServers()
    : dir_(QDir::tempPath() + QStringLiteral("/corvane-update-XXXXXX")), pki_(localservice::MakeTestPki()) {
  caFile_ = dir_.path() + QStringLiteral("/ca.pem");
  if (!pki_.WriteCaPem(caFile_.toStdString())) ADD_FAILURE() << "cannot write the CA file";
  rest_ = std::make_unique<localservice::LocalRestService>(std::make_shared<localservice::LocalRestState>(), pki_);
  restPort_ = rest_->Start(0);
  if (restPort_ == 0) ADD_FAILURE() << "the REST service did not start";
  X509* cert = pki_.serverCert.get();
  EVP_PKEY* key = pki_.serverKey.get();
  // The callback borrows raw pointers that pki_ owns. pki_ is declared before files_, so it is
  // destroyed after the server that uses them.
  files_ = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
    return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  });
  // An idle kept-alive connection occupies a server thread until this timeout of one second, which
  // would otherwise prolong the shutdown in the destructor.
  files_->set_keep_alive_timeout(1);
  // One catch-all route looks the path up in content_ at request time, so archives can be added or
  // replaced while the server runs. req.path excludes the query: "/get/update?file=x" finds the
  // entry "/get/update".
  files_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = content_.find(req.path);
    if (it == content_.end()) {
      res.status = 404;
      return;
    }
    // Counted after the lookup, so a 404 leaves no trace in Downloads.
    ++downloads_[req.path];
    res.set_content(it->second, "application/zip");
  });
  // Binding happens before the thread starts, so the chosen port is known to FileUrl without
  // waiting for the listener.
  filePort_ = files_->bind_to_any_port("127.0.0.1");
  if (filePort_ <= 0) ADD_FAILURE() << "the file server did not bind";
  filesThread_ = std::thread([this] { files_->listen_after_bind(); });
  // Waits up to 2000 x 5 ms = 10 s for the listener to run, and leaves the loop as soon as it
  // does.
  for (int i = 0; i < 2000 && !files_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// stop() makes listen_after_bind return, which lets the join end. The join must precede member
// destruction, because destroying a joinable std::thread terminates the process.
UpdateServers::~UpdateServers() {
  files_->stop();
  if (filesThread_.joinable()) filesThread_.join();
  rest_->Stop();
}

// Serving a path again replaces its bytes but keeps its download count.
void UpdateServers::Serve(const std::string& Path, std::string Bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  content_[Path] = std::move(Bytes);
}

QString UpdateServers::FileUrl(const std::string& Path) const {
  return QStringLiteral("https://127.0.0.1:%1").arg(filePort_) + QString::fromStdString(Path);
}

int UpdateServers::Downloads(const std::string& Path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = downloads_.find(Path);
  return it == downloads_.end() ? 0 : it->second;
}

void UpdateServers::FailVersion() {
  rest_->State().Locked([](localservice::ServiceData& d) {
    localservice::Fault f;
    f.status = 500;
    d.faults["/api/getversion"] = f;
  });
}

int UpdateServers::VersionRequests() {
  return rest_->State().Locked([](localservice::ServiceData& d) {
    return int(std::count_if(d.requests.begin(), d.requests.end(),
                             [](const localservice::RecordedRequest& r) { return r.path == "/api/getversion"; }));
  });
}

// Number is split at its dots and a missing part becomes an empty string: "4.9" yields major "4",
// minor "9" and empty release and build. Priority and the beta flag are sent as strings too. The
// release date is fixed, and the window tests expect it as 01/12/2026.
void UpdateServers::SetVersion(const QString& Number, const QString& Link, const QString& Sha256, int Priority,
                               bool Beta) {
  const QStringList parts = Number.split(QLatin1Char('.'));
  nlohmann::ordered_json v{{"number", Number.toStdString()},
                           {"priority", std::to_string(Priority)},
                           {"link", Link.toStdString()},
                           {"major", parts.value(0).toStdString()},
                           {"minor", parts.value(1).toStdString()},
                           {"release", parts.value(2).toStdString()},
                           {"build", parts.value(3).toStdString()},
                           {"is_beta", Beta ? "1" : "0"},
                           {"date_of_release", "2026-12-01T10:00:00Z"}};
  if (!Sha256.isEmpty()) v["sha256"] = Sha256.toStdString();
  rest_->State().Locked([&](localservice::ServiceData& d) { d.version = v; });
}

// Both sections use %1, and a single arg() call fills every occurrence of it, so the port is
// passed once.
QString UpdateServers::SConf() const {
  return QStringLiteral(
             "[RestAPI]\nURL=https://127.0.0.1\nport=%1\npath=\nCAFile=%2\nTimeoutSeconds=20\n"
             "[RestAPIAuth]\nURL=https://127.0.0.1\nport=%1\npath=/rest\nCAFile=%2\n")
      .arg(restPort_)
      .arg(caFile_);
}

void UpdateServers::Apply() const {
  const QString ini = dir_.path() + QStringLiteral("/SConf.ini");
  if (!WriteFile(ini, SConf().toUtf8())) ADD_FAILURE() << "cannot write " << ini.toStdString();
  if (!RS_LoadFromSConf(ini)) ADD_FAILURE() << "settings file not read";
}

QString BuildBinDir() {
  return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/bin/");
}

// A record takes 24 bytes: 8 of magic and four 32-bit numbers in the machine's byte order. They
// are overwritten in place, so the file keeps its size and offsets.
QByteArray ProgramOfVersion(uint32_t Major, uint32_t Minor, uint32_t Release, uint32_t Build, const QString& File) {
  QByteArray bytes = ReadFile(File.isEmpty() ? BuildBinDir() + QStringLiteral("CorvaneRemote") : File);
  const QByteArray magic("CVVERREC");
  int patched = 0;
  // The record is the magic followed by the build's own version (4.8.x.x).
  for (qsizetype at = bytes.indexOf(magic); at >= 0 && at + 24 <= bytes.size(); at = bytes.indexOf(magic, at + 1)) {
    uint32_t v[4];
    // Copied with memcpy because the record may start at an unaligned offset.
    std::memcpy(v, bytes.constData() + at + 8, sizeof v);
    // The magic can also occur without a version behind it; such a hit is passed over and the
    // search resumes one byte further on.
    if (v[0] != 4 || v[1] != 8) continue;
    const uint32_t next[4] = {Major, Minor, Release, Build};
    std::memcpy(bytes.data() + at + 8, next, sizeof next);
    ++patched;
  }
  // Zero usually means an unreadable file or a build of another version; more than one would leave
  // it unclear which record counts.
  if (patched != 1) ADD_FAILURE() << "version records patched: " << patched;
  return bytes;
}

ProgramRig::ProgramRig(const QString& Root, const QString& Display, const UpdateServers& Servers)
    : root_(Root), display_(Display), folder_(Root + QStringLiteral("/app/")) {
  QDir().mkpath(folder_);
  const QString built = BuildBinDir() + QStringLiteral("CorvaneRemote");
  const QString copy = folder_ + QStringLiteral("CorvaneRemote");
  // A hard link avoids copying the large program; the copy is the fallback, for example across
  // file systems. Unlike a symbolic link it keeps its own canonical path, which Running relies on.
  // It shares its bytes with the build's file, so it must be replaced, not written in place.
  if (::link(QFile::encodeName(built).constData(), QFile::encodeName(copy).constData()) != 0 &&
      !QFile::copy(built, copy)) {
    ADD_FAILURE() << "no program copy";
    return;
  }
  // No signalling server on the network: the local REST port answers (and refuses) it.
  const QString sconf =
      QStringLiteral("[ServerWebSocket]\nURL=127.0.0.1\nport=%1\npath=/\n").arg(Servers.RestPort()) + Servers.SConf();
  if (!WriteFile(folder_ + QStringLiteral("SConf.ini"), sconf.toUtf8())) ADD_FAILURE() << "no SConf.ini";
  // Set last: an empty program_ is how Ok() reports that no copy was made.
  program_ = QFileInfo(copy).canonicalFilePath();
}

// The program restarted by the updater is no child of the QProcess in ConsoleOrder, so it is found
// by its path and ended here.
ProgramRig::~ProgramRig() {
  for (qint64 pid : Running()) corvane::platform::terminateProcess(pid);
}

int ProgramRig::ConsoleOrder(int TimeoutMs) {
  QProcess p;
  QStringList env = environmentWithRoot(root_);
  // The inherited DISPLAY goes first, so that the environment holds a single entry for it.
  env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")); });
  env << QStringLiteral("DISPLAY=") + display_ << QStringLiteral("QT_QPA_PLATFORM=offscreen");
  p.setEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The control value is bound to the program's own lower-cased path, so it has to be computed
  // from the rig's copy.
  const QString digest = SHA256Hex(program_.toLower() + QStringLiteral("-vqk"));
  p.start(program_, {QStringLiteral("-RUNAUTOUPDATE"), QStringLiteral("0"), digest});
  if (!p.waitForStarted(30000) || !p.waitForFinished(TimeoutMs)) {
    p.kill();
    p.waitForFinished(10000);
    return -1;
  }
  return p.exitCode();
}

QList<qint64> ProgramRig::Running() const {
  QList<qint64> pids;
  // Without this check an empty program_ would match a process whose path is empty.
  if (program_.isEmpty()) return pids;
  for (const corvane::platform::ProcessInfo& p : corvane::platform::listProcesses())
    if (p.exePath == program_) pids << p.pid;
  return pids;
}

QString ProgramRig::Log() const {
  QString all;
  const QDir logs(root_ + QStringLiteral("/ProgramData/CorvaneRemote/Logs"));
  for (const QString& name : logs.entryList({QStringLiteral("Corvane_remote_*.log")}, QDir::Files))
    all += QString::fromUtf8(ReadFile(logs.filePath(name)));
  return all;
}

// Keys must be plain file names, since no subfolders are created for them. The archive is read
// into memory before the temporary folder disappears on return.
QByteArray MakeArchive(const QMap<QString, QByteArray>& Files) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/content");
  QDir().mkpath(folder);
  for (auto it = Files.begin(); it != Files.end(); ++it) WriteFile(folder + QLatin1Char('/') + it.key(), it.value());
  const QString zip = dir.path() + QStringLiteral("/update.zip");
  TZIP_CLASS z;
  QString error;
  if (!z.ZipFolder(folder, zip, error, QStringLiteral("*.*"), 0, GF_ArchivePassword())) {
    ADD_FAILURE() << "archive not made: " << error.toStdString();
    return {};
  }
  return ReadFile(zip);
}

QString Sha256Hex(const QByteArray& Bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256).toHex());
}

// An unreadable file and an empty one both give an empty array.
QByteArray ReadFile(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& Path, const QByteArray& Bytes) {
  QFile f(Path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Bytes) == Bytes.size();
}

}  // namespace corvane::test::update
