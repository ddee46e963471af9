// Remote printing between two processes over 127.0.0.1 through the real engine library, each a
// printing_peer with a machine root and an X display of its own, and a CUPS scheduler of the
// test's own whose virtual printer writes into the host's job folder: a document printed with
// lp on the host arrives at the controller as the same PDF file, the host's progress window
// opens and closes, and the controller's printer preview shows the page.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "CupsServer.h"
#include "PeerProcess.h"
#include "PrintingTestSupport.h"
#include "TempRoot.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_PrinterSettingsPanel.h"

namespace {

using namespace corvane::test;

bool startWithRoot(PeerProcess& p, const QString& root) {
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  QDir().mkpath(root);
  setenv("CORVANE_ROOT", root.toLocal8Bit().constData(), 1);
  const bool ok = p.start(PRINTING_PEER, std::vector<std::string>{ENGINE_PATH, PREVIEW_PROGRAM});
  setenv("CORVANE_ROOT", previous.constData(), 1);
  return ok;
}

// Waits up to Seconds for Condition.
bool WaitFor(const std::function<bool()>& Condition, int Seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

QString findFile(const QString& folder, const QString& name) {
  QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
  return it.hasNext() ? it.next() : QString();
}

}  // namespace

TEST(PrintingTwoProcesses, LpOnTheHostReachesTheControllersPreview) {
  ::signal(SIGPIPE, SIG_IGN);
  TempRoot root;
  CupsServer cups;
  if (!cups.skipReason().isEmpty()) GTEST_SKIP() << cups.skipReason().toStdString();
  const QString hostRoot = root.path() + "/host", controlRoot = root.path() + "/control";

  // Each side's signalling lines go to the other.
  std::unique_ptr<PeerProcess> hostP, ctlP;
  hostP = std::make_unique<PeerProcess>([&](const std::string& l) { ctlP->send(l); });
  ctlP = std::make_unique<PeerProcess>([&](const std::string& l) { hostP->send(l); });
  PeerProcess& host = *hostP;
  PeerProcess& ctl = *ctlP;
  ASSERT_TRUE(startWithRoot(host, hostRoot));
  ASSERT_TRUE(startWithRoot(ctl, controlRoot));
  std::string line, controlDisplay;
  ASSERT_TRUE(ctl.waitLine("DISPLAY", line, 60000));
  controlDisplay = line.substr(8);
  ctl.send("JOIN HOSTID");
  ASSERT_TRUE(ctl.waitLine("PEER", line, 60000));
  host.send("HOST CTRLID");
  ASSERT_TRUE(host.waitLine("PEER", line, 60000));
  host.send("SPOOL");
  ASSERT_TRUE(host.waitLine("SPOOLING", line, 10000));
  const QString spool = QString::fromUtf8(unhex(line.substr(9)));
  ASSERT_TRUE(spool.startsWith(hostRoot)) << spool.toStdString();
  ASSERT_TRUE(WaitFor([&] {
    host.send("PING");
    return host.waitLine("PING", line, 10000) && line == "PING 1";
  }, 90));

  // The virtual printer writes into the job folders of the host's root, this user's into the
  // one the host watches.
  BackendSettingsGuard guard;
  QString error;
  ASSERT_TRUE(RP_InstallRemotePrinter(QStringLiteral("/etc/cups"), QFileInfo(spool).absolutePath(), error))
      << error.toStdString();

  QTemporaryDir work;
  const QString document = work.filePath("two.pdf");
  {
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(smallPdf("Sent to the controller"));
  }
  // Through the scheduler's local socket, where the queue knows this user.
  QProcess lp;
  lp.start(QStringLiteral("/usr/bin/lp"),
           {"-h", cups.socket(), "-d", QString::fromLatin1(kRemotePrinterQueue), "-t", "Two", document});
  ASSERT_TRUE(lp.waitForFinished(60000));
  ASSERT_EQ(lp.exitCode(), 0) << lp.readAll().toStdString();

  // The host opens its progress window and offers the job.
  ASSERT_TRUE(host.waitLine("WINDOW", line, 60000)) << cups.errorLog().right(3000).toStdString();
  EXPECT_EQ(line, "WINDOW open " + hex(QStringLiteral("Creating document to print")));
  ASSERT_TRUE(host.waitLine("OFFERED", line, 30000));
  ASSERT_EQ(line.substr(0, 10), "OFFERED 1 ");
  const std::string jobMd5 = line.substr(10);

  // The controller has the same bytes under the file's id and opens them in the preview.
  ASSERT_TRUE(ctl.waitLine("SAVED", line, 60000));
  std::istringstream in(line.substr(6));
  std::string pathHex, savedMd5;
  in >> pathHex >> savedMd5;
  const QString saved = QString::fromUtf8(unhex(pathHex));
  EXPECT_EQ(savedMd5, jobMd5);
  EXPECT_TRUE(saved.startsWith(controlRoot + "/work/")) << saved.toStdString();
  EXPECT_TRUE(RP_IsPrintFileId(QFileInfo(saved).completeBaseName())) << saved.toStdString();
  ASSERT_TRUE(ctl.waitLine("PREVIEW", line, 10000));
  EXPECT_NE(line, "PREVIEW 0");

  // The host's window closes once the controller has the whole file.
  EXPECT_TRUE(WaitFor([&] { return host.waitLine("WINDOW", line, 1000) && line.rfind("WINDOW closed", 0) == 0; }, 60));

  // The preview shows the page on the controller's display.
  EXPECT_TRUE(WaitFor([&] {
    const QString log = findFile(controlRoot, "CorvanePrinterPreview.log");
    QFile f(log);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(("shown " + saved + " pages 1").toUtf8());
  }, 30));
  const QString shot = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/printing-preview-e2e.png");
  EXPECT_TRUE(WaitFor([&] { return screenShowsPage(QString::fromStdString(controlDisplay), shot); }, 30))
      << shot.toStdString();

  host.send("QUIT");
  ctl.send("QUIT");
  EXPECT_TRUE(ctl.stop(30000));
  EXPECT_TRUE(host.stop(30000));
}
