// The program as a person starts it: the real CorvaneRemote, twice, on two machine roots and
// two X displays, against the local REST and signalling service on 127.0.0.1. Both sign in,
// show their own IDs and say that they are connected; after a restart of the service both
// come back with the same IDs. Signed in and idle, the program has not loaded the web engine
// (only a web popup loads it), Qt Quick or a GL driver, nor runs the GL driver's threads. An
// engine library that does not load is said in the status line and the log, and loaded again
// once it is in place.
//
// The program reads "SConf.ini" next to itself: each root gets a program folder of its own
// (the build's bin folder, linked file by file) with its own file, so the shared build folder
// is never written.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

#include <functional>
#include <iostream>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

using namespace corvane::test;

namespace {

QString outputDir() {
  const QString dir = programBuildDir() + QStringLiteral("/tests/program");
  QDir().mkpath(dir);
  return dir;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) { return waitForCondition(condition, timeoutMs); }

QString logText(const QString& root) { return programLog(root); }

// The IDs the window's ID field showed, in order, from the log position From on.
QStringList shownIds(const QString& root, qsizetype From = 0) {
  static const QRegularExpression re(QStringLiteral("\\[TPrimaryForm\\.UpdateIDAndPassword\\] ID shown: ([0-9 ]*)"));
  QStringList ids;
  auto it = re.globalMatch(logText(root).mid(From));
  while (it.hasNext()) ids << it.next().captured(1).remove(QLatin1Char(' '));
  return ids;
}

QString statusLine(const QString& text) { return QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: ") + text; }

using LocalService = LocalServiceProcess;

// Pixels of the window's orange title bar on a screenshot.
int titleBarPixels(const QImage& shot) {
  int n = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) n += (shot.pixel(x, y) & 0xFFFFFF) == 0xF4430C;
  return n;
}

void saveShot(const QString& display, const QString& name) {
  // The window may be mapped a moment after the line the test waited for.
  QImage shot;
  waitFor([&] {
    shot = grabDisplay(display);
    return !shot.isNull() && titleBarPixels(shot) > 2000;
  }, 30000);
  const QString file = outputDir() + QLatin1Char('/') + name;
  ASSERT_FALSE(shot.isNull()) << display.toStdString();
  ASSERT_TRUE(shot.save(file));
  std::cout << "screenshot: " << file.toStdString() << std::endl;
  // The window is on the display the program was started on.
  EXPECT_GT(titleBarPixels(shot), 2000) << file.toStdString();
}

// The libraries an idle program has mapped and the names of its threads hold nothing of the web
// engine, Qt Quick or Mesa's software GL (its driver, LLVM and the "llvmpipe-N" threads).
void expectNoWebEngineOrGLDriver(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly)) << pid;
  const QByteArray mapped = maps.readAll();
  for (const char* lib : {"libQt6WebEngineCore", "libQt6Quick.so", "libQt6Qml.so", "libLLVM", "_dri.so"})
    EXPECT_FALSE(mapped.contains(lib)) << "mapped: " << lib;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    EXPECT_FALSE(name.startsWith("llvmpipe")) << "thread " << task.toStdString() << ": " << name.constData();
  }
}

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine

TEST(Program, TwoInstancesSignInShowTheirIdsAndKeepThemAcrossAServiceRestart) {
  TempRoot base;
  const QString serviceFolder = base.path() + QStringLiteral("/service");
  auto service = std::make_unique<LocalService>(serviceFolder, 0, 0);
  ASSERT_TRUE(service->ok());
  const int rest = service->restPort_, signalling = service->signallingPort_;
  const QString sconf = sconfFor(rest, signalling, service->caFile);
  const QString rootA = base.makeSibling(QStringLiteral("a"));
  const QString rootB = base.makeSibling(QStringLiteral("b"));
  XvfbServer displayA, displayB;
  ASSERT_TRUE(displayA.ok() && displayB.ok());
  // A in English, B in German (the system locale; nothing is stored yet).
  ProgramOnDisplay a(makeProgramFolder(rootA, sconf), rootA, displayA.display(), QStringLiteral("C.UTF-8"));
  ProgramOnDisplay b(makeProgramFolder(rootB, sconf), rootB, displayB.display(), QStringLiteral("de_DE.UTF-8"));
  ASSERT_TRUE(a.process_.waitForStarted(20000) && b.process_.waitForStarted(20000));

  const QString connectedA = statusLine(QStringLiteral("Connected to 127.0.0.1: %1 (secure connection)").arg(signalling));
  const QString connectedB = statusLine(QStringLiteral("Verbunden mit 127.0.0.1: %1 (sichere Verbindung)").arg(signalling));
  ASSERT_TRUE(waitFor([&] { return logText(rootA).contains(connectedA); }, kStartMs)) << logText(rootA).toStdString();
  ASSERT_TRUE(waitFor([&] { return logText(rootB).contains(connectedB); }, kStartMs)) << logText(rootB).toStdString();
  EXPECT_TRUE(logText(rootB).contains(QStringLiteral("GV_sCurrentLanguageName German")));
  // The engine library was loaded: no engine problem was ever reported.
  for (const QString& root : {rootA, rootB}) {
    EXPECT_FALSE(logText(root).contains(QStringLiteral("DLL problem"))) << root.toStdString();
    EXPECT_FALSE(logText(root).contains(QStringLiteral("the engine library cannot be loaded"))) << root.toStdString();
  }
  // Each shows its own nine-digit ID, given by the service.
  ASSERT_TRUE(waitFor([&] { return !shownIds(rootA).filter(QRegularExpression(QStringLiteral("^\\d{9}$"))).isEmpty() &&
                                   !shownIds(rootB).filter(QRegularExpression(QStringLiteral("^\\d{9}$"))).isEmpty(); },
                      30000));
  const QString idA = shownIds(rootA).filter(QRegularExpression(QStringLiteral("^\\d{9}$"))).last();
  const QString idB = shownIds(rootB).filter(QRegularExpression(QStringLiteral("^\\d{9}$"))).last();
  EXPECT_NE(idA, idB);
  expectNoWebEngineOrGLDriver(a.process_.processId());
  saveShot(displayA.display(), QStringLiteral("program_a_connected.png"));
  saveShot(displayB.display(), QStringLiteral("program_b_connected.png"));

  // The service restarts on the same ports with the same state: both lose the connection,
  // sign in again and show the same IDs.
  const qsizetype markA = logText(rootA).size(), markB = logText(rootB).size();
  service->Stop();
  ASSERT_TRUE(waitFor([&] {
    return logText(rootA).mid(markA).contains(QStringLiteral("[WebSocketDisconnect]")) &&
           logText(rootB).mid(markB).contains(QStringLiteral("[WebSocketDisconnect]"));
  }, 60000));
  service = std::make_unique<LocalService>(serviceFolder, rest, signalling);
  ASSERT_TRUE(service->ok());
  ASSERT_TRUE(waitFor([&] { return logText(rootA).mid(markA).contains(connectedA); }, kStartMs))
      << logText(rootA).mid(markA).toStdString();
  ASSERT_TRUE(waitFor([&] { return logText(rootB).mid(markB).contains(connectedB); }, kStartMs))
      << logText(rootB).mid(markB).toStdString();
  const QStringList afterA = shownIds(rootA, markA).filter(QRegularExpression(QStringLiteral("^\\d{9}$")));
  const QStringList afterB = shownIds(rootB, markB).filter(QRegularExpression(QStringLiteral("^\\d{9}$")));
  ASSERT_FALSE(afterA.isEmpty());
  ASSERT_FALSE(afterB.isEmpty());
  for (const QString& id : afterA) EXPECT_EQ(id, idA);
  for (const QString& id : afterB) EXPECT_EQ(id, idB);
  EXPECT_TRUE(a.running() && b.running());
  saveShot(displayA.display(), QStringLiteral("program_a_after_restart.png"));
}

TEST(Program, AnEngineLibraryThatDoesNotLoadIsSaidAndLoadedOnceItIsInPlace) {
  TempRoot base;
  LocalService service(base.path() + QStringLiteral("/service"), 0, 0);
  ASSERT_TRUE(service.ok());
  const QString root = base.makeSibling(QStringLiteral("c"));
  const QString folder = makeProgramFolder(root, sconfFor(service.restPort_, service.signallingPort_, service.caFile));
  // A damaged library in place of the real one.
  const QString library = folder + QStringLiteral("/libCorvaneKOLT.so");
  QFile::remove(library);
  {
    QFile damaged(library);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray("not a shared library\n").repeated(20));
  }
  XvfbServer display;
  ASSERT_TRUE(display.ok());
  ProgramOnDisplay p(folder, root, display.display(), QStringLiteral("C.UTF-8"));
  ASSERT_TRUE(p.process_.waitForStarted(20000));
  const QString said = QStringLiteral("[TPrimaryForm.StartSocketConnection] the engine library cannot be loaded: ");
  ASSERT_TRUE(waitFor([&] { return logText(root).contains(said); }, kStartMs)) << logText(root).toStdString();
  ASSERT_TRUE(waitFor([&] {
    return logText(root).contains(statusLine(QStringLiteral("Impossible to connect: libCorvaneKOLT.so: invalid ELF header")));
  }, 30000)) << logText(root).toStdString();
  const QString text = logText(root);
  const qsizetype at = text.indexOf(said);
  EXPECT_TRUE(text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at).contains(QStringLiteral("invalid ELF header")));
  saveShot(display.display(), QStringLiteral("program_engine_problem.png"));

  // The library is put in place: the next attempt of the reconnect schedule loads it.
  QFile::remove(library);
  const QString built = programBuildDir() + QStringLiteral("/bin/libCorvaneKOLT.so");
  if (::link(QFile::encodeName(built).constData(), QFile::encodeName(library).constData()) != 0) {
    ASSERT_TRUE(QFile::copy(built, library));
  }
  ASSERT_TRUE(waitFor([&] {
    return logText(root).contains(QStringLiteral("[TPrimaryForm.StartSocketConnection] the engine library is loaded now"));
  }, 120000)) << logText(root).toStdString();
  ASSERT_TRUE(waitFor([&] {
    return logText(root).contains(
        statusLine(QStringLiteral("Connected to 127.0.0.1: %1 (secure connection)").arg(service.signallingPort_)));
  }, 60000)) << logText(root).toStdString();
}

}  // namespace
