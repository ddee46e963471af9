/*
 * Fetches the promotion list in the background, once for the morning and once for the afternoon.
 * After each wait, Execute goes on only if the session is ready, the form still exists and allows
 * downloads, and the usage flag is set. The form's flag for the current half-day then decides
 * whether GetMarketingMessageList runs, which publishes the result in GV_MarketingMessageList.
 */
#include "UN_TTHGetPromoNotifications.h"

#include <QDateTime>
#include <cmath>

#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_IdleWait.h"
#include "UN_NetFunctions.h"
#include "UN_RestFunction2_0.h"
#include "UN_RestThread.h"

std::atomic<bool> GV_bMostUsageControl{false};

namespace {
int hourOf(TDateTime t) { return DTF_ToQDateTime(t).time().hour(); }
}  // namespace

TTHGetPromoNotifications::TDeps TTHGetPromoNotifications::TDeps::Program(const QString& ContentServer,
                                                                         const QString& VersionText) {
  TDeps d;
  d.ContentServerResponds = [ContentServer] {
    return NF_IsConnToInternetAndSiteRespond(QStringLiteral("https://") + ContentServer + QStringLiteral("/"));
  };
  // An empty optional means the request failed, which keeps it distinct from a successful reply.
  d.Download = [VersionText](bool op) -> std::optional<std::shared_ptr<TMarketingMessagesList>> {
    TRestFunctions2_0 rf;
    if (!rf.GetAllMarketingMessage(VersionText, op ? 1 : 0)) return std::nullopt;
    return rf.MarketingMessageList();
  };
  return d;
}

TTHGetPromoNotifications::TTHGetPromoNotifications(std::weak_ptr<INotificationHost> MainForm, TDeps Deps,
                                                   TNotificationEnv Env)
    : TNotificationThread(std::move(Env)), _mainForm(std::move(MainForm)), deps_(std::move(Deps)) {}

// Joins here, not in a base destructor, because Execute uses _mainForm and deps_, which are
// destroyed before the base part.
TTHGetPromoNotifications::~TTHGetPromoNotifications() { StopAndJoin(); }

void TTHGetPromoNotifications::Execute() {
  UN_NameThisThread("PromoGet");
  GF_WriteLog(QStringLiteral("[TTHGetPromoNotifications.Execute] Start "));
  bool usageRead = false;
  while (!isTerminated()) {
    // Waiting comes first so that every continue below still pauses before the next pass.
    if (!WaitSteps(kPeriodMs, kStepMs)) break;
    if (!env_.SessionReady()) continue;
    // Read once; while the store cannot be opened, the next pass tries again.
    if (!usageRead) {
      if (auto db = env_.OpenStore()) {
        GV_bMostUsageControl.store(db->CheckMostUsageTypeControlOrHost() == QLatin1String("C"));
        usageRead = true;
      }
    }
    auto host = _mainForm.lock();
    if (!host || !GV_bMostUsageControl.load() || !host->GetAllowDownloadMarketingMessageList()) continue;
    const int hour = hourOf(NT_LocalNow(*env_.Clock));
    if (hour < 12 ? !host->GetMorningMarketingMessage() : !host->GetAfternoonMarketingMessage())
      GetMarketingMessageList();
  }
  GF_WriteLog(QStringLiteral("[TTHGetPromoNotifications.Execute]: end"));
}

void TTHGetPromoNotifications::GetMarketingMessageList() {
  GF_WriteLog(QStringLiteral("[TTHGetPromoNotifications.GetMarketingMessageList] START "));
  return UN_Attempt(
      [&] {
        auto host = _mainForm.lock();
        if (!host) return;
        const TDateTime now = NT_LocalNow(*env_.Clock);
        // The flag is set before the server check, so a failed attempt is not repeated while it
        // stays set. Hour 11 counts as morning, hour 12 as afternoon.
        if (hourOf(now) < 12)
          host->SetMorningMarketingMessage(true);
        else
          host->SetAfternoonMarketingMessage(true);
        if (!deps_.ContentServerResponds()) return;
        GF_WriteLog(QStringLiteral(
            "[TTHGetPromoNotifications.GetMarketingMessageList] inside NF_IsConnToInternetAndSiteRespond "));
        // Dropping the fraction leaves midnight: 45000.75 (18:00) becomes 45000. The stored day
        // only moves forward.
        const TDateTime today = std::floor(now);
        if (host->GetDayCheckMarketingMessage() < today) host->SetDayCheckMarketingMessage(today);
        // On failure the previous list stays in place.
        if (auto list = deps_.Download(env_.OperatorLoggedIn())) GV_MarketingMessageList.set(*list);
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[TTHGetPromoNotifications.GetMarketingMessageList] error raised, with message : ") +
                    QString::fromUtf8(e.what()));
      });
}
