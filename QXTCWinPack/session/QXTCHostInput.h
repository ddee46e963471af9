#pragma once
// The host's input: the executor that runs the controllers' desktop events on this
// computer's keyboard and pointer, the local input lock (the "hook") while streaming, and the
// privacy mode the transport reports.
//
// Threads: every method may be called from any thread. The part starts no thread of its own.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Clock.h"
#include "InputInjection.h"
#include "InputLock.h"
#include "QXTCControls.h"
#include "QXTCDesktopEventExecutor.h"
#include "QXTCSessionPart.h"
#include "QXTCSimpleThreadPool.h"

// What the input needs of its owner. Each member may be empty.
struct THostInputHooks {
  // A controller's coordinates (relative to the streamed monitor) -> pixels of the virtual
  // desktop; the coordinates as given when empty.
  std::function<QPoint(int X, int Y)> ToVirtualDesktop;
  // Whether the transport streams now.
  std::function<bool()> InStreaming;
  // A controller dropped files on this desktop (the peer event TPE_DropPath).
  std::function<void(const QString& id)> DropPath;
  // Has what the controller holds let go on the worker that injects (after the event in hand),
  // and what it still has waiting (the rest of a text) dropped.
  std::function<void(const QString& id)> EndHeldInput;
  // The controllers with events waiting to run.
  std::function<QStringList()> WaitingPeers;
  // Ends the controller's session, as its close word does.
  std::function<void(const QString& id)> EndSession;
  // The clock by which the controllers' last contact is kept; the system's when empty.
  std::shared_ptr<corvane::platform::Clock> Clock;
};

class TQXTCHostInput {
 public:
  TQXTCHostInput(ISessionPartContext& Context, TControls& Controls, THostInputHooks Hooks);
  TQXTCHostInput(const TQXTCHostInput&) = delete;
  TQXTCHostInput& operator=(const TQXTCHostInput&) = delete;

  // The platform facilities (fakes in tests); those left empty are made for the display of
  // DISPLAY when first needed.
  void SetPlatform(std::shared_ptr<corvane::platform::InputInjector> Injector,
                   std::shared_ptr<corvane::platform::LocalInputLock> InputLock);
  // The injector, made on first use, with its executor; none without a display.
  std::shared_ptr<corvane::platform::InputInjector> Injector();
  // Runs one desktop event of the queue (pipe form or the JSON "SimulateInput").
  void RunDesktopEvent(const TEventRequest& Request);
  // Nothing a controller pressed stays held on this computer.
  void ReleaseHeldInput();
  // Nothing the controller pressed stays held, unless another controller holds it too. On the
  // worker that injects.
  void ReleaseHeldInput(const QString& id);
  // The keyboard's mapping as before the sessions (the last one ended).
  void RestoreKeymap();

  // Called often (every pass of the pointer thread): each controller whose events hold a key or
  // a button, or wait to run (a text being typed), is asked whether it is there once nothing has
  // come from it for a moment (its last contact, as the watchdog keeps it; "|ARUAL|", one
  // attempt); silent for longer, it is taken as gone: what it holds is let go and what it still
  // has waiting dropped, long before the watchdog ends its session, which a controller heard
  // again keeps. A controller that is there answers at once. A controller the watchdog never
  // asks (of an old version) is taken as gone when its connection has failed or closed, when the
  // far side of its connection has been silent for kFarSideSilentMs (IPeer::FarSideSilentMs),
  // or when it holds a key whose press has not repeated for kNoRepeatMs (a held key repeats on
  // the controller's side: the time of its last event's arrival counts, not of its run, which
  // may wait behind its own text). Such a controller whose far side has been silent for
  // kFarSideGoneMs has gone: its session ends (EndSession). A far-side silence of any
  // controller of kFarSideNoteMs or more is logged when it ends.
  void WatchHeldInput();
  // An event of the controller arrived.
  void EventArrived(const QString& id);
  static constexpr std::int64_t kAskAfterMs = 400;
  static constexpr std::int64_t kGoneAfterMs = 1500;
  static constexpr std::int64_t kNoRepeatMs = 3000;
  // A live peer's RTCP reports come up to 7.5 s apart; a far side stalled for a few seconds
  // between two of them is heard again within kFarSideGoneMs.
  static constexpr std::int64_t kFarSideSilentMs = 8000;
  static constexpr std::int64_t kFarSideGoneMs = 15000;
  // A far-side silence this long is logged once it ends.
  static constexpr std::int64_t kFarSideNoteMs = 4000;
  // The key state of Caps Lock; 0 without an injector.
  std::int16_t CapsLockState();

  // Controller side: types Value on the host in its keyboard layout ("SimulateInput").
  bool SendSimulateInput(const QString& idPeer, const QString& Value, const QString& KeyboardLayout);

  // The local input lock follows the wanted state while streaming.
  void HookInputControl();
  void UnHookInputControl();
  bool LockLocalInput() const { return FLockLocalInput.load(); }
  // Wanted at once; the lock itself changes only while streaming.
  void SetLockLocalInput(bool Value);

  bool PrivactMode() const { return FPrivactMode.load(); }
  // The transport's black-screen state as a frame of this computer reports it: each change is
  // told to every controller ("|PRVMode|1|" / "|PRVMode|0|").
  void PrivacyModeSeen(bool Black);

 private:
  void Log(const QString& Msg, bool Error = false);
  std::shared_ptr<TDesktopEventExecutor> Executor();

  ISessionPartContext& FContext;
  TControls& FControls;
  const THostInputHooks FHooks;

  std::mutex FLock;  // guards the pointers below
  std::shared_ptr<corvane::platform::InputInjector> FInjector;
  std::shared_ptr<corvane::platform::LocalInputLock> FInputLock;  // made once streaming starts
  bool FInjectorTried = false;
  bool FLockGiven = false;
  std::shared_ptr<TDesktopEventExecutor> FExecutor;

  // The held-input watch, of each controller that holds something: since when the watch has
  // seen it hold (it was heard then), when it was last asked (utc ms of the clock).
  struct TWatched {
    std::int64_t Seen = 0;
    std::int64_t Asked = 0;
    std::int64_t LetGo = 0;  // when what it holds was last handed to the worker to let go
  };
  std::mutex FWatchLock;
  std::map<QString, TWatched> FWatched;
  std::map<QString, std::int64_t> FLastArrival;  // when each controller's last event arrived
  std::map<QString, std::int64_t> FEnded;        // when the watch last ended a controller's session
  std::map<QString, std::int64_t> FSilences;     // the longest far-side silence of each silent one

  std::atomic<bool> FLockLocalInput{false};
  std::atomic<bool> FPrivactMode{false};
};
