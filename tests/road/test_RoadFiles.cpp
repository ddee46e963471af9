// Files and printing between the two computers, through the windows of the real programs: the
// supporter's viewer opens the file-transfer window from its Files button, and a document
// printed on the host arrives at the supporter whole and is shown in its printer preview.

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "../printing/PrintingTestSupport.h"
#include "RoadFeatures.h"
#include "RoadFiles.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The title the supporter's program was told to preview the file under (its REFTOP line).
QString PreviewTitle(const QString& Log, const QString& File) {
  const QString tag = QStringLiteral("PrintRecivedFile ");
  const int at = int(Log.lastIndexOf(tag));
  if (at < 0) return {};
  const int end = int(Log.indexOf(QLatin1Char(' ') + File, at + tag.size()));
  return end < 0 ? QString() : Log.mid(at + tag.size(), end - at - int(tag.size()));
}

TEST(RoadFiles, TheViewerOpensTheFilesWindowAndAPrintJobOfTheHostReachesTheSupporter) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  // The supporter presses the viewer's Files button: the file-transfer window comes up.
  pressViewerButton(road, kFilesButton);
  TopWindow files;
  EXPECT_TRUE(road.Wait([&] { return !(files = windowTitled(road.Supporter.Display(), QStringLiteral(" - File transfer"))).Rect.isEmpty(); },
                        kStepMs))
      << allLogs(road.Supporter.Root).right(4000).toStdString();
  // Drawn on the supporter's screen (its far corner, where the screen was black before).
  EXPECT_TRUE(road.Wait(
      [&] {
        raiseWindow(road.Supporter.Display(), QStringLiteral(" - File transfer"));
        const QImage screen = road.Supporter.Screen();
        const QPoint corner = files.Rect.bottomRight() - QPoint(4, 4);
        return screen.rect().contains(corner) && qGray(screen.pixel(corner)) > 64;
      },
      kStepMs));
  road.Supporter.SaveScreen(QStringLiteral("files-window.png"));

  // A one-page document printed on the host, as its virtual printer leaves it in the spool.
  const QByteArray pdf = smallPdf("printed on the road");
  ASSERT_TRUE(road.Wait([&] { return placePrintJob(road.Host.Root, QStringLiteral("road-job.pdf"), pdf); }, kStepMs));

  // It arrives byte for byte at the supporter, whose program is told to preview it.
  QStringList arrived;
  ASSERT_TRUE(road.Wait([&] { return !(arrived = filesHolding(road.Supporter.Root, pdf)).isEmpty(); }, kStepMs))
      << road.Host.Log().right(4000).toStdString() << allLogs(road.Supporter.Root).right(4000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.Log().contains(QStringLiteral("PrintRecivedFile ")); }, kStepMs))
      << road.Supporter.Log().right(4000).toStdString();

  // The printer preview window shows its one page under the document's title.
  ASSERT_TRUE(road.Wait([&] { return allLogs(road.Supporter.Root).contains(QStringLiteral("[PrinterPreview] shown ")); }, kStepMs))
      << allLogs(road.Supporter.Root).right(4000).toStdString();
  const QString log = allLogs(road.Supporter.Root);
  const auto shown = QRegularExpression(QStringLiteral("\\[PrinterPreview\\] shown (.+) pages (\\d+)")).match(log);
  ASSERT_TRUE(shown.hasMatch());
  EXPECT_EQ(shown.captured(2), QStringLiteral("1"));
  QFile previewed(shown.captured(1));
  ASSERT_TRUE(previewed.open(QIODevice::ReadOnly)) << shown.captured(1).toStdString();
  EXPECT_EQ(previewed.readAll(), pdf);
  QString title = PreviewTitle(road.Supporter.Log(), shown.captured(1));
  if (title.isEmpty()) title = QFileInfo(shown.captured(1)).completeBaseName();
  TopWindow preview;
  EXPECT_TRUE(road.Wait([&] { return !(preview = windowTitled(road.Supporter.Display(), title)).Rect.isEmpty(); }, kStepMs))
      << "no window titled " << title.toStdString();
  road.Supporter.SaveScreen(QStringLiteral("print-preview.png"));
}

}  // namespace
