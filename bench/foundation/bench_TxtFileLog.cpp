// The log's two costs: what one Log call costs its caller (building the line and queuing it,
// never the disk), and how many lines per second the writer thread gets into the file.

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"

namespace {

const QDateTime kMoment(QDate(2024, 3, 5), QTime(17, 42, 10, 7));

void setProcessValues() {
  GV_ProcessId = 4321;
  GV_SessionId = 1;
  GV_ProcessUserName.set(QStringLiteral("svcuser"));
  GV_SessionUserName.set(QStringLiteral("anna"));
  GV_ProgramVersion.Major = 4;
  GV_ProgramVersion.Minor = 8;
  GV_ProgramVersion.Build = 1;
}

// Caller's cost of one program-style line (the writer drains meanwhile).
void BM_ProgramLogCall(benchmark::State& state) {
  setProcessValues();
  QTemporaryDir dir;
  auto log = std::make_unique<TTxtFileLog>(dir.filePath(QStringLiteral("Corvane_remote")),
                                           QStringLiteral(".log"), true);
  log->_prefix.set(QStringLiteral("PROGRAM"));
  const QString text = QStringLiteral("[TPrimaryForm.DoOnPeerMessage] offer received from 123456789");
  for (auto _ : state) log->Log(text, true);
  state.SetItemsProcessed(state.iterations());
  log.reset();  // queued lines are discarded
}
BENCHMARK(BM_ProgramLogCall)->Iterations(200000)->UseRealTime();

// Caller's cost when the line is not written (no debug mode, not forced).
void BM_ProgramLogCallFiltered(benchmark::State& state) {
  QTemporaryDir dir;
  TTxtFileLog log(dir.filePath(QStringLiteral("Corvane_remote")), QStringLiteral(".log"), true);
  GV_DebugMode = false;
  const QString text = QStringLiteral("[TPrimaryForm.DoOnPeerMessage] trace");
  for (auto _ : state) log.Log(text, false);
}
BENCHMARK(BM_ProgramLogCallFiltered);

// Lines per second the writer reaches: queue a batch of fixed-length component lines and
// time until the file holds all of them.
void BM_WriterThroughput(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    QTemporaryDir dir;
    TTxtFileLog log(dir.filePath(QStringLiteral("QXTC_DControl")), QStringLiteral(".log"), false,
                    [] { return kMoment; });
    const QString text = QStringLiteral("[SecureSendPackToPeer] sent 1024 bytes to 123456789");
    const QString path = dir.filePath(QStringLiteral("QXTC_DControl.log"));
    qint64 expected = 3;  // byte-order mark
    for (int i = 1; i <= lines; ++i)
      expected += QStringLiteral("[%1] 05/03/2024 17:42.10.007 - ").arg(i).size() + text.size() + 2;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) log.Log(text);
    while (QFileInfo(path).size() < expected) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_WriterThroughput)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace


BENCHMARK_MAIN();
