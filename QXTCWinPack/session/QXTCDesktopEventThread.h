#pragma once
// The desktop-event queue: the input events of every controller, executed one at a time in
// arrival order on one worker.

#include <QString>

#include <functional>
#include <memory>

#include "QXTCSimpleThreadPool.h"

class IDesktopControl;

class TTDesktopEvent {
 public:
  // Runs one event on the worker; the input injection installs it.
  using TExecutor = std::function<void(const TEventRequest& Request)>;

  explicit TTDesktopEvent(std::weak_ptr<IDesktopControl> DeskControl);
  ~TTDesktopEvent();
  TTDesktopEvent(const TTDesktopEvent&) = delete;
  TTDesktopEvent& operator=(const TTDesktopEvent&) = delete;

  void DoEvent(const QString& cmdline, const QString& PeerId, bool IsJSON);
  // Must be set before the first DoEvent.
  void SetExecutor(TExecutor Executor) { FExecutor = std::move(Executor); }

 private:
  void DesktopEventWorker(TEventRequest& Request);

  std::weak_ptr<IDesktopControl> _DeskControl;
  TExecutor FExecutor;
  std::unique_ptr<TSimpleThreadPool> _FThreadPool;
};
