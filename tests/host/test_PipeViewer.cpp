// The main program's end of a desktop viewer's pipe: HELLO, the ICE servers it carries, the
// viewer list, the relay of a remote host's peer messages, the viewer's commands and the
// session thumbnails.

#include <gtest/gtest.h>

#include <sqlcipher/sqlite3.h>

#include <QFile>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "SharedMemory.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_ProgramState.h"
#include "UN_PipeViewer.h"
#include "UN_ViewerList.h"
#include "ViewerTestSupport.h"

using corvane::test::FakeViewerProgram;
using corvane::test::FakeViewerRest;
using corvane::test::ViewerRecordingForm;
using corvane::test::waitFor;

namespace {

// Nine digits, the form an ID needs to be relayed: the relay test sees "12345678x" refused. SetUp
// makes this the host being connected to, so the tests' viewers and their expected strings all
// share it.
const QString kHost = QStringLiteral("123456789");

// Gives each test its own folder, user database, recording window and REST fake, and fills the
// process-wide GV_ values a viewer reads. The lambdas from seams() and viewer() capture the
// fixture, so a viewer that can still call them must not outlive it.
class PipeViewerTest : public ::testing::Test {
 protected:
  // The values set here reappear word for word in the expected HELLO and signalling strings, so
  // changing one means changing those strings too. They are set again for every test because the
  // globals outlive the fixture.
  void SetUp() override {
    dbPath_ = root_.path() + QStringLiteral("/user/");
    {
      // ConnectDB prepares the database first; later openings in the tests mostly use
      // ConnectDBNoCreate. The block ends this object's life before a viewer opens the same path.
      TDBUser db(dbPath_);
      const QString err = db.ConnectDB();
      ASSERT_TRUE(err.isEmpty()) << err.toStdString();
    }
    form_ = std::make_shared<ViewerRecordingForm>();
    TNewConnectionParam conn;
    conn.IdTHost = kHost;
    conn.Password = QStringLiteral("secret");
    // With "0" the password is taken as plain text and HELLO carries the SHA-256 digest of
    // "secret"; with "1" it would go out as it stands.
    conn.Hashed_Password = QStringLiteral("0");
    conn.Device = QStringLiteral("PC");
    GV_NewConnectionParam.set(conn);
    GV_IDRemote.set(QStringLiteral("987654321"));
    GV_ComputerName.set(QStringLiteral("desk"));
    GV_ComputerDescr.set(QStringLiteral("Front desk"));
    GV_CompanyNameOrganization.set(QStringLiteral("Acme"));
    GV_VersionText.set(QStringLiteral("4.8.0.1"));
    GV_VersionNumber = 4080001;
    CT_ComputerInfo info;
    info.IpLan = QStringLiteral("10.0.0.5");
    info.Ip = QStringLiteral("203.0.113.7");
    GV_ComputerInfo.set(info);
    // Together with the height of 2 this gives 8 pixels. The thumbnail tests count 24 bytes for
    // such a picture, which is 3 bytes a pixel.
    GV_HistoryThumbWidth = 4;
    GV_HistoryThumbHeight = 2;
    GV_sCurrentLanguageName = QStringLiteral("English");
    GV_VideoPath = QStringLiteral("/home/u/Video/");
    GV_SnapshotsPath = QStringLiteral("/home/u/Snapshots/");
    CT_TOperatorInfo op;
    op.sToken = QStringLiteral("tok-1");
    op.sOperatorID = QStringLiteral("op7");
    GV_OperatorInfo.set(op);
    // A relay other than GF_DefaultRelayHost(), so the signalling messages expect
    // "UseDefaultICE":"1". The test for "0" replaces this value before it makes its viewer.
    GV_WEBSocketHost.set(QStringLiteral("relay.example.test"));
    GV_PID_DebugViewer = 0;
  }
  // The list is global, so its entries would otherwise survive with seams that point into a
  // destroyed fixture. Setting an empty context also lets go of a StartViewer lambda that captured
  // a test's local variables.
  void TearDown() override {
    GV_ViewerList.Clear();
    GV_ViewerList.SetContext({});
  }

  TViewerSeams seams() {
    TViewerSeams s;
    s.RunRest = rest_.runner();
    // The count tells a REST list that was asked and came back empty from one that was not asked
    // at all, which the list of servers alone cannot show.
    s.RestIceServers = [this] {
      ++restIceCalls_;
      return restIce_;
    };
    s.ProgramIceServers = [this] { return programIce_; };
    // The file does not exist until writeIni() makes it, so by default a viewer goes on to the
    // REST list and, that being empty, to the program list.
    s.IceIniFile = root_.path() + QStringLiteral("/ICEServers.ini");
    s.LanguageDomain = [] { return QStringLiteral("com"); };
    s.HostPassword = [] { return QStringLiteral("hostpw"); };
    // Records a line for a sibling program as "<kind> <line>", the kind being the number of the
    // enum value, so a file transfer line is expected as "3 {...}". It takes the lock because the
    // viewer handles lines apart from the test's thread, and returns true to report delivery.
    s.ToSibling = [this](CT_ClientType t, const QString& line) {
      std::lock_guard<std::mutex> lock(siblingMutex_);
      sibling_ << QStringLiteral("%1 %2").arg(int(t)).arg(line);
      return true;
    };
    // Short times keep the tests quick: a step of 20 ms between tries, 3 s until the pipe is given
    // up, 10 ms before the removal. A test that needs another bound overrides its copy.
    s.ConnectStepMs = 20;
    s.ConnectBoundMs = 3000;
    s.RemoveDelayMs = 10;
    return s;
  }
  // A viewer whose lines go to `written` (a connected pipe as far as it knows).
  std::shared_ptr<TPipeViewer> viewer() {
    // The 77 is the window handle that comes back as "Mhandle":"77" in HELLO.
    auto v = std::make_shared<TPipeViewer>(kHost, dbPath_, form_, 77, seams());
    // Setting a writer takes the place of opening a pipe. Returning true tells the viewer that the
    // line went out.
    v->SetWriter([this](const QString& line) {
      std::lock_guard<std::mutex> lock(writtenMutex_);
      written_ << line;
      return true;
    });
    return v;
  }
  // Copies the list under the lock, so a test compares a steady snapshot while the viewer may
  // still be adding lines.
  QStringList written() {
    std::lock_guard<std::mutex> lock(writtenMutex_);
    return written_;
  }
  QStringList sibling() {
    std::lock_guard<std::mutex> lock(siblingMutex_);
    return sibling_;
  }
  void writeIni(const QString& text) {
    QFile f(root_.path() + QStringLiteral("/ICEServers.ini"));
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with its
    // failure already recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  // Handles one line from the viewer to its end.
  void line(TPipeViewer& v, const QString& text) {
    // The true marks the end of the line, so the viewer may act on it. WaitIdle then holds the
    // test until that work is done, which lets the checks after a call read calls and answers
    // without polling.
    v.DataIn(text, true);
    ASSERT_TRUE(v.WaitIdle());
  }

  // Declared first and so destroyed last: the folder and its log are still there while the other
  // members go. SetUp derives dbPath_ from it.
  corvane::test::LoggedRoot root_;
  QString dbPath_;
  std::shared_ptr<ViewerRecordingForm> form_;
  FakeViewerRest rest_;
  // Both lists start empty, so a test that sets neither and writes no file gets a greeting without
  // servers.
  TIceServerList restIce_, programIce_;
  std::atomic<int> restIceCalls_{0};
  std::mutex writtenMutex_, siblingMutex_;
  QStringList written_, sibling_;
};

// Builds one server entry. Its id is "srv" for each of them, which differs from the string the
// lists pair it with; HELLO is expected to carry this id and not that string.
CT_IceServer ice(const char* url, const char* user, const char* pw, int port, const char* type, const char* tr) {
  CT_IceServer s;
  s.id = QStringLiteral("srv");
  s.URL = QString::fromLatin1(url);
  s.username = QString::fromLatin1(user);
  s.password = QString::fromLatin1(pw);
  s.port = port;
  s.TType = QString::fromLatin1(type);
  s.Trasport = QString::fromLatin1(tr);
  return s;
}

// Compares the greeting as one string, so the order of the keys, the spelling of each one and the
// fact that numbers and switches travel as strings are all fixed here. A key added to BuildHello
// has to be added at the same place in this text.
TEST_F(PipeViewerTest, HelloCarriesEveryKeyInItsOrder) {
  {
    TDBUser db(dbPath_);
    ASSERT_TRUE(db.ConnectDBNoCreate().isEmpty());
    // The same key is stored twice, once for this host and once in general. The host's value must
    // come out as "HostLastDirectory" and the general one as "last_path", so the two differ to
    // show a mix-up.
    db.SetHostConfigValue(kHost, QStringLiteral("BrowserLastDirectiory"), QStringLiteral("/srv/h"));
    db.SetConfigValue(QStringLiteral("BrowserLastDirectiory"), QStringLiteral("/tmp/x"), 0);
    db.SetConfigValue(QStringLiteral("PromptForNote"), QStringLiteral("1"), 0);
    db.SetConfigValue(QStringLiteral("ConfirmClosingControlWindow"), QStringLiteral("1"), 0);
    db.SetConfigValue(QStringLiteral("EnableOpenGL"), QStringLiteral("1"), 0);
  }
  // The entry has a password but no username, and the expected text shows both empty: a password
  // without a user is left out of the greeting. With no file and an empty REST list, this program
  // list is the one used.
  programIce_ = {{QStringLiteral("0"), ice("stun.example.test", "", "pw-without-user", 3478, "stun", "udp")}};
  auto v = viewer();
  v->_VideoQuality = TQXTCVideoQualty::VQ_Medium;
  v->_SystemAudioEnabled = true;
  EXPECT_EQ(v->BuildHello().toStdString(),
            QStringLiteral(
                "{\"command\":\"HELLO\","
                "\"hostpassword\":\"2BB55716C50F5EA36B72593E691495A358154FF7F9628F40D2967FAF59F99F55\","
                "\"Mhandle\":\"77\",\"THUMBNAIL_WIDTH\":\"4\",\"THUMBNAIL_HEIGHT\":\"2\",\"language\":\"English\","
                "\"dbuserpath\":\"%1\",\"Videoquality\":\"VQ_Medium\",\"ComputerName\":\"desk\","
                "\"ComputerDescr\":\"Front desk\",\"OrganizzationName\":\"Acme\",\"VersionRemote\":\"4.8.0.1\","
                "\"IpLan\":\"10.0.0.5\",\"Ip\":\"203.0.113.7\",\"HostLastDirectory\":\"/srv/h\","
                "\"RecordingPath\":\"/home/u/Video/\",\"LocalSnapshotsPath\":\"/home/u/Snapshots/\","
                "\"last_path\":\"/tmp/x\",\"OperatorToken\":\"tok-1\",\"PromptForNote\":\"1\","
                "\"autoRecordingSession\":\"0\",\"fitToWindowAtConnection\":\"0\",\"ConfirmClosing\":\"1\","
                "\"DomainBasedOnLanguageName\":\"com\",\"IsNotElevated\":\"0\",\"SystemAudioEnabled\":\"1\","
                "\"Rendering\":\"RenderOpenGL\",\"servers\":[{\"id\":\"srv\",\"URL\":\"stun.example.test\","
                "\"username\":\"\",\"password\":\"\",\"port\":\"3478\",\"Type\":\"stun\",\"Trasport\":\"udp\"}]}")
                .arg(dbPath_)
                .toStdString());
}

// Covers the values of HELLO that depend on a choice: whether the password is digested, how the
// quality is named, and whether "Rendering" appears.
TEST_F(PipeViewerTest, HelloPasswordQualityAndRenderingEdges) {
  struct Case {
    const char* name;
    const char* hashedFlag;
    TQXTCVideoQualty quality;
    QString password;
    const char* quality_text;
  };
  // The first row uses "abc", which is no digest at all, to show that flag "1" sends the text
  // untouched. The second has an empty flag, so anything but "1" leads to digesting, not just "0".
  // VQ_Ultra and VQ_NONE have no name in the greeting and give an empty string.
  const Case cases[] = {
      {"hashed sent unchanged", "1", TQXTCVideoQualty::VQ_Poor, QStringLiteral("abc"), "VQ_Poor"},
      {"other flag digested", "", TQXTCVideoQualty::VQ_Highest, SHA256Hex(QStringLiteral("secret")), "VQ_Highest"},
      {"ultra sends empty", "0", TQXTCVideoQualty::VQ_Ultra, SHA256Hex(QStringLiteral("secret")), ""},
      {"none sends empty", "0", TQXTCVideoQualty::VQ_NONE, SHA256Hex(QStringLiteral("secret")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
      p.Hashed_Password = QString::fromLatin1(c.hashedFlag);
      // Only the "1" row puts its expected text in as the password. The other rows keep "secret",
      // whose digest is what they expect.
      p.Password = QString::fromLatin1(c.hashedFlag) == QLatin1String("1") ? c.password : QStringLiteral("secret");
    });
    // Made after the connection parameters were changed, so each row's greeting is built from that
    // row's password and flag.
    auto v = viewer();
    v->_VideoQuality = c.quality;
    const auto j = nlohmann::ordered_json::parse(v->BuildHello().toStdString());
    EXPECT_EQ(QString::fromStdString(j["hostpassword"].get<std::string>()), c.password);
    EXPECT_EQ(j["Videoquality"].get<std::string>(), c.quality_text);
    // Without the stored switch the key is absent, not present with an empty value; the viewer
    // must be ready to miss it.
    EXPECT_FALSE(j.contains("Rendering"));  // EnableOpenGL off
  }
}

// The switches reach the viewer as the settings page reads them: the close question is on
// unless "0" (a switch never saved asks), the others only when "1".
TEST_F(PipeViewerTest, HelloSwitchesFollowTheirOwnReadingOfTheStoredValue) {
  struct Case {
    const char* stored;  // nullptr: never saved
    const char* confirmClosing;
    const char* promptForNote;
  };
  // The "yes" row separates the two readings: it is not "0", so the close question stays on, and
  // it is not "1", so the note prompt stays off. With "0" and "1" alone both rules would give the
  // same result.
  const Case cases[] = {{nullptr, "1", "0"}, {"0", "0", "0"}, {"1", "1", "1"}, {"yes", "1", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "never saved");
    {
      TDBUser db(dbPath_);
      ASSERT_TRUE(db.ConnectDBNoCreate().isEmpty());
      for (const char* key : {"ConfirmClosingControlWindow", "PromptForNote"}) {
        // The rows share one database, so a null value deletes the key. Leaving it alone would let
        // a value from an earlier row stand in for "never saved" if the rows were reordered.
        if (c.stored)
          db.SetConfigValue(QString::fromLatin1(key), QString::fromLatin1(c.stored), 0);
        else
          db.DeleteAllRercordByKey(QString::fromLatin1(key));
      }
    }
    const auto j = nlohmann::ordered_json::parse(viewer()->BuildHello().toStdString());
    EXPECT_EQ(j["ConfirmClosing"], c.confirmClosing);
    EXPECT_EQ(j["PromptForNote"], c.promptForNote);
  }
}

TEST_F(PipeViewerTest, IceServersComeFromTheFileElseTheRestApiElseTheProgramList) {
  // Each source has a URL of its own, so the URLs in the greeting tell which source was used.
  restIce_ = {{QStringLiteral("r1"), ice("turn.rest.test", "ru", "rp", 3478, "turn", "tcp")}};
  programIce_ = {{QStringLiteral("0"), ice("stun.conf.test", "", "", 19302, "stun", "")}};
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no file
    bool restEmpty;
    std::vector<std::string> urls;
    int restCalls;
  };
  // The second row matters most: a file that exists with row=0 gives an empty list and the REST
  // API is not asked. The presence of the file decides, not whether it holds servers. The REST
  // list, in turn, gives way to the program list when it is empty.
  const Case cases[] = {
      {"file with two rows", "[Info]\nrow=2\n[1]\nurl=a.test\ntype=turn\nport=x\nusername= u \npassword= p \n[2]\nurl=b.test\n",
       false, {"a.test", "b.test"}, 0},
      {"file with no rows", "[Info]\nrow=0\n", false, {}, 0},
      {"rest list", nullptr, false, {"turn.rest.test"}, 1},
      {"rest empty: program list", nullptr, true, {"stun.conf.test"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must begin without a file, because the rows with nullptr would otherwise read the
    // one left by the row before.
    QFile::remove(root_.path() + QStringLiteral("/ICEServers.ini"));
    if (c.ini) writeIni(QString::fromLatin1(c.ini));
    const TIceServerList keepRest = restIce_;
    // Empties the shared list for this row only; the copy kept above is put back at the end of the
    // loop.
    if (c.restEmpty) restIce_.clear();
    restIceCalls_ = 0;
    auto v = viewer();
    const auto j = nlohmann::ordered_json::parse(v->BuildHello().toStdString());
    std::vector<std::string> urls;
    for (const auto& s : j["servers"]) urls.push_back(s["URL"].get<std::string>());
    EXPECT_EQ(urls, c.urls);
    EXPECT_EQ(restIceCalls_.load(), c.restCalls);
    // Looks at section [1] of the two-row file: it has no id, so "" is sent; its port "x" is no
    // number and becomes "0"; the blanks around " u " and " p " are gone before the credentials
    // are scrambled to hex.
    if (c.ini && !c.urls.empty()) {
      const auto& first = j["servers"][0];
      EXPECT_EQ(first["id"], "");
      EXPECT_EQ(first["port"], "0");
      EXPECT_EQ(QString::fromStdString(first["username"].get<std::string>()), ScrambleToHex(QStringLiteral("u")));
      EXPECT_EQ(QString::fromStdString(first["password"].get<std::string>()), ScrambleToHex(QStringLiteral("p")));
    }
    restIce_ = keepRest;
  }
}

// Follows three entries through creation, a refused duplicate and a removal. The list is global,
// so its context is set here and cleared again by TearDown.
TEST_F(PipeViewerTest, ViewerListCreatesOncePerIdAndKeepsOrderOnRemoval) {
  TViewerListContext ctx;
  ctx.PrimaryForm = form_;
  ctx.DBPath = dbPath_;
  ctx.Seams = seams();
  GV_ViewerList.SetContext(ctx);
  const QString ids[] = {QStringLiteral("111111111"), QStringLiteral("222222222"), QStringLiteral("333333333")};
  for (const QString& id : ids) ASSERT_NE(GF_CreateViewer(id), nullptr);
  // A second creation under a listed ID returns null instead of the existing entry. To reach that
  // entry a caller has to use GF_GetViewer.
  EXPECT_EQ(GF_CreateViewer(ids[1]), nullptr);
  EXPECT_EQ(GV_ViewerList.Count(), 3);
  // Starts at a value no lookup in this test returns, so the 0 that follows must have been written
  // by GF_GetViewer.
  int index = -2;
  auto held = GF_GetViewer(ids[0], index);
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(GF_RemoveViewer(ids[0]));
  EXPECT_FALSE(GF_RemoveViewer(ids[0]));
  EXPECT_EQ(held->_IDHost, ids[0]);  // a holder keeps its entry
  ASSERT_EQ(GV_ViewerList.Count(), 2);
  EXPECT_EQ(GF_GetViewer(ids[1], index)->_IDHost, ids[1]);
  // Removing the first entry moves the others down: 222222222 goes from 1 to 0 and 333333333 from
  // 2 to 1. An index is therefore good only until the next removal, while the shared pointer stays
  // usable.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(GF_GetViewer(ids[2], index)->_IDHost, ids[2]);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(GF_GetViewer(ids[0], index), nullptr);
  // An ID that is not listed gives null and sets the index to -1, so the index of the previous
  // lookup does not linger.
  EXPECT_EQ(index, -1);
}

// Takes a peer message through the whole path: the relay function starts the viewer, the viewer
// opens the pipe of the returned process id, greets, and then passes on what was waiting.
TEST_F(PipeViewerTest, RelayStartsAViewerOnlyForTheHostBeingConnectedAndSendsHelloFirst) {
  FakeViewerProgram program;
  // The pipe's name is made from a process id, so the fake program listens under a made-up one.
  // Adding this process's own id, cut to below 100000, keeps test processes running side by side
  // on different names in most cases, and the result stays between 4000000 and 4099999.
  const uint32_t fakePid = 4000000 + uint32_t(::getpid() % 100000);
  ASSERT_TRUE(program.listen(fakePid));
  std::atomic<int> started{0};
  TViewerListContext ctx;
  ctx.PrimaryForm = form_;
  ctx.DBPath = dbPath_;
  ctx.Seams = seams();
  // Answers with the fake program's id only for the expected host and the device "PC" from the
  // connection parameters; for another pair it returns 0. The counter shows how often the relay
  // wanted a new viewer.
  ctx.StartViewer = [&](const QString& id, const QString& device) {
    ++started;
    return id == kHost && device == QLatin1String("PC") ? fakePid : 0u;
  };
  GV_ViewerList.SetContext(ctx);

  // Not a nine-digit ID, and an ID this computer does not connect to: dropped.
  EXPECT_FALSE(GF_RelayPeerMessageToViewer(QStringLiteral("12345678x"), QStringLiteral("{\"x\":1}")));
  EXPECT_FALSE(GF_RelayPeerMessageToViewer(QStringLiteral("555555555"), QStringLiteral("{\"x\":2}")));
  // Both refusals happen before a program is started or an entry is made, so a stray message
  // leaves no trace but the log line.
  EXPECT_EQ(started.load(), 0);
  EXPECT_EQ(GV_ViewerList.Count(), 0);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("dropped: no connection to 555555555")));

  const QString first = QStringLiteral("{\"msg\":\"message\",\"from\":\"123456789\",\"type\":\"initok\"}");
  const QString second = QStringLiteral("{\"msg\":\"message\",\"from\":\"123456789\",\"type\":\"answer\"}");
  // The third argument reaches two places checked below: the greeting says "IsNotElevated":"1",
  // where it is "0" without it, and GuidHost() returns "G-1".
  EXPECT_TRUE(GF_RelayPeerMessageToViewer(kHost, first, {true, false, QStringLiteral("G-1")}));
  EXPECT_TRUE(GF_RelayPeerMessageToViewer(kHost, second));
  // The second message found the entry made by the first, so a single program serves both.
  EXPECT_EQ(started.load(), 1);
  // The lines arrive through a real pipe, so the test waits until the greeting and both messages
  // are in before it takes its copy.
  ASSERT_TRUE(waitFor([&] { return program.lines().size() >= 3; }));
  const QStringList got = program.lines();
  EXPECT_TRUE(got[0].startsWith(QStringLiteral("{\"command\":\"HELLO\"")));
  EXPECT_TRUE(got[0].contains(QStringLiteral("\"IsNotElevated\":\"1\"")));
  // The messages pass through unchanged and in the order of the relay calls, after the greeting,
  // although they were handed over while the pipe may not yet have been open.
  EXPECT_EQ(got[1], first);
  EXPECT_EQ(got[2], second);
  int index = -1;
  EXPECT_EQ(GF_GetViewer(kHost, index)->GuidHost(), QStringLiteral("G-1"));

  // The viewer asks something: the answer comes back on the same pipe.
  ASSERT_TRUE(program.send(QStringLiteral("{\"command\":\"DISTOHOST\",\"target_host_id\":\"123456789\",\"session_id\":\"s9\"}")));
  ASSERT_TRUE(waitFor([&] { return program.lines().size() >= 4; }));
  EXPECT_EQ(program.lines()[3], QStringLiteral("{\"command\":\"ACTDONE\"}"));
  // The request has no "effective_time", so the window is given a duration of 0.
  EXPECT_EQ(form_->calls(), QStringList{QStringLiteral("SendDisconnectHostToServer 123456789 s9 0")});

  // The viewer closes its pipe: the window is asked to remove it.
  program.closeConnection();
  ASSERT_TRUE(waitFor([&] { return form_->calls().contains(QStringLiteral("RemovePipeViewer 123456789")); }));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[TPipeViewer.DoOnDisconnected] _id_stats void")));
  EXPECT_FALSE(GF_RelayPeerMessageToViewer(kHost, second));  // closed: dropped
}

// A viewer whose process ended before its pipe opened, or whose pipe never opened, is gone: the
// window is asked to remove it (the one that ended at once, not after the bound), and only a
// gone entry leaves the list that way; a viewer still starting stays.
TEST_F(PipeViewerTest, AViewerWhoseProcessEndedOrWhosePipeNeverOpenedIsGoneAndLeavesTheList) {
  // With the bound at 60000 ms and the wait below at 20000 ms, the first row passes only if the
  // ended process is noticed by itself. The second row keeps the process running and relies on the
  // 300 ms bound.
  struct Case {
    const char* name;
    bool processRuns;
    int boundMs;
  };
  const Case cases[] = {{"process ended", false, 60000}, {"pipe never opened", true, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is shared by both rows; a removal left from the first would satisfy the second
    // row's wait at once.
    form_->clear();
    TViewerListContext ctx;
    ctx.PrimaryForm = form_;
    ctx.DBPath = dbPath_;
    ctx.Seams = seams();
    ctx.Seams.ConnectBoundMs = c.boundMs;
    ctx.Seams.ProcessRuns = [&c](uint32_t) { return c.processRuns; };
    GV_ViewerList.SetContext(ctx);
    const auto viewer = GF_CreateViewer(kHost);
    ASSERT_NE(viewer, nullptr);
    // Set before StartConnecting, which needs it for the pipe's name. These numbers lie above
    // those of the fake programs in this file, so no pipe answers.
    viewer->_pid = 4200000 + uint32_t(::getpid() % 100000);  // no pipe of that process
    // An ended process makes the viewer gone even before it tries to connect. With a running
    // process it becomes so only after the bound has passed.
    EXPECT_EQ(viewer->Gone(), !c.processRuns);
    viewer->StartConnecting();
    ASSERT_TRUE(waitFor([&] { return form_->calls().contains(QStringLiteral("RemovePipeViewer 123456789")); }, 20000));
    EXPECT_TRUE(viewer->Gone());
    EXPECT_FALSE(viewer->Relay(QStringLiteral("{\"x\":1}")));

    // Only a gone entry leaves the list by its ID; a viewer still starting stays.
    const auto starting = GF_CreateViewer(QStringLiteral("222222222"));
    ASSERT_NE(starting, nullptr);
    // In the first row ProcessRuns says false for every id, and this entry still stays: it was
    // given no process id, so it counts as starting and not as ended.
    EXPECT_FALSE(GF_RemoveGoneViewer(QStringLiteral("222222222")));
    EXPECT_TRUE(GF_RemoveGoneViewer(kHost));
    // True means that nothing is left under the ID, not that this call removed something, so
    // asking twice gives the same answer.
    EXPECT_TRUE(GF_RemoveGoneViewer(kHost));  // none left: nothing stays
    EXPECT_EQ(GV_ViewerList.Count(), 1);
    GV_ViewerList.Clear();
  }
}

// A viewer that asked for its host again is not connected until it answers the host. A refusal
// of the server puts the session's password to the REST API: a host that only is away still
// takes it, one that came back with another password does not ("HNOTF"), and only then is the
// viewer told, once.
TEST_F(PipeViewerTest, ARefusedReconnectionTellsTheViewerOnlyWhenTheHostNoLongerTakesTheSessionsPassword) {
  // An empty errId makes the REST call succeed; otherwise it fails with that ID. Only the last row
  // may lead to a message to the viewer, so a failure of another kind, such as "E1", is not read
  // as a changed password.
  struct Case {
    const char* name;
    QString errId;
    bool told;
  } cases[] = {{"the host is away", QString(), false}, {"the server cannot say", QStringLiteral("E1"), false},
               {"another password", QStringLiteral("HNOTF"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString given, hashed;
    // Besides giving the row's answer, the fake keeps the password and the hashed flag it was
    // sent, so the test can check what the REST API was asked with.
    rest_.Answers[CT_TThreadOperation::oWhereIsHost] = [&](TRestThread& t) {
      given = t._pwd_target_remote;
      hashed = t._hashed_password;
      t._errID = c.errId;
      return c.errId.isEmpty();
    };
    auto v = viewer();
    // Made before the check so that the session has its password. The lookup is later expected to
    // carry the digest of "secret" with the flag "1", although the stored parameters hold plain
    // text with "0".
    v->BuildHello();
    EXPECT_TRUE(v->SessionConnected());
    line(*v, QStringLiteral("{\"command\":\"Answer\",\"id\":\"123456789\",\"VideoQuality\":\"VQ_Medium\"}"));
    EXPECT_FALSE(v->SessionConnected()) << "asking for the host again";
    // The lookup is made apart from this thread, so the test waits for it before reading what the
    // fake received or what was written.
    v->CheckPasswordAfterRefusal();
    ASSERT_TRUE(v->WaitIdle());
    EXPECT_EQ(given, SHA256Hex(QStringLiteral("secret")));
    EXPECT_EQ(hashed, QStringLiteral("1"));
    const QString told = QStringLiteral("{\"command\":\"Answer\",\"refused\":\"PASSWORD\"}");
    EXPECT_EQ(written().contains(told), c.told) << written().join(QLatin1Char('\n')).toStdString();
    // Its answer to the host makes it connected again, unless the host no longer takes it.
    line(*v, QStringLiteral("{\"command\":\"createsuccess\",\"type\":\"answer\",\"sdp\":\"v=0\"}"));
    // In the refused row the viewer stays unconnected even after this answer, because being told
    // of the password is final for the session.
    EXPECT_EQ(v->SessionConnected(), !c.told);
    // Compares counts instead of looking for the text, since the refused row already has the line
    // once and must still have it just once after a second check.
    const int before = int(written().count(told));
    v->CheckPasswordAfterRefusal();
    ASSERT_TRUE(v->WaitIdle());
    EXPECT_EQ(int(written().count(told)), before) << "told once";
    // The next row has a new viewer but writes to the same list, and a line left here would look
    // like its answer.
    written_.clear();
  }
}

// The server's refusal answers the oldest request to reach a host again within the time, once;
// a viewer retired for a new session leaves the list at once and goes once its program ended.
TEST_F(PipeViewerTest, ARefusalGoesToTheViewerThatAskedFirstAndARetiredViewerMakesWayAtOnce) {
  // Holds the id of the one process that counts as ended; 0 matches neither viewer, so at first
  // both are running.
  std::atomic<uint32_t> ended{0};
  TViewerListContext ctx;
  ctx.PrimaryForm = form_;
  ctx.DBPath = dbPath_;
  ctx.Seams = seams();
  ctx.Seams.ProcessRuns = [&ended](uint32_t pid) { return pid != ended.load(); };
  GV_ViewerList.SetContext(ctx);
  auto first = GF_CreateViewer(kHost);
  const auto second = GF_CreateViewer(QStringLiteral("222222222"));
  ASSERT_TRUE(first && second);
  QStringList lines;
  first->SetWriter([&lines](const QString& l) {
    lines << l;
    return true;
  });
  second->SetWriter([](const QString&) { return true; });
  // Fixed numbers are enough here, since no pipe is opened: both viewers have writers, and the ids
  // serve only to let ProcessRuns tell them apart.
  first->_pid = 4300001;
  second->_pid = 4300002;
  // Each call waits for its line to be handled, so the first viewer's request is recorded before
  // the second one's.
  line(*first, QStringLiteral("{\"command\":\"Answer\",\"id\":\"123456789\"}"));
  line(*second, QStringLiteral("{\"command\":\"Answer\",\"id\":\"222222222\"}"));
  // Taking the second request's time as now makes it 0 ms old and the first one barely older, both
  // well within 10000 ms. Adding 20000 puts both beyond it.
  const int64_t now = second->ReconnectionAskedMs();
  EXPECT_EQ(GV_ViewerList.TakeRefusedReconnection(now + 20000, 10000), nullptr) << "too late for either";
  // The late call above returned nothing and used nothing up, so the first request is still there.
  // A successful take does use it up: the same call then gives the second viewer, and after that
  // null.
  EXPECT_EQ(GV_ViewerList.TakeRefusedReconnection(now, 10000), first);
  EXPECT_EQ(GV_ViewerList.TakeRefusedReconnection(now, 10000), second);
  EXPECT_EQ(GV_ViewerList.TakeRefusedReconnection(now, 10000), nullptr);

  // Retired: told to close and out of the list, so the host's next viewer is listed at once.
  EXPECT_TRUE(GV_ViewerList.Retire(kHost));
  EXPECT_EQ(lines, QStringList{QStringLiteral("{\"command\":\"DISEXT\"}")});
  int index = -1;
  EXPECT_EQ(GF_GetViewer(kHost, index), nullptr);
  const auto next = GF_CreateViewer(kHost);
  ASSERT_NE(next, nullptr);
  // The old one is kept while its program runs, and goes once it ended; the new one stays.
  const std::weak_ptr<TPipeViewer> retired = first;
  // Drops the test's own strong pointer. From here the weak pointer shows whether the list still
  // holds the retired viewer, which can no longer be found by its ID.
  first.reset();
  // False because the new viewer is listed under this ID and is still starting. The same call also
  // looks through the retired viewers, but the old program still runs, so that one is kept.
  EXPECT_FALSE(GF_RemoveGoneViewer(kHost));
  EXPECT_FALSE(retired.expired());
  ended = 4300001;
  // The result is the same as before, yet the old viewer is now released: the return value speaks
  // only of the listed entry, and clearing out retired ones is a side effect.
  EXPECT_FALSE(GF_RemoveGoneViewer(kHost));
  EXPECT_TRUE(retired.expired());
  EXPECT_EQ(GF_GetViewer(kHost, index), next);
  // The second host's viewer and the new one for kHost; retired viewers are not counted.
  EXPECT_EQ(GV_ViewerList.Count(), 2);
}

TEST_F(PipeViewerTest, ALineSplitOverSeveralReadsIsHandledOnce) {
  auto v = viewer();
  // With false the text is only a part and is kept. The cuts fall inside the command name and
  // inside the number, so handling a part early would show as a wrong command or as handle 4
  // instead of 42.
  v->DataIn(QStringLiteral("{\"command\":\"SEME"), false);
  v->DataIn(QStringLiteral("FO\",\"WinHandle\":\"4"), false);
  ASSERT_TRUE(v->WaitIdle());
  EXPECT_TRUE(form_->calls().isEmpty());
  v->DataIn(QStringLiteral("2\"}"), true);
  // An end of line with nothing before it must not handle the previous line again.
  v->DataIn(QString(), true);
  ASSERT_TRUE(v->WaitIdle());
  EXPECT_EQ(form_->calls(), QStringList{QStringLiteral("SetAppInForeground 42")});
}

// One row of the command table. An empty list is a check as well: the command must cause nothing
// of that kind.
struct CommandCase {
  const char* name;
  QString line;
  QStringList calls;     // window operations, in order
  QStringList answers;   // lines back to the viewer
  QStringList siblings;  // lines to sibling programs ("<kind> <line>")
};

// All rows go through one viewer, so a row can depend on state left by an earlier one.
TEST_F(PipeViewerTest, EveryViewerCommandActsAndAnswersAsItsTableSays) {
  // "AllowFileSharing" is left out on purpose of the check below: a right that the line does not
  // name keeps its value, here true, while the two named ones follow their "0" and "1".
  const QString rights = QStringLiteral("{\"command\":\"RIGHTS\",\"AllowControl\":\"0\",\"ShareClipboard\":\"1\"}");
  // "Answer ultra keeps" relies on the row before it: VQ_Lower is quality 2, and VQ_Ultra leaves
  // that 2 in place. Text that is no number counts as 0, as with "effective_time":"x" and
  // "ToSend":"n". A missing required value, such as the file of REFTOP or the password of
  // AUTOELEVATE, means that the command does nothing.
  const CommandCase cases[] = {
      {"WAKEUPME", QStringLiteral("{\"command\":\"WAKEUPME\",\"handle\":\"17\"}"), {QStringLiteral("SetAppInForeground 17")}, {}, {}},
      {"WAKEUPME zero", QStringLiteral("{\"command\":\"WAKEUPME\",\"handle\":\"0\"}"), {}, {}, {}},
      {"DISNOTE", QStringLiteral("{\"command\":\"DISNOTE\"}"), {QStringLiteral("disablePromptFotNoteAtTheEndOfsession")}, {}, {}},
      {"ADDNOTE", QStringLiteral("{\"command\":\"ADDNOTE\",\"id_host\":\"1\",\"id_session\":\"s1\",\"note\":\"fixed\"}"),
       {QStringLiteral("AddNoteToSession s1 fixed")}, {QStringLiteral("{\"command\":\"ACTDONE\",\"note_success\":\"1\"}")}, {}},
      {"ADDNOTE empty note", QStringLiteral("{\"command\":\"ADDNOTE\",\"id_session\":\"s1\",\"note\":\"\"}"), {}, {}, {}},
      {"RECEIVECHATMSG", QStringLiteral("{\"command\":\"RECEIVECHATMSG\",\"msg\":\"hi\"}"), {}, {},
       {QStringLiteral("0 {\"command\":\"RECEIVECHATMSG\",\"msg\":\"hi\"}")}},
      {"Answer", QStringLiteral("{\"command\":\"Answer\",\"id\":\"123456789\",\"VideoQuality\":\"VQ_Lower\"}"),
       {QStringLiteral("Answer 123456789 2")}, {}, {}},
      {"Answer ultra keeps", QStringLiteral("{\"command\":\"Answer\",\"id\":\"123456789\",\"VideoQuality\":\"VQ_Ultra\"}"),
       {QStringLiteral("Answer 123456789 2")}, {}, {}},
      {"DISTOHOST", QStringLiteral("{\"command\":\"DISTOHOST\",\"target_host_id\":\"123456789\",\"effective_time\":\"65\",\"session_id\":\"s2\"}"),
       {QStringLiteral("SendDisconnectHostToServer 123456789 s2 65")}, {QStringLiteral("{\"command\":\"ACTDONE\"}")}, {}},
      {"DISTOHOST no time", QStringLiteral("{\"command\":\"DISTOHOST\",\"target_host_id\":\"123456789\",\"effective_time\":\"x\"}"),
       {QStringLiteral("SendDisconnectHostToServer 123456789  0")}, {QStringLiteral("{\"command\":\"ACTDONE\"}")}, {}},
      {"ADDTAB", QStringLiteral("{\"command\":\"ADDTAB\",\"idhost\":\"123456789\",\"idgroup\":\"g\"}"),
       {QStringLiteral("AddHostToAddressBook2 123456789  g")}, {}, {}},
      {"FILETRANS", QStringLiteral("{\"command\":\"FILETRANS\",\"a\":\"b\"}"), {}, {},
       {QStringLiteral("3 {\"command\":\"FILETRANS\",\"a\":\"b\"}")}},
      {"INVCON", QStringLiteral("{\"command\":\"INVCON\",\"idhost\":\"123456789\"}"), {QStringLiteral("SendInviteToConnect2 123456789")}, {}, {}},
      {"GOFOGRD", QStringLiteral("{\"command\":\"GOFOGRD\"}"), {QStringLiteral("BringAppToFront 0")}, {}, {}},
      {"SEMEFO", QStringLiteral("{\"command\":\"SEMEFO\",\"WinHandle\":\"9\"}"), {QStringLiteral("SetAppInForeground 9")}, {}, {}},
      {"REFTOP", QStringLiteral("{\"command\":\"REFTOP\",\"FileName\":\"/tmp/a.pdf\",\"TitleDoc\":\"Doc\"}"),
       {QStringLiteral("PrintRecivedFile Doc /tmp/a.pdf")}, {}, {}},
      {"REFTOP no file", QStringLiteral("{\"command\":\"REFTOP\",\"TitleDoc\":\"Doc\"}"), {}, {}, {}},
      {"REPREV", QStringLiteral("{\"command\":\"REPREV\",\"op\":\"OPSHOWP\",\"Progress\":\"40\",\"Sendign\":\"2\",\"ToSend\":\"n\"}"),
       {QStringLiteral("SendingfileToPrint OPSHOWP 40 2 0")}, {}, {}},
      {"AUTOELEVATE", QStringLiteral("{\"command\":\"AUTOELEVATE\",\"username\":\"adm\",\"password\":\"pw\",\"domain\":\"D\"}"),
       {QStringLiteral("SendAutoElevateCommand 123456789 adm pw D")}, {}, {}},
      {"AUTOELEVATE no password", QStringLiteral("{\"command\":\"AUTOELEVATE\",\"username\":\"adm\"}"), {}, {}, {}},
      {"PREPARECLIPFILE empty", QStringLiteral("{\"command\":\"PREPARECLIPFILE\",\"peer\":\"123456789\",\"clipboardtype\":\"CLIPFILE\",\"files\":[]}"),
       {}, {}, {}},
      {"unknown", QStringLiteral("{\"command\":\"FORMAT\"}"), {}, {}, {}},
      {"not json", QStringLiteral("{\"command\":"), {}, {}, {}},
  };
  auto v = viewer();
  line(*v, rights);
  EXPECT_FALSE(v->_allowControl.load());
  EXPECT_TRUE(v->_allowFileSharing.load());
  EXPECT_TRUE(v->_shareClipboard.load());
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    form_->clear();
    // The window's record is cleared for each row, but the two lists of lines grow through the
    // whole table. Remembering their sizes lets mid() pick out what this row added.
    const int answersBefore = int(written().size()), siblingBefore = int(sibling().size());
    line(*v, c.line);
    EXPECT_EQ(form_->calls(), c.calls);
    EXPECT_EQ(written().mid(answersBefore), c.answers);
    EXPECT_EQ(sibling().mid(siblingBefore), c.siblings);
  }
  // Neither the VQ_Ultra row nor a later command changed the quality set by the first Answer.
  EXPECT_EQ(v->_VideoQuality.load(), TQXTCVideoQualty::VQ_Lower);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("GC_CLIPFILE 0 file to send")));
  // The AUTOELEVATE row carries this password; the window gets it, but its quoted form must not
  // turn up in the log.
  EXPECT_FALSE(root_.log().contains(QStringLiteral("\"pw\"")));
}

// Queues three lines without waiting between them, so the result also shows that they are handled
// in the order they came.
TEST_F(PipeViewerTest, SessionDescriptionAndCandidateAreWrappedForTheSignallingServerInOrder) {
  auto v = viewer();
  v->DataIn(QStringLiteral("{\"command\":\"createsuccess\",\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}"), true);
  v->DataIn(QStringLiteral("{\"command\":\"candidate\",\"label\":\"0\",\"id\":\"0\",\"candidate\":\"candidate:1 1 UDP 1 127.0.0.1 5000 typ host\"}"), true);
  // The label is no number, so no message is made for this line; it only leaves the log entry
  // checked at the end.
  v->DataIn(QStringLiteral("{\"command\":\"candidate\",\"label\":\"x\",\"id\":\"0\",\"candidate\":\"c\"}"), true);
  ASSERT_TRUE(v->WaitIdle());
  // The block describing this computer comes first in both messages. Its values are the ones set
  // in SetUp, with the version number written as text.
  const QString identity = QStringLiteral(
      "\"computer_descr\":\"Front desk\",\"computer_name\":\"desk\",\"ipaddress_lan\":\"10.0.0.5\","
      "\"ipaddress_public\":\"203.0.113.7\",\"organization_name\":\"Acme\",\"remoteversion\":\"4.8.0.1\","
      "\"fullremoteversion\":\"4080001\",\"device\":\"PC\",\"UseDefaultICE\":\"1\"");
  // The payload is JSON packed as a string inside JSON, hence the doubled escapes. The label
  // arrives as the text "0" and leaves as the number 0, while the id stays text.
  EXPECT_EQ(form_->calls(),
            (QStringList{
                QStringLiteral("SendToSocketServer {") + identity +
                    QStringLiteral(",\"msg\":\"message\",\"from\":\"987654321\",\"to\":\"123456789\",\"type\":\"offer\","
                                   "\"payload\":\"{\\\"type\\\":\\\"offer\\\",\\\"sdp\\\":\\\"v=0\\\\r\\\\n\\\"}\"}"),
                QStringLiteral("SendToSocketServer {") + identity +
                    QStringLiteral(",\"msg\":\"message\",\"from\":\"987654321\",\"to\":\"123456789\",\"type\":\"candidate\","
                                   "\"payload\":\"{\\\"label\\\":0,\\\"id\\\":\\\"0\\\",\\\"candidate\\\":"
                                   "\\\"candidate:1 1 UDP 1 127.0.0.1 5000 typ host\\\"}\"}"),
            }));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("GC_MSGT_CANDIDATE JsonPayload EX ")));
}

TEST_F(PipeViewerTest, UseDefaultIceIsZeroOnlyWithTheDefaultRelay) {
  // Set before the viewer is made. With any other relay, such as the one from SetUp, the same
  // message says "1".
  GV_WEBSocketHost.set(GF_DefaultRelayHost());
  auto v = viewer();
  line(*v, QStringLiteral("{\"command\":\"createsuccess\",\"type\":\"answer\",\"sdp\":\"s\"}"));
  ASSERT_EQ(form_->calls().size(), 1);
  EXPECT_TRUE(form_->calls()[0].contains(QStringLiteral("\"UseDefaultICE\":\"0\"")));
}

// Follows CONTOHOST from the REST lookup to the reply, the history row and the GUID kept by the
// viewer, and then repeats it with a lookup that fails.
TEST_F(PipeViewerTest, ConToHostReportsTheStartWritesHistoryAndAnswersTheHostDescription) {
  rest_.Answers[CT_TThreadOperation::oControlconnecthost] = [](TRestThread& t) {
    t._computer_descr = QStringLiteral("Lab PC");
    t._computer_name = QStringLiteral("lab");
    t._country = QStringLiteral("IT");
    t._ipaddress_lan = QStringLiteral("192.168.1.9");
    t._ipaddress_public = QStringLiteral("198.51.100.2");
    t._language = QStringLiteral("it");
    t._organization_name = QStringLiteral("Org");
    t._os_version_number = QStringLiteral("12");
    t._os_version_full = QStringLiteral("Debian 12");
    t._username = QStringLiteral("anna");
    t._version_remote = QStringLiteral("4.8");
    t._screen_height = QStringLiteral("1080");
    t._screen_width = QStringLiteral("1920");
    t._service_installed = true;
    t._device = QStringLiteral("PC");
    t._id_sesson = QStringLiteral("S-5");
    t._pc_cpu = QStringLiteral("cpu");
    // This is 4294967301, and the reply is expected to say "5": only the low 32 bits of the amount
    // are sent.
    t._pc_ram = (int64_t(1) << 32) + 5;
    t._notallowaddaddressbook = QStringLiteral("1");
    t._active_monitor = 1;
    t._num_monitor = 2;
    t._mac_addresses = QStringLiteral("aa:bb");
    t._host_guid = QStringLiteral("HG");
    return true;
  };
  auto v = viewer();
  line(*v, QStringLiteral("{\"command\":\"CONTOHOST\",\"id\":\"123456789\"}"));
  ASSERT_EQ(rest_.calls().size(), 1u);
  EXPECT_EQ(rest_.calls()[0].Op, CT_TThreadOperation::oControlconnecthost);
  EXPECT_EQ(rest_.calls()[0].Inputs.at(QStringLiteral("id_target_remote")), kHost);
  // This password comes from the HostPassword seam and not from the connection parameters, whose
  // password is "secret".
  EXPECT_EQ(rest_.calls()[0].Inputs.at(QStringLiteral("password_remote")), QStringLiteral("hostpw"));
  EXPECT_EQ(rest_.calls()[0].Inputs.at(QStringLiteral("username")), QStringLiteral("SYSTEM"));
  EXPECT_EQ(rest_.calls()[0].Inputs.at(QStringLiteral("operator_token")), QStringLiteral("tok-1"));
  EXPECT_EQ(written(),
            QStringList{QStringLiteral(
                "{\"command\":\"CONTOHOST\",\"computer_descr\":\"Lab PC\",\"computer_name\":\"lab\",\"country\":\"IT\","
                "\"ipaddress_lan\":\"192.168.1.9\",\"ipaddress_public\":\"198.51.100.2\",\"language\":\"it\","
                "\"organization_name\":\"Org\",\"os_version_number\":\"12\",\"os_version_full\":\"Debian 12\","
                "\"username\":\"anna\",\"version_remote\":\"4.8\",\"screen_height\":\"1080\",\"screen_width\":\"1920\","
                "\"ServiceInstalled\":\"1\",\"device\":\"PC\",\"session_id\":\"S-5\",\"pc_cpu\":\"cpu\",\"pc_ram\":\"5\","
                "\"NotAllowAddAddressbook\":\"1\",\"isOnBook\":\"0\",\"active_monitor\":\"1\",\"num_monitor\":\"2\","
                "\"mac_address\":\"aa:bb\",\"guid_host\":\"HG\"}")});
  // The GUID from the lookup is kept by the viewer as well as sent to it.
  EXPECT_EQ(v->GuidHost(), QStringLiteral("HG"));
  // Reads through a connection of its own, so the row must really be in the database and not just
  // in the viewer's memory.
  TDBUser db(dbPath_);
  ASSERT_TRUE(db.ConnectDBNoCreate().isEmpty());
  db.qry.SetSQL(QStringLiteral("SELECT Host_computername, Host_screenw FROM History WHERE Host_id=:id"));
  db.qry.ParamByName(QStringLiteral("id"), kHost);
  db.qry.Open();
  ASSERT_FALSE(db.qry.Eof());
  EXPECT_EQ(db.qry.Field(0).toString(), QStringLiteral("lab"));
  EXPECT_EQ(db.qry.Field(1).toString(), QStringLiteral("1920"));
  db.qry.Close();

  // A failed lookup answers nothing and logs the error.
  rest_.Answers.clear();
  line(*v, QStringLiteral("{\"command\":\"CONTOHOST\",\"id\":\"123456789\"}"));
  // Still the one reply from the successful lookup.
  EXPECT_EQ(written().size(), 1);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[TPipeViewer.DoControlConnectToHost] Er: E1 - no answer")));
}

TEST_F(PipeViewerTest, GroupsAreAnsweredWithBothFieldsOnly) {
  // The second group has an empty name and is left out of the reply; the other two keep their
  // order.
  rest_.Answers[CT_TThreadOperation::oGetGroups2] = [](TRestThread& t) {
    t._jsonResultTXT = QStringLiteral(
        "{\"groups\":[{\"id_group\":\"1\",\"name_group\":\"Office\"},{\"id_group\":\"2\",\"name_group\":\"\"},"
        "{\"id_group\":\"3\",\"name_group\":\"Lab\"}]}");
    return true;
  };
  auto v = viewer();
  line(*v, QStringLiteral("{\"command\":\"GRPADB\"}"));
  EXPECT_EQ(written(), QStringList{QStringLiteral(
                           "{\"command\":\"GRPADB\",\"groups\":[{\"id_group\":\"1\",\"name_group\":\"Office\"},"
                           "{\"id_group\":\"3\",\"name_group\":\"Lab\"}]}")});
  // A failed request sends no reply at all, not even one with an empty list of groups.
  rest_.Answers.clear();
  line(*v, QStringLiteral("{\"command\":\"GRPADB\"}"));
  EXPECT_EQ(written().size(), 1);
}

TEST_F(PipeViewerTest, ConnectionStatsAreRegisteredAndClosedWhenThePipeCloses) {
  rest_.Answers[CT_TThreadOperation::oSetStats] = [](TRestThread& t) {
    t._id_stats = QStringLiteral("ST-9");
    return true;
  };
  rest_.Answers[CT_TThreadOperation::oEndStat] = [](TRestThread&) { return true; };
  const QString full = QStringLiteral(
      "{\"command\":\"CONSTAT\",\"RemoteHost\":\"123456789\",\"RemoteIP\":\"1.2.3.4\",\"RemoteCandidateType\":\"host\","
      "\"LocalCandidateIp\":\"127.0.0.1\",\"GuidHost\":\"HG\"}");
  // Without "GuidHost" nothing is registered, and the close registers no end.
  {
    // This viewer ends with the block. The single REST call counted further down shows that
    // neither its line nor its end was registered.
    auto v = viewer();
    line(*v, QStringLiteral("{\"command\":\"CONSTAT\",\"RemoteHost\":\"123456789\",\"RemoteCandidateType\":\"host\"}"));
    EXPECT_TRUE(rest_.calls().empty());
  }
  // Over a real pipe: the id comes with CONSTAT, and the close ends the record with it.
  FakeViewerProgram program;
  const uint32_t fakePid = 4100000 + uint32_t(::getpid() % 100000);
  ASSERT_TRUE(program.listen(fakePid));
  // Made without viewer(), because a writer set beforehand would take the place of the real pipe.
  auto v = std::make_shared<TPipeViewer>(kHost, dbPath_, form_, 77, seams());
  // Must come before StartConnecting, which finds the pipe through this id.
  v->_pid = fakePid;
  v->StartConnecting();
  // The greeting shows that the pipe is open; the fake program has a connection to send on only
  // from then.
  ASSERT_TRUE(waitFor([&] { return !program.lines().isEmpty(); })) << root_.log().toStdString();
  ASSERT_TRUE(program.send(full));
  ASSERT_TRUE(waitFor([&] { return v->IdStats() == QLatin1String("ST-9"); }));
  ASSERT_EQ(rest_.calls().size(), 1u);
  EXPECT_EQ(rest_.calls()[0].Inputs.at(QStringLiteral("guid_remote_host")), QStringLiteral("HG"));
  EXPECT_EQ(rest_.calls()[0].Inputs.at(QStringLiteral("candidate_ip_control")), QStringLiteral("127.0.0.1"));
  program.closeConnection();
  ASSERT_TRUE(waitFor([&] { return form_->calls().contains(QStringLiteral("RemovePipeViewer 123456789")); }));
  // There is no further wait between the removal and this check, so the end of the record has to
  // be registered before the window is asked to remove the viewer.
  ASSERT_EQ(rest_.calls().size(), 2u);
  EXPECT_EQ(rest_.calls()[1].Op, CT_TThreadOperation::oEndStat);
  EXPECT_EQ(rest_.calls()[1].Inputs.at(QStringLiteral("id_stats")), QStringLiteral("ST-9"));
}

// A command whose work fails is logged under its own routine, answers nothing, and the
// viewer's next line is still handled.
TEST_F(PipeViewerTest, AFailingCommandIsLoggedUnderItsRoutineAndTheNextLineIsHandled) {
  // The answer is what the REST fake does for op; a null answer installs nothing, and op then has
  // no effect, as in the last row.
  struct Case {
    const char* name;
    CT_TThreadOperation op;
    std::function<bool(TRestThread&)> answer;
    QString line;
    QString logged;
  };
  // Makes an answer that throws. It keeps just the pointer to the text, which is fine for the
  // string literals used here.
  const auto refuse = [](const char* what) {
    return [what](TRestThread&) -> bool { throw std::runtime_error(what); };
  };
  const Case cases[] = {
      {"CONTOHOST lookup raises", CT_TThreadOperation::oControlconnecthost, refuse("lookup refused"),
       QStringLiteral("{\"command\":\"CONTOHOST\",\"id\":\"123456789\"}"),
       QStringLiteral("[TPipeViewer.DoControlConnectToHost] EX lookup refused")},
      {"CONSTAT registration raises", CT_TThreadOperation::oSetStats, refuse("stats refused"),
       QStringLiteral("{\"command\":\"CONSTAT\",\"RemoteHost\":\"123456789\",\"RemoteCandidateType\":\"host\","
                      "\"GuidHost\":\"HG\"}"),
       QStringLiteral("[TPipeViewer.DoRegConnectionStats] EX stats refused")},
      {"GRPADB reply not JSON", CT_TThreadOperation::oGetGroups2,
       [](TRestThread& t) {
         t._jsonResultTXT = QStringLiteral("{\"groups\":");
         return true;
       },
       QStringLiteral("{\"command\":\"GRPADB\"}"),
       QStringLiteral("[TPipeViewer.DoGetADBGRoup] EX [json.exception.parse_error")},
      {"line not JSON", CT_TThreadOperation::oEndStat, nullptr, QStringLiteral("{\"command\":"),
       QStringLiteral("[TPipeViewer.DataIn] (no command) EX [json.exception.parse_error")},
  };
  auto v = viewer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal left from the row before must not affect this one.
    rest_.Answers.clear();
    if (c.answer) rest_.Answers[c.op] = c.answer;
    form_->clear();
    line(*v, c.line);
    EXPECT_TRUE(root_.waitForLog(c.logged));
    // The viewer and its list of written lines are shared by all rows, so this also covers the
    // rows already done.
    EXPECT_TRUE(written().isEmpty());
    EXPECT_TRUE(v->IdStats().isEmpty());
    // A plain command on the same viewer shows that the failure ended only its own line and not
    // the handling of lines.
    line(*v, QStringLiteral("{\"command\":\"GOFOGRD\"}"));
    EXPECT_EQ(form_->calls(), QStringList{QStringLiteral("BringAppToFront 0")});
  }
}

// A greeting that cannot be built is logged and left out; the peer's messages still go through.
TEST_F(PipeViewerTest, AHelloThatCannotBeBuiltIsLoggedAndTheLinkStillOpens) {
  TViewerSeams s = seams();
  // The REST list is asked while HELLO is being built, so throwing here makes the greeting fail
  // after its building has begun.
  s.RestIceServers = []() -> TIceServerList { throw std::runtime_error("no relay list"); };
  auto v = std::make_shared<TPipeViewer>(kHost, dbPath_, form_, 77, s);
  v->SetWriter([this](const QString& line) {
    std::lock_guard<std::mutex> lock(writtenMutex_);
    written_ << line;
    return true;
  });
  // The writer is already set, so no program or pipe is needed to reach the greeting.
  v->StartConnecting();
  ASSERT_TRUE(v->WaitIdle());
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[TPipeViewer.DoOnConnected] EX: no relay list")));
  EXPECT_TRUE(written().isEmpty());
  // Relay still returns true and the message becomes the first line written: the link is open
  // although no greeting went out.
  EXPECT_TRUE(v->Relay(QStringLiteral("{\"msg\":\"message\"}")));
  EXPECT_EQ(written(), QStringList{QStringLiteral("{\"msg\":\"message\"}")});
}

// The greeting's settings are read while the viewer is still starting (its pipe not yet
// there), and the greeting goes out as soon as the viewer listens.
TEST_F(PipeViewerTest, TheHelloIsMadeWhileTheViewerStartsAndSentWhenItListens) {
  const uint32_t pid = 4000000 + uint32_t(::getpid() % 100000);
  std::atomic<bool> asked{false}, pipeWasThere{false};
  TViewerSeams s = seams();
  // Runs in the middle of building the greeting and tries the viewer's pipe at that moment. The
  // result is stored before asked is set, so the test, which waits for asked, reads a finished
  // result.
  s.RestIceServers = [&]() -> TIceServerList {
    corvane::platform::PipeClient probe;
    pipeWasThere = probe.connect(TPipeViewer::PipeNameOf(pid), 0, {});
    asked = true;
    return {};
  };
  auto v = std::make_shared<TPipeViewer>(kHost, dbPath_, form_, 77, s);
  v->_pid = pid;
  v->StartConnecting();
  ASSERT_TRUE(waitFor([&] { return asked.load(); }));
  EXPECT_FALSE(pipeWasThere.load());

  // The fake program starts listening only after the settings were asked for, so the viewer must
  // keep trying the pipe and send the greeting it has ready.
  FakeViewerProgram program;
  ASSERT_TRUE(program.listen(pid));
  ASSERT_TRUE(waitFor([&] { return !program.lines().isEmpty(); }));
  EXPECT_TRUE(program.lines()[0].startsWith(QStringLiteral("{\"command\":\"HELLO\"")));
}

// The relay list is asked of the server while the settings are still being read, not once they
// are: here another connection holds the database's write lock until the list has been asked,
// and the greeting still carries both the stored settings and the list.
TEST_F(PipeViewerTest, TheRelayListIsAskedWhileTheSettingsAreRead) {
  {
    TDBUser db(dbPath_);
    ASSERT_TRUE(db.ConnectDB().isEmpty());
    // Stored before the lock is taken. It has to appear as "RecordingPath" in place of the
    // "/home/u/Video/" from SetUp, which proves that the database was read once the lock was gone.
    db.SetConfigValue(QStringLiteral("CustomRecordingPath"), QStringLiteral("/rec/"), 0);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(dbPath_ + QLatin1String(TDBUser::kFileName)).constData(), &holder,
                            SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // The file is encrypted, and SQLCipher needs the key before the first statement that touches the
  // database.
  const QByteArray key = TDBUser::DatabasePassword().toUtf8();
  ASSERT_EQ(sqlite3_key(holder, key.constData(), int(key.size())), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  restIce_ = {{QStringLiteral("r1"), ice("turn.rest.test", "ru", "rp", 3478, "turn", "tcp")}};
  std::atomic<bool> asked{false};
  TViewerSeams s = seams();
  s.RestIceServers = [&] {
    asked = true;
    return restIce_;
  };
  auto v = std::make_shared<TPipeViewer>(kHost, dbPath_, form_, 77, s);
  QString hello;
  // BuildHello can be held up by the lock that this thread owns, so it needs a thread of its own;
  // called here directly, the lock would not be released while it waits.
  std::thread build([&] { hello = v->BuildHello(); });
  // The result is kept and checked later. An ASSERT here would leave the test with the thread
  // still joinable, which ends the whole program, and with the lock still held.
  const bool askedWhileLocked = waitFor([&] { return asked.load(); });
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Only after the join may hello be read, since the other thread writes it.
  build.join();

  EXPECT_TRUE(askedWhileLocked);
  const auto j = nlohmann::ordered_json::parse(hello.toStdString());
  EXPECT_EQ(j["RecordingPath"], "/rec/");
  ASSERT_EQ(j["servers"].size(), 1u);
  EXPECT_EQ(j["servers"][0]["URL"], "turn.rest.test");
}

// Of three entries two are passed on: a.txt with its 12 bytes and the folder "docs", whose size of
// 0 does not matter. The file with size 0 is dropped.
TEST_F(PipeViewerTest, PrepareClipFileKeepsFilesWithASizeAndFolders) {
  auto v = viewer();
  line(*v, QStringLiteral(
               "{\"command\":\"PREPARECLIPFILE\",\"peer\":\"123456789\",\"device\":\"PC\",\"clipboardtype\":\"CLIPFILE\","
               "\"files\":[{\"filename\":\"a.txt\",\"relativepath\":\"\",\"folder\":\"\",\"filesize\":\"12\",\"lastWrite\":\"t1\",\"type\":\"F\"},"
               "{\"filename\":\"empty.txt\",\"filesize\":\"0\",\"type\":\"F\"},"
               "{\"filename\":\"\",\"folder\":\"docs\",\"relativepath\":\"docs\",\"filesize\":\"0\",\"lastWrite\":\"t2\",\"type\":\"D\"}]}"));
  ASSERT_EQ(sibling().size(), 1);
  const QString got = sibling()[0];
  ASSERT_TRUE(got.startsWith(QStringLiteral("3 ")));
  // Skips the kind and the blank that the ToSibling seam puts before the line.
  const auto j = nlohmann::ordered_json::parse(got.mid(2).toStdString());
  EXPECT_EQ(j["command"], "PREPARECLIPFILE");
  EXPECT_EQ(j["peer"], "123456789");
  ASSERT_EQ(j["files"].size(), 2u);
  // Compares the exact text, so it also shows that the empty "folder" and "relativepath" are left
  // out and that the time goes out under "lastWRite", though it came in as "lastWrite". The ID is
  // worked out from the name, both hosts, the empty path and the device.
  EXPECT_EQ(j["files"][0].dump(),
            "{\"idfile\":\"" + GF_ClipFileId(QStringLiteral("a.txt"), kHost, QStringLiteral("987654321"), QString(), QStringLiteral("PC")).toStdString() +
                "\",\"filename\":\"a.txt\",\"filesize\":\"12\",\"type\":\"F\",\"lastWRite\":\"t1\"}");
  EXPECT_EQ(j["files"][1]["folder"], "docs");
  EXPECT_EQ(j["files"][1]["type"], "D");
}

// ---------------------------------------------------------------------------------------
// Session thumbnails

class ThumbnailTest : public PipeViewerTest {
 protected:
  void SetUp() override {
    // Has to run first: it sets dbPath_ and prepares the database that the row goes into.
    PipeViewerTest::SetUp();
    TDBUser db(dbPath_);
    ASSERT_TRUE(db.ConnectDBNoCreate().isEmpty());
    db.InsertHistoryHostConnection(kHost, QStringLiteral("lab"), QString(), QString(), QString(), QString(), QString(),
                                   QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                                   QStringLiteral("20261213000000"), QString(), 30, QString());
  }
  // The stored screenshot's size in bytes and the stored duration.
  std::pair<int, int> stored() {
    TDBUser db(dbPath_);
    // An EXPECT, since GoogleTest's ASSERT macros can only be used in functions that return void.
    EXPECT_TRUE(db.ConnectDBNoCreate().isEmpty());
    db.qry.SetSQL(QStringLiteral("SELECT screenshot, Last_connection_duration FROM History WHERE Host_id=:id"));
    db.qry.ParamByName(QStringLiteral("id"), kHost);
    db.qry.Open();
    const auto r = std::make_pair(int(db.qry.Field(0).toByteArray().size()), db.qry.Field(1).toInt());
    db.qry.Close();
    return r;
  }
  // A picture of the thumbnail size (4 x 2 pixels) in a mapping of `size` bytes.
  std::unique_ptr<corvane::platform::SharedMemory> picture(const QString& name, size_t size) {
    auto m = corvane::platform::SharedMemory::create(name, size);
    if (m) std::memset(m->data(), 0x7f, size);
    return m;
  }
};

TEST_F(ThumbnailTest, APictureAndADurationAreStoredAndAnswered) {
  // 24 bytes are exactly 4 x 2 pixels of 3 bytes. The test keeps the mapping open while the viewer
  // opens it by name.
  auto map = picture(QStringLiteral("thumb-ok"), 24);
  ASSERT_NE(map, nullptr);
  auto v = viewer();
  line(*v, QStringLiteral("{\"command\":\"UPDSST\",\"id\":\"123456789\",\"time_passed\":\"95\",\"img_name\":\"thumb-ok\","
                          "\"img_width\":\"4\",\"img_height\":\"2\",\"buff_size\":\"24\"}"));
  EXPECT_EQ(written(), QStringList{QStringLiteral("{\"command\":\"ACTDONE\",\"OP\":\"UPDSST\"}")});
  const auto [bytes, seconds] = stored();
  // The stored screenshot is larger than the 24 raw bytes, so it is not a plain copy of the
  // mapping.
  EXPECT_GT(bytes, 24);
  EXPECT_EQ(seconds, 95);
  // A duration of 0 keeps the stored one.
  line(*v, QStringLiteral("{\"command\":\"UPDSST\",\"id\":\"123456789\",\"time_passed\":\"0\",\"img_name\":\"thumb-ok\",\"buff_size\":\"24\"}"));
  EXPECT_EQ(stored().second, 95);
  EXPECT_EQ(written().size(), 2);
}

TEST_F(ThumbnailTest, RefusedOrPartialReportsStoreOnlyWhatTheyMay) {
  // Half of the 24 bytes that the picture needs.
  auto small = picture(QStringLiteral("thumb-small"), 12);
  ASSERT_NE(small, nullptr);
  struct Case {
    const char* name;
    QString line;
    int duration;     // stored afterwards
    bool screenshot;  // a screenshot stored
  };
  // The rows share one history row, so their order counts: each refused report must leave the
  // duration at 30, and the row that changes it to 54 has to be last. A refusal drops the whole
  // report, including its duration, while an empty img_name asks for the duration alone. A missing
  // img_name is not the same as an empty one and stores nothing.
  const Case cases[] = {
      {"no img_name: nothing", QStringLiteral("{\"command\":\"UPDSST\",\"id\":\"123456789\",\"time_passed\":\"50\"}"), 30, false},
      {"mapping missing", QStringLiteral("{\"command\":\"UPDSST\",\"id\":\"123456789\",\"time_passed\":\"51\",\"img_name\":\"nope\",\"buff_size\":\"24\"}"),
       30, false},
      {"announced size below the picture",
       QStringLiteral("{\"command\":\"UPDSST\",\"id\":\"123456789\",\"time_passed\":\"52\",\"img_name\":\"thumb-small\",\"buff_size\":\"12\"}"), 30, false},
      {"mapping smaller than announced",
       QStringLiteral("{\"command\":\"UPDSST\",\"id\":\"123456789\",\"time_passed\":\"53\",\"img_name\":\"thumb-small\",\"buff_size\":\"24\"}"), 30, false},
      {"empty img_name: duration only", QStringLiteral("{\"command\":\"UPDSST\",\"id\":\"123456789\",\"time_passed\":\"54\",\"img_name\":\"\"}"), 54, false},
  };
  auto v = viewer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line(*v, c.line);
    const auto [bytes, seconds] = stored();
    EXPECT_EQ(seconds, c.duration);
    EXPECT_EQ(bytes > 0, c.screenshot);
  }
  // Not even the last row is answered, although its duration was stored; ACTDONE comes only with a
  // stored picture in these tests.
  EXPECT_TRUE(written().isEmpty());
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("thumbnail refused: 12 bytes announced for 24")));
}

}  // namespace
