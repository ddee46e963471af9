// The print-job monitor on a CUPS scheduler of the test's own and the scheduler's D-Bus notifier.
// Run twice: under tests/support/private-system-bus (the notifier, started by the scheduler,
// finds the private bus at the standard path), and with no system bus at all. The tests that
// need the other kind of run skip.

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <mutex>
#include <optional>
#include <vector>

#include "CupsServer.h"
#include "EventPump.h"
#include "UN_PrinterJobMonitor.h"

using namespace corvane::test;

namespace {

bool systemBusReachable() {
  const QString name = QStringLiteral("PrintingCupsBusProbe");
  const bool connected = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name).isConnected();
  QDBusConnection::disconnectFromBus(name);
  return connected;
}

const QString kQueue = QStringLiteral("Waiting");

// A queue that takes jobs but does not print them: each one waits until it is cancelled.
void addWaitingQueue() {
  QString out;
  ASSERT_EQ(runTool(QStringLiteral("/usr/sbin/lpadmin"), {"-p", kQueue, "-v", "ipp://127.0.0.1:9/ipp/print"}, &out), 0)
      << out.toStdString();
  ASSERT_EQ(runTool(QStringLiteral("/usr/sbin/cupsaccept"), {kQueue}, &out), 0) << out.toStdString();
}

// Prints a small text to the waiting queue; the job's id (0 when refused).
int submit() {
  QTemporaryDir dir;
  QFile f(dir.filePath("page.txt"));
  if (!f.open(QIODevice::WriteOnly) || f.write("a page\n") != 7) return 0;
  f.close();
  QString out;
  if (runTool(QStringLiteral("/usr/bin/lp"), {"-d", kQueue, f.fileName()}, &out) != 0) return 0;
  const auto m = QRegularExpression(QStringLiteral("request id is \\S+-(\\d+)")).match(out);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

bool cancelJob(int Id) { return runTool(QStringLiteral("/usr/bin/cancel"), {QString::number(Id)}) == 0; }

// The scheduler's subscriptions, whoever made them.
int subscriptionCount() {
  ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  int n = 0;
  for (ipp_attribute_t* a = answer ? ippFirstAttribute(answer) : nullptr; a; a = ippNextAttribute(answer))
    if (ippGetName(a) && std::string_view(ippGetName(a)) == "notify-subscription-id") ++n;
  ippDelete(answer);
  return n;
}

struct JobEvents {
  std::mutex lock;
  std::vector<TPBJobInformation> seen;
  TPBPrintersMonitor::TJobEvent handler() {
    return [this](const TPBJobInformation& j) {
      std::lock_guard g(lock);
      seen.push_back(j);
    };
  }
  bool has(int Id, TPBJobStatus Status) {
    std::lock_guard g(lock);
    for (const auto& e : seen)
      if (e.FJobID == Id && e.FStatus == Status && e.FPrinterName == kQueue) return true;
    return false;
  }
};

}  // namespace

// The notifier's signal wakes the monitor: a new job and its cancelling are reported, each
// question to the scheduler after the subscription came from an event (none at the poll
// interval), and Deactivate ends the long wait at once and cancels the subscription.
TEST(PrintingCupsBus, TheSchedulersEventsOverTheSystemBusWakeTheMonitor) {
  if (!systemBusReachable()) GTEST_SKIP() << "no system bus (run under tests/support/private-system-bus)";
  CupsServer cups;
  if (!cups.skipReason().isEmpty()) GTEST_SKIP() << cups.skipReason().toStdString();
  addWaitingQueue();
  const int before = submit();
  ASSERT_GT(before, 0);

  JobEvents events;
  TPBPrintersMonitor monitor(events.handler(), 20, 20);
  monitor.Activate();
  ASSERT_TRUE(pumpUntil([&] { return monitor.Listening(); })) << cups.errorLog().right(3000).toStdString();
  EXPECT_EQ(monitor.NextWaitMs(), 30000);
  EXPECT_EQ(subscriptionCount(), 1);
  const int polls = monitor.Polls();
  const int eventPolls = monitor.EventPolls();

  const int job = submit();
  ASSERT_GT(job, 0);
  EXPECT_TRUE(pumpUntil([&] { return events.has(job, TPBJobStatus::jsNew); }))
      << cups.errorLog().right(3000).toStdString();
  ASSERT_TRUE(cancelJob(job));
  EXPECT_TRUE(pumpUntil([&] { return events.has(job, TPBJobStatus::jsAborted); }));
  EXPECT_GT(monitor.EventPolls(), eventPolls);
  EXPECT_EQ(monitor.Polls() - polls, monitor.EventPolls() - eventPolls);
  EXPECT_TRUE(monitor.Listening());
  // A job that was there before the monitor started is not reported as new.
  EXPECT_FALSE(events.has(before, TPBJobStatus::jsNew));

  QElapsedTimer t;
  t.start();
  monitor.Deactivate();
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_FALSE(monitor.Listening());
  EXPECT_EQ(subscriptionCount(), 0);
}

// Anyone on the system bus can send the notifier's job signals: a flood of large ones from
// another process reaches the monitor not at all (no question to the scheduler), and the
// scheduler's next job is reported at once (long before the safety poll).
TEST(PrintingCupsBus, AFloodOfJobSignalsFromAnotherProcessCostsNothingAndTheNextJobIsSeenAtOnce) {
  if (!systemBusReachable()) GTEST_SKIP() << "no system bus (run under tests/support/private-system-bus)";
  CupsServer cups;
  if (!cups.skipReason().isEmpty()) GTEST_SKIP() << cups.skipReason().toStdString();
  addWaitingQueue();
  JobEvents events;
  TPBPrintersMonitor monitor(events.handler(), 20, 20, 120000);
  monitor.Activate();
  ASSERT_TRUE(pumpUntil([&] { return monitor.Listening(); })) << cups.errorLog().right(3000).toStdString();
  const int polls = monitor.Polls();

  QString out;
  ASSERT_EQ(runTool(QStringLiteral(BUS_FLOOD), {"400", "60000"}, &out), 0) << out.toStdString();
  EXPECT_EQ(monitor.Polls(), polls);

  const int job = submit();
  ASSERT_GT(job, 0);
  EXPECT_TRUE(pumpUntil([&] { return events.has(job, TPBJobStatus::jsNew); }, 20000))
      << cups.errorLog().right(3000).toStdString();
  EXPECT_GT(monitor.EventPolls(), 0);
  EXPECT_TRUE(monitor.Listening());
  monitor.Deactivate();
}

// A scheduler that goes away while the monitor listens is found by the safety poll: the
// monitor backs off as before, and listens again once a scheduler answers at that address.
TEST(PrintingCupsBus, ASchedulerThatGoesAwayIsAskedLessOftenAndListenedToAgainWhenBack) {
  if (!systemBusReachable()) GTEST_SKIP() << "no system bus (run under tests/support/private-system-bus)";
  ServerVariableGuard restore;
  std::optional<CupsServer> cups(std::in_place);
  if (!cups->skipReason().isEmpty()) GTEST_SKIP() << cups->skipReason().toStdString();
  const int port = cups->port();
  TPBPrintersMonitor monitor(nullptr, 20, 80, 100);
  monitor.Activate();
  ASSERT_TRUE(pumpUntil([&] { return monitor.Listening(); }));
  const QByteArray server = qgetenv("CUPS_SERVER");
  cups.reset();
  // The monitor keeps asking at that address.
  qputenv("CUPS_SERVER", server);
  EXPECT_TRUE(pumpUntil([&] { return !monitor.Listening() && monitor.NextWaitMs() == 80; }));
  cups.emplace(port);
  ASSERT_TRUE(cups->skipReason().isEmpty()) << cups->skipReason().toStdString();
  EXPECT_TRUE(pumpUntil([&] { return monitor.Listening() && monitor.NextWaitMs() == 100; }));
  monitor.Deactivate();
}

// Where the events cannot come over the bus, the monitor asks at its poll interval and still
// reports the jobs.
TEST(PrintingCupsBus, WithoutTheNotifierTheMonitorAsksAtItsPollInterval) {
  struct Case {
    const char* name;
    bool withBus;
    QByteArray limits;
  };
  const Case cases[] = {
      {"no system bus", false, {}},
      {"subscription refused", true,
       "  <Limit Create-Printer-Subscriptions>\n    Require user corvane-nobody\n  </Limit>\n"},
  };
  const bool bus = systemBusReachable();
  bool ran = false;
  for (const Case& c : cases) {
    if (c.withBus != bus) continue;
    SCOPED_TRACE(c.name);
    CupsServer cups(0, c.limits);
    if (!cups.skipReason().isEmpty()) GTEST_SKIP() << cups.skipReason().toStdString();
    addWaitingQueue();
    ran = true;
    JobEvents events;
    TPBPrintersMonitor monitor(events.handler(), 20);
    monitor.Activate();
    ASSERT_TRUE(pumpUntil([&] { return monitor.Following(); }));
    const int job = submit();
    ASSERT_GT(job, 0);
    EXPECT_TRUE(pumpUntil([&] { return events.has(job, TPBJobStatus::jsNew); }));
    const int polls = monitor.Polls();
    EXPECT_TRUE(pumpUntil([&] { return monitor.Polls() >= polls + 3; }));
    EXPECT_FALSE(monitor.Listening()) << cups.errorLog().right(3000).toStdString();
    EXPECT_EQ(monitor.NextWaitMs(), 20);
    EXPECT_EQ(monitor.EventPolls(), 0);
    EXPECT_EQ(subscriptionCount(), 0);
    monitor.Deactivate();
  }
  if (!ran) GTEST_SKIP() << "no case for this kind of run";
}
