#pragma once
// The print-job monitor: follows the jobs of the printers of this computer through the CUPS
// scheduler (the one libcups is pointed at: CUPS_SERVER, else the system's) and reports each
// job's changes. Jobs that existed when it started are not reported. A scheduler that cannot be
// reached reports nothing; the monitor keeps asking, each time waiting twice as long as the
// time before (up to MaxRetryMs), and asks every PollMs again once it answers.
//
// While the scheduler answers, the monitor subscribes to its job events with the D-Bus notifier
// ("dbus://") and asks again only when the notifier's signal comes over the system bus (at most
// once per PollMs, however many come), or after SafetyPollMs without one. Only the signals of the
// scheduler's own notifiers (processes the scheduler started) reach the monitor: the same signals
// from anyone else on the bus are not sent to it at all. With no system bus, or a subscription
// the scheduler refuses, it asks every PollMs.

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "UN_ThreadKit.h"

class QEventLoop;
class TSchedulerEvents;

enum class TPBJobStatus { jsNone, jsNew, jsProcessing, jsPaused, jsResumed, jsAborted, jsCompleted, jsError };

struct TPBJobInformation {
  QString FPrinterName;
  int FJobID = 0;
  TPBJobStatus FStatus = TPBJobStatus::jsNone;
};

class TPBPrintersMonitor {
 public:
  using TJobEvent = std::function<void(const TPBJobInformation& Job)>;
  // OnJob runs on the monitor's own thread.
  explicit TPBPrintersMonitor(TJobEvent OnJob, int PollMs = 300, int MaxRetryMs = 30000, int SafetyPollMs = 30000);
  ~TPBPrintersMonitor();
  TPBPrintersMonitor(const TPBPrintersMonitor&) = delete;
  TPBPrintersMonitor& operator=(const TPBPrintersMonitor&) = delete;

  void Activate();
  // Stops and joins the monitor's thread; never from OnJob.
  void Deactivate();
  // The scheduler has answered once: jobs from now on are reported.
  bool Following() const { return following_.load(); }
  // The wait before the next question to the scheduler (milliseconds); while listening, the
  // longest one, cut short by the scheduler's events.
  int NextWaitMs() const { return nextWaitMs_.load(); }
  // The scheduler's job events come over the system bus: no question every PollMs.
  bool Listening() const { return listening_.load(); }
  // Questions asked to the scheduler so far, and how many of them an event of the scheduler woke.
  int Polls() const { return polls_.load(); }
  int EventPolls() const { return eventPolls_.load(); }

 private:
  void Run();
  // False when the scheduler could not be reached or refused the question.
  bool Poll(bool Baseline);
  enum class TWake { Stopped, Event, Time };
  // Waits on this thread's own event loop for an event of Events, Stop, or Ms.
  TWake WaitForEvent(TSchedulerEvents& Events, int Ms);

  const TJobEvent onJob_;
  const int pollMs_;
  const int maxRetryMs_;
  const int safetyPollMs_;
  std::atomic<int> nextWaitMs_;
  TStopSignal stop_;  // ends the wait between polls at once
  // The event loop of a wait for the scheduler's events, ended by Deactivate.
  std::mutex waitLock_;
  QEventLoop* waiting_ = nullptr;
  std::atomic<bool> listening_{false};
  std::atomic<int> polls_{0};
  std::atomic<int> eventPolls_{0};
  TOwnedThread thread_;
  // Job id -> last reported status (monitor thread only).
  std::map<int, TPBJobStatus> jobs_;
  std::atomic<bool> following_{false};
  struct _http_s* http_ = nullptr;
};

// The virtual printer's name as the system knows it, and whether a job's printer is it
// (CUPS queue names have no blanks: "_" stands for a blank; compared in upper case).
inline constexpr const char* kRemotePrinterQueue = "Custom_Remote_Printer";
bool RP_IsRemotePrinterName(const QString& PrinterName);
