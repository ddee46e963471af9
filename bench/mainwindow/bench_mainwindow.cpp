// The main window's figures: time from the program's start to its window shown with its ID,
// and the CPU that a started, idle program takes over ten seconds (aim: under 1 % of a core).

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

#include "MachineRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_HandOver.h"
#include "UN_ProgramState.h"
#include "UN_TxtFileLog.h"
#include "XvfbServer.h"

namespace {

// Runs the real program on a private X display with a fresh temporary root, and takes the end of
// the main window's FormShow in its log as the sign that it is up. One benchmark reports the time
// until that line appears; the other lets the program settle and compares its CPU ticks across ten
// idle seconds. Each root is seeded with an ID from within this process, through the program's own
// globals and CORVANE_ROOT, so two starts must not overlap.
QString programPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin/CorvaneRemote");
}

bool logHas(const QString& root, const QString& text) {
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("Corvane_remote_*.log")},
                  QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8())) return true;
  }
  return false;
}

// A root whose computer already has its ID.
void seedRoot(const QString& root) {
  qputenv("CORVANE_ROOT", root.toLocal8Bit());
  corvane::platform::resetForTests();
  GF_InitializeGlobalVariables();
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("123456789"), 123456789);
  // This process lets go of its databases and logs before the program is started on the same root.
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GV_MainLog.set(nullptr);
  GV_ErrorLog.set(nullptr);
}

struct Started {
  // Declared before the process so that it is destroyed after it: the folder goes only once the
  // program has ended.
  QTemporaryDir root;
  QProcess process;
  bool start(const QString& display, int timeoutMs, double* seconds) {
    seedRoot(root.path());
    QStringList env = QProcess::systemEnvironment();
    env << QStringLiteral("CORVANE_ROOT=") + root.path() << QStringLiteral("DISPLAY=") + display
        << QStringLiteral("QT_QPA_PLATFORM=xcb");
    process.setEnvironment(env);
    // Started after the seeding, which is therefore not part of the figure.
    QElapsedTimer t;
    t.start();
    process.start(programPath(), {QStringLiteral("-DEBUGMODE")});
    while (!logHas(root.path(), QStringLiteral("[TPrimaryForm.FormShow] END ")) && t.elapsed() < timeoutMs)
      QThread::msleep(2);
    if (seconds) *seconds = double(t.nsecsElapsed()) / 1e9;
    // Read once more, as the loop may also have ended by the timeout.
    return logHas(root.path(), QStringLiteral("[TPrimaryForm.FormShow] END "));
  }
  void stop() {
    GF_SignalShutdownEvent(process.processId());
    if (!process.waitForFinished(30000)) process.kill();
  }
};

// CPU ticks (user + system) of a process.
long long cpuTicks(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray s = f.readAll();
  // The process name in parentheses may itself hold spaces or brackets, so splitting begins after
  // the last ')'. Index 0 is then the state, the third field of the line, which puts utime (14th)
  // at 11 and stime (15th) at 12.
  const auto fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

void startToWindowWithId(benchmark::State& state) {
  corvane::test::XvfbServer xvfb;
  if (!xvfb.ok() || !QFile::exists(programPath())) {
    state.SkipWithError("needs Xvfb and the program");
    return;
  }
  for (auto _ : state) {
    Started s;
    double seconds = 0;
    if (!s.start(xvfb.display(), 120000, &seconds)) state.SkipWithError("window not shown");
    state.SetIterationTime(seconds);
    s.stop();
  }
}
BENCHMARK(startToWindowWithId)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void idleCpuOverTenSeconds(benchmark::State& state) {
  corvane::test::XvfbServer xvfb;
  if (!xvfb.ok() || !QFile::exists(programPath())) {
    state.SkipWithError("needs Xvfb and the program");
    return;
  }
  for (auto _ : state) {
    Started s;
    if (!s.start(xvfb.display(), 120000, nullptr)) {
      state.SkipWithError("window not shown");
      break;
    }
    QThread::sleep(2);  // the start's one-shot work settles
    const long long before = cpuTicks(s.process.processId());
    QThread::sleep(10);
    const long long after = cpuTicks(s.process.processId());
    // With 100 ticks a second, 50 ticks over the ten seconds give 100 * 50 / 100 / 10 = 5 %, and
    // one tick is 0.1 %.
    state.counters["cpu_percent_of_a_core"] = 100.0 * double(after - before) / double(::sysconf(_SC_CLK_TCK)) / 10.0;
    s.stop();
  }
}
BENCHMARK(idleCpuOverTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the benchmarks run, because programPath asks it for the executable's folder.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
