/*
 * Finds controllers that have gone silent and ends their calls. A periodic loop runs Execute,
 * which compares each controller's last contact with the clock and either probes or closes, while
 * PeerEvent, fed by arriving messages, resets the time and the probe count that Execute reads. The
 * desktop control is held weakly, so both do nothing once it has gone.
 */
#include "QXTCControlsWatchdog.h"

#include <QDateTime>

#include "QXTCDesktopControl.h"
#include "UN_DateTimeFunctions.h"

namespace {

TDateTime ClockNow(corvane::platform::Clock& clock) {
  return DTF_FromQDateTime(QDateTime::fromMSecsSinceEpoch(clock.utcMs()));
}

}  // namespace

TTHControlsAreConnected::TTHControlsAreConnected(std::weak_ptr<TQXTCDesktopControl> DesktopControl,
                                                 std::shared_ptr<corvane::platform::Clock> Clock)
    : FDesktopControl(std::move(DesktopControl)),
      FClock(Clock ? std::move(Clock) : corvane::platform::systemClock()),
      FLoop(QStringLiteral("TTHControlsAreConnected.Execute"), [this](const QString& Line) {
        if (const auto dc = FDesktopControl.lock()) dc->WriteLog(Line, true, false);
      }) {}

TTHControlsAreConnected::~TTHControlsAreConnected() { Stop(); }

void TTHControlsAreConnected::Start() {
  std::lock_guard lock(FLock);
  // A second Start leaves the running loop alone. The stop flag is cleared before the loop starts,
  // or the first pass would skip its controllers.
  if (FLoop.Running()) return;
  FStopping = false;
  // The interval is real time; the pass reads the component's clock.
  FLoop.Start(
      std::chrono::milliseconds(kCheckEveryMs),
      [this] {
        Execute();
        return true;
      },
      false);
}

void TTHControlsAreConnected::Stop() {
  // Set before taking the lock and stopping the loop, so a pass under way sees it at its next
  // controller.
  FStopping = true;
  std::lock_guard lock(FLock);
  FLoop.Stop();
}

void TTHControlsAreConnected::Execute() {
  const auto dc = FDesktopControl.lock();
  if (!dc) return;
  // A snapshot, so closing a call may change the registry during the walk.
  const auto controls = dc->GetControls().ToArray();
  const QDateTime now = DTF_ToQDateTime(ClockNow(*FClock));
  for (auto it = controls.rbegin(); it != controls.rend() && !FStopping.load(); ++it) {
    const auto& c = *it;
    if (!AsksWhetherThere(c->GetFullVersionRemote())) continue;
    const QDateTime last = DTF_ToQDateTime(c->GetLastContactDateTime());
    // secsTo drops fractions: 5.9 seconds of silence count as 5 and are left alone, 6 are not.
    if (last.secsTo(now) <= kSilentSeconds) continue;
    // Counts 0 to 3 send a probe, and a count of 4 closes the call. With passes 5 seconds apart, a
    // controller first probed at 6 seconds of silence is probed again at about 11, 16 and 21 and
    // closed at about 26.
    if (c->GetAttemptToContact() < kMaxProbes) {
      dc->SendContactToControl(c->GetIdRemote());
      c->SetAttemptToContact(c->GetAttemptToContact() + 1);
    } else {
      dc->WriteLog(QStringLiteral("[TTHControlsAreConnected.Execute] Connection closed because control is unreliable"),
                   false, true);
      dc->ReqCloseCall(c->GetIdRemote());
    }
  }
}

void TTHControlsAreConnected::PeerEvent(const QString& id, TPerrEvent EventType) {
  if (EventType != TPerrEvent::TPE_Msg && EventType != TPerrEvent::TPE_DeskEvent) return;
  const auto dc = FDesktopControl.lock();
  if (!dc) return;
  const TDateTime now = ClockNow(*FClock);
  // An id that is no controller is ignored. The count is reset together with the time, or old
  // probes would shorten the next silence.
  dc->GetControls().WithControl(id, [now](const TControlRef& c) {
    c->SetLastContactDateTime(now);
    c->SetAttemptToContact(0);
  });
}
