#pragma once
// The servers of the update tests, on 127.0.0.1 with one test CA: the local REST service
// (its version reply set by the test) and a small HTTPS file server that hands out the
// update archives. Plus the archive maker and the settings file that points a program at
// both.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LocalRestService.h"
#include "TestCertificates.h"

namespace httplib {
class SSLServer;
}

namespace corvane::test::update {

class UpdateServers {
 public:
  UpdateServers();
  ~UpdateServers();

  QString CaFile() const { return caFile_; }
  int RestPort() const { return restPort_; }
  // The file server hands out Bytes at Path (an absolute URL path).
  void Serve(const std::string& Path, std::string Bytes);
  QString FileUrl(const std::string& Path) const;
  int Downloads(const std::string& Path) const;
  // The version reply of the REST service ("sha256" only when not empty).
  void SetVersion(const QString& Number, const QString& Link, const QString& Sha256 = QString(), int Priority = 1,
                  bool Beta = false);
  // "SConf.ini" text for a program: both REST sections at the local service, with the CA file.
  QString SConf() const;
  // Points this process's REST settings at the local service.
  void Apply() const;

 private:
  QTemporaryDir dir_;
  QString caFile_;
  localservice::TestPki pki_;
  std::unique_ptr<localservice::LocalRestService> rest_;
  int restPort_ = 0;
  std::unique_ptr<httplib::SSLServer> files_;
  std::thread filesThread_;
  int filePort_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> content_;
  std::map<std::string, int> downloads_;
};

// A ZIP archive (with the program's archive password) holding the files by name.
QByteArray MakeArchive(const QMap<QString, QByteArray>& Files);
QString Sha256Hex(const QByteArray& Bytes);
QByteArray ReadFile(const QString& Path);
bool WriteFile(const QString& Path, const QByteArray& Bytes);

}  // namespace corvane::test::update
