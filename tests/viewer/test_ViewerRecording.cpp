// Recording: the binding of the recorder library and its errors, the file naming, and a
// ten-second recording through the viewer that plays back as about ten seconds.

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QUrl>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include "ViewerFixture.h"

// GStreamer's plugins allocate once while they are loaded; a full stack lets the shared
// suppression of library start-up see that.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {
// Without the variable this is just "/bin", and loading the recorder from there reports its error
// through InitializeWrapper.
QString BinDir() { return qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/bin"); }
}  // namespace

// A viewer on the real clock with the recorder library loaded and a recording folder.
class RecordingTest : public ViewerTest {
 protected:
  // The ASSERT lines only leave this helper when they fail, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to end the test too.
  void RecordingViewer(const QString& id, const QString& root) {
    QString err;
    ASSERT_TRUE(TVideoRecClass::InitializeWrapper(BinDir(), err)) << err.toStdString();
    V.reset();
    TViewerOptions o;
    o.PanelFactory = NullPanelFactory();
    o.StartSupervision = false;
    V = TQXTCWinViewer::Create(nullptr, o);
    V->SetDesktopControl(Dc);
    V->Link().SetIdRemoteHost(id);
    // A start asks the desktop control whether the recorder is loaded, not the binding, so the
    // flag has to be set in addition to the real load above.
    Dc->RecorderLoaded = true;
    // The host id is appended directly to the path, which therefore has to end in a slash.
    V->Recording().SetRecordingPath(root + QLatin1Char('/'));
  }
};

// The binding is static, so the steps build on each other: each load starts from what the one
// before left behind.
TEST(RecorderBinding, LoadErrorsMissingExportsAndReload) {
  QString err = QStringLiteral("untouched");
  EXPECT_FALSE(TVideoRecClass::InitializeWrapper(QStringLiteral("/nonexistent/"), err));
  EXPECT_TRUE(err.startsWith(QStringLiteral("Can not load : /nonexistent/libKOLTVideoRec.so MSG: "))) << err.toStdString();
  EXPECT_FALSE(TVideoRecClass::Loaded());

  err.clear();
  // This library opens but does not offer CreateVideoRec, so the load fails at a later point than
  // the missing file above and names the function.
  EXPECT_FALSE(TVideoRecClass::InitializeWrapper(QString::fromUtf8(FAKE_RECORDER_DIR), err));
  EXPECT_EQ(err, QStringLiteral("CreateVideoRec : Load CreateVideoRec failed!"));
  EXPECT_FALSE(TVideoRecClass::Loaded());
  // Its Finalize answers 0: the library goes and the next folder is loaded.
  TVideoRecClass::FinalizeWrapper();

  err = QStringLiteral("untouched");
  EXPECT_TRUE(TVideoRecClass::InitializeWrapper(BinDir(), err));
  // Success leaves the text alone, so callers must go by the return value and not by an old
  // message.
  EXPECT_EQ(err, QStringLiteral("untouched"));
  EXPECT_TRUE(TVideoRecClass::Loaded());
  // With the library loaded a further call succeeds even without a folder, so initialising twice
  // does no harm.
  EXPECT_TRUE(TVideoRecClass::InitializeWrapper(QString(), err));
  TVideoRecClass::FinalizeWrapper();
  EXPECT_FALSE(TVideoRecClass::Loaded());
  TVideoRecClass::FinalizeWrapper();  // nothing loaded: nothing happens
}

TEST(RecorderThread, FolderAndFileNames) {
  // The single-digit day, minute and second show the padding: the month goes into the folder as
  // 2026-12, the rest into the file name as 07-14_05_09.
  const QDateTime at(QDate(2026, 12, 7), QTime(14, 5, 9));
  const QString folder = TTHRecordVideo::RecordingFolder(QStringLiteral("/rec/"), QStringLiteral("H"), at);
  EXPECT_EQ(folder, QStringLiteral("/rec/H/2026-12/"));
  EXPECT_EQ(TTHRecordVideo::RecordingFileName(folder, at), QStringLiteral("/rec/H/2026-12/07-14_05_09.wmv"));
  TTHRecordVideo th({});
  EXPECT_FALSE(th.StartRecording(10, 10, 15, 1000));  // no host id
  EXPECT_EQ(th.StopRecording(), QString());
}

TEST_F(RecordingTest, TenSecondsRecordedPlayBackAsTenSeconds) {
  QTemporaryDir root;
  ASSERT_NO_FATAL_FAILURE(RecordingViewer(QStringLiteral("123456789"), root.path()));
  const int w = 320, h = 240;
  V->SetDesktop(w, h);
  V->SetStatus(ViewerStatus::Connected);
  ASSERT_TRUE(V->Recording().StartRecording());
  EXPECT_TRUE(V->Recording().IsRecording());
  QByteArray frame(w * h * 4, '\0');
  QElapsedTimer t;
  t.start();
  int n = 0;
  // The loop runs by time and not by a number of frames, so a slow machine draws fewer frames but
  // still records ten seconds.
  while (t.elapsed() < 10000) {
    // Changes the red byte of every pixel, so successive frames differ. The value wraps at 256:
    // frame 86 gives 258, which is stored as 2.
    for (int i = 0; i < frame.size(); i += 4) frame[i + 2] = char(n * 3);
    V->SetFrame(frame.constData(), frame.size());
    ++n;
    // 66 ms is about 15 frames a second, or roughly 150 in the whole loop.
    QThread::msleep(66);
  }
  // The recording has to be stopped before the file is searched for and played, since only then is
  // it complete.
  EXPECT_FALSE(V->Recording().StopRecording().isEmpty());
  QDirIterator it(root.path(), {QStringLiteral("*.wmv")}, QDir::Files, QDirIterator::Subdirectories);
  ASSERT_TRUE(it.hasNext());
  const QString file = it.next();
  // No read or write bit may be set for the group or for others: a recording shows the remote
  // screen and belongs to its owner alone.
  EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup |
                                             QFileDevice::WriteGroup),
            0);
  EXPECT_TRUE(file.contains(QStringLiteral("/123456789/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM")) +
                            QLatin1Char('/')));
  GError* gerr = nullptr;
  // The timeout is in nanoseconds; GST_SECOND turns 20 into 20 seconds.
  GstDiscoverer* disc = gst_discoverer_new(20 * GST_SECOND, &gerr);
  ASSERT_NE(disc, nullptr);
  GstDiscovererInfo* info =
      gst_discoverer_discover_uri(disc, QUrl::fromLocalFile(file).toString().toUtf8().constData(), &gerr);
  ASSERT_NE(info, nullptr) << (gerr ? gerr->message : "");
  // An error can be set even though an info object came back, and it belongs to the caller.
  if (gerr) g_error_free(gerr);
  EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);
  const double seconds = double(gst_discoverer_info_get_duration(info)) / GST_SECOND;
  // One second of tolerance covers starting and stopping the recorder; a file timed by a wrong
  // frame rate would fall outside it.
  EXPECT_NEAR(seconds, 10.0, 1.0);
  GList* videos = gst_discoverer_info_get_video_streams(info);
  ASSERT_NE(videos, nullptr);
  auto* vi = GST_DISCOVERER_VIDEO_INFO(videos->data);
  EXPECT_EQ(gst_discoverer_video_info_get_width(vi), guint(w));
  EXPECT_EQ(gst_discoverer_video_info_get_height(vi), guint(h));
  // The stream list, the info and the discoverer are separate references, and each has its own
  // release call.
  gst_discoverer_stream_info_list_free(videos);
  gst_discoverer_info_unref(info);
  g_object_unref(disc);
  TVideoRecClass::FinalizeWrapper();
}

TEST_F(RecordingTest, StopRecordingReturnsTheFolderAndRecordingTimeRuns) {
  QTemporaryDir root;
  ASSERT_NO_FATAL_FAILURE(RecordingViewer(QStringLiteral("H1"), root.path()));
  V->SetDesktop(64, 48);
  V->SetStatus(ViewerStatus::Connected);
  // Automatic recording starts with the first drawn frame.
  bool asked = false;
  // The handler only copies allow, so asked becomes true only if it was called and permission was
  // already granted on entry.
  V->Recording().OnAutoStartRecording = [&](IWinViewer*, bool& allow) { asked = allow; };
  V->Recording().SetAutoStartRecording(true);
  const QByteArray frame(64 * 48 * 4, '\x55');
  V->SetFrame(frame.constData(), frame.size());
  EXPECT_TRUE(asked);
  // The start uses up the request, so later frames do not ask again.
  EXPECT_FALSE(V->Recording().AutoStartRecording());
  ASSERT_TRUE(V->Recording().IsRecording());
  ASSERT_TRUE(WaitFor([&] { return V->GetRecordingTime() >= 1; }, 5000));
  const QString folder = V->Recording().StopRecording();
  EXPECT_EQ(folder, root.path() + QStringLiteral("/H1/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM")) +
                        QLatin1Char('/'));
  EXPECT_FALSE(V->Recording().IsRecording());
  EXPECT_EQ(V->GetRecordingTime(), 0);
  // The folder ends in a slash, which cleanPath removes; without that, path() would give the same
  // folder again instead of the host's folder above it.
  for (const QString& level : {folder, QFileInfo(QDir::cleanPath(folder)).path()})
    EXPECT_EQ(QFileInfo(level).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              0)
        << level.toStdString();
  // A second start while one runs is refused and clears the flag; the first goes on until
  // the viewer goes.
  ASSERT_TRUE(V->Recording().StartRecording());
  EXPECT_FALSE(V->Recording().StartRecording());
  EXPECT_FALSE(V->Recording().IsRecording());
  EXPECT_EQ(V->Recording().StopRecording(), QString());
  EXPECT_GE(V->GetRecordingTime(), 0);
  // The viewer goes before the library, because its recording is still running and must end while
  // the recorder is loaded.
  V.reset();
  TVideoRecClass::FinalizeWrapper();
}
