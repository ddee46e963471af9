// Remote printing end to end: the time from lp to the virtual printer on the host until the
// document is saved at the controller, for a 1 MB and a 20 MB PDF. Two printing_peer processes
// over 127.0.0.1 through the real engine library and a CUPS scheduler of its own (root only,
// as the virtual printer's backend needs). Prints one line per size:
//   <input bytes> <job bytes> <lp to offered ms> <lp to saved ms>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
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

using namespace corvane::test;

namespace {

bool startWithRoot(PeerProcess& p, const QString& root) {
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  QDir().mkpath(root);
  setenv("CORVANE_ROOT", root.toLocal8Bit().constData(), 1);
  // The controller's preview is not part of the figure: a program that ends at once stands in.
  const bool ok = p.start(PRINTING_PEER, std::vector<std::string>{ENGINE_PATH, "/bin/true"});
  setenv("CORVANE_ROOT", previous.constData(), 1);
  return ok;
}

int fail(const char* what) {
  std::fprintf(stderr, "bench_printing: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 1);
  TempRoot root;
  CupsServer cups;
  if (!cups.skipReason().isEmpty()) {
    std::printf("skipped: %s\n", qPrintable(cups.skipReason()));
    return 0;
  }
  std::unique_ptr<PeerProcess> hostP, ctlP;
  hostP = std::make_unique<PeerProcess>([&](const std::string& l) { ctlP->send(l); });
  ctlP = std::make_unique<PeerProcess>([&](const std::string& l) { hostP->send(l); });
  PeerProcess& host = *hostP;
  PeerProcess& ctl = *ctlP;
  if (!startWithRoot(host, root.path() + "/host") || !startWithRoot(ctl, root.path() + "/control"))
    return fail("peers did not start");
  std::string line;
  ctl.send("JOIN HOSTID");
  host.send("HOST CTRLID");
  if (!ctl.waitLine("PEER", line, 60000) || !host.waitLine("PEER", line, 60000)) return fail("no peers");
  host.send("SPOOL");
  if (!host.waitLine("SPOOLING", line, 10000)) return fail("no spool folder");
  const QString spool = QString::fromUtf8(unhex(line.substr(9)));
  bool linked = false;
  for (int i = 0; i < 300 && !linked; ++i) {
    host.send("PING");
    linked = host.waitLine("PING", line, 10000) && line == "PING 1";
    if (!linked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!linked) return fail("the data channel did not open");
  QString error;
  if (!RP_InstallRemotePrinter(QStringLiteral("/etc/cups"), QFileInfo(spool).absolutePath(), error))
    return fail(qPrintable(error));
  const QString conf = QStringLiteral("/etc/cups/cups-pdf-") + RP_BackendName() + ".conf";

  QTemporaryDir work;
  int code = 0;
  for (int size : {1 << 20, 20 << 20}) {
    const QString document = work.filePath(QStringLiteral("doc%1.pdf").arg(size));
    {
      QFile f(document);
      if (!f.open(QIODevice::WriteOnly)) return fail("no document");
      f.write(imagePdf(size));
    }
    QElapsedTimer t;
    t.start();
    QProcess lp;
    lp.start(QStringLiteral("/usr/bin/lp"), {"-d", QString::fromLatin1(kRemotePrinterQueue), "-t", "bench", document});
    if (!lp.waitForFinished(60000) || lp.exitCode() != 0) {
      code = fail("lp failed");
      break;
    }
    if (!host.waitLine("OFFERED", line, 300000) || line.rfind("OFFERED 1", 0) != 0) {
      code = fail("not offered");
      break;
    }
    const qint64 offered = t.elapsed();
    if (!ctl.waitLine("SAVED", line, 300000)) {
      code = fail("not saved");
      break;
    }
    const qint64 saved = t.elapsed();
    std::istringstream in(line.substr(6));
    std::string pathHex;
    in >> pathHex;
    const qint64 jobBytes = QFileInfo(QString::fromUtf8(unhex(pathHex))).size();
    std::printf("%d %lld %lld %lld\n", size, static_cast<long long>(jobBytes), static_cast<long long>(offered),
                static_cast<long long>(saved));
    std::fflush(stdout);
  }
  QFile::remove(conf);
  host.send("QUIT");
  ctl.send("QUIT");
  ctl.stop(30000);
  host.stop(30000);
  return code;
}
