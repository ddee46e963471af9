#pragma once
// A hostile computer beside the road's two programs: a websocket client of the local service
// that signs in properly as a computer of its own (its own ID, its own device secret) and
// then does what such a computer can do with what it receives.

#include <QRegularExpression>

#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace corvane::test::road {

struct Hostile {
  Road& road;
  signalling::RawPeer peer;
  std::vector<std::unique_ptr<signalling::RawPeer>> others;  // its further connections

  explicit Hostile(Road& R, const QString& Password) : road(R), peer(R.svc.Endpoint()) {
    peer.password = Password;
  }
  std::string Id() const { return peer.id; }
  // Runs the service and every connection of this computer until Cond holds.
  bool Wait(const std::function<bool()>& Cond, int TimeoutMs = kStepMs) {
    return road.Wait([&] {
      peer.conn->Tick();
      for (auto& o : others) o->conn->Tick();
      return Cond();
    }, TimeoutMs);
  }
  bool SignIn() {
    peer.conn->StartSocketConnection();
    return Wait([&] { return !peer.id.empty(); }, 30000);
  }
  // Another connection of this computer that logs in as the ID with the GUID it learnt, the
  // password it knows and no device secret (it has none but its own); true when the service
  // took it.
  bool SignInAs(const std::string& Id, const std::string& Guid, const QString& Password) {
    auto p = std::make_unique<signalling::RawPeer>(road.svc.Endpoint());
    p->password = Password;
    p->claimId = QString::fromStdString(Id);
    p->claimGuid = QString::fromStdString(Guid);
    p->device = peer.device;
    p->conn->StartSocketConnection();
    auto* raw = p.get();
    others.push_back(std::move(p));
    Wait([&] { return !raw->id.empty() || raw->HasText("unauthorized"); }, 30000);
    return raw->id == Id;
  }
  // Gives the host's password to the service as the program does before "init", in a look-up
  // that names the computer it is for by a GUID: its own, or the one given.
  bool Unlock(const QString& HostId, const QString& Password, const std::string& NamedGuid = {}) {
    auto rf = signalling::RestClientOf(road.svc, road.RestPort);
    const std::string named = NamedGuid.empty() ? peer.guid : NamedGuid;
    return rf->WhereIsHost(HostId, Password, QString::fromStdString(named), "", "") && rf->getErrID().isEmpty();
  }
  // Sends a text and waits until the service dealt with it: a text to an ID that the service
  // refuses is answered with "IDNOTFOUND", one it relays counts. True when it was relayed.
  bool SendAndSettle(const QString& Text) {
    const int refused = peer.idNotFound.load();
    const int64_t relayed = road.svc.signalling->Relayed();
    peer.conn->SendToSocketServer(Text);
    // A dropped text has no answer: a refused one after it shows that it was dealt with.
    peer.Send("000000000", QStringLiteral("init"));
    signalling::WaitUntil([&] { return peer.idNotFound.load() > refused; }, 30000, {peer.conn.get()});
    return road.svc.signalling->Relayed() > relayed;
  }
};

// The approval dialog a program shows for a controller; its Refuse button's centre.
inline std::optional<QPoint> approvalShownFor(const RoadComputer& C, const std::string& Id) {
  static const QRegularExpression shown(
      QStringLiteral("\\[TFMessageIncomingConnection\\] shown for (\\d+) Allow (\\d+),(\\d+) Refuse (\\d+),(\\d+) "));
  auto it = shown.globalMatch(C.Log());
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.captured(1).toStdString() == Id) return QPoint(m.captured(4).toInt(), m.captured(5).toInt());
  }
  return std::nullopt;
}

// The program's windows other than its main window (message boxes, dialogs).
inline int dialogsOf(const RoadComputer& C) {
  const auto windows = topLevelWindows(C.Display(), 100, 50);
  QRect main;
  for (const auto& w : windows)
    if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
  int n = 0;
  for (const auto& w : windows) n += w.Rect != main ? 1 : 0;
  return n;
}

// The person closes every message box of the program (Escape on each).
inline void closeDialogs(const RoadComputer& C) {
  const auto windows = topLevelWindows(C.Display(), 100, 50);
  QRect main;
  for (const auto& w : windows)
    if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
  for (const auto& w : windows)
    if (w.Rect != main) {
      clickAt(C.Display(), w.Rect.center().x(), w.Rect.center().y());
      pressKey(C.Display(), XK_Escape);
    }
}

}  // namespace corvane::test::road
