#pragma once
// Shared set-up of the cloud tests: a local REST service with a CA of its own, the program's
// endpoint settings pointed at it, a program log in a temporary folder, and the check that
// no secret a test used ever reached a log.

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "LocalRestService.h"
#include "TempRoot.h"
#include "UN_RestSettings.h"

namespace corvane::test::cloud {

// Records a password, token or code that must never appear in a log file. Every test binary
// that links this support checks all its log files at the end.
void RegisterSecret(const std::string& secret);

// The folder that holds this binary's log files.
QString LogFolder();

// Waits until a log file of this binary holds text (the log is written by its own thread);
// false when none did within timeoutMs.
bool WaitForLogText(const QString& text, int timeoutMs = 20000);

class LocalServiceFixture {
 public:
  // Starts a service with a fresh CA; the client trusts that CA through its CA file.
  LocalServiceFixture();
  ~LocalServiceFixture();

  localservice::LocalRestService& Service() { return *service_; }
  localservice::LocalRestState& State() { return service_->State(); }
  int Port() const { return port_; }
  QString CaFile() const { return caFile_; }
  // Settings with the CA file, a time-out and the direct port of this service.
  TRestSettings Settings(int timeoutSeconds = 10) const;
  // Points GV_RestApi*/GV_RestAPIAuth* and the settings snapshot at this service.
  void Apply(int timeoutSeconds = 10) const;
  // The API base "https://127.0.0.1:<port>" and the auth base (+ "/rest").
  QString ApiBase() const;
  QString AuthBase() const;
  // Requests received so far; and clears them.
  std::vector<localservice::RecordedRequest> Requests();
  void ClearRequests();
  void SetFault(const std::string& prefix, const localservice::Fault& fault);
  void ClearFaults();
  // Adds an account / a computer (their secrets are registered).
  void AddAccount(const localservice::AccountRecord& account);
  void AddComputer(const localservice::ComputerRecord& computer);

 private:
  QTemporaryDir dir_;
  QString caFile_;
  localservice::TestPki pki_;
  std::unique_ptr<localservice::LocalRestService> service_;
  int port_ = 0;
};

// A machine root of the test's own with the user and system databases open in it
// (GV_UserDB, GV_SystemDB, GV_UserDBPath); released again at the end.
class DatabasesFixture {
 public:
  DatabasesFixture();
  ~DatabasesFixture();
  QString UserFolder() const;

 private:
  std::unique_ptr<corvane::test::TempRoot> root_;
};

// The value of a header of a recorded request (first of that name, case ignored).
std::string HeaderOf(const localservice::RecordedRequest& r, const std::string& name);

}  // namespace corvane::test::cloud
