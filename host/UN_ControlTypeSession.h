#pragma once
// TTHControlTypeSession: in multi-user mode, watches whether the program's desktop session has
// become a remote-desktop session and then restarts the program, so that the new instance
// starts with the settings of the session it now runs in. A program that already runs in a
// remote-desktop session does not start the watch.
//
// On Linux the session is logind's: its record in the runtime folder ("/run/systemd/sessions/"
// + the session id) says "REMOTE=1" for a remote session.

#include <QString>

#include <functional>

#include "UN_ThreadKit.h"

// Whether logind's record of Session in Folder marks it remote ("REMOTE=1"). No session id or
// no readable record: not remote.
bool GF_SessionIsRemote(const QString& Folder, const QString& Session);
// This process's own session (XDG_SESSION_ID) in "/run/systemd/sessions".
bool GF_OwnSessionIsRemote();

class TTHControlTypeSession {
 public:
  struct TDeps {
    std::function<bool()> IsRemote;      // the session is a remote-desktop session now
    std::function<bool()> CloseAllTask;  // the window closes its tasks
    std::function<void()> Restart;       // restarts the program (called once, on this thread)
    int PeriodMs = 2000;                 // between two looks at the session
    int StepMs = 50;                     // the close flag is looked at this often
  };
  explicit TTHControlTypeSession(TDeps Deps);
  ~TTHControlTypeSession();
  TTHControlTypeSession(const TTHControlTypeSession&) = delete;
  TTHControlTypeSession& operator=(const TTHControlTypeSession&) = delete;

  // The session type the watch compares against: the program started on the console.
  bool _isRDP = false;

  void Start();
  void Stop();
  bool Started() const { return thread_.Started(); }
  bool Finished() const { return !thread_.Started() || thread_.Ended(); }
  bool Join(int TimeoutMs);

 private:
  void Execute();
  // Waits PeriodMs in steps; false when told to stop or the window closes its tasks.
  bool Pause();

  TDeps deps_;
  TStopSignal stop_;
  TOwnedThread thread_;
};
