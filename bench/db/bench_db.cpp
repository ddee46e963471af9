// Local database throughput on an encrypted file: settings reads and writes, history inserts
// and the cost of opening a connection (key derivation included) or creating a new database.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include "MachineRoot.h"
#include "UN_DBUser.h"

namespace {

// A temporary machine root and a connected database for one benchmark.
struct Fixture {
  Fixture() {
    setenv(corvane::platform::kRootEnvVar, QFile::encodeName(dir.path()).constData(), 1);
    corvane::platform::resetForTests();
    db = std::make_unique<TDBUser>(dir.path() + QStringLiteral("/db/"));
    ok = db->ConnectDB().isEmpty();
  }
  QTemporaryDir dir;
  std::unique_ptr<TDBUser> db;
  bool ok = false;
};

void BM_SettingsRead(benchmark::State& state) {
  Fixture f;
  if (!f.ok) return state.SkipWithError("connect failed");
  for (int i = 0; i < 200; ++i) f.db->SetConfigValue(QStringLiteral("Key%1").arg(i), QStringLiteral("value"), i);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.db->GetConfigValueS(QStringLiteral("Key%1").arg(i++ % 200)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsRead)->UseRealTime();

void BM_SettingsWrite(benchmark::State& state) {
  Fixture f;
  if (!f.ok) return state.SkipWithError("connect failed");
  int i = 0;
  for (auto _ : state) {
    f.db->SetConfigValue(QStringLiteral("Key%1").arg(i % 200), QString::number(i), i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryInsert(benchmark::State& state) {
  Fixture f;
  if (!f.ok) return state.SkipWithError("connect failed");
  int i = 0;
  for (auto _ : state) {
    f.db->InsertHistoryHostConnection(QString::number(100000000 + i), "computer", "descr", "org", "", "1.2.3.4",
                                      "10.0.0.1", "en", "US", "Linux", "user", "4.8.0.1", "1920", "1080",
                                      "20260101120000", "1234", 60, "aa:bb:cc:dd:ee:ff");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectExisting(benchmark::State& state) {
  Fixture f;
  if (!f.ok) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    TDBUser db(f.db->_pathDB);
    benchmark::DoNotOptimize(db.ConnectDB());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectExisting)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new database as a fresh machine root makes it at the program's first start: file, key
// and the whole schema with its default rows.
void BM_CreateNew(benchmark::State& state) {
  Fixture f;
  if (!f.ok) return state.SkipWithError("connect failed");
  int i = 0;
  for (auto _ : state) {
    TDBUser db(f.dir.path() + QStringLiteral("/new%1/").arg(i++));
    if (!db.ConnectDB().isEmpty()) return state.SkipWithError("create failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateNew)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
