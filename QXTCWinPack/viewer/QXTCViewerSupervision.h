#pragma once
// The supervision thread of a viewer: once a second it asks the viewer to check its
// connection, and it leaves when the viewer says so, is closing, or the owner stops it.

#include <atomic>
#include <memory>
#include <thread>

#include "QXTCViewerClock.h"

class IWinViewer;

class TTHControlConnection {
 public:
  TTHControlConnection(std::weak_ptr<IWinViewer> WinView, std::shared_ptr<corvane::platform::Clock> Clock);
  ~TTHControlConnection();  // stops and joins
  TTHControlConnection(const TTHControlConnection&) = delete;
  TTHControlConnection& operator=(const TTHControlConnection&) = delete;

  void StopExecution() { _Stop.store(true); }
  bool Finished() const { return _Finished.load(); }

 private:
  void Execute();
  std::weak_ptr<IWinViewer> _WinView;
  std::shared_ptr<corvane::platform::Clock> FClock;
  std::atomic<bool> _Stop{false};
  std::atomic<bool> _Finished{false};
  std::thread FThread;
};
