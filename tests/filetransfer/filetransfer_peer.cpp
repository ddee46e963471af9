// The host side of the file-transfer two-process tests and benchmark: one client component
// and one file-transfer engine behind the relay, spoken to through lines on standard input
// and output. Its ID is 222222222.
//   in:  "TEMP <folder>", "OFFER <peer id> <peer version>", SDP/ICE lines, "STOP <file id>",
//        "IDLE?", "WINDOW <n>" (chunk requests in flight when pulling), "EXIT" (ends at once, as
//        a killed process), "COUNT" (file chunks are only counted from now on), "COUNT?",
//        "RELAY" (chunks go to the engine again), "QUIT"
//   out: "READY", SDP/ICE lines, "STATUS <state>", "FINAL <file id> <status>", "IDLE <0|1>",
//        "COUNTED <messages> <bytes>"
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "ClientLink.h"
#include "ClientRelay.h"

namespace {

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  QCoreApplication app(argc, argv);
  const QString engine = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
  auto client = std::make_shared<TWebRtcClientVcl>(engine);
  if (!client->ReadyForConnection()) {
    say("ERROR bind");
    return 1;
  }
  auto relay = std::make_shared<TClientRelay>(QStringLiteral("222222222"), client);
  TClientRelay::Attach(relay);
  relay->engine->OnTrasnferFileHostEvent = [](const QString& id, const QString&, std::int64_t, const QString&,
                                              const QString&, TTRansferType, TQXTCFileTrasnferStatus s, std::int64_t,
                                              std::int64_t, TFT_Event e, bool, bool) {
    if (e == TFT_Event::TFT_Complete && s != TQXTCFileTrasnferStatus::FTS_Verifying)
      say("FINAL " + id.toStdString() + " " + std::to_string(int(s)));
  };
  client->OnStatusChanged.Set([](const TPeerSender& p, TWebrtcState s) {
    TClientRelay::ApplyStatus(p, s);
    say("STATUS " + std::to_string(int(s)));
  });
  client->SetActive(true);
  say("READY");

  std::function<void(const std::string&)> onSignal;
  std::atomic<long long> counted{0}, countedBytes{0};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "TEMP") {
      std::string folder;
      in >> folder;
      relay->engine->SetTempPath(QString::fromStdString(folder));
      // The engine's log goes beside the part files, debug lines included.
      relay->engine->SetLogPath(QString::fromStdString(folder) + "/../host-");
      relay->engine->SetDebugOn(true);
      relay->engine->SetLogActive(true);
    } else if (word == "OFFER") {
      std::string id;
      int version = 0;
      in >> id >> version;
      const QString remoteId = QString::fromStdString(id);
      onSignal = signalling(client, remoteId, say);
      TPeerValues values;
      values.Device = QStringLiteral("PC");
      values.FullRemoteVersion = version;
      client->AddPeer(remoteId, client->FindEndPoint(), true, values);
      client->CreateOffer(remoteId);
    } else if (word == "SDP" || word == "ICE") {
      if (onSignal) onSignal(line);
    } else if (word == "STOP") {
      std::string id;
      in >> id;
      relay->engine->StopTransferFile(QString::fromStdString(id), QLatin1Char('R'), QLatin1Char('H'));
    } else if (word == "WINDOW") {
      int n = 8;
      in >> n;
      FT_PullWindow.store(n);
    } else if (word == "IDLE?") {
      const bool idle = relay->engine->RequestFiles().Count() == 0 && relay->engine->FilesInQueue().Count() == 0;
      say(std::string("IDLE ") + (idle ? "1" : "0"));
    } else if (word == "COUNT") {
      counted = 0;
      countedBytes = 0;
      client->SetReceiver('1', [&](const TPeerSender&, const QByteArray& d) {
        counted.fetch_add(1);
        countedBytes.fetch_add(d.size());
      });
    } else if (word == "COUNT?") {
      say("COUNTED " + std::to_string(counted.load()) + " " + std::to_string(countedBytes.load()));
    } else if (word == "RELAY") {
      client->SetReceiver('1', nullptr);
      TClientRelay::Attach(relay);
      client->OnStatusChanged.Set([](const TPeerSender& p, TWebrtcState s) {
        TClientRelay::ApplyStatus(p, s);
        say("STATUS " + std::to_string(int(s)));
      });
    } else if (word == "EXIT") {
      ::_exit(0);
    } else if (word == "QUIT") {
      break;
    }
  }
  relay->Stop();
  client->SetActive(false);
  relay.reset();
  client.reset();
  return 0;
}
