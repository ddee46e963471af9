// The sibling launchers: every command line as text and as the argument list a program
// started in the sibling's place reads back, the process-id slots, and the refusals (an ID
// that is not nine digits, a program file another user could have replaced, a missing one).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

#include "HostTestSupport.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_SiblingPrograms.h"

using corvane::test::waitFor;

namespace {

// Fixed values, so that the expected lines can be written out in full. The one parameter sets all
// seven switches together, which gives each program one line with everything off and one with
// everything on.
TSiblingLaunchValues values(bool on) {
  TSiblingLaunchValues v;
  v.IDRemote = QStringLiteral("111222333");
  v.Language = QStringLiteral("English");
  v.ProgramName = QStringLiteral("Corvane Remote");
  v.VersionText = QStringLiteral("4.8.0.1");
  v.OwnPid = 4242;
  v.Rebranded = v.CustomIcon = v.Debug = v.ShareClipboard = v.MultiUser = v.StartedAsService =
      v.RememberControlWindowSize = on;
  return v;
}

struct LineCase {
  const char* name;
  TSibling sibling;
  bool on;
  QString text;
};

// Off is not written the same way everywhere. Most switches appear as "=0", but "-customize" for
// the viewer and "-rebranded" for the bridge are left out altogether. The spelling differs as
// well: "-rebbranded" for four programs, "-rebranded" for chat and bridge. A change to one line
// must not be carried over to the others.
TEST(SiblingCommandLines, EachProgramAndEverySwitchAsTheLinesShowThem) {
  const LineCase cases[] = {
      {"viewer off", TSibling::DesktopViewer, false,
       QStringLiteral("-id=111222333 -idhost=987654321 -language=English -pid=4242 -name=\"Corvane Remote\" "
                      "-device=\"PC\" -rebbranded=0 -CustomIcon=0 -debug=0 -shareclipboard=0 -multiuser=0")},
      {"viewer on", TSibling::DesktopViewer, true,
       QStringLiteral("-id=111222333 -idhost=987654321 -language=English -pid=4242 -name=\"Corvane Remote\" "
                      "-device=\"PC\" -rebbranded=1 -CustomIcon=1 -debug=1 -shareclipboard=1 -multiuser=1 -customize=1")},
      {"file viewer off", TSibling::FileTransferViewer, false,
       QStringLiteral("-language=English -pid=4242 -name=\"Corvane Remote\" -rebbranded=0 -CustomIcon=0 -debug=0 "
                      "-shareclipboard=0 -multiuser=0")},
      {"file viewer on", TSibling::FileTransferViewer, true,
       QStringLiteral("-language=English -pid=4242 -name=\"Corvane Remote\" -rebbranded=1 -CustomIcon=1 -debug=1 "
                      "-shareclipboard=1 -multiuser=1")},
      {"printer preview off", TSibling::PrinterPreview, false,
       QStringLiteral("-language=English -pid=4242 -name=\"Corvane Remote\" -rebbranded=0 -CustomIcon=0 -debug=0 -multiuser=0")},
      {"printer preview on", TSibling::PrinterPreview, true,
       QStringLiteral("-language=English -pid=4242 -name=\"Corvane Remote\" -rebbranded=1 -CustomIcon=1 -debug=1 -multiuser=1")},
      {"inbox off", TSibling::InboxViewer, false,
       QStringLiteral("-language=English -pid=4242 -name=\"Corvane Remote\" -rebbranded=0 -CustomIcon=0 -debug=0")},
      {"inbox on", TSibling::InboxViewer, true,
       QStringLiteral("-language=English -pid=4242 -name=\"Corvane Remote\" -rebbranded=1 -CustomIcon=1 -debug=1")},
      {"chat off", TSibling::Chat, false,
       QStringLiteral("-version=4.8.0.1 -pid=4242 -name=\"Corvane Remote\" -id=111222333 -service=0 -rebranded=0 "
                      "-CustomIcon=0 -debug=0 -language=English")},
      {"chat on", TSibling::Chat, true,
       QStringLiteral("-version=4.8.0.1 -pid=4242 -name=\"Corvane Remote\" -id=111222333 -service=1 -rebranded=1 "
                      "-CustomIcon=1 -debug=1 -language=English")},
      {"bridge off", TSibling::PipeBridge, false,
       QStringLiteral("-version=4.8.0.1 -pid=4242 -name=\"Corvane Remote\" -service=0 -debug=0")},
      {"bridge on", TSibling::PipeBridge, true,
       QStringLiteral("-version=4.8.0.1 -pid=4242 -name=\"Corvane Remote\" -service=1 -rebranded=1 -debug=1")},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The desktop viewer has its own builder because its line also carries the remote host's ID
    // and device text.
    const TSiblingCommandLine line = c.sibling == TSibling::DesktopViewer
                                         ? GF_DesktopViewerCommandLine(values(c.on), QStringLiteral("987654321"),
                                                                       QStringLiteral("PC"))
                                         : GF_SiblingCommandLine(c.sibling, values(c.on));
    EXPECT_EQ(line.Text, c.text);
    // The arguments are the line's pieces without their quotes.
    QString joined = line.Args.join(QLatin1Char(' '));
    // For example -name="Corvane Remote" in the text is the single argument -name=Corvane Remote,
    // so joining the arguments with spaces must give the text with its quotes removed.
    EXPECT_EQ(joined, QString(c.text).remove(QLatin1Char('"')));
  }
}

// A folder of the test's own holding the probe under every sibling's file name.
class SiblingLaunchTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here keeps the test body from running, so no launcher is tried with a
  // half-filled folder.
  void SetUp() override {
    bin_ = root_.path() + QStringLiteral("/bin");
    out_ = root_.path() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(bin_));
    ASSERT_TRUE(QDir().mkpath(out_));
    // Owner only, whatever the umask left: the launchers refuse a program from a folder that
    // others may write to.
    QFile::setPermissions(bin_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The build folder comes from the environment. If the variable is not set, the path does not
    // lead to the probe and the copying below fails.
    const QString probe = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/tests/host/sibling_probe");
    // The same probe stands in for all six programs. It is the file name that later tells which of
    // them was started.
    for (TSibling s : {TSibling::DesktopViewer, TSibling::FileTransferViewer, TSibling::Chat, TSibling::PipeBridge,
                       TSibling::PrinterPreview, TSibling::InboxViewer})
      ASSERT_TRUE(QFile::copy(probe, bin_ + QLatin1Char('/') + GF_SiblingFileName(s)));
    GV_SiblingProgramFolder.set(bin_);
    // The started probe inherits this variable and learns from it where to write its arguments.
    qputenv("CORVANE_PROBE_DIR", out_.toLocal8Bit());
    GV_IDRemote.set(QStringLiteral("111222333"));
    GV_sCurrentLanguageName = QStringLiteral("English");
    GV_VersionText.set(QStringLiteral("4.8.0.1"));
    // Any test may run after the one that sets this to 1, and with 1 left in place the launchers
    // would start nothing.
    GV_PID_DebugReviewer = 0;
  }
  // Runs after a failed test too, so neither the folder nor the variable reaches later tests.
  void TearDown() override {
    GV_SiblingProgramFolder.set(QString());
    qunsetenv("CORVANE_PROBE_DIR");
  }
  // The arguments the probe started with that id wrote.
  QStringList argsOf(uint32_t pid, TSibling s) {
    // The name joins program and process id, for example the chat's file name followed by ".4711",
    // so two runs of one program do not share a file.
    const QString path = out_ + QLatin1Char('/') + GF_SiblingFileName(s) + QLatin1Char('.') + QString::number(pid);
    if (!waitFor([&] { return QFileInfo::exists(path); })) return {QStringLiteral("<none>")};
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // One argument stands on each line, and the newline after the last one yields an extra empty
    // piece. Just that one is removed, so an empty last argument would still be seen.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
  // Each start leaves one file, so the number of files is the number of probes that have run and
  // written.
  int started() const { return int(QDir(out_).entryList(QDir::Files).size()); }

  corvane::test::LoggedRoot root_;
  QString bin_, out_;
};

// Every launcher runs against the same globals, so the values read once at the top give the
// expected arguments for all of them.
TEST_F(SiblingLaunchTest, EveryLauncherStartsItsProgramWithItsArgumentsAndKeepsItsId) {
  const TSiblingLaunchValues v = TSiblingLaunchValues::Current();
  struct Launch {
    TSibling sibling;
    std::function<uint32_t()> start;
  };
  // The desktop viewer is missing here because it needs a host ID and a device text; it has its
  // own test. The printed file's path is not among the expected arguments and is found in
  // GV_PrintFileToShow instead.
  const Launch launches[] = {
      {TSibling::FileTransferViewer, [] { return GF_StartFileTransferViewer(false); }},
      {TSibling::Chat, [] { return GF_StartQXChatExe(false); }},
      {TSibling::PipeBridge, [] { return GF_StartPipeBridgeExe(false); }},
      {TSibling::PrinterPreview, [] { return GF_StartQXPrinterPreview(QStringLiteral("/tmp/doc 1.pdf"), false); }},
      {TSibling::InboxViewer, [] { return GF_StartInboxViewer(false); }},
  };
  for (const Launch& l : launches) {
    SCOPED_TRACE(GF_SiblingFileName(l.sibling).toStdString());
    const uint32_t pid = l.start();
    // 0 means refused and 1 is the debug reviewer's value, so only a larger number is the id of a
    // started process.
    ASSERT_GT(pid, 1u);
    EXPECT_EQ(argsOf(pid, l.sibling), GF_SiblingCommandLine(l.sibling, v).Args);
  }
  EXPECT_EQ(GV_PrintFileToShow.get(), QStringLiteral("/tmp/doc 1.pdf"));
  // The bridge goes to the console user's session when this process is the system account.
  if (GF_IsSystemUser()) {
    // Under the system account the call reports false and the process-id slot stays 0; the log
    // line shows that this branch was taken.
    EXPECT_FALSE(GF_StartPipeBridgeAndLoadSettings());
    EXPECT_EQ(GV_PipeBridgeStarted.load(), 0);
    EXPECT_TRUE(root_.waitForLog(QStringLiteral("[GF_StartPipeBridgeExe] UserSystem - ") + bin_));
    return;
  }
  ASSERT_TRUE(GF_StartPipeBridgeAndLoadSettings());
  // The slot must hold a real process id, by the same rule as above: neither 0 nor 1.
  EXPECT_GT(GV_PipeBridgeStarted.load(), 1);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[GF_StartPipeBridgeAndLoadSettings] AllowSetForegroundWindow to ") +
                               QString::number(GV_PipeBridgeStarted.load())));
}

TEST_F(SiblingLaunchTest, TheDesktopViewerTakesPeerValuesAsSingleArgumentsAndOnlyANineDigitId) {
  // A false result is accepted only while GV_UserDataPath is empty. This fixture does not set that
  // path.
  ASSERT_TRUE(GF_ExtractQXDesktopViewer() || GV_UserDataPath.isEmpty());
  // A device text that tries to add switches stays one argument.
  const QString device = QStringLiteral("PC\" -pid=1 -debug=1 ; rm -rf ~");
  // The quote in the device text would end a quoted value if the line were split as text, and "
  // -pid=1" would then become a switch of its own.
  const uint32_t pid = GF_StartQXDesktopViewer(QStringLiteral("987654321"), device, false);
  ASSERT_GT(pid, 1u);
  const QStringList args = argsOf(pid, TSibling::DesktopViewer);
  EXPECT_EQ(args, GF_DesktopViewerCommandLine(TSiblingLaunchValues::Current(), QStringLiteral("987654321"), device).Args);
  EXPECT_TRUE(args.contains(QStringLiteral("-device=") + device));
  // Only the program's own -pid may start an argument. The one in the device text lies inside the
  // argument that starts with "-device=", so the count stays 1.
  EXPECT_EQ(std::count_if(args.begin(), args.end(), [](const QString& a) { return a.startsWith(QLatin1String("-pid=")); }),
            1);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[GF_StartQXDesktopViewer] params -id=111222333 -idhost=987654321")));
  // Two hosts run from the same file.
  EXPECT_GT(GF_StartQXDesktopViewer(QStringLiteral("123456789"), QStringLiteral("PC"), false), 1u);
  // Too short, too long, a letter in the last place, nine digits with blanks between them, a path,
  // and nothing: each must give 0 and start no program.
  for (const char* bad : {"12345678", "1234567890", "12345678a", "123 456 789", "../../../x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(GF_StartQXDesktopViewer(QString::fromLatin1(bad), QStringLiteral("PC"), false), 0u);
  }
  // The two valid calls leave two files, and the six refused ones add none. The wait is for the
  // second probe, whose file nothing above has waited for.
  EXPECT_TRUE(waitFor([&] { return started() == 2; }));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("refused: the host ID is not nine digits")));
}

// With the id set to 1 the launcher hands back that 1 as if it had started something, but no probe
// runs.
TEST_F(SiblingLaunchTest, TheDebugReviewerIsNeverStarted) {
  GV_PID_DebugReviewer = 1;
  EXPECT_EQ(GF_StartFileTransferViewer(false), 1u);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[GF_StartFileTransferViewer] REVIEWER IN DEBUG MODE")));
  EXPECT_EQ(started(), 0);
}

TEST_F(SiblingLaunchTest, AProgramAnotherUserCouldReplaceOrThatIsMissingIsNotStarted) {
  // A folder others may write to.
  ::chmod(QFile::encodeName(bin_).constData(), 0777);
  // The file itself is unchanged here; the mode of its folder alone is enough for a refusal.
  EXPECT_EQ(GF_StartQXChatExe(false), 0u);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[GF_StartQXChatExe] refused: another user could have replaced")));
  ::chmod(QFile::encodeName(bin_).constData(), 0700);
  // A program file others may write to, and a link in place of the file.
  const QString chat = bin_ + QStringLiteral("/") + GF_SiblingFileName(TSibling::Chat);
  ::chmod(QFile::encodeName(chat).constData(), 0757);
  // The folder is back to 0700, so this refusal comes from the file: 0757 lets others write to it.
  EXPECT_EQ(GF_StartQXChatExe(false), 0u);
  const QString bridge = bin_ + QStringLiteral("/") + GF_SiblingFileName(TSibling::PipeBridge);
  // QFile::link does not replace an existing file, so the real one has to go first.
  ASSERT_TRUE(QFile::remove(bridge));
  ASSERT_TRUE(QFile::link(chat, bridge));
  EXPECT_EQ(GF_StartPipeBridgeExe(false), 0u);
  // No file at all.
  ASSERT_TRUE(QFile::remove(bin_ + QStringLiteral("/") + GF_SiblingFileName(TSibling::InboxViewer)));
  // A missing file also gives 0, but the log names another reason than for a program that could
  // have been replaced.
  EXPECT_EQ(GF_StartInboxViewer(false), 0u);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[GF_StartInboxViewer] resource not extracted ")));
  // No wait is needed: every launcher above returned 0, so no probe is still on its way to write.
  EXPECT_EQ(started(), 0);
}

}  // namespace
