// The program itself on its own root and display: its watchdog starts the chat window, the
// pipe bridge and the file-transfer viewer from the program's folder, they announce themselves
// on its pipe, a killed chat window is back within about a second, and the siblings end with
// the program.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include "../host/HostTestSupport.h"
#include "Processes.h"
#include "TempRoot.h"
#include "UN_HandOver.h"
#include "XvfbServer.h"

using corvane::test::waitFor;

namespace {

QString logText(const QString& root) { return corvane::test::programLogText(root); }

// The program's sibling of that file name serving it: its process id, else 0.
qint64 siblingOf(qint64 program, const QString& name) {
  for (const auto& p : corvane::platform::listProcesses())
    if (p.name == name && corvane::platform::processArguments(p.pid).contains(QStringLiteral("-pid=%1").arg(program)))
      return p.pid;
  return 0;
}

TEST(ProgramSiblings, TheWatchdogKeepsChatAndBridgeRunningAndTheyEndWithTheProgram) {
  corvane::test::TempRoot root;
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  QProcess program;
  QStringList env = corvane::test::environmentWithRoot(root.path());
  env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM=")); });
  env << QStringLiteral("DISPLAY=") + x.display() << QStringLiteral("QT_QPA_PLATFORM=offscreen");
  program.setEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/bin/CorvaneRemote"),
                {QStringLiteral("-DEBUGMODE")});
  ASSERT_TRUE(program.waitForStarted());
  const qint64 pid = program.processId();

  qint64 chat = 0, bridge = 0;
  ASSERT_TRUE(waitFor([&] { return (chat = siblingOf(pid, QStringLiteral("CorvaneChat"))) > 0; }, 60000))
      << logText(root.path()).toStdString();
  ASSERT_TRUE(waitFor([&] { return (bridge = siblingOf(pid, QStringLiteral("CorvanePipeBridge"))) > 0; }, 20000));
  EXPECT_TRUE(waitFor([&] { return logText(root.path()).contains(QStringLiteral("AddClient CHAT")); }));
  EXPECT_TRUE(waitFor([&] { return logText(root.path()).contains(QStringLiteral("AddClient **PIPE**")); }));

  ASSERT_TRUE(corvane::platform::terminateProcess(chat));
  qint64 again = 0;
  ASSERT_TRUE(waitFor([&] {
    again = siblingOf(pid, QStringLiteral("CorvaneChat"));
    return again > 0 && again != chat;
  }, 10000));
  EXPECT_EQ(siblingOf(pid, QStringLiteral("CorvanePipeBridge")), bridge) << "the bridge was left alone";

  // The file-transfer viewer is kept running as well and announces itself.
  qint64 files = 0;
  EXPECT_TRUE(waitFor([&] { return (files = siblingOf(pid, QStringLiteral("CorvaneFileTransferViewer"))) > 0; }, 20000));
  EXPECT_TRUE(waitFor([&] { return logText(root.path()).contains(QStringLiteral("AddClient CLIREW")); }));

  ASSERT_TRUE(GF_SendCloseToApp(pid));
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_TRUE(waitFor([&] {
    return !corvane::platform::processExists(again) && !corvane::platform::processExists(bridge) &&
           (files == 0 || !corvane::platform::processExists(files));
  }, 10000));
}

}  // namespace
