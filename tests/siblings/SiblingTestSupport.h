#pragma once
// Running a sibling program as the main program does: the test holds the pipe server under its
// own process id, starts the program from bin/ on an X server of its own and reads the
// program's log.

#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>

#include "../host/HostTestSupport.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "UN_PipeServer.h"
#include "XvfbServer.h"

namespace corvane::test {

class SiblingRun {
 public:
  explicit SiblingRun(const QString& program) : program_(program) {}
  ~SiblingRun() {
    if (pid_ > 0) platform::terminateProcess(pid_);
    PipeServer.set(nullptr);
  }
  // The pipe server as the main program holds it (the global the senders use).
  bool listen() {
    server_ = std::make_shared<TPipeServer>();
    PipeServer.set(server_);
    return server_->Listen(GF_InstancePipeName(::getpid()));
  }
  bool start(const QStringList& args, const QString& display) {
    platform::LaunchOptions o;
    o.program = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/bin/") + program_;
    o.arguments = args;
    o.display = display;
    o.environment << QStringLiteral("QT_QPA_PLATFORM=xcb");
    o.jobName = QStringLiteral("CorvaneRemoteTest");
    QString error;
    return platform::startProcess(o, &pid_, &error);
  }
  QString log() const {
    QFile f(platform::joinPath(platform::logDir(), program_ + QStringLiteral(".log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  bool waitForLog(const QString& text, int timeoutMs = 20000) const {
    return waitFor([&] { return log().contains(text); }, timeoutMs);
  }
  bool registered(CT_ClientType type) const { return server_->GetIdClientType(type) >= 0; }
  SiblingRun(const SiblingRun&) = delete;
  SiblingRun& operator=(const SiblingRun&) = delete;

  std::shared_ptr<TPipeServer> server_;
  qint64 pid_ = 0;

 private:
  QString program_;
};

}  // namespace corvane::test
