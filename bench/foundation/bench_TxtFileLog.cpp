// The log's two costs: what one Log call costs its caller (building the line and queuing it,
// never the disk), and how many lines per second the writer thread gets into the file.

#include <benchmark/benchmark.h>

#include <QDate>
#include <QFile>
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

// Caller's cost of one program-style line from one and from eight threads at once (the
// writer drains meanwhile). Aim: under 1 us from one thread, under 2 us from eight. The
// counter "kept" is the share of lines that found room in the queue.
std::unique_ptr<QTemporaryDir> gDir;
std::unique_ptr<TTxtFileLog> gLog;

void BM_ProgramLogCall(benchmark::State& state) {
  if (state.thread_index() == 0) {
    setProcessValues();
    gDir = std::make_unique<QTemporaryDir>();
    gLog = std::make_unique<TTxtFileLog>(gDir->filePath(QStringLiteral("Corvane_remote")), QStringLiteral(".log"),
                                         true);
    gLog->_prefix.set(QStringLiteral("PROGRAM"));
  }
  const QString text = QStringLiteral("[TPrimaryForm.DoOnPeerMessage] offer received from 123456789");
  // Each thread times its own calls from its first one (not the start barrier).
  std::chrono::steady_clock::time_point first;
  bool started = false;
  for (auto _ : state) {
    if (!started) {
      first = std::chrono::steady_clock::now();
      started = true;
    }
    gLog->Log(text, true);
  }
  const std::chrono::duration<double, std::nano> own = std::chrono::steady_clock::now() - first;
  state.counters["caller_ns"] = benchmark::Counter(own.count() / double(state.iterations()),
                                                   benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const double aim = state.threads() == 1 ? 1000.0 : 2000.0;
    state.counters["aim_ns"] = aim;
    gLog.reset();  // writes what is still queued
    const QString path = gDir->filePath(QStringLiteral("Corvane_remote_%1.log")
                                            .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    QFile file(path);
    qint64 written = 0;
    if (file.open(QIODevice::ReadOnly)) written = file.readAll().count('\n');
    // Lines lost to a full queue are counted in one line of their own: not kept.
    state.counters["kept"] = double(written) / (double(state.iterations()) * state.threads());
    gDir.reset();
  }
}
BENCHMARK(BM_ProgramLogCall)->Iterations(200000)->UseRealTime()->Threads(1)->Threads(8);

// The same with few enough lines that all of them fit in the queue: with eight threads
// logging flat out the callers outrun the writer, and the run above then also counts calls
// whose line was not kept. This is the cost of calls whose lines are all written.
void BM_ProgramLogCallAllKept(benchmark::State& state) { BM_ProgramLogCall(state); }
BENCHMARK(BM_ProgramLogCallAllKept)->Iterations(4000)->UseRealTime()->Threads(8)->Repetitions(5);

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
  state.counters["aim_lines_per_s"] = 300000;
}
BENCHMARK(BM_WriterThroughput)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace


BENCHMARK_MAIN();
