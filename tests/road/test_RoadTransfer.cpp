// Files between the two computers through the supporter's desktop viewer, as a person moves
// them: the viewer's Files button opens the files window of its session, a folder of three
// levels dragged onto the host's browser arrives there byte for byte and, dragged back into
// another folder, comes back the same; the state of every file reaches the main program's
// file-transfer viewer. A transfer whose viewer is killed half-way leaves no file at the host
// but its part file; sent again after the supporter connects again, it arrives whole.

#include <QFileInfo>

#include <gtest/gtest.h>

#include "RoadFiles.h"
#include "RoadTransfer.h"
// X last: its macros clash with Qt headers.
#include "XPerson.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const QString kViewerLog = QStringLiteral("CorvaneDesktopViewer.log");
const QString kKeptViewerLog = QStringLiteral("CorvaneFileTransferViewer.log");

// The files window of the supporter's viewer, driven by the pointer and the keyboard; where its
// parts are comes from the viewer's log (written since the window was opened).
class FilesWindow {
 public:
  explicit FilesWindow(Road& R) : r_(R), person_(R.Supporter.Display()) {}

  QString Log() const { return programLogNamed(r_.Supporter.Root, kViewerLog, from_); }
  QString Geometry(const QString& Part) const { return GeometryIn(Log(), Part); }

  // The supporter presses the viewer's Files button; the window lists this computer's folder.
  bool Open() {
    from_ = programLogSize(r_.Supporter.Root, kViewerLog);
    pressViewerButton(r_, kFilesButton);
    return r_.Wait([&] { return Geometry(QStringLiteral("local")).contains(QLatin1Char('@')); }, kStepMs);
  }
  // Types Folder into the path box of one browser ("local" or "remote") and waits until it
  // lists a row of that caption.
  bool Show(const QString& Part, const QString& Folder, const QString& Row) {
    return r_.Wait(
        [&] {
          const QRect box = RectIn(Geometry(Part), QStringLiteral(" path "));
          if (box.isEmpty()) return false;
          raiseWindow(r_.Supporter.Display(), QStringLiteral(" - File transfer - ") + r_.Host.Id);
          person_.click(box.center());
          pressKey(r_.Supporter.Display(), XK_a, true);
          person_.type(Folder + QLatin1Char('\n'));
          return r_.Wait([&] { return RowIn(Geometry(Part), Row).has_value(); }, 15000);
        },
        kStepMs);
  }
  // Drags the row Caption of one browser onto the other one's empty space.
  bool Drag(const QString& FromPart, const QString& Caption, const QString& ToPart) {
    std::optional<QPoint> from;
    if (!r_.Wait([&] { return (from = RowIn(Geometry(FromPart), Caption)).has_value(); }, kStepMs)) return false;
    const QRect area = RectIn(Geometry(ToPart));
    if (area.isEmpty()) return false;
    person_.drag(*from, QPoint(area.center().x(), area.bottom() - 20));
    return true;
  }

 private:
  Road& r_;
  Person person_;
  qint64 from_ = 0;
};

TEST(RoadTransfer, AFolderGoesToTheHostAndComesBackWholeAndAKilledTransferArrivesWhenSentAgain) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  // A folder of three levels on the supporter: small files and one of 1.5 MB.
  const QString outbox = road.Supporter.Root + QStringLiteral("/outbox");
  const QString back = road.Supporter.Root + QStringLiteral("/back");
  const QString inbox = road.Host.Root + QStringLiteral("/inbox");
  ASSERT_TRUE(writeBytes(outbox + QStringLiteral("/tree/a.txt"), 3000, 1));
  ASSERT_TRUE(writeBytes(outbox + QStringLiteral("/tree/one/b.bin"), 5000, 2));
  ASSERT_TRUE(writeBytes(outbox + QStringLiteral("/tree/one/two/c.bin"), 7000, 3));
  ASSERT_TRUE(writeBytes(outbox + QStringLiteral("/tree/one/two/big.bin"), 1536 * 1024, 4));
  ASSERT_TRUE(QDir().mkpath(back));
  ASSERT_TRUE(QDir().mkpath(inbox));
  const auto sent = filesBelow(outbox + QStringLiteral("/tree"));
  ASSERT_EQ(sent.size(), 4);

  FilesWindow files(road);
  ASSERT_TRUE(files.Open()) << programLogNamed(road.Supporter.Root, kViewerLog).right(4000).toStdString();
  ASSERT_TRUE(files.Show(QStringLiteral("remote"), inbox, QStringLiteral(".."))) << files.Log().right(4000).toStdString();
  ASSERT_TRUE(files.Show(QStringLiteral("local"), outbox, QStringLiteral("tree"))) << files.Log().right(4000).toStdString();

  // To the host: every file of every level arrives whole.
  ASSERT_TRUE(files.Drag(QStringLiteral("local"), QStringLiteral("tree"), QStringLiteral("remote")));
  ASSERT_TRUE(road.Wait([&] { return filesBelow(inbox + QStringLiteral("/tree")) == sent; }, kStepMs))
      << files.Log().right(4000).toStdString() << road.Host.AllLogs().right(3000).toStdString();
  // Its states reached the main program's file-transfer viewer as they changed.
  EXPECT_TRUE(road.Wait(
      [&] {
        const QString kept = programLogNamed(road.Supporter.Root, kKeptViewerLog);
        return kept.contains(QStringLiteral("big.bin TRANSFERING")) && kept.contains(QStringLiteral("big.bin COMPLETED 100 %"));
      },
      kStepMs))
      << programLogNamed(road.Supporter.Root, kKeptViewerLog).right(3000).toStdString();

  // And back into another folder of the supporter, from the host's browser.
  ASSERT_TRUE(files.Show(QStringLiteral("local"), back, QStringLiteral(".."))) << files.Log().right(4000).toStdString();
  ASSERT_TRUE(files.Drag(QStringLiteral("remote"), QStringLiteral("tree"), QStringLiteral("local")))
      << files.Log().right(4000).toStdString();
  EXPECT_TRUE(road.Wait([&] { return filesBelow(back + QStringLiteral("/tree")) == sent; }, kStepMs))
      << files.Log().right(4000).toStdString();

  // A file of 8 MB on its way to the host when the viewer program is killed.
  const QString again = outbox + QStringLiteral("/again");
  ASSERT_TRUE(writeBytes(again + QStringLiteral("/resume.bin"), 8 * 1024 * 1024, 5));
  const QStringList hostParts = partFolders(road.Host.Root);
  ASSERT_FALSE(hostParts.isEmpty());
  ASSERT_EQ(largestPartFile(hostParts), 0);
  ASSERT_TRUE(files.Show(QStringLiteral("local"), outbox, QStringLiteral("again"))) << files.Log().right(4000).toStdString();
  ASSERT_TRUE(files.Show(QStringLiteral("remote"), inbox, QStringLiteral("tree"))) << files.Log().right(4000).toStdString();
  ASSERT_TRUE(files.Drag(QStringLiteral("local"), QStringLiteral("again"), QStringLiteral("remote")));
  // Killed as soon as the host holds part of it.
  ASSERT_TRUE(signalling::WaitUntil([&] { return largestPartFile(hostParts) > 0; }, kStepMs))
      << files.Log().right(4000).toStdString() << road.Host.AllLogs().right(3000).toStdString();
  const qint64 viewer = desktopViewerPid(road.Supporter.Root);
  ASSERT_GT(viewer, 0);
  ASSERT_EQ(::kill(pid_t(viewer), SIGKILL), 0);
  const QString arrived = inbox + QStringLiteral("/again/resume.bin");
  ASSERT_FALSE(QFileInfo::exists(arrived)) << "the file arrived whole before the kill";
  ASSERT_TRUE(road.Wait([&] { return desktopViewerPid(road.Supporter.Root) == 0 && !road.ViewerShown(); }, kStepMs));

  // The supporter connects again and sends the same folder again.
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  FilesWindow again2(road);
  ASSERT_TRUE(again2.Open()) << programLogNamed(road.Supporter.Root, kViewerLog).right(4000).toStdString();
  ASSERT_TRUE(again2.Show(QStringLiteral("remote"), inbox, QStringLiteral("tree"))) << again2.Log().right(4000).toStdString();
  ASSERT_TRUE(again2.Show(QStringLiteral("local"), outbox, QStringLiteral("again"))) << again2.Log().right(4000).toStdString();
  ASSERT_TRUE(again2.Drag(QStringLiteral("local"), QStringLiteral("again"), QStringLiteral("remote")));
  QFile source(again + QStringLiteral("/resume.bin"));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray whole = source.readAll();
  ASSERT_TRUE(road.Wait(
      [&] {
        QFile f(arrived);
        return f.open(QIODevice::ReadOnly) && f.readAll() == whole;
      },
      kStepMs))
      << again2.Log().right(4000).toStdString() << road.Host.AllLogs().right(4000).toStdString();
  // The host's part file of the killed attempt went into the file: nothing is left behind.
  EXPECT_TRUE(road.Wait([&] { return largestPartFile(hostParts) == 0; }, kStepMs));
}

TEST(RoadTransfer, AHostThatSharesNoFilesLeavesTheFilesButtonDisabled) {
  Road road;
  // The host's user turned file sharing off.
  road.Host.SetUserSetting(QStringLiteral("ShareFiles"), QStringLiteral("0"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  ASSERT_TRUE(road.Wait(
      [&] { return programLogNamed(road.Supporter.Root, kViewerLog).contains(QStringLiteral("the host shares no files")); },
      kStepMs))
      << programLogNamed(road.Supporter.Root, kViewerLog).right(3000).toStdString();

  // Files, then Monitors: once the monitors' menu is up, the press on Files was handled too.
  const auto popups = [&] { return topLevelWindows(road.Supporter.Display(), 20, 10).size(); };
  const auto before = popups();
  pressViewerButton(road, kFilesButton);
  pressViewerButton(road, kMonitorsButton);
  EXPECT_TRUE(road.Wait([&] { return popups() > before; }, kStepMs));
  EXPECT_TRUE(windowTitled(road.Supporter.Display(), QStringLiteral(" - File transfer")).Rect.isEmpty());
  EXPECT_FALSE(programLogNamed(road.Supporter.Root, kViewerLog).contains(QStringLiteral("attached to the session")));
}

}  // namespace
