#pragma once
// The window's line to the program's service ("\\.\pipe\remotepipeservice"): hand a start
// over to it, ask it to close the program's instances, switch it between single-user and
// multi-user mode. One JSON object per line, values as text, "command" first. The service
// answers {"command":"ACTDONE"} when it has carried a command out.

#include <QString>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane::platform {
class Clock;
class PipeClient;
class PipeServer;
}  // namespace corvane::platform

// Set by the service's "ACTDONE"; cleared before "CLOSEAREMOTE" and "MUTLIUSER" are sent.
extern std::atomic<bool> GV_bServiceActionDone;

class CPipeToService {
 public:
  static constexpr const char* kPipeName = "\\\\.\\pipe\\remotepipeservice";
  // The longest wait for "ACTDONE" after "CLOSEAREMOTE" (ms, on the clock).
  static constexpr int64_t kCloseWaitMs = 20000;

  explicit CPipeToService(std::shared_ptr<corvane::platform::Clock> Clock = nullptr,
                          QString PipeName = QString::fromLatin1(kPipeName));
  ~CPipeToService();
  CPipeToService(const CPipeToService&) = delete;
  CPipeToService& operator=(const CPipeToService&) = delete;

  bool Connected() const;
  // Connects when not connected yet; true when connected.
  bool Connect();
  // One line to the service (connecting first); false when it could not be written.
  bool SendLine(const QString& Line);

  // A received text: "ACTDONE" sets GV_bServiceActionDone; anything else is ignored.
  void CPipeToServiceDataIn(const QString& Text);

  // {"command":"CLOSEAREMOTE","pid":own pid}; returns when the service answered or after
  // kCloseWaitMs. The milliseconds waited.
  int64_t SendCloseMessaggeToService();
  // {"command":"MUTLIUSER","state":"1"|"0"}; true when the line was handed to the pipe.
  bool SendChangeModeToService(bool State);
  // {"command":"STARTINSESSION","killpid":..,"session":..}; true when written.
  bool SendStartInSession(int64_t KillPid, int32_t Session);

  // Waits until GV_bServiceActionDone is set or more than MaxMs have passed, processing the
  // main thread's events in 50 ms steps. The milliseconds waited.
  int64_t WaitForActionDone(int64_t MaxMs);

  // Lines received so far (tests).
  int LinesReceived() const { return linesReceived_.load(); }

 private:
  std::shared_ptr<corvane::platform::Clock> clock_;
  QString pipeName_;
  mutable std::mutex mutex_;
  std::unique_ptr<corvane::platform::PipeClient> client_;
  std::atomic<int> linesReceived_{0};
};

// The program's one line to its service (made on first use).
CPipeToService& GF_ServicePipe();

// The service's end of the pipe, served by the program in its service role ("-SERVICE").
// Each command is carried out on the pipe's thread and answered with {"command":"ACTDONE"};
// an unknown command or a line that is not JSON gets no answer.
struct TServicePipeActions {
  // "CLOSEAREMOTE": close this root's other instances of the program except the caller.
  std::function<void(int64_t CallerPid)> CloseInstances;
  // "MUTLIUSER": the mode the service is to run in.
  std::function<void(bool On)> SetMultiUser;
  // "STARTINSESSION": take the start over (end the named instance, show this one).
  std::function<void(int64_t KillPid, int32_t Session)> StartInSession;
};

class TServicePipeEnd {
 public:
  TServicePipeEnd();
  ~TServicePipeEnd();
  TServicePipeEnd(const TServicePipeEnd&) = delete;
  TServicePipeEnd& operator=(const TServicePipeEnd&) = delete;
  bool Start(TServicePipeActions Actions, const QString& PipeName = QString::fromLatin1(CPipeToService::kPipeName));
  void Stop();
  // The answer to one line (empty: none).
  QString Handle(const QString& Line);

 private:
  TServicePipeActions actions_;
  std::unique_ptr<corvane::platform::PipeServer> server_;
};
