// Text copied at the supporter, pasted on the host, through the real programs on both
// computers; the clipboard written from a peer is never sent back (it would go round between
// the two computers for ever); a copied file is offered on the other side with its size.

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "RoadClipboardSound.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The clipboard lines of every log of a computer, for failure messages.
std::string clipLines(const RoadComputer& c) {
  QString out = QStringLiteral("---- ") + c.Name + QLatin1Char('\n');
  for (const QString& line : c.AllLogs().split(QLatin1Char('\n')))
    if (line.contains(QStringLiteral("clip"), Qt::CaseInsensitive)) out += line + QLatin1Char('\n');
  return out.right(12000).toStdString();
}

// The line of a computer's clipboard watcher when it reports a copy of that text to its peers.
QString reported(const QString& Text) {
  return QStringLiteral("CLIPCHANGETXT %1 characters").arg(Text.size());
}

TEST(RoadClipboardBack, TheSupportersCopyIsPastedOnTheHostNothingComesBackAndFilesKeepTheirSize) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  // The supporter copies a line with characters beyond ASCII: the host's user pastes it; a
  // second copy replaces it. Each text has a length of its own, by which the logs tell them apart.
  const QString first = QStringLiteral("copied at the supporter: Grüße, ½ € ✓");
  const QString second = QStringLiteral("second copy");
  for (const QString& copied : {first, second}) {
    ClipboardOwner supporterCopy(road.Supporter.Display(), copied.toUtf8());
    ASSERT_TRUE(supporterCopy.ok());
    EXPECT_TRUE(road.Wait([&] { return clipboardText(road.Host.Display()) == copied; }, kStepMs))
        << "host pastes \"" << clipboardText(road.Host.Display()).toStdString() << "\"\n"
        << clipLines(road.Supporter) << clipLines(road.Host);
  }

  // The host's user copies next. Its watcher reports the clipboard's changes in order, so once
  // this copy is at the supporter, the texts the host took from the supporter would have been
  // reported before it: they were not, and the watcher saw them and held them back.
  const QString fromHost = QStringLiteral("then the host copies");
  {
    ClipboardOwner hostCopy(road.Host.Display(), fromHost.toUtf8());
    ASSERT_TRUE(hostCopy.ok());
    ASSERT_TRUE(road.Wait([&] { return clipboardText(road.Supporter.Display()) == fromHost; }, kStepMs))
        << clipLines(road.Host) << clipLines(road.Supporter);
  }
  const QString hostLogs = road.Host.AllLogs();
  EXPECT_TRUE(hostLogs.contains(reported(fromHost))) << clipLines(road.Host);
  EXPECT_FALSE(hostLogs.contains(reported(first))) << clipLines(road.Host);
  EXPECT_FALSE(hostLogs.contains(reported(second))) << clipLines(road.Host);
  EXPECT_TRUE(hostLogs.contains(QStringLiteral("clipboard from a peer: not reported back"))) << clipLines(road.Host);

  // The same at the supporter for the host's text: a copy of the supporter's own, once at the
  // host, follows whatever its watcher would have sent before.
  const QString last = QStringLiteral("and the supporter copies once more");
  ClipboardOwner supporterCopy(road.Supporter.Display(), last.toUtf8());
  ASSERT_TRUE(supporterCopy.ok());
  ASSERT_TRUE(road.Wait([&] { return clipboardText(road.Host.Display()) == last; }, kStepMs))
      << clipLines(road.Supporter) << clipLines(road.Host);
  const QString supporterLogs = road.Supporter.AllLogs();
  EXPECT_TRUE(supporterLogs.contains(reported(first))) << clipLines(road.Supporter);
  EXPECT_TRUE(supporterLogs.contains(reported(last))) << clipLines(road.Supporter);
  EXPECT_FALSE(supporterLogs.contains(reported(fromHost))) << clipLines(road.Supporter);
  // Nothing took the supporter's clipboard from the person's copy.
  EXPECT_TRUE(supporterCopy.ok());
  EXPECT_EQ(clipboardText(road.Supporter.Display()), last);

  // A copied file's entry reaches the file-transfer window on the other side with its size,
  // each way (the fetch itself is the file transfer's).
  struct FileCopy {
    RoadComputer& From;
    RoadComputer& To;
    QByteArray Content;
  };
  for (const FileCopy& c : {FileCopy{road.Supporter, road.Host, "12345"}, FileCopy{road.Host, road.Supporter, "1234567"}}) {
    const QString path = c.From.Root + QStringLiteral("/copied file of ") + c.From.Name + QStringLiteral(".txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.Content);
    file.close();
    ClipboardOwner fileCopy(c.From.Display(), path.toUtf8(), QUrl::fromLocalFile(path).toEncoded() + "\r\n");
    ASSERT_TRUE(fileCopy.ok());
    const QString entry = QStringLiteral("clipboard file of %1: %2  (%3)").arg(c.From.Id, path).arg(c.Content.size());
    EXPECT_TRUE(road.Wait([&] { return c.To.AllLogs().contains(entry); }, kStepMs))
        << entry.toStdString() << "\n" << clipLines(c.From) << clipLines(c.To);
  }
}

}  // namespace
