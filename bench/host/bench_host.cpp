// The process host's figures: lines per second through the pipe server to one sibling and
// to ten, a long line split from many reads, and the time from the program's start to a
// running instance.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "LocalPipe.h"
#include "MachineRoot.h"
#include "UN_PipeServer.h"
#include "XvfbServer.h"

namespace {

// Sets the variable before the reset, so that whatever the platform code works out afresh comes
// from this temporary folder. A benchmark creates it before its server and clients.
struct Root {
  QTemporaryDir dir;
  Root() {
    qputenv("CORVANE_ROOT", dir.path().toLocal8Bit());
    corvane::platform::resetForTests();
  }
};

// One client end that counts the lines it receives. The counter is atomic because the handler may
// add to it while the benchmark loop reads it.
struct Sibling {
  corvane::platform::PipeClient client;
  std::atomic<int64_t> received{0};
  bool connect(const QString& pipe) {
    corvane::platform::PipeClient::Handlers h;
    h.onLine = [this](const QString&) { ++received; };
    return client.connect(pipe, 10000, h);
  }
};

void linesToSiblings(benchmark::State& state) {
  Root root;
  const int siblings = int(state.range(0));
  TPipeServer server;
  const QString pipe = GF_InstancePipeName(::getpid());
  if (!server.Listen(pipe)) {
    state.SkipWithError("no pipe");
    return;
  }
  // The line handler keeps the sibling's own address, so each sibling is allocated separately and
  // stays in place when the vector grows.
  std::vector<std::unique_ptr<Sibling>> clients;
  for (int i = 0; i < siblings; ++i) {
    clients.push_back(std::make_unique<Sibling>());
    clients.back()->connect(pipe);
  }
  while (server.ConnectionCount() < siblings) QThread::msleep(1);
  const QString line = QStringLiteral("{\"command\":\"FILETRANS\",\"idfile\":\"0123456789ABCDEF\",\"progress\":\"42\",\"status\":\"TRANSFERING\"}");
  constexpr int kBatch = 2000;
  int64_t sent = 0;
  for (auto _ : state) {
    // Connections are addressed from 1 in turn. With ten siblings, i = 0 goes to 1, i = 9 to 10
    // and i = 10 to 1 again, which gives each of them 200 lines per batch.
    for (int i = 0; i < kBatch; ++i) server.SendMsgToConn(1 + i % siblings, line);
    sent += kBatch;
    // Both totals run on across iterations and are not reset: the first batch waits for 2000
    // lines, the second for 4000. The batch's time therefore ends at delivery, not at queuing.
    for (;;) {
      int64_t got = 0;
      for (auto& c : clients) got += c->received.load();
      if (got >= sent) break;
      QThread::usleep(100);
    }
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(linesToSiblings)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads every matching log in full on each call. A folder that does not exist yet gives no files,
// hence false, so it can be polled from the moment the program starts.
bool logHas(const QString& root, const QString& text) {
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("Corvane_remote_*.log")}, QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8())) return true;
  }
  return false;
}

void startToRunningInstance(benchmark::State& state) {
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin/CorvaneRemote");
  corvane::test::XvfbServer xvfb;
  if (!xvfb.ok() || !QFile::exists(program)) {
    state.SkipWithError("needs Xvfb and the program");
    return;
  }
  for (auto _ : state) {
    // A fresh root for each run, so the awaited log line cannot come from an earlier start.
    QTemporaryDir root;
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    env << QStringLiteral("CORVANE_ROOT=") + root.path() << QStringLiteral("DISPLAY=") + xvfb.display()
        << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    p.setEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    while (!logHas(root.path(), QStringLiteral("[CorvaneRemote]: Run")) && t.elapsed() < 120000) QThread::msleep(2);
    // Taken before the program is told to end, so its shutdown is not part of the figure.
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    // This process switches to the program's root before it connects to the program's pipe.
    qputenv("CORVANE_ROOT", root.path().toLocal8Bit());
    corvane::platform::resetForTests();
    corvane::platform::PipeClient c;
    if (c.connect(GF_InstancePipeName(p.processId()), 5000)) c.sendLine(QStringLiteral("{\"command\":\"TERMINATE\"}"));
    if (!p.waitForFinished(30000)) p.kill();
  }
}
BENCHMARK(startToRunningInstance)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// A long line arriving in 64 KiB reads: the splitter searches each byte for the line end
// once, so the cost grows with the line, not with its square.
void longLineInReads(benchmark::State& state) {
  // The argument is in MiB: 4 gives 4,194,304 bytes, fed as 64 reads, and 32 gives 512 reads.
  const size_t lineBytes = size_t(state.range(0)) * 1024 * 1024;
  const QByteArray read(64 * 1024, 'x');
  for (auto _ : state) {
    corvane::platform::LineSplitter splitter(lineBytes + 1);
    int lines = 0;
    for (size_t fed = 0; fed < lineBytes; fed += size_t(read.size()))
      splitter.feed(read.constData(), size_t(read.size()), [&](const QByteArray&) { ++lines; });
    splitter.feed("\r\n", 2, [&](const QByteArray&) { ++lines; });
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lineBytes));
}
BENCHMARK(longLineInReads)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must exist before the benchmarks run, since the start benchmark finds the program through
  // applicationDirPath.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
