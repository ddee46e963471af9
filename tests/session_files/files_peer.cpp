// One end of the two-process file tests and benchmark: a desktop-control component with its
// file transfer on a client component bound to the real engine library, with an X display of
// its own, spoken to through lines on standard input and output. Paths travel as hex.
//   in:  "TEMP <folder>", "HOST <controller id>" | "JOIN <host id>", SDP/ICE lines,
//        "LIST <path>", "FILES?", "FILECOUNT?", "CALLS?", "MKDIR <path>", "RENAME <old> <new>",
//        "DELETE <list>", "SEND <local folder> <remote folder>", "FETCH <remote folder> <local
//        folder>", "IDLE?", "QUIT"
//   out: "READY", "PEER", SDP/ICE lines, "FILES <hex of the lines joined by LF>", "FILECOUNT <n>",
//        "CALLS <hex of the viewer's calls joined by LF>", "DONE", "IDLE <0|1> <completed>"
#include <QGuiApplication>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "SessionTestSupport.h"
#include "PeerProgram.h"

namespace {

void (&say)(const std::string&) = corvane::test::sayLine;

QString arg(std::istringstream& in) {
  std::string h;
  in >> h;
  return QString::fromUtf8(corvane::test::unhex(h));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  PeerProgram program;
  if (!program.start(argc, argv)) return 1;
  auto& client = program.client;
  auto dc = TQXTCDesktopControl::Create();
  auto ft = TQXTCFileTransfer::Create();
  // Engine events run where they are raised; nothing here needs the main thread.
  ft->SetMainThreadPost([](std::function<void()> fn, bool) { fn(); });
  FT_PrepareEntryPauseMs.store(0);
  std::atomic<int> completed{0};
  ft->OnFileComplete = [&](const QString&, const QString&, std::int64_t, const QString&, int,
                           TQXTCFileTrasnferStatus s, int) {
    if (s == TQXTCFileTrasnferStatus::FTS_Completed) completed.fetch_add(1);
  };
  ft->OnTrasnferFileHostEvent = [&](const QString&, const QString&, std::int64_t, const QString&, const QString&,
                                    TTRansferType, TQXTCFileTrasnferStatus s, std::int64_t, std::int64_t,
                                    TFT_Event e, bool, bool) {
    if (e == TFT_Event::TFT_Complete && s == TQXTCFileTrasnferStatus::FTS_Completed) completed.fetch_add(1);
  };
  dc->SetClientWebRTC(client);
  dc->SetFileTransfer(ft);
  client->SetActive(true);
  if (const char* logs = std::getenv("FILES_PEER_LOGS")) {
    dc->SetLogPath(QString::fromLocal8Bit(logs) + "/");
    dc->SetDebugOn(true);
    dc->SetLogActive(true);
  }
  auto viewer = std::make_shared<session_test::RecordingViewer>(QString());
  say("READY");

  QString remote;
  std::function<void(const std::string&)> onSignal;
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string word, id;
      in >> word;
      if (word == "TEMP") {
        ft->SetTempPath(arg(in));
      } else if (word == "HOST" || word == "JOIN") {
        in >> id;
        remote = QString::fromStdString(id);
        // The ids of the tests: a host 111111111 and its controller 222222222.
        dc->SetID(word == "HOST" ? QStringLiteral("111111111") : QStringLiteral("222222222"));
        onSignal = signalling(client, remote, say);
        TPeerValues values;
        values.Device = QStringLiteral("PC");
        values.FullRemoteVersion = 40800001;
        values.ShareFiles = true;
        const bool ok = dc->AddPeer(remote, client->FindEndPoint(), word == "HOST", 0, values, false) != nullptr;
        if (ok && word == "JOIN") dc->AddDViewer(remote, viewer);
        if (ok && word == "HOST") client->CreateOffer(remote);
        say(ok ? "PEER" : "ERROR peer");
      } else if (word == "SDP" || word == "ICE") {
        if (onSignal) onSignal(line);
      } else if (word == "LIST") {
        dc->GetFileList(remote, arg(in));
        say("DONE");
      } else if (word == "FILECOUNT?") {
        say("FILECOUNT " + std::to_string(viewer->GetFileList().size()));
      } else if (word == "FILES?") {
        say("FILES " + hex(viewer->GetFileList().join('\n')));
      } else if (word == "CALLS?") {
        std::string all;
        {
          std::lock_guard l(viewer->lock);
          for (const auto& c : viewer->calls) all += c + "\n";
        }
        say("CALLS " + hex(QByteArray::fromStdString(all)));
      } else if (word == "MKDIR") {
        dc->Makedir(remote, arg(in));
        say("DONE");
      } else if (word == "RENAME") {
        const QString from = arg(in), to = arg(in);
        dc->RenameFileOrDir(remote, from, to);
        say("DONE");
      } else if (word == "DELETE") {
        dc->DeleteFileOrDir(remote, arg(in));
        say("DONE");
      } else if (word == "SEND") {
        const QString from = arg(in), to = arg(in);
        ft->PrepareToTransferLocalFiles({from}, remote, to, QStringLiteral("PC"), QStringLiteral("PC"), true, false,
                                        1);
        say("DONE");
      } else if (word == "FETCH") {
        const QString from = arg(in), to = arg(in);
        ft->PrepareToRequestRemoteFiles({QLatin1Char('.') + from}, remote, to, QStringLiteral("PC"), true, false, 1);
        say("DONE");
      } else if (word == "IDLE?") {
        const bool idle = ft->WaitingList().Count() == 0 && ft->RequestFiles().Count() == 0 &&
                          ft->FilesInQueue().Count() == 0;
        say(std::string("IDLE ") + (idle ? "1 " : "0 ") + std::to_string(completed.load()));
      } else if (word == "QUIT") {
        break;
      }
    }
    QMetaObject::invokeMethod(qApp, [] { QGuiApplication::quit(); }, Qt::QueuedConnection);
  });
  QGuiApplication::exec();
  input.join();
  ft->Shutdown();
  dc.reset();
  client->SetActive(false);
  client.reset();
  return 0;
}
