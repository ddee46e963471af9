// The file-transfer viewer program end to end over 127.0.0.1 through the real engine
// library: this process is the main program's side (its pipe server, to which the viewer
// registers, and the relay of the session's signalling on the viewer's own pipe), files_peer
// is the host, and the real CorvaneFileTransferViewer runs on an Xvfb of its own, driven with
// the pointer and the keyboard as a person drives it. The viewer lists the host's folder; a
// folder dragged from this computer's browser onto the remote one arrives byte-identical
// with its progress shown (a screenshot of the transfer list goes into the test output); a
// stop ends a second transfer on both sides.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>

#include "ClientLink.h"
#include "LocalPipe.h"
#include "MachineRoot.h"
#include "PeerProcess.h"
#include "Processes.h"
#include "TempRoot.h"
#include "UN_PipeServer.h"
#include "XvfbServer.h"
#include "../host/HostTestSupport.h"
// Xlib last: its macros clash with Qt headers.
#include "XPerson.h"

namespace {

using corvane::test::Person;
using corvane::test::RectIn;
using corvane::test::RowIn;
using corvane::test::hex;
using corvane::test::unhex;
using corvane::test::waitFor;
using nlohmann::ordered_json;

const QString kHost = QStringLiteral("111111111");  // files_peer in the host's part
const QString kSelf = QStringLiteral("222222222");

std::string str(const ordered_json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

QByteArray Md5Of(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(&f);
  return h.result();
}

void WriteFile(const QString& path, int size, int seed) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  QByteArray b(size, Qt::Uninitialized);
  quint32 x = 2463534242u + quint32(seed);
  for (char& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  f.write(b);
}

int FilesBelow(const QString& dir) {
  int n = 0;
  for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
  return n;
}

class FileTransferViewerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    // The main program's pipe server, under this process's id.
    server = std::make_shared<TPipeServer>();
    PipeServer.set(server);
    ASSERT_TRUE(server->Listen(GF_InstancePipeName(::getpid())));

    home = root.path() + "/home";
    hostDir = root.path() + "/host-dst";
    QDir().mkpath(hostDir);
    WriteFile(home + "/sample/one.bin", 150000, 1);
    WriteFile(home + "/sample/two.txt", 60001, 2);
    WriteFile(home + "/sample/inner/three.bin", 40000, 3);
    WriteFile(home + "/sample/empty.dat", 0, 4);
    for (int i = 0; i < 40; ++i) WriteFile(home + QStringLiteral("/many/f%1.bin").arg(i, 2, 10, QLatin1Char('0')), 4000, 10 + i);

    host = std::make_unique<corvane::test::PeerProcess>([this](const std::string& line) { ToViewer(line); });
    qputenv("FILES_PEER_LOGS", (root.path() + "/host-logs").toLocal8Bit());
    QDir().mkpath(root.path() + "/host-logs");
    ASSERT_TRUE(host->start(FILES_PEER, ENGINE_PATH));
    host->send("TEMP " + hex(root.path() + "/host-temp"));

    corvane::platform::LaunchOptions o;
    o.program = QStringLiteral(VIEWER_PROGRAM);
    o.arguments = {"-pid=" + QString::number(::getpid()), "-id=" + kSelf, "-idhost=" + kHost, "-device=PC",
                   "-debug=1", "-name=Test"};
    o.display = x.display();
    o.environment << "QT_QPA_PLATFORM=xcb" << "HOME=" + home;
    o.jobName = QStringLiteral("CorvaneRemoteTest");
    QString error;
    ASSERT_TRUE(corvane::platform::startProcess(o, &viewerPid, &error)) << error.toStdString();
    ASSERT_TRUE(WaitLog("started for host 111111111", 30000)) << Log().toStdString();
    ASSERT_TRUE(waitFor([&] { return server->GetIdClientType(CT_ClientType::TCT_CLIREW) >= 0; }, 20000));

    // The session road: HELLO on the viewer's pipe, then the host's offer relayed to it.
    corvane::platform::PipeClient::Handlers h;
    h.onLine = [this](const QString& line) { FromViewer(line); };
    ASSERT_TRUE(session.connect("filetransferviewerpipe" + QString::number(viewerPid), 10000, h));
    ASSERT_TRUE(session.sendLine(QStringLiteral("{\"command\":\"HELLO\"}")));
    ASSERT_TRUE(WaitLog("session ready for 111111111", 30000)) << Log().toStdString();
    host->send("HOST " + kSelf.toStdString());
    std::string line;
    ASSERT_TRUE(host->waitLine("PEER", line, 20000));
    ASSERT_TRUE(WaitLog("connected to 111111111", 60000)) << Log().toStdString();
  }

  void TearDown() override {
    if (host) {
      host->send("QUIT");
      host->stop(20000);
    }
    session.disconnect();
    if (viewerPid > 0) {
      int code = -1;
      if (!corvane::platform::waitForChild(viewerPid, 20000, &code)) {
        corvane::platform::terminateProcess(viewerPid);
        corvane::platform::waitForChild(viewerPid, 5000, &code);
        ADD_FAILURE() << "the viewer did not end with its session";
      } else {
        EXPECT_EQ(code, 0) << "the viewer's exit code";
      }
    }
    PipeServer.set(nullptr);
  }

  // The host's signalling as the peer messages the main program relays.
  void ToViewer(std::string line) {
    corvane::test::untagSignal(line);
    std::istringstream in(line);
    std::string word, a, b, c;
    in >> word >> a >> b >> c;
    ordered_json payload;
    std::string type;
    if (word == "SDP") {
      type = a;
      payload = {{"type", a}, {"sdp", unhex(b).toStdString()}};
    } else {
      type = "candidate";
      payload = {{"label", std::stoi(a)}, {"id", b == "-" ? std::string() : unhex(b).toStdString()},
                 {"candidate", unhex(c).toStdString()}};
    }
    const ordered_json msg{{"msg", "message"}, {"from", kHost.toStdString()}, {"to", kSelf.toStdString()},
                           {"type", type}, {"payload", payload.dump()}};
    session.sendLine(QString::fromStdString(msg.dump()));
  }
  // The viewer's signalling on to the host.
  void FromViewer(const QString& text) {
    const ordered_json j = ordered_json::parse(text.toStdString(), nullptr, false);
    if (!j.is_object() || !host) return;
    const std::string command = str(j, "command");
    if (command == "createsuccess") {
      host->send("SDP " + str(j, "type") + " " + hex(QString::fromStdString(str(j, "sdp"))));
    } else if (command == "candidate") {
      const std::string mid = str(j, "id");
      host->send("ICE " + str(j, "label") + " " + (mid.empty() ? std::string("-") : hex(QString::fromStdString(mid))) +
                 " " + hex(QString::fromStdString(str(j, "candidate"))));
    }
  }

  QString Log() const {
    QFile f(corvane::platform::joinPath(corvane::platform::logDir(), "CorvaneFileTransferViewer.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  bool WaitLog(const QString& text, int ms) const {
    return waitFor([&] { return Log().contains(text); }, ms);
  }
  int CountLog(const QString& text) const { return int(Log().count(text)); }
  // The last geometry line of a part ("local", "remote", "transfers").
  QString Geometry(const QString& part) const { return corvane::test::GeometryIn(Log(), part); }
  bool HostIdle() {
    host->send("IDLE?");
    std::string line;
    return host->waitLine("IDLE", line, 5000) && line.rfind("IDLE 1", 0) == 0;
  }
  // Types the host's folder into the remote path and waits for its listing.
  void ShowHostFolder() {
    const QRect area = RectIn(Geometry("remote"));
    ASSERT_FALSE(area.isEmpty()) << Log().toStdString();
    person.moveTo(area.center());  // the window under the pointer takes the keys
    person.type(hostDir + "\n");
    ASSERT_TRUE(waitFor([&] { return Geometry("remote").contains("rows ..@"); }, 20000)) << Log().toStdString();
  }
  void Drag(const QString& caption) {
    std::optional<QPoint> from;
    ASSERT_TRUE(waitFor([&] { return (from = RowIn(Geometry("local"), caption)).has_value(); }, 20000))
        << Log().toStdString();
    const QRect area = RectIn(Geometry("remote"));
    person.drag(*from, QPoint(area.center().x(), area.bottom() - 20));
  }

  corvane::test::TempRoot root;
  corvane::test::XvfbServer x{1024, 768};
  Person person{x.display()};
  std::shared_ptr<TPipeServer> server;
  std::unique_ptr<corvane::test::PeerProcess> host;
  corvane::platform::PipeClient session;
  qint64 viewerPid = 0;
  QString home, hostDir;
};

TEST_F(FileTransferViewerE2E, ListsTheHostSendsADraggedFolderWithProgressAndStopsOnBothSides) {
  ASSERT_TRUE(person.ok());
  // The remote browser starts at the host's drives; the host's folder is typed in.
  ASSERT_TRUE(waitFor([&] { return Geometry("remote").contains("@"); }, 20000)) << Log().toStdString();
  ShowHostFolder();

  // A folder dragged from this computer's browser onto the remote one.
  Drag("sample");
  ASSERT_TRUE(WaitLog("send " + home + "/sample to " + hostDir, 20000)) << Log().toStdString();
  const QStringList sent = {"one.bin", "two.txt", "inner/three.bin", "empty.dat"};
  ASSERT_TRUE(waitFor(
      [&] {
        for (const QString& f : sent)
          if (Md5Of(hostDir + "/sample/" + f) != Md5Of(home + "/sample/" + f) || !QFileInfo::exists(hostDir + "/sample/" + f))
            return false;
        return CountLog(" COMPLETED 100 %") >= 4;
      },
      120000))
      << Log().toStdString();
  ASSERT_TRUE(waitFor([&] { return HostIdle(); }, 20000));
  EXPECT_GE(CountLog(" TRANSFERING "), 1) << "progress is shown while a file goes";
  // The folder that arrived shows in the remote browser.
  EXPECT_TRUE(waitFor([&] { return RowIn(Geometry("remote"), "sample").has_value(); }, 20000));

  // The transfer list as the person sees it.
  const QRect list = RectIn(Geometry("transfers"));
  ASSERT_FALSE(list.isEmpty());
  const QString shots = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + "/test-output";
  QDir().mkpath(shots);
  const QString shot = shots + "/filetransferviewer-transfers.png";
  EXPECT_TRUE(person.grab(list).save(shot));
  std::cout << "transfer list: " << shot.toStdString() << std::endl;

  // A second folder of many small files, stopped while it goes.
  Drag("many");
  ASSERT_TRUE(waitFor([&] { return FilesBelow(hostDir + "/many") >= 1; }, 60000)) << Log().toStdString();
  const QRect stopAll = RectIn(Geometry("transfers"), "stopall ");
  ASSERT_FALSE(stopAll.isEmpty());
  person.click(stopAll.center());
  ASSERT_TRUE(WaitLog("[Transfers] stop ", 20000)) << Log().toStdString();
  EXPECT_TRUE(WaitLog(" CANCELLED ", 20000)) << Log().toStdString();
  // Both sides end: the host has nothing waiting or running, and no more files come.
  ASSERT_TRUE(waitFor([&] { return HostIdle(); }, 30000));
  const int arrived = FilesBelow(hostDir + "/many");
  EXPECT_LT(arrived, 40);
  EXPECT_TRUE(HostIdle());
  EXPECT_EQ(FilesBelow(hostDir + "/many"), arrived);
  std::cout << arrived << " of 40 files arrived before the stop" << std::endl;
}

}  // namespace
