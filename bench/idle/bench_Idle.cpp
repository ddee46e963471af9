// What the program costs while nobody uses it. The real CorvaneRemote, started as a person
// starts it (no debug switch), on machine roots and X displays of the benchmark's own:
// - "signed in": two programs signed in to the local REST and signalling service that this
//   process runs on 127.0.0.1 (the road fixture), no session between them;
// - "alone": one program whose service cannot be reached (nothing listens on the ports of its
//   "SConf.ini"), so it never signs in.
// Once every program is up it settles, then for the measured seconds the benchmark reads from
// /proc, for each program and every process below it (its siblings): the share of one core
// (utime + stime), the wake-ups per second of each thread (voluntary and involuntary context
// switches), grouped by thread name, the thread count, VmRSS, and the resident size of each
// mapped file (smaps), the largest first.
//
// - "hosted": two programs signed in; the host is measured before any session, then the
//   supporter connects, its viewer shows the host's screen, the supporter closes the viewer, and
//   once the session has ended and the host has settled it is measured again: what a finished
//   session leaves behind.
//
//   CORVANE_TEST_BINARY_DIR=build/release build/release/bench/idle/bench_idle
//       [measured seconds, default 60] [settle seconds, default 15] [all | signedin | alone | hosted]
//       [--debug]  (start the programs with -DEBUGMODE, every line logged)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "RoadClose.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

std::string readFile(const std::string& Path) {
  std::ifstream in(Path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimmed(std::string S) {
  while (!S.empty() && (S.back() == '\n' || S.back() == ' ')) S.pop_back();
  return S;
}

// utime + stime (clock ticks) and the parent of a /proc/<pid>/stat or .../task/<tid>/stat.
struct StatFields {
  bool ok = false;
  long long ppid = 0, ticks = 0;
};
StatFields readStat(const std::string& Path) {
  const std::string stat = readFile(Path);
  StatFields f;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return f;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  long long skip = 0, utime = 0, stime = 0;
  rest >> state >> f.ppid;
  for (int i = 0; i < 9; ++i) rest >> skip;
  rest >> utime >> stime;
  f.ticks = utime + stime;
  f.ok = bool(rest);
  return f;
}

// A "Name:   value" line of a status file, as a number (0 when absent).
long long statusValue(const std::string& Text, const std::string& Key) {
  const auto at = Text.find("\n" + Key + ":");
  if (at == std::string::npos) return 0;
  return std::atoll(Text.c_str() + at + Key.size() + 2);
}

struct ThreadSample {
  std::string name;
  long long ticks = 0, switches = 0;
};

struct ProcessSample {
  std::string name;
  long long ticks = 0, rssKb = 0;
  std::map<long, ThreadSample> threads;
};

ProcessSample sampleProcess(pid_t Pid) {
  ProcessSample p;
  const std::string base = "/proc/" + std::to_string(Pid);
  p.name = trimmed(readFile(base + "/comm"));
  p.ticks = readStat(base + "/stat").ticks;
  p.rssKb = statusValue("\n" + readFile(base + "/status"), "VmRSS");
  const QDir tasks(QString::fromStdString(base + "/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const std::string t = base + "/task/" + tid.toStdString();
    ThreadSample s;
    s.name = trimmed(readFile(t + "/comm"));
    s.ticks = readStat(t + "/stat").ticks;
    const std::string status = "\n" + readFile(t + "/status");
    s.switches = statusValue(status, "voluntary_ctxt_switches") + statusValue(status, "nonvoluntary_ctxt_switches");
    p.threads[tid.toLong()] = s;
  }
  return p;
}

// The processes of a tree: Root and every process below it.
std::vector<pid_t> processTree(pid_t Root) {
  std::map<pid_t, pid_t> parent;
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const pid_t pid = pid_t(entry.toInt(&ok));
    if (!ok) continue;
    const StatFields f = readStat("/proc/" + std::to_string(pid) + "/stat");
    if (f.ok) parent[pid] = pid_t(f.ppid);
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent)
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == Root) {
        tree.push_back(pid);
        break;
      }
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Resident size of each mapping's file (anonymous memory as "[anon]"), from smaps, in kB.
std::vector<std::pair<std::string, long long>> mappedRss(pid_t Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/smaps");
  std::map<std::string, long long> rss;
  std::string line, current = "[anon]";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto colon = line.find(':');
    const bool field = colon != std::string::npos && colon < line.find(' ') && std::isupper(uint8_t(line[0]));
    if (!field) {
      // "start-end perms offset dev inode   path": the path is the sixth field, when there is one.
      std::istringstream header(line);
      std::string range, perms, offset, dev, inode, path;
      header >> range >> perms >> offset >> dev >> inode;
      std::getline(header, path);
      path.erase(0, path.find_first_not_of(' '));
      current = path.empty() ? "[anon]" : path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
      if (current.rfind("[anon:", 0) == 0) current = "[anon]";
    } else if (line.rfind("Rss:", 0) == 0) {
      rss[current] += std::atoll(line.c_str() + 4);
    }
  }
  std::vector<std::pair<std::string, long long>> out(rss.begin(), rss.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string loadAverage() { return trimmed(readFile("/proc/loadavg")); }

// Runs this process's event loop (the service answers meanwhile) for Ms.
void runFor(int Ms) {
  QEventLoop loop;
  QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Measured {
  std::map<pid_t, ProcessSample> before, after;
  double seconds = 0;
};

// Samples every process of the trees of Roots, waits Seconds (serving), samples again.
Measured measure(const std::vector<pid_t>& Roots, int Seconds) {
  Measured m;
  std::set<pid_t> pids;
  for (pid_t r : Roots)
    for (pid_t p : processTree(r)) pids.insert(p);
  for (pid_t p : pids) m.before[p] = sampleProcess(p);
  QElapsedTimer clock;
  clock.start();
  runFor(Seconds * 1000);
  m.seconds = double(clock.nsecsElapsed()) / 1e9;
  for (pid_t r : Roots)
    for (pid_t p : processTree(r)) pids.insert(p);
  for (pid_t p : pids)
    if (QDir(QStringLiteral("/proc/%1").arg(p)).exists()) m.after[p] = sampleProcess(p);
  return m;
}

void printProcess(pid_t Pid, const Measured& M, int Depth, const std::string& Label) {
  const auto a = M.after.find(Pid);
  if (a == M.after.end()) return;
  const ProcessSample& now = a->second;
  const auto b = M.before.find(Pid);
  const ProcessSample empty;
  const ProcessSample& then = b == M.before.end() ? empty : b->second;
  const double hz = double(sysconf(_SC_CLK_TCK));
  // Per thread name: count, wake-ups per second, cores.
  struct Row {
    int count = 0;
    double wakeups = 0, cores = 0;
  };
  std::map<std::string, Row> rows;
  double wakeups = 0;
  for (const auto& [tid, t] : now.threads) {
    const auto was = then.threads.find(tid);
    const long long s0 = was == then.threads.end() ? 0 : was->second.switches;
    const long long c0 = was == then.threads.end() ? 0 : was->second.ticks;
    Row& r = rows[t.name];
    ++r.count;
    r.wakeups += double(t.switches - s0) / M.seconds;
    r.cores += double(t.ticks - c0) / hz / M.seconds;
    wakeups += double(t.switches - s0) / M.seconds;
  }
  const std::string indent(size_t(Depth) * 2, ' ');
  std::printf("%s%s (pid %d%s): cores %.4f, wake-ups/s %.1f, threads %zu, VmRSS %.1f MB\n", indent.c_str(),
              now.name.c_str(), int(Pid), Label.c_str(), double(now.ticks - then.ticks) / hz / M.seconds, wakeups,
              now.threads.size(), double(now.rssKb) / 1024.0);
  std::vector<std::pair<std::string, Row>> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.second.wakeups > y.second.wakeups; });
  std::printf("%s  %-18s %5s %11s %8s\n", indent.c_str(), "thread", "count", "wake-ups/s", "cores");
  for (const auto& [name, r] : sorted)
    std::printf("%s  %-18s %5d %11.1f %8.4f\n", indent.c_str(), name.c_str(), r.count, r.wakeups, r.cores);
  const auto maps = mappedRss(Pid);
  long long files = 0, anon = 0;
  for (const auto& [name, kb] : maps) (name.front() == '[' ? anon : files) += kb;
  std::printf("%s  mapped Rss: files %.1f MB, anonymous/heap/stack %.1f MB; largest:\n", indent.c_str(),
              double(files) / 1024.0, double(anon) / 1024.0);
  int shown = 0;
  for (const auto& [name, kb] : maps) {
    if (shown++ >= 16 || kb < 512) break;
    std::printf("%s    %8.1f MB  %s\n", indent.c_str(), double(kb) / 1024.0, name.c_str());
  }
}

// Prints one program and its siblings, and the tree's sums.
void printTree(pid_t Root, const Measured& M, const std::string& Title) {
  std::printf("\n-- %s\n", Title.c_str());
  double cores = 0;
  size_t threads = 0;
  long long rss = 0;
  const double hz = double(sysconf(_SC_CLK_TCK));
  std::vector<pid_t> members;
  const auto tree = processTree(Root);
  for (const auto& [pid, now] : M.after) {
    if (std::find(tree.begin(), tree.end(), pid) == tree.end()) continue;
    members.push_back(pid);
    const auto b = M.before.find(pid);
    cores += double(now.ticks - (b == M.before.end() ? 0 : b->second.ticks)) / hz / M.seconds;
    threads += now.threads.size();
    rss += now.rssKb;
  }
  for (pid_t pid : members) printProcess(pid, M, pid == Root ? 1 : 2, pid == Root ? "" : ", started by it");
  std::printf("  tree: %zu processes, cores %.4f, threads %zu, VmRSS %.1f MB\n", members.size(), cores, threads,
              double(rss) / 1024.0);
}

struct Options {
  int seconds = 60, settle = 15;
  QString which = QStringLiteral("all");
  bool debug = false;
};

bool waitServing(const std::function<bool()>& Cond, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!Cond()) {
    if (t.elapsed() > TimeoutMs) return false;
    runFor(200);
  }
  return true;
}

int signedIn(const Options& O) {
  Road road;
  if (road.RestPort <= 0 || road.svc.port <= 0 || !road.Host.X.ok() || !road.Supporter.X.ok()) {
    std::printf("signed in: the service or the displays did not start\n");
    return 1;
  }
  const QString sconf = sconfFor(road.RestPort, road.svc.port, road.svc.caFile);
  int online = 0;
  for (RoadComputer* c : {&road.Host, &road.Supporter}) {
    c->Program = std::make_unique<ProgramOnDisplay>(makeProgramFolder(c->Root, sconf), c->Root, c->Display(),
                                                    QStringLiteral("C.UTF-8"), QStringList(),
                                                    O.debug ? DebugSwitch::On : DebugSwitch::Off);
    ++online;
    if (!waitServing([&] { return road.svc.signalling->Online() >= online; }, kStartMs)) {
      std::printf("signed in: the %s did not sign in\n", c->Name.toStdString().c_str());
      return 1;
    }
  }
  runFor(O.settle * 1000);
  if (road.svc.signalling->Online() < 2) std::printf("note: %d program(s) online after settling\n", road.svc.signalling->Online());
  const pid_t host = pid_t(road.Host.Program->process_.processId());
  const pid_t supporter = pid_t(road.Supporter.Program->process_.processId());
  const std::string load0 = loadAverage();
  const Measured m = measure({host, supporter}, O.seconds);
  std::printf("\n== signed in, no session: %.1f s measured after %d s settling; load before %s, after %s\n", m.seconds,
              O.settle, load0.c_str(), loadAverage().c_str());
  printTree(host, m, "host");
  printTree(supporter, m, "supporter");
  return 0;
}

int alone(const Options& O) {
  Road road;  // its roots and displays; its service is not given to the program
  if (!road.Host.X.ok()) {
    std::printf("alone: the display did not start\n");
    return 1;
  }
  // Port 1 of the loopback: nothing listens there, every try is refused at once.
  const QString sconf = sconfFor(1, 1, road.svc.caFile);
  RoadComputer& c = road.Host;
  c.Program = std::make_unique<ProgramOnDisplay>(makeProgramFolder(c.Root, sconf), c.Root, c.Display(),
                                                 QStringLiteral("C.UTF-8"), QStringList(),
                                                 O.debug ? DebugSwitch::On : DebugSwitch::Off);
  if (!waitServing([&] { return !topLevelWindows(c.Display(), 400, 300).isEmpty(); }, kStartMs)) {
    std::printf("alone: the program showed no window\n");
    return 1;
  }
  runFor(O.settle * 1000);
  const pid_t pid = pid_t(c.Program->process_.processId());
  const std::string load0 = loadAverage();
  const Measured m = measure({pid}, O.seconds);
  std::printf("\n== alone, not signed in: %.1f s measured after %d s settling; load before %s, after %s\n", m.seconds,
              O.settle, load0.c_str(), loadAverage().c_str());
  printTree(pid, m, "program");
  return 0;
}


// The figures of one process (not its siblings) over one measurement.
struct OwnFigures {
  double cores = 0;
  size_t threads = 0;
  long long rssKb = 0;
};
OwnFigures ownFigures(pid_t Pid, const Measured& M) {
  OwnFigures f;
  const auto now = M.after.find(Pid), then = M.before.find(Pid);
  if (now == M.after.end()) return f;
  const double hz = double(sysconf(_SC_CLK_TCK));
  f.cores = double(now->second.ticks - (then == M.before.end() ? 0 : then->second.ticks)) / hz / M.seconds;
  f.threads = now->second.threads.size();
  f.rssKb = now->second.rssKb;
  return f;
}

int hosted(const Options& O) {
  Road road;
  road.Debug = O.debug ? DebugSwitch::On : DebugSwitch::Off;
  if (!road.Start()) {
    std::printf("hosted: %s\n", road.Failure.toStdString().c_str());
    return 1;
  }
  const pid_t host = pid_t(road.Host.Program->process_.processId());
  runFor(O.settle * 1000);
  std::string load0 = loadAverage();
  const Measured never = measure({host}, O.seconds);
  std::printf("\n== hosted: the host before any session, %.1f s measured after %d s settling; load before %s, after %s\n",
              never.seconds, O.settle, load0.c_str(), loadAverage().c_str());
  printTree(host, never, "host, never hosted");

  if (!road.ShowPattern()) {
    std::printf("hosted: the test pattern did not show\n");
    return 1;
  }
  road.Connect();
  if (!road.Wait([&] { return road.ViewerShown(); }, kStepMs) || !road.WaitForPatternInViewer()) {
    std::printf("hosted: the supporter's viewer did not show the host's screen\n");
    return 1;
  }
  const ProcessSample during = sampleProcess(host);
  std::printf("\n== hosted: during the session the host runs %zu threads, VmRSS %.1f MB\n", during.threads.size(),
              double(during.rssKb) / 1024.0);
  if (!road.CloseViewer() || !road.Wait([&] { return !road.ViewerShown(); }, kStepMs) ||
      !road.Wait([&] { return processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")) == 0; },
                 kStepMs)) {
    std::printf("hosted: the supporter's viewer did not close\n");
    return 1;
  }
  runFor(O.settle * 1000);
  load0 = loadAverage();
  const Measured after = measure({host}, O.seconds);
  std::printf("\n== hosted: the host after one finished session, %.1f s measured after %d s settling; load before %s, "
              "after %s\n",
              after.seconds, O.settle, load0.c_str(), loadAverage().c_str());
  printTree(host, after, "host, after one session");
  const OwnFigures a = ownFigures(host, never), b = ownFigures(host, after);
  std::printf("\n  the host's own process    never hosted    after one session    aim\n");
  std::printf("  threads                   %12zu    %17zu    %3d\n", a.threads, b.threads, 20);
  std::printf("  VmRSS (MB)                %12.1f    %17.1f    %3d\n", double(a.rssKb) / 1024.0,
              double(b.rssKb) / 1024.0, 80);
  std::printf("  cores (%% of one)          %12.2f    %17.2f    %3.1f\n", a.cores * 100, b.cores * 100, 0.5);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options o;
  QStringList positional;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == QLatin1String("--debug"))
      o.debug = true;
    else
      positional << a;
  }
  if (positional.size() > 0) o.seconds = std::max(1, positional[0].toInt());
  if (positional.size() > 1) o.settle = std::max(0, positional[1].toInt());
  if (positional.size() > 2) o.which = positional[2];
  if (programBuildDir().isEmpty()) {
    std::printf("set CORVANE_TEST_BINARY_DIR to the build folder\n");
    return 2;
  }
  std::printf("idle costs: %d s measured, %d s settling, %s; %ld cores; aims: the program signed in at most 0.01 "
              "cores, each sibling at most 0.002, at most 20 threads\n",
              o.seconds, o.settle, o.debug ? "debug mode" : "started as a person starts it", sysconf(_SC_NPROCESSORS_ONLN));
  int rc = 0;
  if (o.which == QLatin1String("all") || o.which == QLatin1String("signedin")) rc |= signedIn(o);
  if (o.which == QLatin1String("all") || o.which == QLatin1String("alone")) rc |= alone(o);
  if (o.which == QLatin1String("all") || o.which == QLatin1String("hosted")) rc |= hosted(o);
  std::fflush(stdout);
  return rc;
}
