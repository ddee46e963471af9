// The outgoing road through the real program (manual time, one fresh supporter per
// iteration; its start is not counted):
// - ConnectToViewerWindow: from CONNECT pressed in the home page until the desktop viewer's
//   window is on the supporter's display (the host answers "init" at once).
// - ConnectToFirstPicture: the same road with a real host, the host test program streaming a
//   display with a red window over 127.0.0.1 (CORVANE_ICE_ADDRESSES=127.0.0.1), until the
//   viewer's window shows red.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <mutex>
#include <sstream>

#include "OutgoingProgramSupport.h"
#include "PeerProcess.h"
#include "X11TestWindow.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::outgoing;

const QString kPassword = QStringLiteral("benchpw7");

std::string hex(const QString& s) { return s.toUtf8().toHex().toStdString(); }
QString unhex(const std::string& h) { return QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(h))); }

// Share of clearly red pixels in a rectangle of the screen.
double redShare(const QString& display, const QRect& Area) {
  const QImage shot = grabDisplay(display);
  if (shot.isNull() || Area.isEmpty()) return 0;
  qint64 red = 0, all = 0;
  for (int y = Area.top(); y <= Area.bottom() && y < shot.height(); ++y)
    for (int x = Area.left(); x <= Area.right() && x < shot.width(); ++x, ++all) {
      const QRgb p = shot.pixel(x, y);
      red += (qRed(p) > 170 && qGreen(p) < 90 && qBlue(p) < 90) ? 1 : 0;
    }
  return all ? double(red) / double(all) : 0;
}

void ConnectToViewerWindow(benchmark::State& state) {
  for (auto _ : state) {
    SupporterAndHost t(kPassword);
    if (!t.Start()) return state.SkipWithError("start");
    t.TypeAndConnect(t.hostId, kPassword);
    QElapsedTimer clock;
    clock.start();
    const bool shown = t.Pump([&] { return t.ViewerShown(); }, 120000);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (!shown) return state.SkipWithError("no viewer window");
  }
}
BENCHMARK(ConnectToViewerWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The host's signalling lines and the peer messages that carry them.
QString payloadOfLine(const std::string& Line, QString& Type) {
  std::istringstream in(Line);
  std::string word, a, b, c;
  in >> word >> a >> b >> c;
  if (word == "SDP") {
    Type = QString::fromStdString(a);
    return SP_SdpPayload(Type, unhex(b));
  }
  Type = QStringLiteral("candidate");
  return SP_CandidatePayload(std::stoi(a), b == "-" ? QString() : unhex(b), unhex(c));
}

std::string lineOfMessage(const TSignalJson& Message) {
  const QString type = SP_Str(Message, "type");
  const TSignalJson p = TSignalJson::parse(SP_Str(Message, "payload").toStdString());
  if (type == QLatin1String("candidate")) {
    const QString mid = SP_Str(p, "id");
    return "ICE " + SP_Str(p, "label").toStdString() + " " + (mid.isEmpty() ? std::string("-") : hex(mid)) + " " +
           hex(SP_Str(p, "candidate"));
  }
  return "SDP " + type.toStdString() + " " + hex(SP_Str(p, "sdp"));
}

void ConnectToFirstPicture(benchmark::State& state) {
  qputenv("CORVANE_ICE_ADDRESSES", "127.0.0.1");
  for (auto _ : state) {
    XvfbServer hostX{640, 480};
    X11TestWindow pattern(hostX.display(), 0, 0, 640, 480);
    if (!hostX.ok() || !pattern.ok()) return state.SkipWithError("host display");
    XSetWindowBackground(pattern.display(), pattern.window(), 0xFF0000);
    XClearWindow(pattern.display(), pattern.window());
    XSync(pattern.display(), False);

    SupporterAndHost t(kPassword);
    if (!t.Start()) return state.SkipWithError("start");
    // The host program's lines come on its reader thread and go out on this one.
    std::mutex linesMutex;
    std::vector<std::string> lines;
    QString controller;
    PeerProcess host([&](const std::string& line) {
      std::lock_guard<std::mutex> lock(linesMutex);
      lines.push_back(line);
    });
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", hostX.display().toLocal8Bit());
    const bool started = host.start(SESSION_SCREEN_HOST, std::vector<std::string>{ENGINE_PATH});
    qputenv("DISPLAY", display);
    if (!started) return state.SkipWithError("host program");  // it said READY
    QStringList received;
    int linesOut = 0;
    t.OnHostMessage = [&](const TSignalJson& m) {
      const QString type = SP_Str(m, "type");
      received << type;
      if (type == QLatin1String("init")) {
        controller = SP_Str(m, "from");
        host.send("OFFER " + controller.toStdString());
      } else if (type == QLatin1String("answer") || type == QLatin1String("candidate")) {
        host.send(lineOfMessage(m));
      }
    };
    t.OnPump = [&] {
      std::vector<std::string> out;
      {
        std::lock_guard<std::mutex> lock(linesMutex);
        out.swap(lines);
      }
      linesOut += int(out.size());
      for (const auto& l : out) {
        QString type;
        const QString payload = payloadOfLine(l, type);
        t.SendFromHost(controller, type, payload);
      }
    };

    t.TypeAndConnect(t.hostId, kPassword);
    QElapsedTimer clock;
    clock.start();
    QRect viewer;
    const bool shown = t.Pump(
        [&] {
          // The viewer's window may open under the main window: it is raised to be seen.
          for (const auto& w : topLevelWindows(t.display.display(), 400, 300))
            if (w.Title.endsWith(QStringLiteral(" - ") + t.hostId)) viewer = w.Rect;
          if (viewer.isEmpty()) return false;
          raiseWindow(t.display.display(), QStringLiteral(" - ") + t.hostId);
          return redShare(t.display.display(), viewer) > 0.08;
        },
        120000);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    host.send("QUIT");
    host.stop(20000);
    if (!shown) {
      std::fprintf(stderr, "host received: %s; host lines sent on: %d; viewer window: %d\n",
                   received.join(QLatin1Char(' ')).toUtf8().constData(), linesOut, int(!viewer.isEmpty()));
      const QByteArray keep = qgetenv("CORVANE_BENCH_KEEP_LOGS");
      if (!keep.isEmpty()) {
        QDirIterator it(t.root, QDir::Files, QDirIterator::Subdirectories);
        QDir().mkpath(QString::fromLocal8Bit(keep));
        while (it.hasNext()) {
          const QString f = it.next();
          if (f.endsWith(QLatin1String(".log")))
            QFile::copy(f, QString::fromLocal8Bit(keep) + QLatin1Char('/') + QFileInfo(f).fileName());
        }
        grabDisplay(t.display.display()).save(QString::fromLocal8Bit(keep) + QStringLiteral("/screen.png"));
      }
      return state.SkipWithError("no picture");
    }
  }
}
BENCHMARK(ConnectToFirstPicture)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
