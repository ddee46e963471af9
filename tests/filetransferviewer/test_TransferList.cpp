// The file-transfer viewer's parts in one process: the transfer list fed by FILETRANS lines
// and by the viewer's own engine, the lines a stop sends, and the browser of this computer on
// a folder of its own.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LocalFiles.h"
#include "QXTCFilesExplorer.h"
#include "TransferList.h"

// Lets gtest print a QString as text when a check fails. It stands outside the unnamed namespace
// because gtest finds it by the namespace of QString, the global one.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using nlohmann::ordered_json;

// Builds a full line for one file. Numbers travel as text, and with both flags left at "0" the
// file belongs to neither the clipboard nor a drag.
ordered_json FileTrans(const char* id, const char* status, int progress, const char* clip = "0", const char* dnd = "0") {
  return ordered_json{{"command", "FILETRANS"}, {"idfile", id},         {"FileName", "a.txt"},
                      {"destination", "/in"},   {"progress", std::to_string(progress)},
                      {"control", "123456789"}, {"operation", "RECEIVE"}, {"status", status},
                      {"filesize", "2048"},     {"OnClipboard", clip},  {"DragDropFile", dnd}};
}

QString Cell(const TTransferList& l, int row, int col) { return l.index(row, col).data().toString(); }

TEST(TransferList, FileTransLinesMakeOneRowPerFileWithItsProgress) {
  TTransferList l;
  EXPECT_TRUE(l.ApplyLine(FileTrans("F1", "WAITING", 0)));
  EXPECT_TRUE(l.ApplyLine(FileTrans("F2", "WAITING", 0)));
  EXPECT_TRUE(l.ApplyLine(FileTrans("F1", "TRANSFERING", 40)));
  // This line has the same command but no idfile, so it is refused and adds no row.
  EXPECT_FALSE(l.ApplyLine(ordered_json{{"command", "FILETRANS"}, {"op", "OPEN"}, {"peer", "123456789"}}));
  ASSERT_EQ(l.Count(), 2);
  // F1 is updated in place: it keeps row 0 although F2 came in between.
  EXPECT_EQ(Cell(l, 0, TTransferList::ColProgress), "40 %");
  EXPECT_EQ(Cell(l, 0, TTransferList::ColStatus), "Transferring");
  EXPECT_EQ(Cell(l, 0, TTransferList::ColDirection), "Receive");
  EXPECT_EQ(Cell(l, 0, TTransferList::ColComputer), "123456789");
  // 2048 bytes divided by 1024 give 2 KB.
  EXPECT_EQ(Cell(l, 0, TTransferList::ColSize), "2 KB");
  EXPECT_TRUE(l.ApplyLine(FileTrans("F1", "COMPLETED", 100)));
  EXPECT_TRUE(l.Row(0).Finished());
  EXPECT_EQ(l.UnfinishedRows(), std::vector<int>{1});
  EXPECT_TRUE(l.ApplyLine(FileTrans("F3", "TRANSFERING", 250)));
  EXPECT_EQ(l.Row(2).Progress, 100) << "progress stays within 0 to 100";
}

TEST(TransferList, OwnEngineEventsGiveProgressAndFinalState) {
  TTransferList l;
  l.Added("A", "111111111", 1000, "/src/a.bin", "/dst", TTRansferType::TTSend);
  EXPECT_EQ(l.Row(0).Status, "WAITING");
  EXPECT_EQ(l.Row(0).Operation, "SEND");
  l.Bytes("A", 250, 1000);
  // 250 of 1000 bytes are 25 percent, and the first bytes also move the row from WAITING to
  // TRANSFERING.
  EXPECT_EQ(l.Row(0).Progress, 25);
  EXPECT_EQ(l.Row(0).Status, "TRANSFERING");
  // 5000 of 1000 would be 500 percent; the value is held at 100.
  l.Bytes("A", 5000, 1000);
  EXPECT_EQ(l.Row(0).Progress, 100);
  l.Ended("A", TQXTCFileTrasnferStatus::FTS_Cancelled);
  EXPECT_EQ(l.Row(0).Status, "CANCELLED");
  l.Bytes("A", 10, 1000);
  EXPECT_EQ(l.Row(0).Status, "CANCELLED") << "a late progress does not revive a finished row";
  // Events for an id that was not added are ignored, so the count stays at 1.
  l.Bytes("unknown", 1, 1);
  l.Ended("unknown", TQXTCFileTrasnferStatus::FTS_Completed);
  EXPECT_EQ(l.Count(), 1);
  // An empty file has no bytes to compute a share from, so its 100 must come from the completed
  // end.
  l.Added("B", "111111111", 0, "/src/empty", "/dst", TTRansferType::TTReceive);
  l.Ended("B", TQXTCFileTrasnferStatus::FTS_Completed);
  EXPECT_EQ(l.Row(1).Progress, 100);
}

TEST(TransferList, StopAsksTheOwnEngineAndTheMainProgramForWhatEachServes) {
  TTransferList l;
  l.Added("OWN", "111111111", 10, "a", "/d", TTRansferType::TTSend);
  l.ApplyLine(FileTrans("DND", "TRANSFERING", 10, "0", "1"));
  l.ApplyLine(FileTrans("CLIP1", "TRANSFERING", 10, "1", "0"));
  l.ApplyLine(FileTrans("CLIP2", "WAITING", 0, "1", "0"));
  l.ApplyLine(FileTrans("WINDOW", "TRANSFERING", 10));  // its controller stops it
  l.ApplyLine(FileTrans("DONE", "COMPLETED", 100, "0", "1"));
  // UnfinishedRows leaves out DONE. WINDOW is unfinished, but it has neither flag and is not the
  // engine's own, so it appears in neither part of the result.
  const auto stop = l.StopRows(l.UnfinishedRows());
  EXPECT_EQ(stop.OwnIds, QStringList{"OWN"});
  // Five unfinished rows give one own id and two lines: one line for the drag file, and a single
  // line that gathers both clipboard files.
  ASSERT_EQ(stop.Lines.size(), 2u);
  EXPECT_EQ(stop.Lines[0].dump(), R"({"command":"ABORTDDF","idfile":"DND"})");
  EXPECT_EQ(stop.Lines[1].dump(),
            R"({"command":"ABORTCLIP","files":[{"id":"CLIP1","peer":"123456789"},{"id":"CLIP2","peer":"123456789"}]})");
  // A finished row and indexes outside the list are skipped, so a stale selection stops nothing.
  EXPECT_TRUE(l.StopRows({l.Find("DONE"), 99, -1}).Lines.empty());
}

TEST(LocalBrowser, ListsMakesRenamesAndDeletesOnThisComputer) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/";
  // The inner folder makes Old non-empty, so the deletion below has to remove a whole tree.
  QDir().mkpath(root + "Old/inner");
  QFile f(root + "a.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("12345");
  f.close();
  TQXTCFilesExplorer fe;
  fe.SetRequests(std::make_shared<TLocalFilesRequests>(&fe));
  fe.GetDir(root);
  EXPECT_EQ(fe.Directory(), root);
  // The rows are "..", Old and a.txt.
  ASSERT_EQ(fe.Model()->Count(), 3);
  EXPECT_EQ(fe.Model()->Row(1).Caption, "Old");
  // Sub[4] holds the full path and Sub[6] the size in bytes as text.
  EXPECT_EQ(fe.Model()->Row(2).Sub[4], root + "a.txt");
  EXPECT_EQ(fe.Model()->Row(2).Sub[6], "5");

  EXPECT_TRUE(fe.CreateNewDirectory("Old"));  // taken: the next free name
  EXPECT_TRUE(QFileInfo(root + "Old1").isDir());
  // The new folder comes last, after the file, so a.txt is still row 2 for the rename.
  EXPECT_EQ(fe.Model()->Row(3).Caption, "Old1");

  // Editing the name cell renames the file on disk at once.
  fe.Model()->setData(fe.Model()->index(2, 0), QStringLiteral("b.txt"), Qt::EditRole);
  EXPECT_TRUE(QFileInfo::exists(root + "b.txt"));
  EXPECT_FALSE(QFileInfo::exists(root + "a.txt"));

  // Rows 1 and 2 are now Old and b.txt: the rename kept its place.
  fe.selectionModel()->select(fe.Model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  fe.selectionModel()->select(fe.Model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  fe.DeleteSelectedFiles();
  EXPECT_FALSE(QFileInfo::exists(root + "Old"));
  EXPECT_FALSE(QFileInfo::exists(root + "b.txt"));
  QStringList left;
  for (int i = 0; i < fe.Model()->Count(); ++i) left << fe.Model()->Row(i).Caption;
  EXPECT_EQ(left, (QStringList{"..", "Old1"}));
}

}  // namespace
