// The lines the real CorvaneDesktopViewer sends over its pipe, seen where the main program
// reads them: the window's operations, the REST calls, the history row and the lines handed to
// the chat window and the file-transfer viewer. The session's own state sends some of them
// (thumbnail, connection statistics, the host's chat, clipboard and print file, the lost host);
// a person's clicks on the viewer's tool bar and dialogs send the others.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>

#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "DesktopViewerE2ESupport.h"
#include "MachineRoot.h"
#include "UN_GlobalVars.h"
#include "PeerProcess.h"
#include "Processes.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_ViewerList.h"
#include "XvfbServer.h"
// Xlib last: its macros clash with Qt headers.
#include "X11TestWindow.h"
#include "XScreen.h"

namespace {

using namespace corvane::test::desktopviewer;
using corvane::test::waitFor;

// The viewer's tool bar: buttons of one size in this order from the window's left edge.
enum Button { kPointer, kMonitors, kQuality, kSendClipboard, kChat, kFiles, kAddressBook, kInvite, kMainWindow,
              kElevate, kPrivateMode, kDisconnect };
constexpr int kButtonWidth = 88, kButtonHeight = 26;
// A step on a busy two-core machine under the sanitizers (the user database is opened per line).
constexpr int kStepMs = 120000;

// Viewable top-level windows of a display, largest first.
std::vector<QRect> TopWindows(const QString& display) {
  std::vector<QRect> out;
  for (const auto& w : corvane::test::topLevelWindows(display, 51, 51)) out.push_back(w.Rect);
  std::sort(out.begin(), out.end(), [](const QRect& a, const QRect& b) { return a.width() * a.height() > b.width() * b.height(); });
  return out;
}

// Keys by their X names ("Tab", "space", "Return", "a"), typed where the pointer is.
void Keys(const QString& display, QPoint at, const QStringList& names) {
  if (Display* dpy = XOpenDisplay(display.toLocal8Bit().constData())) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), at.x(), at.y(), CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
  }
  for (const QString& n : names) {
    corvane::test::pressKey(display, XStringToKeysym(n.toLatin1().constData()));
    QThread::msleep(30);
  }
}

QStringList Letters(const QString& word) {
  QStringList out;
  for (QChar c : word) out << QString(c);
  return out;
}

class DesktopViewerLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hostX.ok());
    ASSERT_TRUE(viewerX.ok());
    pattern = std::make_unique<corvane::test::X11TestWindow>(hostX.display(), 0, 0, 320, 240);
    ASSERT_TRUE(pattern->ok());
    XSetWindowBackground(pattern->display(), pattern->window(), 0xFF0000);
    XClearWindow(pattern->display(), pattern->window());
    XSync(pattern->display(), False);

    // The user's settings: a note is asked for at the session's end.
    dbPath = root.path() + QStringLiteral("/user/");
    QDir().mkpath(dbPath);
    {
      TDBUser db(dbPath);
      ASSERT_TRUE(db.ConnectDB().isEmpty());
      db.SetConfigValue(QStringLiteral("PromptForNote"), QStringLiteral("1"), 0);
    }
    GV_HistoryThumbWidth = 40;
    GV_HistoryThumbHeight = 30;
    rest.Answers[CT_TThreadOperation::oControlconnecthost] = [](TRestThread& t) {
      t._computer_name = QStringLiteral("lab");
      t._id_sesson = QStringLiteral("S-7");
      t._host_guid = QStringLiteral("HG-1");
      return true;
    };
    rest.Answers[CT_TThreadOperation::oSetStats] = [](TRestThread& t) {
      t._id_stats = QStringLiteral("ST-1");
      return true;
    };
    rest.Answers[CT_TThreadOperation::oEndStat] = [](TRestThread&) { return true; };
    rest.Answers[CT_TThreadOperation::oGetGroups2] = [](TRestThread& t) {
      t._jsonResultTXT = QStringLiteral("{\"groups\":[{\"id_group\":\"G5\",\"name_group\":\"Office\"}]}");
      return true;
    };

    // The main program's pipe server with a chat window and a file-transfer viewer on it.
    server = std::make_shared<TPipeServer>();
    server->SetWriter([this](int32_t conn, const QString& line, QString*) {
      road.recordSibling(conn == kChatClient ? CT_ClientType::TCT_Chat : CT_ClientType::TCT_CLIREW, line);
      return true;
    });
    server->AddClient(kChatClient, CT_ClientType::TCT_Chat);
    server->AddClient(kFilesClient, CT_ClientType::TCT_CLIREW);
    TPipeServer::TRoutes routes;
    routes.SendLineToViewer = [](const QString& id, const QString& line) {
      int index = -1;
      const auto viewer = GF_GetViewer(id, index);
      return viewer && viewer->SendLine(line);
    };
    server->Routes.set(routes);
    PipeServer.set(server);

    GV_DebugMode = true;  // the viewer keeps its logs
    road.viewerProgram = VIEWER_PROGRAM;
    road.facts.IsNotElevated = true;
    ASSERT_TRUE(road.Start(hostX.display(), viewerX.display(), dbPath, SESSION_SCREEN_HOST, ENGINE_PATH));
    ASSERT_TRUE(road.StartViewer());
    road.Offer();
  }

  void TearDown() override {
    EXPECT_TRUE(road.Stop());
    if (HasFailure()) {
      // The viewer's logs tell what it saw.
      for (const QFileInfo& f : QDir(corvane::platform::logDir()).entryInfoList(QDir::Files)) {
        QFile log(f.absoluteFilePath());
        if (!log.open(QIODevice::ReadOnly)) continue;
        const QByteArray all = log.readAll();
        std::fprintf(stderr, "---- %s\n%s\n", qPrintable(f.fileName()), all.right(6000).constData());
      }
    }
    PipeServer.set(nullptr);
    server.reset();
  }

  bool FormCalled(const QString& call, int ms = kStepMs) {
    return waitFor([&] { return road.form->calls().contains(call); }, ms);
  }
  bool FormCalledStartingWith(const QString& prefix, QString* found = nullptr, int ms = kStepMs) {
    return waitFor(
        [&] {
          for (const QString& c : road.form->calls())
            if (c.startsWith(prefix)) {
              if (found) *found = c;
              return true;
            }
          return false;
        },
        ms);
  }
  bool SiblingGot(const QString& part, int ms = kStepMs) {
    return waitFor(
        [&] {
          for (const QString& l : road.siblingLines())
            if (l.contains(part)) return true;
          return false;
        },
        ms);
  }
  bool RestCalled(CT_TThreadOperation op, std::map<QString, QString>* inputs = nullptr, int ms = kStepMs) {
    return waitFor(
        [&] {
          for (const auto& c : road.rest.calls())
            if (c.Op == op) {
              if (inputs) *inputs = c.Inputs;
              return true;
            }
          return false;
        },
        ms);
  }
  // The viewer's window, once shown.
  QRect ViewerWindow() {
    QRect r;
    waitFor(
        [&] {
          const auto w = TopWindows(viewerX.display());
          if (w.empty() || w.front().width() < 400) return false;
          r = w.front();
          return true;
        },
        20000);
    return r;
  }
  void Press(Button b) {
    const QRect w = ViewerWindow();
    corvane::test::clickAt(viewerX.display(), w.x() + int(b) * kButtonWidth + kButtonWidth / 2, w.y() + kButtonHeight / 2);
  }
  // A dialog of the viewer (a top-level window smaller than the viewer's), once shown.
  bool Dialog(QRect& r, int ms = 20000) {
    return waitFor(
        [&] {
          for (const QRect& w : TopWindows(viewerX.display()))
            if (w.width() < 600 && w.height() < 400) {
              r = w;
              return true;
            }
          return false;
        },
        ms);
  }
  int ForegroundCalls() {
    int n = 0;
    for (const QString& c : road.form->calls()) n += c.startsWith(QStringLiteral("SetAppInForeground ")) ? 1 : 0;
    return n;
  }
  // A dialog shown and brought forward (SEMEFO): its rectangle.
  bool DialogInFront(int ForegroundBefore, QRect& r) {
    return waitFor([&] { return ForegroundCalls() > ForegroundBefore; }, kStepMs) && Dialog(r);
  }
  bool DialogGone(int ms = 20000) {
    QRect r;
    return waitFor([&] { return !Dialog(r, 0); }, ms);
  }
  // The red share of the thumbnail stored in the host's history row; -1 when none.
  double StoredThumbnailRedShare() {
    TDBUser db(dbPath);
    if (!db.ConnectDBNoCreate().isEmpty()) return -1;
    db.qry.SetSQL(QStringLiteral("SELECT screenshot FROM History WHERE Host_id=:id"));
    db.qry.ParamByName(QStringLiteral("id"), kHost);
    db.qry.Open();
    if (db.qry.Eof()) return -1;
    const QByteArray bmp = db.qry.Field(0).toByteArray();
    db.qry.Close();
    QImage img;
    if (bmp.isEmpty() || !img.loadFromData(bmp, "BMP")) return -1;
    qint64 red = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.red() > 170 && c.green() < 90 && c.blue() < 90) ++red;
      }
    return double(red) / double(img.width() * img.height());
  }

  static constexpr int32_t kChatClient = 71, kFilesClient = 72;
  corvane::test::TempRoot root;
  corvane::test::XvfbServer hostX{640, 480};
  // Wide enough for the viewer's whole tool bar (on a narrower screen its last buttons go into
  // the bar's menu).
  corvane::test::XvfbServer viewerX{1280, 768};
  std::unique_ptr<corvane::test::X11TestWindow> pattern;
  QString dbPath;
  std::shared_ptr<TPipeServer> server;
  ViewerRoad road;
  corvane::test::FakeViewerRest& rest = road.rest;
};

TEST_F(DesktopViewerLines, TheSessionsStateAndAPersonsActionsEachSendTheirLine) {
  // The first picture: the session's start, the window brought forward, its statistics.
  std::map<QString, QString> inputs;
  ASSERT_TRUE(RestCalled(CT_TThreadOperation::oControlconnecthost));
  EXPECT_TRUE(FormCalledStartingWith(QStringLiteral("SetAppInForeground ")));  // WAKEUPME
  ASSERT_TRUE(RestCalled(CT_TThreadOperation::oSetStats, &inputs));              // CONSTAT
  EXPECT_EQ(inputs[QStringLiteral("id_remote_host")], kHost);
  EXPECT_EQ(inputs[QStringLiteral("guid_remote_host")], QStringLiteral("HG-1"));
  EXPECT_EQ(inputs[QStringLiteral("candidate_type_host")], QStringLiteral("host"));
  EXPECT_EQ(inputs[QStringLiteral("candidate_ip_control")], QStringLiteral("127.0.0.1"));

  // UPDSST: the host's red picture shrunk into the history row's thumbnail.
  double share = -1;
  EXPECT_TRUE(waitFor([&] { return (share = StoredThumbnailRedShare()) > 0.5; }, kStepMs)) << "red share " << share;

  // The host's chat line reaches the chat window; a line typed there reaches the host.
  road.host->send("CHAT " + hex(QStringLiteral("{\"time\":\"10:00\",\"text\":\"hello from host\",\"SenderPeer\":\"123456789\","
                                               "\"receiverPeer\":\"987654321\"}")));
  EXPECT_TRUE(SiblingGot(QStringLiteral("\"command\":\"OPENCHATROOM\",\"peer\":\"123456789\",\"Ctype\":\"H\"")));  // CRECHAT
  EXPECT_TRUE(SiblingGot(QStringLiteral("\"text\":\"hello from host\"")));  // RECEIVECHATMSG
  EXPECT_TRUE(GF_SendChatMSGByDeskViewer(
      kHost, QStringLiteral("{\"command\":\"SENDCHATMSG\",\"text\":\"hello from supporter\",\"SenderPeer\":\"987654321\"}")));
  std::string line;
  ASSERT_TRUE(road.host->waitLine("CHAT ", line, kStepMs));
  EXPECT_TRUE(QString::fromUtf8(unhex(line.substr(5))).contains(QStringLiteral("\"text\":\"hello from supporter\"")));

  // The host's clipboard text goes to the file-transfer viewer (PREPARECLIPFILE).
  road.host->send("CLIP " + hex(QStringLiteral("copied on host")));
  EXPECT_TRUE(road.host->waitLine("CLIP ", line, 20000));
  EXPECT_EQ(line, "CLIP 1");
  EXPECT_TRUE(SiblingGot(QStringLiteral("\"command\":\"SETCLIP\",\"txt\":\"copied on host\"")));

  // A print job of the host: the saved file (REFTOP).
  const QString pdf = root.path() + QStringLiteral("/job.pdf");
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 a print job of the host");
  }
  road.host->send("PRINT " + hex(pdf));
  EXPECT_TRUE(road.host->waitLine("PRINT ", line, 20000));
  EXPECT_EQ(line, "PRINT 1");
  QString printed;
  ASSERT_TRUE(FormCalledStartingWith(QStringLiteral("PrintRecivedFile "), &printed));
  const QString savedPath = printed.section(QLatin1Char(' '), 2);
  QFile saved(savedPath);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << savedPath.toStdString();
  EXPECT_EQ(saved.readAll(), QByteArray("%PDF-1.4 a print job of the host"));

  // A person's buttons.
  const struct {
    Button button;
    QString expected;  // a window call or a line to a sibling
    bool sibling;
  } clicks[] = {
      {kChat, QStringLiteral("\"command\":\"VIEWCHATROOM\",\"idclient\":\"123456789\""), true},  // OPENCHAT
      {kInvite, QStringLiteral("SendInviteToConnect2 123456789"), false},                      // INVCON
      {kMainWindow, QStringLiteral("BringAppToFront 0"), false},                               // GOFOGRD
  };
  for (const auto& c : clicks) {
    Press(c.button);
    EXPECT_TRUE(c.sibling ? SiblingGot(c.expected) : FormCalled(c.expected)) << c.expected.toStdString();
  }

  // Files: the window of this session's files comes up in the viewer's own program, with no
  // line to the main program; its close button only hides it, and the session goes on.
  const QString filesTitle = QStringLiteral(" - File transfer - ") + kHost;
  const auto filesShown = [&] {
    for (const auto& w : corvane::test::topLevelWindows(viewerX.display(), 400, 300))
      if (w.Title.endsWith(filesTitle)) return true;
    return false;
  };
  Press(kFiles);
  EXPECT_TRUE(waitFor(filesShown, kStepMs));
  EXPECT_TRUE(corvane::test::closeWindow(viewerX.display(), filesTitle));
  EXPECT_TRUE(waitFor([&] { return !filesShown(); }, 20000));
  for (const QString& l : road.siblingLines()) EXPECT_FALSE(l.contains(QStringLiteral("FILETRANS"))) << l.toStdString();
  EXPECT_TRUE(corvane::platform::processExists(road.viewerPid.load()));

  // The main program asks for a file of the host's clipboard (RECLFI): the session's transfer
  // engine asks the host for it, and the file's state reaches the file-transfer viewer as
  // FILETRANS lines of a clipboard file.
  {
    int index = -1;
    const auto pipe = GF_GetViewer(kHost, index);
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(pipe->SendReceiveFileAndSendToCliboard(QStringLiteral("/shared/report.txt"), 1234));
    EXPECT_TRUE(waitFor(
        [&] {
          for (const QString& l : road.siblingLines())
            if (l.contains(QStringLiteral("\"command\":\"FILETRANS\"")) && l.contains(QStringLiteral("report.txt")) &&
                l.contains(QStringLiteral("\"control\":\"123456789\"")) &&
                l.contains(QStringLiteral("\"OnClipboard\":\"1\"")))
              return true;
          return false;
        },
        kStepMs))
        << road.siblingLines().join(QLatin1Char('\n')).toStdString();
  }

  // Address book: the groups are asked for (GRPADB), the chosen one is sent with the host (ADDTAB).
  int front = ForegroundCalls();
  Press(kAddressBook);
  QRect dialog;
  ASSERT_TRUE(DialogInFront(front, dialog));  // SEMEFO
  Keys(viewerX.display(), dialog.center(), {QStringLiteral("Return")});
  const QString digest =
      QString::fromLatin1(QCryptographicHash::hash("pw", QCryptographicHash::Sha256).toHex()).toUpper();
  QString added;
  EXPECT_TRUE(FormCalledStartingWith(QStringLiteral("AddHostToAddressBook2 123456789 "), &added));
  EXPECT_EQ(added.toStdString(), ("AddHostToAddressBook2 123456789 " + digest + " G5").toStdString());
  ASSERT_TRUE(DialogGone());

  // Elevation (the host said it runs without administrative rights): AUTOELEVATE.
  front = ForegroundCalls();
  Press(kElevate);
  ASSERT_TRUE(DialogInFront(front, dialog));
  QStringList keys = Letters(QStringLiteral("admin"));
  keys << QStringLiteral("Tab") << Letters(QStringLiteral("secret")) << QStringLiteral("Return");
  Keys(viewerX.display(), dialog.center(), keys);
  EXPECT_TRUE(FormCalled(QStringLiteral("SendAutoElevateCommand 123456789 admin secret ")));
  ASSERT_TRUE(DialogGone());

  // A session whose host stays answers no reconnection request.
  for (const QString& c : road.form->calls()) EXPECT_FALSE(c.startsWith(QStringLiteral("Answer "))) << c.toStdString();

  // Disconnect: the session's end and its last thumbnail, then the note (ADDNOTE) with
  // "do not ask again" ticked (DISNOTE).
  front = ForegroundCalls();
  Press(kDisconnect);
  EXPECT_TRUE(FormCalledStartingWith(QStringLiteral("SendDisconnectHostToServer 123456789 S-7 ")));  // DISTOHOST
  ASSERT_TRUE(DialogInFront(front, dialog));
  keys = Letters(QStringLiteral("fixed"));
  keys << QStringLiteral("Tab") << QStringLiteral("space") << QStringLiteral("Return");
  Keys(viewerX.display(), dialog.center(), keys);
  EXPECT_TRUE(FormCalled(QStringLiteral("AddNoteToSession S-7 fixed")));
  EXPECT_TRUE(FormCalled(QStringLiteral("disablePromptFotNoteAtTheEndOfsession")));
  // The program ends by itself once its lines are answered.
  EXPECT_TRUE(corvane::platform::waitForChild(road.viewerPid.load(), 30000, nullptr));
  road.viewerPid = 0;
}

TEST_F(DesktopViewerLines, ALostHostIsReportedAndTheSessionAskedForAgain) {
  ASSERT_TRUE(RestCalled(CT_TThreadOperation::oControlconnecthost));
  // The host's computer goes away without a word.
  road.KillHost();
  // The viewer's supervision notices and asks the main program to invite the host again
  // ("Answer" with the session's video quality, VQ_Medium).
  EXPECT_TRUE(FormCalledStartingWith(QStringLiteral("Answer 123456789 ")));
}

}  // namespace
