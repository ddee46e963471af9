#pragma once
// The desktop-event queue: the input events of every controller, executed one at a time on one
// worker. Each controller's events run in their arrival order; the controllers take turns of at
// most kTurn each (at least one event), so that one controller's flood or text never holds back
// another's input for long, and another's few events all run in its turn.
//
// What waits is bounded per controller: a pointer move that follows a waiting pointer move
// takes its place (the pointer goes to the last position), and past the bound further events
// are dropped, releases of keys and buttons only past twice the bound, so that what a kept
// press holds is still let go. A controller whose control has ended loses what it still has
// waiting, and the worker lets go of what its events hold once the event in hand returns.
// The queue's end handles what still waits and joins the worker.
//
// A text to type (a JSON "SimulateInput") is typed a slice at a time, each slice a turn of its
// controller: a long text takes its turns with the other controllers' events, and the end of
// its controller's control stops it between two slices. It waits as one event.

#include <QString>
#include <QStringList>

#include <chrono>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "QXTCSimpleThreadPool.h"
#include "UN_ThreadKit.h"

class IDesktopControl;

class TTDesktopEvent {
 public:
  // Events of one controller that may wait at once.
  static constexpr std::size_t kMaxWaiting = 512;
  // UTF-16 units of a text typed as one event.
  static constexpr qsizetype kTextSlice = 16;
  // UTF-16 units of what follows a slice that its typing may bind keys for ahead.
  static constexpr qsizetype kTextAhead = 64;
  // How long a controller's turn runs its events before the next controller's turn.
  static constexpr std::chrono::milliseconds kTurn{20};

  // Runs one event on the worker; the input injection installs it.
  using TExecutor = std::function<void(const TEventRequest& Request)>;
  // Whether the controller's events may still reach the desktop (it is still in control).
  using TMayRun = std::function<bool(const QString& PeerId)>;
  // Lets go of what the controller's events hold (keys, buttons).
  using TRelease = std::function<void(const QString& PeerId)>;
  // An event of the controller has arrived (before it waits or runs).
  using TArrived = std::function<void(const QString& PeerId)>;

  explicit TTDesktopEvent(std::weak_ptr<IDesktopControl> DeskControl);
  ~TTDesktopEvent();
  TTDesktopEvent(const TTDesktopEvent&) = delete;
  TTDesktopEvent& operator=(const TTDesktopEvent&) = delete;

  void DoEvent(const QString& cmdline, const QString& PeerId, bool IsJSON);
  // The controller's control ended: what it still has waiting is dropped, and the worker lets go
  // of what it holds after the event in hand (the release hook).
  void EndPeer(const QString& PeerId);
  // Events of the controller waiting now.
  std::size_t Waiting(const QString& PeerId) const;
  // The controllers with events waiting now.
  QStringList WaitingPeers() const;
  // Must be set before the first DoEvent.
  void SetExecutor(TExecutor Executor);
  void SetMayRun(TMayRun MayRun);
  void SetRelease(TRelease Release);
  void SetArrived(TArrived Arrived);

 private:
  // Shared with the worker's drain: the queue's owner may go on the worker itself (the event
  // in hand held its last reference).
  // A waiting event; a text to type also has what of it is still to type.
  struct TWaitingEvent {
    explicit TWaitingEvent(TEventRequest R) : Request(std::move(R)) {}
    TEventRequest Request;
    bool Sliced = false;  // Text read from the request
    QString Text;
    qsizetype At = 0;
  };
  struct TState {
    std::weak_ptr<IDesktopControl> DeskControl;
    TExecutor Executor;
    TMayRun MayRun;
    TRelease Release;
    TArrived Arrived;
    mutable std::mutex Lock;
    std::map<QString, std::deque<TWaitingEvent>> Waiting;  // by controller
    std::deque<QString> Turns;                             // controllers with events waiting
    std::chrono::steady_clock::time_point TurnStart;       // of the first controller's turn
    bool InTurn = false;                                   // the first controller's turn has begun
    bool Draining = false;                                 // a drain is posted or running
    std::deque<QString> Releases;  // controllers whose held input is to be let go
    bool Stopped = false;
    bool OverflowLogged = false;
  };

  // A release of what the controller holds, after its waiting events are dropped or not.
  void Release(const QString& PeerId, bool DropWaiting);
  static void Drain(TState& State);
  // The request that runs now for the controller's first waiting event, which stays first while
  // its text has more to type.
  static TEventRequest NextRequest(std::deque<TWaitingEvent>& Waiting);
  static void Log(const TState& State, const QString& Msg);

  const std::shared_ptr<TState> FState;
  TOrderedQueue FQueue;  // the worker: last, so that it goes first
};
