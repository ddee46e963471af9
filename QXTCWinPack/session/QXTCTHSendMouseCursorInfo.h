#pragma once
// The host's pointer thread: while streaming, tells every controller where the pointer is
// and what it looks like, each time it moves or changes shape.

#include <QPoint>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CursorSource.h"
#include "QXTCControls.h"
#include "QXTCCursor.h"
#include "QXTCInterfaces.h"
#include "UN_ThreadKit.h"

// What the thread needs of the desktop control. Each member may be empty.
struct TCursorThreadHost {
  // Holds the desktop control for one pass (the registry pointer stays valid while held);
  // empty when it has gone. Without it the registry must outlive the thread.
  std::function<std::shared_ptr<void>()> Keep;
  std::function<TControls*()> Controls;                 // the registry, or none
  std::function<bool()> HasClient;                      // the WebRTC client exists
  std::function<bool(const QString& id)> HasPeer;       // the client holds the controller's peer
  // The controller's connection is still being set up (not yet connected, not failed). A send
  // that fails meanwhile is tried again on a later pass instead of closing the controller.
  std::function<bool(const QString& id)> IsOpening;
  std::function<bool(const QString& id, TPackType Type, const QString& Text, const QByteArray& Data)> Send;
  std::function<void(const QString& id)> ReqCloseCall;
  std::function<void(const TControlRef& Control)> DoOnRemoveControl;
  std::function<void()> StopStreaming;
  std::function<bool()> GetStopAllThread;
  std::function<QPoint(QPoint)> PointOnActiveMonitor;    // virtual desktop -> active monitor
  std::function<bool(bool& ShellRunning)> GetGUIStatus;
  std::function<std::int16_t()> CapsLockState;          // key state of Caps Lock
  std::function<void(const QString& msg, bool Error)> WriteLog;
  std::function<void()> AttachThreadToInputDesktop;
  // Every pass while controllers are connected: lets go of what a controller that has gone
  // still holds.
  std::function<void()> WatchHeldInput;
  // Whether this thread's generation is still the streaming's current one.
  std::function<bool(std::uint64_t Generation)> IsCurrentGeneration;
};

class TTHSendMouseCursorInfo {
 public:
  // How long after its registration a controller's connection may take to open.
  static constexpr int kOpeningTimeOutMs = 120000;

  TTHSendMouseCursorInfo(std::shared_ptr<corvane::platform::CursorSource> Source, TCursorThreadHost Host,
                         std::uint64_t Generation, int PeriodMs = 100, int OpeningTimeOutMs = kOpeningTimeOutMs);
  ~TTHSendMouseCursorInfo();
  TTHSendMouseCursorInfo(const TTHSendMouseCursorInfo&) = delete;
  TTHSendMouseCursorInfo& operator=(const TTHSendMouseCursorInfo&) = delete;

  void killthread() { _State->_stop.Stop(); }
  bool IsTerminated() const { return _State->_terminated.load(); }
  std::uint64_t Generation() const { return _State->_Generation; }
  // Waits for the end of the thread; nothing when called on the thread itself.
  void Join();

 private:
  // What the thread works with. The thread holds it too: the object may go on the thread
  // itself (the last holder of the desktop control let go there), and the thread then ends
  // on its own.
  struct TState {
    std::shared_ptr<corvane::platform::CursorSource> _Source;
    TCursorThreadHost _Host;
    std::uint64_t _Generation = 0;
    int _PeriodMs = 100;
    int _OpeningTimeOutMs = kOpeningTimeOutMs;
    TStopSignal _stop;
    std::atomic<bool> _terminated{false};
    // Kept from pass to pass, on the thread only: the pointer as last read, the controllers
    // told the pointer at least once, and those to remove after this pass.
    TScreenInfoIcon _Info;
    QSet<QString> _Informed;
    std::vector<QString> _Removal;

    void Execute();
    // One pass over the registry, then the wait for the next; false when the thread ends.
    // Controls is the registry of the pass (none when the desktop control has gone).
    bool Pass(TControls*& Controls);
    void TellControls(TControls& Controls);
    void TellControl(const TControlRef& Control, bool& CapsSample);
    // Sends the custom pointer's image where the pointer needs one; the name the position text
    // carries.
    QString SendPointerImage(const QString& id, bool Fresh);
    void RemoveGone(TControls& Controls);
    // At the end: a thread of the current streaming period clears the registry and stops the
    // stream; one that streaming has replaced or stopped leaves both alone.
    void LeaveRegistry(TControls* Controls);
    bool CapsLock() const;
    void Log(const QString& msg, bool Error = false);
  };

  std::shared_ptr<TState> _State;
  TOwnedThread _thread;
};
