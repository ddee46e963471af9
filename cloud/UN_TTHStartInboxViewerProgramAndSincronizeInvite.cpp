#include "UN_TTHStartInboxViewerProgramAndSincronizeInvite.h"

#include <algorithm>

#include "UN_GlobalFunctions.h"
#include "UN_IdleWait.h"

TTHStartInboxViewerProgramAndSincronizeInvite::TTHStartInboxViewerProgramAndSincronizeInvite(TDeps Deps,
                                                                                             TNotificationEnv Env)
    : TNotificationThread(std::move(Env)), deps_(std::move(Deps)) {}

TTHStartInboxViewerProgramAndSincronizeInvite::~TTHStartInboxViewerProgramAndSincronizeInvite() { StopAndJoin(); }

void TTHStartInboxViewerProgramAndSincronizeInvite::Execute() {
  UN_NameThisThread("InboxKeeper");
  GF_WriteLog(QStringLiteral("[TTHStartInboxViewerProgramAndSincronizeInvite.Begin] "), true);
  int64_t watch = SteadyMs();
  bool first = true;
  while (!isTerminated()) {
    // A tick after the start, and while the desktop is not there; then the period after the
    // previous check.
    const int64_t due = first ? kTickMs : std::max<int64_t>(kTickMs, kPeriodMs - (SteadyMs() - watch));
    if (!WaitSteps(due, kTickMs)) break;
    if (!first && SteadyMs() - watch < kPeriodMs) continue;
    try {
      if (env_.GuiActive()) {
        if (env_.SessionReady()) {
          const bool running = deps_.ViewerRunning();
          if (running || !_allowStartInboxViewer.load()) {
            // A click while the viewer runs is served by the push: closing the viewer later
            // does not bring it back without a new click.
            if (running) _allowStartInboxViewer.store(false);
            if (_callmetorefreshlist.exchange(false)) {
              GF_WriteLog(QStringLiteral("[TTHStartInboxViewerProgramAndSincronizeInvite.Execute] refreshList "));
              deps_.SendInviteList();
            }
          } else {
            GF_WriteLog(QStringLiteral("[TTHStartInboxViewerProgramAndSincronizeInvite.Execute] startinboxViewer"));
            deps_.StartInboxViewer();
            _allowStartInboxViewer.store(false);
          }
        }
        first = false;
      }
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[TTHStartInboxViewerProgramAndSincronizeInvite.Execute] EX ") +
                      QString::fromUtf8(e.what()), true);
    }
    watch = SteadyMs();
  }
  GF_WriteLog(QStringLiteral("[TTHStartInboxViewerProgramAndSincronizeInvite.End] "));
}
