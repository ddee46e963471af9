// Two controllers allowed one right after the other on a host whose signalling server is the
// program's own (built-in) relay: the first controller's client preparation asks the REST API
// for the ICE servers, which answers late; the second allowed meanwhile waits for that
// preparation instead of setting the client up again. Both get the host's picture, and the ICE
// servers are asked once.
//
// The host is CorvaneRemote as a person starts it; the local service stands in for the built-in
// relay: its name points at 127.0.0.1 in this test's own /etc/hosts (private-hosts, a mount
// namespace of the test's own) and the service's certificate carries it. The controllers are
// this test: a signalling connection, a WebRTC client on the real engine library and a session
// component each, the second in a copy of this test program of its own (one engine library per
// process), told what to do through files in a folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>

#include <map>

#include "HostScreen.h"
#include "IncomingSupporter.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"

using namespace corvane::test;
using namespace corvane::test::signalling;
using namespace corvane::test::incoming;

namespace {

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine
constexpr int kIceLateMs = 8000;  // how late the REST API answers for the ICE servers
const std::string kIcePath = "/restapi/iceservers";

// "SConf.ini" for the local service under the built-in relay's name.
QString sconfOnBuiltInRelay(int restPort, int signallingPort, const QString& caFile) {
  return QStringLiteral(
             "[ServerWebSocket]\nURL=%4\nport=%1\npath=/\n"
             "[RestAPI]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n"
             "[RestAPIAuth]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n")
      .arg(signallingPort)
      .arg(restPort)
      .arg(caFile, GF_DefaultRelayHost());
}

// The second controller's process: the files through which it is told and tells.
const char* const kSecondDir = "CORVANE_SECOND_CONTROLLER_DIR";
struct SecondFiles {
  QString dir;
  QString File(const char* Name) const { return dir + QLatin1Char('/') + QLatin1String(Name); }
  QString Read(const char* Name) const {
    QFile f(File(Name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  }
  void Write(const char* Name, const QString& Text) const {
    QFile f(File(Name) + QStringLiteral(".new"));
    if (f.open(QIODevice::WriteOnly)) f.write(Text.toUtf8());
    f.close();
    QFile::rename(File(Name) + QStringLiteral(".new"), File(Name));
  }
};

int iceRequests(LocalService& svc) {
  return svc.state->Locked([](localservice::ServiceData& d) {
    int n = 0;
    for (const auto& r : d.requests) n += r.path.rfind(kIcePath, 0) == 0 ? 1 : 0;
    return n;
  });
}

TEST(RoadOwnServerIce, TwoControllersAllowedWhileTheIceServersAreFetchedBothGetThePicture) {
  const QHostInfo relay = QHostInfo::fromName(GF_DefaultRelayHost());
  ASSERT_FALSE(relay.addresses().isEmpty()) << "run through private-hosts";
  ASSERT_EQ(relay.addresses().front().toString(), QStringLiteral("127.0.0.1")) << "run through private-hosts";

  HostBench bench;
  ASSERT_TRUE(bench.ok());
  LocalService& svc = bench.svc;
  const QString& root = bench.root;
  XvfbServer& hostDisplay = bench.hostDisplay;
  svc.state->Locked([](localservice::ServiceData& d) {
    localservice::Fault late;
    late.delayMs = kIceLateMs;
    d.faults[kIcePath] = late;
  });
  withRootDatabases(root, [] {
    ASSERT_TRUE(GV_UserDB);
    GV_UserDB->SetConfigValue(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"), 0);
  });
  HostProgram host;
  ASSERT_TRUE(host.Start(root, hostDisplay.display(),
                         makeProgramFolder(root, sconfOnBuiltInRelay(bench.restPort, svc.port, svc.caFile))));
  ASSERT_TRUE(host.WaitSignedIn(svc, root, kStartMs)) << hostLog(root).toStdString();

  // The second controller signs in from its own process; this one beside it.
  const SecondFiles files{bench.base.makeSibling(QStringLiteral("second"))};
  QProcess secondProcess;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kSecondDir), files.dir);
  env.insert(QStringLiteral("CORVANE_SECOND_CONTROLLER_PORT"), QString::number(svc.port));
  env.insert(QStringLiteral("CORVANE_SECOND_CONTROLLER_CA"), svc.caFile);
  secondProcess.setProcessEnvironment(env);
  secondProcess.setProcessChannelMode(QProcess::ForwardedChannels);
  secondProcess.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=RoadOwnServerIce.SecondControllerProcess")});
  ASSERT_TRUE(secondProcess.waitForStarted(20000));
  struct Ender {
    QProcess& p;
    const SecondFiles& f;
    ~Ender() {
      f.Write("stop", QStringLiteral("1"));
      if (!p.waitForFinished(30000)) p.kill();
      p.waitForFinished(10000);
    }
  } ender{secondProcess, files};
  Supporter first(svc.Endpoint());
  ASSERT_TRUE(first.Start());
  first.sig.conn->StartSocketConnection();
  const std::vector<TSignallingConnection*> ticks{first.sig.conn.get()};
  ASSERT_TRUE(WaitUntil([&] { return !first.sig.id.empty() && !files.Read("id").isEmpty(); }, 90000, ticks))
      << "second: " << files.Read("id").toStdString();
  const std::string secondId = files.Read("id").toStdString();
  ASSERT_TRUE(first.GaveHostPassword(svc, host.id, host.password));
  ASSERT_TRUE(giveHostPassword(svc, host.id, host.password, secondId));
  // Both ask at the same moment.
  files.Write("go", QString::fromStdString(host.id));
  first.AskToControl(QString::fromStdString(host.id));
  const auto pump = [&] { first.Pump(); };
  const QStringList ids{QString::fromStdString(first.sig.id), QString::fromStdString(secondId)};

  // Both dialogs show; the host's person allows one and at once the other.
  static const QRegularExpression shown(
      QStringLiteral("\\[TFMessageIncomingConnection\\] shown for (\\d+) Allow (\\d+),(\\d+)"));
  std::map<QString, QPoint> allow;
  ASSERT_TRUE(WaitUntil([&] {
    pump();
    for (auto it = shown.globalMatch(hostLog(root)); it.hasNext();) {
      const auto m = it.next();
      allow[m.captured(1)] = QPoint(m.captured(2).toInt(), m.captured(3).toInt());
    }
    return allow.size() == 2 && windowShown(hostDisplay.display(), QStringLiteral("Connection Request"));
  }, 60000, ticks)) << hostLog(root).toStdString();
  const auto accepted = [&](const QString& Id) {
    return hostLog(root).contains(QStringLiteral("init Connection accepted from ") + Id);
  };
  // A press before a dialog takes input is lost: pressed again until the program took it.
  ASSERT_TRUE(WaitUntil([&] {
    for (const QString& id : ids) {
      if (accepted(id)) continue;
      raiseWindow(hostDisplay.display(), QStringLiteral("Connection Request"));
      clickAt(hostDisplay.display(), allow[id]);
      WaitUntil([&] { pump(); return accepted(id); }, 1000, ticks);
    }
    return accepted(ids[0]) && accepted(ids[1]);
  }, 60000, ticks)) << hostLog(root).toStdString();
  EXPECT_TRUE(WaitUntil([&] { return iceRequests(svc) > 0; }, 30000, ticks)) << "the REST API is asked";

  // Both controllers get the picture.
  const auto secondFrames = [&] { return files.Read("frames").toInt(); };
  EXPECT_TRUE(WaitUntil([&] {
    pump();
    return (first.frames.load() > 0 || first.refused) && (secondFrames() > 0 || !files.Read("refused").isEmpty());
  }, 120000, ticks)) << "frames " << first.frames.load() << " and " << secondFrames() << "\n"
                     << hostLog(root, true).right(20000).toStdString();
  EXPECT_GT(first.frames.load(), 0);
  EXPECT_GT(secondFrames(), 0);
  EXPECT_FALSE(first.refused);
  EXPECT_TRUE(files.Read("refused").isEmpty());
  EXPECT_EQ(iceRequests(svc), 1) << "the client is prepared once";
  first.Stop();
}

// The second controller, in a process of its own (started by the test above; skipped otherwise):
// signs in, writes its ID, asks the host named in "go" once that file is there, and writes the
// frames it received until "stop" is there.
TEST(RoadOwnServerIce, SecondControllerProcess) {
  const QString dir = QString::fromLocal8Bit(qgetenv(kSecondDir));
  if (dir.isEmpty()) GTEST_SKIP() << "run by the test of two controllers";
  const SecondFiles files{dir};
  TSignalEndpoint e;
  e.Host = QStringLiteral("127.0.0.1");
  e.Port = qEnvironmentVariableIntValue("CORVANE_SECOND_CONTROLLER_PORT");
  e.CaFile = QString::fromLocal8Bit(qgetenv("CORVANE_SECOND_CONTROLLER_CA"));
  Supporter me(e);
  ASSERT_TRUE(me.Start());
  me.sig.conn->StartSocketConnection();
  const std::vector<TSignallingConnection*> ticks{me.sig.conn.get()};
  ASSERT_TRUE(WaitUntil([&] { return !me.sig.id.empty(); }, 30000, ticks));
  files.Write("id", QString::fromStdString(me.sig.id));
  ASSERT_TRUE(WaitUntil([&] { return !files.Read("go").isEmpty(); }, 120000, ticks));
  me.AskToControl(files.Read("go"));
  int written = 0;
  WaitUntil([&] {
    me.Pump();
    if (me.refused) files.Write("refused", QStringLiteral("1"));
    if (me.frames.load() != written) files.Write("frames", QString::number(written = me.frames.load()));
    return QFile::exists(files.File("stop"));
  }, 400000, ticks);
  me.Stop();
}

}  // namespace
