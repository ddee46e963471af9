// The viewer's recording part alone, with a host that stands for the viewer around it: the
// start's preconditions, the folder and the recorder thread, the automatic start with a
// drawn frame, and the stop. No recorder library is loaded: the recorder thread runs and its
// calls into the library do nothing.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "NullViewer.h"
#include "QXTCViewerRecording.h"
#include "ViewerFakes.h"

namespace {

// The viewer the recorder thread writes its lines to.
class LogViewer final : public session_test::NullViewer {
 public:
  // The recorder thread may write while the test reads, so both sides take the lock.
  void WriteLog(const QString& text, bool, bool) override {
    std::lock_guard l(Lock);
    Lines << text;
  }
  // Takes the lines and leaves the list empty in one locked step, so no line is lost or returned
  // twice.
  QStringList TakeLines() {
    std::lock_guard l(Lock);
    return std::exchange(Lines, {});
  }
  std::mutex Lock;
  QStringList Lines;
};

// Plays the viewer's side for the recording part. Its fields are public so that a test can change
// the size or remove the desktop control between two calls.
class FakeRecordingHost final : public IViewerRecordingHost {
 public:
  std::weak_ptr<IWinViewer> Viewer() override { return TheViewer; }
  IWinViewer* Sender() override { return TheViewer.get(); }
  void WriteLog(const QString& text, bool, bool) override {
    std::lock_guard l(Lock);
    Lines << text;
  }
  std::shared_ptr<IDesktopControl> DesktopControl() override { return Dc; }
  QString Id() override { return QStringLiteral("H1"); }
  QString LogPath() override { return QString(); }
  bool LogActive() override { return false; }
  int DesktopWidth() override { return Width; }
  int DesktopHeight() override { return Height; }
  // Counts every request, which lets a test see whether a shown frame was passed on to a
  // recording.
  TFrameData CurrentFrame() override {
    ++FramesTaken;
    auto f = std::make_shared<TFrameImage>();
    f->Width = Width;
    f->Height = Height;
    f->Pixels = QByteArray(Width * Height * 4, '\x40');
    return f;
  }
  int Fps() override { return 15; }
  int Bitrate() override { return 2000000; }

  QStringList TakeLines() {
    std::lock_guard l(Lock);
    return std::exchange(Lines, {});
  }

  std::shared_ptr<LogViewer> TheViewer = std::make_shared<LogViewer>();
  std::shared_ptr<FakeDesktopControl> Dc = std::make_shared<FakeDesktopControl>();
  int Width = 64, Height = 48;
  int FramesTaken = 0;
  std::mutex Lock;
  QStringList Lines;
};

class RecordingPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    auto host = std::make_unique<FakeRecordingHost>();
    // R takes ownership on the next lines, so this plain pointer is valid only as long as R lives.
    Host = host.get();
    Host->Dc->RecorderLoaded = true;
    R = std::make_unique<TViewerRecording>(std::move(host), Clock);
    R->SetRecordingPath(Root.path() + QLatin1Char('/'));
  }
  // The folder a start at the fake clock's time makes.
  QString Folder() { return Root.path() + QStringLiteral("/H1/2026-12/"); }

  std::shared_ptr<FakeClock> Clock = std::make_shared<FakeClock>();
  QTemporaryDir Root;
  FakeRecordingHost* Host = nullptr;
  // Declared last and so destroyed first, while the folder and the clock it uses still exist.
  std::unique_ptr<TViewerRecording> R;
};

}  // namespace

TEST_F(RecordingPartTest, AStartNeedsAFolderAndTheLibrary) {
  // A plain file where a folder is needed: nothing can be created below it, which forces the path
  // error in the last row.
  QFile blocker(Root.path() + QStringLiteral("/file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  struct Row {
    QString Path;
    bool HasEngine, Loaded;
    QString Line;
  };
  const QString NotLoaded = QStringLiteral("[StartRecording] :VideRecorderDLL_Loaded not loaded ");
  const Row rows[] = {
      {QString(), true, true, QStringLiteral("[StartRecording] :recordin path not setted")},
      {Root.path() + QLatin1Char('/'), false, true, NotLoaded},
      {Root.path() + QLatin1Char('/'), true, false, NotLoaded},
      {blocker.fileName() + QLatin1Char('/'), true, true,
       QStringLiteral("[StartRecording] :setted recording path error ") + blocker.fileName() +
           QStringLiteral("/H1/2026-12/")},
  };
  // Keeps the desktop control alive while the second row takes it from the host, so that the third
  // row can put it back.
  auto dc = Host->Dc;
  for (const auto& r : rows) {
    R->SetRecordingPath(r.Path);
    Host->Dc = r.HasEngine ? dc : nullptr;
    dc->RecorderLoaded = r.Loaded;
    // Drops earlier lines, so the comparison below also shows that a refused start logs exactly
    // one line.
    Host->TakeLines();
    EXPECT_FALSE(R->StartRecording()) << r.Line.toStdString();
    EXPECT_FALSE(R->IsRecording());
    EXPECT_EQ(Host->TakeLines(), QStringList{r.Line});
    EXPECT_EQ(R->GetRecordingTime(), 0);
  }
}

TEST_F(RecordingPartTest, ARecordingRunsOnTheHostsPictureUntilItStops) {
  ASSERT_TRUE(R->StartRecording());
  EXPECT_TRUE(R->IsRecording());
  EXPECT_EQ(R->PathLastRecording(), Folder());
  EXPECT_EQ(QFileInfo(Folder()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  // The recorder thread took the host's size and rates and logs to the host's viewer.
  EXPECT_TRUE(Host->TheViewer->TakeLines().contains(
      QStringLiteral("[TTHRecordVideo.StartRecording] :StartRecordingVideo 64x48  fps:15  Bitrate:2000000")));
  R->FrameShown();
  R->FrameShown();
  EXPECT_EQ(Host->FramesTaken, 2);
  Clock->Advance(3500);
  // Only whole seconds count: 3500 ms give 3.
  EXPECT_EQ(R->GetRecordingTime(), 3);
  // A second start while one runs is refused and clears the flag.
  EXPECT_FALSE(R->StartRecording());
  EXPECT_FALSE(R->IsRecording());
  // The recorder thread is still there, but the cleared flag keeps frames from it, so the count
  // stays at 2.
  R->FrameShown();
  EXPECT_EQ(Host->FramesTaken, 2);
  // Stop goes by the flag as well: it returns no folder and leaves the thread running for Shutdown
  // to end.
  EXPECT_EQ(R->StopRecording(), QString());
  EXPECT_TRUE(Host->TakeLines().contains(QStringLiteral("[StopRecording] WinViewer not in recording mode")));
  // Shutdown ends the one still running.
  R->Shutdown();
  EXPECT_TRUE(Host->TakeLines().contains(QStringLiteral("[Destroy] _THRecordVideo ")));
  EXPECT_EQ(R->GetRecordingTime(), 0);

  // A new start works after Shutdown, and this time the flag is still set, so the stop returns the
  // folder.
  ASSERT_TRUE(R->StartRecording());
  EXPECT_EQ(R->StopRecording(), Folder());
  EXPECT_FALSE(R->IsRecording());
  EXPECT_EQ(R->GetRecordingTime(), 0);
}

TEST_F(RecordingPartTest, AShownFrameStartsTheAutomaticRecording) {
  struct Row {
    bool Auto;
    int Width;
    bool HandlerAllows;
    bool Asked, Started, AutoAfter;
  };
  // All rows use the same recording part, so the one that starts a recording comes last. In the
  // third row the handler refuses, and the request is cleared even so: the user is asked once and
  // not again with every frame.
  const Row rows[] = {
      {false, 64, true, false, false, false},
      {true, 0, true, false, false, true},  // no picture yet: it waits
      {true, 64, false, true, false, false},
      {true, 64, true, true, true, false},
  };
  for (const auto& r : rows) {
    Host->Width = r.Width;
    IWinViewer* asked = nullptr;
    R->OnAutoStartRecording = [&](IWinViewer* Sender, bool& allow) {
      asked = Sender;
      allow = r.HandlerAllows;
    };
    R->SetAutoStartRecording(r.Auto);
    R->FrameShown();
    EXPECT_EQ(asked != nullptr, r.Asked) << r.Auto << r.Width << r.HandlerAllows;
    if (asked) {
      EXPECT_EQ(asked, Host->TheViewer.get());
    }
    EXPECT_EQ(R->IsRecording(), r.Started) << r.Auto << r.Width << r.HandlerAllows;
    EXPECT_EQ(R->AutoStartRecording(), r.AutoAfter) << r.Auto << r.Width << r.HandlerAllows;
  }
  EXPECT_TRUE(Host->TakeLines().contains(QStringLiteral("[SetFrame] autostart recording ")));
  // The frame that triggers the start is not recorded itself; pictures are taken from the next
  // shown frame on.
  EXPECT_EQ(Host->FramesTaken, 0);
  // Stopping also drops an automatic start still asked for.
  R->SetAutoStartRecording(true);
  // The recording from the last row is still running, so this stop has a folder to return as well
  // as a request to clear.
  EXPECT_FALSE(R->StopRecording().isEmpty());
  EXPECT_FALSE(R->AutoStartRecording());
}
