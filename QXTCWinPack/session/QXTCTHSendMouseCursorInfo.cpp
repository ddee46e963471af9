/*
 * Runs a worker loop that samples the pointer and sends its position, shape name, GUI state and
 * Caps Lock state to the controllers. Execute repeats Pass until a stop, a vanished owner or an
 * empty registry ends it, then LeaveRegistry decides whether the registry is cleared. Telling a
 * controller only queues its id in _Removal; RemoveGone changes the registry afterwards.
 */
#include "QXTCTHSendMouseCursorInfo.h"

#include <QSet>

#include <chrono>
#include <vector>

#include "QXTCCursor.h"
#include "QXTCPointerCodec.h"
#include "UN_Guard.h"

namespace {

// A controller whose peer has not arrived this long after it was added is given up.
constexpr std::int64_t kPeerGraceMs = 5000;
const QString kWhere = QStringLiteral("TTHSendMouseCursorInfo.execute");

}  // namespace

TTHSendMouseCursorInfo::TTHSendMouseCursorInfo(std::shared_ptr<corvane::platform::CursorSource> Source,
                                               TCursorThreadHost Host, std::uint64_t Generation, int PeriodMs,
                                               int OpeningTimeOutMs)
    : _State(std::make_shared<TState>()) {
  _State->_Source = std::move(Source);
  _State->_Host = std::move(Host);
  _State->_Generation = Generation;
  _State->_PeriodMs = PeriodMs;
  _State->_OpeningTimeOutMs = OpeningTimeOutMs;
  // Started last: Execute reads the fields above without a lock, so they must be filled in first.
  _thread.Start(QStringLiteral("TTHSendMouseCursorInfo.execute"), [state = _State] { state->Execute(); });
}

TTHSendMouseCursorInfo::~TTHSendMouseCursorInfo() {
  // The signal must precede Release, which would otherwise wait for a loop that was not told to
  // end.
  _State->_stop.Stop();
  _thread.Release();  // waits, or on its own thread lets the kit join it once it has ended
}

// Gives no stop signal itself; call killthread first unless the loop is to end by its own
// conditions.
void TTHSendMouseCursorInfo::Join() {
  _thread.Join();
}

void TTHSendMouseCursorInfo::TState::Log(const QString& msg, bool Error) {
  if (_Host.WriteLog) _Host.WriteLog(msg, Error);
}

// Only a positive key state counts as on: 1 gives true, while 0, a negative value or a missing
// callback gives false.
bool TTHSendMouseCursorInfo::TState::CapsLock() const { return _Host.CapsLockState && _Host.CapsLockState() > 0; }

void TTHSendMouseCursorInfo::TState::Execute() {
  Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: START "));
  const TGuardLog guardLog = [this](const QString& line) { Log(line, true); };
  _Info = UT_FindOEMCursor(QStringLiteral("OCR_NORMAL"));
  TControls* controls = nullptr;
  UN_Guard(kWhere, [&] {
    while (!_stop.Stopped() && Pass(controls)) {
    }
  }, guardLog);
  // A guard of its own, so the registry is dealt with even when the loop ended in a failure.
  UN_Guard(kWhere, [&] { LeaveRegistry(controls); }, guardLog);
  Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: Termninated "));
  _terminated = true;
}

bool TTHSendMouseCursorInfo::TState::Pass(TControls*& Controls) {
  std::shared_ptr<void> keep;
  // Taken before the registry is fetched, because that pointer is valid only while the owner is
  // held.
  if (_Host.Keep && !(keep = _Host.Keep())) return false;
  Controls = _Host.Controls ? _Host.Controls() : nullptr;
  if (Controls && _Host.HasClient && _Host.HasClient()) {
    if (Controls->Count() > 0) {
      if (_Host.AttachThreadToInputDesktop) _Host.AttachThreadToInputDesktop();
      QString err;
      if (_Source && !UT_GetMouseCursorInfo2(*_Source, _Info, err))
        Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: UT_GetMouseCursorInfo2 failed ") + err, true);
      // A failure while telling the controllers ends this pass only.
      UN_Guard(kWhere, [&] { TellControls(*Controls); }, [this](const QString& line) { Log(line, true); });
      // Outside the guard above, so ids queued before a failure there are still removed in this
      // pass.
      RemoveGone(*Controls);
      if (_Host.WatchHeldInput)
        UN_Guard(kWhere, _Host.WatchHeldInput, [this](const QString& line) { Log(line, true); });
    }
    // Counted again after the removals. A registry empty from the start ends the thread too, so
    // with a client present a controller must be registered before the first pass.
    if (Controls->Count() == 0) {
      Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: all controls disconnected "));
      return false;
    }
  }
  if (_stop.Stopped() || (_Host.GetStopAllThread && _Host.GetStopAllThread())) return false;
  // The owner is let go before the wait so that it can be destroyed meanwhile; the registry
  // pointer is then no longer valid and is cleared with it.
  keep.reset();
  Controls = nullptr;
  _stop.WaitFor(std::chrono::milliseconds(_PeriodMs));
  return true;
}

void TTHSendMouseCursorInfo::TState::TellControls(TControls& Controls) {
  bool capsSample = CapsLock();
  const auto snapshot = Controls.ToArray();
  for (auto it = snapshot.rbegin(); it != snapshot.rend() && !_stop.Stopped(); ++it)
    if (*it) TellControl(*it, capsSample);
}

void TTHSendMouseCursorInfo::TState::TellControl(const TControlRef& c, bool& CapsSample) {
  const QString id = c->GetIdRemote();
  if (c->GetDisconnected()) {
    _Removal.push_back(id);
    return;
  }
  // Without a pointer source (no display) there is nothing to tell.
  if (!_Source) return;
  const bool fresh = !_Informed.contains(id);
  if (!fresh && !_Info.Changed && CapsLock() == CapsSample) return;
  if (!_Host.HasPeer || !_Host.HasPeer(id)) {
    // A missing peer is tolerated up to and including 5000 ms; at 5001 the controller is queued
    // for removal. ReqCloseCall is not used here, as the client holds no peer.
    if (c->GetConnectionTime() <= kPeerGraceMs) return;
    c->SetDisconnected(true);
    _Removal.push_back(id);
    return;
  }
  // Sampled before the sends, so a connection that finishes opening while a send fails still gets
  // another try.
  const bool opening = _Host.IsOpening && _Host.IsOpening(id);
  const QString name = SendPointerImage(id, fresh);
  const QPoint p = _Host.PointOnActiveMonitor ? _Host.PointOnActiveMonitor(_Info.Position) : _Info.Position;
  bool shell = false;
  const bool gui = _Host.GetGUIStatus ? _Host.GetGUIStatus(shell) : true;
  CapsSample = CapsLock();
  const QString msg = corvane::protocol::EncodePointerPosition(p, name, gui, CapsSample, shell);
  c->SetIsGUIActive(gui);
  if (_Host.Send && _Host.Send(id, TPackType::PkT_TXT, msg, QByteArray())) {
    // Recorded only after a successful send, so a controller whose first text failed stays fresh
    // and is tried again even if the pointer rests.
    _Informed.insert(id);
  } else if (opening && c->GetConnectionTime() <= _OpeningTimeOutMs) {
    // Its channel is not open yet: told on a later pass, once it is.
  } else {
    // With the default limit, a failed send to a controller still opening at 120000 ms is retried;
    // at 120001 ms, or once it is no longer opening, it is closed.
    c->SetDisconnected(true);
    Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: close connection with control ") + id +
        QStringLiteral(" because fail to send msg "));
    if (_Host.ReqCloseCall) _Host.ReqCloseCall(id);
    _Removal.push_back(id);
  }
}

QString TTHSendMouseCursorInfo::TState::SendPointerImage(const QString& id, bool Fresh) {
  // A custom pointer needs its image with each message. When Custom is false but the name is still
  // CUSTOM, only a fresh controller gets the image and an informed one just the name.
  if (!_Info.Custom && !(Fresh && _Info.Name == QLatin1String("CUSTOM"))) return _Info.Name;
  const QByteArray pack = UT_MakeCursorPack(_Info);
  // Without an image the standard name is returned, so the text does not refer to a picture that
  // was not sent.
  if (pack.isEmpty()) return QStringLiteral("OCR_NORMAL");
  if (_Host.Send) _Host.Send(id, TPackType::PkT_Icon, QString(), pack);
  return QStringLiteral("CUSTOM");
}

void TTHSendMouseCursorInfo::TState::RemoveGone(TControls& Controls) {
  for (const QString& id : _Removal) {
    if (_stop.Stopped()) break;
    // Forgotten here so that a controller returning under the same id counts as fresh.
    _Informed.remove(id);
    const TControlRef removed = Controls.RemoveById(id);
    if (removed && _Host.DoOnRemoveControl) _Host.DoOnRemoveControl(removed);
    // Each removal adds this pause to the pass: three take about 300 ms, with the owner still
    // held.
    _stop.WaitFor(std::chrono::milliseconds(100));
  }
  _Removal.clear();
}

void TTHSendMouseCursorInfo::TState::LeaveRegistry(TControls* Controls) {
  std::shared_ptr<void> keep;
  if (_Host.Keep) keep = _Host.Keep();
  if (_Host.Keep && !keep) {
    // The pointer left from the last pass may be dangling once the owner has gone, so it is
    // dropped.
    Controls = nullptr;
  } else if (!Controls && _Host.Controls) {
    if (UN_Guard(kWhere, [&] { Controls = _Host.Controls(); }, [this](const QString& line) { Log(line, true); }))
      Controls = nullptr;
  }
  // If generation 4 ends after streaming has moved to 5, the registry belongs to 5 and stays
  // untouched. A missing IsCurrentGeneration also counts as not current.
  const bool current = !_stop.Stopped() && _Host.IsCurrentGeneration && _Host.IsCurrentGeneration(_Generation);
  if (current && Controls && Controls->Count() > 0) {
    Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: Controls.Clear"));
    Controls->Clear();
    if (_Host.StopStreaming) _Host.StopStreaming();
  }
}
