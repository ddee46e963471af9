// The printer preview program as the main program starts it with its sibling command line: it
// announces itself on the pipe, asks for its document and shows it; as the main program starts
// it for a received print job, with pages too large to draw; and its window's parts in this
// process: a document that is not a PDF, "Save as", "Print" with no scheduler, pages drawn only
// near the view and within bounds of pixels and memory (TPreviewPages).

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include "../siblings/SiblingTestSupport.h"
#include "PrinterPreview.h"
#include "PrintingTestSupport.h"
#include "UN_LanguageFunction.h"
#include "UN_RemotePrinting.h"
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

// The resident memory of a process in kB ("VmRSS:" of its status), 0 when it is gone.
qint64 residentKb(qint64 Pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(Pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

// 14400 pt, the largest side a PDF page has: 19200 pixels at the preview's resolution.
corvane::test::PdfPage hugePage() { return {14400, 14400, "0 0 1 rg 0 0 14400 14400 re f"}; }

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

// A print job of three pages of the largest size, as the main program opens a received job: each
// page is a placeholder instead of a drawing of 369 million pixels, and the window is drawn.
TEST(PrinterPreviewProgram, PagesTooLargeToDrawArePlaceholdersAndTheWindowIsDrawn) {
  corvane::test::LoggedRoot root;
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir dir;
  const QString document =
      writeFile(dir, "k1.pdf", corvane::test::pagesPdf({hugePage(), hugePage(), hugePage()}));
  SiblingRun preview(QStringLiteral("CorvanePrinterPreview"));
  ASSERT_TRUE(preview.start(RP_PreviewArguments(::getpid(), document, QStringLiteral("Poster")).Args, x.display()));
  // Far above what the window needs, far below one such page drawn: a preview that draws the
  // page is stopped here instead of taking gigabytes.
  constexpr qint64 kCapKb = 700 * 1024;
  qint64 peakKb = 0;
  const QString last = QStringLiteral("[PrinterPreview] page 3 too large to show");
  waitFor([&] {
    peakKb = std::max(peakKb, residentKb(preview.pid_));
    return peakKb > kCapKb || preview.log().contains(last);
  }, 60000);
  ASSERT_LE(peakKb, kCapKb) << preview.log().toStdString();
  EXPECT_TRUE(preview.waitForLog(QStringLiteral("[PrinterPreview] shown ") + document + QStringLiteral(" pages 3")))
      << preview.log().toStdString();
  // The placeholder on the screen: white paper with its dark text.
  const QString shot = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/preview-too-large.png");
  EXPECT_TRUE(waitFor([&] { return corvane::test::screenShowsPage(x.display(), shot); }, 30000)) << shot.toStdString();
  EXPECT_LE(residentKb(preview.pid_), kCapKb);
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

// Documents a peer may send and what the preview holds of them after showing their first page.
TEST(PreviewPages, PagesAreDrawnWithinTheirBoundsOrRefused) {
  using corvane::test::PdfPage;
  QByteArray nested;
  for (int i = 0; i < 2000; ++i) nested += "q ";
  nested += "0 0 1 rg 72 72 451 698 re f";
  const struct {
    const char* name;
    QList<PdfPage> pages;
    QList<bool> tooLarge;
  } cases[] = {
      {"one A4 page", {PdfPage()}, {false}},
      {"three pages of 14400 pt", {hugePage(), hugePage(), hugePage()}, {true, true, true}},
      {"a page of 14400 pt before an A4 page", {hugePage(), PdfPage()}, {true, false}},
      {"2000 nested save states", {PdfPage{595, 842, nested}}, {false}},
      // 2000 x 2000 pixels, then one row more.
      {"the pixel bound", {PdfPage{1500, 1500, "0 0 0 rg 0 0 1500 1500 re f"}}, {false}},
      {"just over the pixel bound", {PdfPage{1500, 1501, "0 0 0 rg 0 0 1500 1501 re f"}}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(corvane::test::pagesPdf(c.pages));
    ASSERT_TRUE(doc);
    TPreviewPages pages;
    pages.Load(doc.get(), 200);
    ASSERT_EQ(pages.Count(), c.pages.size());
    pages.Show(0, pages.Count() - 1);
    qint64 expected = 0;
    for (int i = 0; i < pages.Count(); ++i) {
      EXPECT_EQ(pages.TooLarge(i), c.tooLarge[i]) << i;
      if (c.tooLarge[i]) {
        EXPECT_EQ(pages.Image(i), nullptr);
        continue;
      }
      const QImage* image = pages.Image(i);
      ASSERT_NE(image, nullptr) << i;
      EXPECT_EQ(image->size(), pages.PixelSize(i));
      EXPECT_LT(qGray(image->pixel(image->width() / 2, image->height() / 2)), 128) << "drawn";
      expected += image->sizeInBytes();
    }
    EXPECT_EQ(pages.HeldBytes(), expected);
    EXPECT_LE(pages.HeldBytes(), TPreviewPages::kMaxHeldBytes);
  }
  // A3 at the preview's resolution passes easily.
  std::unique_ptr<Poppler::Document> a3 = Poppler::Document::loadFromData(corvane::test::pagesPdf({PdfPage{842, 1191}}));
  TPreviewPages pages;
  pages.Load(a3.get(), 200);
  EXPECT_EQ(pages.PixelSize(0), QSize(1123, 1588));
  EXPECT_LT(qint64(1123) * 1588 * 2, TPreviewPages::kMaxPagePixels);
}

// Only the pages in view and kPagesAround on either side are held; the others are dropped.
TEST(PreviewPages, HoldsOnlyThePagesNearTheView) {
  std::unique_ptr<Poppler::Document> doc =
      Poppler::Document::loadFromData(corvane::test::pagesPdf(QList<corvane::test::PdfPage>(20)));
  TPreviewPages pages;
  pages.Load(doc.get(), 200);
  pages.Show(0, 0);
  EXPECT_EQ(pages.HeldPages(), (QList<int>{0, 1, 2}));
  const QList<int> changed = pages.Show(10, 11);
  EXPECT_EQ(pages.HeldPages(), (QList<int>{8, 9, 10, 11, 12, 13}));
  EXPECT_TRUE(changed.contains(0) && changed.contains(8) && changed.contains(13));
  EXPECT_EQ(pages.HeldBytes(), 6 * pages.Image(10)->sizeInBytes());
  pages.Show(19, 19);
  EXPECT_EQ(pages.HeldPages(), (QList<int>{17, 18, 19}));
}

// Pages each under the bound of a page but together over the bound of all: the pages in view
// are drawn first, as many as the bound allows.
TEST(PreviewPages, HeldImagesStayUnderTheBoundOfAll) {
  // 19200 x 200 pixels, 15 MB each.
  const corvane::test::PdfPage strip{14400, 150, "0 0 0 rg 0 0 14400 150 re f"};
  std::unique_ptr<Poppler::Document> doc =
      Poppler::Document::loadFromData(corvane::test::pagesPdf(QList<corvane::test::PdfPage>(8, strip)));
  TPreviewPages pages;
  pages.Load(doc.get(), 200);
  ASSERT_FALSE(pages.TooLarge(0));
  pages.Show(2, 7);
  EXPECT_EQ(pages.HeldPages(), (QList<int>{2, 3, 4, 5}));
  EXPECT_LE(pages.HeldBytes(), TPreviewPages::kMaxHeldBytes);
}

// The window draws the pages in view as it scrolls, holds no others, and shows a placeholder for
// a page too large to draw.
TEST(PrinterPreviewWindow, DrawsThePagesInViewAndAPlaceholderForAPageTooLarge) {
  QTemporaryDir dir;
  QList<corvane::test::PdfPage> list(30);
  list[29] = hugePage();
  const QString document = writeFile(dir, "long.pdf", corvane::test::pagesPdf(list));
  TPrinterPreview w;
  ASSERT_TRUE(w.Open(document, "Long"));
  EXPECT_TRUE(w.Pages().HeldPages().isEmpty()) << "nothing drawn before it is shown";
  w.resize(700, 800);
  w.show();
  ASSERT_TRUE(corvane::test::waitPumping([&] { return w.Pages().HeldPages().contains(0); }, 20000));
  EXPECT_FALSE(w.Pages().HeldPages().contains(6));
  auto* scroll = w.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  ASSERT_TRUE(corvane::test::waitPumping([&] { return w.Pages().HeldPages().contains(28); }, 20000));
  EXPECT_FALSE(w.Pages().HeldPages().contains(0));
  EXPECT_LE(w.Pages().HeldPages().size(), 2 * TPreviewPages::kPagesAround + 2);
  EXPECT_LE(w.Pages().HeldBytes(), TPreviewPages::kMaxHeldBytes);
  auto* placeholder = w.findChild<QLabel*>(QStringLiteral("page30"));
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->text(), LF_TradStr(QStringLiteral("The page is too large to show")));
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_FALSE(w.Pages().HeldPages().contains(29));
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
