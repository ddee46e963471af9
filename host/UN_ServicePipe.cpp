/*
 * Carries one-line JSON commands between the program's window and its service, with both ends of
 * the pipe implemented here. On the window's side CPipeToService connects on demand, writes a
 * command and learns of its completion through GV_bServiceActionDone, which a received ACTDONE
 * sets. On the service's side TServicePipeEnd parses a line, runs the matching action and returns
 * the ACTDONE text. A sender that means to wait has to clear the flag before it writes and wait
 * afterwards. The mutex guards the client pointer; the flag and the line counter are atomics
 * because the receive handler touches them without that mutex.
 */
#include "UN_ServicePipe.h"
#include "QXTCPipeCodec.h"

#include <QCoreApplication>
#include <QThread>

#include <nlohmann/json.hpp>

#include <exception>

#include "Accounts.h"
#include "Clock.h"
#include "LocalPipe.h"
#include "MachineRoot.h"
#include "Services.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"

namespace pf = corvane::platform;
using ojson = nlohmann::ordered_json;

// ACTDONE names no command, so this flag cannot tell two outstanding requests apart: the answer to
// either one sets it.
std::atomic<bool> GV_bServiceActionDone{false};

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

QString lineOf(const ojson& j) { return QString::fromStdString(j.dump()); }

// The service runs as root and serves its pipe in root's machine root: a program that runs as
// root finds it in its own root, any other in root's (the one a copy it runs as root would
// use). Where the emulated table starts the program itself as the service, that program serves
// the pipe in its own root.
QString servicePipePath(const QString& pipeName) {
  if (pf::isElevated() || pf::services::emulatedTable()) return pf::pipeSocketPath(pipeName);
  return pf::pipeSocketPathIn(pf::elevatedMachineRoot(), pipeName);
}

// False when there is no application object. WaitForActionDone pumps events only when this is
// true; a wait on another thread just sleeps.
bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}
}  // namespace

CPipeToService::CPipeToService(std::shared_ptr<pf::Clock> Clock, QString PipeName)
    : clock_(Clock ? std::move(Clock) : pf::systemClock()), pipeName_(std::move(PipeName)) {}

CPipeToService::~CPipeToService() {
  // The client is moved out under the lock and disconnected after its release, so the disconnect
  // does not run with mutex_ held.
  std::unique_ptr<pf::PipeClient> client;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    client = std::move(client_);
  }
  if (client) client->disconnect();
}

bool CPipeToService::Connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_ && client_->isConnected();
}

bool CPipeToService::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ && client_->isConnected()) return true;
  // A client whose connection has ended is not reused: it is disconnected and replaced, and the
  // handler is handed over again with the new one.
  if (client_) client_->disconnect();
  client_ = std::make_unique<pf::PipeClient>();
  pf::PipeClient::Handlers h;
  h.onLine = [this](const QString& line) {
    ++linesReceived_;
    CPipeToServiceDataIn(line);
  };
  return client_->connectPath(servicePipePath(pipeName_), 3000, h);
}

bool CPipeToService::SendLine(const QString& Line) {
  if (!Connect()) return false;
  // Connect has released the mutex by now, and it is not recursive, so it is taken again here.
  // Another thread may have replaced the client in between, hence the second null check.
  std::lock_guard<std::mutex> lock(mutex_);
  QString error;
  if (!client_ || !client_->sendLine(Line, 5000, &error)) {
    // A failure that comes with a text is thrown, one without is returned as false, so callers
    // have to handle both.
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    return false;
  }
  return true;
}

void CPipeToService::CPipeToServiceDataIn(const QString& Text) {
  if (Text.trimmed().isEmpty()) return;
  try {
    const ojson j = corvane::protocol::ReadJsonOrThrow<ojson>(Text.toStdString());
    if (PipeString(j, "command") == QLatin1String(PipeCmd::ACTDONE))
      GV_bServiceActionDone = true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.CPipeToServiceDataIn] EX ") + QString::fromUtf8(e.what()), true);
  }
}

int64_t CPipeToService::WaitForActionDone(int64_t MaxMs) {
  const int64_t start = clock_->steadyMs();
  while (!GV_bServiceActionDone.load()) {
    if (onMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    clock_->sleepMs(50);
    // The limit is reached at exactly MaxMs: with 20000 the loop goes on at 19999 ms and ends at
    // 20000. The test follows the sleep, so even a limit of 0 costs one round unless the flag is
    // already set.
    if (clock_->steadyMs() - start > MaxMs - 1) break;
  }
  return clock_->steadyMs() - start;
}

int64_t CPipeToService::SendCloseMessaggeToService() {
  int64_t waited = 0;
  try {
    ojson j;
    j["command"] = PipeCmd::CLOSEAREMOTE;
    j["pid"] = std::to_string(GV_OwnPid.load());
    log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Send cmd to close all remote to service "));
    // Cleared before the write: a quick answer could otherwise arrive first, be wiped out here and
    // leave the wait running to its limit.
    GV_bServiceActionDone = false;
    if (!SendLine(lineOf(j))) {
      log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Send line to service ex not connected"), true);
      // 0 stands for a command that was not sent as well as for one answered at once.
      return 0;
    }
    waited = WaitForActionDone(kCloseWaitMs);
    log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Service close all remote in ") +
        QString::number(waited) + QStringLiteral("ms "));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Send line to service ex ") +
            QString::fromUtf8(e.what()),
        true);
  }
  return waited;
}

bool CPipeToService::SendChangeModeToService(bool State) {
  QString line;
  try {
    ojson j;
    j["command"] = PipeCmd::MUTLIUSER;
    j["state"] = State ? "1" : "0";
    line = lineOf(j);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] create json ex ") + QString::fromUtf8(e.what()), true);
    return false;
  }
  log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] Send cmd  "));
  try {
    // The flag is cleared but not waited for; true says nothing yet about the service having
    // changed its mode. A caller that needs that follows with WaitForActionDone.
    GV_bServiceActionDone = false;
    if (!SendLine(line)) {
      log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] Send line to service ex not connected"), true);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] Send line to service ex ") + QString::fromUtf8(e.what()),
        true);
    return false;
  }
}

bool CPipeToService::SendStartInSession(int64_t KillPid, int32_t Session) {
  try {
    ojson j;
    j["command"] = PipeCmd::STARTINSESSION;
    j["killpid"] = std::to_string(KillPid);
    j["session"] = std::to_string(Session);
    // Neither clears the flag nor waits, though the service's ACTDONE for this command sets it
    // too.
    return SendLine(lineOf(j));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] not connected to pipe ") +
            QString::fromUtf8(e.what()),
        true);
    return false;
  }
}

CPipeToService& GF_ServicePipe() {
  static CPipeToService pipe;
  return pipe;
}

TServicePipeEnd::TServicePipeEnd() = default;
TServicePipeEnd::~TServicePipeEnd() { Stop(); }

bool TServicePipeEnd::Start(TServicePipeActions Actions, const QString& PipeName) {
  Stop();
  // The actions are in place before listen, since a line can arrive as soon as the pipe is open.
  actions_ = std::move(Actions);
  server_ = std::make_unique<pf::PipeServer>();
  server_->setMaxLineBytes(64 * 1024);
  pf::PipeServer::Handlers h;
  h.onLine = [this](int id, const QString& line) {
    const QString answer = Handle(line);
    if (!answer.isEmpty() && server_) server_->sendLine(id, answer);
  };
  if (!server_->listen(PipeName, h)) {
    server_.reset();
    return false;
  }
  return true;
}

void TServicePipeEnd::Stop() {
  if (server_) server_->stop();
  server_.reset();
}

QString TServicePipeEnd::Handle(const QString& Line) {
  try {
    const ojson j = corvane::protocol::ReadJsonOrThrow<ojson>(Line.toStdString());
    const QString command = PipeString(j, "command");
    if (command.isEmpty()) return {};
    const auto text = [&](const char* key) { return PipeString(j, key); };
    log(QStringLiteral("[ServicePipe] command ") + command);
    TPipeCommandTable table;
    table.On(PipeCmd::CLOSEAREMOTE, [&](const TPipeJson&) {
      // An action that was not supplied is skipped and the command still answered. Text that is
      // not a number becomes 0 here and in the other conversions.
      if (actions_.CloseInstances) actions_.CloseInstances(text("pid").toLongLong());
    });
    table.On(PipeCmd::MUTLIUSER, [&](const TPipeJson&) {
      if (actions_.SetMultiUser) actions_.SetMultiUser(text("state") == QLatin1String("1"));
    });
    table.On(PipeCmd::STARTINSESSION, [&](const TPipeJson&) {
      if (actions_.StartInSession) actions_.StartInSession(text("killpid").toLongLong(), text("session").toInt());
    });
    // The answer is built only after the action has returned. An action that throws ends in the
    // catch below, so the sender gets no ACTDONE.
    if (!table.Dispatch(j)) return {};
    TPipeJson done;
    done["command"] = PipeCmd::ACTDONE;
    return QString::fromStdString(done.dump());
  } catch (const std::exception& e) {
    log(QStringLiteral("[ServicePipe] EX ") + QString::fromUtf8(e.what()), true);
    return {};
  }
}
