// The printer preview program as the main program starts it with its sibling command line: it
// announces itself on the pipe, asks for its document and shows it; and its window's parts in
// this process: a document that is not a PDF, "Save as", "Print" with no scheduler.

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include "../siblings/SiblingTestSupport.h"
#include "PrinterPreview.h"
#include "PrintingTestSupport.h"
#include "UN_SiblingPrograms.h"

using corvane::test::SiblingRun;
using corvane::test::waitFor;
using namespace corvane::sibling;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile f(dir.filePath(name));
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(bytes);
  return f.fileName();
}

}  // namespace

TEST(PrinterPreviewProgram, AsksTheMainProgramForItsDocumentAndShowsIt) {
  corvane::test::LoggedRoot root;
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir dir;
  const QString document = writeFile(dir, "asked.pdf", corvane::test::smallPdf("asked"));
  SiblingRun preview(QStringLiteral("CorvanePrinterPreview"));
  ASSERT_TRUE(preview.listen());
  GV_PrintFileToShow.set(document);
  TSiblingLaunchValues v;
  v.OwnPid = ::getpid();
  v.Language = QStringLiteral("English");
  v.ProgramName = QStringLiteral("Corvane Remote");
  v.Debug = true;
  ASSERT_TRUE(preview.start(GF_SiblingCommandLine(TSibling::PrinterPreview, v).Args, x.display()));
  ASSERT_TRUE(waitFor([&] { return preview.registered(CT_ClientType::TCT_QXPRPRW); }));
  EXPECT_TRUE(preview.waitForLog(QStringLiteral("[PrinterPreview] shown ") + document + QStringLiteral(" pages 1")));
  // The pending document was handed over once.
  EXPECT_TRUE(waitFor([] { return GV_PrintFileToShow.get().isEmpty(); }));
}

TEST(PrinterPreviewWindow, OpensPdfOnlySavesACopyAndPrintsNowhereWithoutAScheduler) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  qputenv("CUPS_SERVER", "127.0.0.1:" + QByteArray::number(closed.serverPort()));
  closed.close();
  QTemporaryDir dir;
  const QByteArray pdf = corvane::test::smallPdf("window");
  const QString document = writeFile(dir, "doc.pdf", pdf);
  const QString notPdf = writeFile(dir, "not.pdf", "plain text, not a document");

  TPrinterPreview bad;
  EXPECT_FALSE(bad.Open(notPdf, "x"));
  EXPECT_EQ(bad.PageCount(), 0);
  EXPECT_FALSE(bad.SaveAs(dir.filePath("never.pdf")));
  EXPECT_FALSE(QFile::exists(dir.filePath("never.pdf")));

  TPrinterPreview good;
  ASSERT_TRUE(good.Open(document, "Quarterly"));
  EXPECT_EQ(good.PageCount(), 1);
  EXPECT_EQ(good.windowTitle(), QStringLiteral("Quarterly"));
  const QString copy = dir.filePath("copy.pdf");
  ASSERT_TRUE(good.SaveAs(copy));
  QFile c(copy);
  ASSERT_TRUE(c.open(QIODevice::ReadOnly));
  EXPECT_EQ(c.readAll(), pdf);
  EXPECT_EQ(good.PrintTo(QStringLiteral("Custom_Remote_Printer")), 0);
}

TEST(PrinterPreviewStart, PositionalAndSiblingCommandLines) {
  const TPreviewStart a = PP_ParseStart({"prog", "4242", "/tmp/a b.pdf", "-title with dash"});
  EXPECT_EQ(a.MainPid, 4242);
  EXPECT_EQ(a.Path, QStringLiteral("/tmp/a b.pdf"));
  EXPECT_EQ(a.Title, QStringLiteral("-title with dash"));
  EXPECT_FALSE(a.AskMainProgram);
  const TPreviewStart b = PP_ParseStart({"prog", "-language=English", "-pid=77", "-name=Corvane Remote"});
  EXPECT_EQ(b.MainPid, 77);
  EXPECT_TRUE(b.AskMainProgram);
  EXPECT_TRUE(b.Path.isEmpty());
}
