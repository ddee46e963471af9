// The desktop viewer's parts without its window and without a display: the thumbnails and the
// connection's statistics, the connection's state in the status bar, the lines exchanged with
// the host and the FILETRANS lines of the transfer engine, each with a host that records what
// it was asked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "DesktopViewerConnection.h"
#include "DesktopViewerHostLines.h"
#include "DesktopViewerReports.h"
#include "DesktopViewerTransfers.h"
#include "QXTCGlobalConstants.h"
#include "SharedMemory.h"
#include "UN_LanguageFunction.h"
#include "EventPump.h"

namespace {

using nlohmann::ordered_json;

// The expected texts and lines below spell this id out as 123456789, so changing it here means
// changing them too.
const QString kHost = QStringLiteral("123456789");

// Gives the shared helper a default limit of five seconds. The call is qualified because the bare
// name would find this function and recurse.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  return corvane::test::pumpUntil(done, timeoutMs);
}

// A line without the key gives an empty string, so a comparison with a command fails in the test
// instead of throwing.
std::string command(const ordered_json& Line) { return Line.value("command", std::string()); }

// A picture of one colour, as the viewer keeps it: B, G, R and a fourth byte per pixel.
TFrameData solidFrame(int Width, int Height, uchar R, uchar G, uchar B) {
  // The pixels are packed row after row with no padding, four bytes each, so a 40x30 frame holds
  // 4800 bytes. R=200, G=100, B=50 is stored as 50, 100, 200, 255.
  auto f = std::make_shared<TFrameImage>();
  f->Width = Width;
  f->Height = Height;
  for (int i = 0; i < Width * Height; ++i) f->Pixels.append(char(B)).append(char(G)).append(char(R)).append(char(0xff));
  return f;
}

// ---- thumbnails and statistics ----

struct ReportsFixture : ::testing::Test {
  // Each line is recorded before sendWorks decides the answer, so a line that failed to leave
  // still shows up here.
  std::vector<ordered_json> lines;
  bool connected = true, sendWorks = true, hasClient = true;
  // Two kinds of absence are kept apart: an empty optional means there is no viewer and no
  // thumbnail line is sent, while a null frame means a viewer without a picture yet, which still
  // reports its duration.
  std::optional<TFrameData> picture = TFrameData();
  // The session's length as the reports ask for it. An empty optional stands for no viewer and
  // suppresses the thumbnail that OnConToHost would send.
  std::optional<std::int64_t> seconds = 42;
  int asked = 0;
  // Declared after the fields its callbacks read, since members are initialised in the order of
  // declaration. The callbacks look at the fields at call time, so a test steers the reports just
  // by assigning to them.
  TViewerReports reports{
      kHost, TViewerReportsHost{[this](const TPipeJson& l) {
                                  lines.push_back(l);
                                  return sendWorks;
                                },
                                [this] { return connected; }, [this] { return picture; }, [this] { return seconds; },
                                [this] { return hasClient; }, [this] { ++asked; }}};

  TPipeConToHost conToHost(const char* Guid) {
    TPipeConToHost h;
    h.SessionId = QStringLiteral("S-1");
    h.GuidHost = QString::fromLatin1(Guid);
    return h;
  }
  // A connection whose pair in use joins a relayed local candidate to the host's own address,
  // beside a candidate of each side that is not in use.
  void reportConnection() {
    // Statistics arrive one value at a time, tied together by the id alone, so the reports have to
    // collect them before a line can be built.
    const auto v = [this](const char* id, const char* type, const char* key, const char* value) {
      reports.OnStatsValue(QString::fromLatin1(id), QString::fromLatin1(type), QString::fromLatin1(key),
                           QString::fromLatin1(value));
    };
    v("L0", "local-candidate", "candidate-type", "host");
    v("L0", "local-candidate", "address", "127.0.0.1");
    v("R0", "remote-candidate", "candidate-type", "srflx");
    v("R0", "remote-candidate", "address", "127.0.0.9");
    v("L1", "local-candidate", "candidate-type", "relay");
    v("L1", "local-candidate", "address", "127.0.0.2");
    v("L1", "local-candidate", "protocol", "udp");
    // This side uses the other spelling of the keys, "candidateType" and "ip" instead of
    // "candidate-type" and "address". Both spellings must end up in the same fields of the report.
    v("R1", "remote-candidate", "candidateType", "host");
    v("R1", "remote-candidate", "ip", "127.0.0.3");
    v("R1", "remote-candidate", "protocol", "udp");
    v("P1", "candidate-pair", "state", "succeeded");
    v("P1", "candidate-pair", "local-candidate-id", "L1");
    v("P1", "candidate-pair", "remoteCandidateId", "R1");
    v("X", "inbound-rtp", "candidate-type", "host");  // no candidate: left out
  }
};

// The mapping is read back through the name and size in the line alone, as the receiving program
// has to do it.
TEST_F(ReportsFixture, AThumbnailIsThePictureShrunkIntoTheMappingInRgbOrder) {
  reports.SetThumbnailSize(4, 3);
  // One colour throughout, so shrinking by ten in each direction gives the same value for every
  // pixel whatever way the pixels are averaged.
  picture = solidFrame(40, 30, 200, 100, 50);
  reports.ReportThumbnail(7);
  ASSERT_EQ(lines.size(), 1u);
  const TPipeThumbnail t = TPipeThumbnail::Decode(lines[0]);
  EXPECT_EQ(command(lines[0]), PipeCmd::UPDSST);
  EXPECT_EQ(t.Id, kHost);
  EXPECT_EQ(t.Seconds, 7);
  // The name carries the process id of the sender, which here is the test itself.
  EXPECT_EQ(t.ImageName, QStringLiteral("CorvaneViewerThumbnail") + QString::number(::getpid()));
  EXPECT_EQ(t.Width, 4);
  EXPECT_EQ(t.Height, 3);
  // The mapping has three bytes per pixel, without the fourth byte of the source: 4 * 3 * 3 = 36.
  EXPECT_EQ(t.BufferSize, 4 * 3 * 3);
  const auto map = corvane::platform::SharedMemory::open(t.ImageName, size_t(t.BufferSize));
  ASSERT_TRUE(map);
  const auto* px = static_cast<const uchar*>(map->data());
  // The stored order 50, 100, 200 must come out turned round as 200, 100, 50. A plain copy of the
  // bytes would swap red and blue.
  for (int i = 0; i < 4 * 3; ++i) {
    EXPECT_EQ(px[i * 3], 200) << i;
    EXPECT_EQ(px[i * 3 + 1], 100) << i;
    EXPECT_EQ(px[i * 3 + 2], 50) << i;
  }
  // Each report is answered; only the answers to UPDSST count, and never below none.
  EXPECT_EQ(reports.ThumbnailsPending(), 1);
  // An answer to another operation leaves the count at 1.
  reports.OnActionDone({{"command", PipeCmd::ACTDONE}, {"OP", PipeCmd::CONSTAT}});
  EXPECT_EQ(reports.ThumbnailsPending(), 1);
  reports.OnActionDone({{"command", PipeCmd::ACTDONE}, {"OP", PipeCmd::UPDSST}});
  // One answer more than there were reports: the count goes from 1 to 0 with the first and has to
  // stay there instead of reaching -1.
  reports.OnActionDone({{"command", PipeCmd::ACTDONE}, {"OP", PipeCmd::UPDSST}});
  EXPECT_EQ(reports.ThumbnailsPending(), 0);
}

TEST_F(ReportsFixture, WithoutAPictureOrASizeTheDurationGoesAlone) {
  struct Case {
    const char* name;
    int width, height;
    TFrameData frame;
  };
  // A 4x4 frame has 64 bytes; with one cut off, 63 remain. Shrinking by the stated width and
  // height would read past the end, so the length has to be checked first.
  auto shortFrame = std::make_shared<TFrameImage>(*solidFrame(4, 4, 1, 2, 3));
  shortFrame->Pixels.chop(1);
  const Case cases[] = {{"no picture yet", 4, 3, nullptr},
                        {"no thumbnail size", 0, 3, solidFrame(8, 8, 1, 2, 3)},
                        {"fewer bytes than the picture's size", 4, 3, shortFrame}};
  for (const Case& c : cases) {
    lines.clear();
    reports.SetThumbnailSize(c.width, c.height);
    picture = c.frame;
    reports.ReportThumbnail(9);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    const TPipeThumbnail t = TPipeThumbnail::Decode(lines[0]);
    // HasImage does not tell whether there is a mapping to open: it is true here with an empty
    // name. The empty name is what marks a line that carries the duration alone.
    EXPECT_TRUE(t.HasImage) << c.name;
    EXPECT_TRUE(t.ImageName.isEmpty()) << c.name;
    EXPECT_EQ(t.Seconds, 9) << c.name;
  }
  // Lines without a picture are not counted as pending, although each of them was sent
  // successfully.
  EXPECT_EQ(reports.ThumbnailsPending(), 0);
}

TEST_F(ReportsFixture, NoThumbnailWithoutAViewerOrAMainProgram) {
  reports.SetThumbnailSize(4, 3);
  // No viewer at all, unlike the null frame of the previous test: not even the duration is sent.
  picture = std::nullopt;
  reports.ReportThumbnail(1);
  picture = solidFrame(8, 8, 1, 2, 3);
  connected = false;
  reports.ReportThumbnail(1);
  EXPECT_TRUE(lines.empty());
  // A report that did not leave is not waited for.
  connected = true;
  sendWorks = false;
  reports.ReportThumbnail(1);
  // The attempt itself is recorded, which shows that the report got as far as sending. Only a
  // successful send may raise the pending count, or the wait for its answer would never end.
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(reports.ThumbnailsPending(), 0);
}

TEST_F(ReportsFixture, TheAnswerToConToHostBringsTheFirstThumbnailAndTheStatistics) {
  reportConnection();
  // Statistics wait for the host's GUID.
  reports.SendConnectionStatsWhenKnown();
  EXPECT_TRUE(lines.empty());
  // The answer supplies the missing GUID, and the candidates collected earlier are reported at
  // once without a further statistics value.
  reports.OnConToHost(conToHost("G-1"));
  EXPECT_EQ(reports.SessionId(), QStringLiteral("S-1"));
  ASSERT_EQ(lines.size(), 2u);
  // This duration comes from the host's callback, whereas ReportThumbnail takes it as an argument.
  // The thumbnail precedes the statistics.
  EXPECT_EQ(TPipeThumbnail::Decode(lines[0]).Seconds, 42);
  const ordered_json expected = {{"command", PipeCmd::CONSTAT},      {"RemoteHost", kHost.toStdString()},
                                 {"RemoteIP", "127.0.0.3"},          {"RemoteCandidateType", "host"},
                                 {"RemoteCandidateIp", "127.0.0.3"}, {"RemoteCandidateProtocol", "udp"},
                                 {"LocalCandidateType", "relay"},    {"LocalCandidateIp", "127.0.0.2"},
                                 {"LocalCandidateProtocol", "udp"},  {"GuidHost", "G-1"}};
  EXPECT_EQ(lines[1].dump(), expected.dump());
  // Once per session; the first GUID stays.
  reports.OnConToHost(conToHost("G-2"));
  reports.SendConnectionStatsWhenKnown();
  // Two lines from before plus one new thumbnail. Neither the second answer nor the explicit call
  // adds another CONSTAT.
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(command(lines[2]), PipeCmd::UPDSST);
}

TEST_F(ReportsFixture, WithoutAPairInUseTheFirstCandidatesAreReported) {
  seconds = std::nullopt;  // no viewer: no thumbnail
  reports.OnStatsValue(QStringLiteral("L0"), QStringLiteral("local-candidate"), QStringLiteral("candidate-type"),
                       QStringLiteral("host"));
  reports.OnConToHost(conToHost("G-1"));
  EXPECT_TRUE(lines.empty());  // the host's side is not known yet
  // A pair that has not succeeded, and names no candidates, must not count as the pair in use.
  reports.OnStatsValue(QStringLiteral("P0"), QStringLiteral("candidate-pair"), QStringLiteral("state"),
                       QStringLiteral("in-progress"));
  reports.OnStatsValue(QStringLiteral("R0"), QStringLiteral("remote-candidate"), QStringLiteral("candidate-type"),
                       QStringLiteral("prflx"));
  // Both sides now have a candidate, so the report can leave by falling back on L0 and R0.
  reports.SendConnectionStatsWhenKnown();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("RemoteCandidateType", ""), "prflx");
  EXPECT_EQ(lines[0].value("LocalCandidateType", ""), "host");
}

TEST_F(ReportsFixture, StatisticsAreAskedForUntilTheyAreKnown) {
  // With the GUID in place only the candidates are missing, so the requests that follow are due to
  // them alone. The thumbnail this call sends is cleared away.
  reports.OnConToHost(conToHost("G-1"));
  lines.clear();
  reports.OnConnected();
  // The first request is made within the call; the second one needs the event loop, hence the
  // pumping below.
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(pumpUntil([this] { return asked >= 2; }));
  reportConnection();
  // The test does not ask for the report itself: the line has to leave in the course of the
  // running requests.
  ASSERT_TRUE(pumpUntil([this] { return !lines.empty(); }));
  EXPECT_EQ(command(lines.back()), PipeCmd::CONSTAT);
  const int askedThen = asked;
  // Known: no more requests, and a new picture shown asks for none.
  reports.OnConnected();
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, askedThen);
}

TEST_F(ReportsFixture, NoStatisticsAreAskedForWithoutAClientOrAfterTheEnd) {
  hasClient = false;
  reports.OnConnected();
  EXPECT_EQ(asked, 0);
  hasClient = true;
  // Stop holds even though a client is there again, so the second zero is due to the end of the
  // session and not to the missing client.
  reports.Stop();
  reports.OnConnected();
  EXPECT_EQ(asked, 0);
}

// ---- the connection's state ----

struct ConnectionFixture : ::testing::Test {
  std::vector<ordered_json> lines;
  // Holds the finished texts with their parameters filled in, so the tests compare what a person
  // would read.
  QStringList shown;
  bool ending = false, started = false;
  // The quality is sent by name: 3 becomes VQ_Medium, and 0 becomes an empty string.
  int newCalls = 0, quality = 3;
  TViewerConnectionHost host() {
    return TViewerConnectionHost{[this](const TPipeJson& l) {
                                   lines.push_back(l);
                                   return true;
                                 },
                                 [this](const char* t, const QStringList& v) { shown << LF_TradStrParams(QString::fromUtf8(t), v); },
                                 [this] { return ending; },
                                 [this] { return started; },
                                 [] { return std::optional<ViewerStatus>(ViewerStatus::Connecting); },
                                 [] {},
                                 [this] { ++newCalls; },
                                 [this] { return quality; }};
  }
  static TPipeHello helloWithRelay() {
    TPipeHello h;
    TPipeIceServer stun, turn;
    stun.Type = QStringLiteral("stun");
    stun.URL = QStringLiteral("127.0.0.1");
    stun.Port = 3478;
    turn.Type = QStringLiteral("TURN");
    turn.URL = QStringLiteral("127.0.0.1");
    turn.Port = 3479;
    h.Servers = {stun, turn};
    return h;
  }
};

TEST_F(ConnectionFixture, AFailedConnectionSaysWhyByTheRelaySetting) {
  struct Case {
    const char* name;
    bool relayOnly, relays;
    QString text;
  };
  const Case cases[] = {
      {"any address", false, true,
       QStringLiteral("Unable to connect to 123456789: the two computers cannot reach each other")},
      {"relay only, none set", true, false,
       QStringLiteral("Unable to connect to 123456789: only a relay server may be used and none is set")},
      {"relay only", true, true,
       QStringLiteral("Unable to connect to 123456789: the relay server 127.0.0.1:3479 cannot be reached or refused "
                      "this computer")},
  };
  for (const Case& c : cases) {
    shown.clear();
    // Each case needs a connection of its own, as the relay setting is fixed at construction and
    // the servers of an earlier hello would otherwise remain.
    TViewerConnection connection(kHost, c.relayOnly, host());
    if (c.relays) connection.OnHello(helloWithRelay());
    connection.OnViewerStatus(ViewerStatus::Connecting);
    connection.OnViewerStatus(ViewerStatus::ConnectionFailed);
    // Being connected adds no text: the expected list ends with the reason for the failure.
    connection.OnViewerStatus(ViewerStatus::Connected);
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("Connecting to 123456789: waiting for the host's picture..."), c.text}))
        << c.name;
  }
}

TEST_F(ConnectionFixture, AReconnectionIsANewCallTheMainProgramAsksTheHostFor) {
  TViewerConnection connection(kHost, false, host());
  connection.OnReconnecting(1);
  // Whether the session had ever started decides the wording: "No connection yet" before, "lost:
  // reconnecting" after.
  started = true;
  quality = 0;
  connection.OnReconnecting(2);
  EXPECT_EQ(shown, (QStringList{QStringLiteral("No connection to 123456789 yet: trying again (attempt 1)"),
                                QStringLiteral("Connection to 123456789 lost: reconnecting (attempt 2)")}));
  // Every attempt does both things, a new call on this side and an Answer line to the main
  // program.
  EXPECT_EQ(newCalls, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].dump(),
            ordered_json({{"command", PipeCmd::Answer}, {"id", "123456789"}, {"VideoQuality", "VQ_Medium"}}).dump());
  EXPECT_EQ(lines[1].value("VideoQuality", "?"), "");
  // A session that ends shows and asks nothing more.
  ending = true;
  connection.OnReconnecting(3);
  connection.OnViewerStatus(ViewerStatus::ConnectionFailed);
  EXPECT_EQ(shown.size(), 2);
  EXPECT_EQ(newCalls, 2);
}

// ---- the lines exchanged with the host ----

struct HostLinesFixture : ::testing::Test {
  std::vector<ordered_json> lines;
  QStringList chats, texts, fileLists;
  int readAsked = 0, copiedFiles = 0;
  // The answers the callbacks give: whether there is a session to send through, and whether a
  // copied text really left.
  bool session = true, textLeaves = true;
  TViewerHostLines make(bool ShareClipboard) {
    // The first id is this computer's and becomes the sender of outgoing chat; the host's id is
    // the sender of incoming chat that names none.
    return TViewerHostLines(
        TViewerHostLinesArgs{QStringLiteral("987654321"), kHost, QString(), ShareClipboard},
        TViewerHostLinesHost{[this](const TPipeJson& l) {
                               lines.push_back(l);
                               return true;
                             },
                             [this] { return session; }, [] { return true; }, [this](const QString& m) { chats << m; },
                             [this](const QString& t) {
                               texts << t;
                               return textLeaves;
                             },
                             [this](const QString& f) {
                               fileLists << f;
                               return true;
                             },
                             [this] { ++copiedFiles; }, [this] { ++readAsked; }});
  }
};

TEST_F(HostLinesFixture, TheHostsChatReachesTheMainProgramInItsRoom) {
  TViewerHostLines host = make(true);
  // The message is rebuilt rather than passed on: "time" moves before "text", "extra" is dropped
  // and the host is filled in as sender. The room's CRECHAT line goes out once, ahead of this
  // first message.
  host.OnHostChatMessage(QStringLiteral(R"({"text":"hi","time":"10:00","extra":"x"})"));
  // Text that is not JSON is taken whole as the message. A sender already named, as in the next
  // call, is kept.
  host.OnHostChatMessage(QStringLiteral("plain words"));
  host.OnHostChatMessage(QStringLiteral(R"({"text":"from","SenderPeer":"555"})"));
  host.OnHostChatMessage(QString(200, QLatin1Char('[')) + QString(200, QLatin1Char(']')));  // too deep: dropped
  host.OpenChat();
  std::vector<std::string> got;
  for (const auto& l : lines) got.push_back(l.dump());
  const std::vector<std::string> expected = {
      ordered_json({{"command", PipeCmd::CRECHAT}, {"id", "123456789"}}).dump(),
      ordered_json({{"command", PipeCmd::RECEIVECHATMSG},
                    {"msgtopeer", {{"time", "10:00"}, {"text", "hi"}, {"SenderPeer", "123456789"}}}})
          .dump(),
      ordered_json(
          {{"command", PipeCmd::RECEIVECHATMSG}, {"msgtopeer", {{"text", "plain words"}, {"SenderPeer", "123456789"}}}})
          .dump(),
      ordered_json({{"command", PipeCmd::RECEIVECHATMSG}, {"msgtopeer", {{"text", "from"}, {"SenderPeer", "555"}}}})
          .dump(),
      // The room exists already: the chat window only.
      ordered_json({{"command", PipeCmd::OPENCHAT}, {"id", "123456789"}}).dump()};
  EXPECT_EQ(got, expected);
}

TEST_F(HostLinesFixture, ThisComputersChatLeavesWithItsOwnIdAsSender) {
  TViewerHostLines host = make(true);
  // The stated sender 111 is replaced by this computer's own id, and the "command" key, meant for
  // the pipe, is not sent to the host.
  host.SendChatToHost({{"command", PipeCmd::SENDCHATMSG}, {"text", "hello"}, {"SenderPeer", "111"}});
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats[0], QStringLiteral(R"({"text":"hello","SenderPeer":"987654321"})"));
  session = false;
  host.SendChatToHost({{"command", PipeCmd::SENDCHATMSG}, {"text", "lost"}});
  EXPECT_EQ(chats.size(), 1);
}

TEST_F(HostLinesFixture, ThisComputersCopyGoesToTheHostOnlyWhenShared) {
  TViewerHostLines closed = make(false);
  // The sharing setting is checked before anything reaches the host's callbacks.
  closed.SendClipboardToHost({{"txt", "secret"}}, true);
  EXPECT_TRUE(texts.isEmpty());
  TViewerHostLines host = make(true);
  host.SendClipboardToHost({{"txt", ""}}, true);
  EXPECT_TRUE(texts.isEmpty());
  // The flag tells which key is read: true takes "txt" as text, false takes "values" as a list of
  // files.
  host.SendClipboardToHost({{"txt", "copied"}}, true);
  host.SendClipboardToHost({{"values", "/tmp/a.txt"}}, false);
  EXPECT_EQ(texts, QStringList{QStringLiteral("copied")});
  EXPECT_EQ(fileLists, QStringList{QStringLiteral("/tmp/a.txt")});
  // One read request for each of the two copies that left; the empty text caused none.
  EXPECT_EQ(readAsked, 2);
  // What did not leave is not to be read.
  textLeaves = false;
  host.SendClipboardToHost({{"txt", "again"}}, true);
  EXPECT_EQ(readAsked, 2);
}

TEST_F(HostLinesFixture, TheHostsCopyAndPrintJobsBecomeTheMainProgramsLines) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TViewerHostLines host = make(true);
  TPipeHello hello;
  // The printed file is saved under "Remote Printer" next to this database file, so the hello has
  // to come before the print job.
  hello.DbUserPath = dir.filePath(QStringLiteral("user.db"));
  host.OnHello(hello);
  host.OnHostClipboard(QString(GC_CLIPTXT), QStringLiteral("copied there"));
  EXPECT_EQ(lines.back().dump(), ordered_json({{"command", PipeCmd::PREPARECLIPFILE},
                                               {"peer", "123456789"},
                                               {"device", "PC"},
                                               {"clipboardtype", "CLIPTXT"},
                                               {"txt", "copied there"}})
                                     .dump());
  lines.clear();
  // A failed job closes the progress display just as a completed one does; otherwise it would stay
  // open.
  const std::pair<TFileToPrintStatus, const char*> ops[] = {{TFileToPrintStatus::Queded, "OPSHOW"},
                                                            {TFileToPrintStatus::Sending, "OPSHOWP"},
                                                            {TFileToPrintStatus::Complete, "OPCLOSE"},
                                                            {TFileToPrintStatus::Error, "OPCLOSE"}};
  // The arguments are percentage, total and sent part: 50, 10, 5 become Progress 50, ToSend 10 and
  // Sendign 5, the last key spelled as the pipe has it.
  for (const auto& [status, op] : ops) host.OnPrintProgress(status, 50, 10, 5);
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i].value("op", ""), ops[i].second) << i;
  EXPECT_EQ(
      lines[1].dump(),
      ordered_json(
          {{"command", PipeCmd::REPREV}, {"op", "OPSHOWP"}, {"Progress", "50"}, {"Sendign", "5"}, {"ToSend", "10"}})
          .dump());
  lines.clear();
  // While the file is still arriving its bytes are incomplete, so the main program is told
  // nothing.
  host.OnPrintFile(QStringLiteral("Invoice"), TFileToPrintStatus::Sending, QByteArray("%PDF"));
  EXPECT_TRUE(lines.empty());
  host.OnPrintFile(QStringLiteral("Invoice"), TFileToPrintStatus::Complete, QByteArray("%PDF-1.4 x"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(command(lines[0]), PipeCmd::REFTOP);
  EXPECT_EQ(lines[0].value("TitleDoc", ""), "Invoice");
  const QString path = QString::fromStdString(lines[0].value("FileName", ""));
  // The folder is checked but not the file's own name, which is left to the code under test.
  EXPECT_TRUE(path.startsWith(dir.filePath(QStringLiteral("Remote Printer")))) << path.toStdString();
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("%PDF-1.4 x"));
}

// ---- the transfers' lines ----

TEST(DesktopViewerTransfers, ListedFilesAreReportedUntilTheirTransferEndsForGood) {
  std::vector<ordered_json> lines;
  // The three empty callbacks stand for a session without a transfer engine; reporting needs just
  // the first one.
  TViewerTransfers transfers(QStringLiteral("987654321"), kHost,
                             TViewerTransfersHost{[&lines](const TPipeJson& l) {
                                                    lines.push_back(l);
                                                    return true;
                                                  },
                                                  {},
                                                  {},
                                                  {}});
  transfers.ReportTransfer(QStringLiteral("f0"), QStringLiteral("WAITING"), 0);  // never listed
  // The empty second argument names no host, so Control falls back on the session's host, while f2
  // keeps its own 555.
  transfers.Listed(QStringLiteral("f1"), QString(), 2048, QStringLiteral("a.txt"), QStringLiteral("/tmp"),
                   TTRansferType::TTSend);
  transfers.Listed(QStringLiteral("f2"), QStringLiteral("555"), 10, QStringLiteral("b.txt"), QStringLiteral("/in"),
                   TTRansferType::TTReceive);
  transfers.ReportTransfer(QStringLiteral("f1"), QStringLiteral("TRANSFERING"), 50, true, false);
  transfers.ReportTransfer(QStringLiteral("f2"), QStringLiteral("WAITING"), 0);
  // Two lines for three reports: f0 has no entry to take a name, size or direction from.
  ASSERT_EQ(lines.size(), 2u);
  const TPipeFileTrans a = TPipeFileTrans::Decode(lines[0]);
  EXPECT_EQ(a.IdFile, QStringLiteral("f1"));
  EXPECT_EQ(a.FileName, QStringLiteral("a.txt"));
  EXPECT_EQ(a.Destination, QStringLiteral("/tmp"));
  EXPECT_EQ(a.Control, kHost);  // no host named: the session's
  EXPECT_EQ(a.Operation, QStringLiteral("SEND"));
  EXPECT_EQ(a.Status, QStringLiteral("TRANSFERING"));
  EXPECT_EQ(a.Progress, 50);
  EXPECT_EQ(a.FileSize, 2048);
  EXPECT_TRUE(a.OnClipboard);
  const TPipeFileTrans b = TPipeFileTrans::Decode(lines[1]);
  EXPECT_EQ(b.Control, QStringLiteral("555"));
  EXPECT_EQ(b.Operation, QStringLiteral("RECEIVE"));
  // A sent file that is verified stays listed for the receiver's verdict; a completed one goes.
  transfers.ForgetEndedFile(QStringLiteral("f1"), TQXTCFileTrasnferStatus::FTS_Verifying);
  transfers.ForgetEndedFile(QStringLiteral("f2"), TQXTCFileTrasnferStatus::FTS_Completed);
  lines.clear();
  // The same report is made for both files, so the single line that follows shows which entry was
  // kept.
  transfers.ReportTransfer(QStringLiteral("f1"), QStringLiteral("COMPLETED"), 100);
  transfers.ReportTransfer(QStringLiteral("f2"), QStringLiteral("COMPLETED"), 100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TPipeFileTrans::Decode(lines[0]).IdFile, QStringLiteral("f1"));
  // No engine: a clipboard file asked for goes nowhere.
  transfers.RequestClipboardFile({{"namefile", "/tmp/c.txt"}, {"filesize", "3"}});
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
