#pragma once
// The two threads of a render panel: the pointer-activity debounce (350 ms) and the
// frames-per-second count (1000 ms). The panel that starts them stops and joins them before
// it goes; they reach it only through IRenderPanel.

#include <atomic>
#include <memory>

#include "QXTCRenderPanelProxyInterface.h"
#include "QXTCViewerClock.h"
#include "UN_ThreadKit.h"

class TRenderPanelThread {
 public:
  TRenderPanelThread(IRenderPanel* pannel, std::shared_ptr<corvane::platform::Clock> Clock);
  virtual ~TRenderPanelThread();  // stops and joins
  TRenderPanelThread(const TRenderPanelThread&) = delete;
  TRenderPanelThread& operator=(const TRenderPanelThread&) = delete;

  void StopExecution() { _isRunning.store(false); }
  // False once the body has left its loop.
  bool IsRunning() const { return !FThread.Ended(); }
  void Join();

 protected:
  void Launch();
  virtual void Execute() = 0;
  // Failure lines go to the panel's log as errors.
  TGuardLog PanelLog();
  static bool EndsPanelThreads(ViewerStatus s);

  std::atomic<bool> _isRunning{true};
  IRenderPanel* _pannel;
  std::shared_ptr<corvane::platform::Clock> FClock;

 private:
  TOwnedThread FThread;  // joined by its owner, or by the kit when the owner goes on it
};

class TTHControlMouseMoving final : public TRenderPanelThread {
 public:
  TTHControlMouseMoving(IRenderPanel* pannel, std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock());
  ~TTHControlMouseMoving() override;
  // One debounce period's decision.
  static void Step(IRenderPanel* pannel);

 private:
  void Execute() override;
};

class TTHCalculateStats final : public TRenderPanelThread {
 public:
  TTHCalculateStats(IRenderPanel* pannel, std::shared_ptr<corvane::platform::Clock> Clock = DefaultViewerClock());
  ~TTHCalculateStats() override;
  // One statistics window's close: FPSFrame takes the count, the count starts again.
  static void Step(IRenderPanel* pannel);

 private:
  void Execute() override;
};
