// Two processes over 127.0.0.1 through the real engine library, each a files_peer with its
// component, file transfer and X display: a host and its controller with file sharing. The
// controller browses a host folder, makes "New", "New1" and "New2", renames one, deletes a
// tree holding a link to a folder outside it (which survives), sends a three-level tree and
// fetches it back; both copies come out byte-identical with the same structure.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <map>

#include <unistd.h>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "SessionTestSupport.h"
#include "TempRoot.h"

namespace {

using corvane::test::hex;
using corvane::test::PeerProcess;

void Write(const QString& path, const QByteArray& data) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Relative path -> contents ("<dir>" for folders) of everything below Root.
std::map<QString, QByteArray> Tree(const QString& Root) {
  std::map<QString, QByteArray> out;
  QDirIterator it(Root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const QString rel = QDir(Root).relativeFilePath(p);
    if (QFileInfo(p).isDir()) {
      out[rel] = "<dir>";
    } else {
      QFile f(p);
      out[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
  }
  return out;
}

// The names with their sizes, for a readable failure.
std::vector<std::string> Names(const std::map<QString, QByteArray>& Tree) {
  std::vector<std::string> out;
  for (const auto& [name, data] : Tree) out.push_back(name.toStdString() + " " + std::to_string(data.size()));
  return out;
}

QByteArray Pattern(int size, int seed) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
  return b;
}

class FilesTwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    top = QDir(root.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(top + "/host/tmp") && QDir().mkpath(top + "/ctrl/tmp"));
    ASSERT_TRUE(host.start(FILES_PEER, ENGINE_PATH));
    ASSERT_TRUE(control.start(FILES_PEER, ENGINE_PATH));
    host.send("TEMP " + hex(top + "/host/tmp"));
    control.send("TEMP " + hex(top + "/ctrl/tmp"));
    std::string line;
    control.send("JOIN 111111111");
    ASSERT_TRUE(control.waitLine("PEER", line, 60000));
    host.send("HOST 222222222");
    ASSERT_TRUE(host.waitLine("PEER", line, 60000));
  }
  void TearDown() override {
    host.send("QUIT");
    control.send("QUIT");
    EXPECT_TRUE(control.stop(30000));
    EXPECT_TRUE(host.stop(30000));
  }
  // Sends Command to the controller until Condition holds (the channels may still be opening).
  bool untilTrue(const std::string& Command, const std::function<bool()>& Condition, int Seconds = 60) {
    std::string line;
    return session_test::WaitFor(
        [&] {
          if (!Command.empty()) {
            control.send(Command);
            control.waitLine("DONE", line, 10000);
          }
          return session_test::WaitFor(Condition, 3);
        },
        Seconds);
  }
  QString ask(PeerProcess& p, const std::string& q, const std::string& prefix) {
    std::string line;
    p.send(q);
    if (!p.waitLine(prefix, line, 10000)) return QString();
    return QString::fromUtf8(corvane::test::unhex(line.size() > prefix.size() + 1 ? line.substr(prefix.size() + 1) : ""));
  }
  bool idle(PeerProcess& p) {
    std::string line;
    p.send("IDLE?");
    return p.waitLine("IDLE", line, 10000) && line.rfind("IDLE 1", 0) == 0;
  }

  corvane::test::TempRoot root;
  QString top;
  PeerProcess host{[this](const std::string& l) { control.send(l); }};
  PeerProcess control{[this](const std::string& l) { host.send(l); }};
};

TEST_F(FilesTwoProcesses, BrowseChangeSendAndFetchBack) {
  const QString browse = top + "/host/browse";
  Write(browse + "/a.txt", "hello");
  ASSERT_TRUE(QDir().mkpath(browse + "/sub"));

  // The listing reaches the controller's browser, the folder first.
  ASSERT_TRUE(untilTrue("LIST " + hex(browse), [&] {
    const QStringList lines = ask(control, "FILES?", "FILES").split('\n');
    return lines.value(0) == browse && lines.filter(QRegularExpression("^F\\|a\\.txt\\|\\d{14}\\|32\\|5$")).size() == 1 &&
           lines.filter(QRegularExpression("^F\\|sub\\|\\d{14}\\|16\\|0$")).size() == 1;
  }));

  // New, New1, New2.
  for (const char* name : {"New", "New1", "New2"}) {
    const std::string cmd = "MKDIR " + hex(browse + "/New");
    std::string line;
    control.send(cmd);
    ASSERT_TRUE(control.waitLine("DONE", line, 10000));
    ASSERT_TRUE(session_test::WaitFor([&] { return QDir(browse + "/" + name).exists(); }, 30)) << name;
  }
  EXPECT_TRUE(session_test::WaitFor(
      [&] { return ask(control, "CALLS?", "CALLS").contains("AddDirectory " + browse + "/New2\n"); }, 30));

  // Rename.
  std::string line;
  control.send("RENAME " + hex(browse + "/New2") + " " + hex(browse + "/Renamed"));
  ASSERT_TRUE(control.waitLine("DONE", line, 10000));
  EXPECT_TRUE(session_test::WaitFor([&] { return QDir(browse + "/Renamed").exists() && !QDir(browse + "/New2").exists(); }, 30));

  // A tree with a link to a folder outside it goes; the outside folder stays.
  const QString outside = top + "/host/outside";
  Write(outside + "/keep.txt", "keep");
  Write(browse + "/tree/deep/x.txt", "x");
  ASSERT_EQ(::symlink(outside.toUtf8().constData(), (browse + "/tree/deep/link").toUtf8().constData()), 0);
  control.send("DELETE " + hex("." + browse + "/tree"));
  ASSERT_TRUE(control.waitLine("DONE", line, 10000));
  EXPECT_TRUE(session_test::WaitFor([&] { return !QFileInfo::exists(browse + "/tree"); }, 30));
  EXPECT_TRUE(session_test::WaitFor(
      [&] { return ask(control, "CALLS?", "CALLS").contains("RemovedFile " + browse + "/tree\n"); }, 30));
  EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));

  // A three-level tree goes to the host and comes back.
  const QString src = top + "/ctrl/src";
  Write(src + "/top.bin", Pattern(150000, 1));
  Write(src + "/one/mid.txt", "mid");
  Write(src + "/one/two/deep.bin", Pattern(70001, 2));
  Write(src + "/one/two/empty.txt", "");
  Write(src + "/other/two/same-name.txt", "other");
  Write(src + "/one/same-name.txt", "one");
  const auto expected = Tree(src);
  control.send("SEND " + hex(src) + " " + hex(top + "/host/recv"));
  ASSERT_TRUE(control.waitLine("DONE", line, 10000));
  EXPECT_TRUE(session_test::WaitFor([&] { return Tree(top + "/host/recv/src") == expected && idle(control); }, 120));
  EXPECT_EQ(Names(Tree(top + "/host/recv/src")), Names(expected));

  control.send("FETCH " + hex(top + "/host/recv/src") + " " + hex(top + "/ctrl/back"));
  ASSERT_TRUE(control.waitLine("DONE", line, 10000));
  EXPECT_TRUE(session_test::WaitFor([&] { return Tree(top + "/ctrl/back/src") == expected && idle(control); }, 120));
  EXPECT_EQ(Names(Tree(top + "/ctrl/back/src")), Names(expected));
}

}  // namespace
