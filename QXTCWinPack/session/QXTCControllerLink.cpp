/*
 * Keeps the controller's viewers by host id and carries the events of each host's connection to
 * the matching viewer. A viewer enters through AddDViewer, gets its peer from the first status
 * report, and leaves through RemoveViewer, CloseViewerCall or a clearing of the registry.
 * ResetCalltoReconnect instead keeps the viewer and only takes its peer away, so the next report
 * binds a new one. FViewersLock guards the map alone: viewers are called on shared pointers taken
 * out of it, after the lock is released.
 */
#include "QXTCControllerLink.h"

#include <algorithm>

#include "QXTCCursor.h"
#include "UN_Guard.h"
#include "WebrtcClientVcl.h"

namespace {

constexpr int kSendTimeOutMs = 3000;
const QString kCloseCall = QStringLiteral("|Exec|CCall|");

}  // namespace

// Ctx is held by reference and must outlive this object.
TQXTCControllerLink::TQXTCControllerLink(ISessionPartContext& Ctx, TQXTCControllerLinkHooks Hooks)
    : FCtx(Ctx), FHooks(std::move(Hooks)) {}

// ---- The viewers' registry ---------------------------------------------------------------

bool TQXTCControllerLink::AddDViewer(const QString& id, const std::shared_ptr<IWinViewer>& DViewer) {
  bool added = false;
  UN_Guard(
      QStringLiteral("AddDViewer"),
      [&] {
        // A return inside a guarded body leaves only the lambda; the function still returns its
        // result variable, here false.
        if (!FHooks.HasTransport() || !DViewer) return;
        // Called before the lock is taken. FViewersLock is not recursive, so a hook that asked the
        // registry for a viewer under it would deadlock.
        FHooks.Attach(DViewer);
        std::lock_guard lock(FViewersLock);
        // The first viewer under an id stays; a second one is not stored and the caller gets
        // false.
        if (FDesktopViewers.contains(id)) return;
        FDesktopViewers.insert(id, DViewer);
        added = true;
      },
      [this](const QString& Line) { LogFailure(Line); });
  return added;
}

// Null for an unknown id or without a transport. The returned pointer keeps the viewer alive even
// if another thread removes it from the map right after.
std::shared_ptr<IWinViewer> TQXTCControllerLink::getViewer(const QString& id) {
  if (!FHooks.HasTransport()) return nullptr;
  std::lock_guard lock(FViewersLock);
  return FDesktopViewers.value(id);
}

int TQXTCControllerLink::getViewersCount() {
  // Without a transport the count is 0 even while the map still holds viewers. RemoveViewer makes
  // no such test, so entries can still be taken out.
  if (!FHooks.HasTransport()) return 0;
  std::lock_guard lock(FViewersLock);
  return static_cast<int>(FDesktopViewers.size());
}

// Hands the map's share of the viewer to the caller, so a viewer nobody else holds ends with the
// caller's pointer and not under the lock. Null when the id is unknown.
std::shared_ptr<IWinViewer> TQXTCControllerLink::RemoveViewer(const QString& id) {
  Log(QStringLiteral("[RemoveViewer] try to remove viewer: ") + id);
  std::shared_ptr<IWinViewer> viewer;
  {
    std::lock_guard lock(FViewersLock);
    viewer = FDesktopViewers.take(id);
  }
  if (viewer) Log(QStringLiteral("[RemoveViewer] viewer removed: ") + id);
  return viewer;
}

// With FreeViewers the registry is emptied and its references are dropped. Without it the viewers
// stay registered and are only set to AutoConnectionFailed.
void TQXTCControllerLink::RemoveAllViewers(bool FreeViewers) {
  UN_Guard(
      QStringLiteral("RemoveAllViewers"),
      [&] {
        QHash<QString, std::shared_ptr<IWinViewer>> viewers;
        {
          // Swap or copy is all that happens under the lock. The loop then works on the local map,
          // so SetStatus can lead back into the registry and the viewers are released after
          // unlocking.
          std::lock_guard lock(FViewersLock);
          if (FreeViewers)
            viewers.swap(FDesktopViewers);
          else
            viewers = FDesktopViewers;
        }
        for (auto it = viewers.begin(); it != viewers.end(); ++it) {
          if (FreeViewers)
            Log(QStringLiteral("[RemoveAllViewers] Removed ") + it.key());
          else
            it.value()->SetStatus(ViewerStatus::AutoConnectionFailed);
        }
      },
      [this](const QString& Line) { LogFailure(Line); });
}

void TQXTCControllerLink::Clear() {
  QHash<QString, std::shared_ptr<IWinViewer>> viewers;  // released outside the lock
  // Must stay declared after the local map: locals are destroyed in reverse order, so the lock is
  // released first and the viewers afterwards.
  std::lock_guard lock(FViewersLock);
  viewers.swap(FDesktopViewers);
}

// ---- The viewer's call -------------------------------------------------------------------

std::shared_ptr<IWinViewer> TQXTCControllerLink::CloseViewerCall(const QString& id, bool SendCloseMSG) {
  std::shared_ptr<IWinViewer> viewer;
  UN_Guard(
      QStringLiteral("CloseCall"),
      [&] {
        if (!FHooks.HasTransport()) return;
        if (FHooks.HasCall(id)) {
          // A failing close still hands the viewer back.
          UN_Guard(
              QStringLiteral("CloseCall: closing ") + id,
              [&] {
                if (SendCloseMSG) {
                  std::uint64_t channel = 0;
                  // Handed to the channel before the close, the close word still leaves (the
                  // transport ends the connection once the far side has it), or the host would
                  // learn of the end only from its watchdog.
                  FCtx.SecureSendPackToPeer(id, TPackType::PkT_TXT, kCloseCall, channel, false, QByteArray(),
                                            kSendTimeOutMs);
                }
                Log(QStringLiteral("[CloseCall]: Perr ") + id + QStringLiteral(" removed"));
                // A refused close is only logged. The viewer is still taken out of the registry
                // below, so the returned pointer does not tell whether the call was closed.
                if (!FHooks.CloseCall(id)) Log(QStringLiteral("[CloseCall]: not done ") + id);
              },
              [this](const QString& Line) { Log(Line); });
        } else {
          Log(QStringLiteral("[CloseCall]: Perr ") + id + QStringLiteral(" not found"));
        }
        // Runs whether or not there was a call, so a viewer whose call has already ended is
        // removed too.
        viewer = RemoveViewer(id);
      },
      [this](const QString& Line) { LogFailure(Line); });
  return viewer;
}

// The result is that of CloseCall alone: it is false when the peer is not found, even though the
// viewer may still lose its peer.
bool TQXTCControllerLink::ResetCalltoReconnect(const QString& id, bool SendClosingMSG) {
  bool closed = false;
  UN_Guard(
      QStringLiteral("ResetCalltoReconnect"),
      [&] {
        if (!FHooks.HasTransport()) return;
        if (const auto peer = FCtx.GetPeer(id)) {
          // The viewer loses its peer even when the close fails.
          UN_Guard(
              QStringLiteral("ResetCalltoReconnect: closing ") + id,
              [&] {
                if (SendClosingMSG) peer->SendDataToPeer(kCloseCall);
                closed = FHooks.CloseCall(id);
              },
              [this](const QString& Line) { Log(Line); });
        } else {
          Log(QStringLiteral("[ResetCalltoReconnect]: Perr ") + id + QStringLiteral(" not found"));
        }
        // PeerStatusChanged binds a peer only to a viewer that has none. A peer left here would
        // keep the viewer on the old connection after a reconnect.
        if (const auto viewer = getViewer(id); viewer && viewer->GetPeer()) viewer->SetPeer(nullptr);
      },
      [this](const QString& Line) { LogFailure(Line); });
  return closed;
}

bool TQXTCControllerLink::ResponceContactToHost(const QString& idHost) {
  bool sent = false;
  UN_Guard(
      QStringLiteral("ResponceContactToHost"),
      [&] {
        std::uint64_t channel = 0;
        // The send's own result is the answer; false also covers a failure caught by the guard.
        sent = FCtx.SecureSendPackToPeer(idHost, TPackType::PkT_TXT, QStringLiteral("|IAMAL|"), channel, false,
                                         QByteArray(), kSendTimeOutMs);
      },
      [this](const QString& Line) { Log(Line); });
  return sent;
}

// ---- What the host's connection tells the viewer ----------------------------------------

void TQXTCControllerLink::PeerStatusChanged(const TPeerRef& Sender, TWebrtcState State) {
  UN_Guard(
      QStringLiteral("ClientWebRTCOnStatusChanged"),
      [&] {
        if (!Sender) return;
        const QString id = Sender->GetIdPeer();
        // Held to the end of the body, so the viewer stays valid even if one of the calls below
        // leads to its removal.
        const auto viewer = getViewer(id);
        // A viewer made before its call gets the peer that reports first.
        if (viewer && !viewer->GetPeer()) viewer->SetPeer(Sender);
        // A null row means the state asks nothing more of the viewer. The peer has been bound by
        // then all the same.
        const TQXTCPeerStatusRow* row = RecordPeerStatus(FCtx, Sender, State, FHooks.StatusChanged);
        if (!row) return;
        bool closeViewer = row->CloseViewer;
        if (row->Failed) {
          // A failure while the host is in session 0 asks for closing even when the row does not.
          // This decides nothing by itself: the device test below must hold too.
          if (viewer && viewer->GetPeer() && viewer->GetPeer()->GetIsSession0()) {
            Log(QStringLiteral("[ClientWebRTCOnStatusChanged] IsSession0 ") + id);
            closeViewer = true;
          } else {
            Log(QStringLiteral("[ClientWebRTCOnStatusChanged] Peer is null"));
          }
        }
        // A mobile host does not come back: its viewer ends.
        const QString device = Sender->GetDevice();
        // For other devices closeViewer has no effect here. A failed "AND" host in session 0 with
        // CloseViewer false in its row thus ends its viewer, while a desktop host in the same
        // state only gets ConnectionFailed.
        if (closeViewer && (device == QLatin1String("IOS") || device == QLatin1String("AND"))) {
          if (viewer) {
            viewer->DisconnectedByTheHost(TReasonsToDisconnect::toDisconnect);
            if (viewer->GetStatus() == ViewerStatus::Disconnected)
              Log(QStringLiteral("[ClientWebRTCOnStatusChanged]: DView set Disconnected"));
          } else {
            Log(QStringLiteral("[ClientWebRTCOnStatusChanged]: DView not found ") + id);
          }
        }
        // Comes last, so after a failure ConnectionFailed is the final status set here, also for a
        // mobile host whose viewer was just disconnected.
        if (row->Failed && viewer) viewer->SetStatus(ViewerStatus::ConnectionFailed);
      },
      [this](const QString& Line) { LogFailure(Line); });
}

// Tells the viewer but leaves it in the registry; taking it out is up to RemoveViewer or
// CloseViewerCall.
void TQXTCControllerLink::HostCloseConnection(const QString& idPeer, TReasonsToDisconnect Reason) {
  UN_Guard(
      QStringLiteral("ClientWebRTCReceiveData"),
      [&] {
        if (const auto viewer = getViewer(idPeer)) {
          viewer->DisconnectedByTheHost(Reason);
          Log(QStringLiteral("[ClientWebRTCReceiveData]: DView ") + idPeer +
              QStringLiteral(" set HostCloseConnection"));
        } else {
          Log(QStringLiteral("[ClientWebRTCReceiveData]: DView not found ") + idPeer);
        }
      },
      [this](const QString& Line) { LogFailure(Line); });
}

void TQXTCControllerLink::SetGUIState(const QString& idPeer, bool isOn) {
  UN_Guard(
      QStringLiteral("SetGUIState"),
      [&] {
        // Set only on a change, so repeated reports of the same state do not reach the viewer's
        // setter.
        if (const auto viewer = getViewer(idPeer); viewer && viewer->GetisRDPGUI() != isOn) viewer->SetisRDPGUI(isOn);
      },
      [this](const QString& Line) { LogFailure(Line); });
}

// An empty type leaves the pointer wholly untouched, its position included.
void TQXTCControllerLink::SetViewerPointer(IWinViewer& Viewer, const QString& CType, QPoint Position) {
  if (CType.isEmpty()) return;
  if (CType == QLatin1String("CUSTOM")) {
    // The custom pointer keeps its record and image; only where it stands changes.
    Viewer.SetScreeCursroInfo(Viewer.GetScreeCursroName(), true, true, Viewer.GetScreeCursroIconChanged(), Position,
                              false, 0, 0);
    return;
  }
  const TScreenInfoIcon std = UT_FindOEMCursor(CType);
  // A change already flagged is kept. If the name goes from A to B the flag becomes true, and a
  // second B, equal to the stored name, must not turn it back to false before the change is taken
  // up.
  const bool iconChanged = Viewer.GetScreeCursroIconChanged() || Viewer.GetScreeCursroName() != std.Name;
  // The hotspot is clamped before the cast, since a negative value would wrap: -1 would become
  // 4294967295 instead of 0.
  Viewer.SetScreeCursroInfo(std.Name, false, true, iconChanged, Position, false,
                            static_cast<std::uint32_t>(std::max(0, std.xHotspot)),
                            static_cast<std::uint32_t>(std::max(0, std.yHotspot)));
}
