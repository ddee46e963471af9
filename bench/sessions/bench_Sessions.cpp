// What finished sessions leave behind on the host. The real CorvaneRemote on both sides, started
// as a person starts them (no debug switch unless --debug), signed in to the local service that
// this process runs on 127.0.0.1 (the road fixture): the supporter connects, its viewer shows
// the host's screen, the supporter closes the viewer; once the viewer has ended and the host has
// settled, the host's own process is read from /proc (VmRSS, RssAnon, its threads by name).
// Again, up to the number of sessions asked for. Printed after 1, 2, 5 and 10 sessions (and the
// last): resident and anonymous memory, threads, and the growth per session since the first.
//
//   CORVANE_TEST_BINARY_DIR=build/release build/release/bench/sessions/bench_sessions
//       [sessions, default 10] [settle seconds, default 20] [--debug]
//
// Aims: under 1 MB of resident memory more per session after the first; the threads back to
// their count after one session. A session whose threads the host has not ended within a step
// of the viewer's end fails the run (exit code 1), as a session that did not run does.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RoadClose.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

QByteArray readProc(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A "Name:   value kB" line of a status file, as a number (0 when absent).
long long statusValue(const QByteArray& Text, const char* Key) {
  for (const QByteArray& line : Text.split('\n'))
    if (line.startsWith(QByteArray(Key) + ':')) return line.mid(int(qstrlen(Key)) + 1).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

struct HostFigures {
  int sessions = 0;
  long long rssKb = 0, anonKb = 0;
  int threads = 0;
  std::map<std::string, int> names;  // threads by name
};

HostFigures hostFigures(qint64 Pid, int Sessions) {
  HostFigures f;
  f.sessions = Sessions;
  const QString base = QStringLiteral("/proc/%1").arg(Pid);
  const QByteArray status = readProc(base + QStringLiteral("/status"));
  f.rssKb = statusValue(status, "VmRSS");
  f.anonKb = statusValue(status, "RssAnon");
  const QDir tasks(base + QStringLiteral("/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    ++f.threads;
    ++f.names[readProc(base + QStringLiteral("/task/") + tid + QStringLiteral("/comm")).trimmed().toStdString()];
  }
  return f;
}

void printRow(const HostFigures& F, const HostFigures* One) {
  std::printf("  %8d  %9.1f  %9.1f  %7d", F.sessions, double(F.rssKb) / 1024.0, double(F.anonKb) / 1024.0, F.threads);
  if (One && F.sessions > One->sessions)
    std::printf("  %+12.2f  %+12.2f  %+7d", double(F.rssKb - One->rssKb) / 1024.0 / (F.sessions - One->sessions),
                double(F.anonKb - One->anonKb) / 1024.0 / (F.sessions - One->sessions), F.threads - One->threads);
  std::printf("\n");
  std::fflush(stdout);
}

// The thread names whose count differs between two readings.
void printThreadChanges(const HostFigures& From, const HostFigures& To) {
  std::set<std::string> names;
  for (const auto& [n, c] : From.names) names.insert(n);
  for (const auto& [n, c] : To.names) names.insert(n);
  bool any = false;
  for (const std::string& n : names) {
    const auto a = From.names.find(n), b = To.names.find(n);
    const int ca = a == From.names.end() ? 0 : a->second, cb = b == To.names.end() ? 0 : b->second;
    if (ca == cb) continue;
    std::printf("    %-18s %3d -> %3d\n", n.c_str(), ca, cb);
    any = true;
  }
  if (!any) std::printf("    (the same threads)\n");
}

// A thread of the host as /proc shows it: its name and how often it was switched out so far.
struct ThreadState {
  std::string name;
  long long switches = 0;
};

std::map<QString, ThreadState> hostThreads(qint64 Pid) {
  std::map<QString, ThreadState> threads;
  const QString base = QStringLiteral("/proc/%1/task/").arg(Pid);
  for (const QString& tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QByteArray status = readProc(base + tid + QStringLiteral("/status"));
    if (status.isEmpty()) continue;  // ended meanwhile
    threads[tid] = {readProc(base + tid + QStringLiteral("/comm")).trimmed().toStdString(),
                    statusValue(status, "voluntary_ctxt_switches") + statusValue(status, "nonvoluntary_ctxt_switches")};
  }
  return threads;
}

// A streaming thread of GLib's pool keeps its task's name after the task ended and waits, idle,
// up to 15 s for other work. A thread of a session that still runs wakes at least every few
// seconds (a still screen's capture hands out its picture again after 1, 2 and every 4 s, and
// the encoder and the preview take it), so a session's thread counts as ended once it is gone,
// runs something else, or has not woken for kQuietMs; it ended when it last woke.
constexpr qint64 kQuietMs = 6000;

// One session: CONNECT, the viewer shows the host's pattern, the supporter closes the viewer and
// its process ends; then, when EndMs is given, the time until the host has ended the session,
// that is until the session's own threads it started have ended (-1 when they had not within a
// step). The first session also starts threads the program keeps: its end is not timed. An
// empty text when it went so, else what failed.
QString oneSession(Road& R, qint64 Host, qint64* EndMs) {
  const std::map<QString, ThreadState> before = hostThreads(Host);
  R.Connect();
  if (!R.Wait([&] { return R.ViewerShown(); }, kStepMs)) return QStringLiteral("the supporter's viewer did not show");
  if (!R.WaitForPatternInViewer()) return QStringLiteral("the viewer did not show the host's screen");
  // The session's threads: those new or renamed since before the session, whatever their names
  // (GStreamer's "<element>:<pad>", the local preview's, the engine's and the program's own).
  std::map<QString, std::string> during;
  for (const auto& [tid, t] : hostThreads(Host)) {
    const auto b = before.find(tid);
    if (b == before.end() || b->second.name != t.name) during[tid] = t.name;
  }
  if (!R.CloseViewer() || !R.Wait([&] { return !R.ViewerShown(); }, kStepMs)) return QStringLiteral("the viewer did not close");
  if (!R.Wait([&] { return processOnRoot(R.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")) == 0; }, kStepMs))
    return QStringLiteral("the viewer's process did not end");
  if (!EndMs) return QString();
  QElapsedTimer t;
  t.start();
  struct Seen {
    long long switches = -1;
    qint64 lastWokeMs = 0;
    qint64 endedMs = -1;  // gone or running something else
  };
  std::map<QString, Seen> seen;
  const auto sessionEnded = [&] {
    const std::map<QString, ThreadState> now = hostThreads(Host);
    const qint64 ms = t.elapsed();
    bool ended = true;
    for (const auto& [tid, name] : during) {
      Seen& s = seen[tid];
      if (s.endedMs >= 0) continue;
      const auto n = now.find(tid);
      if (n == now.end() || n->second.name != name) {
        s.endedMs = ms;
        continue;
      }
      if (n->second.switches != s.switches) {
        s.switches = n->second.switches;
        s.lastWokeMs = ms;
      }
      if (ms - s.lastWokeMs < kQuietMs) ended = false;
    }
    return ended;
  };
  if (!R.Wait(sessionEnded, kStepMs)) {
    *EndMs = -1;
    return QString();
  }
  qint64 end = 0;
  for (const auto& [tid, s] : seen) end = std::max(end, s.endedMs >= 0 ? s.endedMs : s.lastWokeMs);
  *EndMs = end;
  return QString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int sessions = 10, settle = 20;
  bool debug = false;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == QLatin1String("--debug"))
      debug = true;
    else
      positional << a;
  }
  if (positional.size() > 0) sessions = std::max(1, positional[0].toInt());
  if (positional.size() > 1) settle = std::max(0, positional[1].toInt());
  if (programBuildDir().isEmpty()) {
    std::printf("set CORVANE_TEST_BINARY_DIR to the build folder\n");
    return 2;
  }
  std::printf("finished sessions: %d sessions, %d s settling after each, %s; aims: under 1 MB resident more per "
              "session after the first, the threads of one session\n",
              sessions, settle, debug ? "debug mode" : "started as a person starts it");

  Road road;
  road.Debug = debug ? DebugSwitch::On : DebugSwitch::Off;
  if (!road.Start()) {
    std::printf("the programs did not start: %s\n", road.Failure.toStdString().c_str());
    return 1;
  }
  if (!road.ShowPattern()) {
    std::printf("the test pattern did not show\n");
    return 1;
  }
  const qint64 host = road.Host.Program->process_.processId();
  const auto settleNow = [&] { road.Wait([] { return false; }, settle * 1000); };
  settleNow();

  std::printf("\n  the host's own process (pid %lld); growth per session since the first\n", host);
  std::printf("  %8s  %9s  %9s  %7s  %12s  %12s  %7s\n", "sessions", "VmRSS MB", "anon MB", "threads", "MB/session",
              "anon/session", "threads");
  const HostFigures never = hostFigures(host, 0);
  printRow(never, nullptr);
  HostFigures one, last;
  std::vector<qint64> endTimes;  // ms from the viewer's end to the host's, per session
  const std::set<int> shown{1, 2, 5, 10};
  for (int i = 1; i <= sessions; ++i) {
    qint64 endMs = 0;
    const QString failed = oneSession(road, host, i == 1 ? nullptr : &endMs);
    if (!failed.isEmpty()) {
      std::printf("session %d: %s\n", i, failed.toStdString().c_str());
      return 1;
    }
    if (i > 1) endTimes.push_back(endMs);
    if (endMs < 0 || endMs > 3000) {
      std::printf("  session %d: the host ended it %lld ms after the viewer\n", i, endMs);
      std::fflush(stdout);
    }
    settleNow();
    last = hostFigures(host, i);
    if (i == 1) one = last;
    if (shown.count(i) || i == sessions) printRow(last, i == 1 ? nullptr : &one);
  }
  std::printf("\n  threads by name, before any session -> after one session:\n");
  printThreadChanges(never, one);
  if (sessions > 1) {
    std::printf("  threads by name, after one session -> after %d sessions:\n", sessions);
    printThreadChanges(one, last);
    const double perSession = double(last.rssKb - one.rssKb) / 1024.0 / (sessions - 1);
    std::printf("\n  growth per session after the first: %.2f MB (aim under 1); threads %d after one session, %d "
                "after %d (aim: the same)\n",
                perSession, one.threads, last.threads, sessions);
  }
  std::vector<qint64> ended;
  int notEnded = 0;
  for (qint64 ms : endTimes) {
    if (ms < 0)
      ++notEnded;
    else
      ended.push_back(ms);
  }
  std::sort(ended.begin(), ended.end());
  std::printf("\n  the host's end of a session after the viewer's process ended (its threads for the session ended): ");
  if (!ended.empty())
    std::printf("median %lld ms, longest %lld ms, over 3 s in %d of %zu (the first session's end is not timed)", ended[ended.size() / 2], ended.back(),
                int(std::count_if(ended.begin(), ended.end(), [](qint64 ms) { return ms > 3000; })), endTimes.size());
  if (notEnded) std::printf("; not within %d s in %d", kStepMs / 1000, notEnded);
  std::printf(" (aim: every one within a few seconds)\n");
  if (notEnded) {
    std::printf("FAILED: the host did not end %d of %zu sessions within %d s of the viewer's end\n", notEnded,
                endTimes.size(), kStepMs / 1000);
    return 1;
  }
  return 0;
}
