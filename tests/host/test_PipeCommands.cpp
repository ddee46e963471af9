// The pipe server's command catalogue by table: each line as a sibling sends it, the window
// operations it calls on a recording window, the routes it takes and the lines it answers.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <map>
#include <mutex>

#include "HostTestSupport.h"
#include "QXTCProtocolJson.h"
#include "RTCTPeerClass.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "QXTCPipeCodec.h"
#include "UN_PipeServer.h"
#include "UN_SiblingPrograms.h"

using corvane::test::waitFor;

namespace {

// The window as the commands see it: every operation they may call is recorded.
class CommandForm : public corvane::test::RecordingForm {
 public:
  // The peers GetPeer() can find, by ID. An ID missing here is an unknown peer to the commands.
  std::map<QString, std::shared_ptr<TPeer>> peers;
  bool printerStopped = false;

  void SetAppInForeground(uint64_t h) override { rec(QStringLiteral("SetAppInForeground %1").arg(h)); }
  void CloseFromTaskBar() override { rec(QStringLiteral("CloseFromTaskBar")); }
  void ManageCorvaneService() override { rec(QStringLiteral("ManageCorvaneService")); }
  void AutoLogoff() override { rec(QStringLiteral("AutoLogoff")); }
  void RebootPCinSafeMode() override { rec(QStringLiteral("RebootPCinSafeMode")); }
  void SendClipBoardTXTToPeers(const QString& t) override { rec(QStringLiteral("SendClipBoardTXTToPeers ") + t); }
  // The two lists are joined by " | ", so an empty second list shows as a trailing " | " in the
  // expected text.
  void SendClipBoardFileToPeers(const QString& a, const QString& b) override {
    rec(QStringLiteral("SendClipBoardFileToPeers ") + a + QStringLiteral(" | ") + b);
  }
  // p is assigned only when the ID is found; otherwise it keeps the value the caller gave it.
  bool GetPeer(const QString& id, std::shared_ptr<TPeer>& p) override {
    auto it = peers.find(id);
    if (it == peers.end()) return false;
    p = it->second;
    return true;
  }
  void StopTransferFile(const QString& id, QChar list, QChar caller) override {
    rec(QStringLiteral("StopTransferFile %1 %2 %3").arg(id, list, caller));
  }
  void StopTransferDragAndDropFile(const QString& id) override { rec(QStringLiteral("StopTransferDragAndDropFile ") + id); }
  // The brackets make an empty destination visible as "[]", and the two flags appear as 0 or 1.
  // The first arg() call fills four markers at once, which leaves %5 for onFT and %6 for clip.
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& files, const QString& host, const QString& dest,
                                              const QString& device, bool onFT, bool clip) override {
    rec(QStringLiteral("StartThreadPrepareToRequestRemoteFiles %1 %2 [%3] %4 %5 %6")
            .arg(files.join(QLatin1Char(',')), host, dest, device)
            .arg(onFT)
            .arg(clip));
  }
  void SendFileToControlPrinter(const QString& f) override { rec(QStringLiteral("SendFileToControlPrinter ") + f); }
  bool IsSendFileControlPrinterStopped() override { return printerStopped; }
  void ShowRemotePrinterWindow(int32_t a, int32_t b, int32_t c, int32_t d) override {
    rec(QStringLiteral("ShowRemotePrinterWindow %1 %2 %3 %4").arg(a).arg(b).arg(c).arg(d));
  }
  // The arguments are written in parameter order, so "555666777 pwdigest 1 INVITE 1 0 1 0" reads
  // as ID, password, hashed, sender and then fs, vo, sc and na.
  void ConnectToHost(const QString& id, const QString& pwd, const QString& hashed, const QString& sender,
                     const QString& fs, const QString& vo, const QString& sc, const QString& na) override {
    rec(QStringList{QStringLiteral("ConnectToHost"), id, pwd, hashed, sender, fs, vo, sc, na}.join(QLatin1Char(' ')));
  }


 private:
  void rec(const QString& c) { record(c); }
};

// One row of the catalogue. Empty calls or answers are a claim too: run() compares the full lists,
// so an unexpected call fails the row.
struct CommandCase {
  const char* name;
  QStringList lines;
  QStringList calls;    // window operations and routes, in order
  QStringList answers;  // "<kind> <line>" written to registered siblings
  // Null skips the log check in run().
  const char* logged = nullptr;
};

// Runs the server without a socket. Lines are fed in through PipeServerOnDataIn, window operations
// land in form_, routes in routed_, and the replaced writer collects the answers in written_.
// Three connection numbers are registered as siblings so that answers have somewhere to go.
class PipeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_shared<CommandForm>();
    server_ = std::make_shared<TPipeServer>(form_);
    // Called from the server's sender thread, hence the lock. Returning true reports the line as
    // written, so it is not tried again. A line for a connection outside the three registered ones
    // would show up as "?".
    server_->SetWriter([this](int32_t conn, const QString& line, QString*) {
      std::lock_guard<std::mutex> lock(m_);
      const char* kind = conn == kPrinter ? "QXPRINT" : conn == kPreview ? "QXPRPRW" : conn == kInbox ? "INBOX" : "?";
      written_ << QString::fromLatin1(kind) + QLatin1Char(' ') + line;
      return true;
    });
    server_->AddClient(kPrinter, CT_ClientType::TCT_QXPRINT);
    server_->AddClient(kPreview, CT_ClientType::TCT_QXPRPRW);
    server_->AddClient(kInbox, CT_ClientType::TCT_INBOX);
    TPipeServer::TRoutes routes;
    // Answers true for 333333333 and false for other IDs, which makes that one ID the only one a
    // viewer takes chat lines for.
    routes.SendLineToViewer = [this](const QString& id, const QString& line) {
      record(QStringLiteral("viewer ") + id + QLatin1Char(' ') + line);
      return id == QLatin1String("333333333");
    };
    routes.ViewerCount = [] { return 1; };
    routes.ViewerReceiveFileToClipboard = [this](const QString& id, const QString& path, int64_t size) {
      record(QStringLiteral("viewer file %1 %2 %3").arg(id, path).arg(size));
      return true;
    };
    routes.SendChatToPeer = [this](const QString& id, const QString& text) {
      record(QStringLiteral("peer chat ") + id + QLatin1Char(' ') + text);
      return true;
    };
    // Installed as a whole once the functions are filled in. They capture this fixture, so the
    // server must be gone before the fixture's members are.
    server_->Routes.set(routes);
    PipeServer.set(server_);
    // Three kinds of receiver: a controller without a JSON version, one with version 1, and a
    // host. Their kind and version decide which call and which format a command ends in.
    auto control = TPeer::Create(nullptr, QStringLiteral("111111111"), 0, QStringLiteral("PC"), TPeerType::TPType_Control);
    auto json = TPeer::Create(nullptr, QStringLiteral("444444444"), 0, QStringLiteral("PC"), TPeerType::TPType_Control);
    json->SetJSonVer(1);
    auto host = TPeer::Create(nullptr, QStringLiteral("222222222"), 0, QStringLiteral("PC"), TPeerType::TPType_Host);
    form_->peers = {{control->GetIdPeer(), control}, {json->GetIdPeer(), json}, {host->GetIdPeer(), host}};
    // A document left over from another test would make the WHTOPRINT row send an answer instead
    // of logging that there is none.
    GV_PrintFileToShow.set(QString());
  }
  // The global reference goes first, so that the reset can release the last one and end the server
  // here. Left to the destructor, m_ and written_ would be destroyed before server_, because they
  // are declared after it, while the sender thread may still use them.
  void TearDown() override {
    PipeServer.set(nullptr);
    server_.reset();
  }
  void record(const QString& c) {
    std::lock_guard<std::mutex> lock(m_);
    routed_ << c;
  }
  // Window calls and routes in the order they happened.
  QStringList calls() {
    // The window's calls come first and the routes are appended, each list in its own order. A row
    // that uses both must be written that way, as RECLFI is: its viewer file stands last.
    const QStringList out = form_->calls();
    std::lock_guard<std::mutex> lock(m_);
    return out + routed_;
  }
  QStringList written() {
    std::lock_guard<std::mutex> lock(m_);
    return written_;
  }
  // Feeds the lines of one row and compares the complete lists of calls and answers. It does not
  // clear them; the loop over the table does that between rows.
  void run(const CommandCase& c) {
    // Each line arrives in two pieces: it is handled once, as a whole.
    for (const QString& line : c.lines) {
      // Integer division: a line of 21 characters is split into 10 and 11. The first piece comes
      // with false, meaning its line has not ended, so nothing may happen until the second.
      const qsizetype half = line.size() / 2;
      server_->PipeServerOnDataIn(7, line.left(half), false);
      server_->PipeServerOnDataIn(7, line.mid(half), true);
    }
    // Answers leave through the sender thread: wait for them, then for a marker line.
    EXPECT_TRUE(waitFor([&] { return written().size() >= c.answers.size(); }, 5000));
    // For a row without answers the wait above ends at once, so this comparison relies on the
    // calls having been made by the time PipeServerOnDataIn returns.
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(written(), c.answers);
    if (c.logged) {
      EXPECT_TRUE(root_.waitForLog(QString::fromUtf8(c.logged), 5000)) << c.logged;
    }
  }

  // Numbers of the registered connections. They differ from 7, which the test lines come in on, so
  // an answer shows that it went to the sibling's kind and not back to the sender.
  static constexpr int32_t kPrinter = 50, kPreview = 51, kInbox = 52;
  corvane::test::LoggedRoot root_;
  std::shared_ptr<CommandForm> form_;
  std::shared_ptr<TPipeServer> server_;
  std::mutex m_;
  QStringList routed_, written_;
};

QString q(const char* text) { return QString::fromUtf8(text); }

// The receiver picks the road for RECLFI. Host 222222222 makes the window request the file,
// controller 111111111 gets the text with bars, 444444444 gets the JSON form because of its
// version, and 333333333, which is not among the peers, goes to the viewer route. Its size "x" is
// not a number and arrives as 0.
TEST_F(PipeCommandsTest, EachCommandCallsTheWindowAndAnswersAsTheCatalogueSays) {
  // PRINT looks for the file on disk, so one row needs a real one. It is written and closed before
  // the rows run.
  QFile doc(root_.path() + QStringLiteral("/doc.pdf"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.write("%PDF");
  doc.close();
  const QString docPath = doc.fileName();
  // The printer sibling gets this answer to each PRINT and SPOOLER line, also when the file is
  // missing or no path was given. The three PRINT lines therefore give three answers but a single
  // window call.
  const QString recived = q("QXPRINT {\"command\":\"RECIVED\"}");
  // In the CLIPCHANGE row two entries come in and the empty a.txt is dropped, yet numfiles stays 2
  // while docs alone is sent as file0. The second list lacks folder and relativepath, and it is
  // empty when there are just files. An empty list calls nothing. ABORTCLIP skips entries whose id
  // is empty or absent, so three entries give one call for f1, and the unknown peer 999999999
  // gives none.
  const CommandCase cases[] = {
      {"WAKEUPME with a handle", {q(R"({"command":"WAKEUPME","handle":"1234"})")}, {q("SetAppInForeground 1234")}, {}},
      {"WAKEUPME not a number or without handle",
       {q(R"({"command":"WAKEUPME","handle":"abc"})"), q(R"({"command":"WAKEUPME"})")}, {}, {}},
      {"REQQUIT", {q(R"({"command":"REQQUIT"})")}, {q("CloseFromTaskBar")}, {}, "[TPipeServer.PipeServerOnDataIn] REQQUIT "},
      {"REQDISERVICE", {q(R"({"command":"REQDISERVICE"})")}, {q("ManageCorvaneService")}, {}},
      {"REQLOGOUT", {q(R"({"command":"REQLOGOUT"})")}, {q("AutoLogoff")}, {}},
      {"CRTSKRE", {q(R"({"command":"CRTSKRE","success":"0"})"), q(R"({"command":"CRTSKRE","success":"1"})")},
       {q("RebootPCinSafeMode")}, {}, "GC_CRTSKRE success "},
      {"CLIPCHANGETXT", {q(R"({"command":"CLIPCHANGETXT","txt":""})"), q(R"({"command":"CLIPCHANGETXT","txt":"hi/there"})")},
       {q("SendClipBoardTXTToPeers hi/there")}, {}},
      {"CLIPCHANGE keeps the folder, drops the empty file",
       {q(R"({"command":"CLIPCHANGE","files":[{"filename":"a.txt","fSize":"0","type":"F","lastWrite":"1"},)"
          R"({"filename":"docs","Folder":"C:/x/docs","relativepath":"docs","type":"D","lastWrite":"2"}]})")},
       {q(R"(SendClipBoardFileToPeers {"command":"CLIPCHANGE","numfiles":"2","file0":{"filename":"docs","folder":"C:\/x\/docs",)"
          R"("relativepath":"docs","type":"D","fSize":"0","lastWrite":"2"}} | {"command":"CLIPCHANGE","numfiles":"2",)"
          R"("file0":{"filename":"docs","type":"D","fSize":"0","lastWrite":"2"}})")},
       {}},
      {"CLIPCHANGE of files only has no older list",
       {q(R"({"command":"CLIPCHANGE","files":[{"filename":"b.txt","fSize":"5","type":"F","lastWrite":"3"}]})"),
        q(R"({"command":"CLIPCHANGE","files":[]})")},
       {q(R"(SendClipBoardFileToPeers {"command":"CLIPCHANGE","numfiles":"1","file0":{"filename":"b.txt","type":"F",)"
          R"("fSize":"5","lastWrite":"3"}} | )")},
       {}},
      {"ABORTCLIP to a controller, a host, nobody",
       {q(R"({"command":"ABORTCLIP","peer":"111111111","files":[{"id":"f1"},{"id":""},{"peer":"x"}]})"),
        q(R"({"command":"ABORTCLIP","peer":"222222222","files":[{"id":"f2"}]})"),
        q(R"({"command":"ABORTCLIP","peer":"999999999","files":[{"id":"f3"}]})")},
       {q("SecureSendPackToPeer 111111111 |STCLFI|f1| 3000"), q("StopTransferFile f2 Q C")},
       {}},
      {"ABORTDDF", {q(R"({"command":"ABORTDDF","idfile":""})"), q(R"({"command":"ABORTDDF","idfile":"dd1"})")},
       {q("StopTransferDragAndDropFile dd1")}, {}},
      {"RECLFI from a host, controllers old and new, and through a viewer",
       {q(R"({"command":"RECLFI","peer":"222222222","completepath":"C:/a.txt","filesize":"12"})"),
        q(R"({"command":"RECLFI","peer":"111111111","completepath":"C:/a.txt","filesize":"12"})"),
        q(R"({"command":"RECLFI","peer":"444444444","completepath":"C:/a.txt","filesize":"12"})"),
        q(R"({"command":"RECLFI","peer":"333333333","completepath":"C:/a.txt","filesize":"x"})")},
       {q("StartThreadPrepareToRequestRemoteFiles C:/a.txt|12| 222222222 [] PC 0 1"),
        q("SecureSendPackToPeer 111111111 |RCPFILE|C:/a.txt|PC| 3000"),
        q("SecureSendPackToPeer 444444444 ") + JsonCmd_RCPFILE(q("C:/a.txt"), q("PC")) + q(" 3000"),
        q("viewer file 333333333 C:/a.txt 0")},
       {},
       "RECLFI SendReceiveFileAndSendToCliboard C:/a.txt"},
      {"PRINT of a file, a missing file, no path",
       {q(R"({"command":"PRINT","PATH":")") + docPath + q("\"}"), q(R"({"command":"PRINT","PATH":"/nonexistent/x.pdf"})"),
        q(R"({"command":"PRINT"})")},
       {q("SendFileToControlPrinter ") + docPath},
       {recived, recived, recived},
       "PRINT- File not exists: /nonexistent/x.pdf"},
      {"SPOOLERSTART and SPOOLEREND", {q(R"({"command":"SPOOLERSTART"})"), q(R"({"command":"SPOOLEREND"})")},
       {q("ShowRemotePrinterWindow 0 0 0 0")}, {recived, recived}, "GSPOOLEREND "},
      {"WHTOPRINT without a document", {q(R"({"command":"WHTOPRINT"})")}, {}, {}, "GC_WHTOPRINT file to print void"},
      {"SENDCHATMSG by the viewer of a host",
       {q(R"({"command":"SENDCHATMSG","msgtopeer":{"time":"10:00","text":"hello","SenderPeer":"111222333",)"
          R"("direction":"O","receiverPeer":"333333333","chatRoomInfo":{"type":"H","ownerAdmin":"111222333",)"
          R"("startTime":"t0","peers":["111222333","333333333"]}}})")},
       {q(R"(viewer 333333333 {"command":"SENDCHATMSG","time":"10:00","text":"hello","SenderPeer":"111222333",)"
          R"("direction":"O","receiverPeer":"333333333","chatRoomInfo":{"ownerAdmin":"111222333","startTime":"t0",)"
          R"("peers":["111222333","333333333"]}})")},
       {}},
      {"SENDCHATMSG to a peer, also a host room naming IdHostChat",
       {q(R"({"command":"SENDCHATMSG","msgtopeer":{"text":"a/b","receiverPeer":"111111111","chatRoomInfo":{}}})"),
        q(R"({"command":"SENDCHATMSG","msgtopeer":{"IdHostChat":"333333333","text":"x","receiverPeer":"111111111",)"
          R"("chatRoomInfo":{"type":"H"}}})"),
        q(R"({"command":"SENDCHATMSG","msgtopeer":{"text":"no room","receiverPeer":"111111111"}})")},
       {q(R"(peer chat 111111111 {"text":"a/b","receiverPeer":"111111111","chatRoomInfo":{}})"),
        q(R"(peer chat 111111111 {"IdHostChat":"333333333","text":"x","receiverPeer":"111111111","chatRoomInfo":{}})")},
       {}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
    // The rows share one server and one window, so what was recorded has to go before the next row
    // compares its full lists.
    form_->reset();
    {
      // The sender thread appends to written_ under the same lock.
      std::lock_guard<std::mutex> lock(m_);
      routed_.clear();
      written_.clear();
    }
  }
}

TEST_F(PipeCommandsTest, WithoutTheWindowOnlyTheAnswersAndTheStoresWork) {
  // Detaches the window from the server. The test still holds form_, so calls() can show that
  // nothing reached it.
  server_->SetPrimaryForm({});
  for (const char* line : {R"({"command":"WAKEUPME","handle":"1"})", R"({"command":"REQQUIT"})",
                           R"({"command":"CLIPCHANGETXT","txt":"x"})", R"({"command":"SPOOLERSTART"})",
                           R"({"command":"RECLFI","peer":"222222222","completepath":"a","filesize":"1"})"})
    server_->PipeServerOnDataIn(7, q(line), true);
  // Five lines give one answer, the RECIVED for SPOOLERSTART, since that one needs no window.
  EXPECT_TRUE(waitFor([&] { return written().size() == 1; }, 5000));
  EXPECT_TRUE(calls().isEmpty());
}

TEST_F(PipeCommandsTest, ThePrinterPreviewGetsItsDocumentOnce) {
  // The one document waiting to be shown. Answering WHTOPRINT empties this store, so the second
  // request finds nothing and logs that instead.
  GV_PrintFileToShow.set(QStringLiteral("/tmp/print/job 1.pdf"));
  server_->PipeServerOnDataIn(7, q(R"({"command":"WHTOPRINT"})"), true);
  server_->PipeServerOnDataIn(7, q(R"({"command":"WHTOPRINT"})"), true);
  ASSERT_TRUE(waitFor([&] { return written().size() == 1; }, 5000));
  // The path goes out with plain slashes and its blank intact; the comparison is on the exact
  // text.
  EXPECT_EQ(written(), QStringList{q(R"(QXPRPRW {"command":"PRTHIFI","file":"/tmp/print/job 1.pdf"})")});
  EXPECT_TRUE(GV_PrintFileToShow.get().isEmpty());
  EXPECT_TRUE(root_.waitForLog(q("GC_WHTOPRINT file to print void")));
}

// The inbox viewer's commands on a user database of the test's own.
TEST_F(PipeCommandsTest, TheInboxViewerListsConnectsAndDeletesItsInvitations) {
  // The inbox commands take their database folder from this global, so it is pointed into the
  // test's own root. It is cleared at the end because it outlives the test.
  GV_UserDataPath = root_.path() + QStringLiteral("/user/");
  QDir().mkpath(GV_UserDataPath);
  const auto inDays = [](int d) { return DTF_FromQDateTime(QDateTime::currentDateTime().addDays(d)); };
  // An invitation code: the expiry (UTC), the inviting ID and the password part, encrypted.
  const QString plain = QDateTime::currentDateTimeUtc().addDays(1).toString(QStringLiteral("yyyyMMddHHmmss")) +
                        QStringLiteral("555666777") + QStringLiteral("pwdigest");
  // The widths are fixed: 14 digits for the expiry, nine for the ID, and the rest is the password
  // part. OTPCONN takes 555666777 and pwdigest out of this text again. It needs the invitation
  // key; the link key belongs to links.
  const QString code = EncryptWithPassword(plain, GF_InvitationKey());
  {
    // The inner scope closes this connection before the server opens the same database.
    TDBUser db(GV_UserDataPath);
    ASSERT_EQ(db.ConnectDB(), QString());
    // The last four texts are file sharing, view only, clipboard and approval, as the listing
    // below shows them. The second invitation has them the other way round and a code that cannot
    // be decrypted.
    ASSERT_TRUE(db.InsertInviteToSession(q("inv-1"), code, q("note/1"), q("555666777"), inDays(1), q("1"), q("0"), q("1"), q("0")));
    ASSERT_TRUE(db.InsertInviteToSession(q("inv-2"), q("bad"), q(""), q("888999000"), inDays(2), q("0"), q("1"), q("0"), q("1")));
  }
  server_->PipeServerOnDataIn(7, q(R"({"command":"GIVEMEINVITE"})"), true);
  ASSERT_TRUE(waitFor([&] { return written().size() == 1; }, 5000));
  // Checked in pieces, because the encrypted code and the arrival date are not known beforehand.
  const QString list = written().first();
  EXPECT_TRUE(list.startsWith(q(R"(INBOX {"command":"INVITELIST","invites":[{"id":"inv-1","code":")"))) << list.toStdString();
  EXPECT_TRUE(list.contains(q(R"("note":"note/1","remoteIdFrom":"555666777","arrivalDate":")")));
  EXPECT_TRUE(list.contains(q(R"("allowFileSharing":"1","allowOnlyVieving":"0","shareClipboard":"1","needApprovation":"0"})")));
  EXPECT_TRUE(list.contains(q(R"({"id":"inv-2")")));

  // Connecting marks it viewed and connects through the window with the invitation's rights.
  server_->PipeServerOnDataIn(7, q(R"({"command":"OTPCONN","id":"inv-1","code":")") + code +
                                     q(R"(","AllowFileSharing":"1","AllowOnlyVieving":"0","ShareClipboard":"1","NeedApprovation":"0"})"),
                             true);
  // ID and password come from the decrypted code, while the four flags at the end are taken from
  // the command's own fields. The 1 and INVITE before them mark the password as hashed and name
  // the sender.
  EXPECT_EQ(calls(), QStringList{q("ConnectToHost 555666777 pwdigest 1 INVITE 1 0 1 0")});
  // A code that does not decrypt connects nothing.
  server_->PipeServerOnDataIn(7, q(R"({"command":"OTPCONN","id":"inv-2","code":"bad"})"), true);
  // The window's record is not reset in this test, so the count staying at 1 means that the bad
  // code added no call.
  EXPECT_EQ(calls().size(), 1);
  {
    TDBUser db(GV_UserDataPath);
    ASSERT_EQ(db.ConnectDBNoCreate(), QString());
    // The list holds invitations not viewed yet. inv-2 has left it too, so an invitation is marked
    // viewed even when its code leads to no connection.
    EXPECT_EQ(db.GetAllInboxInvite().size(), 0) << "both marked viewed";
  }
  // With nothing pending GIVEMEINVITE gets no answer; DELETEBYID and DELETEALL remove rows.
  server_->PipeServerOnDataIn(7, q(R"({"command":"GIVEMEINVITE"})"), true);
  server_->PipeServerOnDataIn(7, q(R"({"command":"DELETEBYID","id":"inv-1"})"), true);
  {
    TDBUser db(GV_UserDataPath);
    ASSERT_EQ(db.ConnectDBNoCreate(), QString());
    // A fresh row, not viewed, so that DELETEALL has something to remove from the list. It is the
    // one counted below, as inv-2 was marked viewed before.
    ASSERT_TRUE(db.InsertInviteToSession(q("inv-3"), q("c"), q(""), q("1"), inDays(1), q("0"), q("0"), q("0"), q("0")));
    EXPECT_EQ(db.GetAllInboxInvite().size(), 1);
  }
  server_->PipeServerOnDataIn(7, q(R"({"command":"DELETEALL"})"), true);
  {
    TDBUser db(GV_UserDataPath);
    ASSERT_EQ(db.ConnectDBNoCreate(), QString());
    EXPECT_EQ(db.GetAllInboxInvite().size(), 0);
  }
  // Still the one answer from the start: the second GIVEMEINVITE, the connections and the
  // deletions wrote nothing.
  EXPECT_EQ(written().size(), 1);
  GV_UserDataPath.clear();
}

// Without a user database each inbox command logs under its own routine and answers nothing;
// the failure never reaches the server's line handler.
TEST_F(PipeCommandsTest, InboxCommandsWithoutAUserDatabaseLogTheirOwnErrorAndAnswerNothing) {
  // The user folder is a plain file: no database can be opened in it.
  QFile notAFolder(root_.path() + QStringLiteral("/user"));
  ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
  notAFolder.close();
  // With the slash added the path treats a plain file as a folder, so opening a database below it
  // fails for each command.
  GV_UserDataPath = notAFolder.fileName() + QLatin1Char('/');
  // The log prefixes are compared letter by letter, and they differ: the first begins with
  // UN_GlobalFunctions, the other two with UNGlobalFunctions.
  const struct {
    QString line;
    QString logged;
  } cases[] = {
      {q(R"({"command":"GIVEMEINVITE"})"), q("[UN_GlobalFunctions.GF_SendInviteToInboxViewer] error ")},
      {q(R"({"command":"OTPCONN","id":"inv-1","code":"c","AllowFileSharing":"1","AllowOnlyVieving":"0",)"
         R"("ShareClipboard":"1","NeedApprovation":"0"})"),
       q("[UNGlobalFunctions.GF_ConnectwithConnectionCodeFromInboxViewer] error ")},
      {q(R"({"command":"DELETEBYID","id":"inv-1"})"), q("[UNGlobalFunctions.GF_DeleteInvite] error ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    server_->PipeServerOnDataIn(7, c.line, true);
    EXPECT_TRUE(root_.waitForLog(c.logged, 5000)) << root_.log().right(1500).toStdString();
  }
  EXPECT_TRUE(calls().isEmpty());
  EXPECT_TRUE(written().isEmpty());
  // This prefix is what the server's own line handler would log for an exception, so its absence
  // shows that the routines dealt with the failure themselves.
  EXPECT_FALSE(root_.log().contains(q("[TPipeServer.PipeServerOnDataIn] EX")));
  GV_UserDataPath.clear();
}

TEST(PipeCatalogue, TheServersCommandsAreServed) {
  corvane::test::LoggedRoot root;
  TPipeServer server;
  // The list is kept by hand on purpose of the comparison below: a command added to the pipe table
  // has to be added here as well, or the two sets differ.
  const char* words[] = {"GIVEMEINVITE", "TERMINATE",   "OTPCONN",      "DELETEBYID",   "DELETEALL",  "WAKEUPME",
                         "SENDCHATMSG",  "COMMANDLINE", "WAKEUP",       "PROXYINFO",    "REQMOTCB",   "REQQUIT",
                         "REQDISERVICE", "REQLOGOUT",   "WAKEUPNEO",    "CRTSKRE",      "CLIPCHANGETXT", "CLIPCHANGE",
                         "ABORTCLIP",    "ABORTDDF",    "RECLFI",       "PRINT",        "SPOOLERSTART", "SPOOLEREND",
                         "WHOIAM",       "CONNTOHOST",  "WHTOPRINT",    "REQTISHOW"};
  // Guards against a word lost or doubled here, since a set would hide a duplicate.
  ASSERT_EQ(std::size(words), 28u);
  // They are the commands the pipe table lists for the server, toward the main program: the 27
  // of the siblings, and the balloon a pipe bridge without tray or notification service hands
  // back to be shown in the window.
  QSet<QString> listed, served;
  // The table also has rows for other roads and the other direction; just those on the server's
  // road toward the main program belong in this comparison.
  for (const TPipeCommandRow& r : PipeCommandRows())
    if (r.Road == TPipeRoad::Server && r.Way == TPipeWay::ToMain) listed.insert(QString::fromLatin1(r.Word));
  for (const char* w : words) served.insert(QString::fromLatin1(w));
  EXPECT_EQ(listed, served);
  // TERMINATE is among the words. It should be refused for its extra field, but if it were carried
  // out, this keeps the test process alive.
  server.ExitProcess = [](int) {};
  for (const char* w : words) {
    // A known word with a key it does not take is refused by name; an unknown one as unknown.
    server.PipeServerOnDataIn(1, QStringLiteral("{\"command\":\"%1\",\"zz\":\"1\"}").arg(QString::fromLatin1(w)), true);
    EXPECT_TRUE(root.waitForLog(QStringLiteral("refused %1: unexpected field zz").arg(QString::fromLatin1(w)), 5000)) << w;
  }
}

}  // namespace
