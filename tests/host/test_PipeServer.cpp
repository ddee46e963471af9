// The local pipe server over real sockets: fake sibling programs connect, announce
// themselves, send the lines of the process host and receive what the senders send.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "HostTestSupport.h"
#include "LocalPipe.h"
#include "MachineRoot.h"
#include "PlatformLog.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_RemoteScurityOptions.h"

using corvane::test::FakeSibling;
using corvane::test::RecordingForm;
using corvane::test::waitFor;

namespace {

// Linux lists one directory per thread of the process here, so the number of entries is the number
// of threads.
int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }
// The names of this process's threads, for a failure's message.
std::string threadNames() {
  std::string names;
  for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f(QStringLiteral("/proc/self/task/") + t + QStringLiteral("/comm"));
    // A thread may end between the listing and this open. Its name is then left out.
    if (f.open(QIODevice::ReadOnly)) names += f.readAll().trimmed().toStdString() + " ";
  }
  return names;
}

// Starts a listening server and publishes it as the global PipeServer, through which the GF_
// senders find it. Tests then act as siblings over a real socket, or call the server's handlers
// directly for a made-up connection number.
class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CONNTOHOST collects its pair in these globals over several lines, so a value left by another
    // test would complete a pair too early.
    GV_AutoConnectID.set(QString());
    GV_AutoConnectPassword.set(QString());
    GV_AutoConnectPassword2.set(QString());
    form_ = std::make_shared<RecordingForm>();
    server_ = std::make_shared<TPipeServer>();
    // Takes the place of ending the process, so TERMINATE leaves a number to check. It is set
    // before Listen(), since a client may connect from then on.
    server_->ExitProcess = [this](int code) { exitCode_ = code; };
    ASSERT_TRUE(server_->Listen(pipeName()));
    PipeServer.set(server_);
  }
  // The server must end here and not with the members: exitCode_ is declared after server_ and
  // would be destroyed first, while a connection could still write to it.
  void TearDown() override {
    PipeServer.set(nullptr);
    server_.reset();
  }
  // The name contains this process's pid, so test processes running side by side do not meet on
  // one pipe.
  QString pipeName() const { return GF_InstancePipeName(::getpid()); }
  // A sibling connected and registered under its kind.
  std::unique_ptr<FakeSibling> sibling(const char* type) {
    auto s = std::make_unique<FakeSibling>();
    EXPECT_TRUE(s->connect(pipeName()));
    // Taken before the announcement; registration is recognised by the count growing past it. No
    // other sibling may be leaving meanwhile, or the growth would be missed. The checks here are
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    const size_t before = server_->Clients().size();
    EXPECT_TRUE(s->announce(type));
    EXPECT_TRUE(waitFor([&] { return server_->Clients().size() > before; }));
    return s;
  }

  corvane::test::LoggedRoot root_;
  std::shared_ptr<RecordingForm> form_;
  std::shared_ptr<TPipeServer> server_;
  // Written on a server thread and read by the test. -1 means that no exit was asked for.
  std::atomic<int> exitCode_{-1};
};

TEST_F(PipeServerTest, ALineInThreePiecesIsDispatchedOnceAsAWhole) {
  // Number 900 has no socket behind it; the three handlers are called the way a connection would
  // call them.
  server_->PipeServerOnConnected(900);
  server_->PipeServerOnDataIn(900, QStringLiteral("{\"command\":\"COMM"), false);
  server_->PipeServerOnDataIn(900, QStringLiteral("ANDLINE\",\"cmdln\":\"bridge -pid="), false);
  // Two pieces are buffered, but without a line end nothing is dispatched.
  EXPECT_TRUE(server_->_ResultCMD.get().isEmpty());
  server_->PipeServerOnDataIn(900, QStringLiteral("42\"}"), true);
  EXPECT_EQ(server_->_ResultCMD.get(), QStringLiteral("bridge -pid=42"));
  // A line end on an empty buffer dispatches nothing.
  server_->_ResultCMD.set(QStringLiteral("kept"));
  // Had the earlier text stayed in the buffer after its dispatch, this line end would handle it
  // again and overwrite "kept".
  server_->PipeServerOnDataIn(900, QString(), true);
  EXPECT_EQ(server_->_ResultCMD.get(), QStringLiteral("kept"));
  server_->PipeServerOnDisconnected(900);
  // Disconnecting also removes the connection's line buffer.
  EXPECT_EQ(server_->InboundCount(), 0u);
}

struct Refusal {
  const char* name;
  QString line;
  const char* logged;
};

TEST_F(PipeServerTest, LinesThatFailTheirChecksAreRefusedAndLoggedWithoutTheirContent) {
  server_->SetPrimaryForm(form_);
  // The checks go from the outside in: a JSON object, a command, a known command, then the fields.
  // A field of the right name with a number in place of text is reported as unexpected, as
  // idremote is here.
  const Refusal cases[] = {
      {"NotJson", QStringLiteral("hello secretpw"), "refused: not a JSON object"},
      {"Array", QStringLiteral("[\"CONNTOHOST\"]"), "refused: not a JSON object"},
      {"NoCommand", QStringLiteral("{\"idremote\":\"123456789\",\"password\":\"secretpw\"}"), "refused: no command"},
      {"Unknown", QStringLiteral("{\"command\":\"FORMATDISK\",\"password\":\"secretpw\"}"), "refused unknown command FORMATDISK"},
      {"ExtraField",
       QStringLiteral("{\"command\":\"CONNTOHOST\",\"idremote\":\"123456789\",\"password\":\"secretpw\",\"x\":\"1\"}"),
       "refused CONNTOHOST: unexpected field x"},
      {"NotText", QStringLiteral("{\"command\":\"CONNTOHOST\",\"idremote\":123456789,\"password\":\"secretpw\"}"),
       "refused CONNTOHOST: unexpected field idremote"},
  };
  // One connection carries the refused lines and the good one after them, which shows that a
  // refusal does not close it.
  FakeSibling s;
  ASSERT_TRUE(s.connect(pipeName()));
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(s.send(c.line));
    EXPECT_TRUE(root_.waitForLog(QString::fromLatin1(c.logged)));
  }
  // The connection still serves a good line afterwards.
  ASSERT_TRUE(s.send(QStringLiteral("{\"command\":\"COMMANDLINE\",\"cmdln\":\"ok\"}")));
  EXPECT_TRUE(waitFor([&] { return server_->_ResultCMD.get() == QLatin1String("ok"); }));
  // The refused CONNTOHOST lines had a usable ID and password, so this shows that the check comes
  // before anything is stored.
  EXPECT_TRUE(GV_AutoConnectID.get().isEmpty());
  EXPECT_TRUE(form_->calls().isEmpty());
  // Names of commands and fields may be logged, values may not.
  EXPECT_FALSE(root_.log().contains(QStringLiteral("secretpw")));
}

TEST_F(PipeServerTest, AClientWhoseLinePassesTheLimitIsDroppedAtTheLimitAndOthersGoOn) {
  // 5 MiB without a line end: refused once 4 MiB have arrived, the client disconnected.
  corvane::platform::setLogSink([](const QString& text, bool forced) { GF_WriteLog(text, forced); });
  // Takes the log sink away when the test ends, also when an ASSERT leaves it early. Being
  // declared before the clients, it is destroyed after them, so their last messages still have a
  // sink.
  struct SinkReset {
    ~SinkReset() { corvane::platform::setLogSink({}); }
  } sinkReset;
  // Set from the client's own thread. It is declared before flooder, so it outlives the handler
  // that refers to it.
  std::atomic<bool> dropped{false};
  corvane::platform::PipeClient flooder;
  corvane::platform::PipeClient::Handlers h;
  h.onDisconnected = [&] { dropped = true; };
  ASSERT_TRUE(flooder.connect(pipeName(), 10000, h));
  ASSERT_TRUE(waitFor([&] { return server_->ConnectionCount() == 1; }));
  // 80 pieces of 64 KiB make 5 MiB; with the opening text in front, the 4 MiB limit is passed at
  // the 64th piece.
  const QString piece(64 * 1024, QLatin1Char('s'));
  flooder.sendText(QStringLiteral("{\"command\":\"COMMANDLINE\",\"cmdln\":\""));
  // The result is not checked, because sending may fail as soon as the server has hung up. The
  // loop stops early once the drop is noticed.
  for (int i = 0; i < 80 && !dropped; ++i) flooder.sendText(piece, 2000);
  EXPECT_TRUE(waitFor([&] { return dropped.load(); }));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("refused over-long line")));
  EXPECT_TRUE(waitFor([&] { return server_->ConnectionCount() == 0; }));
  // What had arrived of the long line was discarded, not dispatched as a shortened COMMANDLINE.
  EXPECT_TRUE(server_->_ResultCMD.get().isEmpty());
  // Another client's line written in several pieces is handled once.
  server_->SetPrimaryForm(form_);
  corvane::platform::PipeClient good;
  ASSERT_TRUE(good.connect(pipeName(), 10000));
  // The pieces add up to one WAKEUP line, and even the carriage return and line feed arrive apart.
  for (const char* piece : {"{\"comm", "and\":\"WAK", "EUP\"}\r", "\n"}) ASSERT_TRUE(good.sendText(QString::fromLatin1(piece)));
  ASSERT_TRUE(good.sendLine(QStringLiteral("{\"command\":\"COMMANDLINE\",\"cmdln\":\"after\"}")));
  EXPECT_TRUE(waitFor([&] { return server_->_ResultCMD.get() == QLatin1String("after"); }));
  // Read after the later line of the same connection was handled, so a second dispatch of WAKEUP
  // would show here as a second entry.
  EXPECT_EQ(form_->calls(), QStringList{QStringLiteral("BringAppToFront 0")});
}

// A bare client: a connected socket that never sends a line.
struct IdleClient {
  // Opens the socket with plain system calls, so that dozens of clients need no thread or buffer
  // of their own.
  explicit IdleClient(const QString& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The path has to be shorter than sun_path; the zero-filled structure supplies the terminator.
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    // The system completes this connect before the server decides whether to keep the client. A
    // surplus client is therefore connected too and learns of the refusal by the close that
    // follows.
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~IdleClient() { ::close(fd); }
  // The server closed this end (read gives end of file).
  bool closedByServer() const {
    char c;
    // Does not wait. An open connection without data gives -1, while a closed one gives 0, which
    // is what tells the two apart.
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }
  int fd = -1;
  bool connected = false;
};

// Counts the entries under the process's descriptor folder. Sockets appear there as links without
// a real target, which QDir lists under System.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size()); }

TEST_F(PipeServerTest, ClientsPastTheBoundAreClosedAtOnceAndTheOthersGoOn) {
  corvane::platform::setLogSink([](const QString& text, bool forced) { GF_WriteLog(text, forced); });
  struct SinkReset {
    ~SinkReset() { corvane::platform::setLogSink({}); }
  } sinkReset;
  // Taken while the server is already listening, so its own descriptors are part of the baseline.
  const int descriptorsBefore = openDescriptors();
  constexpr int kSurplus = 32;
  FakeSibling early;
  ASSERT_TRUE(early.connect(pipeName()));
  ASSERT_TRUE(waitFor([&] { return server_->ConnectionCount() == 1; }));
  // Held by pointer because IdleClient closes its descriptor on destruction and has no move of its
  // own. Copies made while the vector grows would close descriptors still in use.
  std::vector<std::unique_ptr<IdleClient>> idle;
  // The early client has one place, so kMaxClients - 1 of these fill the rest and the remaining 32
  // are surplus.
  for (size_t i = 0; i < TPipeServer::kMaxClients - 1 + kSurplus; ++i) {
    idle.push_back(std::make_unique<IdleClient>(server_->SocketPath()));
    ASSERT_TRUE(idle.back()->connected) << i;
  }
  auto refused = [&] {
    return int(std::count_if(idle.begin(), idle.end(), [](const auto& c) { return c->closedByServer(); }));
  };
  // Exactly the surplus must see a close; a larger number would mean that a client within the
  // bound was dropped.
  ASSERT_TRUE(waitFor([&] { return refused() == kSurplus; })) << refused();
  EXPECT_EQ(server_->ConnectionCount(), int(TPipeServer::kMaxClients));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("clients connected already")));
  // The server holds one descriptor per client it keeps (the test's own ends aside), a few
  // of the early client's besides.
  EXPECT_LE(openDescriptors() - descriptorsBefore - int(idle.size()), int(TPipeServer::kMaxClients) + 4);

  // The client from before the bound is still served.
  ASSERT_TRUE(early.send(QStringLiteral("{\"command\":\"COMMANDLINE\",\"cmdln\":\"early\"}")));
  EXPECT_TRUE(waitFor([&] { return server_->_ResultCMD.get() == QLatin1String("early"); }));
  // Once clients have left, a new one is served.
  idle.erase(std::remove_if(idle.begin(), idle.end(), [](const auto& c) { return c->closedByServer(); }), idle.end());
  // The refused clients were taken out first, so these eight are live ones. Destroying them closes
  // their sockets and frees eight places.
  idle.resize(idle.size() - 8);
  // The server notices the closes on its own threads. Without this wait the late client could meet
  // a server that is still full and be refused.
  ASSERT_TRUE(waitFor([&] { return server_->ConnectionCount() == int(TPipeServer::kMaxClients) - 8; }));
  FakeSibling late;
  ASSERT_TRUE(late.connect(pipeName()));
  ASSERT_TRUE(late.send(QStringLiteral("{\"command\":\"COMMANDLINE\",\"cmdln\":\"late\"}")));
  EXPECT_TRUE(waitFor([&] { return server_->_ResultCMD.get() == QLatin1String("late"); }));
}

// The pair goes to the window, which asks the person before it connects: the pipe itself
// neither fills the ID box nor presses CONNECT.
TEST_F(PipeServerTest, ConnToHostCompletesThePairAcrossTwoLinesForTheWindowsQuestionAndNeverLogsThePassword) {
  // Set before any line is sent, so the window could be called as early as the first half of the
  // pair; the check below shows that it is not.
  server_->SetPrimaryForm(form_);
  FakeSibling other;
  ASSERT_TRUE(other.connect(pipeName()));
  ASSERT_TRUE(other.send(QStringLiteral("{\"command\":\"CONNTOHOST\",\"idremote\":\"123456789\"}")));
  // The ID is logged once its line has come in, so the wait makes the following check look at a
  // line already received.
  ASSERT_TRUE(root_.waitForLog(QStringLiteral("CONNTOHOST 123456789")));
  EXPECT_TRUE(form_->calls().isEmpty());
  ASSERT_TRUE(other.send(QStringLiteral("{\"command\":\"CONNTOHOST\",\"password\":\"secretpw\"}")));
  ASSERT_TRUE(waitFor([&] { return !form_->calls().isEmpty(); }));
  // One call with both halves: the ID kept from the first line and the password of the second.
  EXPECT_EQ(form_->calls(), QStringList{QStringLiteral("CheckAndGetAutomaticConnect 123456789 secretpw")});
  EXPECT_EQ(GV_AutoConnectPassword2.get(), QStringLiteral("secretpw"));
  EXPECT_FALSE(root_.log().contains(QStringLiteral("secretpw")));
}

TEST_F(PipeServerTest, WithoutTheWindowConnToHostOnlyStoresAndWakeUpNeoDoesNothing) {
  FakeSibling other;
  ASSERT_TRUE(other.connect(pipeName()));
  ASSERT_TRUE(other.send(QStringLiteral("{\"command\":\"CONNTOHOST\",\"idremote\":\"123456789\",\"password\":\"pw\"}")));
  // Without a window this has no effect apart from its log entry.
  ASSERT_TRUE(other.send(QStringLiteral("{\"command\":\"WAKEUPNEO\",\"op\":\"REOPEN\"}")));
  // The lines of one connection are handled in order, so once this one is logged the CONNTOHOST
  // before it is done and its ID can be read.
  ASSERT_TRUE(root_.waitForLog(QStringLiteral("WAKEUPNEO")));
  EXPECT_EQ(GV_AutoConnectID.get(), QStringLiteral("123456789"));
  // The same command now reaches a window, which shows that the earlier silence came from its
  // absence.
  server_->SetPrimaryForm(form_);
  ASSERT_TRUE(other.send(QStringLiteral("{\"command\":\"WAKEUPNEO\"}")));
  ASSERT_TRUE(waitFor([&] { return form_->calls().contains(QStringLiteral("BringAppToFront 0")); }));
}

TEST_F(PipeServerTest, TerminateEndsTheProcessWithCodeZero) {
  FakeSibling other;
  ASSERT_TRUE(other.connect(pipeName()));
  ASSERT_TRUE(other.send(QStringLiteral("{\"command\":\"TERMINATE\"}")));
  // The replaced ExitProcess turns the -1 into the code asked for, here 0.
  ASSERT_TRUE(waitFor([&] { return exitCode_.load() == 0; }));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[PipeServerOnDataIn] TERMINATE RECEIVED ")));
}

TEST_F(PipeServerTest, LinesForAKindGoToItsOldestConnectionAndMoveOnWhenItLeaves) {
  // sibling() returns after registration, so first is certain to be the older of the two.
  auto first = sibling("CLICHAT");
  auto second = sibling("CLICHAT");
  ASSERT_TRUE(GF_OpenChat(QStringLiteral("111")));
  ASSERT_TRUE(first->waitForLines(1));
  first->disconnect();
  // The next line must wait until the server has taken first off its list, or it could still be
  // addressed to the connection that is leaving.
  ASSERT_TRUE(waitFor([&] { return server_->Clients().size() == 1; }));
  ASSERT_TRUE(GF_OpenChat(QStringLiteral("222")));
  ASSERT_TRUE(second->waitForLines(1));
  // Both lists are compared whole, so a line sent to both chat windows would fail here.
  EXPECT_EQ(first->lines(), QStringList{QStringLiteral("{\"command\":\"VIEWCHATROOM\",\"idclient\":\"111\"}")});
  EXPECT_EQ(second->lines(), QStringList{QStringLiteral("{\"command\":\"VIEWCHATROOM\",\"idclient\":\"222\"}")});
}

TEST_F(PipeServerTest, ALineForAKindThatIsNotThereIsRefusedAndLogged) {
  EXPECT_FALSE(server_->SendMSgToClient(CT_ClientType::TCT_INBOX, QStringLiteral("{\"command\":\"INVITELIST\"}")));
  // The entry names the kind and the command word, not the rest of the line.
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[TPipeServer.SendMSgToClient] client TCT_INBOX not found INVITELIST")));
  EXPECT_FALSE(GF_SendClipToFileViewer(QStringLiteral("x")));
}

TEST_F(PipeServerTest, TheBridgeGetsItsTrayMenuOnceWhenItAnnouncesItself) {
  server_->SetPrimaryForm(form_);
  // The pid and the window handle are passed on in the menu line, where they appear as pid and
  // MYHWND.
  GV_OwnPid = 4321;
  GV_MainFormHandle = 77;
  GV_bStartedByService = false;
  auto bridge = sibling("CLIPIPE");
  ASSERT_TRUE(bridge->waitForLines(1));
  // Time for a second menu to arrive. waitForLines(1) is content with the first, so without the
  // pause a doubled line could go unnoticed.
  QThread::msleep(100);
  ASSERT_EQ(bridge->lines().size(), 1);
  EXPECT_EQ(bridge->lines().first(),
            QStringLiteral("{\"command\":\"RESTICHICON\",\"labels\":\"4\",\"label0\":\"Open user interface of %1\",\"status0\":\"1\","
                           "\"label1\":\"Disable unattended access\",\"status1\":\"0\",\"label2\":\"Logout\",\"status2\":\"0\","
                           "\"label3\":\"Quit\",\"status3\":\"1\",\"pid\":\"4321\",\"MYHWND\":\"77\"}")
                .arg(GF_GetProgramName()));
}

// A chat window started before the server gave this computer its ID is told the ID when it
// announces itself, once the ID is known; never an ID that is not nine digits.
TEST_F(PipeServerTest, AChatWindowIsToldTheOwnIdWhenItAnnouncesItself) {
  // The computer's ID is process-wide; the old value is put back at the end.
  const QString before = GV_IDRemote.get();
  GV_IDRemote.set(QString());
  auto early = sibling("CLICHAT");
  // Serves as a marker. Lines arrive in the order they are sent, so an ID sent on registration
  // would stand before it.
  ASSERT_TRUE(GF_OpenChat(QStringLiteral("7")));
  ASSERT_TRUE(early->waitForLines(1));
  EXPECT_EQ(early->lines(), QStringList{QStringLiteral(R"({"command":"VIEWCHATROOM","idclient":"7"})")});
  early->disconnect();
  // The early chat window must be off the list, because lines for a kind go to its oldest
  // connection.
  ASSERT_TRUE(waitFor([&] { return server_->Clients().empty(); }));
  GV_IDRemote.set(QStringLiteral("123456789"));
  auto late = sibling("CLICHAT");
  ASSERT_TRUE(late->waitForLines(1));
  EXPECT_EQ(late->lines(), QStringList{QStringLiteral(R"({"command":"WHOIAM","id":"123456789"})")});
  // Nine characters are not enough: eight digits and a letter are refused, although a chat window
  // is there to take the line.
  EXPECT_FALSE(GF_SendOwnIdToChat(QStringLiteral("12345678x")));
  GV_IDRemote.set(before);
}

// The file-transfer viewer may be started before this computer's options are read: the
// sharing order sent when they are read finds no viewer while it starts and is lost. The viewer
// is told the sharing of the options read by now when it announces itself; with none read yet
// nothing (its command line holds then).
TEST_F(PipeServerTest, AFileViewerIsToldTheClipboardSharingWhenItAnnouncesItself) {
  // Keeps the options other tests may rely on; they are set back at the end.
  const auto before = GV_SecurityOptions.get();
  struct Case {
    const char* name;
    std::optional<bool> share;  // the options read by now, none when unset
    QStringList lines;
  };
  // A harmless line sent last in each case. When it arrives as the first one, no sharing order was
  // sent before it.
  const QString next = QStringLiteral(R"({"command":"SETCLIP","txt":"next"})");
  for (const Case& c : {Case{"options not read yet", std::nullopt, {next}},
                        Case{"sharing", true, {QStringLiteral(R"({"command":"SETSHCLIP","share":"1"})"), next}},
                        Case{"not sharing", false, {QStringLiteral(R"({"command":"SETSHCLIP","share":"0"})"), next}}}) {
    SCOPED_TRACE(c.name);
    // Sets up what is known before the viewer starts: options with the sharing on or off, or none
    // at all.
    if (c.share) {
      auto options = std::make_shared<ST_SecurityOptions>();
      options->ShareClipoard = *c.share;
      GV_SecurityOptions.set(std::move(options));
      // Sent while no viewer is there: lost.
      EXPECT_FALSE(GF_SendShareClipboardToFileViewer(*c.share));
    } else {
      GV_SecurityOptions.set(nullptr);
    }
    auto viewer = sibling("CLIREW");
    // The order goes out once the viewer is registered: the next line is sent after it.
    if (c.share) {
      ASSERT_TRUE(viewer->waitForLines(1));
    }
    ASSERT_TRUE(GF_SendClipToFileViewer(QStringLiteral("next")));
    // Waits for as many lines as the case expects, two with options and one without, and then
    // compares the whole list.
    ASSERT_TRUE(viewer->waitForLines(int(c.lines.size())));
    EXPECT_EQ(viewer->lines(), c.lines);
    viewer->disconnect();
    // The next case starts with no viewer registered. Otherwise its first order would find one,
    // and the new viewer would not be the oldest.
    ASSERT_TRUE(waitFor([&] { return server_->Clients().empty(); }));
  }
  GV_SecurityOptions.set(before);
}

TEST_F(PipeServerTest, TheBridgeAnswersTheProxyAndDropQuestions) {
  QString host;
  // No bridge: at once false.
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(GF_GetProxyInfo(host));
  // Without a bridge there is nobody to wait for, so the answer must come much sooner than a
  // timeout would.
  EXPECT_LT(t.elapsed(), 500);

  auto bridge = sibling("CLIPIPE");
  std::atomic<bool> stop{false};
  std::atomic<int> mode{1};
  // The question is asked on the test's thread and waits for its answer there, so the bridge needs
  // a thread of its own. Until it is joined the checks have to be EXPECT: a fatal one would return
  // with the thread still joinable and end the whole process.
  std::thread answerer([&] {
    // Counts the lines dealt with, so that each question is answered once although the full list
    // is read on every round.
    int seen = 0;
    while (!stop) {
      const QStringList lines = bridge->lines();
      for (; seen < lines.size(); ++seen) {
        if (lines[seen].contains(QStringLiteral("PROXYINFO")))
          bridge->send(mode == 1 ? QStringLiteral("{\"command\":\"PROXYINFO\",\"found\":\"1\",\"proxy_host\":\"proxy\",\"proxy_port\":\"8080\"}")
                                 : QStringLiteral("{\"command\":\"PROXYINFO\",\"found\":\"0\"}"));
        if (lines[seen].contains(QStringLiteral("REQMOTCB")))
          bridge->send(QStringLiteral("{\"command\":\"REQMOTCB\",\"peer\":\"555\",\"droppath\":\"/home/u/Desktop\"}"));
      }
      QThread::msleep(5);
    }
  });
  EXPECT_TRUE(GF_GetProxyInfo(host));
  EXPECT_EQ(host, QStringLiteral("proxy"));
  // The port arrives as the text "8080" and is kept as a number on the server, while the host
  // comes back through the argument.
  EXPECT_EQ(server_->_ProxyPort.load(), 8080);
  // From now on the thread answers that no proxy was found. That is an answer too and must end the
  // wait early.
  mode = 0;
  t.restart();
  EXPECT_FALSE(GF_GetProxyInfo(host));
  EXPECT_LT(t.elapsed(), 900);  // the answer ended the wait

  server_->SetPrimaryForm(form_);
  GF_GetDropPath(QStringLiteral("555"));
  // The folder reported by the bridge is passed on to the peer it was asked for, 555, as a text
  // with bars.
  EXPECT_TRUE(form_->calls().contains(QStringLiteral("SecureSendPackToPeer 555 |DropPath|/home/u/Desktop| 3000")));
  // Has to come before the join, or the thread would go on polling and the join would not return.
  stop = true;
  answerer.join();
}

// send performs one sender call, kind names the sibling that must get the line, and line is the
// exact text.
struct SenderCase {
  const char* name;
  std::function<bool()> send;
  const char* kind;
  const char* line;
};

TEST_F(PipeServerTest, EverySenderWritesItsLineToItsSibling) {
  // The lines are compared as text, so the order of the keys and their spelling count as they
  // stand. The file viewer's language key, for example, is "launguage", while the other siblings
  // get "language".
  const SenderCase cases[] = {
      {"OpenChatRoomH", [] { return GF_CreateNewChatRoom(QStringLiteral("1"), true); }, "CLICHAT",
       R"({"command":"OPENCHATROOM","peer":"1","Ctype":"H"})"},
      {"CloseChatRoom", [] { return GF_CloseChatRoom(QStringLiteral("2")); }, "CLICHAT",
       R"({"command":"CLOSECHATROOM","peer":"2"})"},
      {"ChatOwnId", [] { return GF_SendOwnIdToChat(QStringLiteral("123456789")); }, "CLICHAT",
       R"({"command":"WHOIAM","id":"123456789"})"},
      {"ChatLanguage", [] { return GF_CHangeLanguageChat(QStringLiteral("Italiano")); }, "CLICHAT",
       R"({"command":"CHANGELANG","language":"Italiano"})"},
      {"InboxLanguage", [] { return GF_SendChangeLangToInboxViewer(QStringLiteral("Deutsch")); }, "INBOX",
       R"({"command":"CHANGELANG","language":"Deutsch"})"},
      {"Wallpaper", [] { return GF_ShowHideWallpaper(true); }, "CLIPIPE", R"({"command":"HIDEWALPAPER"})"},
      {"OpenUrl", [] { return GF_OpenURL(QStringLiteral("https://example.org/a/b?c=d")); }, "CLIPIPE",
       R"({"command":"OPENURL","url":"https://example.org/a/b?c=d"})"},
      {"TryOpenUrl", [] { return GF_TryOpenURL(QStringLiteral("http://example.org/")); }, "CLIPIPE",
       R"({"command":"OPENURL","url":"http://example.org/"})"},
      {"ClosePipeApp", [] { return GF_ClosePipeApp(); }, "CLIPIPE", R"({"command":"REQCPIPE"})"},
      {"PipeDebug", [] { return GF_PipeDebugMODE(true); }, "CLIPIPE", R"({"command":"DEBUGMODE","state":"1"})"},
      {"Balloon", [] { return GF_ShowMessageIcon(QStringLiteral("T"), QStringLiteral("caf\u00e9"), QStringLiteral("bi_info"), -1); },
       "CLIPIPE", "{\"command\":\"REQTISHOW\",\"title\":\"T\",\"text\":\"caf\xc3\xa9\",\"icon\":\"bi_info\",\"iconindex\":\"-1\"}"},
      {"BridgeLanguage", [] { return GF_CHangeLanguagePipeApp(QStringLiteral("English")); }, "CLIPIPE",
       R"({"command":"CHANGELANG","language":"English"})"},
      {"Foreground", [] { return GF_SendMakeMeForeground(12345); }, "CLIPIPE", R"({"command":"WAKEUPME","handle":"12345"})"},
      {"ViewerLanguage", [] { return GF_SendChangeLangToFileViewer(QStringLiteral("English")); }, "CLIREW",
       R"({"command":"CHANGELANG","launguage":"English"})"},
      {"ViewerDebug", [] { return GF_SendDebugModeToFileViewer(false); }, "CLIREW", R"({"command":"DEBUGMODE","state":"0"})"},
      {"StopClip", [] { return GF_SendStopReceiveClipboardToFileViewer(); }, "CLIREW", R"({"command":"STOCLIP"})"},
      {"ShareClip", [] { return GF_SendShareClipboardToFileViewer(true); }, "CLIREW", R"({"command":"SETSHCLIP","share":"1"})"},
      {"CtrDisconnect", [] { return GF_SendControlDisconnectToFileViewer(QStringLiteral("999")); }, "CLIREW",
       R"({"command":"CTRDISCONNECT","control":"999"})"},
      {"SetClip", [] { return GF_SendClipToFileViewer(QStringLiteral("a\"b\\c/d")); }, "CLIREW",
       R"({"command":"SETCLIP","txt":"a\"b\\c/d"})"},
      {"FileTrans",
       [] {
         // Numbers and flags go out as text: 100 becomes "100", and the last two arguments become
         // OnClipboard "0" and DragDropFile "1".
         return GF_SendInfoFileToViewer(QStringLiteral("F1"), QStringLiteral("a.txt"), QStringLiteral("/tmp/"), 100,
                                        QStringLiteral("123"), QStringLiteral("SEND"), QStringLiteral("COMPLETED"), 42, false, true);
       },
       "CLIREW",
       R"({"command":"FILETRANS","idfile":"F1","FileName":"a.txt","destination":"/tmp/","progress":"100","control":"123","operation":"SEND","status":"COMPLETED","filesize":"42","OnClipboard":"0","DragDropFile":"1"})"},
  };
  std::map<std::string, std::unique_ptr<FakeSibling>> siblings;
  for (const char* kind : {"CLICHAT", "INBOX", "CLIPIPE", "CLIREW"}) siblings[kind] = sibling(kind);
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSibling& to = *siblings[c.kind];
    // The siblings are shared by the rows and keep what they received. The number so far is
    // therefore the index at which this row's line must appear.
    const int before = int(to.lines().size());
    ASSERT_TRUE(c.send());
    ASSERT_TRUE(to.waitForLines(before + 1));
    EXPECT_EQ(to.lines().at(before), QString::fromUtf8(c.line));
  }
}

TEST_F(PipeServerTest, OpenUrlHandsOnlyWebAddressesToTheBridge) {
  auto bridge = sibling("CLIPIPE");
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.org/", "not a url", "https://"})
    EXPECT_FALSE(GF_OpenURL(QString::fromLatin1(url))) << url;
  // Gives a line sent in spite of the refusal time to arrive before the list is found empty.
  QThread::msleep(100);
  EXPECT_TRUE(bridge->lines().isEmpty());
}

TEST_F(PipeServerTest, PrepareClipFileKeepsTheFolderAndSkipsEmptyFiles) {
  auto viewer = sibling("CLIREW");
  // Records the clipboard as a file list received from 100000001, the same ID the call below
  // passes as the peer.
  GV_ClipBoardReceived.update([](TClipBoardReceived& c) { c.setClip(QStringLiteral("100000001"), QStringLiteral("CLIPFILE"), QString()); });
  GV_AppExeName = QStringLiteral("CorvaneRemote");
  const QString list = QStringLiteral(
      "{\"command\":\"CLIPCHANGE\",\"numfiles\":\"3\","
      "\"file0\":{\"filename\":\"empty.txt\",\"type\":\"F\",\"fSize\":\"0\",\"lastWrite\":\"1\"},"
      "\"file1\":{\"filename\":\"docs\",\"folder\":\"docs\",\"type\":\"D\",\"fSize\":\"0\",\"lastWrite\":\"2\"},"
      "\"file2\":{\"filename\":\"a.bin\",\"relativepath\":\"docs\",\"type\":\"F\",\"fSize\":\"10\",\"lastWrite\":\"3\"}}");
  // Three entries go in and two come out. empty.txt is a file of size 0 and is skipped, while docs
  // also has size 0 but is kept because its type is D.
  ASSERT_TRUE(GF_SendPrepareClipFileToFileViewer(list, QStringLiteral("100000001"), QStringLiteral("PC")));
  ASSERT_TRUE(viewer->waitForLines(1));
  // The ordered variant keeps the keys as they were sent; the sorting one would make the
  // comparison of the dumped text below fail.
  const auto out = nlohmann::ordered_json::parse(viewer->lines().first().toStdString());
  ASSERT_EQ(out["files"].size(), 2u);
  EXPECT_EQ(out["files"][0].dump(), R"({"folder":"docs","filename":"docs","filesize":"0","type":"D","lastWRite":"2"})");
  // The file's idfile is made up on sending, so its length of 32 is checked and not its value.
  EXPECT_EQ(out["files"][1]["idfile"].get<std::string>().size(), 32u);
  EXPECT_EQ(out["peer"], "100000001");
  // A count larger than the list does not read past it; zero files is refused.
  EXPECT_FALSE(GF_SendPrepareClipFileToFileViewer(QStringLiteral("{\"numfiles\":\"0\"}"), QString(), QStringLiteral("PC")));
  // The count claims two billion entries and not one is present. The call still succeeds, which
  // shows that the entries found matter and not the number claimed.
  EXPECT_TRUE(GF_SendPrepareClipFileToFileViewer(QStringLiteral("{\"numfiles\":\"2000000000\"}"), QString(), QStringLiteral("PC")));
}

TEST_F(PipeServerTest, ASiblingThatStopsReadingDoesNotHoldBackTheOthers) {
  // The viewer's connection: connected and registered, then never read again.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(corvane::platform::pipeSocketPath(pipeName()));
  // Copies at most one byte less than the field holds, so the terminating zero from addr{} stays.
  std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Written by hand because FakeSibling would keep reading. The carriage return and line feed end
  // the line.
  const QByteArray whoiam = "{\"command\":\"WHOIAM\",\"clienttype\":\"CLIREW\"}\r\n";
  ASSERT_EQ(::write(fd, whoiam.constData(), size_t(whoiam.size())), whoiam.size());
  ASSERT_TRUE(waitFor([&] { return server_->Clients().size() == 1; }));
  auto chat = sibling("CLICHAT");
  // Far more than the socket and the connection's queue hold.
  const QString big(1024 * 1024, QLatin1Char('x'));
  // 24 lines of 1 MiB. Each call must return true although the viewer reads nothing, so success
  // here means accepted for sending, not delivered.
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(GF_SendClipToFileViewer(big));
  ASSERT_TRUE(GF_OpenChat(QStringLiteral("7")));
  // The chat line was queued behind the viewer's 24, so it arrives in time only if a blocked
  // connection is passed over.
  EXPECT_TRUE(chat->waitForLines(1, 5000));
  ::close(fd);
}

TEST_F(PipeServerTest, AHundredClientsComingAndGoingLeaveNoSocketOrThreadBehind) {
  // A client has left completely when its connection, its line buffer and its registration are
  // gone; the three are cleared separately, so all are waited for.
  auto settle = [&] {
    return waitFor([&] { return server_->ConnectionCount() == 0 && server_->InboundCount() == 0 && server_->Clients().empty(); });
  };
  {
    // The first connection may start threads that then stay. Taking the baseline after it keeps
    // them from counting as leaked.
    FakeSibling warmup;
    ASSERT_TRUE(warmup.connect(pipeName()));
  }
  ASSERT_TRUE(settle());
  const int threadsBefore = threadCount();
  const std::string namesBefore = threadNames();
  for (int round = 0; round < 100; ++round) {
    // Destroyed at the end of the round, possibly before the server has handled the announcement,
    // so registering and leaving can overlap.
    FakeSibling s;
    ASSERT_TRUE(s.connect(pipeName()));
    ASSERT_TRUE(s.announce(round % 2 ? "CLICHAT" : "INBOX"));
  }
  ASSERT_TRUE(settle());
  // Waits for the count to return, since a thread may end a little after its connection has been
  // removed. The names tell in a failure which thread stayed.
  EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }))
      << threadCount() << " vs " << threadsBefore << ": " << threadNames() << "vs " << namesBefore;
  int fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
  // If both ends of a hundred connections stayed open, that alone would make 200 and fail the
  // test.
  EXPECT_LT(fds, 200);
}

TEST_F(PipeServerTest, APeerOfAnotherUserIsRefused) {
  EXPECT_TRUE(corvane::platform::pipePeerAllowed(::geteuid()));
  EXPECT_TRUE(corvane::platform::pipePeerAllowed(0));
  // Changing the user needs root. Without it the rule alone is checked, on a neighbouring user
  // number, and the test ends as skipped.
  if (::geteuid() != 0) {
    EXPECT_FALSE(corvane::platform::pipePeerAllowed(::geteuid() + 1));
    GTEST_SKIP() << "switching the user needs root";
  }
  // Let another user reach the socket at all, so that only the peer check stands.
  const QByteArray path = QFile::encodeName(corvane::platform::pipeSocketPath(pipeName()));
  // Opens each folder above the socket for others to pass through. For /a/b/s the loop changes
  // /a/b and /a, then stops at the empty rest.
  for (QByteArray dir = path; dir.contains('/') && dir.size() > 1;) {
    dir = dir.left(dir.lastIndexOf('/'));
    if (dir.isEmpty()) break;
    ::chmod(dir.constData(), 0755);
  }
  ::chmod(path.constData(), 0777);
  // The parent has threads and the child gets a copy of only the calling one, so the child keeps
  // to plain system calls and leaves by _exit, which runs no destructors and none of the test
  // framework. Its codes tell the failures apart: 2 for the user change, 3 for the connect, 4 for
  // data received.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, changing the group would not be
    // permitted.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // Both lines would leave a trace if they were accepted: a registered client and an exit code
    // of 0.
    const char line[] = "{\"command\":\"WHOIAM\",\"clienttype\":\"CLIPIPE\"}\r\n{\"command\":\"TERMINATE\"}\r\n";
    // The server may close first: no SIGPIPE for the write.
    (void)::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    char buf[16];
    // The server closes the connection: end of file or a reset.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::_exit(n <= 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Leaves the server time to act on the two lines, so that the checks below do not pass merely by
  // being early.
  QThread::msleep(100);
  EXPECT_TRUE(server_->Clients().empty());
  EXPECT_EQ(exitCode_.load(), -1);
}

// ---------------------------------------------------------------------------------------
// The sender thread, with a writer the test controls.

TEST(PipeServerSender, RetryDelaysFollowTheTable) {
  // The delay doubles with each eighth attempt: 10 ms up to attempt 7, 20 from 8, 40 from 16, and
  // so on to 320 at 47. At 48 another doubling would give 640, but it is held at 500. The pairs
  // stand on both sides of several of these steps.
  const std::pair<int, uint64_t> table[] = {{1, 10}, {7, 10}, {8, 20}, {15, 20}, {16, 40}, {24, 80}, {32, 160},
                                            {40, 320}, {47, 320}, {48, 500}, {400, 500}};
  for (auto [attempts, delay] : table) EXPECT_EQ(TPipeServer::RetryDelayMs(attempts), delay) << attempts;
  // The text is matched without regard to upper and lower case. An error that is not recognised as
  // temporary, such as a connection not found, is not worth a retry.
  EXPECT_TRUE(TPipeServer::IsRetryableSendError(QStringLiteral("Would Block")));
  EXPECT_TRUE(TPipeServer::IsRetryableSendError(QStringLiteral("error 413")));
  EXPECT_FALSE(TPipeServer::IsRetryableSendError(QStringLiteral("connection not found")));
}

TEST(PipeServerSender, AFullPipeIsRetriedAndAGoneConnectionDropsAtOnce) {
  corvane::test::LoggedRoot root;
  // A clock that runs a thousand times faster than the real one.
  const auto start = std::chrono::steady_clock::now();
  // Returns microseconds where the server counts milliseconds, so a delay of 500 is over after
  // half a real millisecond.
  auto fast = [start] {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  };
  TPipeServer server({}, fast);
  std::mutex m;
  std::map<int, int> attempts;
  QStringList written;
  // The connection number picks the behaviour: 1 is full three times and then accepts, 2 stays
  // full, 3 is gone, and the others accept at once. The comma sets the error text first and then
  // returns false. It runs on the sender thread, so the counts are kept under the lock.
  server.SetWriter([&](int32_t conn, const QString& line, QString* error) {
    std::lock_guard<std::mutex> lock(m);
    const int n = ++attempts[conn];
    if (conn == 1 && n <= 3) return *error = QStringLiteral("would block"), false;
    if (conn == 2) return *error = QStringLiteral("would block"), false;
    if (conn == 3) return *error = QStringLiteral("connection not found"), false;
    written << line;
    return true;
  });
  // The failing connections are queued first, so a sender that waited on one of them would hold up
  // the two lines that can be written.
  server.SendMsgToConn(2, QStringLiteral("never"));
  server.SendMsgToConn(3, QStringLiteral("gone"));
  server.SendMsgToConn(1, QStringLiteral("late"));
  server.SendMsgToConn(4, QStringLiteral("first"));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return written.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> lock(m);
    // A line waiting for its retry does not hold back later lines.
    EXPECT_EQ(written, (QStringList{QStringLiteral("first"), QStringLiteral("late")}));
    // Three refusals and the write that succeeded.
    EXPECT_EQ(attempts[1], 4);
    // A gone connection is tried once and its line dropped.
    EXPECT_EQ(attempts[3], 1);
  }
  EXPECT_TRUE(root.waitForLog(QStringLiteral("[PipeOut] SendLine EX conn=3 connection not found")));
  // The long wait leaves room for the full series of retries, which takes longest even on the fast
  // clock.
  ASSERT_TRUE(root.waitForLog(QStringLiteral("[PipeOut] drop after retries (413) conn=2"), 60000));
  std::lock_guard<std::mutex> lock(m);
  // One first try plus kMaxAttempts retries before the line is given up.
  EXPECT_EQ(attempts[2], TPipeServer::kMaxAttempts + 1);
}

TEST(PipeServerSender, DestroyingTheServerWithQueuedLinesEndsPromptly) {
  QElapsedTimer t;
  {
    TPipeServer server;
    // Each write fails with a temporary error, so the thousand lines are still waiting when the
    // server is destroyed.
    server.SetWriter([](int32_t, const QString&, QString* error) { return *error = QStringLiteral("would block"), false; });
    for (int i = 0; i < 1000; ++i) server.SendMsgToConn(1, QStringLiteral("x"));
    // Started as the last step of the scope, so the time measured is the destructor's: it must
    // drop the queue and not work through the retries.
    t.start();
  }
  EXPECT_LT(t.elapsed(), 5000);
}

}  // namespace
