#include "UN_PrinterJobMonitor.h"

#include <cups/cups.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "UN_Guard.h"
#include "UN_IdleWait.h"

namespace {

// The scheduler's D-Bus notifier: its object, and the signals of the job events subscribed to.
// Signals are broadcast, and of the notifiers a scheduler runs (one for each subscription) only
// the one holding its lock file sends them: when another subscriber's notifier holds it without
// job events, none come and the safety poll is what finds the jobs.
// A notifier owns no bus name: its connection is known by its process, a child of the scheduler.
const QString kNotifierPath = QStringLiteral("/org/cups/cupsd/Notifier");
const QString kNotifierInterface = QStringLiteral("org.cups.cupsd.Notifier");
const char* const kJobSignals[] = {"JobCreated", "JobState", "JobCompleted", "JobStopped"};
const char* const kJobEvents[] = {"job-created", "job-state-changed", "job-completed", "job-stopped"};
// A subscription the monitor does not renew (it ended without cancelling) ends by itself.
constexpr int kLeaseSeconds = 600;

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

QByteArray procFile(uint Pid, const char* Name) {
  QFile f(QStringLiteral("/proc/%1/%2").arg(Pid).arg(QLatin1String(Name)));
  return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

// Whether process Pid is a child of the scheduler: its parent is a process of root named cupsd
// (no other user can start one, nor make a process of theirs its child).
bool childOfScheduler(uint Pid) {
  // "pid (comm) state ppid ...": the name may hold blanks and brackets, the fields after it not.
  const QByteArray stat = procFile(Pid, "stat");
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return false;
  const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
  bool ok = false;
  const uint parent = fields.size() > 1 ? fields[1].toUInt(&ok) : 0;
  if (!ok || parent <= 1) return false;
  if (procFile(parent, "comm").trimmed() != "cupsd") return false;
  for (const QByteArray& line : procFile(parent, "status").split('\n'))
    if (line.startsWith("Uid:")) return line.mid(4).simplified().split(' ').value(0) == "0";
  return false;
}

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

ipp_t* subscriptionRequest(ipp_op_t Op, int Id) {
  ipp_t* request = ippNewRequest(Op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  if (Id > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", Id);
  return request;
}

// Sends Request; the answer when the scheduler accepted it (the caller deletes it).
ipp_t* ask(http_t* Http, ipp_t* Request) {
  ipp_t* answer = cupsDoRequest(Http, Request, "/");
  if (answer && ippGetStatusCode(answer) > IPP_STATUS_OK_CONFLICTING) {
    ippDelete(answer);
    answer = nullptr;
  }
  return answer;
}

}  // namespace

// The monitor thread's subscription to the scheduler's job events through its D-Bus notifier,
// and its own connection to the system bus that the notifier's signals come on.
class TSchedulerEvents : public QObject {
  Q_OBJECT
 public:
  TSchedulerEvents() : busName_(QStringLiteral("PrintJobMonitor-") + QUuid::createUuid().toString(QUuid::Id128)) {}
  ~TSchedulerEvents() override {
    if (bus_) QDBusConnection::disconnectFromBus(busName_);
  }

  // Listening once the scheduler accepted the subscription and the bus is still there.
  bool Listening() const { return id_ > 0 && bus_ && bus_->isConnected(); }

  // Subscribes through Http, listening on the system bus first so that no signal is missed.
  bool Open(http_t* Http) {
    if (!Listen()) return false;
    ipp_t* request = subscriptionRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, 0);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr, "dbus://");
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", int(std::size(kJobEvents)),
                  nullptr, kJobEvents);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", kLeaseSeconds);
    ipp_t* answer = ask(Http, request);
    // A refused subscription is answered without an id.
    ipp_attribute_t* id =
        answer ? ippFindAttribute(answer, "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    id_ = id ? ippGetInteger(id, 0) : 0;
    if (id_ > 0) Granted(answer);
    ippDelete(answer);
    return id_ > 0;
  }

  // Renews the lease once half of it has gone; false when the scheduler refused (it no longer
  // knows the subscription), which is then forgotten.
  bool RenewIfDue(http_t* Http) {
    if (id_ <= 0 || std::chrono::steady_clock::now() < renewAt_) return true;
    ipp_t* request = subscriptionRequest(IPP_OP_RENEW_SUBSCRIPTION, id_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-lease-duration", kLeaseSeconds);
    ipp_t* answer = ask(Http, request);
    if (answer)
      Granted(answer);
    else
      id_ = 0;
    ippDelete(answer);
    return id_ > 0;
  }

  // Cancels the subscription through Http (when there is one to ask through).
  void Close(http_t* Http) {
    if (id_ > 0 && Http) ippDelete(ask(Http, subscriptionRequest(IPP_OP_CANCEL_SUBSCRIPTION, id_)));
    id_ = 0;
  }

  // Milliseconds until the lease is to be renewed.
  int UntilRenewalMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(renewAt_ - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  }

  // True (and cleared) when a signal came since the last look.
  bool TakeArrived() { return std::exchange(arrived_, false); }

 signals:
  void Arrived();

 private slots:
  void Notified() {
    arrived_ = true;
    emit Arrived();
  }
  // The bus's word that a name's owner changed: a connection that came or went.
  void OwnerChanged(const QString& Name, const QString& OldOwner, const QString& NewOwner) {
    if (!Name.startsWith(QLatin1Char(':'))) return;
    if (OldOwner.isEmpty() && !NewOwner.isEmpty()) {
      // A notifier connects to send its first signal, which may pass before its signals are
      // matched: its coming counts as an event.
      if (Follow(Name)) Notified();
    } else if (NewOwner.isEmpty() && notifiers_.erase(Name)) {
      Match(Name, false);
    }
  }

 private:
  // Only the signals of the scheduler's notifiers come to this connection (a match rule for each
  // notifier's connection): the bus drops anyone else's before they are sent here, so a flood
  // from another process costs this process nothing. The bus's own signal of the connections
  // that come and go is how a new notifier is found.
  bool Listen() {
    if (!bus_) {
      bus_.emplace(QDBusConnection::connectToBus(QDBusConnection::SystemBus, busName_));
      matched_ = bus_->isConnected() &&
                 bus_->connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                               SLOT(OwnerChanged(QString, QString, QString)));
      if (matched_) {
        const QDBusMessage names =
            bus_->call(QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("ListNames")));
        for (const QString& name : names.arguments().value(0).toStringList())
          if (name.startsWith(QLatin1Char(':'))) Follow(name);
      }
    }
    return matched_ && bus_->isConnected();
  }
  // Matches the job signals of connection Name when it is a notifier of the scheduler; true then.
  bool Follow(const QString& Name) {
    if (notifiers_.count(Name) || Name == bus_->baseService()) return false;
    const QDBusMessage pid = bus_->call(QDBusMessage::createMethodCall(
        kBusService, kBusPath, kBusService, QStringLiteral("GetConnectionUnixProcessID")) << Name);
    if (pid.type() != QDBusMessage::ReplyMessage || !childOfScheduler(pid.arguments().value(0).toUInt())) return false;
    notifiers_.insert(Name);
    Match(Name, true);
    return true;
  }
  void Match(const QString& Sender, bool On) {
    for (const char* name : kJobSignals) {
      if (On)
        bus_->connect(Sender, kNotifierPath, kNotifierInterface, QString::fromLatin1(name), this, SLOT(Notified()));
      else
        bus_->disconnect(Sender, kNotifierPath, kNotifierInterface, QString::fromLatin1(name), this, SLOT(Notified()));
    }
  }
  // The lease the scheduler granted (it may shorten the one asked for); renewed at its half.
  void Granted(ipp_t* Answer) {
    ipp_attribute_t* lease = ippFindAttribute(Answer, "notify-lease-duration", IPP_TAG_INTEGER);
    const int seconds = lease && ippGetInteger(lease, 0) > 0 ? ippGetInteger(lease, 0) : kLeaseSeconds;
    renewAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds) / 2;
  }

  const QString busName_;
  std::optional<QDBusConnection> bus_;
  bool matched_ = false;  // the bus's word of new connections comes to OwnerChanged
  std::set<QString> notifiers_;  // the connections of the scheduler's notifiers followed
  int id_ = 0;
  std::chrono::steady_clock::time_point renewAt_;
  bool arrived_ = false;
};

bool RP_IsRemotePrinterName(const QString& PrinterName) {
  QString name = PrinterName;
  name.replace(QLatin1Char('_'), QLatin1Char(' '));
  return name.toUpper() == QLatin1String("CUSTOM REMOTE PRINTER");
}

TPBPrintersMonitor::TPBPrintersMonitor(TJobEvent OnJob, int PollMs, int MaxRetryMs, int SafetyPollMs)
    : onJob_(std::move(OnJob)),
      pollMs_(PollMs < 20 ? 20 : PollMs),
      maxRetryMs_(std::max(MaxRetryMs, pollMs_)),
      safetyPollMs_(std::max(SafetyPollMs, pollMs_)),
      nextWaitMs_(pollMs_) {}

TPBPrintersMonitor::~TPBPrintersMonitor() { Deactivate(); }

void TPBPrintersMonitor::Activate() {
  if (thread_.Started()) return;
  stop_.Reset();
  thread_.Start(QStringLiteral("TPBPrintersMonitor.Run"), [this] { Run(); });
}

void TPBPrintersMonitor::Deactivate() {
  stop_.Stop();
  {
    std::lock_guard g(waitLock_);
    if (waiting_) QMetaObject::invokeMethod(waiting_, "quit", Qt::QueuedConnection);
  }
  thread_.Release();
}

void TPBPrintersMonitor::Run() {
  UN_NameThisThread("PrintJobMonitor");
  // A question the scheduler wants a password for is refused: nobody is asked for one here.
  cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                     nullptr);
  TSchedulerEvents events;
  // Subscribing is tried once each time the scheduler starts to answer.
  bool tried = false;
  int wait = pollMs_;
  TWake wake = TWake::Time;
  for (;;) {
    const auto asked = std::chrono::steady_clock::now();
    // A handler's failure is logged and does not end the monitoring.
    bool answered = true;
    UN_Guard(QStringLiteral("TPBPrintersMonitor.Run"), [&] {
      answered = Poll(!following_.load());
      if (!answered) {
        events.Close(nullptr);
        tried = false;
      } else if (!tried) {
        tried = true;
        events.Open(http_);
      } else if (!events.RenewIfDue(http_)) {
        tried = false;
      }
    });
    ++polls_;
    if (wake == TWake::Event) ++eventPolls_;
    // Nobody answers (no scheduler on this computer): asked less and less often.
    wait = answered ? pollMs_ : std::min(wait * 2, maxRetryMs_);
    if (answered && events.Listening()) {
      listening_ = true;
      nextWaitMs_ = safetyPollMs_;
      wake = WaitForEvent(events, std::min(safetyPollMs_, events.UntilRenewalMs()));
      if (wake == TWake::Stopped) break;
      // The scheduler is asked again at most once per PollMs, and that question answers every
      // signal that came meanwhile.
      if (wake == TWake::Event) {
        const auto gapEnd = asked + std::chrono::milliseconds(pollMs_);
        const auto now = std::chrono::steady_clock::now();
        if (now < gapEnd && stop_.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(gapEnd - now))) break;
        QCoreApplication::sendPostedEvents(&events);
        events.TakeArrived();
      }
      continue;
    }
    listening_ = false;
    nextWaitMs_ = wait;
    wake = TWake::Time;
    if (stop_.WaitFor(std::chrono::milliseconds(wait))) break;
  }
  listening_ = false;
  events.Close(http_);
  if (http_) httpClose(http_);
  http_ = nullptr;
}

TPBPrintersMonitor::TWake TPBPrintersMonitor::WaitForEvent(TSchedulerEvents& Events, int Ms) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&Events, &TSchedulerEvents::Arrived, &loop, &QEventLoop::quit);
  {
    std::lock_guard g(waitLock_);
    waiting_ = &loop;
  }
  // A signal that came while the scheduler was asked waits among the loop's events and ends the
  // wait at once.
  if (!stop_.Stopped()) {
    timer.start(Ms);
    loop.exec();
  }
  {
    std::lock_guard g(waitLock_);
    waiting_ = nullptr;
  }
  if (stop_.Stopped()) return TWake::Stopped;
  return Events.TakeArrived() ? TWake::Event : TWake::Time;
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

#include "UN_PrinterJobMonitor.moc"
