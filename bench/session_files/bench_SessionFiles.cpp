// Two files_peer processes over 127.0.0.1, a host and its controller with file sharing:
//  - a host folder of 10,000 files listed at the controller: time from the request to the
//    last entry in the controller's browser;
//  - a tree of 1,000 small files sent from the controller to the host: files per second from
//    the request to the last file in place.
// Optional arguments: the number of listed files and of sent files.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <thread>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "TempRoot.h"

namespace {

using corvane::test::hex;
using corvane::test::PeerProcess;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

int CountFiles(const QString& root) {
  int n = 0;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  const int listed = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int sent = argc > 2 ? std::atoi(argv[2]) : 1000;
  corvane::test::TempRoot root;
  const QString top = QDir(root.path()).canonicalPath();
  QDir().mkpath(top + "/host/tmp");
  QDir().mkpath(top + "/ctrl/tmp");
  QDir().mkpath(top + "/host/big");
  for (int i = 0; i < listed; ++i) {
    QFile f(top + QStringLiteral("/host/big/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write("x");
  }
  for (int i = 0; i < sent; ++i) {
    const QString dir = top + QStringLiteral("/ctrl/src/d%1/e%2").arg(i / 100).arg(i / 10 % 10);
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/f%1.bin").arg(i));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(QByteArray(100 + i % 900, char('a' + i % 26)));
  }

  PeerProcess* hostP = nullptr;
  PeerProcess* controlP = nullptr;
  PeerProcess host([&](const std::string& l) { controlP->send(l); });
  PeerProcess control([&](const std::string& l) { hostP->send(l); });
  hostP = &host;
  controlP = &control;
  if (!host.start(FILES_PEER, ENGINE_PATH) || !control.start(FILES_PEER, ENGINE_PATH)) {
    std::fprintf(stderr, "peers did not start\n");
    return 1;
  }
  host.send("TEMP " + hex(top + "/host/tmp"));
  control.send("TEMP " + hex(top + "/ctrl/tmp"));
  std::string line;
  control.send("JOIN 111111111");
  host.send("HOST 222222222");
  if (!control.waitLine("PEER", line, 60000) || !host.waitLine("PEER", line, 60000)) return 1;

  // Wait until the session carries a listing at all, then measure a fresh one.
  const auto count = [&] {
    control.send("FILECOUNT?");
    return control.waitLine("FILECOUNT", line, 10000) ? std::atoi(line.c_str() + 10) : -1;
  };
  if (!WaitFor([&] {
        control.send("LIST " + hex(top + "/host"));
        control.waitLine("DONE", line, 10000);
        return WaitFor([&] { return count() > 0; }, 2000);
      },
               120000)) {
    std::fprintf(stderr, "no listing arrived\n");
    return 1;
  }
  auto start = Clock::now();
  control.send("LIST " + hex(top + "/host/big"));
  if (!WaitFor([&] { return count() == listed + 1; }, 120000)) {
    std::fprintf(stderr, "listing incomplete\n");
    return 1;
  }
  std::printf("listing of %d files to the last entry at the controller: %.0f ms\n", listed, Seconds(start) * 1000);
  std::fflush(stdout);

  start = Clock::now();
  control.send("SEND " + hex(top + "/ctrl/src") + " " + hex(top + "/host/recv"));
  if (!WaitFor([&] { return CountFiles(top + "/host/recv") == sent; }, 900000)) {
    std::fprintf(stderr, "only %d of %d files arrived\n", CountFiles(top + "/host/recv"), sent);
    return 1;
  }
  const double s = Seconds(start);
  std::printf("%d small files end to end: %.1f s, %.1f files/s\n", sent, s, sent / s);
  host.send("QUIT");
  control.send("QUIT");
  control.stop(30000);
  host.stop(30000);
  return 0;
}
