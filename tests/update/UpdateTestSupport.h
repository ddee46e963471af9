#pragma once
// The servers of the update tests, on 127.0.0.1 with one test CA: the local REST service
// (its version reply set by the test) and a small HTTPS file server that hands out the
// update archives. Plus the archive maker and the settings file that points a program at
// both.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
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
  // The version request answers 500 from now on.
  void FailVersion();
  // Version requests the REST service has answered.
  int VersionRequests();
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

// A copy of the program in a folder of a machine root ("app/", the build's program linked in
// so that the build folder is never written), with its "SConf.ini" at the servers, and the
// console's update order given to it.
class ProgramRig {
 public:
  ProgramRig(const QString& Root, const QString& Display, const UpdateServers& Servers);
  ~ProgramRig();
  bool Ok() const { return !program_.isEmpty(); }
  QString Folder() const { return folder_; }
  QString Program() const { return program_; }
  // Starts the program with "-RUNAUTOUPDATE" and its control value and waits for that
  // process to end; its exit code, -1 when it did not end in time.
  int ConsoleOrder(int TimeoutMs);
  // Processes that run the program file.
  QList<qint64> Running() const;
  // The program logs of the root, joined.
  QString Log() const;

 private:
  QString root_, display_, folder_, program_;
};

// The build's folder of programs (ends with "/").
QString BuildBinDir();
// The build's program (or the program file File) with its version record set to
// Major.Minor.Release.Build.
QByteArray ProgramOfVersion(uint32_t Major, uint32_t Minor, uint32_t Release, uint32_t Build,
                            const QString& File = QString());

// A ZIP archive (with the program's archive password) holding the files by name.
QByteArray MakeArchive(const QMap<QString, QByteArray>& Files);
QString Sha256Hex(const QByteArray& Bytes);
QByteArray ReadFile(const QString& Path);
bool WriteFile(const QString& Path, const QByteArray& Bytes);

}  // namespace corvane::test::update
