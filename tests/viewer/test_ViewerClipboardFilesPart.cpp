// The viewer's clipboard part and its file-browser part alone, each with a host that stands
// for the viewer around it.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

#include "QXTCViewerClipboard.h"
#include "QXTCViewerFiles.h"
#include "ViewerFakes.h"

namespace {

// Keeps texts sent the secured way apart from plain ones, so a test can tell which route a command
// took. Only the log lines are locked, because one test makes the clipboard part log from a second
// thread.
class FakeClipboardHost final : public IViewerClipboardHost {
 public:
  void WriteLog(const QString& text, bool, bool) override {
    std::lock_guard l(Lock);
    Lines << text;
  }
  std::shared_ptr<IPeer> Peer() override { return ThePeer; }
  std::shared_ptr<IDesktopControl> DesktopControl() override { return Dc; }
  bool SecureSendText(const QString& Text, const QString&) override {
    Secure.push_back(Text);
    return true;
  }
  bool SendPeerText(const QString& Text) override {
    Plain.push_back(Text);
    return true;
  }
  bool OnlyViewing() override { return ViewOnly; }
  void MarkRunningAutoUpdate() override { ++Marked; }

  QStringList TakeLines() {
    std::lock_guard l(Lock);
    return std::exchange(Lines, {});
  }

  std::shared_ptr<FakePeer> ThePeer = std::make_shared<FakePeer>();
  std::shared_ptr<FakeDesktopControl> Dc = std::make_shared<FakeDesktopControl>();
  std::vector<QString> Secure, Plain;
  bool ViewOnly = false;
  int Marked = 0;
  std::mutex Lock;
  QStringList Lines;
};

class ClipboardPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host = std::make_unique<FakeClipboardHost>();
    // The pointer is taken before the move, since the clipboard part then owns the host. It stays
    // usable as long as C lives.
    Host = host.get();
    C = std::make_unique<TViewerClipboard>(std::move(host));
  }
  FakeClipboardHost* Host = nullptr;
  std::unique_ptr<TViewerClipboard> C;
};

// Lets a test switch view-only mode and the connection by hand; both start out permitting a drop.
class FakeFilesHost final : public IViewerFilesHost {
 public:
  void WriteLog(const QString& text, bool, bool) override { Lines << text; }
  bool OnlyViewing() override { return ViewOnly; }
  bool IsPeerConnected() override { return PeerConnected; }
  bool ViewOnly = false, PeerConnected = true;
  QStringList Lines;
};

}  // namespace

// ---- clipboard -----------------------------------------------------------------------------

TEST_F(ClipboardPartTest, FilesGoAsClipboardFilesWithFoldersMarked) {
  QTemporaryDir dir;
  const QStringList files{dir.path(), dir.path() + QStringLiteral("/a.txt")};
  // Each path ends with a zero character, one more closes the list, and a folder has a dot in
  // front. For a folder /tmp/d this is "./tmp/d", zero, "/tmp/d/a.txt", zero, zero. The text file
  // isn't created and goes unmarked.
  const QByteArray expected =
      (QStringLiteral(".") + dir.path() + QChar(0) + dir.path() + QStringLiteral("/a.txt") + QChar(0) + QChar(0))
          .toUtf8();
  // Without the peer or the session engine nothing goes.
  struct Row {
    bool Peer, Engine;
  };
  // The row with both present has to come last, because the checks after the loop read the engine
  // it leaves in the host.
  for (const Row r : {Row{false, true}, Row{true, false}, Row{true, true}}) {
    // Fresh fakes for each row, so the pack count starts at zero and a send can't be mistaken for
    // one from an earlier row.
    auto peer = std::make_shared<FakePeer>(QStringLiteral("P1"));
    auto dc = std::make_shared<FakeDesktopControl>();
    Host->ThePeer = r.Peer ? peer : nullptr;
    Host->Dc = r.Engine ? dc : nullptr;
    C->SendClipBoard(files);
    ASSERT_EQ(dc->Packs.size(), (r.Peer && r.Engine) ? 1u : 0u) << r.Peer << r.Engine;
  }
  ASSERT_EQ(Host->Dc->Packs.size(), 1u);
  EXPECT_EQ(Host->Dc->Packs[0].Peer, QStringLiteral("P1"));
  EXPECT_EQ(Host->Dc->Packs[0].Type, TPackType::PkT_ClipFile);
  EXPECT_EQ(Host->Dc->Packs[0].Data, expected);
}

TEST_F(ClipboardPartTest, TheLocalClipboardGoesAsTextOrAsLocalFiles) {
  // Two letters outside ASCII make the encoding visible: four characters become six bytes in
  // UTF-8.
  QGuiApplication::clipboard()->setText(QStringLiteral("gr\u00fc\u00df"));
  // Some platforms don't give back what was set, and then the rest of the test has nothing to
  // read.
  if (QGuiApplication::clipboard()->text().isEmpty()) GTEST_SKIP() << "no clipboard on this platform";
  C->SendClipBoard();
  ASSERT_EQ(Host->Dc->Packs.size(), 1u);
  EXPECT_EQ(Host->Dc->Packs[0].Type, TPackType::PkT_CLipTXT);
  EXPECT_EQ(Host->Dc->Packs[0].Data, QStringLiteral("gr\u00fc\u00df").toUtf8());
  // Off the main thread the clipboard is not read.
  Host->TakeLines();
  // The join comes before the checks, so the pack list is read only after the other thread has
  // finished. The count must still be one, from the send on the main thread.
  std::thread([&] { C->SendClipBoard(); }).join();
  EXPECT_EQ(Host->Dc->Packs.size(), 1u);
  EXPECT_EQ(Host->TakeLines(), QStringList{QStringLiteral("[TQXTCWinViewer.SendClipBoard] EX not on the main thread")});
  // Files: local ones only, folders marked.
  QTemporaryDir dir;
  // Created without a parent and not deleted here: the clipboard takes ownership in setMimeData.
  auto* data = new QMimeData;
  // The web address in the middle must drop out, leaving the marked folder and the file as the
  // second pack.
  data->setUrls({QUrl::fromLocalFile(dir.path()), QUrl(QStringLiteral("https://example.invalid/x")),
                 QUrl::fromLocalFile(dir.path() + QStringLiteral("/b.txt"))});
  QGuiApplication::clipboard()->setMimeData(data);
  C->SendClipBoard();
  ASSERT_EQ(Host->Dc->Packs.size(), 2u);
  EXPECT_EQ(Host->Dc->Packs[1].Type, TPackType::PkT_ClipFile);
  EXPECT_EQ(Host->Dc->Packs[1].Data, (QStringLiteral(".") + dir.path() + QChar(0) + dir.path() +
                                      QStringLiteral("/b.txt") + QChar(0) + QChar(0))
                                         .toUtf8());
  // The clipboard is shared by the whole process, so later tests shouldn't find these files in it.
  QGuiApplication::clipboard()->clear();
}

TEST_F(ClipboardPartTest, CommandsForTheHostsClipboard) {
  // The three calls together give two secured texts in this order, one plain text and one
  // auto-update mark.
  C->GetClipBoard();
  C->SendReadClipbrdSignal();
  C->SendDoPaste();
  EXPECT_EQ(Host->Secure, (std::vector<QString>{QStringLiteral("|GetClip|"), QStringLiteral("|RECBR|")}));
  EXPECT_EQ(Host->Marked, 1);
  EXPECT_EQ(Host->Plain, std::vector<QString>{QStringLiteral("|DOSPEPASTE|")});
  // View only: no paste. Without a peer: neither the read nor the paste.
  Host->ViewOnly = true;
  C->SendDoPaste();
  // View-only is lifted before the peer is taken away, so each refusal has a single cause. The old
  // counts must then still stand.
  Host->ViewOnly = false;
  Host->ThePeer = nullptr;
  C->SendReadClipbrdSignal();
  C->SendDoPaste();
  EXPECT_EQ(Host->Secure.size(), 2u);
  EXPECT_EQ(Host->Marked, 1);
  EXPECT_EQ(Host->Plain.size(), 1u);
}

// ---- file browser --------------------------------------------------------------------------

TEST(FilesPart, ListsGoToTheAttachedBrowser) {
  auto host = std::make_unique<FakeFilesHost>();
  TViewerFiles files(std::move(host));
  // The first entry is the folder and the rest are its contents: "/home", "a", "b" reaches the
  // browser as the folder "/home" with two names.
  files.SetFileList({QStringLiteral("/home"), QStringLiteral("a")});
  EXPECT_TRUE(files.GetFileList().isEmpty());  // no browser: not kept
  auto fb = std::make_shared<FakeFileBrowser>();
  files.SetFileExplorer(fb);
  files.SetFileList({QStringLiteral("/home"), QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_EQ(fb->LastFolder, QStringLiteral("/home"));
  EXPECT_EQ(fb->LastList, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(files.GetFileList(), fb->LastList);
  // An empty list has no first entry to use as the folder; the browser gets an empty folder name
  // and the kept list is cleared.
  files.SetFileList({});
  EXPECT_EQ(fb->LastFolder, QString());
  EXPECT_TRUE(files.GetFileList().isEmpty());
  // Single and grouped removals end up in one list, which also shows that their order is kept.
  files.RemovedFile(QStringLiteral("a"));
  files.RemovedFiles({QStringLiteral("b"), QStringLiteral("c")});
  files.AddDirectoryToFileBrowser(QStringLiteral("d"));
  EXPECT_EQ(fb->Removed, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
  EXPECT_EQ(fb->Dirs, QStringList{QStringLiteral("d")});
  // Detached, the answers go nowhere.
  files.SetFileExplorer(nullptr);
  files.RemovedFile(QStringLiteral("e"));
  // The test's own shared_ptr keeps the browser alive after it is detached, so it can be seen that
  // "e" did not arrive as a fourth removal.
  EXPECT_EQ(fb->Removed.size(), 3);
}

TEST(FilesPart, ADropPathReachesTheTrapOnlyWithControlOfAConnectedPeer) {
  auto host = std::make_unique<FakeFilesHost>();
  // Taken before the move so that the loop can still change the host, which the files part owns
  // from then on.
  FakeFilesHost* h = host.get();
  TViewerFiles files(std::move(host));
  struct Row {
    bool ViewOnly, Connected, Trapped;
  };
  // View-only mode and a missing connection each block the drop alone; only the last row has
  // neither obstacle.
  for (const Row r : {Row{true, true, false}, Row{false, false, false}, Row{false, true, true}}) {
    h->ViewOnly = r.ViewOnly;
    h->PeerConnected = r.Connected;
    h->Lines.clear();
    QString trapped;
    // Set anew on each turn because it captures that turn's local string; a path sent after the
    // loop would write to a string that is gone.
    files.OnMouseTrap = [&](const QString& p) { trapped = p; };
    files.SendPathToForm(QStringLiteral("/tmp/x"));
    EXPECT_EQ(trapped == QStringLiteral("/tmp/x"), r.Trapped) << r.ViewOnly << r.Connected;
    EXPECT_EQ(h->Lines.size(), r.Trapped ? 1 : 0);
  }
  // Lines is cleared at the start of each turn, so this check relies on the row that lets the path
  // through being the last.
  EXPECT_EQ(h->Lines, QStringList{QStringLiteral("[TQXTCWinViewer.SendPathToForm] DRAGDROP 5 - path: /tmp/x")});
}
