// The file browser fed with folder listings: the order of its rows in every column and
// direction (also under a day-first and a month-first locale), walking the folders of Windows
// and "/" hosts, renaming in place, the lines its delete and new-folder requests put on the
// wire, and the rows that answers add and remove (also when they arrive on another thread).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include "NullDesktopControl.h"
#include "QXTCFileListPackets.h"
#include "QXTCFilesExplorer.h"

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the global
// namespace beside QString and not in the unnamed one below. It also prints the elements of a
// QStringList when a comparison fails.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The session engine as the browser reaches it: every request as the bytes it would send.
class WireRecorder final : public session_test::NullDesktopControl {
 public:
  // Requests in the order they were made, each as host id, ">" and the packet. The recorder gives
  // no answers, so whatever changes in the browser after a request was done without waiting for
  // the host.
  std::vector<QByteArray> sent;
  void GetFileList(const QString& id, const QString& folder) override { put(id, FB_Command("GListFile", {folder})); }
  void RenameFileOrDir(const QString& id, const QString& a, const QString& b) override {
    put(id, FB_Command("RFile", {a, b}));
  }
  void Makedir(const QString& id, const QString& dir) override { put(id, FB_Command("MkDir", {dir})); }
  void DeleteFilesOrDirectory(const QString& id, const QStringList& l) override { put(id, FL_MakePack(l, 'R')); }
  void DeleteFilesOrDirectoryOO(const QString& id, const QStringList& l) override { put(id, FL_MakePack00(l, 'R')); }

 private:
  // Going through QVariant lets one template take packets built as QString or as QByteArray. A
  // packet that could not be built is recorded as "(none)", so it fails a comparison instead of
  // vanishing from the list.
  template <class T>
  void put(const QString& id, const std::optional<T>& v) {
    sent.push_back(id.toUtf8() + ">" + (v ? QByteArray(QVariant(*v).toByteArray()) : QByteArray("(none)")));
  }
};

// Each test gets a new browser wired to a new recorder. Tests feed listings in through
// UpdateFileList, read the rows back from the model and take the requests from Sent().
class Explorer : public ::testing::Test {
 protected:
  void SetUp() override {
    wire = std::make_shared<WireRecorder>();
    fe.SetIdHost(QStringLiteral("123456789"));
    fe.SetDesktopControl(wire);
    fe.resize(800, 400);
  }
  // The default locale belongs to the whole process, so one set by a test would otherwise carry
  // over into the tests after it.
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  QStringList Captions() const {
    QStringList out;
    for (int i = 0; i < fe.Model()->Count(); ++i) out << fe.Model()->Row(i).Caption;
    return out;
  }
  // Gives the first row with this caption, or -1 if there is none. Sorting, adding and removing
  // can shift rows, so look the row up again after such a change; callers that pass the result on
  // to Row() need a caption that is present.
  int RowOf(const QString& caption) const {
    for (int i = 0; i < fe.Model()->Count(); ++i)
      if (fe.Model()->Row(i).Caption == caption) return i;
    return -1;
  }
  // Replaces the selection with whole rows. The Select flag adds to what is already selected,
  // which is why the old selection is cleared first.
  void Select(const QStringList& captions) {
    fe.clearSelection();
    for (const QString& c : captions)
      fe.selectionModel()->select(fe.Model()->index(RowOf(c), 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // An open in-place editor is a line edit below the view's viewport. Only visible ones count,
  // since a closed editor may linger until its deferred deletion, and the browser itself must be
  // shown for an editor to be visible.
  bool Editing() const {
    for (auto* e : fe.viewport()->findChildren<QLineEdit*>())
      if (e->isVisible()) return true;
    return false;
  }
  // Empties the recorder as it reads, so each call returns just the requests made since the
  // previous one.
  QStringList Sent() {
    QStringList out;
    for (const auto& s : wire->sent) out << QString::fromUtf8(s);
    wire->sent.clear();
    return out;
  }

  // Declared before the browser, and therefore destroyed after it: the fixture keeps its hold on
  // the recorder for as long as the browser exists.
  std::shared_ptr<WireRecorder> wire;
  TQXTCFilesExplorer fe;
};

// Two folders and three files whose days and months are both 12 or less, so a date read
// month-first would come out in another order.
const QStringList kListing = {
    QStringLiteral("F|zeta|20240101120000|16|0"),          QStringLiteral("F|b.txt|20240305080000|32|300"),
    QStringLiteral("F|Alpha|20231224180000|16|0"),         QStringLiteral("F|a.DOC|20240210100000|1|20"),
    QStringLiteral("F|C.bin|20240403090000|34|1000000"),
};

TEST_F(Explorer, RowsSortByNameSizeAndDateInBothDirectionsWithUpAndFoldersFirst) {
  struct Case {
    const char* locale;
    int column;
    int clicks;  // on the column's header after a new listing, which shows by name ascending
    QStringList order;
  };
  // Names compare without regard to case; by character code C.bin would come before a.DOC. Folders
  // stay ahead of files, and ".." ahead of both, in either direction.
  const QStringList byNameUp = {"..", "Alpha", "zeta", "a.DOC", "b.txt", "C.bin"};
  const QStringList byNameDown = {"..", "zeta", "Alpha", "C.bin", "b.txt", "a.DOC"};
  // Folders of equal size keep the order they had.
  const QStringList bySizeUp = {"..", "Alpha", "zeta", "a.DOC", "b.txt", "C.bin"};
  // Sizes compare as numbers: 1000000, 300, 20. As text, descending, they would give 300, 20,
  // 1000000. Both folders have size 0 and are not swapped when the direction turns.
  const QStringList bySizeDown = {"..", "Alpha", "zeta", "C.bin", "b.txt", "a.DOC"};
  // The files date from 10 February, 5 March and 3 April. Sorting the day-first text 10/02, 05/03,
  // 03/04, or reading it month-first, would turn their order round.
  const QStringList byDateUp = {"..", "Alpha", "zeta", "a.DOC", "b.txt", "C.bin"};
  const QStringList byDateDown = {"..", "zeta", "Alpha", "C.bin", "b.txt", "a.DOC"};
  std::vector<Case> cases;
  for (const char* locale : {"en_GB", "en_US", "de_DE"}) {
    cases.push_back({locale, 0, 0, byNameUp});
    // A new listing is already sorted by name ascending, so one click on that header reverses it,
    // while the first click on another column sorts ascending and the second descending.
    cases.push_back({locale, 0, 1, byNameDown});
    cases.push_back({locale, 0, 2, byNameUp});
    cases.push_back({locale, 2, 1, bySizeUp});
    cases.push_back({locale, 2, 2, bySizeDown});
    cases.push_back({locale, 3, 1, byDateUp});
    cases.push_back({locale, 3, 2, byDateDown});
  }
  for (const Case& c : cases) {
    // Set before the listing is filled in, so that both filling and sorting run under the locale
    // being tested.
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    fe.UpdateFileList(QStringLiteral("C:\\Data\\"), kListing);
    for (int i = 0; i < c.clicks; ++i) fe.ColumnClick(c.column);
    EXPECT_EQ(Captions(), c.order) << c.locale << " column " << c.column << " clicks " << c.clicks;
  }
}

TEST_F(Explorer, DriveListShowsOneRowPerDriveByRootWithCapacityColumns) {
  fe.UpdateFileList(QString(), {"D|D:|2147483648|1024|3|Data (D:)", "D|C:|1073741824|1|3|System (C:)",
                                "D|/|0|0|4|Root"});
  // The order follows the roots "/", "C:" and "D:". By caption, "Data (D:)" would come first.
  EXPECT_EQ(Captions(), (QStringList{"Root", "System (C:)", "Data (D:)"}));
  const auto& m = *fe.Model();
  EXPECT_EQ(m.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Capacity");
  EXPECT_EQ(m.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Free Space");
  const TQXTCFileRow& d = m.Row(2);
  EXPECT_EQ(d.Sub[0], "Fixed");
  // A drive's path gains the separator it lacks, so "D:" becomes "D:\", while "/" already ends in
  // one and stays as it is.
  EXPECT_EQ(d.Sub[4], "D:\\");
  EXPECT_EQ(d.Sub[5], "drv");
  EXPECT_EQ(m.Row(0).Sub[4], "/");
  EXPECT_EQ(m.Row(0).Sub[0], "Remote");
  // The same model switches its headers back when a folder follows the drive list. An empty drive
  // root still has its ".." row, which leads up to the drive list.
  fe.UpdateFileList(QStringLiteral("C:\\"), {});
  EXPECT_EQ(m.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Size");
  EXPECT_EQ(Captions(), QStringList{".."});
}

TEST_F(Explorer, RowsCarryTypeDateAttributesAndFullPath) {
  std::vector<std::pair<int, int>> loading;
  fe.OnLoadingFolder = [&](TQXTCFilesExplorer*, int progress, int total) { loading.emplace_back(progress, total); };
  fe.UpdateFileList(QStringLiteral("C:\\Data\\"), kListing);
  // Progress is reported once per entry, counting from 1 up to the number of entries; the ".." row
  // is not counted.
  EXPECT_EQ(loading, (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  const TQXTCFileRow& f = fe.Model()->Row(RowOf("C.bin"));
  EXPECT_EQ(f.Sub[0], ".BIN File");
  // 20240403090000 is 3 April 2024, 09:00:00; it is shown day first and without the seconds.
  EXPECT_EQ(f.Sub[2], "03/04/2024 09:00");
  // The attribute number is a sum of Windows attribute bits: 34 = 32 (archive) + 2 (hidden), hence
  // "AH".
  EXPECT_EQ(f.Sub[3], "AH");
  EXPECT_EQ(f.Sub[4], "C:\\Data\\C.bin");
  EXPECT_EQ(f.Sub[6], "1000000");
  EXPECT_EQ(fe.Model()->Row(RowOf("Alpha")).Sub[0], "File Folder");
  // 300 + 20 + 1000000; the two folders add 0.
  EXPECT_EQ(fe.DirectorySize(), 1000320);
}

TEST_F(Explorer, LogFileTakesErrorsAlwaysAndOtherLinesOnlyInDebug) {
  QTemporaryDir tmp;
  auto logText = [&] {
    QString all;
    for (const QFileInfo& f : QDir(tmp.path()).entryInfoList({"QXTCFEx.txt*.log"}, QDir::Files)) {
      QFile file(f.absoluteFilePath());
      if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
    }
    return all;
  };
  // The run without debug has to come first: both runs log into the same folder and logText joins
  // every matching file, so lines left by a debug run could be found in the other run's check.
  for (const bool debug : {false, true}) {
    {
      TQXTCFilesExplorer logged;
      logged.SetLogPath(tmp.path() + "/");
      logged.SetDebugOn(debug);
      logged.SetLogActive(true);
      // One listing produces both kinds of line: the ordinary one about the update, and an error
      // because the attribute "x" is no number.
      logged.UpdateFileList(QStringLiteral("/srv/"), {"F|bad|20240101000000|x|1"});
    }  // the log is complete once its browser is gone
    const QString text = logText();
    EXPECT_TRUE(text.contains("[AddFiles] Err To add file:")) << debug;
    EXPECT_EQ(text.contains("[UpdateFileList] /srv/: elements 1"), debug) << text.toStdString();
  }
}

TEST_F(Explorer, AttributeThatIsNoNumberEndsTheFillingThere) {
  QStringList lines;
  fe.OnLogLine = [&](const QString& l, bool error) {
    if (error) lines << l;
  };
  fe.UpdateFileList(QStringLiteral("/srv/"), {"F|one|20240101000000|32|1", "F|two|20240101000000|x|2",
                                              "F|three|20240101000000|32|3"});
  // The row before the bad entry stays. The entry after it is left out although it is well formed.
  EXPECT_EQ(Captions(), (QStringList{"..", "one"}));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("[AddFiles] Err To add file:"));
}

TEST_F(Explorer, NavigationAsksForTheRightFolderOnWindowsAndSlashHosts) {
  struct Case {
    const char* device;
    const char* shown;
    const char* open;  // caption double-clicked; ".." goes up
    const char* asked;  // "" : the drive list
  };
  // The separator follows the path and not the announced device: a PC showing "/home/ann/" goes up
  // to "/home/". Going up from a root, "C:\" or "/", asks for the drive list with an empty folder
  // name, and a folder shown without its trailing separator gets one before the caption is
  // appended.
  const Case cases[] = {
      {"PC", "C:\\", "..", ""},
      {"PC", "C:\\Data\\", "..", "C:\\"},
      {"PC", "C:\\Data\\Sub\\", "..", "C:\\Data\\"},
      {"PC", "C:\\Data\\", "Alpha", "C:\\Data\\Alpha\\"},
      {"MAC", "/Users/ann/", "..", "/Users/"},
      {"MAC", "/Users/", "..", "/"},
      {"MAC", "/", "..", ""},
      {"MAC", "/Users/ann/", "Alpha", "/Users/ann/Alpha/"},
      {"PC", "/home/ann/", "..", "/home/"},  // a Linux host that announces itself as a PC
      {"PC", "/home/ann", "Alpha", "/home/ann/Alpha/"},
  };
  QString changed;
  fe.OnDirectoryChange = [&](TQXTCFilesExplorer*, const QString& d) { changed = d; };
  for (const Case& c : cases) {
    fe.SetDevice(QString::fromLatin1(c.device));
    fe.UpdateFileList(QString::fromLatin1(c.shown), kListing);
    fe.OpenRow(RowOf(QString::fromLatin1(c.open)));
    const QString asked = QString::fromLatin1(c.asked);
    EXPECT_EQ(Sent(), QStringList{"123456789>|GListFile|" + asked + "|"}) << c.device << " " << c.shown << " " << c.open;
    // The browser takes on the new folder as soon as it has asked, with no answer received.
    EXPECT_EQ(fe.Directory(), asked);
    EXPECT_EQ(changed, asked);
  }
  // Drives open at their root.
  fe.UpdateFileList(QString(), {"D|C:|1|1|3|System", "D|/media/usb|1|1|2|USB"});
  // Both drives can be opened in turn because the old rows stay until a new listing arrives, even
  // though the first request has already changed the current folder.
  fe.OpenRow(RowOf("System"));
  fe.OpenRow(RowOf("USB"));
  EXPECT_EQ(Sent(), (QStringList{"123456789>|GListFile|C:\\|", "123456789>|GListFile|/media/usb/|"}));
}

TEST_F(Explorer, DoubleClickOnAFileOpensItAndAsksNothing) {
  fe.UpdateFileList(QStringLiteral("C:\\Data\\"), kListing);
  QString opened;
  fe.OnFileOpen = [&](TQXTCFilesExplorer*, const QString& f) { opened = f; };
  fe.OpenRow(RowOf("b.txt"));
  EXPECT_EQ(opened, "C:\\Data\\b.txt");
  EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(Explorer, RenameInPlaceSendsOldAndNewFullPaths) {
  struct Case {
    const char* device;
    const char* shown;
    const char* from;
    const char* oldPath;
    const char* newPath;
  };
  const Case cases[] = {
      {"PC", "C:\\Data\\", "b.txt", "C:\\Data\\b.txt", "C:\\Data\\renamed.txt"},
      {"PC", "C:\\Data\\", "Alpha", "C:\\Data\\Alpha", "C:\\Data\\renamed.txt"},
      {"MAC", "/Users/ann/", "b.txt", "/Users/ann/b.txt", "/Users/ann/renamed.txt"},
      {"PC", "/home/ann/", "b.txt", "/home/ann/b.txt", "/home/ann/renamed.txt"},
  };
  for (const Case& c : cases) {
    fe.SetDevice(QString::fromLatin1(c.device));
    fe.UpdateFileList(QString::fromLatin1(c.shown), kListing);
    const int row = RowOf(QString::fromLatin1(c.from));
    // Writing the edit role is how an item view's in-place editor hands over its text, so this
    // takes the path of a real rename without opening an editor.
    ASSERT_TRUE(fe.Model()->setData(fe.Model()->index(row, 0), QStringLiteral("renamed.txt"), Qt::EditRole));
    EXPECT_EQ(Sent(), QStringList{QStringLiteral("123456789>|RFile|%1|%2|").arg(c.oldPath, c.newPath)});
    // The row takes its new name and path without waiting for the host, and keeps its place: b.txt
    // is still in row 4, although by name "renamed.txt" would belong after C.bin in row 5.
    EXPECT_EQ(fe.Model()->Row(row).Caption, "renamed.txt");
    EXPECT_EQ(fe.Model()->Row(row).Sub[4], QString::fromLatin1(c.newPath));
  }
}

TEST_F(Explorer, RenameIsRefusedForUpAndDrivesAndF2WantsExactlyOneRow) {
  fe.UpdateFileList(QStringLiteral("C:\\Data\\"), kListing);
  const auto* m = fe.Model();
  EXPECT_FALSE(m->flags(m->index(RowOf(".."), 0)) & Qt::ItemIsEditable);
  EXPECT_TRUE(m->flags(m->index(RowOf("b.txt"), 0)) & Qt::ItemIsEditable);
  // Writes to the model directly, past the flags that stop the view from editing, so the model
  // itself has to refuse the new name.
  fe.Model()->setData(m->index(RowOf(".."), 0), QStringLiteral("x"), Qt::EditRole);
  EXPECT_EQ(m->Row(0).Caption, "..");

  fe.show();
  Select({"b.txt", "a.DOC"});
  // The browser starts the rename when the key is released. The same event is sent twice, first
  // with two rows selected and then with one.
  QKeyEvent f2(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(&fe, &f2);
  EXPECT_FALSE(Editing());
  Select({"b.txt"});
  QApplication::sendEvent(&fe, &f2);
  EXPECT_TRUE(Editing());
  fe.hide();

  // The model pointer taken at the start is still used here: a new listing refills the same model
  // object.
  fe.UpdateFileList(QString(), {"D|C:|1|1|3|System"});
  EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(Explorer, DeleteAndNewFolderPutTheirLinesOnTheWire) {
  fe.UpdateFileList(QStringLiteral("C:\\Data\\"), {"F|a.txt|20240101000000|32|5", "F|Old|20240101000000|16|0",
                                                   "F|keep.txt|20240101000000|32|7"});
  Select({"..", "a.txt", "Old"});
  // ".." is left out although it is selected. A folder is marked by a leading "." and carries no
  // size, a file is followed by "|" and its size, and the folder comes first because its row does.
  EXPECT_EQ(fe.SelectedFiles(), (QStringList{".C:\\Data\\Old", "C:\\Data\\a.txt|5"}));
  EXPECT_EQ(fe.SelectedSize(), 5);
  fe.DeleteSelectedFiles();
  EXPECT_TRUE(fe.CreateNewDirectory(QStringLiteral("New")));
  // The delete packet drops the "|5" but keeps the folder's dot, and here each path ends with a
  // line break.
  EXPECT_EQ(Sent(), (QStringList{"123456789>2R.C:\\Data\\Old\r\nC:\\Data\\a.txt\r\n", "123456789>|MkDir|C:\\Data\\New|"}));
  // No row goes before the host's answer.
  EXPECT_EQ(fe.Model()->Count(), 4);

  fe.SetDevice(QStringLiteral("MAC"));
  fe.UpdateFileList(QStringLiteral("/Users/ann"), {"F|a.txt|20240101000000|32|5", "F|Old|20240101000000|16|0"});
  Select({"a.txt", "Old"});
  fe.DeleteSelectedFiles();
  EXPECT_TRUE(fe.CreateNewDirectory(QStringLiteral("New")));
  // For this device the paths are joined by "#" with nothing after the last one. The folder was
  // given without a trailing separator, yet each path has one before the name.
  EXPECT_EQ(Sent(), (QStringList{"123456789>7R./Users/ann/Old#/Users/ann/a.txt", "123456789>|MkDir|/Users/ann/New|"}));

  fe.UpdateFileList(QString(), {"D|/|1|1|3|Root"});
  // The drive list is no folder to create anything in, so the call returns false and sends
  // nothing.
  EXPECT_FALSE(fe.CreateNewDirectory(QStringLiteral("New")));
  EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(Explorer, AnswersAddAndRemoveRowsOnlyInTheFolderShown) {
  fe.UpdateFileList(QStringLiteral("C:\\Data\\"), kListing);
  fe.AddDirToFileBrowser(QStringLiteral("C:\\Other\\New"));
  fe.AddDirToFileBrowser(QStringLiteral("C:\\Data\\Alpha"));
  // Still ".." and the five listed entries: the first path lies in another folder, and the second
  // names a row that is already there.
  EXPECT_EQ(fe.Model()->Count(), 6);
  fe.AddDirToFileBrowser(QStringLiteral("C:\\Data\\New1"));
  ASSERT_EQ(fe.Model()->Count(), 7);
  // The added folder goes to the end, row 6, and is not sorted in among the folders.
  EXPECT_EQ(fe.Model()->Row(6).Sub[4], "C:\\Data\\New1");
  EXPECT_EQ(fe.Model()->Row(6).Sub[5], "dir");

  // The list mixes a path from another folder, an empty entry, a folder with its leading dot and a
  // plain file. Just the last two match rows, so seven rows become five.
  fe.RemoveFiles({"C:\\Other\\b.txt", "", ".C:\\Data\\zeta", "C:\\Data\\b.txt"});
  EXPECT_EQ(RowOf("zeta"), -1);
  EXPECT_EQ(RowOf("b.txt"), -1);
  EXPECT_EQ(fe.Model()->Count(), 5);
  fe.RemoveFile(QStringLiteral("C:\\Data\\a.DOC"));
  EXPECT_EQ(RowOf("a.DOC"), -1);
  fe.AddFile(QStringLiteral("C:\\Data\\d.txt"), 9, QStringLiteral("20240101000000"), 32);
  fe.AddFile(QStringLiteral("C:\\Else\\e.txt"), 9, QStringLiteral("20240101000000"), 32);
  EXPECT_NE(RowOf("d.txt"), -1);
  EXPECT_EQ(RowOf("e.txt"), -1);
  EXPECT_TRUE(fe.FileIsInActualFolder(QStringLiteral("d.txt")));
  EXPECT_FALSE(fe.FileIsInActualFolder(QStringLiteral("..")));

  // A folder asked for without its trailing separator is the same folder.
  fe.UpdateFileList(QStringLiteral("/srv"), kListing);
  fe.RemoveFiles({"/srv/b.txt"});
  fe.RemoveFile(QStringLiteral("/srv/C.bin"));
  fe.AddDirToFileBrowser(QStringLiteral("/srv/made"));
  fe.AddFile(QStringLiteral("/srv/new.txt"), 1, QStringLiteral("20240101000000"), 32);
  EXPECT_EQ(RowOf("b.txt"), -1);
  EXPECT_EQ(RowOf("C.bin"), -1);
  EXPECT_NE(RowOf("made"), -1);
  EXPECT_EQ(fe.Model()->Row(RowOf("new.txt")).Sub[4], "/srv/new.txt");
}

TEST_F(Explorer, AnswersFromAnotherThreadChangeRowsOnTheMainThread) {
  fe.UpdateFileList(QStringLiteral("/srv/"), kListing);
  bool onMain = true;
  QObject::connect(fe.Model(), &QAbstractItemModel::rowsRemoved, &fe,
                   [&] { onMain = onMain && QThread::currentThread() == qApp->thread(); });
  // The main thread waits in join and runs no events meanwhile, so these calls must queue their
  // work and return; waiting for the main thread here would deadlock.
  std::thread([&] {
    fe.RemoveFiles({"/srv/b.txt"});
    fe.RemoveFile(QStringLiteral("/srv/C.bin"));
    fe.UpdateFileList(QStringLiteral("/srv/x/"), {"F|only|20240101000000|32|1"});
  }).join();
  EXPECT_EQ(fe.Model()->Count(), 6) << "nothing changes before the main thread runs";
  // Handles the queued work until the last of the three calls has taken effect. The limit of 50
  // rounds keeps the test from hanging if that does not happen.
  for (int i = 0; i < 50 && fe.Directory() != "/srv/x/"; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(Captions(), (QStringList{"..", "only"}));
}

}  // namespace
