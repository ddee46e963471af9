// One end of the two-process clipboard and chat test: a desktop-control component on a client
// component bound to the real engine library, with an X display and clipboard of its own,
// spoken to through lines on standard input and output. As the main window would, it puts
// received clipboard texts on its X clipboard and keeps received chat lines.
//   in:  "HOST <controller id>" | "JOIN <host id>", SDP/ICE lines, "SETCLIP <hex>", "SENDCLIP",
//        "ASKCLIP", "GETCLIP?", "CHAT <hex>", "CHATS?", "QUIT"
//   out: "READY", "PEER", SDP/ICE lines, "SET", "SENT <0|1>", "ASKED", "CLIP <hex>",
//        "CHATS <hex>..." (each line received so far)
#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "QXTCDesktopControl.h"
#include "PeerProgram.h"

namespace {

void (&say)(const std::string&) = corvane::test::sayLine;

void onMain(std::function<void()> work) {
  QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  PeerProgram program;
  if (!program.start(argc, argv)) return 1;
  auto& client = program.client;
  auto dc = TQXTCDesktopControl::Create();
  dc->SetClientWebRTC(client);
  client->SetActive(true);
  if (const char* logs = std::getenv("PROTOCOL_PEER_LOGS")) {
    dc->SetLogPath(QString::fromLocal8Bit(logs) + "/");
    dc->SetDebugOn(true);
    dc->SetLogActive(true);
  }

  std::mutex lock;
  std::vector<std::string> chats;
  dc->OnReceiveClipboard.Set([](const TPeerRef&, const QString& format, const QString& text) {
    if (format != QLatin1String("CLIPTXT")) return;
    onMain([text] { QGuiApplication::clipboard()->setText(text); });
  });
  dc->OnReceiveChatMessage.Set([&](const QString&, const QString& msg) {
    std::lock_guard l(lock);
    chats.push_back(hex(msg));
  });
  say("READY");

  QString remote;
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
        values.ShareClipboard = true;
        const bool ok = dc->AddPeer(remote, client->FindEndPoint(), word == "HOST", 0, values, false) != nullptr;
        if (ok && word == "HOST") client->CreateOffer(remote);
        say(ok ? "PEER" : "ERROR peer");
      } else if (word == "SDP" || word == "ICE") {
        if (onSignal) onSignal(line);
      } else if (word == "SETCLIP") {
        const QString text = QString::fromUtf8(unhex(arg));
        onMain([text] {
          QGuiApplication::clipboard()->setText(text);
          say("SET");
        });
      } else if (word == "SENDCLIP") {
        // Read on the main thread, sent from this one as the main window's worker would.
        const QByteArray text = dc->GetClibBoard();
        say(std::string("SENT ") + (dc->SendClipboardText(remote, QString::fromUtf8(text)) ? "1" : "0"));
      } else if (word == "ASKCLIP") {
        std::uint64_t channel = 0;
        dc->SecureSendPackToPeer(remote, TPackType::PkT_TXT, QStringLiteral("|GetClip|"), channel, false,
                                 QByteArray(), 3000);
        say("ASKED");
      } else if (word == "GETCLIP?") {
        onMain([] { say("CLIP " + hex(QGuiApplication::clipboard()->text())); });
      } else if (word == "CHAT") {
        dc->SendChatMessage(remote, QString::fromUtf8(unhex(arg)));
      } else if (word == "CHATS?") {
        std::lock_guard l(lock);
        std::string out = "CHATS";
        for (const auto& c : chats) out += " " + c;
        say(out);
      } else if (word == "QUIT") {
        break;
      }
    }
    onMain([] { QGuiApplication::quit(); });
  });
  QGuiApplication::exec();
  input.join();
  dc.reset();
  client->SetActive(false);
  client.reset();
  return 0;
}
