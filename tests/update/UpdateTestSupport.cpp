#include "UpdateTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "UN_RestSettings.h"
#include "UN_ThreadExecUtility.h"
#include "UN_ZIP_CLASS.h"

namespace corvane::test::update {

UpdateServers::UpdateServers()
    : dir_(QDir::tempPath() + QStringLiteral("/corvane-update-XXXXXX")), pki_(localservice::MakeTestPki()) {
  caFile_ = dir_.path() + QStringLiteral("/ca.pem");
  if (!pki_.WriteCaPem(caFile_.toStdString())) ADD_FAILURE() << "cannot write the CA file";
  rest_ = std::make_unique<localservice::LocalRestService>(std::make_shared<localservice::LocalRestState>(), pki_);
  restPort_ = rest_->Start(0);
  if (restPort_ == 0) ADD_FAILURE() << "the REST service did not start";
  X509* cert = pki_.serverCert.get();
  EVP_PKEY* key = pki_.serverKey.get();
  files_ = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
    return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  });
  files_->set_keep_alive_timeout(1);
  files_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = content_.find(req.path);
    if (it == content_.end()) {
      res.status = 404;
      return;
    }
    ++downloads_[req.path];
    res.set_content(it->second, "application/zip");
  });
  filePort_ = files_->bind_to_any_port("127.0.0.1");
  if (filePort_ <= 0) ADD_FAILURE() << "the file server did not bind";
  filesThread_ = std::thread([this] { files_->listen_after_bind(); });
  for (int i = 0; i < 2000 && !files_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

UpdateServers::~UpdateServers() {
  files_->stop();
  if (filesThread_.joinable()) filesThread_.join();
  rest_->Stop();
}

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

QByteArray ReadFile(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& Path, const QByteArray& Bytes) {
  QFile f(Path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Bytes) == Bytes.size();
}

}  // namespace corvane::test::update
