#pragma once
// The controller's screen: what this computer shows of a host it controls. The frames the host
// streams reach that host's viewer (its desktop sized to them, then drawn), and so do the host's
// pointer with its custom image, its display modes and a change of its resolution.
//
// Threads: every method may be called from any thread; RemoteFrame called on the main thread
// moves its work to a thread of its own.

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

#include "QXTCSessionPart.h"
#include "QXTCThreads.h"

// What the controller's screen needs of its owner. Each member may be empty.
struct TControllerScreenHooks {
  // Holds the owner for one call of a frame's thread; empty when the owner has gone. Left
  // empty, the part's owner must outlive that thread.
  TKeepOwner Keep;
  // Whether a transport client is set (no frame is shown without one).
  std::function<bool()> HasTransport;
  // The viewer of a host, or none.
  std::function<std::shared_ptr<IWinViewer>(const QString& id)> Viewer;
  // Runs Work on a thread of its own that the owner joins when it goes.
  TRunApart RunApart;
};

class TQXTCControllerScreen {
 public:
  TQXTCControllerScreen(ISessionPartContext& Context, TControllerScreenHooks Hooks);
  TQXTCControllerScreen(const TQXTCControllerScreen&) = delete;
  TQXTCControllerScreen& operator=(const TQXTCControllerScreen&) = delete;

  // ---- Frames ----
  // A frame of host id arrived (its pixels wait in the host's peer): RenderFrame, off the main
  // thread.
  void RemoteFrame(const QString& id, int width, int height);
  void RenderFrame(const QString& id, int width, int height);

  // ---- The host's pointer on the viewer ----
  void SetCursorView(const QString& idPeer, const QString& CType, QPoint& Position, bool IsGUIActive,
                     bool AltKeyboard, bool CapsLockActive);
  void ReceiveCustomScreenIcon(const TPeerRef& Sender, const QByteArray& Pack);

  // ---- The host's display modes on the viewer ----
  void SetScreenResolutions(const QString& idPeer, const TQXTCScreenResolutions& ScreenResolutions);
  void ViewerOnChangeMonitorResolution(const QString& idPeer, int Width, int Height);

 private:
  void Log(const QString& Msg, bool Error = false);
  // Runs Body; what it raises is logged as the failure of Where and goes no further.
  void Guarded(const char* Where, const std::function<void()>& Body);
  std::shared_ptr<IWinViewer> Viewer(const QString& id) const;

  ISessionPartContext& FContext;
  const TControllerScreenHooks FHooks;
};
