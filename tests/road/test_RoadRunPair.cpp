// `scripts/run --pair` as a person uses it: started in a terminal (its own process group, as a
// shell with job control starts a command), both instances signed in to the local service the
// script started, the right one connected to the left one (ID and password typed into its
// boxes, CONNECT), then Ctrl+C in the terminal: SIGINT to the script's process group. The
// script ends, and with it every process it brought: both programs, their siblings (the
// desktop viewer of the open session among them) and the local service.
//
// The script runs from a checkout of its own in a temporary folder: the script itself (copied
// from the source tree unchanged), the build folders it expects filled with this build's files
// (hard links), and the two steps that install and build (scripts/setup, cmake) stood in for by
// commands that do nothing (cmake's only notes its arguments), so the test neither installs
// packages nor starts a release build. The program's build folder was configured by an earlier
// run, the service's was not. The terminal lowers the build's jobs to two.
// Every process the script starts runs a file of that checkout, so each can be found in /proc.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <vector>

#include "MachineRoot.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "HomePage.h"

using namespace corvane::test;

namespace {

constexpr int kStartMs = 180000;  // two starts under the sanitizers on a busy machine
constexpr int kStepMs = 120000;   // a session opening on a busy machine

struct Running {
  qint64 Pid = 0;
  QString File;
};

// The processes that run a program file below Folder (a process that has ended, a zombie
// included, has none).
std::vector<Running> processesBelow(const QString& Folder) {
  std::vector<Running> out;
  const QString prefix = QDir(Folder).canonicalPath() + QLatin1Char('/');
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = name.toLongLong(&number);
    if (!number) continue;
    const QString file = QFile::symLinkTarget(QStringLiteral("/proc/") + name + QStringLiteral("/exe"));
    if (file.startsWith(prefix)) out.push_back({pid, file});
  }
  return out;
}

QString describe(const std::vector<Running>& Processes) {
  QString s;
  for (const Running& p : Processes) s += QStringLiteral("%1 %2\n").arg(p.Pid).arg(p.File);
  return s;
}

void writeCommand(const QString& File, const QByteArray& Text) {
  QFile f(File);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(Text);
  f.close();
  ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ExeGroup));
}

void linkInto(const QString& From, const QString& ToFolder) {
  QDir().mkpath(ToFolder);
  const QString to = ToFolder + QLatin1Char('/') + QFileInfo(From).fileName();
  if (::link(QFile::encodeName(From).constData(), QFile::encodeName(to).constData()) != 0) QFile::copy(From, to);
}

// A checkout of the script's own in Top: the script itself (copied from the source tree
// unchanged), the build folders it expects filled with this build's files (hard links), the
// program's configured by an earlier run, and the two steps that install and build
// (scripts/setup, cmake) stood in for by commands that do nothing (cmake's, in Tools, only notes
// its arguments in Tools/cmake-calls).
void fillCheckout(const QString& Source, const QString& Build, const QString& Top, const QString& Tools) {
  QDir().mkpath(Top + QStringLiteral("/scripts"));
  ASSERT_TRUE(QFile::copy(Source + QStringLiteral("/scripts/run"), Top + QStringLiteral("/scripts/run")));
  writeCommand(Top + QStringLiteral("/scripts/setup"), "#!/bin/sh\n# The packages are installed: nothing to do.\nexit 0\n");
  writeCommand(Tools + QStringLiteral("/cmake"), "#!/bin/sh\n# The build is made: nothing to do.\necho \"$*\" >>'" +
                                                     QFile::encodeName(Tools + QStringLiteral("/cmake-calls")) + "'\nexit 0\n");
  const QDir bin(Build + QStringLiteral("/bin"));
  for (const QString& name : bin.entryList(QDir::Files)) linkInto(bin.filePath(name), Top + QStringLiteral("/build/release/bin"));
  linkInto(Build + QStringLiteral("/tests/support/localservice/corvane_local_service"),
           Top + QStringLiteral("/build/local-service/tests/support/localservice"));
  QFile configured(Top + QStringLiteral("/build/release/build.ninja"));
  ASSERT_TRUE(configured.open(QIODevice::WriteOnly));
}

// A terminal's environment on that display: no machine root of the test's, Qt on X, two jobs
// for the builds, the stand-ins in Tools first on the PATH.
QProcessEnvironment terminal(const QString& Display, const QString& Tools) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("CORVANE_ROOT"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("DISPLAY"), Display);
  env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
  env.insert(QStringLiteral("CMAKE_BUILD_PARALLEL_LEVEL"), QStringLiteral("2"));
  env.insert(QStringLiteral("PATH"), Tools + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
  return env;
}

// Starts the script in the checkout as a shell with job control starts a command: in a process
// group of its own, which Ctrl+C in the terminal reaches.
void startScript(QProcess& Script, const QString& Top, const QProcessEnvironment& Env, const QStringList& Arguments) {
  Script.setProcessEnvironment(Env);
  Script.setWorkingDirectory(Top);
  Script.setProcessChannelMode(QProcess::MergedChannels);
  Script.setChildProcessModifier([] { ::setpgid(0, 0); });
  Script.start(Top + QStringLiteral("/scripts/run"), Arguments);
}

// The ID a computer signed in with, from its machine database; empty while it has none.
QString signedInId(const QString& Root) {
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  qputenv("CORVANE_ROOT", Root.toLocal8Bit());
  corvane::platform::resetForTests();
  QString id;
  {
    TDBUser db(Root + QStringLiteral("/ProgramData/CorvaneRemote/"));
    if (QFileInfo::exists(Root + QStringLiteral("/ProgramData/CorvaneRemote/") + QLatin1String(TDBUser::kFileName)) &&
        db.ConnectDBNoCreate().isEmpty() && db.Connected())
      id = db.GetConfigValueS(QStringLiteral("ID"));
  }
  qputenv("CORVANE_ROOT", previous);
  corvane::platform::resetForTests();
  return id;
}

// The passwords the service holds (its state file), by ID.
QHash<QString, QString> passwords(const QString& StateFile) {
  QHash<QString, QString> out;
  QFile f(StateFile);
  if (!f.open(QIODevice::ReadOnly)) return out;
  const QJsonArray computers = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("computers")).toArray();
  for (const auto& c : computers) {
    const QString password = c.toObject().value(QStringLiteral("password")).toString();
    if (!password.isEmpty()) out.insert(c.toObject().value(QStringLiteral("id_remote")).toString(), password);
  }
  return out;
}

// A box of the home page shows its prompt in the error colour (CONNECT found it empty).
bool promptInError(const QString& Display, const HomeBoxes& Boxes) {
  const QImage shot = grabDisplay(Display);
  if (shot.isNull()) return false;
  const QRect in = Boxes.Main.intersected(shot.rect());
  for (const int y : {Boxes.IdY, Boxes.PasswordY})
    for (int yy = y - 4; yy <= y + 4; ++yy)
      for (int x = in.left(); x <= in.right(); ++x) {
        const QRgb p = shot.pixel(x, yy);
        if (qRed(p) > 200 && qGreen(p) < 120 && qBlue(p) < 80) return true;
      }
  return false;
}

// Raises the top-level window whose corner is At above the others (a window manager would on a click).
void raiseWindowAt(const QString& Display, const QPoint& At) {
  forWindowsTitled(Display, QString(), [&](::Display* d, Window w) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && QPoint(a.x, a.y) == At) XRaiseWindow(d, w);
  });
}

// The script's checkout, and what is left of the script's processes when the test stops early.
struct Checkout {
  QString Top;
  qint64 Group = 0;
  ~Checkout() {
    if (Group > 0) ::kill(pid_t(-Group), SIGKILL);
    for (const Running& p : processesBelow(Top)) ::kill(pid_t(p.Pid), SIGKILL);
  }
};

TEST(RoadRunPair, CtrlCWithASessionOpenEndsTheScriptBothProgramsTheirSiblingsAndTheService) {
  const QString source = qEnvironmentVariable("CORVANE_SOURCE_DIR");
  const QString build = programBuildDir();
  ASSERT_FALSE(source.isEmpty() || build.isEmpty());
  TempRoot base;
  // A screen narrower than two windows side by side: both are placed on it all the same.
  const QRect screen(0, 0, 1280, 800);
  XvfbServer x(screen.width(), screen.height());
  ASSERT_TRUE(x.ok());

  Checkout checkout;
  checkout.Top = base.makeSibling(QStringLiteral("checkout"));
  const QString& top = checkout.Top;
  const QString tools = base.makeSibling(QStringLiteral("tools"));
  const QString cmakeCalls = tools + QStringLiteral("/cmake-calls");
  fillCheckout(source, build, top, tools);
  if (HasFatalFailure()) return;
  const QProcessEnvironment env = terminal(x.display(), tools);
  QProcess script;
  startScript(script, top, env, {QStringLiteral("--pair")});
  ASSERT_TRUE(script.waitForStarted(20000));
  checkout.Group = script.processId();
  QByteArray output;
  const auto read = [&] {
    script.waitForReadyRead(50);
    output += script.readAll();
  };
  const auto waitFor = [&](const std::function<bool()>& Condition, int TimeoutMs) {
    return waitForCondition([&] {
      read();
      return Condition();
    }, TimeoutMs);
  };

  // Both instances signed in: each has its ID, the service its password.
  const QString root1 = top + QStringLiteral("/build/run/computer-1"), root2 = top + QStringLiteral("/build/run/computer-2");
  const QString state = top + QStringLiteral("/build/local-service/run/local-service-state/state.json");
  QString id1, id2;
  QHash<QString, QString> known;
  ASSERT_TRUE(waitFor([&] {
    if (script.state() == QProcess::NotRunning) return true;
    // The databases are opened only once the service knows two computers.
    known = passwords(state);
    if (known.size() < 2) return false;
    id1 = signedInId(root1);
    id2 = signedInId(root2);
    return known.contains(id1) && known.contains(id2);
  }, kStartMs)) << output.toStdString();
  ASSERT_EQ(script.state(), QProcess::Running) << output.toStdString();
  ASSERT_NE(id1, id2);
  // Each build ran with the terminal's two jobs.
  QFile calls(cmakeCalls);
  ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
  const QStringList builds = QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("--build"));
  EXPECT_EQ(builds.size(), 2) << builds.join('\n').toStdString();
  for (const QString& b : builds) EXPECT_TRUE(b.contains(QStringLiteral(" -j 2 "))) << b.toStdString();
  // Only the folder not configured yet is configured.
  calls.seek(0);
  const QStringList configures = QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("-S "));
  ASSERT_EQ(configures.size(), 1) << configures.join('\n').toStdString();
  EXPECT_TRUE(configures.first().contains(QStringLiteral("/build/local-service"))) << configures.first().toStdString();
  // Each long step said what it does before it started: the person does not wait on a silent
  // terminal. The first build's time is told only where the first build is made.
  for (const char* said : {"scripts/run: building the program in build/release where anything changed (2 jobs)",
                           "scripts/run: configuring and building the local REST and signalling service in "
                           "build/local-service (2 jobs; the first time a minute or more)"})
    EXPECT_TRUE(output.contains(said)) << output.toStdString();
  EXPECT_FALSE(output.contains("the first time takes minutes")) << output.toStdString();

  // Both main windows lie whole on the screen, the second to the right of the first.
  QVector<TopWindow> mains;
  ASSERT_TRUE(waitFor([&] {
    mains = topLevelWindows(x.display(), 600, 400);
    return mains.size() >= 2;
  }, 60000)) << output.toStdString();
  std::sort(mains.begin(), mains.end(), [](const TopWindow& a, const TopWindow& b) { return a.Rect.left() < b.Rect.left(); });
  for (const TopWindow& w : mains)
    EXPECT_TRUE(screen.contains(w.Rect)) << w.Rect.x() << "," << w.Rect.y() << " " << w.Rect.width() << "x" << w.Rect.height();
  ASSERT_GT(mains.back().Rect.left(), mains.front().Rect.left() + 200);
  // Where the two overlap, the person works in the right one: it is kept on top.
  const QPoint right = mains.back().Rect.topLeft();

  // The right instance (computer-2) connects to the left one (computer-1), once its window
  // holds still (the home page is laid out again when the sign-in ends).
  HomeBoxes boxes;
  QImage last;
  ASSERT_TRUE(waitFor([&] {
    raiseWindowAt(x.display(), right);
    for (const auto& w : topLevelWindows(x.display(), 300, 300)) {
      if (w.Rect.topLeft() != right || !findHomeBoxesIn(x.display(), w.Rect, boxes)) continue;
      const QImage now = grabDisplay(x.display()).copy(w.Rect);
      const bool still = now == last;
      last = now;
      return still;
    }
    return false;
  }, 60000)) << output.toStdString();
  // The session is open: the viewer names the host's computer (told once connected to it).
  // A box that shows its prompt in the error colour after CONNECT lost what was typed into it
  // (a busy machine): the person types again.
  const QString viewerTitle = QStringLiteral(" - ") + id1 + QStringLiteral(" (");
  int typed = 0;
  const bool open = waitFor([&] {
    for (const auto& w : topLevelWindows(x.display(), 300, 200))
      if (w.Title.contains(viewerTitle)) return true;
    if (typed == 0 || (typed < 3 && promptInError(x.display(), boxes))) {
      raiseWindowAt(x.display(), right);
      typeIdPasswordAndConnect(x.display(), boxes, id1, known.value(id1));
      ++typed;
    }
    return false;
  }, kStepMs);
  if (typed > 1) std::cout << "ID and password typed " << typed << " times" << std::endl;
  grabDisplay(x.display()).save(build + QStringLiteral("/tests/road/run_pair_session.png"));
  ASSERT_TRUE(open) << output.toStdString();

  // What the script brought: the service, both programs and their siblings.
  const std::vector<Running> before = processesBelow(top);
  std::cout << "processes of the script's checkout:\n" << describe(before).toStdString();
  std::set<QString> files;
  for (const Running& p : before) files.insert(QFileInfo(p.File).fileName());
  for (const char* needed : {"corvane_local_service", "CorvaneRemote", "CorvaneDesktopViewer"})
    EXPECT_TRUE(files.count(QLatin1String(needed))) << needed;
  EXPECT_GE(std::count_if(before.begin(), before.end(),
                          [](const Running& p) { return p.File.endsWith(QLatin1String("/CorvaneRemote")); }),
            2);

  // Ctrl+C in the terminal.
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(::kill(pid_t(-checkout.Group), SIGINT), 0);
  // The script closes the programs first, then the service: while a program runs, so does the
  // service.
  bool serviceEndedFirst = false;
  const bool ended = waitFor([&] {
    const std::vector<Running> now = processesBelow(top);
    const auto runs = [&](const char* File) {
      return std::any_of(now.begin(), now.end(), [&](const Running& p) { return p.File.endsWith(QLatin1String(File)); });
    };
    serviceEndedFirst = serviceEndedFirst || (runs("/CorvaneRemote") && !runs("/corvane_local_service"));
    return script.state() == QProcess::NotRunning && now.empty();
  }, 60000);
  const qint64 took = clock.elapsed();
  read();
  if (ended)
    std::cout << "after Ctrl+C the script and its processes ended in " << took << " ms (script "
              << (script.exitStatus() == QProcess::NormalExit ? "exit code " : "ended by signal ") << script.exitCode()
              << ")\n";
  std::cout << "the script said:\n" << output.toStdString() << std::endl;
  EXPECT_EQ(script.state(), QProcess::NotRunning) << "the script runs on after Ctrl+C";
  EXPECT_TRUE(ended) << "still running after Ctrl+C:\n" << describe(processesBelow(top)).toStdString();
  EXPECT_FALSE(serviceEndedFirst) << "the local service ended while a program still ran";
  if (ended) checkout.Group = 0;
}

// Two computers on two displays, as the README says: `scripts/run` in one terminal, then
// `DISPLAY=:2 CORVANE_ROOT=$PWD/build/run/computer-2 scripts/run` in another, which uses the
// service the first started. The first's program ends by itself: the service runs on for the
// second's program until the second script ends (Ctrl+C in its terminal); then the first ends
// too, and the service with it.
TEST(RoadRunPair, OnTwoDisplaysTheServiceOutlivesTheFirstProgramWhileTheSecondUsesIt) {
  const QString source = qEnvironmentVariable("CORVANE_SOURCE_DIR");
  const QString build = programBuildDir();
  ASSERT_FALSE(source.isEmpty() || build.isEmpty());
  TempRoot base;
  XvfbServer x1(1024, 700), x2(1024, 700);
  ASSERT_TRUE(x1.ok() && x2.ok());
  Checkout first, second;
  first.Top = second.Top = base.makeSibling(QStringLiteral("checkout"));
  const QString& top = first.Top;
  const QString tools = base.makeSibling(QStringLiteral("tools"));
  fillCheckout(source, build, top, tools);
  if (HasFatalFailure()) return;
  const QString root1 = top + QStringLiteral("/build/run/computer-1"), root2 = top + QStringLiteral("/build/run/computer-2");
  const QString state = top + QStringLiteral("/build/local-service/run/local-service-state/state.json");
  const auto signedIn = [&](const QString& Root) {
    const QString id = signedInId(Root);
    return !id.isEmpty() && passwords(state).contains(id);
  };
  QProcess script1, script2;
  QByteArray output1, output2;
  const auto waitFor = [&](const std::function<bool()>& Condition, int TimeoutMs) {
    return waitForCondition([&] {
      script1.waitForReadyRead(25);
      output1 += script1.readAll();
      script2.waitForReadyRead(25);
      output2 += script2.readAll();
      return Condition();
    }, TimeoutMs);
  };
  const auto said = [&] { return ("first:\n" + output1 + "\nsecond:\n" + output2).toStdString(); };
  const auto runs = [&](const char* File) {
    const std::vector<Running> now = processesBelow(top);
    return std::any_of(now.begin(), now.end(), [&](const Running& p) { return p.File.endsWith(QLatin1String(File)); });
  };

  startScript(script1, top, terminal(x1.display(), tools), {});
  ASSERT_TRUE(script1.waitForStarted(20000));
  first.Group = script1.processId();
  ASSERT_TRUE(waitFor([&] { return script1.state() == QProcess::NotRunning || signedIn(root1); }, kStartMs)) << said();
  QProcessEnvironment env2 = terminal(x2.display(), tools);
  env2.insert(QStringLiteral("CORVANE_ROOT"), root2);
  startScript(script2, top, env2, {});
  ASSERT_TRUE(script2.waitForStarted(20000));
  second.Group = script2.processId();
  ASSERT_TRUE(waitFor([&] { return script2.state() == QProcess::NotRunning || signedIn(root2); }, kStartMs)) << said();
  EXPECT_TRUE(output2.contains("local service: already running")) << said();

  // The first computer's program ends (SIGTERM to it closes it as its window's close does).
  for (const Running& p : processesBelow(top))
    if (p.File.endsWith(QLatin1String("/computer-1/program/CorvaneRemote"))) ::kill(pid_t(p.Pid), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return !runs("/computer-1/program/CorvaneRemote"); }, 60000)) << said();
  // The service runs on while the second uses it; so does the first script, and says why.
  EXPECT_TRUE(waitFor([&] { return output1.contains("the local service runs on while another scripts/run uses it"); }, 20000))
      << said();
  EXPECT_EQ(script1.state(), QProcess::Running) << said();
  EXPECT_TRUE(runs("/corvane_local_service")) << said();
  EXPECT_TRUE(runs("/computer-2/program/CorvaneRemote")) << said();

  // Ctrl+C in the second terminal: the second ends, then the first, and the service with it.
  ASSERT_EQ(::kill(pid_t(-second.Group), SIGINT), 0);
  const bool ended = waitFor([&] {
    return script1.state() == QProcess::NotRunning && script2.state() == QProcess::NotRunning && processesBelow(top).empty();
  }, 60000);
  EXPECT_TRUE(ended) << "still running:\n" << describe(processesBelow(top)).toStdString() << said();
  if (ended) first.Group = second.Group = 0;
}

}  // namespace
