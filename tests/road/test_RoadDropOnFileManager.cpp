// Files of the host dragged from the remote browser of the supporter's files window onto a
// file manager of the supporter's desktop: a drop target of the test's own that takes
// "text/uri-list" over XDND, as file managers do, and copies what it is given into its folder.
// A file with a name beyond ASCII and a folder of two levels arrive there byte for byte.

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "RoadFiles.h"
#include "RoadTransfer.h"
// X last: its macros clash with Qt headers.
#include "XPerson.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const QString kViewerLog = QStringLiteral("CorvaneDesktopViewer.log");
const QRect kTarget(1030, 740, 230, 260);  // beside the files window on the supporter's screen

// The drop target program on one display; what it printed so far.
class DropTarget {
 public:
  DropTarget(const QString& Display, const QString& Folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), Display);
    p_.setProcessEnvironment(env);
    p_.start(QStringLiteral(DROP_TARGET), {Folder, QString::number(kTarget.x()), QString::number(kTarget.y()),
                                            QString::number(kTarget.width()), QString::number(kTarget.height())});
  }
  ~DropTarget() {
    p_.kill();
    p_.waitForFinished(5000);
  }
  QString Said() {
    out_ += QString::fromUtf8(p_.readAllStandardOutput());
    return out_;
  }

 private:
  QProcess p_;
  QString out_;
};

// The supporter's files window, driven by the pointer and the keyboard; where its parts are
// comes from the viewer's log since the window was opened.
class FilesWindow {
 public:
  explicit FilesWindow(Road& R) : r_(R), person_(R.Supporter.Display()) {}
  QString Log() const { return programLogNamed(r_.Supporter.Root, kViewerLog, from_); }
  QString Geometry(const QString& Part) const { return GeometryIn(Log(), Part); }
  bool Open() {
    from_ = programLogSize(r_.Supporter.Root, kViewerLog);
    pressViewerButton(r_, kFilesButton);
    return r_.Wait([&] { return Geometry(QStringLiteral("local")).contains(QLatin1Char('@')); }, kStepMs);
  }
  bool ShowRemote(const QString& Folder, const QString& Row) {
    return r_.Wait(
        [&] {
          const QRect box = RectIn(Geometry(QStringLiteral("remote")), QStringLiteral(" path "));
          if (box.isEmpty()) return false;
          raiseWindow(r_.Supporter.Display(), QStringLiteral(" - File transfer - ") + r_.Host.Id);
          person_.click(box.center());
          pressKey(r_.Supporter.Display(), XK_a, true);
          person_.type(Folder + QLatin1Char('\n'));
          return r_.Wait([&] { return RowIn(Geometry(QStringLiteral("remote")), Row).has_value(); }, 15000);
        },
        kStepMs);
  }
  // Drags the remote row Caption onto the drop target until the target has a drop.
  bool DragOnto(const QString& Caption, DropTarget& Target) {
    const int drops = int(Target.Said().count(QStringLiteral("DROP")));
    return r_.Wait(
        [&] {
          const auto from = RowIn(Geometry(QStringLiteral("remote")), Caption);
          if (!from) return false;
          person_.drag(*from, kTarget.center());
          return r_.Wait([&] { return Target.Said().count(QStringLiteral("DROP")) > drops; }, 5000);
        },
        kStepMs);
  }

 private:
  Road& r_;
  Person person_;
  qint64 from_ = 0;
};

TEST(RoadDropOnFileManager, TheHostsFileAndFolderArriveInTheFileManagersFolderByteForByte) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  const QString outbox = road.Host.Root + QStringLiteral("/outbox");
  const QString file = QStringLiteral("Grüße – 日本 1.bin");
  ASSERT_TRUE(writeBytes(outbox + QLatin1Char('/') + file, 200000, 1));
  ASSERT_TRUE(writeBytes(outbox + QStringLiteral("/tree/a.txt"), 3000, 2));
  ASSERT_TRUE(writeBytes(outbox + QStringLiteral("/tree/one/b.bin"), 70000, 3));
  const QString dropped = road.Supporter.Root + QStringLiteral("/dropped");
  ASSERT_TRUE(QDir().mkpath(dropped));

  FilesWindow files(road);
  ASSERT_TRUE(files.Open()) << programLogNamed(road.Supporter.Root, kViewerLog).right(4000).toStdString();
  ASSERT_TRUE(files.ShowRemote(outbox, QStringLiteral("tree"))) << files.Log().right(4000).toStdString();
  DropTarget target(road.Supporter.Display(), dropped);
  ASSERT_TRUE(road.Wait([&] { return target.Said().contains(QStringLiteral("READY")); }, kStepMs))
      << target.Said().toStdString();

  struct Drop {
    QString Row;
    QMap<QString, QByteArray> Expected;
  };
  const auto source = filesBelow(outbox);
  const Drop drops[] = {
      {file, {{file, source.value(file)}}},
      {QStringLiteral("tree"),
       {{file, source.value(file)},
        {QStringLiteral("tree/a.txt"), source.value(QStringLiteral("tree/a.txt"))},
        {QStringLiteral("tree/one/b.bin"), source.value(QStringLiteral("tree/one/b.bin"))}}},
  };
  for (const Drop& d : drops) {
    ASSERT_TRUE(files.DragOnto(d.Row, target)) << d.Row.toStdString() << "\n"
                                               << target.Said().toStdString() << files.Log().right(4000).toStdString();
    EXPECT_TRUE(road.Wait([&] { return filesBelow(dropped) == d.Expected; }, kStepMs))
        << d.Row.toStdString() << "\n"
        << target.Said().toStdString() << files.Log().right(4000).toStdString()
        << road.Host.AllLogs().right(3000).toStdString();
  }
  EXPECT_FALSE(target.Said().contains(QStringLiteral("FAILED"))) << target.Said().toStdString();
}

}  // namespace
