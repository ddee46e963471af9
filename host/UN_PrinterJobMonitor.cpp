#include "UN_PrinterJobMonitor.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "UN_Guard.h"
#include "UN_IdleWait.h"

namespace {

TPBJobStatus statusOf(ipp_jstate_t State) {
  switch (State) {
    case IPP_JSTATE_PENDING: return TPBJobStatus::jsNew;
    case IPP_JSTATE_HELD:
    case IPP_JSTATE_STOPPED: return TPBJobStatus::jsPaused;
    case IPP_JSTATE_PROCESSING: return TPBJobStatus::jsProcessing;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED: return TPBJobStatus::jsAborted;
    case IPP_JSTATE_COMPLETED: return TPBJobStatus::jsCompleted;
  }
  return TPBJobStatus::jsNone;
}

}  // namespace

bool RP_IsRemotePrinterName(const QString& PrinterName) {
  QString name = PrinterName;
  name.replace(QLatin1Char('_'), QLatin1Char(' '));
  return name.toUpper() == QLatin1String("CUSTOM REMOTE PRINTER");
}

TPBPrintersMonitor::TPBPrintersMonitor(TJobEvent OnJob, int PollMs, int MaxRetryMs)
    : onJob_(std::move(OnJob)),
      pollMs_(PollMs < 20 ? 20 : PollMs),
      maxRetryMs_(std::max(MaxRetryMs, pollMs_)),
      nextWaitMs_(pollMs_) {}

TPBPrintersMonitor::~TPBPrintersMonitor() { Deactivate(); }

void TPBPrintersMonitor::Activate() {
  if (thread_.Started()) return;
  stop_.Reset();
  thread_.Start(QStringLiteral("TPBPrintersMonitor.Run"), [this] { Run(); });
}

void TPBPrintersMonitor::Deactivate() {
  stop_.Stop();
  thread_.Release();
}

void TPBPrintersMonitor::Run() {
  UN_NameThisThread("PrintJobMonitor");
  int wait = pollMs_;
  for (;;) {
    // A handler's failure is logged and does not end the monitoring.
    bool answered = true;
    UN_Guard(QStringLiteral("TPBPrintersMonitor.Run"), [&] { answered = Poll(!following_.load()); });
    // Nobody answers (no scheduler on this computer): asked less and less often.
    wait = answered ? pollMs_ : std::min(wait * 2, maxRetryMs_);
    nextWaitMs_ = wait;
    if (stop_.WaitFor(std::chrono::milliseconds(wait))) break;
  }
  if (http_) httpClose(http_);
  http_ = nullptr;
}

bool TPBPrintersMonitor::Poll(bool Baseline) {
  // The monitor's own connection to the scheduler, made again after a failure.
  if (!http_) http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
  if (!http_) return false;
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(http_, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  if (n < 0) {
    // Not reached: nothing to report, and the jobs known so far stay known.
    httpClose(http_);
    http_ = nullptr;
    return false;
  }
  std::vector<TPBJobInformation> events;
  std::set<int> present;
  for (int i = 0; i < n; ++i) {
    const cups_job_t& j = jobs[i];
    present.insert(j.id);
    const TPBJobStatus now = statusOf(j.state);
    const auto known = jobs_.find(j.id);
    if (Baseline) {
      jobs_[j.id] = now;
      continue;
    }
    TPBJobInformation info;
    info.FPrinterName = QString::fromUtf8(j.dest ? j.dest : "");
    info.FJobID = j.id;
    if (known == jobs_.end()) {
      // A job seen for the first time is new, whatever it has done since.
      info.FStatus = TPBJobStatus::jsNew;
      events.push_back(info);
      if (now != TPBJobStatus::jsNew) {
        info.FStatus = now;
        events.push_back(info);
      }
      jobs_[j.id] = now;
    } else if (known->second != now) {
      info.FStatus = known->second == TPBJobStatus::jsPaused && now == TPBJobStatus::jsProcessing
                         ? TPBJobStatus::jsResumed
                         : now;
      known->second = now;
      events.push_back(info);
    }
  }
  cupsFreeJobs(n, jobs);
  following_ = true;
  std::erase_if(jobs_, [&](const auto& j) { return !present.count(j.first); });
  for (const TPBJobInformation& e : events)
    if (onJob_) onJob_(e);
  return true;
}
