/*
 * Queues the events of several controllers and runs them one at a time on a worker, with the
 * controllers taking turns. DoEvent adds to the controller's own queue and posts Drain if none is
 * posted or running; Drain then takes one release or event at a time under the lock and calls the
 * hooks outside it. A controller is in Turns exactly once while it has events in Waiting, and each
 * change to one has to keep the other in step. The posted job holds the shared state itself, so
 * the state outlives the queue object if that goes first.
 */
#include "QXTCDesktopEventThread.h"

#include <algorithm>
#include <optional>

#include "QXTCDesktopEventCodec.h"
#include "QXTCInterfaces.h"

namespace {

using corvane::protocol::TDesktopEventAction;
using corvane::protocol::TDesktopEventKind;

// Parses the text on each call, so DoEvent does it for the new event before taking the lock.
bool IsPointerMove(const TEventRequest& Request) {
  if (Request.isJSON) return false;
  const auto e = corvane::protocol::ParseDesktopEvent(Request.cmd);
  return e && e->Kind == TDesktopEventKind::Mouse && e->Action == TDesktopEventAction::Move;
}

// A release of a key or a button: it lets go of what a press before it holds.
bool IsRelease(const TEventRequest& Request) {
  if (Request.isJSON) return false;
  const auto e = corvane::protocol::ParseDesktopEvent(Request.cmd);
  if (!e) return false;
  switch (e->Action) {
    case TDesktopEventAction::Up:
    case TDesktopEventAction::UpEx:
    case TDesktopEventAction::CharUp:
    case TDesktopEventAction::SystemButtonUp:
      return true;
    default:
      // These two kinds count as releases whatever their action says.
      return e->Kind == TDesktopEventKind::RelSpecialKey || e->Kind == TDesktopEventKind::ResetKey;
  }
}

}  // namespace

TTDesktopEvent::TTDesktopEvent(std::weak_ptr<IDesktopControl> DeskControl)
    : FState(std::make_shared<TState>()), FQueue(QStringLiteral("TSimpleThreadPool.Execute")) {
  FState->DeskControl = std::move(DeskControl);
}

// What waits is still handled (bounded per controller) and the worker joined; on the worker
// itself (an event held the owner's last reference) what waits is dropped.
TTDesktopEvent::~TTDesktopEvent() {
  FQueue.Close(TOrderedQueue::TClose::Drain);
  std::lock_guard lock(FState->Lock);
  // Set only after the close: Drain returns as soon as it sees Stopped, so setting it earlier
  // would drop the events the close still has to run. When the destructor runs on the worker, this
  // is what ends the Drain loop beneath it.
  FState->Stopped = true;
  FState->Waiting.clear();
  FState->Turns.clear();
}

// Drain copies the hook under the same lock for each event, so a new one takes effect from the
// next event on.
void TTDesktopEvent::SetExecutor(TExecutor Executor) {
  std::lock_guard lock(FState->Lock);
  FState->Executor = std::move(Executor);
}

void TTDesktopEvent::SetMayRun(TMayRun MayRun) {
  std::lock_guard lock(FState->Lock);
  FState->MayRun = std::move(MayRun);
}

void TTDesktopEvent::SetRelease(TRelease Release) {
  std::lock_guard lock(FState->Lock);
  FState->Release = std::move(Release);
}

void TTDesktopEvent::SetArrived(TArrived Arrived) {
  std::lock_guard lock(FState->Lock);
  FState->Arrived = std::move(Arrived);
}

void TTDesktopEvent::Log(const TState& State, const QString& Msg) {
  // Once the desktop control has gone, messages are dropped.
  if (const auto dc = State.DeskControl.lock()) dc->WriteLog(Msg, false, false);
}

void TTDesktopEvent::DoEvent(const QString& cmdline, const QString& PeerId, bool IsJSON) {
  TEventRequest request;
  request.cmd = cmdline;
  request.idPeer = PeerId;
  request.isJSON = IsJSON;
  // Read outside the lock: the worker takes it between events.
  const bool move = IsPointerMove(request);
  TArrived arrived;
  {
    std::lock_guard lock(FState->Lock);
    if (FState->Stopped) return;
    // Copied so that the hook runs without the lock; std::mutex is not recursive, and a hook
    // calling back into this queue would otherwise deadlock.
    arrived = FState->Arrived;
  }
  if (arrived) arrived(PeerId);
  bool dropped = false, post = false;
  {
    std::lock_guard lock(FState->Lock);
    // Checked again because the lock was free while the hook ran.
    if (FState->Stopped) return;
    auto& waiting = FState->Waiting[PeerId];
    // Only the last waiting event can be replaced, so move, press, move keeps all three and the
    // press stays at its place. No post is needed: a waiting event means that a drain is already
    // posted or running.
    if (move && !waiting.empty() && IsPointerMove(waiting.back().Request)) {
      waiting.back() = TWaitingEvent{std::move(request)};
      return;
    }
    // With up to 511 events waiting anything is accepted; from 512 to 1023 only releases are; at
    // 1024 releases are dropped as well.
    const std::size_t bound = waiting.size() < kMaxWaiting ? kMaxWaiting : 2 * kMaxWaiting;
    if (waiting.size() >= bound || (waiting.size() >= kMaxWaiting && !IsRelease(request))) {
      // Logged once until Drain has emptied the queue and resets the flag, so a flood does not
      // fill the log.
      dropped = !FState->OverflowLogged;
      FState->OverflowLogged = true;
    } else {
      if (waiting.empty()) FState->Turns.push_back(PeerId);
      waiting.push_back(TWaitingEvent{std::move(request)});
      // Draining is tested and set under one lock, so two callers cannot both post a drain.
      post = !FState->Draining;
      FState->Draining = FState->Draining || post;
    }
  }
  if (dropped)
    Log(*FState, QStringLiteral("[DesktopEventWorker] too many events waiting, events of ") + PeerId +
                     QStringLiteral(" dropped"));
  if (post) FQueue.Post([state = FState] { Drain(*state); });
}

void TTDesktopEvent::EndPeer(const QString& PeerId) { Release(PeerId, true); }

void TTDesktopEvent::Release(const QString& PeerId, bool DropWaiting) {
  bool post = false;
  {
    std::lock_guard lock(FState->Lock);
    if (FState->Stopped) return;
    if (DropWaiting) {
      FState->Waiting.erase(PeerId);
      // InTurn belongs to the front controller. Left set, the next one would inherit the start
      // time of the removed one and could lose its turn early.
      if (!FState->Turns.empty() && FState->Turns.front() == PeerId) FState->InTurn = false;
      std::erase(FState->Turns, PeerId);
    }
    auto& releases = FState->Releases;
    // A controller already listed is not added again; one release covers both requests.
    if (std::find(releases.begin(), releases.end(), PeerId) == releases.end()) releases.push_back(PeerId);
    post = !FState->Draining;
    FState->Draining = true;
  }
  if (post) FQueue.Post([state = FState] { Drain(*state); });
}

std::size_t TTDesktopEvent::Waiting(const QString& PeerId) const {
  std::lock_guard lock(FState->Lock);
  const auto it = FState->Waiting.find(PeerId);
  // The event in hand has already been taken out and is not counted, while a text counts as one
  // until its last slice is taken.
  return it == FState->Waiting.end() ? 0 : it->second.size();
}

QStringList TTDesktopEvent::WaitingPeers() const {
  std::lock_guard lock(FState->Lock);
  QStringList out;
  for (const auto& [peer, waiting] : FState->Waiting)
    if (!waiting.empty()) out << peer;
  return out;
}

// Needs the lock held and a queue that is not empty. A sliced text keeps its request at the front,
// since each slice takes the controller's id from it.
TEventRequest TTDesktopEvent::NextRequest(std::deque<TWaitingEvent>& Waiting) {
  TWaitingEvent& first = Waiting.front();
  if (first.Request.isJSON && !first.Sliced) {
    // Marks the request as parsed, so a long text is read from its JSON once and not again for
    // each slice.
    first.Sliced = true;
    auto input = corvane::protocol::ParseSimulateInput(first.Request.cmd);
    // A short text, or another command, runs as it came.
    if (input.Status == corvane::protocol::TSimulateInput::TStatus::Input && input.Value.size() > kTextSlice)
      first.Text = std::move(input.Value);
  }
  if (first.Text.isEmpty()) {
    TEventRequest request = std::move(first.Request);
    Waiting.pop_front();
    return request;
  }
  // A slice never ends between the two halves of a character beyond the first plane.
  qsizetype n = std::min(kTextSlice, first.Text.size() - first.At);
  // If the sixteenth unit is the first half of a pair, the slice takes 17 units.
  if (first.At + n < first.Text.size() && first.Text.at(first.At + n - 1).isHighSurrogate()) ++n;
  TEventRequest request;
  request.idPeer = first.Request.idPeer;
  request.isText = true;
  request.text = first.Text.mid(first.At, n);
  first.At += n;
  // A text of 40 units goes out as 16, 16 and 8, with 24, 8 and 0 units upcoming; the third slice
  // reaches the end and removes the event.
  request.upcoming = first.Text.mid(first.At, kTextAhead);
  if (first.At >= first.Text.size()) Waiting.pop_front();
  return request;
}

void TTDesktopEvent::Drain(TState& State) {
  for (;;) {
    TEventRequest request;
    TExecutor executor;
    TMayRun mayRun;
    TRelease release;
    std::optional<QString> releasePeer;
    {
      std::lock_guard lock(State.Lock);
      if (State.Stopped) {
        State.Draining = false;
        return;
      }
      // Releases go before any waiting event, so held keys are let go before another controller's
      // input runs.
      if (!State.Releases.empty()) {
        releasePeer = std::move(State.Releases.front());
        State.Releases.pop_front();
        release = State.Release;
      } else if (State.Turns.empty()) {
        // Cleared under the same lock that found nothing waiting, so an event arriving right after
        // posts a new drain and is not stranded.
        State.Draining = false;
        State.OverflowLogged = false;
        return;
      } else {
        // The next event of the controller whose turn it is. Its turn ends once it has nothing
        // more waiting or has run for kTurn; then it goes to the back while it has more.
        const auto now = std::chrono::steady_clock::now();
        // Tested before an event is taken, so a running event is never cut short and a new turn
        // gets at least one. A lone controller goes to the back, is first again and starts a new
        // turn.
        if (State.InTurn && now - State.TurnStart >= kTurn) {
          State.Turns.push_back(State.Turns.front());
          State.Turns.pop_front();
          State.InTurn = false;
        }
        if (!State.InTurn) {
          State.InTurn = true;
          State.TurnStart = now;
        }
        const QString peer = State.Turns.front();
        auto it = State.Waiting.find(peer);
        // The iterator is used without a test because a controller in Turns always has an entry in
        // Waiting.
        request = NextRequest(it->second);
        if (it->second.empty()) {
          State.Waiting.erase(it);
          State.Turns.pop_front();
          State.InTurn = false;
        }
        executor = State.Executor;
        mayRun = State.MayRun;
      }
    }
    if (releasePeer) {
      if (release) release(*releasePeer);
      continue;
    }
    // A controller no longer in control reaches the desktop no more.
    if (mayRun && !mayRun(request.idPeer)) continue;
    // The event has already left the queue, so without an executor it is logged and lost, not
    // retried.
    if (executor)
      executor(request);
    else
      Log(State, QStringLiteral("[DesktopEventWorker] no input injection for ") + request.idPeer);
  }
}
