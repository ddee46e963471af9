#pragma once
// The host's side of the session: the controllers registered with this computer and the
// streaming that follows them (it starts with the first controller and stops when the last
// one has gone), the closing of a controller's call, and the controllers' liveness.
//
// Threads: AddControl, RemoveAllControls and ReqCloseCall never work on the main thread:
// called there they start a one-shot thread of the owner and return. The removal event runs
// on the main thread; a thread that removes a controller waits for it. Work that leaves the
// calling thread holds the owner only weakly and runs only while the owner lives.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "Clock.h"
#include "QXTCControls.h"
#include "QXTCPeerStatus.h"
#include "QXTCSessionPart.h"
#include "QXTCThreads.h"

// What the part needs of the transport, the screen and the component that owns it.
class IQXTCHostControlsHooks {
 public:
  virtual ~IQXTCHostControlsHooks() = default;
  virtual std::weak_ptr<void> Owner() = 0;         // a weak hold on the owner, taken on its thread
  virtual bool HasTransport() = 0;                 // a transport client is set
  // Closes the peer's call (Last: the last controller's); false when the transport did not know it.
  virtual bool CloseCall(const QString& id, bool Last) = 0;
  virtual bool InStreaming() = 0;
  virtual int ActiveMonitor() = 0;
  virtual void StartStreaming(int ActiveMonitor) = 0;
  virtual void StopStreaming() = 0;
  // The screen and the input let go of what the controller held.
  virtual void ScreenControlRemoved(const TControlRef& Control) = 0;
  virtual void Added(const TControlRef& Control) = 0;    // the owner's OnAddControl
  virtual bool RemovedWatched() = 0;               // the owner's OnDeleteControl is assigned
  virtual void Removed(const TControlRef& Control) = 0;  // the owner's OnDeleteControl
  virtual void StatusChanged(const QString& id, TPeerConnectionStatus Status) = 0;  // the owner's state-change event
};

class TQXTCHostControls {
 public:
  // Controls, StreamLock, OneShots, MainThread and Hooks belong to the owner and outlive the part.
  TQXTCHostControls(ISessionPartContext& Ctx, TControls& Controls, std::recursive_mutex& StreamLock,
                    TOneShotThreads& OneShots, TMainThreadCaller& MainThread,
                    std::shared_ptr<corvane::platform::Clock> Clock, IQXTCHostControlsHooks& Hooks);
  TQXTCHostControls(const TQXTCHostControls&) = delete;
  TQXTCHostControls& operator=(const TQXTCHostControls&) = delete;

  // ---- The registry ----
  // The controller of a peer being added: registered and streaming on the calling thread,
  // its event raised off the main thread.
  void AddPeerControl(const QString& id, const TPeerValues& PeerValues, bool ForceCGICapture);
  void AddControl(const TControlRef& ControlConnected);
  // Adds the controller and brings streaming in line with the registry, as one step;
  // true when the controller was not registered before.
  bool RegisterControl(const TControlRef& ControlConnected);
  // Marks every controller as gone; the streaming's pointer thread takes them out.
  void RemoveAllControls();
  void DisconnectAll();
  // Closes a controller's call; a controller whose call the transport no longer knows is
  // removed at once.
  void ReqCloseCall(const QString& id);
  // After a controller has gone: streaming stops with the last one, the event follows on the
  // main thread (none for no controller).
  void DoOnRemoveControl(const TControlRef& ControlRemoved);

  // ---- Streaming in line with the registry ----
  // Starts streaming when a controller is registered and the transport is not streaming.
  void SyncStreamingWithControls();

  // ---- Liveness and connection state ----
  bool SendContactToControl(const QString& idControl);
  void SetControlAlive(const QString& idPeer);
  void PeerStatusChanged(const TPeerRef& Sender, TWebrtcState State);

 private:
  // Runs Work on a one-shot thread while the owner lives.
  void OffMainThread(const QString& Origin, std::function<void()> Work);
  void Log(const QString& Line) { FCtx.WriteLog(Line, false, false); }
  void LogFailure(const QString& Line) { FCtx.WriteLog(Line, true, false); }

  ISessionPartContext& FCtx;
  TControls& FControls;
  // Serialises the decisions to start and stop streaming with the registry they follow.
  std::recursive_mutex& FStreamLock;
  TOneShotThreads& FOneShots;
  TMainThreadCaller& FMainThread;
  const std::shared_ptr<corvane::platform::Clock> FClock;
  IQXTCHostControlsHooks& FHooks;
};
