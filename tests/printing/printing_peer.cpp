// One end of the two-process printing tests: a desktop-control component on a client component
// bound to the real engine library, with remote printing as the main window runs it, spoken to
// through lines on standard input and output. The host hands every job of its virtual printer's
// job folder for its user to remote printing, which sends it to its controller and shows the progress
// window; the controller saves each document it receives and opens it in the printer preview.
//   args: <engine library> <printer preview program>
//   in:  "HOST <controller id>" | "JOIN <host id>", SDP/ICE lines, "SPOOL", "PING", "QUIT"
//   out: "READY", "DISPLAY <display>", "PEER", SDP/ICE lines, "SPOOLING <folder hex>",
//        "OFFERED <0|1> <md5 of the job>", "WINDOW <open|closed> <message hex>",
//        "SAVED <path hex> <md5>", "PREVIEW <pid>", "WARN <text hex>", "PING <0|1>"
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "MachineRoot.h"
#include "PeerProgram.h"
#include "PrintSpool.h"
#include "Processes.h"
#include "QXTCClass.h"
#include "QXTCDesktopControl.h"
#include "UN_RemotePrinterQueue.h"
#include "UN_RemotePrinting.h"
#include "XvfbServer.h"

namespace {

void (&say)(const std::string&) = corvane::test::sayLine;

std::string md5Of(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toStdString(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  namespace pf = corvane::platform;
  XvfbServer xvfb{640, 480};
  if (!xvfb.ok() || argc < 3) {
    say("ERROR xvfb");
    return 1;
  }
  xvfb.exportDisplay();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  auto client = std::make_shared<TWebRtcClientVcl>(QString::fromLocal8Bit(argv[1]));
  if (!client->ReadyForConnection()) {
    say("ERROR bind");
    return 1;
  }
  const QString previewProgram = QString::fromLocal8Bit(argv[2]);
  auto dc = TQXTCDesktopControl::Create();
  dc->SetClientWebRTC(client);
  client->SetActive(true);
  pf::ensureDir(pf::logDir());
  dc->SetLogPath(pf::logDir() + "/");
  dc->SetLogActive(true);

  QString remote;
  TRemotePrintingLinks links;
  links.Controllers = [&] { return QList<TPrintController>{{remote, true}}; };
  links.LastActionController = [&] { return dc->IDControlLastAction(); };
  links.Send = [&](const QString& control, const QString& path) {
    QFile f(path);
    const std::string sum = f.open(QIODevice::ReadOnly) ? md5Of(f.readAll()) : std::string("-");
    const bool ok = dc->SendFileToControlPrinter(control, path);
    say(std::string("OFFERED ") + (ok ? "1 " : "0 ") + sum);
    return ok;
  };
  links.StartSending = [&] { dc->StartSendFileToControlPrinter(); };
  links.StopSending = [&] { dc->StopSendFileToControlPrinter(); };
  links.Stopped = [&] { return dc->SendFileControlPrinterStopped(); };
  links.Warn = [](const QString&, const QString& text) { say("WARN " + hex(text)); };
  links.ReceiveFolder = [] { return pf::joinPath(pf::machineRoot(), QStringLiteral("work")); };
  links.StartPreview = [&](const TPreviewArguments& a) -> uint32_t {
    pf::LaunchOptions o;
    o.program = previewProgram;
    o.arguments = a.Args;
    o.display = xvfb.display();
    o.jobName = QStringLiteral("CorvanePrintingPeer");
    qint64 pid = 0;
    if (!pf::startProcess(o, &pid)) pid = 0;
    say("PREVIEW " + std::to_string(pid));
    return uint32_t(pid);
  };
  auto printing = std::make_unique<TRemotePrinting>(std::move(links));
  auto report = [&] {
    const bool open = printing->Window() && printing->Window()->isVisible();
    say(std::string("WINDOW ") + (open ? "open " : "closed ") + hex(open ? printing->Window()->Message() : QString()));
  };
  dc->OnSendingfileToPrint.Set([&](const QString&, const QString&, TFileToPrintStatus status, int progress, int toSend,
                                   int sending) {
    QMetaObject::invokeMethod(qApp, [&, status, progress, toSend, sending] {
      printing->SendingProgress(status, progress, toSend, sending);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      report();
    }, Qt::QueuedConnection);
  });
  dc->OnReceiveFileToPrint.Set([&](const QString&, const QString& idFile, const QString& title,
                                   TFileToPrintStatus status, const QByteArray& data) {
    const QString path = printing->ReceiveFile(idFile, title, status, data);
    if (!path.isEmpty()) {
      QFile f(path);
      say("SAVED " + hex(path) + " " + (f.open(QIODevice::ReadOnly) ? md5Of(f.readAll()) : std::string("-")));
    }
  });
  std::unique_ptr<pf::PrintSpoolWatcher> spool;
  say("READY");
  say("DISPLAY " + xvfb.display().toStdString());

  std::function<void(const std::string&)> onSignal;
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string word, arg;
      in >> word >> arg;
      if (word == "HOST" || word == "JOIN") {
        remote = QString::fromStdString(arg);
        onSignal = signalling(client, remote, say);
        TPeerValues values;
        values.Device = QStringLiteral("PC");
        values.FullRemoteVersion = 40800001;
        values.ShareFiles = true;
        const bool ok = dc->AddPeer(remote, client->FindEndPoint(), word == "HOST", 0, values, false) != nullptr;
        if (ok && word == "HOST") client->CreateOffer(remote);
        say(ok ? "PEER" : "ERROR peer");
      } else if (word == "SDP" || word == "ICE") {
        if (onSignal) onSignal(line);
      } else if (word == "SPOOL") {
        // This user's job folder of the virtual printer, as the program watches it.
        spool = std::make_unique<pf::PrintSpoolWatcher>(RP_OwnJobFolder(), [&](const QString& path) {
          QMetaObject::invokeMethod(qApp, [&, path] {
            printing->PrintJob(path);
            report();
          }, Qt::QueuedConnection);
        }, 200, pf::PrintSpoolWatcher::FolderKind::Given);
        say(spool->start() ? "SPOOLING " + hex(RP_OwnJobFolder()) : "ERROR spool");
      } else if (word == "PING") {
        say(std::string("PING ") + (dc->SendContactToControl(remote) ? "1" : "0"));
      } else if (word == "QUIT") {
        break;
      }
    }
    if (spool) spool->stop();
    QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  QApplication::exec();
  input.join();
  spool.reset();
  dc->OnSendingfileToPrint.Set(nullptr);
  dc->OnReceiveFileToPrint.Set(nullptr);
  TQXTCDesktopControl::Release(dc);
  printing.reset();
  client->SetActive(false);
  client.reset();
  pf::endJob(QStringLiteral("CorvanePrintingPeer"));
  return 0;
}
