// The host files part alone, with a recording session context: a folder listing answered,
// deletes that stay where they are named, clipboard files asked back only when shared, a host's
// requests refused by their own checks, lists handed to the file transfer once. (Who may send a
// file word is its row's: test_ProtocolJson.cpp.)

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "FakeSessionContext.h"
#include "QXTCHostFiles.h"
#include "QXTCProtocolWords.h"
#include "RecordingFileTransfer.h"

namespace {

// Records what reaches the file transfer from the peer.
class PeerInputTransfer final : public session_test::RecordingFileTransfer {
 public:
  bool HandlePeerCommand(const QString& idPeer, const QString& Text) override {
    std::lock_guard l(lock);
    commands << idPeer + QLatin1Char(':') + Text;
    return true;
  }
  void ReceiveFilesList(const QString& idPeer, QChar TypeList, const QString& Device, const QByteArray& Data,
                        bool AllowChanges) override {
    std::lock_guard l(lock);
    lists << idPeer + QLatin1Char(':') + TypeList + QLatin1Char(':') + Device + QLatin1Char(':') +
                 (AllowChanges ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char(':') + QString::fromUtf8(Data);
  }
  QStringList commands, lists;
};

TQXTCWordSender Controller(bool files = true, bool mayControl = true) {
  return {QStringLiteral("C"), true, false, mayControl, files && mayControl};
}
TQXTCWordSender Host() { return {QStringLiteral("H"), false, true, false, false}; }

QStringList Parts(const QString& Text) { return Text.split(QLatin1Char('|')); }

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    top = QDir(dir.path()).canonicalPath();
    TQXTCHostFiles::TLinks links;
    links.FileTransfer = [this] { return transfer; };
    links.ShareClipboard = [this] { return shareClipboard.load(); };
    part = std::make_unique<TQXTCHostFiles>(ctx, std::move(links), stop);
  }
  // A pipe word as the dispatcher hands it over once its row admitted the sender: to the part's
  // handler of the row; false when the part's own checks refused it.
  bool Word(const TQXTCWordSender& From, const QString& Text) {
    const QStringList p = Parts(Text);
    const TWordRule* rule = FindWordRule(p);
    if (rule && rule->Command != TFileCommand::None) return part->HandleTransferWord(From, p.value(1), p, Text, nullptr);
    part->HandleBrowseWord(From.Id, p.value(1), p, Text, nullptr);
    return true;
  }
  void Write(const QString& Path) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  bool Logged(const QString& Line) {
    for (const QString& l : ctx.LogCopy())
      if (l.contains(Line)) return true;
    return false;
  }

  QTemporaryDir dir;
  QString top;
  session_test::FakeSessionContext ctx;
  std::shared_ptr<PeerInputTransfer> transfer = std::make_shared<PeerInputTransfer>();
  std::atomic<bool> shareClipboard{true};
  std::atomic<bool> stop{false};
  std::unique_ptr<TQXTCHostFiles> part;
};

TEST_F(HostFiles, AFolderListingIsAnsweredAsAListPacket) {
  Write(top + "/report.txt");
  ASSERT_TRUE(QDir(top).mkdir("sub"));
  Word(Controller(), "|GListFile|" + top + "|");
  const auto sent = ctx.SentCopy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Peer, "C");
  EXPECT_EQ(sent[0].Type, TPackType::PkT_FileList);
  EXPECT_TRUE(sent[0].Data.startsWith("2L"));
  EXPECT_TRUE(sent[0].Data.contains("report.txt")) << sent[0].Data.toStdString();
  EXPECT_TRUE(sent[0].Data.contains("sub"));
  EXPECT_TRUE(sent[0].Data.endsWith("\r\n"));

  // The older form, asked with its own word.
  Word(Controller(), "|GListFileOO|" + top + "|");
  ASSERT_EQ(ctx.SentCopy().size(), 2u);
  EXPECT_TRUE(ctx.SentCopy()[1].Data.startsWith("7L"));
}

TEST_F(HostFiles, AListNotTakenIsGivenUpWhenThePeerHasGone) {
  ctx.SendResult = false;  // and the fake hands out no peer
  EXPECT_FALSE(part->SendFilesListToPeer("C", {"/a|1|/in"}, 'S'));
  EXPECT_EQ(ctx.SentCopy().size(), 1u);
  // A session that stops sends nothing more.
  stop.store(true);
  ctx.SendResult = true;
  EXPECT_FALSE(part->SendFilesListToPeer("C", {"/a|1|/in"}, 'S'));
  EXPECT_EQ(ctx.SentCopy().size(), 1u);
}

TEST_F(HostFiles, ADeleteActsOnlyOnThePlainNamesItCarries) {
  ASSERT_TRUE(QDir(top).mkpath("shared/inner"));
  Write(top + "/shared/a.txt");
  Write(top + "/outside.txt");
  // A name that climbs out of the folder it names is not followed; the plain one goes.
  Word(Controller(), "|DFile|" + top + "/shared/inner/../../outside.txt<" + top + "/shared/a.txt|");
  EXPECT_TRUE(QFile::exists(top + "/outside.txt"));
  EXPECT_FALSE(QFile::exists(top + "/shared/a.txt"));
  bool answered = false;
  for (const auto& s : ctx.SentCopy())
    if (s.Type == TPackType::PkT_TXT && s.Text == "|FsDeleted|" + top + "/shared/a.txt<|") answered = true;
  EXPECT_TRUE(answered);
}

// Names that cannot go get no answer at all; what went is answered as always, and nothing else,
// whether the delete came as a word or through the component's own call.
TEST_F(HostFiles, ANameThatCannotBeDeletedIsNotAnswered) {
  struct Case {
    const char* name;
    QString list;
    QStringList answers;
  } const cases[] = {
      {"missing file", top + "/missing.txt", {}},
      {"missing folder", "." + top + "/nofolder", {}},
      {"one goes, two cannot",
       top + "/missing.txt<" + top + "/gone.txt<." + top + "/nofolder",
       {"|FsDeleted|" + top + "/gone.txt<|"}},
  };
  const std::function<void(const QString&)> entries[] = {
      [&](const QString& list) { Word(Controller(), "|DFile|" + list + "|"); },
      [&](const QString& list) { part->DeleteFiles("C", list); },
  };
  for (const auto& remove : entries) {
    for (const Case& c : cases) {
      Write(top + "/gone.txt");
      const auto before = ctx.SentCopy().size();
      remove(c.list);
      QStringList answers;
      const auto sent = ctx.SentCopy();
      for (auto i = before; i < sent.size(); ++i)
        answers << (sent[i].Type == TPackType::PkT_TXT ? sent[i].Text : "packet " + QString::fromUtf8(sent[i].Data));
      EXPECT_EQ(answers, c.answers) << c.name;
    }
  }
}

TEST_F(HostFiles, AClipboardFileIsGivenBackOnlyWhenThisSideSharedIt) {
  ASSERT_TRUE(QDir(top).mkpath("folder"));
  Write(top + "/shared.txt");
  Write(top + "/other.txt");
  Write(top + "/folder/in.txt");
  ASSERT_TRUE(QFile::link(top + "/other.txt", top + "/folder/out"));
  // Names, each ended by a NUL, then one more; a folder's name has a "." before it.
  part->RememberSharedClipboardFiles("H", (top + "/shared.txt").toUtf8() + '\0' + ("." + top + "/folder").toUtf8() +
                                              '\0' + '\0');
  struct Case {
    QString name;
    bool given;
  };
  const Case cases[] = {
      {top + "/shared.txt", true},
      {top + "/folder/in.txt", true},
      {top + "/other.txt", false},
      {top + "/folder/../other.txt", false},
      {top + "/folder/out", false},  // a link that leads out of the shared folder
  };
  for (const Case& c : cases) {
    transfer->commands.clear();
    Word(Host(), "|RCPFILE|" + c.name + "|");
    EXPECT_EQ(transfer->commands.size(), c.given ? 1 : 0) << c.name.toStdString();
  }
  EXPECT_TRUE(Logged("refused RCPFILE from H: not a shared clipboard file"));
  // Another host was shared nothing.
  transfer->commands.clear();
  Word({QStringLiteral("H2"), false, true, false, false}, "|RCPFILE|" + top + "/shared.txt|");
  EXPECT_TRUE(transfer->commands.isEmpty());
  // Nothing is given back while the clipboard is not shared.
  shareClipboard.store(false);
  Word(Host(), "|RCPFILE|" + top + "/shared.txt|");
  EXPECT_TRUE(transfer->commands.isEmpty());
  EXPECT_TRUE(Logged("refused RCPFILE from H: clipboard not shared"));
}

TEST_F(HostFiles, AHostFetchesOnlyWhatThisSideOffered) {
  Word(Host(), "|SendMeFile|H|/x|");
  Word(Host(), "|SendMeFile|C|/etc/passwd|");
  EXPECT_EQ(transfer->commands, QStringList{"H:|SendMeFile|H|/x|"});
  EXPECT_TRUE(Logged("refused SendMeFile from H: wrong direction"));
}

TEST_F(HostFiles, ListsGoToTheFileTransferOnlyInTheirDirection) {
  part->ReceiveFilesList(Host(), "PC", 'L', "/x\r\n", false);
  part->ReceiveFilesList(Host(), "MAC", 'S', "a|1|/in", true);
  part->ReceiveFilesList(Host(), "LNX", 'D', "/y", true);
  part->ReceiveFilesList(Controller(), "PC", 'R', "/z\r\n", false);
  part->ReceiveFilesList(Controller(), "PC", 'L', "/x\r\n", false);
  part->ReceiveFilesList(Controller(false), "PC", 'R', "/z\r\n", false);
  part->ReceiveFilesList(Host(), "PC", 'R', "/z\r\n", false);
  part->ReceiveFilesList(Host(), "PC", 'Q', "/z\r\n", false);
  EXPECT_EQ(transfer->lists, (QStringList{"H:L:PC:0:/x\r\n", "H:S:MAC:0:a|1|/in", "H:D:LNX:0:/y", "C:R:PC:1:/z\r\n"}));
  EXPECT_TRUE(Logged("refused file list L from C: wrong direction"));
  EXPECT_TRUE(Logged("refused file list R from C: no file sharing"));
  EXPECT_TRUE(Logged("refused file list R from H: wrong direction"));
  EXPECT_TRUE(Logged("refused file list Q from H: unknown list"));
}

TEST_F(HostFiles, WithoutAFileTransferNothingIsHandedOn) {
  transfer.reset();
  Word(Host(), "|SendMeFile|H|/x|");
  EXPECT_TRUE(Logged("SendMeFile without file transfer"));
  part->ReceiveFilesList(Host(), "PC", 'L', "/x\r\n", false);
  QString compression;
  EXPECT_FALSE(part->WriteFileChunk("id", "data", 1, 'C', compression));
  EXPECT_EQ(part->FileTransferStatus("id", 'C'), TQXTCFileTrasnferStatus::FTS_FileError);
}

}  // namespace
