// The virtual printer through a real CUPS scheduler of the test's own: a document printed with
// lp to the queue that the settings page installs becomes a PDF file in the job folder of the
// user who printed it; the host side sends it to the controller unchanged with its progress
// window open; the job monitor follows the job; the controller side saves it and the printer
// preview program shows its first page (a screenshot of the display is kept in the build folder).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

#include <mutex>
#include <vector>

#include "CupsServer.h"
#include "MachineRoot.h"
#include "PrintSpool.h"
#include "PrintingTestSupport.h"
#include "Processes.h"
#include "TempRoot.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_PrinterSettingsPanel.h"
#include "XvfbServer.h"

using namespace corvane::test;
namespace pf = corvane::platform;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString binDir() { return qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/bin/"); }

}  // namespace

// No scheduler at first: the monitor asks less and less often, up to its longest wait; a
// scheduler that comes up at that address is followed, and asked at the poll interval again.
TEST(PrintingWithCups, TheMonitorAsksLessOftenWhileNoSchedulerAnswersAndFollowsOneThatComesUp) {
  const int port = [] {
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? int(s.serverPort()) : 0;
  }();
  ASSERT_NE(port, 0);
  ServerVariableGuard restore;
  qputenv("CUPS_SERVER", "127.0.0.1:" + QByteArray::number(port));
  TPBPrintersMonitor monitor(nullptr, 20, 160);
  monitor.Activate();
  ASSERT_TRUE(waitPumping([&] { return monitor.NextWaitMs() == 160; }));
  EXPECT_FALSE(monitor.Following());

  CupsServer cups(port);
  if (!cups.skipReason().isEmpty()) GTEST_SKIP() << cups.skipReason().toStdString();
  ASSERT_TRUE(waitPumping([&] { return monitor.Following() && monitor.NextWaitMs() == 20; }));
  monitor.Deactivate();
}

TEST(PrintingWithCups, LpToTheVirtualPrinterReachesTheControllerAndThePreview) {
  TempRoot root;
  CupsServer cups;
  if (!cups.skipReason().isEmpty()) GTEST_SKIP() << cups.skipReason().toStdString();
  XvfbServer x;
  ASSERT_TRUE(x.ok());

  // Not installed on a scheduler without the queue; installed once the page's install ran.
  TPrinterSettingsPanel panel;
  EXPECT_EQ(panel.MessageLabel()->text(), QStringLiteral("The Remote printer is not installed"));
  // The queue as an earlier version added it, which took a job under any name a request gave:
  // to be installed again.
  QStringList earlier = RP_LpadminArguments();
  if (const qsizetype policy = earlier.indexOf(QStringLiteral("-o")); policy >= 0) earlier.remove(policy, 2);
  QString added;
  ASSERT_EQ(runTool(QStringLiteral("/usr/sbin/lpadmin"), earlier, &added), 0) << added.toStdString();
  EXPECT_EQ(TPrinterSettingsPanel().MessageLabel()->text(), QStringLiteral("The Remote printer should be updated"));
  BackendSettingsGuard guard;
  // The page's button: the backend's settings, then lpadmin without blocking the window.
  panel.InstallButton()->click();
  EXPECT_TRUE(panel.Installing());
  ASSERT_TRUE(waitPumping([&] { return !panel.Installing(); }));
  EXPECT_EQ(panel.MessageLabel()->text(), QStringLiteral("The Remote printer is installed"));

  // The job monitor on the scheduler.
  std::mutex lock;
  std::vector<TPBJobInformation> events;
  TPBPrintersMonitor monitor([&](const TPBJobInformation& j) {
    std::lock_guard g(lock);
    events.push_back(j);
  }, 100);
  monitor.Activate();
  ASSERT_TRUE(waitPumping([&] { return monitor.Following(); }));

  // The host: one controller with file sharing; the jobs of this user's job folder handed over.
  RecordingPrintLinks host;
  host.controllers = {{QStringLiteral("111111111"), true}};
  TRemotePrinting hostPrinting(host.links());
  pf::PrintSpoolWatcher spool(RP_OwnJobFolder(), [&](const QString& path) {
    QMetaObject::invokeMethod(qApp, [&, path] { hostPrinting.PrintJob(path); }, Qt::QueuedConnection);
  }, 50, pf::PrintSpoolWatcher::FolderKind::Given);
  ASSERT_TRUE(spool.start());

  QTemporaryDir work;
  const QString document = work.filePath("small.pdf");
  {
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(smallPdf("Printed remotely"));
  }
  // Through the scheduler's local socket, where the queue knows this user.
  QString out;
  ASSERT_EQ(runTool(QStringLiteral("/usr/bin/lp"), {"-h", cups.socket(), "-d", QString::fromLatin1(kRemotePrinterQueue),
                                                    "-t", "Small document", document}, &out), 0)
      << out.toStdString();

  ASSERT_TRUE(waitPumping([&] { return host.sentCount() == 1; })) << cups.errorLog().right(3000).toStdString();
  const QByteArray sent = host.sent[0].bytes;
  EXPECT_EQ(host.sent[0].control, QStringLiteral("111111111"));
  EXPECT_TRUE(sent.startsWith("%PDF-"));
  ASSERT_TRUE(hostPrinting.Window() && hostPrinting.Window()->isVisible());
  EXPECT_EQ(hostPrinting.Window()->Message(), QStringLiteral("Creating document to print"));

  // The monitor saw the job come and complete on the virtual printer.
  EXPECT_TRUE(waitPumping([&] {
    std::lock_guard g(lock);
    bool fresh = false, done = false;
    for (const auto& e : events) {
      if (!RP_IsRemotePrinterName(e.FPrinterName)) continue;
      fresh |= e.FStatus == TPBJobStatus::jsNew;
      done |= e.FStatus == TPBJobStatus::jsCompleted;
    }
    return fresh && done;
  }));
  monitor.Deactivate();

  // The session pulls the document chunk by chunk and reports; the last report closes the window.
  hostPrinting.SendingProgress(TFileToPrintStatus::Sending, 100, 1, 1);
  EXPECT_EQ(hostPrinting.Window()->Message(), QStringLiteral("Sending document to print 100%  1/1"));
  hostPrinting.SendingProgress(TFileToPrintStatus::Complete, 0, 0, 0);
  EXPECT_TRUE(waitPumping([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !hostPrinting.Window();
  }));

  // The controller: saved byte for byte and opened in the real printer preview.
  RecordingPrintLinks controller;
  controller.receiveFolder = work.filePath("received");
  TRemotePrintingLinks links = controller.links();
  qint64 previewPid = 0;
  links.StartPreview = [&](const TPreviewArguments& a) -> uint32_t {
    pf::LaunchOptions o;
    o.program = binDir() + QStringLiteral("CorvanePrinterPreview");
    o.arguments = a.Args;
    o.display = x.display();
    o.environment << QStringLiteral("QT_QPA_PLATFORM=xcb");
    o.jobName = QStringLiteral("CorvanePrintingTest");
    return pf::startProcess(o, &previewPid) ? uint32_t(previewPid) : 0;
  };
  TRemotePrinting controllerPrinting(std::move(links));
  const QString saved =
      controllerPrinting.ReceiveFile(QStringLiteral("k20261213101112131"), "Small document", TFileToPrintStatus::Complete, sent);
  ASSERT_FALSE(saved.isEmpty());
  EXPECT_EQ(readAll(saved), sent);
  ASSERT_GT(previewPid, 0);

  const QString previewLog = pf::joinPath(pf::logDir(), QStringLiteral("CorvanePrinterPreview.log"));
  EXPECT_TRUE(waitPumping([&] {
    return QString::fromUtf8(readAll(previewLog)).contains(QStringLiteral("[PrinterPreview] shown ") + saved +
                                                           QStringLiteral(" pages 1"));
  }, 30000)) << QString::fromUtf8(readAll(previewLog)).toStdString();

  // A screenshot of the display: the page is drawn (white paper with dark text on it).
  const QString shot = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/printing-preview.png");
  EXPECT_TRUE(waitPumping([&] { return screenShowsPage(x.display(), shot); }, 30000)) << shot.toStdString();

  pf::terminateProcess(previewPid);
  int code = 0;
  pf::waitForChild(previewPid, 10000, &code);
  spool.stop();
}
