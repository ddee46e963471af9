#include "UN_TTHShowUpdateBellButtonBadge.h"

#include "UN_GlobalFunctions.h"

TTHShowUpdateBellButtonBadge::TTHShowUpdateBellButtonBadge(std::weak_ptr<INotificationHost> MainForm,
                                                           TNotificationEnv Env)
    : TNotificationThread(std::move(Env)), _mainform(std::move(MainForm)) {}

TTHShowUpdateBellButtonBadge::~TTHShowUpdateBellButtonBadge() { StopAndJoin(); }

void TTHShowUpdateBellButtonBadge::Execute() {
  GF_WriteLog(QStringLiteral("[TTHShowUpdateBellButtonBadge.Begin] "));
  std::unique_ptr<INotificationStore> db;  // stays open between counts
  int64_t watch = SteadyMs();
  bool first = true;
  while (!isTerminated()) {
    SleepMs(kTickMs);
    if (isTerminated()) break;
    if (!first && SteadyMs() - watch < _sleepSecs.load()) continue;
    if (env_.GuiActive()) {
      if (env_.SessionReady() && (db || (db = env_.OpenStore()))) {
        try {
          const int n = db->CountNotViewedInvite();
          if (auto host = _mainform.lock()) host->ShowInvite(n);
        } catch (const std::exception& e) {
          GF_WriteLog(QStringLiteral("[TTHShowUpdateBellButtonBadge.Execute] EX ") + QString::fromUtf8(e.what()), true);
        }
        _sleepSecs.store(kPeriodMs);
      }
      first = false;
    }
    watch = SteadyMs();
  }
  db.reset();
  GF_WriteLog(QStringLiteral("[TTHShowUpdateBellButtonBadge.END] "));
}
