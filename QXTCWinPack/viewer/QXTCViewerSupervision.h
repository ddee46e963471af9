#pragma once
// The supervision thread of a viewer: once a second it asks the viewer to check its
// connection, and it leaves when the viewer says so, is closing, or the owner stops it.

#include <atomic>
#include <memory>

#include "QXTCViewerClock.h"
#include "UN_ThreadKit.h"

class IWinViewer;

class TTHControlConnection {
 public:
  TTHControlConnection(std::weak_ptr<IWinViewer> WinView, std::shared_ptr<corvane::platform::Clock> Clock);
  ~TTHControlConnection();  // stops and joins
  TTHControlConnection(const TTHControlConnection&) = delete;
  TTHControlConnection& operator=(const TTHControlConnection&) = delete;

  void StopExecution() { _Stop.store(true); }
  bool Finished() const { return FThread.Ended(); }

 private:
  void Execute();
  std::weak_ptr<IWinViewer> _WinView;
  std::shared_ptr<corvane::platform::Clock> FClock;
  std::atomic<bool> _Stop{false};
  TOwnedThread FThread;  // joined by its owner, or by the kit when the owner goes on it
};
