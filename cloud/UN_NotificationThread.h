#pragma once
// Common ground of the four notification threads: a worker thread of the kit, on the platform
// clock, with a stop that ends a wait at once (on a test's clock: after the current sleep
// step), the window
// operations they use (INotificationHost, held weakly), and the user-database access each
// thread opens for itself (INotificationStore).

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "Clock.h"
#include "UN_CustomTypes.h"
#include "UN_ThreadKit.h"

// What the threads use of the main window. Calls come from the threads: an implementation
// that touches widgets hands the work to the main thread without waiting for it.
class INotificationHost {
 public:
  virtual ~INotificationHost() = default;
  virtual void ShowInvite(int32_t numInvites) = 0;
  virtual bool GetAllowDownloadMarketingMessageList() = 0;
  virtual bool GetMorningMarketingMessage() = 0;
  virtual bool GetAfternoonMarketingMessage() = 0;
  virtual void SetMorningMarketingMessage(bool value) = 0;
  virtual void SetAfternoonMarketingMessage(bool value) = 0;
  virtual TDateTime GetDayCheckMarketingMessage() = 0;
  virtual void SetDayCheckMarketingMessage(TDateTime value) = 0;
  virtual bool ShowMarketingMessage() = 0;
  virtual void ShowMarketingMessageForm(const QString& url, bool modal) = 0;
};

// One thread's own connection to the user database.
class INotificationStore {
 public:
  virtual ~INotificationStore() = default;
  virtual int CountNotViewedInvite() = 0;
  virtual QString CheckMostUsageTypeControlOrHost() = 0;
  virtual QList<CT_PMarketingMessagesShown> GetAllMarketingMessage() = 0;
  virtual bool UpdateMarketingMessage(const QString& id) = 0;
};

// What the threads read of the program.
struct TNotificationEnv {
  std::shared_ptr<corvane::platform::Clock> Clock;
  std::function<bool()> GuiActive;        // an interactive desktop is there
  std::function<bool()> SessionReady;     // the user's folders and database are ready
  std::function<bool()> OperatorLoggedIn;
  // Opens a connection of the calling thread's own; null when it cannot be opened.
  std::function<std::unique_ptr<INotificationStore>()> OpenStore;
  // The program's: the system clock, GF_IsGuiActive, GV_UserInfoSet, GV_OperatorInfo and a
  // TDBUser on the user database opened without creating tables.
  static TNotificationEnv Program();
};

class TNotificationThread {
 public:
  explicit TNotificationThread(TNotificationEnv Env);
  virtual ~TNotificationThread();
  TNotificationThread(const TNotificationThread&) = delete;
  TNotificationThread& operator=(const TNotificationThread&) = delete;

  void Start();
  // Asks the body to end; a wait ends at once (on a test's clock after its current sleep step).
  void Stop() {
    stop_.store(true);
    stopSignal_.Stop();
  }
  bool isTerminated() const { return stop_.load(); }
  bool Finished() const { return thread_.Ended(); }
  // Waits up to TimeoutMs (real time) for the body to end; true when it has.
  bool Join(int TimeoutMs);

 protected:
  virtual void Execute() = 0;
  // Each derived destructor calls this first: the body must not outlive its object.
  void StopAndJoin();
  // Waits TotalMs of the clock (a test's clock in steps of StepMs); false as soon as a stop is
  // asked for.
  bool WaitSteps(int64_t TotalMs, int StepMs);
  int64_t SteadyMs() { return env_.Clock->steadyMs(); }
  void SleepMs(int ms) { env_.Clock->sleepMs(ms); }

  TNotificationEnv env_;

 private:
  std::atomic<bool> stop_{false};
  TStopSignal stopSignal_;
  TOwnedThread thread_;
};

// Local date and time of the clock's wall time.
TDateTime NT_LocalNow(corvane::platform::Clock& Clock);
