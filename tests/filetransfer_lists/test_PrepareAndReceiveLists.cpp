// A received file list's work (listing, deleted rows, folder tree, delete list) and the
// preparation of transfers into the waiting list.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "ListTestSupport.h"
#include "QXTCFileListPackets.h"
#include "QXTCFileTransfer.h"
#include "QXTCTTHReceiveFilesList.h"

namespace {

const QString kPeer = QStringLiteral("222222222");

// The ASSERT returns from this helper alone, so after a failed open the calling test goes on
// without the file. An existing file is cut to zero length first, and the QFile destructor flushes
// and closes it before the caller uses the path.
void Write(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Polls every 5 ms for up to 30 seconds.
template <class F>
bool WaitFor(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    // This setting is global to the test program, so a value left at 0 would carry over into later
    // tests; TearDown stores 50 again.
    FT_PrepareEntryPauseMs.store(0);
    dc = std::make_shared<ListDesktopControl>();
    viewer = std::make_shared<ListViewer>();
    dc->viewer = viewer;
    ft = TQXTCFileTransfer::Create(false);
    ft->SetDesktopControl(dc);
    ft->SetSecureSender(dc);
    dc->transfer = ft;
  }
  void TearDown() override {
    ft->Shutdown();
    FT_PrepareEntryPauseMs.store(50);
  }
  // Calls Execute directly on the test's own thread, so a test can check what it did as soon as
  // Run returns. Rights to change files are off unless a test passes true.
  void Run(QChar type, const QString& device, const QByteArray& data, bool allow = false) {
    TTHReceiveFilesList t;
    t.DesktopControl = dc;
    t.Sender = dc;
    t.IdPeer = kPeer;
    t.TypeList = type;
    t.Device = device;
    t.Data = data;
    t.AllowChanges = allow;
    t.Execute();
  }
  // Waiting entries by file name: destination and size.
  std::map<QString, std::pair<QString, std::int64_t>> Waiting() {
    // The key is the part after the last slash, or the whole name if there is none. Two entries
    // with the same file name in different folders therefore collapse into one, and the map's size
    // can be below the list's count.
    std::map<QString, std::pair<QString, std::int64_t>> out;
    for (const auto& e : ft->WaitingList().ToArray()) {
      const QString n = e->GetFileName();
      out[n.mid(n.lastIndexOf(QLatin1Char('/')) + 1)] = {e->GetDestPath(), e->GetSize()};
    }
    return out;
  }
  std::shared_ptr<ListDesktopControl> dc;
  std::shared_ptr<ListViewer> viewer;
  std::shared_ptr<TQXTCFileTransfer> ft;
};

}  // namespace

TEST_F(Lists, ListingAndDeletedRowsReachTheViewerInBothForms) {
  Run('L', "PC", "/home/\r\nF|a|20240101000000|32|1\r\n");
  Run('L', "LNX", "/home/#F|a|20240101000000|32|1");
  Run('L', "PC", "");
  Run('D', "PC", "/x/a\r\n/x/b\r\n");
  Run('D', "MAC", "/x/a#");
  Run('L', "XYZ", "/home/");
  // Three of the six runs are listings that could reach the viewer, plus one for an unknown
  // device: the empty data and the "XYZ" device add nothing, which leaves two.
  ASSERT_EQ(viewer->fileLists.size(), 2u);
  EXPECT_EQ(viewer->fileLists[0], (QStringList{"/home/", "F|a|20240101000000|32|1"}));
  EXPECT_EQ(viewer->fileLists[1], viewer->fileLists[0]);
  ASSERT_EQ(viewer->removed.size(), 2u);
  EXPECT_EQ(viewer->removed[0], (QStringList{"/x/a", "/x/b"}));
  // With # as separator, the text after the last one stays as an empty row, whereas the trailing
  // line break of the PC form adds none.
  EXPECT_EQ(viewer->removed[1], (QStringList{"/x/a", ""}));
}

TEST_F(Lists, DeleteListActsOnlyForAPeerWithRightsAndIsAnswered) {
  QTemporaryDir tmp, outside;
  const QString d = tmp.path();
  Write(d + "/report.txt", "r");
  ASSERT_TRUE(QDir().mkpath(d + "/old/in"));
  // The link inside the doomed folder points to a directory elsewhere. Deletion has to remove the
  // link itself and not walk through it, or the "keep" file checked below would be lost.
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(d + "/old/in/l").constData()), 0);
  Write(outside.path() + "/keep", "k");
  // A leading dot marks a folder, so the second row is "." followed by the absolute path. The
  // answer names the same folder without the dot.
  const QByteArray list = (d + "/report.txt\r\n." + d + "/old\r\n").toUtf8();

  Run('R', "PC", list, false);
  EXPECT_TRUE(QFile::exists(d + "/report.txt"));
  EXPECT_TRUE(dc->takeSent().empty());

  Run('R', "PC", list, true);
  EXPECT_FALSE(QFile::exists(d + "/report.txt"));
  EXPECT_FALSE(QFileInfo::exists(d + "/old"));
  EXPECT_TRUE(QFile::exists(outside.path() + "/keep"));
  auto sent = dc->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, TPackType::PkT_FileList);
  EXPECT_EQ(sent[0].data, ("2D" + d + "/report.txt\r\n" + d + "/old\r\n").toUtf8());

  // Nothing deleted: the current form answers with its two bytes, the old form says nothing.
  Run('R', "PC", (d + "/gone\r\n").toUtf8(), true);
  Run('R', "LNX", (d + "/gone").toUtf8(), true);
  sent = dc->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, QByteArray("2D"));
  Write(d + "/m.txt", "m");
  Run('R', "LNX", (d + "/m.txt#").toUtf8(), true);
  sent = dc->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, TPackType::PkT_FileListOO);
  // The old form answers with its own prefix, and a single deleted path carries no trailing
  // separator.
  EXPECT_EQ(sent[0].data, ("7D" + d + "/m.txt").toUtf8());
}

TEST_F(Lists, FolderTreeIsTakenOnlyWhenAskedForAndKeepsItsSubFolders) {
  // Each row is source, size and destination folder. The first three stay under /in/photos; /etc
  // lies outside it and /in/../etc climbs out, so three of the five rows are expected.
  const QByteArray tree =
      "/src/photos/a.jpg|1200|/in/photos\r\n/src/photos/x/b.jpg|5|/in/photos/x\r\n"
      "/src/photos/x/y/a.jpg|7|/in/photos/x/y\r\n/etc/passwd|9|/etc\r\n/src/z|1|/in/../etc\r\n";
  Run('S', "PC", tree);  // not asked for
  EXPECT_EQ(ft->WaitingList().Count(), 0);

  // Asking for the folder records the request; the answer fills the waiting list.
  ft->PrepareToRequestRemoteFiles({QStringLiteral("./src/photos")}, kPeer, "/in", "PC", true, false, 1);
  auto sent = dc->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, QStringLiteral("|SendMeDir|/src/photos|/in|"));
  Run('S', "PC", tree);
  ASSERT_TRUE(WaitFor([&] { return ft->WaitingList().Count() == 3; })) << ft->WaitingList().Count();
  std::vector<QString> dests;
  // Two of the files are called a.jpg, so Waiting() would merge them; the destinations are read
  // straight from the list and sorted, which keeps the check independent of order.
  for (const auto& e : ft->WaitingList().ToArray()) dests.push_back(e->GetDestPath());
  std::sort(dests.begin(), dests.end());
  EXPECT_EQ(dests, (std::vector<QString>{"/in/photos", "/in/photos/x", "/in/photos/x/y"}));

  // The expectation is used up.
  ft->ResetInfo();
  Run('S', "PC", tree);
  // Waits for the workers to finish before counting, since an empty list seen while one still runs
  // would prove nothing.
  EXPECT_TRUE(WaitFor([&] { return ft->RunningWorkers() == 0; }));
  EXPECT_EQ(ft->WaitingList().Count(), 0);
}

TEST_F(Lists, RemoteSelectionAsksForFoldersAndReadsSizes) {
  dc->json = false;
  ft->PrepareToRequestRemoteFiles({"/r/a.txt|12", "/r/b.txt", "/r/c.txt|99999999999", "./r/dir", "/r/d.txt|x"}, kPeer,
                                  "/dest", "MAC", true, false, 1);
  auto w = Waiting();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w["a.txt"].second, 12);
  EXPECT_EQ(w["b.txt"].second, 0);
  // A size too large for 32 bits is read as 0, just like a missing or non-numeric one; the file is
  // still queued.
  EXPECT_EQ(w["c.txt"].second, 0);
  EXPECT_EQ(w["d.txt"].second, 0);
  EXPECT_EQ(w["a.txt"].first, "/dest");
  auto sent = dc->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "|SendMeDir|/r/dir|/dest|");
}

TEST_F(Lists, LocalFolderTreeBecomesOneEntryPerFileWithItsFolder) {
  QTemporaryDir tmp, outside;
  const QString t = tmp.path() + "/tree";
  ASSERT_TRUE(QDir().mkpath(t + "/sub/deeper"));
  ASSERT_TRUE(QDir().mkpath(t + "/empty"));
  Write(t + "/a.txt", "aaa");
  Write(t + "/sub/b.txt", "bbbbb");
  Write(t + "/sub/deeper/c.txt", "c");
  Write(outside.path() + "/secret", "s");
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(t + "/sub/link").constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + "/secret").constData(),
                      QFile::encodeName(t + "/flink").constData()), 0);

  ft->PrepareToTransferLocalFiles({t, tmp.path() + "/missing"}, kPeer, "/dest/", "LNX", "LNX", true, false, 1);
  auto w = Waiting();
  // Only a.txt, b.txt and c.txt count: the empty folder, the missing path and both symbolic links
  // yield no entry.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w["a.txt"].first, "/dest/tree/");
  EXPECT_EQ(w["b.txt"].first, "/dest/tree/sub/");
  EXPECT_EQ(w["c.txt"].first, "/dest/tree/sub/deeper/");
  EXPECT_EQ(w.count("secret"), 0u);
  EXPECT_EQ(ft->TotalFileToSend(), 3);
  // 3 + 5 + 1 bytes for the three files.
  EXPECT_EQ(ft->TotalByteToSend(), 9);

  // The same files again replace their entries and are not counted twice.
  ft->PrepareToTransferLocalFiles({t}, kPeer, "/dest/", "LNX", "LNX", true, false, 1);
  EXPECT_EQ(ft->WaitingList().Count(), 3);
  EXPECT_EQ(ft->TotalFileToSend(), 3);
  EXPECT_EQ(ft->TotalByteToSend(), 9);

  // A Windows destination gets backslashes.
  ft->ResetInfo();
  ft->PrepareToTransferLocalFiles({t + "/sub"}, kPeer, "C:\\in", "LNX", "PC", true, false, 1);
  w = Waiting();
  // The destination was given without a closing separator and one is added, while "/dest/" above
  // did not get a second.
  EXPECT_EQ(w["b.txt"].first, "C:\\in\\sub\\");
  EXPECT_EQ(w["c.txt"].first, "C:\\in\\sub\\deeper\\");
}

TEST_F(Lists, StopDuringPreparationLeavesNothingWaiting) {
  QTemporaryDir tmp;
  std::vector<QString> files;
  for (int i = 0; i < 5; ++i) {
    Write(tmp.path() + QStringLiteral("/f%1").arg(i), "x");
    files.push_back(tmp.path() + QStringLiteral("/f%1").arg(i));
  }
  ft->PrepareToTransferLocalFiles({files[0], files[1]}, kPeer, "/d/", "LNX", "LNX", true, false, 1);
  ASSERT_EQ(ft->WaitingList().Count(), 2);
  ft->StopTransfer();
  // This call follows the stop, and its three files must not be queued either; the totals return
  // to 0 along with the two entries queued before.
  ft->PrepareToTransferLocalFiles({files[2], files[3], files[4]}, kPeer, "/d/", "LNX", "LNX", true, false, 1);
  EXPECT_EQ(ft->WaitingList().Count(), 0);
  EXPECT_EQ(ft->TotalFileToSend(), 0);
  EXPECT_EQ(ft->TotalByteToSend(), 0);
}
