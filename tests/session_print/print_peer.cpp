// One end of the two-process printing test: a desktop-control component on a client component
// bound to the real engine library, spoken to through lines on standard input and output. As
// the main window would, the host offers each job of its virtual printer's spool folder to its
// controller, and the controller saves each print file it receives.
//   in:  "HOST <controller id>" | "JOIN <host id>", SDP/ICE lines, "SPOOL", "PING", "FILES?", "QUIT"
//   out: "READY", "PEER", SDP/ICE lines, "SPOOLING <folder hex>", "OFFERED <0|1>",
//        "SAVED <path hex>", "SENDING <status>", "PING <0|1>", "FILES <n>"
#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "MachineRoot.h"
#include "PrintSpool.h"
#include "QXTCClass.h"
#include "QXTCDesktopControl.h"
#include "PeerProgram.h"

namespace {

void (&say)(const std::string&) = corvane::test::sayLine;

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  namespace pf = corvane::platform;
  PeerProgram program;
  if (!program.start(argc, argv)) return 1;
  auto& client = program.client;
  auto dc = TQXTCDesktopControl::Create();
  dc->SetClientWebRTC(client);
  client->SetActive(true);
  dc->SetLogPath(pf::logDir() + "/");
  pf::ensureDir(pf::logDir());
  dc->SetDebugOn(true);
  dc->SetLogActive(true);

  QString remote;
  // Controller: the received file is saved in the program's folder for print files.
  const QString printFolder = pf::joinPath(pf::programFilesDir(), QStringLiteral("Remote Printer"));
  dc->OnReceiveFileToPrint.Set([&](const QString&, const QString&, const QString&, TFileToPrintStatus status,
                                   const QByteArray& data) {
    if (status != TFileToPrintStatus::Complete) return;
    QString error;
    const QString path = TTFileToPrint::SaveToFolder(printFolder, data, error);
    say(path.isEmpty() ? "ERROR save " + error.toStdString() : "SAVED " + hex(path));
  });
  dc->OnSendingfileToPrint.Set([](const QString&, const QString&, TFileToPrintStatus status, int, int, int) {
    say("SENDING " + std::to_string(static_cast<int>(status)));
  });
  // Host: each job of the virtual printer goes to the controller.
  std::unique_ptr<pf::PrintSpoolWatcher> spool;
  say("READY");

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
        const QString control = remote;
        spool = std::make_unique<pf::PrintSpoolWatcher>(pf::printSpoolDir(), [&dc, control](const QString& path) {
          say(std::string("OFFERED ") + (dc->SendFileToControlPrinter(control, path) ? "1" : "0"));
        });
        say(spool->start() ? "SPOOLING " + hex(pf::printSpoolDir()) : "ERROR spool");
      } else if (word == "PING") {
        // Whether a text reaches the other side's data channel yet.
        say(std::string("PING ") + (dc->SendContactToControl(remote) ? "1" : "0"));
      } else if (word == "FILES?") {
        say("FILES " + std::to_string(dc->FilesToPrintCount()));
      } else if (word == "QUIT") {
        break;
      }
    }
    if (spool) spool->stop();
    QMetaObject::invokeMethod(qApp, [] { QGuiApplication::quit(); }, Qt::QueuedConnection);
  });
  QGuiApplication::exec();
  input.join();
  spool.reset();
  // The component's end runs to its last step before the program ends, also when one of its
  // threads (a print pull) holds it at this moment.
  TQXTCDesktopControl::Release(dc);
  client->SetActive(false);
  client.reset();
  return 0;
}
