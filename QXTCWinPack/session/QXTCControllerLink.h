#pragma once
// The controller's side of the session: the viewers this computer shows, one per host id,
// and what reaches them from the connection (state changes, close words, the host's GUI
// state and pointer), the closing of a viewer's call and its reset for a reconnect, and the
// answer to a host's liveness probe. Every method may be called from any thread; the
// registry's lock is never held while a viewer is called.

#include <QHash>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "QXTCPeerStatus.h"
#include "QXTCSessionPart.h"

// What the link needs of the transport and of the component that owns it.
struct TQXTCControllerLinkHooks {
  std::function<bool()> HasTransport;                           // a transport client is set
  std::function<bool(const QString& id)> HasCall;               // the transport knows the peer
  std::function<bool(const QString& id)> CloseCall;             // closes the peer's call; true when done
  std::function<void(const std::shared_ptr<IWinViewer>&)> Attach;  // gives a viewer its component
  TQXTCPeerStatusEvent StatusChanged;                           // the owner's state-change event
};

class TQXTCControllerLink {
 public:
  TQXTCControllerLink(ISessionPartContext& Ctx, TQXTCControllerLinkHooks Hooks);
  TQXTCControllerLink(const TQXTCControllerLink&) = delete;
  TQXTCControllerLink& operator=(const TQXTCControllerLink&) = delete;

  // ---- The viewers' registry (nothing without a transport) ----
  // False for none, without a transport, or when a viewer is registered for the id already.
  bool AddDViewer(const QString& id, const std::shared_ptr<IWinViewer>& DViewer);
  std::shared_ptr<IWinViewer> getViewer(const QString& id);
  int getViewersCount();
  std::shared_ptr<IWinViewer> RemoveViewer(const QString& id);
  // FreeViewers: the registry is emptied; otherwise each viewer is told that the
  // connection was lost and stays registered.
  void RemoveAllViewers(bool FreeViewers);
  // Forgets every viewer without a word to them.
  void Clear();

  // ---- The viewer's call ----
  // Closes the call (after the close word when SendCloseMSG) and hands the viewer back.
  std::shared_ptr<IWinViewer> CloseViewerCall(const QString& id, bool SendCloseMSG);
  // Closes the call and leaves the viewer registered without its peer; true when closed.
  bool ResetCalltoReconnect(const QString& id, bool SendClosingMSG);
  bool ResponceContactToHost(const QString& idHost);

  // ---- What the host's connection tells the viewer ----
  void PeerStatusChanged(const TPeerRef& Sender, TWebrtcState State);
  void HostCloseConnection(const QString& idPeer, TReasonsToDisconnect Reason);
  void SetGUIState(const QString& idPeer, bool isOn);
  // The host's pointer on the viewer: a standard pointer by name, or the custom one moved.
  static void SetViewerPointer(IWinViewer& Viewer, const QString& CType, QPoint Position);

 private:
  void Log(const QString& Line) { FCtx.WriteLog(Line, false, false); }
  void LogFailure(const QString& Line) { FCtx.WriteLog(Line, true, false); }

  ISessionPartContext& FCtx;
  const TQXTCControllerLinkHooks FHooks;
  std::mutex FViewersLock;
  QHash<QString, std::shared_ptr<IWinViewer>> FDesktopViewers;
};
