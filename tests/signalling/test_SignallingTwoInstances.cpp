// Two instances of the program with two machine roots against the local service over TLS on
// 127.0.0.1: each logs in and gets an ID that its home page shows, the controller gives the
// host's password to the REST side and then reaches the host through the relay, and both
// come back with their IDs after the service restarts. Also the host-password lockout.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "SignallingTestSupport.h"
#include "UN_RestFunction2_0.h"

using namespace corvane::test::signalling;

namespace {

class Instance {
 public:
  Instance(const QString& root, int port, const QString& ca, const QString& password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVANE_ROOT", root);
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.setProgram(qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + "/tests/signalling/signalling_instance");
    proc_.setArguments({"--port", QString::number(port), "--ca", ca, "--password", password});
    proc_.start();
  }
  ~Instance() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.write("quit\n");
      if (!proc_.waitForFinished(10000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
      }
    }
  }
  void Send(const QString& line) { proc_.write((line + "\n").toUtf8()); }
  // Waits for the next line that starts with prefix (the event loop keeps running for the
  // in-process service). Empty on time-out.
  QString Next(const QString& prefix, int timeoutMs = 30000) {
    QString found;
    WaitUntil([&] {
      while (proc_.canReadLine()) {
        const QString line = QString::fromUtf8(proc_.readLine()).trimmed();
        if (line.startsWith(prefix)) {
          found = line;
          return true;
        }
      }
      return false;
    }, timeoutMs);
    return found;
  }

 private:
  QProcess proc_;
};

bool GivePassword(int restPort, const QString& ca, const QString& hostId, const QString& password,
                  const QString& controllerGuid) {
  TRestSettings s;
  s.CaFile = ca;
  s.TimeoutSeconds = 10;
  TRestFunctions2_0 rf(std::make_shared<const TRestSettings>(s));
  rf.SetHostURL("https://127.0.0.1:" + QString::number(restPort));
  return rf.WhereIsHost(hostId, password, controllerGuid, "", "") && rf.getErrID().isEmpty();
}

TEST(SignallingTwoInstances, LogInRelayAndSurviveARestartOfTheService) {
  LocalService svc;
  const int restPort = svc.StartRest();
  ASSERT_GT(restPort, 0);
  QTemporaryDir roots;
  Instance host(roots.path() + "/host", svc.port, svc.caFile, "hostpw1");
  Instance ctrl(roots.path() + "/ctrl", svc.port, svc.caFile, "ctrlpw2");
  const QStringList hostId = host.Next("ID ").split(' ');
  const QStringList ctrlId = ctrl.Next("ID ").split(' ');
  ASSERT_EQ(hostId.size(), 3);
  ASSERT_EQ(ctrlId.size(), 3);
  EXPECT_EQ(hostId[1].size(), 9);
  EXPECT_NE(hostId[1], ctrlId[1]);
  const QString shown = host.Next("HOME ");
  EXPECT_EQ(shown, "HOME " + hostId[1].left(3) + " " + hostId[1].mid(3, 3) + " " + hostId[1].mid(6) + "|hostpw1");

  // Without the host's password the controller's "init" does not reach it.
  ctrl.Send("send " + hostId[1] + " init");
  EXPECT_TRUE(host.Next("PEER ", 1500).isEmpty());
  EXPECT_FALSE(GivePassword(restPort, svc.caFile, hostId[1], "wrong", ctrlId[2]));
  ASSERT_TRUE(GivePassword(restPort, svc.caFile, hostId[1], "hostpw1", ctrlId[2]));
  ctrl.Send("send " + hostId[1] + " init");
  EXPECT_EQ(host.Next("PEER "), "PEER init " + ctrlId[1]);
  host.Send("send " + ctrlId[1] + " answer {\"type\":\"answer\",\"sdp\":\"v=0\"}");
  EXPECT_EQ(ctrl.Next("PEER "), "PEER answer " + hostId[1] + " {\"type\":\"answer\",\"sdp\":\"v=0\"}");

  // The service restarts on the same port: both come back with the IDs they had.
  const int port = svc.port;
  svc.Stop();
  ASSERT_EQ(svc.Start(port), port);
  EXPECT_EQ(host.Next("ID ", 60000).split(' ').value(1), hostId[1]);
  EXPECT_EQ(ctrl.Next("ID ", 60000).split(' ').value(1), ctrlId[1]);
  ctrl.Send("send " + hostId[1] + " candidate {\"label\":0}");
  EXPECT_EQ(host.Next("PEER "), "PEER candidate " + ctrlId[1] + " {\"label\":0}");
}

TEST(SignallingTwoInstances, SixWrongPasswordsLockTheHostForAMinute) {
  LocalService svc;
  std::atomic<int64_t> now{1000};
  svc.state->SetClock([&] { return now.load(); });
  svc.state->Seed(nlohmann::ordered_json::parse(
      R"({"computers":[{"id_remote":"111222333","password":"right-1"},{"id_remote":"444555666","password":"right-2"}]})"));
  const int restPort = svc.StartRest();
  ASSERT_GT(restPort, 0);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(GivePassword(restPort, svc.caFile, "111222333", "bad", "g"));
  EXPECT_FALSE(GivePassword(restPort, svc.caFile, "111222333", "right-1", "g"));  // blocked
  EXPECT_TRUE(GivePassword(restPort, svc.caFile, "444555666", "right-2", "g"));   // another host is not
  now += 59;
  EXPECT_FALSE(GivePassword(restPort, svc.caFile, "111222333", "right-1", "g"));
  now += 1;
  EXPECT_TRUE(GivePassword(restPort, svc.caFile, "111222333", "right-1", "g"));
  // Wrong tries spread over more than a minute never lock.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(GivePassword(restPort, svc.caFile, "444555666", "bad", "g"));
    now += 20;
  }
  EXPECT_TRUE(GivePassword(restPort, svc.caFile, "444555666", "right-2", "g"));
}

}  // namespace
