/*
 * Ties the registry of controllers to streaming and to the owner's events. A new controller is
 * stored and streaming started under one lock, and only then is the added event raised. Closing
 * goes through the transport first: a call it knows is merely marked disconnected, an unknown one
 * is taken out of the registry here and followed up by DoOnRemoveControl. Every count that decides
 * about starting or stopping is read under the stream lock.
 */
#include "QXTCHostControls.h"

#include "UN_Guard.h"
#include "WebrtcClientVcl.h"

namespace {

constexpr int kSendTimeOutMs = 3000;
// The pause a thread that handed the removal event to the main thread makes.
constexpr int kSettleMs = 50;

}  // namespace

// A null Clock is replaced by the system clock, so FClock needs no check later.
TQXTCHostControls::TQXTCHostControls(ISessionPartContext& Ctx, TControls& Controls, std::recursive_mutex& StreamLock,
                                     TOneShotThreads& OneShots, TMainThreadCaller& MainThread,
                                     std::shared_ptr<corvane::platform::Clock> Clock, IQXTCHostControlsHooks& Hooks)
    : FCtx(Ctx),
      FControls(Controls),
      FStreamLock(StreamLock),
      FOneShots(OneShots),
      FMainThread(MainThread),
      FClock(Clock ? std::move(Clock) : corvane::platform::systemClock()),
      FHooks(Hooks) {}

// The weak hold is taken on the calling thread and locked on the new one. Work usually captures a
// bare this, which stays valid because keep holds the owner until Work returns; if the owner has
// already gone, Work is dropped silently.
void TQXTCHostControls::OffMainThread(const QString& Origin, std::function<void()> Work) {
  FOneShots.Start(Origin, [owner = FHooks.Owner(), Work = std::move(Work)] {
    if (const auto keep = owner.lock()) Work();
  });
}

// ---- The registry ------------------------------------------------------------------------

void TQXTCHostControls::AddPeerControl(const QString& id, const TPeerValues& PeerValues, bool ForceCGICapture) {
  Log(QStringLiteral("[TQXTCDesktopControl.AddPeer] TControlPC.create "));
  const TControlRef control = std::make_shared<TControlPC>(
      id, PeerValues.Ipaddress_public, PeerValues.Ipaddress_lan, PeerValues.Computer_name, PeerValues.Computer_descr,
      PeerValues.Organization_name, PeerValues.VersionRemote, PeerValues.Device, PeerValues.FullRemoteVersion);
  Log(QStringLiteral("[TQXTCDesktopControl.AddPeer] AddControl ") + id);
  if (ForceCGICapture) Log(QStringLiteral("[TQXTCDesktopControl.AddPeer] ForceGDI Active "));
  // Registered and streaming before the transport's peer exists, which takes the local
  // tracks when it is made; the event itself never runs on the main thread.
  if (!RegisterControl(control)) return;
  // The lambda holds its own reference to the control, so the event has a valid object even if the
  // controller leaves the registry first.
  if (IsMainThread())
    OffMainThread(QStringLiteral("AddControl"), [this, control] { FHooks.Added(control); });
  else
    FHooks.Added(control);
}

void TQXTCHostControls::AddControl(const TControlRef& ControlConnected) {
  if (!FHooks.HasTransport() || !ControlConnected) return;
  // The second pass runs on the one-shot thread, falls through this test and does the work. Here
  // registration moves off the main thread too, unlike in AddPeerControl.
  if (IsMainThread()) {
    OffMainThread(QStringLiteral("AddControl"), [this, ControlConnected] { AddControl(ControlConnected); });
    return;
  }
  if (RegisterControl(ControlConnected)) FHooks.Added(ControlConnected);
}

bool TQXTCHostControls::RegisterControl(const TControlRef& ControlConnected) {
  // Held across both steps, so a removal cannot find the registry empty and stop streaming between
  // them. The lock must be recursive, since SyncStreamingWithControls takes it again.
  std::lock_guard lock(FStreamLock);
  bool added = false;
  UN_Guard(
      QStringLiteral("AddControl"), [&] { added = FControls.AddOrReplaceCounted(ControlConnected); },
      [this](const QString& Line) { LogFailure(Line); });
  // Runs for a replaced controller as well, so streaming that is not running is started then too.
  SyncStreamingWithControls();
  return added;
}

void TQXTCHostControls::RemoveAllControls() {
  if (IsMainThread()) {
    OffMainThread(QStringLiteral("RemoveAllControls"), [this] { RemoveAllControls(); });
    return;
  }
  DisconnectAll();
}

void TQXTCHostControls::DisconnectAll() {
  const auto all = FControls.ToArray();
  // Only sets the flag, from the last entry back to the first; nothing leaves the registry and no
  // removal event is raised here.
  for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->SetDisconnected(true);
}

void TQXTCHostControls::ReqCloseCall(const QString& id) {
  UN_Guard(
      QStringLiteral("ReqCloseCall"),
      [&] {
        if (!FHooks.HasTransport() || id.isEmpty()) return;
        if (IsMainThread()) {
          // TTHCloseCall: closes the call off the main thread.
          OffMainThread(QStringLiteral("TTHCloseCall"), [this, id] { ReqCloseCall(id); });
          return;
        }
        // Read before the close, while the controller being closed is still counted: with two
        // registered it is false, with one it is true.
        const bool last = FControls.Count() == 1;
        // A close word sent just before still leaves: the transport ends the connection only
        // once the far side has what its channels were handed, and nobody waits here for it.
        if (FHooks.CloseCall(id, last)) {
          // Removal is left to whoever acts on the flag; calling DoOnRemoveControl here as well
          // would report the same controller twice.
          FControls.WithControl(id, [](const TControlRef& control) { control->SetDisconnected(true); });
          return;
        }
        Log(QStringLiteral("[ReqCloseCall] peer not found "));
        const TControlRef removed = FControls.RemoveById(id);
        Log(QStringLiteral("[ReqCloseCall] DoOnRemoveControl"));
        // A null control is accepted: the streaming check still runs, but no removed event
        // follows.
        DoOnRemoveControl(removed);
      },
      [this](const QString& Line) { LogFailure(Line); });
}

void TQXTCHostControls::DoOnRemoveControl(const TControlRef& ControlRemoved) {
  UN_Guard(
      QStringLiteral("DoOnRemoveControl"),
      [&] {
        {
          // Count and stop form one step, so no controller can register in between and lose its
          // stream. The scope ends before the event below: that call waits for the main thread,
          // which may itself be waiting for this lock in RegisterControl, and holding it would
          // deadlock.
          std::lock_guard lock(FStreamLock);
          if (FControls.Count() == 0) {
            Log(QStringLiteral("[DoOnRemoveControl]: StopStreaming "));
            FHooks.StopStreaming();
          }
        }
        FHooks.ScreenControlRemoved(ControlRemoved);
        // An event always names the controller that left.
        if (!ControlRemoved || !FHooks.RemovedWatched()) return;
        // On the main thread the handler runs directly, without the hand-over or the pause.
        if (IsMainThread()) {
          FHooks.Removed(ControlRemoved);
          return;
        }
        // The handler is taken when the call runs: none once the owner has gone or the
        // handler was cleared meanwhile.
        FMainThread.Call([owner = FHooks.Owner(), hooks = &FHooks, ControlRemoved] {
          if (const auto keep = owner.lock()) hooks->Removed(ControlRemoved);
        });
        FClock->sleepMs(kSettleMs);
      },
      [this](const QString& Line) { LogFailure(Line); });
}

// ---- Streaming in line with the registry -------------------------------------------------

void TQXTCHostControls::SyncStreamingWithControls() {
  // Only ever starts streaming; stopping belongs to DoOnRemoveControl. Callers need not hold the
  // lock, and calling again while streaming runs changes nothing.
  std::lock_guard lock(FStreamLock);
  if (FControls.Count() == 0) return;
  if (FHooks.InStreaming()) {
    Log(QStringLiteral("[TQXTCDesktopControl.AddPeer] InStreaming "));
    return;
  }
  Log(QStringLiteral("[TQXTCDesktopControl.AddPeer] Start streaming "));
  FHooks.StartStreaming(FHooks.ActiveMonitor());
}

// ---- Liveness and connection state -------------------------------------------------------

bool TQXTCHostControls::SendContactToControl(const QString& idControl) {
  bool sent = false;
  UN_Guard(
      QStringLiteral("SendContactToControl"),
      [&] {
        std::uint64_t channel = 0;
        // The result stays false unless the send reports success. This guard logs through Log
        // rather than LogFailure, so a failed contact is written without the failure flag.
        sent = FCtx.SecureSendPackToPeer(idControl, TPackType::PkT_TXT, QStringLiteral("|ARUAL|"), channel, false,
                                         QByteArray(), kSendTimeOutMs);
      },
      [this](const QString& Line) { Log(Line); });
  return sent;
}

void TQXTCHostControls::SetControlAlive(const QString& idPeer) {
  FControls.WithControl(idPeer, [](const TControlRef& c) { c->SetAlive(); });
}

void TQXTCHostControls::PeerStatusChanged(const TPeerRef& Sender, TWebrtcState State) {
  UN_Guard(
      QStringLiteral("ClientWebRTCOnStatusChanged"),
      [&] {
        // RecordPeerStatus works out which id and status apply; the callback only passes them to
        // the owner's event.
        RecordPeerStatus(FCtx, Sender, State,
                         [this](const QString& id, TPeerConnectionStatus Status) { FHooks.StatusChanged(id, Status); });
      },
      [this](const QString& Line) { LogFailure(Line); });
}
