// The real CorvaneRemote as a host, signed in to the local service, controlled by a peer that
// is plain webrtcbin and the signalling messages alone (no engine library): it signs in as a
// computer of its own, looks the host up with its password, sends "init", answers the host's
// offer and exchanges candidates. It must see the host's screen, its mouse move must move the
// host's pointer, its liveness replies must keep the session up for a minute, and every message
// the host sends must start with one of the protocol's tag bytes.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "PlainPeer.h"
#include "RoadSupport.h"
#include "UN_RestFunction2_0.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
using namespace corvane::test::signalling;

const QString kControllerPassword = QStringLiteral("plain-pw-7");
const std::string kTags = "0123456789C";

QPoint pointerOf(const QString& display) {
  Display* d = openDisplayQuietly(display);
  if (!d) return {};
  Window root = 0, child = 0;
  int x = -1, y = -1, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {x, y};
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The controller: its sign-in to the service and its plain peer.
class PlainController {
 public:
  explicit PlainController(LocalService& svc) {
    TSignallingConnection::Hooks h;
    h.LoginText = [] {
      TSignalLoginValues v;
      v.password_remote = kControllerPassword;
      v.device_guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
      v.computer_name = QStringLiteral("plain-controller");
      v.version_remote = QStringLiteral("4.8.0.1");
      return SP_Login(v);
    };
    h.ServerText = [this](const QString& t) { serverText(t); };
    conn = std::make_unique<TSignallingConnection>(clock, h);
    conn->SetManualTick(true);
    conn->SetEndpoint(svc.Endpoint());
    peer.onDescription = [this](const std::string& type, const std::string& sdp) {
      send(QString::fromStdString(type), SP_SdpPayload(QString::fromStdString(type), QString::fromStdString(sdp)));
    };
    peer.onCandidate = [this](int mline, const std::string& candidate) {
      send(QStringLiteral("candidate"), SP_CandidatePayload(mline, QString::number(mline), QString::fromStdString(candidate)));
    };
  }

  // Runs the service and the connection's ticks until the condition holds.
  bool Wait(const std::function<bool()>& cond, int timeoutMs) { return WaitUntil(cond, timeoutMs, {conn.get()}); }

  bool SignIn() {
    conn->StartSocketConnection();
    return Wait([&] { return !own().id.isEmpty(); }, kStepMs);
  }

  TSignalOwnValues own() {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_;
  }

  void Init(const QString& HostId) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hostId_ = HostId;
    }
    conn->SendToSocketServer(PrepareJSONMessage(own(), HostId, QStringLiteral("init"), QString()));
  }

  std::shared_ptr<corvane::platform::Clock> clock = corvane::platform::systemClock();
  std::unique_ptr<TSignallingConnection> conn;
  PlainPeer peer;
  std::atomic<int> offers{0};

 private:
  void send(const QString& Type, const QString& Payload) {
    QString to;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to = hostId_;
    }
    conn->SendToSocketServer(PrepareJSONMessage(own(), to, Type, Payload));
  }

  void serverText(const QString& t) {
    const TServerText r = SP_ReadServerText(t);
    if (r.Kind == TServerTextKind::LoginReply && SP_Str(r.Json, "result") == QLatin1String("authorized")) {
      std::lock_guard<std::mutex> lock(mutex_);
      own_.id = SP_Str(r.Json, "id_remote");
      own_.remoteguid = SP_Str(r.Json, "guid_remote");
      own_.computer_name = QStringLiteral("plain-controller");
      own_.major = 4;
      own_.minor = 8;
      own_.build = 1;
      own_.videoCodec = QStringLiteral("VP8");
      return;
    }
    if (r.Kind != TServerTextKind::PeerMessage) return;
    const auto payload = TSignalJson::parse(SP_Str(r.Json, "payload").toStdString(), nullptr, false);
    if (!payload.is_object()) return;
    if (r.Type == QLatin1String("offer")) {
      ++offers;
      peer.setRemoteDescription("offer", SP_Str(payload, "sdp").toStdString());
    } else if (r.Type == QLatin1String("candidate")) {
      peer.addCandidate(SP_Str(payload, "label").toInt(), SP_Str(payload, "candidate").toStdString());
    }
  }

  std::mutex mutex_;
  TSignalOwnValues own_;
  QString hostId_;
};

}  // namespace

TEST(WirePlainController, SeesTheHostMovesItsPointerAndKeepsTheSessionAlive) {
  LocalService svc;
  const int restPort = svc.StartRest();
  ASSERT_GT(restPort, 0);
  TempRoot base;
  RoadComputer host(QStringLiteral("host"), QSize(1024, 768));
  host.Root = base.makeSibling(QStringLiteral("host"));
  ASSERT_TRUE(host.X.ok());

  // The host, started as a person starts it, signed in.
  host.Program = std::make_unique<ProgramOnDisplay>(
      makeProgramFolder(host.Root, sconfFor(restPort, svc.port, svc.caFile)), host.Root, host.Display(),
      QStringLiteral("C.UTF-8"));
  // The ID the host's home page shows, and the password the service holds for it now.
  auto hostKnown = [&] {
    static const QRegularExpression shown(QStringLiteral("\\[TPrimaryForm\\.UpdateIDAndPassword\\] ID shown: ([0-9 ]+)"));
    QRegularExpressionMatch last;
    for (auto it = shown.globalMatch(host.Log()); it.hasNext();) last = it.next();
    if (!last.hasMatch()) return false;
    host.Id = last.captured(1).remove(QLatin1Char(' '));
    svc.state->Locked([&](localservice::ServiceData& d) {
      for (const auto& c : d.computers)
        if (QString::fromStdString(c.id_remote) == host.Id) host.Password = QString::fromStdString(c.password);
    });
    return !host.Password.isEmpty() &&
           host.LogHas(QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(svc.port));
  };
  ASSERT_TRUE(WaitUntil(hostKnown, kStartMs)) << host.Log().right(4000).toStdString();

  // The controller signs in, looks the host up with its password, and asks to control it.
  PlainController ctrl(svc);
  ASSERT_TRUE(ctrl.SignIn());
  QString lookupError;
  auto lookedUp = [&] {
    hostKnown();  // the password the service holds for the host now
    TRestSettings s;
    s.CaFile = svc.caFile;
    s.TimeoutSeconds = 60;  // each request loads the system certificate store, slow under the sanitizer
    TRestFunctions2_0 rest(std::make_shared<const TRestSettings>(s));
    rest.SetHostURL(QStringLiteral("https://127.0.0.1:%1").arg(restPort));
    const bool ok = rest.WhereIsHost(host.Id, host.Password, ctrl.own().remoteguid, QString(), QString());
    lookupError = rest.getErrID() + QLatin1Char(' ') + rest.getErrDescr();
    return ok && rest.getErrID().isEmpty();
  };
  ASSERT_TRUE(ctrl.Wait(lookedUp, kStepMs)) << lookupError.toStdString();
  std::atomic<int> probes{0}, answered{0};
  ctrl.peer.onMessage = [&](const PlainPeer::Message& m) {
    if (m.bytes != bytesOf("0|ARUAL|")) return;
    // The first three probes go unanswered; from the fourth on each is answered. Without the
    // answers the host closes the session at its next check after the fourth.
    if (++probes >= 4 && ctrl.peer.send("DataChannel_", bytesOf("0|IAMAL|"))) ++answered;
  };
  ctrl.Init(host.Id);

  // The picture.
  ASSERT_TRUE(ctrl.Wait([&] { return ctrl.peer.frames.load() > 0; }, kStepMs))
      << "offers " << ctrl.offers.load() << "\n" << host.AllLogs().right(6000).toStdString();
  const auto sessionStart = std::chrono::steady_clock::now();

  // The pointer, moved as the controller's desktop events say.
  ASSERT_TRUE(ctrl.Wait([&] { return ctrl.peer.hasOpenChannel("DataChannelDE_"); }, kStepMs));
  ASSERT_NE(pointerOf(host.Display()), QPoint(300, 200));
  ASSERT_TRUE(ctrl.peer.send("DataChannelDE_", bytesOf("3|Mouse|Move|300|200|1024|768|0|0|0")));
  EXPECT_TRUE(ctrl.Wait([&] { return pointerOf(host.Display()) == QPoint(300, 200); }, kStepMs))
      << "pointer at " << pointerOf(host.Display()).x() << "," << pointerOf(host.Display()).y();

  // Liveness: the session is still up a minute after it started, well past the fifth check of a
  // silent controller, and probes kept coming (a fifth one only once the host took an answer).
  const QString unreliable = QStringLiteral("Connection closed because control is unreliable");
  EXPECT_TRUE(ctrl.Wait(
      [&] {
        return std::chrono::steady_clock::now() - sessionStart >= std::chrono::seconds(60) ||
               host.AllLogs().contains(unreliable);
      },
      90000))
      << "probes " << probes.load();
  EXPECT_GE(probes.load(), 5);
  EXPECT_GE(answered.load(), 2);
  EXPECT_FALSE(host.AllLogs().contains(unreliable));
  EXPECT_TRUE(ctrl.peer.hasOpenChannel("DataChannel_"));

  // Every message of the host starts with a tag byte.
  const auto got = ctrl.peer.messages();
  ASSERT_FALSE(got.empty());
  for (const auto& m : got) {
    ASSERT_FALSE(m.bytes.empty()) << "on " << m.label;
    EXPECT_NE(kTags.find(char(m.bytes[0])), std::string::npos)
        << "first byte " << int(m.bytes[0]) << " on " << m.label << ": "
        << std::string(m.bytes.begin(), m.bytes.begin() + std::min<size_t>(m.bytes.size(), 40));
  }
}
