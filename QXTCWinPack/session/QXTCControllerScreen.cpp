/*
 * Brings what a controlled host sends to the viewer registered for it. A frame goes from
 * RemoteFrame, through a thread of its own when the call came on the main thread, to RenderFrame,
 * which sizes the viewer's desktop and then hands over the pixels; these are not arguments but are
 * read from the host's peer. Pointer, icon and display mode calls look the viewer up by host id
 * and leave it alone when there is none. Bodies run inside Guarded, so a failure ends in the log
 * rather than in the caller.
 */
#include "QXTCControllerScreen.h"

#include <algorithm>
#include <limits>

#include "QXTCControllerLink.h"
#include "QXTCPointerCodec.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"
#include "UN_Guard.h"

// ---- Set-up ------------------------------------------------------------------------------

TQXTCControllerScreen::TQXTCControllerScreen(ISessionPartContext& Context, TControllerScreenHooks Hooks)
    : FContext(Context), FHooks(std::move(Hooks)) {}

void TQXTCControllerScreen::Log(const QString& Msg, bool Error) { FContext.WriteLog(Msg, Error, false); }

void TQXTCControllerScreen::Guarded(const char* Where, const std::function<void()>& Body) {
  UN_Guard(QString::fromLatin1(Where), Body, [this](const QString& line) { Log(line, true); });
}

// An unset hook answers like an unknown host, so callers have a single null to test.
std::shared_ptr<IWinViewer> TQXTCControllerScreen::Viewer(const QString& id) const {
  return FHooks.Viewer ? FHooks.Viewer(id) : nullptr;
}

// ---- Frames ------------------------------------------------------------------------------

void TQXTCControllerScreen::RemoteFrame(const QString& id, int width, int height) {
  // True means the work was handed over and this call is done. The handed-over lambda enters
  // RemoteFrame again from the other thread, where the test lets it through to the rendering
  // below. It captures id and the size by value because the caller's reference may be gone by
  // then.
  if (RunApartFromMainThread(
          FHooks.RunApart, FHooks.Keep, QStringLiteral("RenderFrameThread"),
          [this, id, width, height] { RemoteFrame(id, width, height); },
          [this](const QString& line) { Log(line, true); }))
    return;
  Guarded("ClientWebRTCRenderFrame", [&] { RenderFrame(id, width, height); });
}

void TQXTCControllerScreen::RenderFrame(const QString& id, int width, int height) {
  Guarded("RenderFrame", [&] {
    // An unset HasTransport hook counts as no transport, so the frame is dropped.
    const bool transport = FHooks.HasTransport && FHooks.HasTransport();
    const auto peer = FContext.GetPeer(id);
    if (!transport || !peer) return;
    const auto viewer = Viewer(id);
    if (!viewer || !viewer->GetActive()) return;
    // In these states the frame is dropped before SetRemoteContact, so one that still arrives
    // neither counts as contact nor sets the status back to Connected further down.
    switch (viewer->GetStatus()) {
      case ViewerStatus::DisconnectedByHost:
      case ViewerStatus::DisconnectedToUpdate:
      case ViewerStatus::DisconnectedToRestart:
      case ViewerStatus::DisconnectedToInstallService:
      case ViewerStatus::DisconnectedToChangeDisplaySettings:
        return;
      default:
        break;
    }
    viewer->SetRemoteContact();
    // A viewer kept for a reconnect has no peer; the first frame accepted after that gives it one.
    if (!viewer->GetPeer()) viewer->SetPeer(peer);
    // An empty frame has already counted as contact and supplied the peer, but it must not resize
    // the desktop to nothing.
    if (width == 0 || height == 0) {
      Log(QStringLiteral("[RenderFrame]: DIM: %1 ->%2x%3").arg(id).arg(width).arg(height));
      return;
    }
    const int oldW = viewer->GetDesktopHostWidth();
    const int oldH = viewer->GetDesktopHostHeight();
    bool sized = false;
    if (oldW != width || oldH != height) {
      Log(QStringLiteral("[RenderFrame]: Try SetDesktop %1 from %2x%3 to %4x%5")
              .arg(id)
              .arg(oldW)
              .arg(oldH)
              .arg(width)
              .arg(height));
      // For a viewer at 1280x720 and a frame of 1920x1080, the resolution change is announced only
      // once SetDesktop has accepted the new size. When it refuses, sized stays false.
      if (viewer->SetDesktop(width, height)) {
        sized = true;
        Log(QStringLiteral("[RenderFrame]: SetDesktop done %1 %2x%3").arg(id).arg(width).arg(height));
        Log(QStringLiteral("[RenderFrame]:DView.MonitorChanged OnChangeMonitorResolution "));
        viewer->DoChangeMonitorResolution(width, height);
      }
    }
    // The viewer leaves its monitor change only on the host's screen information. The size
    // given above may already be in place (the viewer's main thread was quick): the first
    // frame after the change asks all the same.
    if (viewer->GetDesktopHostWidth() < 1 || (sized && viewer->ISChanghingScreen())) {
      // This frame is not drawn. The monitor-changed flag is left as it is, so a later frame still
      // finds it.
      viewer->RequestInfoMonitor();
      return;
    }
    // Read once here and cleared only after the frame was handed over: if SetFrame throws, the
    // flag stays set and the next frame tries again.
    const bool monitorChanged = viewer->GetMonitorChanged();
    if (monitorChanged) {
      Log(QStringLiteral("[RenderFrame]:MonitorChanged and Resolution Changed set Connected "));
      if (viewer->GetStatus() != ViewerStatus::Connected) viewer->SetStatus(ViewerStatus::Connected);
    }
    {
      // The peer keeps its latest frame under this lock; the viewer copies it during the call.
      std::lock_guard lock(TPeer::FrameLock());
      const std::uint8_t* frame = peer->GetFrame();
      const std::uint64_t length = peer->GetFrameLength();
      // The viewer takes a signed length; anything above the qint64 maximum would turn negative in
      // the cast.
      if (frame && length > 0 && length <= std::uint64_t(std::numeric_limits<qint64>::max()))
        viewer->SetFrame(frame, static_cast<qint64>(length));
    }
    if (monitorChanged) viewer->SetMonitorChanged(false);
  });
}

// ---- The host's pointer ------------------------------------------------------------------

void TQXTCControllerScreen::SetCursorView(const QString& idPeer, const QString& CType, QPoint& Position, bool IsGUIActive,
                                    bool AltKeyboard, bool CapsLockActive) {
  Guarded("SetCursorView", [&] {
    const auto viewer = Viewer(idPeer);
    if (!viewer) return;
    viewer->SetisRDPGUI(IsGUIActive);
    viewer->SetAltKeyboard(AltKeyboard);
    viewer->SetCapsLockActive(CapsLockActive);
    // Position is passed on by value, so the caller's point is never altered although it comes in
    // as a non-const reference.
    TQXTCControllerLink::SetViewerPointer(*viewer, CType, Position);
  });
}

void TQXTCControllerScreen::ReceiveCustomScreenIcon(const TPeerRef& Sender, const QByteArray& Pack) {
  Guarded("ClientWebRTCReceiveCustomScreenIcon", [&] {
    if (!Sender) return;
    const auto viewer = Viewer(Sender->GetIdPeer());
    if (!viewer) return;
    const auto icon = corvane::protocol::DecodeCursorPack(Pack);
    if (!icon) {
      Log(QStringLiteral("[ClientWebRTCReceiveCustomScreenIcon] bad data %1").arg(Pack.size()), true);
      return;
    }
    const auto current = viewer->GetScreeCursroImage();
    // An image equal to the one shown ends the call here, so the name and hotspot of the new pack
    // are not applied either.
    if (current && !UT_MemoryStreamsDiffer(*current, icon->Png)) return;
    // The pack carries no position, so the viewer's current one is passed back. Negative hotspots
    // are raised to 0 first, since -1 cast to unsigned would become 4294967295.
    viewer->SetScreeCursroInfo(icon->Name, true, true, true, viewer->GetScreeCursroPosition(), false,
                               static_cast<std::uint32_t>(std::max(0, icon->xHotspot)),
                               static_cast<std::uint32_t>(std::max(0, icon->yHotspot)));
    viewer->SetScreeCursroImage(std::make_shared<const QByteArray>(icon->Png));
  });
}

// ---- The host's display modes -------------------------------------------------------------

void TQXTCControllerScreen::SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions) {
  Guarded("SetScreenResolutions", [&] {
    const auto viewer = Viewer(idPeer);
    if (!viewer) return;
    Log(QStringLiteral("[SetScreenResolutions]: %1").arg(ScreenResolutions.size()));
    viewer->SetScreenResolutions(ScreenResolutions);
  });
}

void TQXTCControllerScreen::ViewerOnChangeMonitorResolution(const QString& idPeer, int Width, int Height) {
  Guarded("ViewerOnChangeMonitorResolution", [&] {
    // Logged before the lookup, so the change shows in the log even when the host has no viewer.
    Log(QStringLiteral("[ViewerOnChangeMonitorResolution] %1x%2").arg(Width).arg(Height));
    if (const auto viewer = Viewer(idPeer))
      viewer->DoChangeMonitorResolution(Width, Height);
  });
}
