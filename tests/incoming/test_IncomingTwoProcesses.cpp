// A supporter asks to control the real program. The host is CorvaneRemote as a person starts
// it, on a machine root and an X display of its own, whose user asks to approve incoming
// sessions; the supporter is this test: a signalling connection, a WebRTC client on the real
// engine library and a session component, against the local signalling and REST service on
// 127.0.0.1. The supporter's "init" opens the host's dialog (screenshot in the test output),
// the host's user turns file sharing off and allows, the host streams to the supporter with
// those rights, and the supporter's close removes the controller and writes its history rows.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

#include <iostream>

#include "HostGate.h"
#include "HostScreen.h"
#include "IncomingSupporter.h"
#include "TempRoot.h"
#include "XvfbServer.h"

using namespace corvane::test;
using namespace corvane::test::signalling;
using namespace corvane::test::incoming;

namespace {

QString buildDir() { return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")); }

// The host's program folder: the build's files linked, and its own "SConf.ini".
QString hostProgramFolder(const QString& root, int signallingPort, int restPort, const QString& caFile) {
  const QString bin = root + QStringLiteral("/program");
  QDir().mkpath(bin);
  const QDir built(buildDir() + QStringLiteral("/bin"));
  for (const QString& name : built.entryList(QDir::Files)) {
    if (name == QLatin1String("SConf.ini")) continue;
    const QString from = built.filePath(name), to = bin + QLatin1Char('/') + name;
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) QFile::copy(from, to);
  }
  QFile f(bin + QStringLiteral("/SConf.ini"));
  if (f.open(QIODevice::WriteOnly))
    f.write(QStringLiteral("[ServerWebSocket]\nURL=127.0.0.1\nport=%1\npath=/\n"
                           "[RestAPI]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n"
                           "[RestAPIAuth]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n")
                .arg(signallingPort)
                .arg(restPort)
                .arg(caFile)
                .toUtf8());
  return bin;
}

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine

TEST(IncomingTwoProcesses, ApprovedSupporterGetsTheStreamWithTheChosenRightsAndItsCloseIsRecorded) {
  HostBench bench;
  ASSERT_TRUE(bench.ok());
  LocalService& svc = bench.svc;
  const int restPort = bench.restPort;
  const QString& root = bench.root;
  XvfbServer& hostDisplay = bench.hostDisplay;
  // The host's user wants to approve every incoming session; files and clipboard are shared.
  // (The user's database is the display session's: seeded with a display.)
  withRootDatabases(root, [] {
    ASSERT_TRUE(GV_UserDB);
    GV_UserDB->SetConfigValue(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"), 0);
    GV_UserDB->SetConfigValue(QStringLiteral("ShareFiles"), QStringLiteral("1"), 0);
    GV_UserDB->SetConfigValue(QStringLiteral("NotShareClipboardd"), QStringLiteral("0"), 0);
  });

  HostProgram host;
  ASSERT_TRUE(host.Start(root, hostDisplay.display(), hostProgramFolder(root, svc.port, restPort, svc.caFile)));
  ASSERT_TRUE(host.WaitSignedIn(svc, root, kStartMs)) << hostLog(root).toStdString();
  const std::string hostId = host.id, hostPassword = host.password;

  Supporter sup(svc.Endpoint());
  ASSERT_TRUE(sup.Start());
  sup.sig.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !sup.sig.id.empty(); }, 30000, {sup.sig.conn.get()}));
  // The supporter gave the host's password (its REST step), so its "init" reaches the host.
  ASSERT_TRUE(sup.GaveHostPassword(svc, hostId, hostPassword));
  const QString supId = QString::fromStdString(sup.sig.id);
  sup.AskToControl(QString::fromStdString(hostId));
  static const QRegularExpression shown(QStringLiteral(
      "\\[TFMessageIncomingConnection\\] shown for (\\d+) Allow (\\d+),(\\d+) Refuse \\d+,\\d+ files (\\d+),(\\d+)"));
  QRegularExpressionMatch m;
  ASSERT_TRUE(WaitUntil([&] {
    sup.Pump();
    m = shown.match(hostLog(root));
    return m.hasMatch();
  }, 60000, {sup.sig.conn.get()})) << hostLog(root).toStdString();
  EXPECT_EQ(m.captured(1), supId);
  ASSERT_TRUE(WaitUntil([&] { return windowShown(hostDisplay.display(), QStringLiteral("Connection Request")); },
                        30000, {sup.sig.conn.get()}));
  EXPECT_EQ(sup.frames.load(), 0) << "nothing streams before the user allowed";
  // This display has no window manager: the test keeps the dialog above the window as one would.
  const QString title = QStringLiteral("Connection Request");
  raiseWindow(hostDisplay.display(), title);
  EXPECT_TRUE(saveScreen(hostDisplay.display(), QStringLiteral("incoming_approval_dialog.png")));

  // The host's user turns file sharing off and allows. A press that comes before the window
  // takes input is lost: pressed again until the program says it changed.
  const QPoint files(m.captured(4).toInt(), m.captured(5).toInt());
  const QPoint allow(m.captured(2).toInt(), m.captured(3).toInt());
  const QString filesOff = QStringLiteral("[TFMessageIncomingConnection] scGPToggleSwitch_allowFileSharing off");
  const QString filesOn = QStringLiteral("[TFMessageIncomingConnection] scGPToggleSwitch_allowFileSharing on");
  auto filesAreOff = [&] {
    const QString log = hostLog(root);
    return log.lastIndexOf(filesOff) > log.lastIndexOf(filesOn);
  };
  ASSERT_TRUE(WaitUntil([&] {
    if (filesAreOff()) return true;
    raiseWindow(hostDisplay.display(), title);
    clickAt(hostDisplay.display(), files);
    WaitUntil(filesAreOff, 2000, {sup.sig.conn.get()});
    return filesAreOff();
  }, 30000, {sup.sig.conn.get()})) << hostLog(root).toStdString();
  const QString accepted = QStringLiteral("init Connection accepted from ") + supId;
  ASSERT_TRUE(WaitUntil([&] {
    if (hostLog(root).contains(accepted)) return true;
    if (!raiseWindow(hostDisplay.display(), title)) return false;
    clickAt(hostDisplay.display(), allow);
    WaitUntil([&] { sup.Pump(); return hostLog(root).contains(accepted); }, 2000, {sup.sig.conn.get()});
    return hostLog(root).contains(accepted);
  }, 30000, {sup.sig.conn.get()})) << hostLog(root).toStdString();

  ASSERT_TRUE(WaitUntil([&] {
    sup.Pump();
    return sup.frames.load() > 0 || sup.refused;
  }, 120000, {sup.sig.conn.get()})) << "supporter received: " << sup.seen.join(QLatin1Char(' ')).toStdString() << "\n"
                                    << hostLog(root, true).toStdString();
  ASSERT_FALSE(sup.refused);
  // The rights the host grants: control, no files.
  uint64_t channel = 0;
  ASSERT_TRUE(WaitUntil([&] {
    sup.Pump();
    if (sup.allowControl.load() < 0)
      sup.dc->SecureSendPackToPeer(QString::fromStdString(hostId), TPackType::PkT_TXT, QStringLiteral("|RERIGHTS|"),
                                   channel, false, QByteArray(), 3000);
    return sup.allowControl.load() >= 0;
  }, 30000, {sup.sig.conn.get()}));
  EXPECT_EQ(sup.allowControl.load(), 1);
  EXPECT_EQ(sup.allowFiles.load(), 0);
  const QString log = hostLog(root);
  EXPECT_TRUE(log.contains(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize InsertControlAction")));

  // The supporter closes: the host removes the controller and records the end.
  sup.Stop();
  const QString removed = QStringLiteral("[RTCDesktopControlDeleteControl]  InsertControlAction ") + supId;
  ASSERT_TRUE(WaitUntil([&] { return hostLog(root).contains(removed); }, 60000)) << hostLog(root).toStdString();
  // The log line comes just before the row is written: the rows are waited for, not the line.
  auto history = [&] {
    QStringList actions;
    withRootDatabases(root, [&] {
      auto& q = GV_UserDB->qry;
      q.SetSQL(QStringLiteral("SELECT Action_description FROM History_Control WHERE Control_id = :id ORDER BY rowid"));
      q.ParamByName(QStringLiteral("id"), supId);
      for (q.Open(); !q.Eof(); q.Next()) actions << q.Field(0).toString();
      q.Close();
    });
    return actions;
  };
  QStringList actions;
  WaitUntil([&] {
    actions = history();
    return actions.size() >= 2;
  }, 30000);
  host.Kill();
  EXPECT_EQ(actions, (QStringList{QStringLiteral("CONNECT"), QStringLiteral("DISCONNECT")}));
}

}  // namespace
