// A supporter asks to control the real program. The host is CorvaneRemote as a person starts
// it, on a machine root and an X display of its own, whose user asks to approve incoming
// sessions; the supporter is this test: a signalling connection, a WebRTC client on the real
// engine library and a session component, against the local signalling and REST service on
// 127.0.0.1. The supporter's "init" opens the host's dialog (screenshot in the test output),
// the host's user turns file sharing off and allows, the host streams to the supporter with
// those rights, and the supporter's close removes the controller and writes its history rows.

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

#include <iostream>

#include "../signalling/SignallingTestSupport.h"
#include "HostGate.h"
#include "HostScreen.h"
#include "MachineRoot.h"
#include "QXTCDesktopControl.h"
#include "SessionTestSupport.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_IncomingConnection.h"
#include "UN_ProgramState.h"
#include "UN_SessionRelays.h"
#include "XvfbServer.h"

using namespace corvane::test;
using namespace corvane::test::signalling;

namespace {

QString buildDir() { return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")); }

// Runs Fn with this process looking at Root as its machine, its databases open.
template <class F>
void withRootDatabases(const QString& Root, F&& Fn) {
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  qputenv("CORVANE_ROOT", Root.toLocal8Bit());
  corvane::platform::resetForTests();
  GF_InitializeGlobalVariables();
  Fn();
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GV_MainLog.set(nullptr);
  GV_ErrorLog.set(nullptr);
  qputenv("CORVANE_ROOT", previous);
  corvane::platform::resetForTests();
}

// The program's main log; with Everything, every log of the root (for a failure's message).
QString hostLog(const QString& root, bool Everything = false) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"),
                  {Everything ? QStringLiteral("*") : QStringLiteral("Corvane_remote_*.log")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

// The host's program folder: the build's files linked, and its own "SConf.ini".
QString hostProgramFolder(const QString& root, int signallingPort, int restPort, const QString& caFile) {
  const QString bin = root + QStringLiteral("/program");
  QDir().mkpath(bin);
  const QDir built(buildDir() + QStringLiteral("/bin"));
  for (const QString& name : built.entryList(QDir::Files)) {
    if (name == QLatin1String("SConf.ini")) continue;
    const QString from = built.filePath(name), to = bin + QLatin1Char('/') + name;
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) QFile::copy(from, to);
  }
  QFile f(bin + QStringLiteral("/SConf.ini"));
  if (f.open(QIODevice::WriteOnly))
    f.write(QStringLiteral("[ServerWebSocket]\nURL=127.0.0.1\nport=%1\npath=/\n"
                           "[RestAPI]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n"
                           "[RestAPIAuth]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n")
                .arg(signallingPort)
                .arg(restPort)
                .arg(caFile)
                .toUtf8());
  return bin;
}

// The supporter: its signalling connection, WebRTC client and session component.
struct Supporter {
  explicit Supporter(const TSignalEndpoint& e) : sig(e) {}
  RawPeer sig;
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TQXTCDesktopControl> dc;
  std::shared_ptr<session_test::RecordingViewer> viewer;
  std::atomic<int> frames{0};
  std::atomic<int> allowControl{-1}, allowFiles{-1};
  bool refused = false;
  std::size_t handled = 0;
  QString hostId;
  QStringList seen;  // the host's message types, for a failure's message

  TSignalOwnValues own() const {
    TSignalOwnValues v;
    v.id = QString::fromStdString(sig.id);
    v.computer_name = QStringLiteral("supporter");
    v.major = 4;
    v.minor = 8;
    v.build = 1;
    v.videoCodec = QStringLiteral("VP8");
    return v;
  }
  bool Start() {
    client = std::make_shared<TWebRtcClientVcl>(QStringLiteral(ENGINE_PATH));
    if (!client->ReadyForConnection()) return false;
    dc = TQXTCDesktopControl::Create();
    dc->SetClientWebRTC(client);
    client->SetActive(true);
    client->OnRenderFrame.Set([this](TWebRtcClientVcl*, bool local, bool, int, const QString&, int, int) {
      if (!local) frames.fetch_add(1);
    });
    dc->OnReceiveRigths.Set([this](const TPeerRef&, bool control, bool files) {
      allowControl = control ? 1 : 0;
      allowFiles = files ? 1 : 0;
    });
    // The own values are taken when the supporter asks (after its sign-in gave it its ID):
    // an envelope whose "from" is not the sender's ID is dropped by the server.
    client->OnSdpCreateSuccess.Set([this](const TPeerSender& peer, const QString& type, const QString& sdp) {
      if (!peer || peer->GetIdPeer() != hostId) {
        warmedUp = true;
        return;
      }
      sig.conn->SendToSocketServer(IC_SdpMessage(me, hostId, type, sdp));
    });
    client->OnIceCandidate.Set([this](const TPeerSender& peer, int label, const QString& mid, const QString& c) {
      if (peer && peer->GetIdPeer() == hostId) sig.conn->SendToSocketServer(IC_CandidateMessage(me, hostId, label, mid, c));
    });
    // The engine's first session description takes longest: made once before the request,
    // so the supporter answers the host's offer as quickly as a person's program would.
    const QString warmUp = QStringLiteral("000000000");
    client->AddPeer(warmUp, client->FindEndPoint(), false, TPeerValues{});
    client->CreateOffer(warmUp);
    const bool warm = WaitUntil([this] { return warmedUp.load(); }, 60000);
    client->CloseCall(warmUp, false);
    return warm;
  }
  std::atomic<bool> warmedUp{false};
  TSignalOwnValues me;
  void AskToControl(const QString& Host) {
    me = own();
    hostId = Host;
    viewer = std::make_shared<session_test::RecordingViewer>(Host);
    dc->AddDViewer(Host, viewer);
    TPeerValues v;
    v.Device = QStringLiteral("PC");
    v.FullRemoteVersion = 40800001;
    dc->AddPeer(Host, client->FindEndPoint(), false, 0, v, false);
    sig.conn->SendToSocketServer(PrepareJSONMessage(me, Host, QStringLiteral("init"), QString()));
  }
  // The host's messages received since the last call.
  void Pump() {
    std::vector<std::string> fresh;
    {
      std::lock_guard<std::mutex> l(sig.mutex);
      fresh.assign(sig.texts.begin() + std::ptrdiff_t(handled), sig.texts.end());
      handled = sig.texts.size();
    }
    for (const std::string& t : fresh) {
      const TServerText r = SP_ReadServerText(QString::fromStdString(t));
      if (r.Kind != TServerTextKind::PeerMessage || SP_Str(r.Json, "from") != hostId) continue;
      const QString type = SP_Str(r.Json, "type");
      seen << type;
      const auto p = IC_PeerMessagePayload(r.Json);
      if (type == QLatin1String("notallowed")) refused = true;
      if (!p) continue;
      if (type == QLatin1String("offer")) client->CreateAnswer(hostId, SP_Str(*p, "type"), SP_Str(*p, "sdp"));
      if (type == QLatin1String("candidate"))
        client->AddIceCandidate(hostId, SP_Str(*p, "id"), SP_Str(*p, "label"), SP_Str(*p, "candidate"));
    }
  }
  void Stop() {
    if (dc && viewer) dc->CloseViewerCall(hostId, false);
    viewer.reset();
    dc.reset();
    if (client) client->SetActive(false);
    client.reset();
  }
};

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine

TEST(IncomingTwoProcesses, ApprovedSupporterGetsTheStreamWithTheChosenRightsAndItsCloseIsRecorded) {
  LocalService svc;
  const int restPort = svc.StartRest();
  ASSERT_GT(svc.port, 0);
  ASSERT_GT(restPort, 0);
  TempRoot base;
  const QString root = base.makeSibling(QStringLiteral("host"));
  XvfbServer hostDisplay(1024, 768), supporterDisplay(320, 240);
  ASSERT_TRUE(hostDisplay.ok() && supporterDisplay.ok());
  supporterDisplay.exportDisplay();
  // The host's user wants to approve every incoming session; files and clipboard are shared.
  // (The user's database is the display session's: seeded with a display.)
  withRootDatabases(root, [] {
    ASSERT_TRUE(GV_UserDB);
    GV_UserDB->SetConfigValue(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"), 0);
    GV_UserDB->SetConfigValue(QStringLiteral("ShareFiles"), QStringLiteral("1"), 0);
    GV_UserDB->SetConfigValue(QStringLiteral("NotShareClipboardd"), QStringLiteral("0"), 0);
  });

  QProcess host;
  QStringList env = environmentWithRoot(root);
  env.removeIf([](const QString& e) {
    return e.startsWith(QLatin1String("DISPLAY=")) || e.startsWith(QLatin1String("QT_QPA_PLATFORM="));
  });
  env << QStringLiteral("DISPLAY=") + hostDisplay.display() << QStringLiteral("QT_QPA_PLATFORM=xcb");
  host.setEnvironment(env);
  host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  host.start(hostProgramFolder(root, svc.port, restPort, svc.caFile) + QStringLiteral("/CorvaneRemote"),
             {QStringLiteral("-DEBUGMODE")});
  ASSERT_TRUE(host.waitForStarted(20000));
  struct Killer {
    QProcess& p;
    ~Killer() {
      if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
      }
    }
  } killer{host};

  // The host signs in: its ID and password are in the service's state.
  std::string hostId, hostPassword;
  ASSERT_TRUE(WaitUntil([&] {
    svc.state->Locked([&](localservice::ServiceData& d) {
      if (!d.computers.empty()) {
        hostId = d.computers.front().id_remote;
        hostPassword = d.computers.front().password;
      }
    });
    return !hostId.empty() && svc.signalling->Online() == 1 &&
           hostLog(root).contains(QStringLiteral("[TPrimaryForm.FormShow] first show"));
  }, kStartMs)) << hostLog(root).toStdString();

  Supporter sup(svc.Endpoint());
  ASSERT_TRUE(sup.Start());
  sup.sig.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !sup.sig.id.empty(); }, 30000, {sup.sig.conn.get()}));
  // The supporter gave the host's password (its REST step), so its "init" reaches the host.
  const int64_t now = svc.state->Now();
  ASSERT_EQ(svc.state->Locked([&](localservice::ServiceData& d) {
    return localservice::CheckHostPassword(d, hostId, hostPassword, false, sup.sig.id, now);
  }),
            localservice::HostPasswordCheck::Ok);

  const QString supId = QString::fromStdString(sup.sig.id);
  sup.AskToControl(QString::fromStdString(hostId));
  static const QRegularExpression shown(QStringLiteral(
      "\\[TFMessageIncomingConnection\\] shown for (\\d+) Allow (\\d+),(\\d+) Refuse \\d+,\\d+ files (\\d+),(\\d+)"));
  QRegularExpressionMatch m;
  ASSERT_TRUE(WaitUntil([&] {
    sup.Pump();
    m = shown.match(hostLog(root));
    return m.hasMatch();
  }, 60000, {sup.sig.conn.get()})) << hostLog(root).toStdString();
  EXPECT_EQ(m.captured(1), supId);
  ASSERT_TRUE(WaitUntil([&] { return windowShown(hostDisplay.display(), QStringLiteral("Connection Request")); },
                        30000, {sup.sig.conn.get()}));
  EXPECT_EQ(sup.frames.load(), 0) << "nothing streams before the user allowed";
  // This display has no window manager: the test keeps the dialog above the window as one would.
  const QString title = QStringLiteral("Connection Request");
  raiseWindow(hostDisplay.display(), title);
  EXPECT_TRUE(saveScreen(hostDisplay.display(), QStringLiteral("incoming_approval_dialog.png")));

  // The host's user turns file sharing off and allows. A press that comes before the window
  // takes input is lost: pressed again until the program says it changed.
  const QPoint files(m.captured(4).toInt(), m.captured(5).toInt());
  const QPoint allow(m.captured(2).toInt(), m.captured(3).toInt());
  const QString filesOff = QStringLiteral("[TFMessageIncomingConnection] scGPToggleSwitch_allowFileSharing off");
  const QString filesOn = QStringLiteral("[TFMessageIncomingConnection] scGPToggleSwitch_allowFileSharing on");
  auto filesAreOff = [&] {
    const QString log = hostLog(root);
    return log.lastIndexOf(filesOff) > log.lastIndexOf(filesOn);
  };
  ASSERT_TRUE(WaitUntil([&] {
    if (filesAreOff()) return true;
    raiseWindow(hostDisplay.display(), title);
    clickAt(hostDisplay.display(), files);
    WaitUntil(filesAreOff, 2000, {sup.sig.conn.get()});
    return filesAreOff();
  }, 30000, {sup.sig.conn.get()})) << hostLog(root).toStdString();
  const QString accepted = QStringLiteral("init Connection accepted from ") + supId;
  ASSERT_TRUE(WaitUntil([&] {
    if (hostLog(root).contains(accepted)) return true;
    if (!raiseWindow(hostDisplay.display(), title)) return false;
    clickAt(hostDisplay.display(), allow);
    WaitUntil([&] { sup.Pump(); return hostLog(root).contains(accepted); }, 2000, {sup.sig.conn.get()});
    return hostLog(root).contains(accepted);
  }, 30000, {sup.sig.conn.get()})) << hostLog(root).toStdString();

  ASSERT_TRUE(WaitUntil([&] {
    sup.Pump();
    return sup.frames.load() > 0 || sup.refused;
  }, 120000, {sup.sig.conn.get()})) << "supporter received: " << sup.seen.join(QLatin1Char(' ')).toStdString() << "\n"
                                    << hostLog(root, true).toStdString();
  ASSERT_FALSE(sup.refused);
  // The rights the host grants: control, no files.
  uint64_t channel = 0;
  ASSERT_TRUE(WaitUntil([&] {
    sup.Pump();
    if (sup.allowControl.load() < 0)
      sup.dc->SecureSendPackToPeer(QString::fromStdString(hostId), TPackType::PkT_TXT, QStringLiteral("|RERIGHTS|"),
                                   channel, false, QByteArray(), 3000);
    return sup.allowControl.load() >= 0;
  }, 30000, {sup.sig.conn.get()}));
  EXPECT_EQ(sup.allowControl.load(), 1);
  EXPECT_EQ(sup.allowFiles.load(), 0);
  const QString log = hostLog(root);
  EXPECT_TRUE(log.contains(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize InsertControlAction")));

  // The supporter closes: the host removes the controller and records the end.
  sup.Stop();
  const QString removed = QStringLiteral("[RTCDesktopControlDeleteControl]  InsertControlAction ") + supId;
  ASSERT_TRUE(WaitUntil([&] { return hostLog(root).contains(removed); }, 60000)) << hostLog(root).toStdString();
  // The log line comes just before the row is written: the rows are waited for, not the line.
  auto history = [&] {
    QStringList actions;
    withRootDatabases(root, [&] {
      auto& q = GV_UserDB->qry;
      q.SetSQL(QStringLiteral("SELECT Action_description FROM History_Control WHERE Control_id = :id ORDER BY rowid"));
      q.ParamByName(QStringLiteral("id"), supId);
      for (q.Open(); !q.Eof(); q.Next()) actions << q.Field(0).toString();
      q.Close();
    });
    return actions;
  };
  QStringList actions;
  WaitUntil([&] {
    actions = history();
    return actions.size() >= 2;
  }, 30000);
  host.kill();
  host.waitForFinished(10000);
  EXPECT_EQ(actions, (QStringList{QStringLiteral("CONNECT"), QStringLiteral("DISCONNECT")}));
}

}  // namespace
