/*
 * Waits a full period first, then opens the database for one cycle and hands it, with the
 * published list, to the choice. The choice walks the list in order, weighs the messages against
 * their validity dates and the stored display counters, and stops at the first one that is due.
 * Showing comes before counting there, so a showing that throws is not counted. An error inside
 * the choice is logged and ends that cycle, not the thread.
 */
#include "UN_TTHShowPromoNotifications.h"

#include <cmath>

#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_IdleWait.h"
#include "UN_RestThread.h"

TTHShowPromoNotifications::TTHShowPromoNotifications(std::weak_ptr<INotificationHost> MainForm, TNotificationEnv Env)
    : TNotificationThread(std::move(Env)), _MainForm(std::move(MainForm)) {}

// Joins here because Execute uses _MainForm, which is already destroyed when the base destructor
// runs.
TTHShowPromoNotifications::~TTHShowPromoNotifications() { StopAndJoin(); }

void TTHShowPromoNotifications::Execute() {
  UN_NameThisThread("PromoShow");
  GF_WriteLog(QStringLiteral("[TTHShowPromoNotifications.Execute] Start "));
  while (!isTerminated()) {
    if (!WaitSteps(kPeriodMs, kStepMs)) break;
    if (!env_.SessionReady()) continue;
    if (auto db = env_.OpenStore()) ShowMarketingMessageList(*db, GV_MarketingMessageList.get());
  }
  GF_WriteLog(QStringLiteral("[TTHShowPromoNotifications.Execute] Exit "));
}

QString TTHShowPromoNotifications::ShowMarketingMessageList(INotificationStore& Db,
                                                            const std::shared_ptr<TMarketingMessagesList>& List) {
  return UN_Attempt(
      [&]() -> QString {
        auto host = _MainForm.lock();
        if (!host || !host->ShowMarketingMessage() || !List) return {};
        const QList<CT_PMarketingMessagesShown> counters = Db.GetAllMarketingMessage();
        const bool op = env_.OperatorLoggedIn();
        const TDateTime now = NT_LocalNow(*env_.Clock);
        for (int32_t i = 0; i < List->Count(); ++i) {
          const TMarketingMessages& m = *List->Get(i);
          // A message for the other kind of user ends the walk for this cycle.
          if ((op && m.receiver_type == 0) || (!op && m.receiver_type == 1)) return {};
          if (m.event_code != QLatin1String("JOBS")) continue;
          if (now < m.dt_start_utc || now > m.dt_end_utc) continue;
          if (m.occurrences == 0) throw std::runtime_error("message without occurrences");
          const double period = m.dt_end_utc - m.dt_start_utc;
          // Spreads the showings over the validity in whole days: 30 days with 4 occurrences give
          // trunc(7.5) = 7 days between two showings. With more occurrences than days the quotient
          // would truncate to 0, so the interval is 1.
          const double interval = m.occurrences > period ? 1.0 : std::trunc(period / m.occurrences);
          bool due = true;
          // A message without a counter, or with a count of 0, is due at once.
          for (const CT_PMarketingMessagesShown& c : counters) {
            if (!c || c->id != m.id) continue;
            if (c->NumberTimesDisplayed >= m.occurrences)
              due = false;
            else if (c->NumberTimesDisplayed != 0)
              due = c->LastTimeShown + interval <= now;
            break;
          }
          if (!due) continue;
          host->ShowMarketingMessageForm(m.url, false);
          Db.UpdateMarketingMessage(m.id);
          return m.id;
        }
        return {};
      },
      [&](const std::exception& e) {
        GF_WriteLog(
            QStringLiteral("[TTHShowPromoNotifications.GetMarketingMessageList] error raised, with message : ") +
                QString::fromUtf8(e.what()),
            true);
        return QString();
      });
}
