#pragma once
// The liveness watchdog of the host's controllers: every 5 seconds it probes each
// controller that has been silent for more than 5 seconds with "|ARUAL|", up to four times,
// and closes the call of a controller that stays silent after that. Only controllers of a
// version above 40703003 answer probes; older ones are left alone. Every message or desktop
// event of a controller counts as contact (PeerEvent). The owner starts and stops it.

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "Clock.h"
#include "QXTCInterfaces.h"
#include "UN_ThreadKit.h"

class TQXTCDesktopControl;

class TTHControlsAreConnected {
 public:
  static constexpr int kCheckEveryMs = 5000;
  static constexpr int kSilentSeconds = 5;
  static constexpr int kMaxProbes = 4;
  static constexpr int kMinVersion = 40703003;
  // Whether a controller of that version is asked whether it is there (it answers).
  static bool AsksWhetherThere(int FullVersionRemote) { return FullVersionRemote > kMinVersion; }

  TTHControlsAreConnected(std::weak_ptr<TQXTCDesktopControl> DesktopControl,
                          std::shared_ptr<corvane::platform::Clock> Clock);
  ~TTHControlsAreConnected();
  TTHControlsAreConnected(const TTHControlsAreConnected&) = delete;
  TTHControlsAreConnected& operator=(const TTHControlsAreConnected&) = delete;

  void Start();
  void Stop();
  // One pass over the controllers.
  void Execute();
  // The main window's part of OnPeerEvent: a message or desktop event is contact.
  void PeerEvent(const QString& id, TPerrEvent EventType);

 private:
  const std::weak_ptr<TQXTCDesktopControl> FDesktopControl;
  const std::shared_ptr<corvane::platform::Clock> FClock;
  std::mutex FLock;  // Start and Stop one at a time
  // Set by Stop: a pass under way asks no further controller (each question may wait seconds
  // for a channel that is not open).
  std::atomic<bool> FStopping{false};
  TPeriodicLoop FLoop;
};
