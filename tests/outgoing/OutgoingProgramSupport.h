#pragma once
// The supporter's side as a person uses it: the real CorvaneRemote on an X display of its own
// against the local REST and signalling service (in this process, on 127.0.0.1), and a host
// that this process holds: it signs in with its password and answers a controller's "init"
// with an offer, as the host side of an incoming connection does. The person clicks into the
// home page's boxes, types the host's ID and password and presses CONNECT with the keyboard.
// The benchmark of the road shares it.

#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../signalling/SignallingTestSupport.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "HomePage.h"

namespace corvane::test::outgoing {

using namespace corvane::test::signalling;

// A start under the sanitizers on a busy two-core machine.
inline constexpr int kStartMs = 180000;

class SupporterAndHost {
 public:
  explicit SupporterAndHost(const QString& HostPassword) {
    restPort_ = svc.StartRest();
    host = std::make_unique<RawPeer>(svc.Endpoint());
    host->password = HostPassword;
    host->conn->StartSocketConnection();
  }

  // The host signed in, the program started and connected to the service.
  bool Start() {
    if (restPort_ <= 0 || svc.port <= 0 || !display.ok()) return false;
    if (!Pump([&] { return !host->id.empty(); }, 30000)) return false;
    hostId = QString::fromStdString(host->id);
    root = base.makeSibling(QStringLiteral("supporter"));
    program = std::make_unique<ProgramOnDisplay>(
        makeProgramFolder(root, sconfFor(restPort_, svc.port, svc.caFile)), root, display.display(),
        QStringLiteral("C.UTF-8"));
    const QString connected = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1")
                                  .arg(svc.port);
    return Pump([&] { return LogHas(connected); }, kStartMs) && Pump([&] { return FindBoxes(); }, 30000);
  }

  // Runs the service and the host until Cond holds (the log is read at most every 200 ms).
  bool Pump(const std::function<bool()>& Cond, int TimeoutMs) {
    QElapsedTimer throttle;
    throttle.start();
    bool first = true;
    return WaitUntil(
        [&] {
          HandleHostTexts();
          if (OnPump) OnPump();
          if (!first && throttle.elapsed() < 200) return false;
          first = false;
          throttle.restart();
          return Cond();
        },
        TimeoutMs, {host->conn.get()});
  }

  QString Log() const { return programLog(root); }
  bool LogHas(const QString& Text) const { return Log().contains(Text); }
  int LogCount(const QString& Text) const { return int(Log().count(Text)); }

  // The home page's ID and password boxes.
  bool FindBoxes() {
    HomeBoxes b;
    if (!findHomeBoxes(display.display(), b)) return false;
    boxes_ = b;
    main = b.Main;
    return true;
  }

  // Clicks into the ID box, replaces its text with Id; the same with the password box; Tab
  // to CONNECT and presses it.
  void TypeAndConnect(const QString& Id, const QString& Password) {
    typeIdPasswordAndConnect(display.display(), boxes_, Id, Password);
  }

  // A window of the program's that is neither the main window nor the viewer (a message box).
  bool CloseMessageBox() {
    for (const auto& w : topLevelWindows(display.display())) {
      if (w.Rect == main || w.Rect.width() < 100 || w.Title.contains(hostId)) continue;
      clickAt(display.display(), w.Rect.center().x(), w.Rect.center().y());
      pressKey(display.display(), XK_Escape);
      return true;
    }
    return false;
  }
  int OtherWindows() {
    int n = 0;
    for (const auto& w : topLevelWindows(display.display()))
      n += (w.Rect != main && w.Rect.width() >= 100 && !w.Title.contains(hostId)) ? 1 : 0;
    return n;
  }
  // The desktop viewer's window for the host is on the display.
  bool ViewerShown() {
    for (const auto& w : topLevelWindows(display.display(), 400, 300))
      if (w.Title.endsWith(QStringLiteral(" - ") + hostId)) return true;
    return false;
  }

  // The controller's "init" messages the host received.
  int Inits() const { return inits_; }
  // A peer message from the host to To.
  void SendFromHost(const QString& To, const QString& Type, const QString& Payload) {
    TSignalOwnValues own;
    own.id = hostId;
    host->conn->SendToSocketServer(PrepareJSONMessage(own, To, Type, Payload));
  }

  // What the host does with each peer message it receives; by default it answers "init" with
  // an offer. OnPump runs every round of Pump.
  std::function<void(const TSignalJson& Message)> OnHostMessage = [this](const TSignalJson& m) {
    if (SP_Str(m, "type") == QLatin1String("init"))
      SendFromHost(SP_Str(m, "from"), QStringLiteral("offer"), SP_SdpPayload(QStringLiteral("offer"), QStringLiteral("v=0")));
  };
  std::function<void()> OnPump;

  LocalService svc{true};  // answers while the test waits for something else
  std::unique_ptr<RawPeer> host;
  QString hostId;
  TempRoot base;
  QString root;
  XvfbServer display;
  std::unique_ptr<ProgramOnDisplay> program;
  QRect main;

 private:
  // The host's peer messages received since the last round, in order.
  void HandleHostTexts() {
    std::vector<std::string> texts;
    {
      std::lock_guard<std::mutex> l(host->mutex);
      texts.assign(host->texts.begin() + qsizetype(seen_), host->texts.end());
      seen_ = host->texts.size();
    }
    for (const auto& t : texts) {
      const TServerText r = SP_ReadServerText(QString::fromStdString(t));
      if (r.Kind != TServerTextKind::PeerMessage) continue;
      if (SP_Str(r.Json, "type") == QLatin1String("init")) ++inits_;
      if (OnHostMessage) OnHostMessage(r.Json);
    }
  }

  int restPort_ = 0;
  HomeBoxes boxes_;
  size_t seen_ = 0;
  int inits_ = 0;
};

}  // namespace corvane::test::outgoing
