// The time from the update order to the new version running, for an archive of the
// program's own size: the program (a copy in a machine root of its own) is given the
// console's update order; the clock runs from that start until a process of the new program
// file has reached its message loop. Phases: download and unpacking (until the ordering
// process ends), then the updater's wait, replacement and the new start.
//
//   CORVANE_TEST_BINARY_DIR=build/release build/release/bench/update/bench_update [rounds, default 3]

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../../tests/host/HostTestSupport.h"
#include "TempRoot.h"
#include "UpdateTestSupport.h"
#include "XvfbServer.h"

using namespace corvane::test;
using namespace corvane::test::update;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  if (qgetenv("CORVANE_TEST_BINARY_DIR").isEmpty()) {
    std::fprintf(stderr, "set CORVANE_TEST_BINARY_DIR to the build folder\n");
    return 2;
  }
  XvfbServer xvfb;
  if (!xvfb.ok()) return 2;
  UpdateServers servers;
  const QByteArray program = ProgramOfVersion(4, 9, 0, 0);
  const QByteArray zip = MakeArchive({{QStringLiteral("CorvaneRemote"), program},
                                      {QStringLiteral("QXAutoUpdater"), ReadFile(BuildBinDir() + QStringLiteral("QXAutoUpdater"))}});
  servers.Serve("/update.zip", zip.toStdString());
  servers.SetVersion(QStringLiteral("4.9.0.0"), servers.FileUrl("/update.zip"), Sha256Hex(zip));
  std::printf("program %.1f MiB, archive %.1f MiB\n", program.size() / 1048576.0, zip.size() / 1048576.0);
  std::vector<double> total, order;
  for (int i = 0; i < rounds; ++i) {
    TempRoot root;
    ProgramRig rig(root.path(), xvfb.display(), servers);
    QElapsedTimer t;
    t.start();
    if (rig.ConsoleOrder(600000) != 0) return 1;
    const double ordered = t.elapsed() / 1000.0;
    if (!waitFor([&] { return !rig.Running().isEmpty() && rig.Log().contains(QStringLiteral("[CorvaneRemote]: Run")); },
                 600000))
      return 1;
    total.push_back(t.elapsed() / 1000.0);
    order.push_back(ordered);
    std::printf("round %d: %.2f s (download and unpacking until the order ends: %.2f s)\n", i + 1, total.back(),
                ordered);
  }
  std::sort(total.begin(), total.end());
  std::printf("update to new version running: min %.2f s, median %.2f s, max %.2f s\n", total.front(),
              total[total.size() / 2], total.back());
  return 0;
}
