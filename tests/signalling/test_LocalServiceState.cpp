// The local service program keeps its computers in its state folder: after a restart every
// computer signs in with the ID it had, a password it set still opens it, new computers get
// IDs nobody had, and a damaged state file stops the start instead of being replaced.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <csignal>

#include "CloudTestSupport.h"
#include "SignallingTestSupport.h"
#include "UN_RestFunction2_0.h"

using namespace corvane::test::signalling;

namespace {

// corvane_local_service started as a person starts it, with its CA file in a folder.
class ServiceProgram {
 public:
  explicit ServiceProgram(QString caFile) : ca_(std::move(caFile)) {
    proc_.setProgram(qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") +
                     "/tests/support/localservice/corvane_local_service");
  }
  ~ServiceProgram() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(10000);
    }
  }
  // Starts with --ca-out and the other arguments; true once both ports are printed.
  bool Start(const QStringList& args) {
    proc_.setArguments(QStringList{"--ca-out", ca_} + args);
    proc_.start();
    if (!proc_.waitForStarted(20000)) return false;
    QByteArray out;
    while (out.count('\n') < 2 && proc_.waitForReadyRead(20000)) out += proc_.readAllStandardOutput();
    const QList<QByteArray> lines = out.split('\n');
    if (lines.size() < 2 || !lines[0].startsWith("port ") || !lines[1].startsWith("signalling ")) return false;
    restPort_ = lines[0].mid(5).toInt();
    endpoint_.Host = "127.0.0.1";
    endpoint_.Port = lines[1].mid(11).toInt();
    endpoint_.CaFile = ca_;
    return restPort_ > 0 && endpoint_.Port > 0;
  }
  // Ends it with SIGTERM; its exit code (-1 when it does not end).
  int Stop() {
    ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
    return Finish();
  }
  // Waits for it to end by itself; its exit code (-1 when it does not end).
  int Finish() {
    if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(20000)) return -1;
    return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
  }
  QString Output() { return QString::fromUtf8(proc_.readAllStandardOutput()); }
  QString Errors() { return QString::fromUtf8(proc_.readAllStandardError()); }
  const TSignalEndpoint& Endpoint() const { return endpoint_; }

  // The host look-up with a password, as a controller makes it.
  bool OpensWith(const QString& hostId, const QString& password) const {
    TRestSettings s;
    s.CaFile = ca_;
    s.TimeoutSeconds = 10;
    TRestFunctions2_0 rf(std::make_shared<const TRestSettings>(s));
    rf.SetHostURL("https://127.0.0.1:" + QString::number(restPort_));
    return rf.WhereIsHost(hostId, password, "controller-device", "", "") && rf.getErrID().isEmpty();
  }

 private:
  QString ca_;
  QProcess proc_;
  int restPort_ = 0;
  TSignalEndpoint endpoint_;
};

// Signs a computer in and waits for its ID; false when it is refused or nothing comes.
bool SignIn(RawPeer& peer) {
  peer.conn->StartSocketConnection();
  return WaitUntil([&] { return !peer.id.empty() || peer.HasText("unauthorized"); }, 20000, {peer.conn.get()}) &&
         !peer.id.empty();
}

mode_t ModeOf(const QString& path) {
  struct stat st {};
  return ::lstat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(LocalServiceState, EveryComputerKeepsItsIdAcrossARestartOfTheProgram) {
  QTemporaryDir dir;
  const QString ca = dir.path() + "/ca.pem";
  const QString state = dir.path() + "/state";
  const QString seed = dir.path() + "/seed.json";
  {
    QFile f(seed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"computers":[{"id_remote":"555666777","password":"seeded-1","guid":"seeded-guid-555",)"
            R"("device_guid":"seeded-device-555"}]})");
  }
  corvane::test::cloud::RegisterSecret("seeded-1");
  corvane::test::cloud::RegisterSecret("changed-2");
  const QStringList args{"--state", state, "--seed", seed};
  std::string ids[2], guids[2];
  QString devices[2];
  {
    ServiceProgram svc(ca);
    ASSERT_TRUE(svc.Start(args)) << svc.Errors().toStdString();
    RawPeer a(svc.Endpoint()), b(svc.Endpoint()), seeded(svc.Endpoint());
    a.password = "pw-a";
    b.password = "pw-b";
    ASSERT_TRUE(SignIn(a));
    ASSERT_TRUE(SignIn(b));
    // The seeded computer signs in with a password of its own, which replaces the seeded one.
    seeded.password = "changed-2";
    seeded.claimId = "555666777";
    seeded.claimGuid = "seeded-guid-555";
    seeded.device = "seeded-device-555";
    ASSERT_TRUE(SignIn(seeded));
    ids[0] = a.id, ids[1] = b.id, guids[0] = a.guid, guids[1] = b.guid, devices[0] = a.device, devices[1] = b.device;
    EXPECT_NE(ids[0], ids[1]);
    const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (const auto& g : guids) EXPECT_TRUE(uuid.match(QString::fromStdString(g)).hasMatch()) << g;
    EXPECT_NE(guids[0], guids[1]);
    EXPECT_EQ(svc.Stop(), 0);
  }
  EXPECT_EQ(ModeOf(state), 0700u);
  EXPECT_EQ(ModeOf(state + "/state.json"), 0600u);

  ServiceProgram svc(ca);
  ASSERT_TRUE(svc.Start(args)) << svc.Errors().toStdString();
  for (int i = 0; i < 2; ++i) {
    RawPeer again(svc.Endpoint());
    again.claimId = QString::fromStdString(ids[i]);
    again.claimGuid = QString::fromStdString(guids[i]);
    again.device = devices[i];
    ASSERT_TRUE(SignIn(again)) << i;
    EXPECT_EQ(again.id, ids[i]);
    EXPECT_EQ(again.guid, guids[i]);
  }
  // The password the seeded computer set holds; the seed given again does not reset it.
  EXPECT_TRUE(svc.OpensWith("555666777", "changed-2"));
  EXPECT_FALSE(svc.OpensWith("555666777", "seeded-1"));
  // A new computer gets an ID nobody had.
  RawPeer fresh(svc.Endpoint());
  ASSERT_TRUE(SignIn(fresh));
  EXPECT_NE(fresh.id, ids[0]);
  EXPECT_NE(fresh.id, ids[1]);
  EXPECT_NE(fresh.id, "555666777");
  // A second service on the same state would hand out the same IDs: it does not start.
  ServiceProgram second(dir.path() + "/ca2.pem");
  EXPECT_FALSE(second.Start(args));
  EXPECT_EQ(second.Finish(), 1);
  const QString refused = second.Errors();
  EXPECT_TRUE(refused.contains("in use")) << refused.toStdString();
  // Nothing is damaged: no word of moving a file aside.
  EXPECT_FALSE(refused.contains("damaged") || refused.contains("move it aside")) << refused.toStdString();
  EXPECT_EQ(svc.Stop(), 0);
}

TEST(LocalServiceState, ADamagedStateFileStopsTheStartAndStaysAsItWas) {
  const std::string valid =
      R"({"format":1,"counter":2,"computers":[{"id_remote":"100012345","guid":"g-1","device_guid":"d-1","password":"p"}],)"
      R"("accounts":[],"iceServers":[],"groups":[],"groupsDetail":[],"marketing":[],"version":{},"coturn":{}})";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = valid;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"garbage", "\x01\x02 this is not JSON"},
      {"empty", ""},
      {"cut short", valid.substr(0, valid.size() / 2)},
      {"an ID twice", with(R"("password":"p"})", R"("password":"p"},{"id_remote":"100012345","guid":"g-2"})")},
      {"a computer without GUID", with(R"("guid":"g-1",)", "")},
      {"a value of the wrong kind", with(R"("counter":2)", R"("counter":"two")")},
      {"no computers", with(R"("computers":)", R"("machines":)")},
      {"another format", with(R"("format":1)", R"("format":7)")},
  };
  for (const auto& [why, text] : cases) {
    SCOPED_TRACE(why);
    QTemporaryDir dir;
    const QString state = dir.path() + "/state";
    ASSERT_TRUE(QDir().mkpath(state));
    const QString file = state + "/state.json";
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(text.data(), static_cast<qint64>(text.size()));
    }
    ServiceProgram svc(dir.path() + "/ca.pem");
    EXPECT_FALSE(svc.Start({"--state", state}));
    EXPECT_EQ(svc.Finish(), 1);
    const QString errors = svc.Errors();
    EXPECT_TRUE(errors.contains("damaged") && errors.contains(file) && errors.contains("move it aside"))
        << errors.toStdString();
    EXPECT_FALSE(svc.Output().contains("port"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), text);
    EXPECT_EQ(QDir(state).entryList(QDir::Files | QDir::Hidden).size(), 1);  // nothing written beside it
  }
  // The same file undamaged starts, and its computer signs in with its ID.
  QTemporaryDir dir;
  const QString state = dir.path() + "/state";
  ASSERT_TRUE(QDir().mkpath(state));
  {
    QFile f(state + "/state.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(valid.data(), static_cast<qint64>(valid.size()));
  }
  ServiceProgram svc(dir.path() + "/ca.pem");
  ASSERT_TRUE(svc.Start({"--state", state})) << svc.Errors().toStdString();
  RawPeer known(svc.Endpoint());
  known.password = "p";
  known.claimId = "100012345";
  known.claimGuid = "g-1";
  known.device = "d-1";
  ASSERT_TRUE(SignIn(known));
  EXPECT_EQ(known.id, "100012345");
  EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
