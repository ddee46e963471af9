/*
 * Provides the base on which the notification threads run and the environment that links them to
 * the program. Start runs the derived Execute on the owned thread, and WaitSteps gives it waits
 * that Stop can cut short. OpenStore opens a separate database connection per call, wrapped in an
 * adapter that disconnects when it is destroyed.
 */
#include "UN_NotificationThread.h"

#include <QDateTime>

#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_IdleWait.h"

namespace {
class TUserDBStore : public INotificationStore {
 public:
  // The pointer must not be null, since the methods and the destructor use it unchecked.
  explicit TUserDBStore(std::unique_ptr<TDBUser> db) : db_(std::move(db)) {}
  ~TUserDBStore() override { db_->Disconnect(); }
  int CountNotViewedInvite() override { return db_->CountNotViewedInvite(); }
  QString CheckMostUsageTypeControlOrHost() override { return db_->CheckMostUsageTypeControlOrHost(); }
  QList<CT_PMarketingMessagesShown> GetAllMarketingMessage() override { return db_->GetAllMarketingMessage(); }
  bool UpdateMarketingMessage(const QString& id) override { return db_->UpdateMarketingMessage(id); }

 private:
  std::unique_ptr<TDBUser> db_;
};
}  // namespace

TNotificationEnv TNotificationEnv::Program() {
  TNotificationEnv e;
  e.Clock = corvane::platform::systemClock();
  e.GuiActive = [] { return GF_IsGuiActive(); };
  e.SessionReady = [] { return GV_UserInfoSet.load(); };
  e.OperatorLoggedIn = [] { return !GV_OperatorInfo.get().sOperatorRole.isEmpty(); };
  e.OpenStore = []() -> std::unique_ptr<INotificationStore> {
    const QString path = GV_UserDBPath.get();
    if (path.isEmpty()) return nullptr;
    auto db = std::make_unique<TDBUser>(path);
    // ConnectDBNoCreate answers with a text that is empty on success, hence the negated test.
    if (!db->Usable() || !db->ConnectDBNoCreate().isEmpty()) return nullptr;
    return std::make_unique<TUserDBStore>(std::move(db));
  };
  return e;
}

TNotificationThread::TNotificationThread(TNotificationEnv Env) : env_(std::move(Env)) {
  // Replaces a missing clock, because the waits and time calls use it unchecked.
  if (!env_.Clock) env_.Clock = corvane::platform::systemClock();
}

TNotificationThread::~TNotificationThread() { StopAndJoin(); }

void TNotificationThread::Start() {
  if (thread_.Started()) return;
  thread_.Start(QStringLiteral("TNotificationThread.Execute"), [this] { Execute(); });
}

bool TNotificationThread::Join(int TimeoutMs) { return thread_.JoinFor(std::chrono::milliseconds(TimeoutMs)); }

void TNotificationThread::StopAndJoin() {
  Stop();
  thread_.Join();
}

bool TNotificationThread::WaitSteps(int64_t TotalMs, int StepMs) {
  // The flag is tested as well, so a stop that arrives just as the time runs out still gives
  // false.
  return !UN_WaitOnClock(*env_.Clock, stopSignal_, TotalMs, StepMs) && !isTerminated();
}

TDateTime NT_LocalNow(corvane::platform::Clock& Clock) {
  return DTF_FromQDateTime(QDateTime::fromMSecsSinceEpoch(Clock.utcMs()).toLocalTime());
}
