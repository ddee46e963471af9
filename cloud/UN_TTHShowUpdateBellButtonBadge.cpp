/*
 * Polls in 20 ms ticks until the desktop is active, the session ready and the database open, then
 * counts on a 10-second period. _sleepSecs starts at 0 and selects between the two speeds; the
 * loop raises it after the first attempt to count.
 */
#include "UN_TTHShowUpdateBellButtonBadge.h"

#include <algorithm>

#include "UN_GlobalFunctions.h"
#include "UN_IdleWait.h"

TTHShowUpdateBellButtonBadge::TTHShowUpdateBellButtonBadge(std::weak_ptr<INotificationHost> MainForm,
                                                           TNotificationEnv Env)
    : TNotificationThread(std::move(Env)), _mainform(std::move(MainForm)) {}

TTHShowUpdateBellButtonBadge::~TTHShowUpdateBellButtonBadge() { StopAndJoin(); }

void TTHShowUpdateBellButtonBadge::Execute() {
  UN_NameThisThread("BellBadge");
  GF_WriteLog(QStringLiteral("[TTHShowUpdateBellButtonBadge.Begin] "));
  std::unique_ptr<INotificationStore> db;  // stays open between counts
  int64_t watch = SteadyMs();
  bool first = true;
  while (!isTerminated()) {
    // A tick after the start, and while the desktop or the database is not ready; then the
    // period after the previous count.
    const int64_t due = first ? kTickMs : std::max<int64_t>(kTickMs, _sleepSecs.load() - (SteadyMs() - watch));
    if (!WaitSteps(due, kTickMs)) break;
    if (!first && SteadyMs() - watch < _sleepSecs.load()) continue;
    if (env_.GuiActive()) {
      // A failed opening leaves db null and the period as it was, so the next tick tries again.
      if (env_.SessionReady() && (db || (db = env_.OpenStore()))) {
        try {
          const int n = db->CountNotViewedInvite();
          if (auto host = _mainform.lock()) host->ShowInvite(n);
        } catch (const std::exception& e) {
          GF_WriteLog(QStringLiteral("[TTHShowUpdateBellButtonBadge.Execute] EX ") + QString::fromUtf8(e.what()), true);
        }
        // Set after a failed count too, so an error is retried after 10 seconds and not at every
        // tick.
        _sleepSecs.store(kPeriodMs);
      }
      first = false;
    }
    watch = SteadyMs();
  }
  db.reset();
  GF_WriteLog(QStringLiteral("[TTHShowUpdateBellButtonBadge.END] "));
}
