// The file browser with a folder listing of 10,000 entries (1,000 folders, 9,000 files of
// thirty extensions): the filling (rows, icons, first sort by name) and a sort by each
// column in both directions. Aim: each well under 100 ms, so a large folder never stalls
// the window.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "QXTCFilesExplorer.h"

namespace {

QStringList Listing(int n) {
  QStringList lines;
  lines.reserve(n);
  for (int i = 0; i < n; ++i) {
    const QString stamp = QStringLiteral("2024%1%2%3%4%500")
                              .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                              .arg(1 + (i * 7) % 28, 2, 10, QLatin1Char('0'))
                              .arg(i % 24, 2, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0'));
    if (i % 10 == 0)
      lines << QStringLiteral("F|folder%1|%2|16|0").arg(n - i).arg(stamp);
    else
      lines << QStringLiteral("F|file%1.e%2|%3|32|%4").arg((i * 7919) % n).arg(i % 30).arg(stamp).arg((i * 104729) % 5000000);
  }
  return lines;
}

void BM_Fill(benchmark::State& state) {
  TQXTCFilesExplorer fe;
  const QStringList lines = Listing(int(state.range(0)));
  for (auto _ : state) {
    fe.UpdateFileList(QStringLiteral("/srv/big/"), lines);
    benchmark::DoNotOptimize(fe.Model()->Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fill)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state) {
  TQXTCFilesExplorer fe;
  fe.UpdateFileList(QStringLiteral("/srv/big/"), Listing(10000));
  const int column = int(state.range(0));
  for (auto _ : state) fe.ColumnClick(column);  // each click sorts, alternating the direction
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Sort)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
