// Files in the session on the in-process fake engine library: who may send each file word
// and list packet, the host's answers to delete, make-folder and rename (with the failures
// answered), the list packets' bytes, the answers at the controller and what reaches the file
// transfer.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <thread>

#include "ProtocolFixture.h"
#include "QXTCFileTransfer.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCProtocolJson.h"
#include "QXTCUtils.h"

namespace {

using session_test::Values;
using session_test::WaitFor;

// Records what the session hands to the file transfer.
class RecordingTransfer final : public IFileTransfer {
 public:
  // Guards the four vectors: the session may call in from its own threads while the test reads
  // them.
  std::mutex lock;
  std::vector<std::string> commands, chunks, lists, confirms;
  // Hands over what was recorded and leaves the vector empty, so each check sees only what arrived
  // since the previous take. Asserting on a take also clears the way for the next step.
  std::vector<std::string> take(std::vector<std::string>& v) {
    std::lock_guard l(lock);
    return std::exchange(v, {});
  }

  // Returning true reports the word as handled. The text is kept whole, so tests can tell that
  // nothing was cut or rewritten on the way.
  bool HandlePeerCommand(const QString& idPeer, const QString& Text) override {
    std::lock_guard l(lock);
    commands.push_back((idPeer + ":" + Text).toStdString());
    return true;
  }
  // Only the length is kept, header included: a 60000-byte chunk behind a 48-byte header is
  // recorded as 60048.
  void HandleChunkPacket(const QString& idPeer, const QByteArray& Packet, TChunkThread) override {
    std::lock_guard l(lock);
    chunks.push_back(idPeer.toStdString() + ":" + std::to_string(Packet.size()));
  }
  bool ConfirmChunkGroup(const QString& idPeer, const QString& idFile, int Chunk, QChar CallerType,
                         bool Json) override {
    std::lock_guard l(lock);
    confirms.push_back((idPeer + ":" + idFile + ":" + QString::number(Chunk) + ":" + CallerType + ":" +
                        (Json ? "json" : "pipe"))
                           .toStdString());
    return true;
  }
  // Recorded as peer, list letter, device, rights and data, for example "F:R:PC:1:" followed by
  // the entries. The 1 or 0 is the session's decision whether this list may change files here.
  void ReceiveFilesList(const QString& idPeer, QChar TypeList, const QString& Device, const QByteArray& Data,
                        bool AllowChanges) override {
    std::lock_guard l(lock);
    lists.push_back((idPeer + ":" + TypeList + ":" + Device + ":" + (AllowChanges ? "1" : "0") + ":").toStdString() +
                    Data.toStdString());
  }

  // From here on the overrides only complete the interface. They record nothing, so a test that
  // needs real transfers must install the real class.
  void PrepareToTransferLocalFiles(const std::vector<QString>&, const QString&, const QString&, const QString&, const QString&, bool, bool, int) override {}
  void PrepareToRequestRemoteFiles(const std::vector<QString>&, const QString&, const QString&, const QString&, bool, bool, int) override {}
  void StartThreadPrepareToTransferLocalFiles(const QStringList&, const QString&, const QString&, const QString&, const QString&, bool, bool) override {}
  void StartThreadPrepareToTransferLocalFiles(const std::vector<QString>&, const QString&, const QString&, const QString&, const QString&, bool, bool) override {}
  void StartThreadPrepareToRequestRemoteFiles(const QStringList&, const QString&, const QString&, const QString&, bool, bool) override {}
  void StopTransferFile(const QString&, QChar, QChar) override {}
  std::int64_t GetTotalByteToReceive() override { return 0; }
  std::int64_t GetTotalByteToSend() override { return 0; }
  int GetTotalFileToSend() override { return 0; }
  int GetTotalFileToReceive() override { return 0; }
  void StopSendingAllFiles() override {}
  void ResetNumFileInQueue() override {}
  std::shared_ptr<IFileControl> TryGetFileInfo(QChar, const QString&) override { return nullptr; }
  std::shared_ptr<IFileControl> RemoveFileInfo(QChar, const QString&) override { return nullptr; }
  void WriteLog(const QString&, bool) override {}
  int GetnumFileInQueue() override { return 0; }
  bool GetDebugOn() override { return false; }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return nullptr; }
  void DeleteFileFromList(const QString&, TQXTCFileTrasnferStatus, QChar, QChar) override {}
  void FinalizeFile(const std::shared_ptr<IFileControl>&, QChar) override {}
  void SyncOnSendBytes(const QString&, std::int64_t, std::int64_t, std::int64_t, bool, bool, bool) override {}
};

// By default the peer may share files and is not limited to viewing; each argument takes away one
// of the two rights the senders are checked for.
TPeerValues WithFiles(bool files = true, bool viewOnly = false) {
  TPeerValues v = Values();
  v.ShareFiles = files;
  v.AllowOnlyWieving = viewOnly;
  return v;
}

void Write(const QString& path, const QByteArray& data = "x") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

class Files : public session_test::ProtocolFixture {
 protected:
  // The base runs first because it provides the session object used below. The recorder is
  // installed before any peer is added, so no file word can miss it.
  void SetUp() override {
    ProtocolFixture::SetUp();
    dc->SetDebugOn(true);
    transfer = std::make_shared<RecordingTransfer>();
    dc->SetFileTransfer(transfer);
    // Answers are compared as text with paths built from top, so links in the temporary folder's
    // own path are resolved first.
    top = QDir(dir.path()).canonicalPath();
  }
  // Sent since the last call: texts (tag "0") and file-list packets (tags "2" and "7").
  std::vector<std::string> takeSent(bool lists) {
    std::vector<std::string> out;
    const auto all = fake_engine::SentMessages();
    // Reading starts at the mark set by markSent and does not move it. Two calls without a new
    // mark in between see the same messages, which lets a test look at the texts and then at the
    // lists of one step.
    for (std::size_t i = seen; i < all.size(); ++i) {
      const std::string& b = all[i].bytes;
      if (b.empty()) continue;
      // A text loses its tag so it can be compared with the bare word; a list packet keeps its
      // tag, because the tag tells the two list forms apart.
      if (!lists && b[0] == '0') out.push_back(b.substr(1));
      if (lists && (b[0] == '2' || b[0] == '7')) out.push_back(b);
    }
    return out;
  }
  // Call this before the step under test, or messages of earlier steps count as its answers.
  void markSent() { seen = fake_engine::SentMessages().size(); }
  // Hands Data to the client's receiver of Tag as a message of the peer (what follows the tag).
  void receiveTagged(const TPeerRef& Peer, char Tag, const QByteArray& Data) {
    // The handler is looked up by tag and given only the bytes after it, so Data must start with
    // the list letter and not with the tag.
    const auto receiver = client->Receiver(std::uint8_t(Tag));
    ASSERT_TRUE(receiver) << Tag;
    (*receiver)(std::dynamic_pointer_cast<TPeer>(Peer), Data);
  }
  // Looks for one exact text among those since the mark and ignores the others.
  bool sentText(const std::string& text) {
    for (const auto& s : takeSent(false))
      if (s == text) return true;
    return false;
  }

  QTemporaryDir dir;
  QString top;
  std::shared_ptr<RecordingTransfer> transfer;
  std::size_t seen = 0;
};

// Runs every word of the table from every sender. The word must either take effect or leave no
// trace except a log line giving word, sender and reason.
TEST_F(Files, EveryFileWordAndDeleteListChecksSenderDirectionAndRights) {
  // The second argument is true for a controller of this side and false for a host it controls;
  // the rights and the direction checks depend on it.
  const auto full = addPeerOffMain("F", true, WithFiles());
  const auto view = addPeerOffMain("V", true, WithFiles(true, true));
  const auto noFiles = addPeerOffMain("N", true, WithFiles(false));
  const auto unregistered = addPeerOffMain("U", true, WithFiles());
  // The peer object stays alive in the test but is no longer registered, so its messages come from
  // a sender the session does not know.
  dc->GetControls().RemoveById("U");
  const auto host = addPeerOffMain("H", false, WithFiles());
  ASSERT_TRUE(full && view && noFiles && unregistered && host);

  struct TSender {
    TPeerRef peer;
    const char* id;
    const char* why;  // nullptr: the word acts
  };
  const TSender senders[] = {{full, "F", nullptr},
                             {view, "V", "view only"},
                             {noFiles, "N", "no file sharing"},
                             {unregistered, "U", "unknown sender"},
                             {host, "H", "wrong direction"}};
  const QString d = top + "/w";
  // acted both tests for the effect and undoes it, by removing the new folder or file or by
  // emptying the recorder. That gives the next sender the same starting point, so acted must not
  // be called twice for one send.
  struct TWord {
    const char* word;
    std::function<void(const TPeerRef&)> send;
    std::function<bool()> acted;
    bool hostActs = false;  // a transfer word: a host may start it as well
  };
  const TWord words[] = {
      {"MkDir", [&](const TPeerRef& p) { receive(p, "|MkDir|" + d + "/New|"); },
       [&] { return QDir(d + "/New").exists() && QDir(d + "/New").removeRecursively(); }},
      {"GListFile", [&](const TPeerRef& p) { receive(p, "|GListFile|" + d + "|"); },
       [&] { return !takeSent(true).empty(); }},
      {"GListFileOO", [&](const TPeerRef& p) { receive(p, "|GListFileOO|" + d + "|"); },
       [&] { return !takeSent(true).empty(); }},
      {"SendMeDir", [&](const TPeerRef& p) { receive(p, "|SendMeDir|" + d + "|/in|"); },
       [&] { return !takeSent(true).empty(); }},
      {"RFile",
       [&](const TPeerRef& p) {
         // Written anew for each sender, because an accepted rename has moved it away.
         Write(d + "/old.txt");
         receive(p, "|RFile|" + d + "/old.txt|" + d + "/new.txt|");
       },
       [&] { return QFile::exists(d + "/new.txt") && QFile::remove(d + "/new.txt"); }},
      {"DFile",
       [&](const TPeerRef& p) {
         // Must exist before each request: the check is that the file is gone, so a missing file
         // would look like a successful delete.
         Write(d + "/gone.txt");
         receive(p, "|DFile|" + d + "/gone.txt|");
       },
       [&] { return !QFile::exists(d + "/gone.txt"); }},
      {"SendMeFile", [&](const TPeerRef& p) { receive(p, "|SendMeFile|H|" + d + "/f|ID|/in|1|60000|0|1||"); },
       [&] { return !transfer->take(transfer->commands).empty(); }, true},
      // A host never pushes a file into its controller.
      {"ReceiveFile", [&](const TPeerRef& p) { receive(p, "|ReceiveFile|/x/f|" + d + "|1|60000|1|0|1|"); },
       [&] { return !transfer->take(transfer->commands).empty(); }},
      {"file list R", [&](const TPeerRef& p) { receiveTagged(p, '2', ("R" + d + "/x\r\n").toUtf8()); },
       [&] { return !transfer->take(transfer->lists).empty(); }},
  };
  // The lambdas above only run in the loops below, so the folder they use can still be made here.
  ASSERT_TRUE(QDir().mkpath(d));
  Write(d + "/a.txt");
  for (const auto& w : words) {
    for (const auto& s : senders) {
      // The list words are judged by what was sent, so each sender needs a mark of its own.
      markSent();
      w.send(s.peer);
      // Only the controller with full rights has no reason against it. The host is the single
      // exception, and only for a word marked hostActs.
      if (!s.why || (w.hostActs && s.peer == host)) {
        EXPECT_TRUE(WaitFor([&] { return w.acted(); }, 10)) << w.word << " from " << s.id;
      } else {
        EXPECT_FALSE(w.acted()) << w.word << " from " << s.id;
        // The log grows over the whole test, but word and sender together occur once in the table,
        // so an earlier refusal cannot satisfy this check.
        EXPECT_TRUE(log().contains(QStringLiteral("refused %1 from %2 (%3)").arg(w.word, s.id, s.why)))
            << w.word << " from " << s.id;
      }
      // A refused rename leaves its source behind; after an accepted one there is nothing to
      // remove, and the failed call does no harm.
      QFile::remove(d + "/old.txt");
    }
  }
  // A host asks for a controller's clipboard file only while the clipboard is shared.
  dc->SetShareClipboard(false);
  // Sharing is off, so the request is refused before the question of which files were shared
  // arises.
  receive(host, "|RCPFILE|/home/u/a.txt|PC|");
  EXPECT_TRUE(transfer->take(transfer->commands).empty());
  EXPECT_TRUE(log().contains("refused RCPFILE from H (clipboard not shared)"));
  dc->SetShareClipboard(true);
  std::uint64_t channel = 0;
  // Sending the list to H is what entitles H to ask for this file. With sharing merely switched
  // on, the request below would still name a file that was never shared.
  ASSERT_TRUE(dc->SecureSendPackToPeer("H", TPackType::PkT_ClipFile, QString(), channel, false,
                                       MakeDoubleNullList({"/home/u/a.txt"}).toUtf8(), 3000));
  receive(host, "|RCPFILE|/home/u/a.txt|PC|");
  EXPECT_EQ(transfer->take(transfer->commands), std::vector<std::string>{"H:|RCPFILE|/home/u/a.txt|PC|"});
  // A host never starts fetching a controller's files.
  receive(host, "|SendMeFile|C|/etc/passwd|0123456789ABCDEF0123456789ABCDEF|/in|1|60000|0|1||");
  // The same word with H as its first field was accepted from this host in the table above; with C
  // there it is refused.
  EXPECT_TRUE(transfer->take(transfer->commands).empty());
  EXPECT_TRUE(log().contains("refused SendMeFile from H (wrong direction)"));
  // The delete list of a controller with rights may change files here.
  receiveTagged(full, '2', "R/x\r\n");
  // The 1 before the entries is the permission to change files. Lists from a host are handed over
  // with 0.
  EXPECT_EQ(transfer->take(transfer->lists), std::vector<std::string>{"F:R:PC:1:/x\r\n"});
  // Refusals name the word, never its fields.
  receive(view, "|MkDir|/secret-folder|");
  const QString text = log();
  EXPECT_TRUE(text.contains("refused MkDir from V (view only)"));
  EXPECT_FALSE(text.contains("secret-folder"));
}

// A host asks back only for what this side put on its clipboard: the files of the list and what
// lies in its folders, never a way out of them.
TEST_F(Files, ClipboardFileRequestsNameOnlyWhatWasShared) {
  // Two hosts are needed because each has its own list: what one was offered must stay refused to
  // the other.
  const auto host = addPeerOffMain("H", false, WithFiles());
  const auto other = addPeerOffMain("K", false, WithFiles());
  ASSERT_TRUE(host && other);
  dc->SetShareClipboard(true);
  const QString shared = top + "/shared", outside = top + "/outside";
  ASSERT_TRUE(QDir().mkpath(shared + "/sub") && QDir().mkpath(outside));
  Write(top + "/a.txt");
  Write(top + "/b.txt");
  Write(shared + "/sub/in.txt");
  Write(outside + "/secret.txt");
  // Both links lie inside the shared folder but lead out of it, so their paths look shared until
  // they are resolved.
  ASSERT_TRUE(QFile::link(outside, shared + "/out"));
  ASSERT_TRUE(QFile::link(outside + "/secret.txt", shared + "/secret-link.txt"));

  // Sends the names as a clipboard list to one peer. It is a lambda without a result, as the
  // assertion inside requires.
  auto share = [&](const TPeerRef& to, const QStringList& names, bool utf16) {
    const QString list = MakeDoubleNullList(names);
    // size() counts 16-bit units, so the raw form is twice as many bytes, the closing nulls
    // included.
    const QByteArray bytes = utf16 ? QByteArray(reinterpret_cast<const char*>(list.utf16()), list.size() * 2)
                                   : list.toUtf8();
    std::uint64_t channel = 0;
    ASSERT_TRUE(dc->SecureSendPackToPeer(to->GetIdPeer(), TPackType::PkT_ClipFile, QString(), channel, false, bytes,
                                         3000));
  };
  struct Case {
    const char* name;
    TPeerRef from;
    QString path;
    bool taken;
  };
  // Both encodings must lead to the same decisions, so all cases run again after the lists have
  // been sent in the second one.
  for (const bool utf16 : {false, true}) {
    // A leading "." marks an entry as a folder; requests name the folder without it.
    share(host, {top + "/a.txt", "." + shared}, utf16);
    share(other, {top + "/b.txt"}, utf16);
    // Several refused paths begin with the text of the shared folder, such as shared + "-x/f.txt"
    // and shared + "/../outside/secret.txt". A plain prefix comparison would let them through: the
    // match has to end at a separator and hold for the resolved path.
    const Case cases[] = {
        {"a shared file", host, top + "/a.txt", true},
        {"a shared folder", host, shared, true},
        {"a file in a shared folder", host, shared + "/sub/in.txt", true},
        {"a file shared with another host", host, top + "/b.txt", false},
        {"the other host's own file", other, top + "/b.txt", true},
        {"a file shared with the first host only", other, top + "/a.txt", false},
        {"a file never shared", host, outside + "/secret.txt", false},
        {"a way out with ..", host, shared + "/../outside/secret.txt", false},
        {"a way out through a link to a folder", host, shared + "/out/secret.txt", false},
        {"a link to a file outside", host, shared + "/secret-link.txt", false},
        {"a folder with a similar name", host, shared + "-x/f.txt", false},
        {"a relative name", host, "a.txt", false},
        {"an empty name", host, "", false},
    };
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + (utf16 ? " (UTF-16LE list)" : " (UTF-8 list)");
      receive(c.from, "|RCPFILE|" + c.path + "|PC|");
      const auto got = transfer->take(transfer->commands);
      // An accepted request reaches the file transfer exactly once; a refused one not at all.
      EXPECT_EQ(got.size(), c.taken ? 1u : 0u) << what;
      if (!c.taken) {
        EXPECT_TRUE(log().contains(QStringLiteral("refused RCPFILE from %1 (not a shared clipboard file)")
                                       .arg(c.from->GetIdPeer())))
            << what;
      }
    }
  }
  // The JSON form is checked the same way, and a new list replaces the old one.
  receive(host, JsonCmd_RCPFILE(top + "/a.txt", "PC"));
  // a.txt is still in the last list sent to this host, so this request passes. The same request
  // after the next share must not.
  EXPECT_EQ(transfer->take(transfer->commands).size(), 1u);
  // The new list names only b.txt, which takes back the right to a.txt.
  share(host, {top + "/b.txt"}, false);
  receive(host, JsonCmd_RCPFILE(top + "/a.txt", "PC"));
  EXPECT_TRUE(transfer->take(transfer->commands).empty());
  // Refusals never name the file.
  EXPECT_FALSE(log().contains("secret"));
}

TEST_F(Files, DeleteAnswersFoldersAndFilesAndLeavesWhatLinksPointAt) {
  const auto full = addPeerOffMain("F", true, WithFiles());
  const QString outside = top + "/outside", a = top + "/t/A";
  ASSERT_TRUE(QDir().mkpath(outside) && QDir().mkpath(a + "/sub"));
  Write(outside + "/keep.txt");
  Write(a + "/sub/x.txt");
  // The link lies inside the folder to be deleted; its target must survive the recursion.
  ASSERT_EQ(::symlink(outside.toUtf8().constData(), (a + "/sub/link").toUtf8().constData()), 0);
  Write(top + "/t/b.txt");
  markSent();
  // Names are separated by "<" and a folder carries a leading ".". The request mixes a folder, a
  // file and a name that does not exist.
  receive(full, "|DFile|." + a + "<" + top + "/t/b.txt<" + top + "/t/missing.txt|");
  const auto texts = takeSent(false);
  // A folder is answered on its own with FDeleted and without its dot, while files share one
  // FsDeleted in which each name ends with "<". The missing file appears in neither.
  EXPECT_NE(std::find(texts.begin(), texts.end(), ("|FDeleted|" + a + "|").toStdString()), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), ("|FsDeleted|" + top + "/t/b.txt<|").toStdString()), texts.end());
  EXPECT_FALSE(QFileInfo::exists(a));
  EXPECT_FALSE(QFileInfo::exists(top + "/t/b.txt"));
  EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
  // The name that could not go: nothing is answered.
  markSent();
  receive(full, "|DFile|" + top + "/t/missing.txt|");
  EXPECT_TRUE(takeSent(true).empty());
  EXPECT_TRUE(takeSent(false).empty());

  // A delete word takes eight names; the eighth goes without its "<".
  QStringList names;
  // Nine files, one more than a delete word takes.
  for (int i = 1; i <= 9; ++i) {
    names << top + QStringLiteral("/t/f%1").arg(i);
    Write(names.last());
  }
  markSent();
  receive(full, "|DFile|" + names.join('<') + "|");
  // The eight names come back joined without a closing "<", and the ninth file must still be on
  // disk.
  EXPECT_TRUE(sentText(("|FsDeleted|" + names.mid(0, 8).join('<') + "|").toStdString()));
  EXPECT_TRUE(QFile::exists(names.last()));
  // The component's own form takes every name and ends each with "<".
  markSent();
  // Called directly on the session for peer F, so the limit on names in a received word does not
  // come into play.
  dc->DeleteFiles("F", names.last() + "<");
  EXPECT_TRUE(sentText(("|FsDeleted|" + names.last() + "<|").toStdString()));
}

TEST_F(Files, NewFoldersTakeTheNextFreeNameAndFailuresAnswerWithTheFolder) {
  const auto full = addPeerOffMain("F", true, WithFiles());
  const QString t = top + "/m";
  // New and New1 are taken, so a request for New must end up at New2, and the answer has to give
  // the name really used.
  ASSERT_TRUE(QDir().mkpath(t + "/New") && QDir().mkpath(t + "/New1"));
  markSent();
  receive(full, "|MkDir|" + t + "/New|");
  EXPECT_TRUE(sentText(("|DCreated|" + t + "/New2|").toStdString()));
  EXPECT_TRUE(QDir(t + "/New2").exists());
  // The new folder must not be writable for other users.
  EXPECT_EQ(QFileInfo(t + "/New2").permissions() & QFileDevice::WriteOther, 0);

  // A rename never replaces what is there; the browser gets the folder back.
  Write(t + "/a.txt", "a");
  Write(t + "/b.txt", "b");
  markSent();
  receive(full, "|RFile|" + t + "/a.txt|" + t + "/b.txt|");
  // The content is read back because the name alone would not show whether a.txt had replaced it.
  QFile b(t + "/b.txt");
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(b.readAll(), "b");
  EXPECT_TRUE(QFile::exists(t + "/a.txt"));
  auto lists = takeSent(true);
  ASSERT_EQ(lists.size(), 1u);
  // rfind with position 0 tests for a prefix: tag 2, list letter L, then the folder with a closing
  // slash. The controller gets the folder as it really is, which corrects its view after the
  // failed rename.
  EXPECT_EQ(lists[0].rfind("2L" + (t + "/").toStdString(), 0), 0u);
  // A folder that cannot be made is answered the same way, never with "DCreated".
  Write(t + "/file");
  markSent();
  // The parent is a plain file, so no folder can be made below it, whatever name is tried.
  receive(full, "|MkDir|" + t + "/file/under|");
  EXPECT_TRUE(takeSent(false).empty());
  EXPECT_EQ(takeSent(true).size(), 1u);
}

TEST_F(Files, ListPacketsHaveTheirExactBytesAndRefuseWhatTheirFormCannotCarry) {
  // The first form ends every entry with CR LF; the older one puts "#" between entries and nothing
  // after the last.
  EXPECT_EQ(dc->MakePakToSendList({"A", "B", "C"}, 'D'), QByteArray("2DA\r\nB\r\nC\r\n"));
  EXPECT_EQ(dc->MakePakToSendList00({"A", "B", "C"}, 'D'), QByteArray("7DA#B#C"));
  EXPECT_EQ(dc->MakePakToSendList({"/a/dir\\x", "é"}, 'L'), QByteArray("2L/a/dir\\x\r\n\xc3\xa9\r\n"));
  EXPECT_EQ(dc->MakePakToSendList00({"/a/dir\\x"}, 'R'), QByteArray("7R/a/dir\\x"));
  // An entry holding a separator would be read as two by the receiver, so the whole packet comes
  // back empty. One bad entry is enough, as in {"ok", "a\r\n"}, and the older form refuses line
  // breaks as well as "#".
  const struct {
    QStringList entries;
    bool old;
  } refused[] = {{{"a\rb"}, false}, {{"a\nb"}, false}, {{"a#b"}, true}, {{"ok", "a\r\n"}, true}};
  for (const auto& r : refused)
    EXPECT_TRUE((r.old ? dc->MakePakToSendList00(r.entries, 'R') : dc->MakePakToSendList(r.entries, 'R')).isEmpty())
        << r.entries.join('|').toStdString();
  EXPECT_TRUE(log().contains("[MakePakToSendList] "));

  // An empty folder name lists the drives, "/" first.
  const auto drives = addPeerOffMain("F", true, WithFiles());
  markSent();
  receive(drives, "||GListFile||");
  receive(drives, "|GListFile||");
  auto driveLists = takeSent(true);
  // Two spellings of the request were sent, but only one list may come back.
  ASSERT_EQ(driveLists.size(), 1u);
  // The first entry is the folder's name. It is empty here, so CR LF directly follows the list
  // letter and the drives come after it.
  EXPECT_EQ(driveLists[0].rfind("2L\r\nD|/|", 0), 0u) << driveLists[0];

  // A listing goes out as its packet, the folder first.
  const auto& full = drives;
  ASSERT_TRUE(QDir().mkpath(top + "/l"));
  Write(top + "/l/one.txt", "12345");
  markSent();
  receive(full, "|GListFileOO|" + top + "/l|");
  const auto lists = takeSent(true);
  ASSERT_EQ(lists.size(), 1u);
  // Only the beginning and the end are compared, because the file's time stands between them.
  EXPECT_EQ(lists[0].rfind("7L" + (top + "/l#F|one.txt|").toStdString(), 0), 0u) << lists[0];
  // The last field is the size, 5 for "12345"; the text compared is itself five characters long.
  EXPECT_EQ(lists[0].substr(lists[0].size() - 5), "|32|5");
}

TEST_F(Files, AnswersReachTheViewerOnlyFromItsHost) {
  const auto host = addPeerOffMain("H", false, WithFiles());
  const auto full = addPeerOffMain("F", true, WithFiles());
  auto viewer = std::make_shared<session_test::RecordingViewer>("H");
  ASSERT_TRUE(dc->AddDViewer("H", viewer));
  // Throws away the calls made while the viewer was attached, so the comparison below starts
  // empty.
  viewer->taken();
  receive(host, "|FsDeleted|C:\\b.txt<C:\\c.txt<|");
  receive(host, "|FDeleted|C:\\A|");
  receive(host, "|DCreated|/x/New2|");
  receive(host, "|DropPath|/tmp/p|");
  receive(host, "|FsDeleted|1<2<3<4<5<6<7<8<9<|");
  // The count is that of the pieces between "<" signs: two names with a closing "<" give 3, the
  // last piece being empty. Of nine names the first eight are kept, without a closing "<".
  EXPECT_EQ(viewer->taken(), (std::vector<std::string>{"RemovedFiles 3 C:\\b.txt<C:\\c.txt<", "RemovedFile C:\\A",
                                                        "AddDirectory /x/New2", "DropPath /tmp/p",
                                                        "RemovedFiles 8 1<2<3<4<5<6<7<8"}));
  // F is a controller of this side, so it has nothing to answer here, even though its rights are
  // complete.
  receive(full, "|FDeleted|C:\\A|");
  EXPECT_TRUE(log().contains("refused FDeleted from F (wrong direction)"));

  // Received lists go to the file transfer by their direction; the older form is read as
  // the peer's device writes it.
  receiveTagged(host, '2', "L/x\r\n");
  receiveTagged(host, '2', "D/y\r\n");
  receiveTagged(host, '7', "Sa|1|/in");
  receiveTagged(full, '2', "L/x\r\n");
  // The device is PC for the newer form, but for the older one it is LNX, taken from the peer. The
  // rights are 0 throughout because a host's list may not change files here, and F's list is
  // missing because it was refused.
  EXPECT_EQ(transfer->take(transfer->lists),
            (std::vector<std::string>{"H:L:PC:0:/x\r\n", "H:D:PC:0:/y\r\n", "H:S:LNX:0:a|1|/in"}));
  EXPECT_TRUE(log().contains("refused file list L from F (wrong direction)"));
}

TEST_F(Files, TransferWordsAndChunksReachTheFileTransferWhole) {
  const auto host = addPeerOffMain("H", false, WithFiles());
  // Taken out of the controls right away, so it is neither a controller nor a host when its
  // messages arrive.
  const auto stranger = addPeerOffMain("U", true, WithFiles());
  dc->GetControls().RemoveById("U");
  receive(host, "|SendMeChunk|C|0123456789ABCDEF0123456789ABCDEF|3|sum|");
  const QString json = JsonCmd_CheckingFile('C', "0123456789ABCDEF0123456789ABCDEF");
  receive(host, json);
  // Both the piped and the JSON form are passed on as the complete original text; the session does
  // not take them apart for the file transfer.
  EXPECT_EQ(transfer->take(transfer->commands),
            (std::vector<std::string>{"H:|SendMeChunk|C|0123456789ABCDEF0123456789ABCDEF|3|sum|",
                                      ("H:" + json).toStdString()}));
  receive(stranger, "|SendMeChunk|C|0123456789ABCDEF0123456789ABCDEF|3|sum|");
  EXPECT_TRUE(transfer->take(transfer->commands).empty());

  // A chunk goes to the file transfer as it came (the file transfer reads its header), on both
  // routes; a sender that is neither a controller nor a host is refused here.
  const QByteArray header = "C0123456789ABCDEF0123456789ABCDEF000000001060000";
  // One caller letter, 32 characters of file id and 15 digits make the 48.
  ASSERT_EQ(header.size(), 48);
  dc->DoWriteChunkReceived(host, header + QByteArray(60000, 'x'));
  // Shorter than a header, yet it is passed on as well: judging the header is left to the file
  // transfer.
  dc->DoWriteChunkReceived(host, QByteArray("C0123"));
  dc->DoWriteChunkReceived(stranger, header + QByteArray(60000, 'x'));
  // 48 + 60000 gives the first entry and the five characters of the cut header the second; the
  // unregistered sender adds none.
  EXPECT_EQ(transfer->take(transfer->chunks), (std::vector<std::string>{"H:60048", "H:5"}));
  EXPECT_TRUE(log().contains("refused file chunk from U (unknown sender)"));
  dc->ClientWebRTCReceiveDataByte(stranger, header);
  dc->ClientWebRTCReceiveDataByte(host, header);
  std::vector<std::string> chunks;
  // On this route the chunk may arrive later, so the test waits. take empties the recorder on
  // every turn, which is why the results are gathered in a vector outside.
  ASSERT_TRUE(WaitFor([&] {
    for (auto& c : transfer->take(transfer->chunks)) chunks.push_back(c);
    return !chunks.empty();
  }));
  EXPECT_EQ(chunks, std::vector<std::string>{"H:48"});
}

TEST_F(Files, AConfirmedChunkGroupIsAnsweredByTheFileTransfer) {
  const auto host = addPeerOffMain("H", false, WithFiles());
  dc->DoCheckusumSetOK("H", "0123456789ABCDEF0123456789ABCDEF", 11, 'C');
  // The form follows what the peer accepts, so the test asks the session instead of fixing one of
  // the two.
  const std::string form = dc->PeerAcceptJSON("H") ? "json" : "pipe";
  EXPECT_EQ(transfer->take(transfer->confirms),
            std::vector<std::string>{"H:0123456789ABCDEF0123456789ABCDEF:11:C:" + form});
}

TEST_F(Files, ControllerRequestsRefuseNamesTheirFormCannotCarry) {
  const auto host = addPeerOffMain("H", false, WithFiles());
  markSent();
  dc->GetFileList("H", "/srv/a\\b");
  dc->Makedir("H", "/srv/New");
  dc->RenameFileOrDir("H", "/srv/a", "/srv/b");
  dc->DeleteFileOrDir("H", "./srv/x</srv/y");
  // From here the names contain a field separator or a line break, which would change the meaning
  // of the request, so nothing may be sent for them. The backslash further up is an ordinary
  // character and passes.
  dc->GetFileList("H", "/srv/a|b");
  dc->Makedir("H", "/srv/x\ny");
  dc->DeleteFilesOrDirectory("H", {"/srv/x\r\n"});
  dc->DeleteFilesOrDirectoryOO("H", {"/srv/x", "/srv/y"});
  // Only the four valid requests appear. The OO call sends a list packet and not a text, so it is
  // checked separately after a new mark.
  EXPECT_EQ(takeSent(false), (std::vector<std::string>{"|GListFile|/srv/a\\b|", "|MkDir|/srv/New|",
                                                      "|RFile|/srv/a|/srv/b|", "|DFile|./srv/x</srv/y|"}));
  markSent();
  dc->DeleteFilesOrDirectoryOO("H", {"/srv/x", "/srv/y"});
  EXPECT_EQ(takeSent(true), std::vector<std::string>{"7R/srv/x#/srv/y"});
}

// With the real file transfer: a host cannot push a file into its controller; the files the
// controller's user asks for (a pull this side starts) still arrive.
TEST_F(Files, AHostsUnaskedPushWritesNothingAndAPullStillArrives) {
  auto ft = TQXTCFileTransfer::Create();
  // Work meant for the main thread runs at once on the calling thread, so the test needs no event
  // loop.
  ft->SetMainThreadPost([](std::function<void()> fn, bool) { fn(); });
  ft->SetDesktopControl(dc);
  ft->SetTempPath(top + "/temp");
  // This side's ID goes into every file id computed below, so it has to be set before them.
  dc->SetID("111111111");
  dc->SetFileTransfer(ft);
  const QString h = "333333333";  // file ids are made only for peers with a proper ID
  const auto host = addPeerOffMain(h, false, WithFiles());
  ASSERT_TRUE(host);
  const QString d = top + "/home";
  ASSERT_TRUE(QDir().mkpath(d));
  // Plays the sending side for a file of a single chunk. The header carries the length of the
  // payload as sent, which after compression differs from the file's size.
  auto chunk = [&](QChar caller, const QString& id, const QByteArray& data, const QString& compression) {
    const QByteArray payload = compression == "ZLIB" ? *UT_ZCompressBytes(data) : data;
    dc->DoWriteChunkReceived(host, FT_MakeChunkHeader(caller, id, 1, static_cast<int>(payload.size())) + payload);
  };

  // ReceiveFile, InfoFile and a chunk, as the host would push "pushed.sh" into the home folder.
  const QByteArray script = "echo owned\n";
  receive(host, "|ReceiveFile|/x/pushed.sh|" + d + "|1|60000|" + QString::number(script.size()) + "|0|1|");
  // Computed from the same parts the receiving side would use, so the InfoFile and the chunk that
  // follow would match an accepted push. With any other id they would be ignored and the test
  // would prove nothing.
  const QString pushed = UT_MakeFileId("/x/pushed.sh", h, dc->GetID(), d, "PC");
  // The host answers in the mode the controller would have asked for, had it taken the file.
  const auto taken = ft->RequestFiles().TryGet(pushed);
  // With the push refused there is no record and the mode stays empty.
  const QString mode = taken ? taken->GetCompression() : QString();
  receive(host, FT_Cmd_InfoFile(false, 'H', pushed, 1, "-1", script.size(), 0, false, 32, true, "", mode));
  chunk('H', pushed, script, mode);
  EXPECT_TRUE(log().contains("refused ReceiveFile from " + h + " (wrong direction)"));
  // Whatever the engine would have done with it is over once it holds no transfer and runs no worker.
  EXPECT_TRUE(WaitFor([&] { return ft->RequestFiles().Count() == 0 && ft->RunningWorkers() == 0; }, 10000));
  // Neither the target folder nor the temporary one may hold anything, not even a file begun and
  // then abandoned.
  EXPECT_TRUE(QDir(d).isEmpty());
  EXPECT_TRUE(QDir(top + "/temp").isEmpty());

  // A file the controller's user asked for.
  const QByteArray wanted = "the file asked for";
  // This is what separates the pull from the push: the request is entered on this side first, so
  // the host's later answers belong to a known file.
  ft->RequestFile(60000, h, "/remote/wanted.txt", wanted.size(), d, 1, 'C', "PC", "PC", true, false);
  const QString id = UT_MakeFileId("/remote/wanted.txt", h, dc->GetID(), d, "PC");
  const auto rec = ft->FilesInQueue().TryGet(id);
  ASSERT_TRUE(rec);
  // The payload must be packed the way the record expects, so the mode is read from it and not
  // assumed.
  const QString compression = rec->GetCompression();
  receive(host, FT_Cmd_InfoFile(false, 'C', id, 1, "-1", wanted.size(), 0, false, 32, true, "", compression));
  chunk('C', id, wanted, compression);
  // The size of a missing file reads as 0, so the wait goes on until the complete file is in
  // place.
  EXPECT_TRUE(WaitFor([&] { return QFileInfo(d + "/wanted.txt").size() == wanted.size(); }, 10000));
  QFile f(d + "/wanted.txt");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), wanted);
  // Hidden files are listed too, so a leftover working file beside the result would be noticed,
  // and so would anything from the refused push.
  EXPECT_EQ(QDir(d).entryList(QDir::Files | QDir::Hidden), QStringList{"wanted.txt"});
  // The session lets go of the file transfer before it is shut down, so no later message is handed
  // to a stopped engine.
  dc->SetFileTransfer(nullptr);
  ft->Shutdown();
}

}  // namespace
