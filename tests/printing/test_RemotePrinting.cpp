// Remote printing on the window's side, without a session engine: the progress text, the
// choice of the receiving controller, the progress window, received documents and the virtual
// printer's spool folder, on links that record what was asked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

#include <mutex>

#include <sys/stat.h>

#include "MachineRoot.h"
#include "PlatformLog.h"
#include "PrintSpool.h"
#include "PrintingTestSupport.h"
#include "TempRoot.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_PrinterSettingsPanel.h"
#include "UN_RemotePrinting.h"

using namespace corvane::test;

namespace {

const QString kId = QStringLiteral("q20261213010203456");

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool windowOpen(TRemotePrinting& p) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return p.Window() && p.Window()->isVisible();
}

}  // namespace

TEST(PrintProgress, SuffixShowsPercentAndFileNumber) {
  struct Case {
    int perc, n, total;
    const char* suffix;
  } cases[] = {
      {0, 0, 0, ""},        {45, 2, 3, "45%  2/3"}, {45, 0, 3, "45%"},
      {0, 1, 1, "  1/1"},   {100, 0, 0, "100%"},    {-5, 0, 0, "-5%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RP_ProgressSuffix(c.perc, c.n, c.total), QString::fromLatin1(c.suffix))
        << c.perc << " " << c.n << "/" << c.total;
}

TEST(PrintReceiver, LastActionControllerElseTheFirstWithFileSharing) {
  const TPrintController a{"111111111", true}, b{"222222222", true}, noFiles{"333333333", false};
  struct Case {
    const char* name;
    QString lastAction;
    QList<TPrintController> connected;
    QString receiver;
  } cases[] = {
      {"last action still connected", "222222222", {a, b}, "222222222"},
      {"last action gone: the first", "999999999", {a, b}, "111111111"},
      {"no last action: the first", "", {a, b}, "111111111"},
      {"last action without file sharing", "333333333", {noFiles, b}, "222222222"},
      {"first without file sharing is passed over", "", {noFiles, a}, "111111111"},
      {"none shares files", "333333333", {noFiles}, ""},
      {"none connected", "111111111", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RP_ChoosePrintReceiver(c.lastAction, c.connected), c.receiver) << c.name;
}

TEST(PrintFileId, OnlyTheHostsIdFormBecomesAFileName) {
  struct Case {
    QString id;
    bool ok;
  } cases[] = {
      {kId, true},
      {QStringLiteral("Z20261213010203456"), true},
      {QStringLiteral("720261213010203456"), true},
      {QStringLiteral("q2026121301020345"), false},    // 17 characters
      {QStringLiteral("q202612130102034567"), false},  // 19
      {QStringLiteral("../../../etc/passw"), false},
      {QStringLiteral("q2026121301020345a"), false},
      {QStringLiteral("-20261213010203456"), false},
      {QStringLiteral("q2026121301/203456"), false},
      {QString(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(RP_IsPrintFileId(c.id), c.ok) << c.id.toStdString();
}

TEST(PrintFileSave, SavedPrivatelyUnderItsIdAndNeverThroughALink) {
  QTemporaryDir dir, outside;
  const QString folder = dir.filePath("work");
  const QByteArray pdf = smallPdf("saved");
  QString error;
  const QString path = RP_SaveReceivedPrintFile(folder, kId, pdf, error);
  ASSERT_EQ(path, folder + "/" + kId + ".pdf") << error.toStdString();
  EXPECT_EQ(readAll(path), pdf);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the target is replaced; what it points to stays as it was.
  const QString victim = outside.filePath("victim");
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write("keep");
  v.close();
  const QString id2 = QStringLiteral("a20261213010203457");
  ASSERT_TRUE(QFile::link(victim, folder + "/" + id2 + ".pdf"));
  EXPECT_FALSE(RP_SaveReceivedPrintFile(folder, id2, pdf, error).isEmpty()) << error.toStdString();
  EXPECT_EQ(readAll(victim), QByteArray("keep"));
  EXPECT_FALSE(QFileInfo(folder + "/" + id2 + ".pdf").isSymLink());

  EXPECT_TRUE(RP_SaveReceivedPrintFile(folder, QStringLiteral("../escaped12345678"), pdf, error).isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("escaped12345678.pdf")));
}

TEST(PrintPreviewArguments, PidPathAndTitleAreThreeArguments) {
  const TPreviewArguments a = RP_PreviewArguments(4242, "/tmp/x y/q1.pdf", "Report \"Q3\"; rm -rf /");
  EXPECT_EQ(a.Args, QStringList({"4242", "/tmp/x y/q1.pdf", "Report \"Q3\"; rm -rf /"}));
  EXPECT_EQ(a.Text, QStringLiteral("4242 \"/tmp/x y/q1.pdf\" \"Report \"Q3\"; rm -rf /\""));
}

TEST(PrinterName, OnlyTheVirtualPrinterIsFollowed) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {{"Custom_Remote_Printer", true}, {"CUSTOM REMOTE PRINTER", true}, {"custom_remote_printer", true},
               {"Custom_Remote_Printer_2", false}, {"PDF", false},                 {"", false}};
  for (const Case& c : cases) EXPECT_EQ(RP_IsRemotePrinterName(QString::fromLatin1(c.name)), c.ours) << c.name;
}

class RemotePrintingWindow : public ::testing::Test {
 protected:
  RecordingPrintLinks rec;
  std::unique_ptr<TRemotePrinting> printing;
  QTemporaryDir dir;
  void SetUp() override {
    rec.receiveFolder = dir.filePath("received");
    printing = std::make_unique<TRemotePrinting>(rec.links());
  }
  QString message() { return printing->Window() ? printing->Window()->Message() : QString(); }
};

TEST_F(RemotePrintingWindow, NoControllerWithFileSharingShowsTheWarningAndNothingElse) {
  for (const QList<TPrintController>& connected :
       {QList<TPrintController>{}, QList<TPrintController>{{"111111111", false}}}) {
    rec.controllers = connected;
    rec.warnings.clear();
    printing->ShowWindow(0, 0, 0, 0);
    EXPECT_EQ(rec.warnings,
              QStringList{QStringLiteral("There are no computers connected to which to send the document to print")});
    EXPECT_EQ(rec.startSending, 0);
    EXPECT_FALSE(windowOpen(*printing));
  }
}

TEST_F(RemotePrintingWindow, OpensUpdatesAndClosesWithTheSendingReports) {
  rec.controllers = {{"111111111", true}};
  printing->SendingProgress(TFileToPrintStatus::Queded, 0, 1, 0);
  ASSERT_TRUE(windowOpen(*printing));
  EXPECT_EQ(printing->Window()->procedureType(), QStringLiteral("REMOTEPRINTER"));
  EXPECT_EQ(printing->Window()->windowTitle(), QStringLiteral("Corvane Remote"));
  EXPECT_EQ(message(), QStringLiteral("Creating document to print"));
  EXPECT_EQ(rec.startSending, 1);
  // A second start while the window is open clears the stop flag again and keeps the message.
  rec.stopped = true;
  printing->ShowWindow(0, 0, 0, 0);
  EXPECT_EQ(message(), QStringLiteral("Creating document to print"));
  EXPECT_EQ(rec.startSending, 2);
  EXPECT_FALSE(rec.stopped);
  printing->SendingProgress(TFileToPrintStatus::Sending, 45, 3, 2);
  EXPECT_EQ(message(), QStringLiteral("Sending document to print 45%  2/3"));
  // Errors and aborts leave the window as it is; the end of all files closes it.
  printing->SendingProgress(TFileToPrintStatus::Error, 0, 0, 0);
  printing->SendingProgress(TFileToPrintStatus::Aborted, 0, 0, 0);
  EXPECT_TRUE(windowOpen(*printing));
  printing->SendingProgress(TFileToPrintStatus::Complete, 0, 0, 0);
  EXPECT_TRUE(waitPumping([&] { return !windowOpen(*printing); }));
}

TEST_F(RemotePrintingWindow, FirstProgressReportOpensWithTheCreateMessageAndItsSuffix) {
  rec.controllers = {{"111111111", true}};
  printing->ShowWindow(1, 10, 1, 2);
  ASSERT_TRUE(windowOpen(*printing));
  EXPECT_EQ(message(), QStringLiteral("Creating document to print10%  1/2"));
  EXPECT_EQ(printing->Window()->perc, 10);
}

// The window is the procedures' progress dialog: its refresh thread brings the bar to the
// progress reported, and the end of the sending ends the thread with the window.
TEST_F(RemotePrintingWindow, TheProgressDialogsBarFollowsTheSendingAndEndsWithIt) {
  rec.controllers = {{"111111111", true}};
  printing->SendingProgress(TFileToPrintStatus::Queded, 0, 1, 0);
  ASSERT_TRUE(windowOpen(*printing));
  TFHideProceduresInfo* dialog = printing->Window();
  EXPECT_EQ(dialog->_procedureType, QStringLiteral("REMOTEPRINTER"));
  EXPECT_EQ(dialog->pan_titleText->text(), QStringLiteral("Corvane Remote"));
  ASSERT_NE(dialog->_THProgress, nullptr);
  EXPECT_TRUE(dialog->_THProgress->Running());
  printing->SendingProgress(TFileToPrintStatus::Sending, 45, 3, 2);
  EXPECT_TRUE(waitPumping([&] { return dialog->cPb->value() == 45; }));
  printing->SendingProgress(TFileToPrintStatus::Sending, 80, 3, 3);
  EXPECT_TRUE(waitPumping([&] { return dialog->cPb->value() == 80; }));
  printing->SendingProgress(TFileToPrintStatus::Complete, 0, 0, 0);
  EXPECT_TRUE(waitPumping([&] { return !windowOpen(*printing); }));
  EXPECT_TRUE(GV_bProgressStop.load());
}

TEST_F(RemotePrintingWindow, AbortStopsRemotePrintingAndClosesTheWindow) {
  rec.controllers = {{"111111111", true}};
  printing->ShowWindow(0, 0, 0, 0);
  ASSERT_TRUE(windowOpen(*printing));
  printing->Window()->btnAnnulla->click();
  EXPECT_EQ(rec.stopSending, 1);
  EXPECT_TRUE(printing->Stopped());
  EXPECT_TRUE(waitPumping([&] { return !windowOpen(*printing); }));
}

TEST_F(RemotePrintingWindow, ADocumentGoesOnlyToAControllerWithFileSharing) {
  const QString path = dir.filePath("job.pdf");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(smallPdf("job"));
  f.close();
  // Nobody connected: nothing sent, and the window's start has told the user already.
  EXPECT_FALSE(printing->SendFile(path));
  EXPECT_TRUE(rec.warnings.isEmpty());
  // Connected, but without file sharing: the user is told, nothing leaves.
  rec.controllers = {{"111111111", false}};
  EXPECT_FALSE(printing->SendFile(path));
  EXPECT_EQ(rec.warnings.size(), 1);
  EXPECT_EQ(rec.sentCount(), 0u);
  rec.controllers = {{"111111111", true}, {"222222222", true}};
  rec.lastAction = "222222222";
  EXPECT_TRUE(printing->SendFile(path));
  ASSERT_EQ(rec.sentCount(), 1u);
  EXPECT_EQ(rec.sent[0].control, QStringLiteral("222222222"));
  EXPECT_EQ(rec.sent[0].path, path);
}

TEST_F(RemotePrintingWindow, OnlyACompleteDocumentIsSavedAndPreviewed) {
  const QByteArray pdf = smallPdf("arrived");
  for (TFileToPrintStatus s : {TFileToPrintStatus::Queded, TFileToPrintStatus::Sending, TFileToPrintStatus::Error,
                               TFileToPrintStatus::Aborted}) {
    EXPECT_TRUE(printing->ReceiveFile(kId, "Title", s, pdf).isEmpty()) << int(s);
  }
  EXPECT_FALSE(QFile::exists(rec.receiveFolder + "/" + kId + ".pdf"));
  EXPECT_TRUE(rec.previews.empty());
  // A peer's id that is not a print file id never names a file.
  EXPECT_TRUE(printing->ReceiveFile("../../x/2026121301", "T", TFileToPrintStatus::Complete, pdf).isEmpty());
  EXPECT_TRUE(rec.previews.empty());

  const QString path = printing->ReceiveFile(kId, "Quarterly report", TFileToPrintStatus::Complete, pdf);
  ASSERT_EQ(path, rec.receiveFolder + "/" + kId + ".pdf");
  EXPECT_EQ(readAll(path), pdf);
  ASSERT_EQ(rec.previews.size(), 1u);
  EXPECT_EQ(rec.previews[0].Args,
            QStringList({QString::number(QCoreApplication::applicationPid()), path, "Quarterly report"}));
}

// The virtual printer's spool folder without CUPS: a job that appears there is sent to the
// controller as it is.
TEST_F(RemotePrintingWindow, AJobInTheSpoolFolderIsSentAsItIs) {
  TempRoot root;
  rec.controllers = {{"111111111", true}};
  int handled = 0;  // main thread
  corvane::platform::PrintSpoolWatcher watcher(corvane::platform::printSpoolDir(), [&](const QString& path) {
    QMetaObject::invokeMethod(qApp, [&, path] {
      printing->PrintJob(path);
      ++handled;
    }, Qt::QueuedConnection);
  }, 20);
  ASSERT_TRUE(watcher.start());
  const QByteArray pdf = smallPdf("spooled");
  ASSERT_TRUE(spoolJob("job-1.pdf", pdf));
  ASSERT_TRUE(waitPumping([&] { return handled == 1; }));
  ASSERT_EQ(rec.sentCount(), 1u);
  EXPECT_EQ(rec.sent[0].control, QStringLiteral("111111111"));
  EXPECT_EQ(rec.sent[0].bytes, pdf);
  EXPECT_TRUE(windowOpen(*printing));

  // Stopped remote printing takes no further job.
  rec.stopped = true;
  ASSERT_TRUE(spoolJob("job-2.pdf", pdf));
  ASSERT_TRUE(waitPumping([&] { return handled == 2; }));
  EXPECT_EQ(rec.sentCount(), 1u);
  watcher.stop();
}

// The job folder the printer's backend makes for this user: the watcher never makes it and waits
// for it; while others may write into it nothing is taken from it, and a job file that others
// may write is never taken.
TEST(PrintJobFolder, JobsAreTakenOnlyWhileNobodyElseCanChangeThem) {
  TempRoot root;
  const QString folder = root.path() + QStringLiteral("/spool/printjobs/") + corvane::platform::currentUserName();
  std::mutex lock;
  QStringList handled, logged;
  const auto seen = [&](QStringList& list) {
    std::lock_guard g(lock);
    return list;
  };
  corvane::platform::setLogSink([&](const QString& text, bool) {
    std::lock_guard g(lock);
    logged << text;
  });
  struct SinkReset {
    ~SinkReset() { corvane::platform::setLogSink({}); }
  } sinkReset;
  using Watcher = corvane::platform::PrintSpoolWatcher;
  Watcher watcher(folder, [&](const QString& path) {
    std::lock_guard g(lock);
    handled << QFileInfo(path).fileName();
  }, 20, Watcher::FolderKind::Given);
  ASSERT_TRUE(watcher.start());
  const QByteArray pdf = smallPdf("for this user");

  // Made later, open to everyone, with a job in it: refused, nothing taken.
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(spoolJob("first.pdf", pdf, folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  ASSERT_TRUE(waitPumping([&] {
    return seen(logged).join('\n').contains(QStringLiteral("not taken from ") + folder + QStringLiteral(": ") + folder +
                                             QStringLiteral(" may be written by other users"));
  })) << seen(logged).join('\n').toStdString();
  EXPECT_TRUE(seen(handled).isEmpty());

  // Closed to others: its jobs are taken, but not one that others may write.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
  {
    QFile open(folder + QStringLiteral("/open.part"));
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.write(pdf);
    ASSERT_TRUE(open.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther));
  }
  ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/open.part"), folder + QStringLiteral("/open.pdf")));
  ASSERT_TRUE(spoolJob("second.pdf", pdf, folder));
  ASSERT_TRUE(waitPumping([&] { return seen(handled).size() >= 2; })) << seen(logged).join('\n').toStdString();
  watcher.stop();
  QStringList taken = seen(handled);
  taken.sort();
  EXPECT_EQ(taken, QStringList({"first.pdf", "second.pdf"}));
}

// Without a CUPS scheduler the settings page says the printer is not installed.
TEST(PrinterSettings, WithoutCupsThePrinterIsNotInstalled) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const QByteArray server = "127.0.0.1:" + QByteArray::number(closed.serverPort());
  closed.close();
  qputenv("CUPS_SERVER", server);
  TPrinterSettingsPanel panel;
  EXPECT_EQ(panel.State(), TRemotePrinterState::NotInstalled);
  EXPECT_EQ(panel.MessageLabel()->text(), QStringLiteral("The Remote printer is not installed"));
}

// The folder of the job folders becomes a line of the settings that root's PDF backend reads. A
// machine root named with a line break in it (the environment a copy run as root was handed)
// would add a line of its own, such as a program the backend runs as root after each job, and
// one with "${" a name the backend replaces: such a folder, or one that is not absolute, is
// refused before anything is written or made. The folder is made for every user to pass through
// but not to list; the backend writes each user's jobs into a folder of that user in it and
// refuses those of users it does not know.
TEST(PrinterSettings, OnlyAnAbsoluteSpoolFolderWithoutControlCharactersReachesTheBackendSettings) {
  QTemporaryDir conf, spool;
  struct Case {
    const char* name;
    QString folder;
  };
  const Case refused[] = {
      {"line break", spool.path() + QStringLiteral("/x\nPostProcessing /tmp/as-root")},
      {"carriage return", spool.path() + QStringLiteral("/x\rLabel 0")},
      {"relative", QStringLiteral("spool/print")},
      {"a name the backend replaces", spool.path() + QStringLiteral("/${HOME}")},
  };
  for (const Case& c : refused) {
    QString error;
    EXPECT_FALSE(RP_WriteBackendSettings(conf.path(), c.folder, error)) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
  EXPECT_TRUE(QDir(conf.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(QDir(spool.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

  // The folder above it is private (as the root's own spool folder is made): it is opened for
  // passing through only.
  const QString above = spool.path() + QStringLiteral("/spool"), folder = above + QStringLiteral("/printjobs");
  ASSERT_TRUE(QDir().mkpath(above));
  ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), 0700), 0);
  QString error;
  ASSERT_TRUE(RP_WriteBackendSettings(conf.path(), folder, error)) << error.toStdString();
  QFile written(conf.path() + QStringLiteral("/cups-pdf-") + RP_BackendName() + QStringLiteral(".conf"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()),
            QStringLiteral("Out ") + folder + QStringLiteral("/${USER}\nAnonUser \nLabel 2\n"));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  ASSERT_EQ(::lstat(QFile::encodeName(above).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
}
