// Closing with a session open, as a person closes: the supporter closes its program while its
// desktop viewer shows the host. The program asks first (the question in front of its window);
// on yes each viewer ends its session through its own disconnect, which the host hears, and
// only then does the program end. The service's "disconnect" command ends the viewers while
// the program goes on. A local management service that runs learns of the close.

#include <gtest/gtest.h>

#include <algorithm>

#include <QTcpServer>
#include <QTcpSocket>

#include "MachineRoot.h"
#include "Services.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_ProgramState.h"
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const QString kQuestionTitle = QStringLiteral("Warning");

// The supporter's viewer has left the program's list of viewers (its program ended).
QString viewerRemoved(const Road& road) { return QStringLiteral("[TPrimaryForm.RemovePipeViewer] ") + road.Host.Id; }

// The display's windows, bottom first, for a failure's message.
QString windowsOf(const QString& Display) {
  QString out = QStringLiteral("windows, bottom first:");
  for (const auto& w : topLevelWindows(Display, 50, 50))
    out += QStringLiteral("\n  %1 at %2,%3 %4x%5").arg(w.Title).arg(w.Rect.x()).arg(w.Rect.y()).arg(w.Rect.width()).arg(w.Rect.height());
  return out;
}

class RoadClose : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
    ASSERT_TRUE(road.ShowPattern());
    ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
    ASSERT_NE(processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")), 0);
  }
  Road road;
};

TEST_F(RoadClose, ClosingAsksInFrontThenEachViewerEndsThroughItsDisconnectBeforeTheProgram) {
  const QString display = road.Supporter.Display();
  // The viewer opened in front of the program's window.
  EXPECT_GT(stackPosition(display, [&](const QString& t) { return t.contains(QStringLiteral(" - ") + road.Host.Id); }),
            stackPosition(display, isMainWindow));

  // Only an outgoing session is open: the supporter's program has no controller of its own.
  ASSERT_TRUE(closeWindow(display, QStringLiteral("Corvane Remote")));
  ASSERT_TRUE(road.Wait([&] { return stackPosition(display, [](const QString& t) { return t == kQuestionTitle; }) >= 0; },
                        kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  // The question lies above the program's window, where the person sees it.
  EXPECT_GT(stackPosition(display, [](const QString& t) { return t == kQuestionTitle; }),
            stackPosition(display, isMainWindow));
  // A viewer that comes to the front after the question (there is no window manager here to
  // keep a question on top) does not hide it: the question comes back above it.
  const auto isViewer = [&](const QString& t) { return t.contains(QStringLiteral(" - ") + road.Host.Id); };
  QString viewerTitle;
  for (const auto& w : topLevelWindows(display, 100, 50))
    if (isViewer(w.Title)) viewerTitle = w.Title;
  ASSERT_FALSE(viewerTitle.isEmpty()) << windowsOf(display).toStdString();
  ASSERT_TRUE(raiseWindow(display, viewerTitle));
  EXPECT_TRUE(road.Wait([&] {
    return stackPosition(display, [](const QString& t) { return t == kQuestionTitle; }) >
           stackPosition(display, isViewer);
  }, kStepMs)) << windowsOf(display).toStdString();
  // Nothing ends while the person has not answered.
  EXPECT_TRUE(road.Supporter.Program->running());
  EXPECT_NE(processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")), 0);

  ASSERT_TRUE(AnswerYes(road, display, kQuestionTitle)) << windowsOf(display).toStdString() << "\n"
                                                      << road.Supporter.Log().right(3000).toStdString();
  ASSERT_TRUE(road.Supporter.Program->process_.waitForFinished(kStepMs)) << road.Supporter.Log().right(3000).toStdString();
  EXPECT_EQ(road.Supporter.Program->process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(road.Supporter.Program->process_.exitCode(), 0);
  // The viewer ended its session itself (the host heard the supporter leave) and left the
  // program's list before the program ended.
  const QString log = road.Supporter.Log();
  const qsizetype removed = log.indexOf(viewerRemoved(road));
  ASSERT_GE(removed, 0) << log.right(3000).toStdString();
  EXPECT_LT(removed, log.indexOf(QStringLiteral("[TPrimaryForm] exit 0")));
  EXPECT_TRUE(road.Wait([&] { return road.HostControllerRemoved(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return processesOnRoot(road.Supporter.Root).isEmpty(); }, kStepMs))
      << programsOnRoot(road.Supporter.Root).join(QLatin1Char(' ')).toStdString();
}

// The supporter closes its only viewer, then at once its program: the viewer's session has
// ended (its program may still be finishing), so nothing is asked and the program ends.
TEST_F(RoadClose, ClosingRightAfterTheOnlyViewerClosedAsksNothing) {
  const QString display = road.Supporter.Display();
  const auto sessionEndsReported = [&] {
    return road.ServiceState().Locked([](const corvane::test::localservice::ServiceData& d) {
      return int(std::count_if(d.requests.begin(), d.requests.end(),
                               [](const auto& r) { return r.path == "/api/controldisconnecthost"; }));
    });
  };
  const int before = sessionEndsReported();
  ASSERT_TRUE(road.CloseViewer());
  // The program has heard the viewer's session end (it reported it to the server).
  ASSERT_TRUE(road.Wait([&] { return sessionEndsReported() > before; }, kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  ASSERT_TRUE(closeWindow(display, QStringLiteral("Corvane Remote")));
  bool asked = false;
  EXPECT_TRUE(road.Wait([&] {
    asked = asked || stackPosition(display, [](const QString& t) { return t == kQuestionTitle; }) >= 0;
    return asked || !road.Supporter.Program->running();
  }, kStepMs)) << road.Supporter.Log().right(3000).toStdString();
  EXPECT_FALSE(asked) << "the program asked about active connections\n" << road.Supporter.Log().right(3000).toStdString();
  if (asked) {
    ASSERT_TRUE(AnswerYes(road, display, kQuestionTitle));
  }
  ASSERT_TRUE(road.Wait([&] { return !road.Supporter.Program->running(); }, kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  EXPECT_EQ(endedBadly(road.Supporter).toStdString(), "");
}

TEST_F(RoadClose, TheServiceDisconnectCommandEndsTheViewersAndTheProgramGoesOn) {
  const QString display = road.Supporter.Display();
  ASSERT_TRUE(road.svc.signalling->SendTo(road.Supporter.Id.toStdString(), R"({"cmd":"disconnect"})"));
  // The warning is shown in front of the program's window and closes by itself with OK.
  ASSERT_TRUE(road.Wait([&] { return stackPosition(display, [](const QString& t) { return t == kQuestionTitle; }) >= 0; },
                        kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  EXPECT_GT(stackPosition(display, [](const QString& t) { return t == kQuestionTitle; }),
            stackPosition(display, isMainWindow));
  ASSERT_TRUE(road.Wait([&] { return processOnRoot(road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")) == 0; },
                        kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.LogHas(viewerRemoved(road)); }, kStepMs))
      << road.Supporter.Log().right(6000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return road.HostControllerRemoved(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  EXPECT_TRUE(road.Supporter.Program->running()) << road.Supporter.AllLogs().right(6000).toStdString();
  // The supporter signs in again after the command.
  EXPECT_TRUE(road.Wait([&] { return road.BothOnline(); }, kStepMs)) << road.Supporter.Log().right(3000).toStdString();
}

// The local management service of the computer: an entry "CorvaneCAsvc" of the machine
// root's service table whose process runs, and its SOAP endpoint on 127.0.0.1, which counts
// the PostRemote calls and notes whether the program had begun to close at each.
class ManagementService {
 public:
  explicit ManagementService(RoadComputer& Computer) : computer_(Computer) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          request_[s] += s->readAll();
          const QByteArray& r = request_[s];
          const qsizetype head = r.indexOf("\r\n\r\n");
          if (head < 0 || !r.contains("</SOAP-ENV:Envelope>")) return;
          if (r.startsWith("POST /CorvaneHS/service/") && r.contains("<corvane_call>PostRemote</corvane_call>"))
            calls_.push_back(computer_.LogHas(QStringLiteral("[TPrimaryForm.FormCloseQuery] hide all window")));
          const QByteArray body =
              "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<SOAP-ENV:Body><PostRemoteResponse><PostRemoteResult>OK</PostRemoteResult></PostRemoteResponse>"
              "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
          s->disconnectFromHost();
          request_.remove(s);
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  ~ManagementService() {
    if (pid_ > 0) ::kill(pid_t(pid_), SIGKILL);
  }

  // Before the program starts: the service installed and running, its address in the
  // computer's system settings.
  bool Install() {
    bool ok = false;
    WithRoot([&] {
      if (GV_SystemDB)
        GV_SystemDB->SetConfigValue(QStringLiteral("ManagementServiceURL"),
                                    QStringLiteral("http://127.0.0.1:%1/CorvaneHS/service/").arg(server_.serverPort()), 0);
      corvane::platform::ServiceConfig c;
      c.name = QStringLiteral("CorvaneCAsvc");
      c.binaryPath = QStringLiteral("/bin/sleep 3600");
      c.serviceSwitch.clear();
      ok = corvane::platform::services::install(c) && corvane::platform::services::start(c.name);
      pid_ = corvane::platform::services::runningPid(c.name);
      qxchIni_ = GV_QxchIniPath;
    });
    return ok && pid_ > 0 && server_.isListening();
  }
  qint64 Pid() const { return pid_; }
  QString QxchIni() const { return qxchIni_; }
  // For each call: whether the program had begun its close then.
  QList<bool> Calls() const { return calls_; }

 private:
  void WithRoot(const std::function<void()>& Fn) {
    const QByteArray previous = qgetenv("CORVANE_ROOT"), previousDisplay = qgetenv("DISPLAY");
    qputenv("CORVANE_ROOT", computer_.Root.toLocal8Bit());
    qputenv("DISPLAY", computer_.Display().toLocal8Bit());
    corvane::platform::resetForTests();
    GF_InitializeGlobalVariables();
    Fn();
    GV_UserDB.reset();
    GV_SystemDB.reset();
    GV_MainLog.set(nullptr);
    GV_ErrorLog.set(nullptr);
    qputenv("CORVANE_ROOT", previous);
    qputenv("DISPLAY", previousDisplay);
    corvane::platform::resetForTests();
  }

  RoadComputer& computer_;
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> request_;
  QList<bool> calls_;
  qint64 pid_ = 0;
  QString qxchIni_;
};

TEST(RoadCloseService, TheRunningManagementServiceIsToldWhenTheProgramCloses) {
  Road road;
  ManagementService service(road.Supporter);
  ASSERT_TRUE(service.Install());
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.BothOnline(); }, kStepMs));

  // No session is open: the close asks nothing.
  ASSERT_TRUE(closeWindow(road.Supporter.Display(), QStringLiteral("Corvane Remote")));
  ASSERT_TRUE(road.Supporter.Program->process_.waitForFinished(kStepMs)) << road.Supporter.Log().right(3000).toStdString();
  EXPECT_EQ(road.Supporter.Program->process_.exitCode(), 0);
  // The program's state says it is gone, and the service got its call once the close began
  // (the program does not wait for the answer; the call reaches the service all the same).
  EXPECT_EQ(IniReadString(service.QxchIni(), QStringLiteral("CH"), QStringLiteral("CHCO"), QString(), false),
            QStringLiteral("0"));
  EXPECT_TRUE(road.Wait([&] { return service.Calls().contains(true); }, kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
}

}  // namespace
