// The file-transfer viewer on the main program's pipe (a recorder in its place): it announces
// itself, shows the main program's transfers and stops them with the lines the main program
// understands, and takes the clipboard text and files handed to it.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include "FileTransferViewer.h"
#include "QXTCFilesExplorer.h"
#include "UN_LanguageFunction.h"
#include "LocalPipe.h"
#include "TransferList.h"
#include "EventPump.h"

namespace {

using nlohmann::ordered_json;

// Each test starts with a connected window and ends with the pipe closed. Lines from the window
// collect in `lines`, and lines to it go out through Send, so a test plays the main program from
// both sides.
class MainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::platform::PipeServer::Handlers h;
    h.onConnected = [this](int id) { connection = id; };
    h.onLine = [this](int, const QString& line) {
      std::lock_guard l(lock);
      lines << line;
    };
    // The pipe name ends in this process's id, and the window gets the same id as MainPid, so the
    // two meet. The server must listen before Start.
    ASSERT_TRUE(server.listen(QStringLiteral("clientremotepipeipworks") + QString::number(::getpid()), h));
    TFileViewerArgs args;
    args.MainPid = ::getpid();
    window = std::make_unique<TFileTransferViewerWindow>(args);
    ASSERT_TRUE(window->Start());
    // Waiting for the announcement means the window is connected before a test body runs; until
    // onConnected has run, Send would use connection 0.
    ASSERT_TRUE(Wait([&] { return Received().contains(R"({"command":"WHOIAM","clienttype":"CLIREW"})"); }));
  }
  void TearDown() override {
    // The window goes first, then the server. Without the explicit stop the server, declared
    // first, would be destroyed last, after the lock and the lines its handlers use.
    window.reset();
    server.stop();
  }

  // Runs events until the condition holds or the limit passes. The condition may be called many
  // times, so it must give the same answer when repeated.
  bool Wait(const std::function<bool()>& condition) { return corvane::test::pumpUntil(condition, 10000); }
  // Returns a copy made under the lock, so a caller can search it while further lines arrive.
  QStringList Received() {
    std::lock_guard l(lock);
    return lines;
  }
  // A failed ASSERT here leaves only Send; the calling test goes on and fails later at its own
  // wait.
  void Send(const ordered_json& line) { ASSERT_TRUE(server.sendLine(connection, QString::fromStdString(line.dump()))); }
  // Clicks the first button whose caption matches exactly, so the window must be showing the
  // language the test names.
  void Click(const QString& text) {
    for (auto* b : window->findChildren<QPushButton*>())
      if (b->text() == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
  }

  corvane::platform::PipeServer server;
  std::atomic<int> connection{0};
  // Guards `lines`, which onLine fills and Received reads.
  std::mutex lock;
  QStringList lines;
  std::unique_ptr<TFileTransferViewerWindow> window;
};

TEST_F(MainProgram, TransfersOfTheMainProgramAreShownAndStoppedWithItsLines) {
  // FileName is a full Windows path, yet the list shows only a.txt. DragDropFile set to 1 is what
  // makes the stop an ABORTDDF line.
  Send({{"command", "FILETRANS"}, {"idfile", "D1"}, {"FileName", "C:\\in\\a.txt"}, {"destination", "/home/u"},
        {"progress", "30"}, {"control", "123456789"}, {"operation", "RECEIVE"}, {"status", "TRANSFERING"},
        {"filesize", "100"}, {"OnClipboard", "0"}, {"DragDropFile", "1"}});
  ASSERT_TRUE(Wait([&] { return window->Transfers()->Count() == 1; }));
  EXPECT_EQ(window->Transfers()->index(0, TTransferList::ColFile).data().toString(), "a.txt");
  Click(QStringLiteral("Stop all"));
  EXPECT_TRUE(Wait([&] { return Received().contains(R"({"command":"ABORTDDF","idfile":"D1"})"); }));
}

// The main program's language line (its key spelt "launguage" for this program) reaches the
// window's texts, the browsers' column captions and kinds of drive included.
TEST_F(MainProgram, TheMainProgramsLanguageLineReachesEveryTextOfTheWindow) {
  // This row is listed before the language changes, so the later check for "Fest" shows that rows
  // already present are translated too.
  window->LocalBrowser()->UpdateFileList(QString(), {QStringLiteral("D|/|2147483648|1024|3|Root")});
  const auto* browser = window->LocalBrowser()->Model();
  ASSERT_EQ(browser->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Capacity"));
  Send({{"command", "CHANGELANG"}, {"launguage", "German"}});
  // Only the title is waited for. The checks below run at once, so the captions must have changed
  // by the time the title has.
  EXPECT_TRUE(Wait([&] { return window->windowTitle().contains(QStringLiteral("Dateiübertragung")); }))
      << window->windowTitle().toStdString();
  EXPECT_EQ(browser->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Typ"));
  EXPECT_EQ(browser->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Kapazität"));
  EXPECT_EQ(browser->index(0, 1).data().toString(), QStringLiteral("Fest"));
  // Three entries give four rows, because the way up is a row too. The kind comes from the
  // extension: a.bin gives ".BIN Datei", README without one gives "Datei".
  window->LocalBrowser()->UpdateFileList(QStringLiteral("/data/"), {QStringLiteral("F|sub|20240101120000|16|0"),
                                                                     QStringLiteral("F|a.bin|20240101120000|32|10"),
                                                                     QStringLiteral("F|README|20240101120000|32|10")});
  QStringList kinds;
  for (int i = 0; i < browser->Count(); ++i) kinds << browser->index(i, 1).data().toString();
  // Sorting frees the check from the row order. The expected list is in sorted order, so the
  // translated "Up" must sort after "Dateiordner".
  kinds.sort();
  EXPECT_EQ(kinds, QStringList({QStringLiteral(".BIN Datei"), QStringLiteral("Datei"), QStringLiteral("Dateiordner"),
                                LF_TradStr(QStringLiteral("Up"))}));
  EXPECT_NE(window->Transfers()->headerData(TTransferList::ColFile, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("File"));
  Send({{"command", "CHANGELANG"}, {"launguage", "English"}});
  EXPECT_TRUE(Wait([&] { return browser->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString() == "Type"; }));
}

TEST_F(MainProgram, ClipboardTextWhileSharedAndClipboardFilesFetchedByTheirPaths) {
  QApplication::clipboard()->setText(QStringLiteral("before"));
  Send({{"command", "SETCLIP"}, {"txt", "not shared"}});
  Send({{"command", "SETSHCLIP"}, {"share", "1"}});
  Send({{"command", "SETCLIP"}, {"txt", "shared text"}});
  ASSERT_TRUE(Wait([&] { return QApplication::clipboard()->text() == QLatin1String("shared text"); }));
  // Marked as the program's own text from a peer: this computer's clipboard watcher does not
  // send it back.
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("CorvaneRemote_DataObject")));

  // The three entries cover a file with a relative path, a folder, and a file under a path with
  // forward slashes. Keys such as relativepath may be absent.
  const ordered_json files = ordered_json::array(
      {ordered_json{{"idfile", "X"}, {"folder", "C:\\Users\\ann"}, {"relativepath", "docs\\"}, {"filename", "a.txt"},
                    {"filesize", "10"}, {"type", "F"}, {"lastWRite", ""}},
       ordered_json{{"folder", "C:\\Users\\ann\\docs"}, {"filename", "docs"}, {"filesize", "0"}, {"type", "D"}},
       ordered_json{{"idfile", "Y"}, {"folder", "/home/bob"}, {"filename", "b.bin"}, {"filesize", "20"}, {"type", "F"}}});
  auto* list = window->findChild<QListWidget*>();
  ASSERT_TRUE(list);
  // A peer that is not nine digits names nothing (the line after it shows it was read).
  Send({{"command", "PREPARECLIPFILE"}, {"utilspath", "/x"}, {"peer", "12345"}, {"files", files}});
  // Lines are handled in order, so once this row exists the refused line before it has been
  // handled, and the empty list means something.
  Send({{"command", "FILETRANS"}, {"idfile", "MARK"}, {"status", "WAITING"}});
  ASSERT_TRUE(Wait([&] { return window->Transfers()->Count() == 1; }));
  EXPECT_EQ(list->count(), 0);
  Send({{"command", "PREPARECLIPFILE"}, {"utilspath", "/x"}, {"peer", "123456789"}, {"files", files}});
  // The folder is listed with the two files, although it is not fetched later.
  ASSERT_TRUE(Wait([&] { return list->count() == 3; }));
  QStringList fetched;
  Click(QStringLiteral("Fetch clipboard files"));
  ASSERT_TRUE(Wait([&] {
    // The condition runs again on each look and Received returns everything so far; without
    // clearing, the same lines would be counted twice.
    fetched.clear();
    for (const QString& l : Received())
      if (l.contains("RECLFI")) fetched << l;
    return fetched.size() == 2;
  }));
  // The path is folder, separator, relativepath and filename joined, with each backslash doubled
  // by JSON. The second file has forward slashes in its folder, so "/" joins it.
  EXPECT_EQ(fetched[0], R"({"command":"RECLFI","peer":"123456789","completepath":"C:\\Users\\ann\\docs\\a.txt","filesize":"10"})");
  EXPECT_EQ(fetched[1], R"({"command":"RECLFI","peer":"123456789","completepath":"/home/bob/b.bin","filesize":"20"})");
}

}  // namespace
