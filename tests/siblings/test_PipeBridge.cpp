// The pipe bridge program on an X server of its own (no tray, no wallpaper), talking to a pipe
// server that stands where the main program's is: its tray menu and balloons, the clipboard
// both ways, web links, wallpaper, drop path, its own pipe and its end.

#include <gtest/gtest.h>

#include <QFile>

#include "MachineRoot.h"
#include "SiblingTestSupport.h"
#include "UN_HandOver.h"
#include "UN_PipeSenders.h"

using corvane::test::SiblingRun;
using corvane::test::waitFor;

namespace {

class ClipForm : public corvane::test::RecordingForm {
 public:
  void SendClipBoardTXTToPeers(const QString& t) override { record(QStringLiteral("SendClipBoardTXTToPeers ") + t); }
};

// Runs the clipboard tool of the tests on the display.
qint64 clipboardTool(const QStringList& args, const QString& display) {
  corvane::platform::LaunchOptions o;
  o.program = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/tests/siblings/clipboard_tool");
  o.arguments = args;
  o.display = display;
  o.environment << QStringLiteral("QT_QPA_PLATFORM=xcb");
  o.jobName = QStringLiteral("CorvaneRemoteTest");
  qint64 pid = 0;
  return corvane::platform::startProcess(o, &pid) ? pid : 0;
}

TEST(PipeBridge, ServesTrayClipboardLinksWallpaperDropPathAndItsOwnPipe) {
  corvane::test::LoggedRoot root;
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  x.exportDisplay();  // the main program and its bridge share the session of their display
  SiblingRun bridge(QStringLiteral("CorvanePipeBridge"));
  ASSERT_TRUE(bridge.listen());
  auto form = std::make_shared<ClipForm>();
  bridge.server_->SetPrimaryForm(form);
  ASSERT_TRUE(bridge.start({QStringLiteral("-version=4.8.0.1"), QStringLiteral("-pid=%1").arg(::getpid()),
                            QStringLiteral("-name=Corvane Remote"), QStringLiteral("-service=0"), QStringLiteral("-debug=1")},
                           x.display()));
  ASSERT_TRUE(waitFor([&] { return bridge.registered(CT_ClientType::TCT_CLIPIPE); }));
  EXPECT_TRUE(bridge.waitForLog(QStringLiteral("[PipeBridge] tray menu with 4 items")));

  // A balloon where no tray exists is recorded in the bridge's log.
  ASSERT_TRUE(GF_ShowMessageIcon(QStringLiteral("Corvane Remote"), QStringLiteral("Connected to 123 456 789"),
                                 QStringLiteral("bi_info"), 1));
  EXPECT_TRUE(bridge.waitForLog(QStringLiteral("[PipeBridge] balloon Corvane Remote | Connected to 123 456 789")));

  // A text copied on the display is reported to the main program.
  const qint64 owner = clipboardTool({QStringLiteral("set"), QStringLiteral("copied on the display")}, x.display());
  ASSERT_GT(owner, 0);
  EXPECT_TRUE(waitFor([&] { return form->calls().contains(QStringLiteral("SendClipBoardTXTToPeers copied on the display")); }));
  corvane::platform::terminateProcess(owner);

  // A text received from a peer goes on the display's clipboard and is not reported back.
  ASSERT_TRUE(bridge.server_->SendMSgToClient(CT_ClientType::TCT_CLIPIPE,
                                              QStringLiteral(R"({"command":"SETCLIP","txt":"from a peer"})")));
  ASSERT_TRUE(bridge.waitForLog(QStringLiteral("SETCLIP: 11 characters on the clipboard")));
  const QString out = root.path() + QStringLiteral("/clip.txt");
  const qint64 reader = clipboardTool({QStringLiteral("get"), out}, x.display());
  ASSERT_GT(reader, 0);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(out); }));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("from a peer"));
  EXPECT_FALSE(form->calls().join(QLatin1Char('\n')).contains(QStringLiteral("from a peer")));

  // Nor is a text that another window of the program put there from a peer (it carries the
  // program's mark); a plain copy after it still is reported.
  const qint64 peerText = clipboardTool({QStringLiteral("setfrompeer"), QStringLiteral("from a peer again")}, x.display());
  ASSERT_GT(peerText, 0);
  EXPECT_TRUE(bridge.waitForLog(QStringLiteral("clipboard from a peer: not reported back")));
  corvane::platform::terminateProcess(peerText);
  const qint64 copy = clipboardTool({QStringLiteral("set"), QStringLiteral("copied again")}, x.display());
  ASSERT_GT(copy, 0);
  EXPECT_TRUE(waitFor([&] { return form->calls().contains(QStringLiteral("SendClipBoardTXTToPeers copied again")); }));
  corvane::platform::terminateProcess(copy);
  EXPECT_FALSE(form->calls().join(QLatin1Char('\n')).contains(QStringLiteral("from a peer again")));

  // Only web addresses are opened.
  ASSERT_TRUE(bridge.server_->SendMSgToClient(CT_ClientType::TCT_CLIPIPE,
                                              QStringLiteral(R"({"command":"OPENURL","url":"file:///etc/passwd"})")));
  EXPECT_TRUE(bridge.waitForLog(QStringLiteral("OPENURL refused: only http and https addresses are opened")));

  // The wallpaper orders, where the desktop has none, are recorded.
  ASSERT_TRUE(GF_ShowHideWallpaper(true));
  ASSERT_TRUE(GF_ShowHideWallpaper(false));
  EXPECT_TRUE(bridge.waitForLog(QStringLiteral("HIDEWALPAPER recorded")));
  EXPECT_TRUE(bridge.waitForLog(QStringLiteral("SHOWWALPAPER recorded")));

  // The drop path of a peer, and a peer ID that is not one.
  // (Each question waits about two seconds for its answer; a busy machine may need another.)
  QString dropPath;
  ASSERT_TRUE(waitFor([&] { return GF_GetMouseTrap(QStringLiteral("444555666"), dropPath); }));
  EXPECT_EQ(dropPath, corvane::platform::userDesktopDir());
  EXPECT_FALSE(GF_GetMouseTrap(QStringLiteral("../../etc"), dropPath));

  // Its own pipe names the main program it serves; its process id is in the mapping.
  EXPECT_EQ(ReadPidFromMapping(QStringLiteral("Local\\RemotePipeBridgePid")), bridge.pid_);
  QString commandLine;
  ASSERT_TRUE(waitFor([&] { return !(commandLine = GF_GetQxfgpbCommandLine(bridge.pid_)).isEmpty(); }));
  EXPECT_TRUE(commandLine.contains(QStringLiteral("\"-name=Corvane Remote\""))) << commandLine.toStdString();
  EXPECT_EQ(GF_PidFromBridgeCommandLine(commandLine), ::getpid());

  // REQCPIPE ends it.
  ASSERT_TRUE(GF_ClosePipeApp());
  EXPECT_TRUE(waitFor([&] { return !corvane::platform::processExists(bridge.pid_); }));
}

}  // namespace
