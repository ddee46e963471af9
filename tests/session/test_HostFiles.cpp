// The host files part alone, with a recording session context: a folder listing answered, file
// words refused by sender and right, deletes that stay where they are named, clipboard files
// asked back only when shared, lists and chunks handed to the file transfer once.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "FakeSessionContext.h"
#include "QXTCHostFiles.h"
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
  void HandleChunkPacket(const QString& idPeer, const QByteArray& Packet) override {
    std::lock_guard l(lock);
    chunks << idPeer + QLatin1Char(':') + QString::number(Packet.size());
  }
  bool WriteFileChunk(const QString&, const QByteArray&, int, QChar, QString&, const QString&) override {
    std::lock_guard l(lock);
    ++directWrites;
    return true;
  }
  void ReceiveFilesList(const QString& idPeer, QChar TypeList, const QString& Device, const QByteArray& Data,
                        bool AllowChanges) override {
    std::lock_guard l(lock);
    lists << idPeer + QLatin1Char(':') + TypeList + QLatin1Char(':') + Device + QLatin1Char(':') +
                 (AllowChanges ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char(':') + QString::fromUtf8(Data);
  }
  QStringList commands, chunks, lists;
  int directWrites = 0;
};

TQXTCWordSender Controller(bool files = true, bool mayControl = true) {
  return {QStringLiteral("C"), true, false, mayControl, files && mayControl};
}
TQXTCWordSender Host() { return {QStringLiteral("H"), false, true, false, false}; }
TQXTCWordSender Stranger() { return {QStringLiteral("U"), false, false, false, false}; }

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
  bool Word(const TQXTCWordSender& From, const QString& Text) {
    const QStringList p = Parts(Text);
    return part->HandleFileWord(From, p.value(1), p, Text, nullptr);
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

TEST_F(HostFiles, FileWordsAreRefusedByDirectionAndRight) {
  Write(top + "/keep.txt");
  struct Case {
    TQXTCWordSender from;
    const char* why;
  };
  const Case cases[] = {
      {Controller(false), "no file sharing"},
      {Controller(true, false), "view only"},
      {Host(), "wrong direction"},
      {Stranger(), "unknown sender"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Word(c.from, "|DFile|" + top + "/keep.txt|")) << c.why;
    EXPECT_TRUE(Logged("refused DFile from " + c.from.Id + ": " + c.why)) << c.why;
  }
  EXPECT_TRUE(QFile::exists(top + "/keep.txt"));
  EXPECT_TRUE(ctx.SentCopy().empty());
}

// The file a controller sends back for this side's clipboard goes with the clipboard's sharing,
// without file sharing; every other offer still needs file sharing.
TEST_F(HostFiles, AClipboardFileOfferNeedsTheClipboardSharedNotFileSharing) {
  const QString clip = "|ReceiveFile|/c/a.txt||1|1000|5|1|0|";
  struct Case {
    const char* name;
    TQXTCWordSender from;
    bool shared;
    QString text;
    bool handed;
  };
  const Case cases[] = {
      {"clipboard file", Controller(false), true, clip, true},
      {"clipboard file, seven fields", Controller(false), true, "|ReceiveFile|/c/a.txt||1|1000|5|1|0", true},
      {"clipboard file with file sharing", Controller(), true, clip, true},
      {"plain file", Controller(false), true, "|ReceiveFile|/c/a.txt|/in|1|1000|5|0|1|", false},
      {"both flags", Controller(false), true, "|ReceiveFile|/c/a.txt|/in|1|1000|5|0|0|", false},
      {"clipboard flag, transfer flag absent", Controller(false), true, "|ReceiveFile|/c/a.txt|", false},
      {"clipboard not shared", Controller(false), false, clip, false},
      {"view only", Controller(true, false), true, clip, false},
      {"from a host", Host(), true, clip, false},
  };
  for (const Case& c : cases) {
    transfer->commands.clear();
    shareClipboard.store(c.shared);
    Word(c.from, c.text);
    EXPECT_EQ(transfer->commands.size(), c.handed ? 1 : 0) << c.name;
  }
  // The JSON form, flags plain.
  const auto json = [&](const char* Text) {
    transfer->commands.clear();
    const auto j = nlohmann::ordered_json::parse(Text);
    part->HandleFileWord(Controller(false), "ReceiveFile", {}, QString::fromLatin1(Text), &j);
    return transfer->commands.size();
  };
  shareClipboard.store(true);
  EXPECT_EQ(json(R"({"Command":"ReceiveFile","Fname":"/c/a.txt","OnFileTransfer":"0","OnClipboard":"1"})"), 1u);
  EXPECT_EQ(json(R"({"Command":"ReceiveFile","Fname":"/c/a.txt","OnFileTransfer":"1","OnClipboard":"1"})"), 0u);
  EXPECT_EQ(json(R"({"Command":"ReceiveFile","Fname":"/c/a.txt","OnClipboard":"1"})"), 0u);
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

TEST_F(HostFiles, AChunkIsHandedToTheFileTransferOnce) {
  const QByteArray payload("chunk");
  const QByteArray chunk = "C" + QByteArray(32, 'A') + QByteArray(9, '0') +
                           QByteArray::number(payload.size()).rightJustified(6, '0') + payload;
  part->ReceiveChunk(Host(), chunk);
  part->ReceiveChunk(Controller(), chunk);
  EXPECT_EQ(transfer->chunks, (QStringList{"H:" + QString::number(chunk.size()), "C:" + QString::number(chunk.size())}));
  EXPECT_EQ(transfer->directWrites, 0);  // the file transfer writes it itself, once
  transfer->chunks.clear();
  part->ReceiveChunk(Stranger(), chunk);
  part->ReceiveChunk(Host(), chunk.chopped(1));  // shorter than its header says
  part->ReceiveChunk(Host(), "C0123");
  EXPECT_TRUE(transfer->chunks.isEmpty());
  EXPECT_TRUE(Logged("refused file chunk from U: unknown sender"));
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
  part->ReceiveChunk(Host(), "C0123");
  part->ReceiveFilesList(Host(), "PC", 'L', "/x\r\n", false);
  QString compression;
  EXPECT_FALSE(part->WriteFileChunk("id", "data", 1, 'C', compression));
  EXPECT_EQ(part->FileTransferStatus("id", 'C'), TQXTCFileTrasnferStatus::FTS_FileError);
}

}  // namespace
