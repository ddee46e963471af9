// The host's screen changes while a supporter watches it: its person sets another resolution
// with xrandr, or splits the screen into two monitors and joins them again. The supporter's
// viewer shows the host's screen in its new size and lists the host's monitors, and the host
// tells the service its new display values ("updatedisplaysettings").

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "RoadSupport.h"
#include "UN_SignallingProtocol.h"
// X last: its macros clash with Qt headers.
#include <X11/extensions/Xrandr.h>

#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// A mode of the given size offered by the host's one output ("screen" on Xvfb). Xvfb drops a
// mode that its creator no longer holds, so this keeps its own connection to the display for
// as long as the mode is used; xrandr then adds it to the output and sets it, as a person does.
class HeldMode {
 public:
  HeldMode(const QString& Display, int Width, int Height)
      : name_(QStringLiteral("%1x%2_held").arg(Width).arg(Height)) {
    display_ = openDisplayQuietly(Display);
    if (!display_) return;
    const QByteArray name = name_.toLatin1();
    XRRModeInfo info{};
    info.width = unsigned(Width);
    info.height = unsigned(Height);
    info.name = const_cast<char*>(name.constData());
    info.nameLength = unsigned(name.size());
    mode_ = XRRCreateMode(display_, DefaultRootWindow(display_), &info);
    XSync(display_, False);
  }
  ~HeldMode() {
    if (display_) XCloseDisplay(display_);
  }
  HeldMode(const HeldMode&) = delete;
  HeldMode& operator=(const HeldMode&) = delete;
  bool ok() const { return display_ && mode_; }
  QString Name() const { return name_; }

 private:
  Display* display_ = nullptr;
  RRMode mode_ = 0;
  QString name_;
};

// Runs xrandr on the display; its output and errors for a failure's message.
bool xrandr(const QString& Display, const QStringList& Args, QString& Output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("xrandr"), QStringList{QStringLiteral("--display"), Display} + Args);
  const bool done = p.waitForFinished(30000);
  Output = QString::fromLocal8Bit(p.readAll());
  return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The size of the host's screen as the supporter's viewer last took it from the picture.
QSize viewerDesktop(const QString& Logs, const QString& HostId) {
  const QRegularExpression re(QStringLiteral("SetDesktop done %1 (\\d+)x(\\d+)").arg(HostId));
  QSize last;
  for (auto it = re.globalMatch(Logs); it.hasNext();) {
    const auto m = it.next();
    last = QSize(m.captured(1).toInt(), m.captured(2).toInt());
  }
  return last;
}

QString text(const nlohmann::ordered_json& J, const char* Key) {
  return J.contains(Key) && J[Key].is_string() ? QString::fromStdString(J[Key].get<std::string>()) : QString();
}

// The lines of the logs that name one of the words, for a failure's message.
QString linesWith(const QString& Log, std::initializer_list<const char*> Words) {
  QStringList out;
  for (const QString& line : Log.split(QLatin1Char('\n')))
    for (const char* w : Words)
      if (line.contains(QLatin1String(w), Qt::CaseInsensitive)) {
        out << line;
        break;
      }
  return out.join(QLatin1Char('\n')).right(6000);
}

TEST(RoadDisplay, AResolutionSetOnTheHostReachesTheSupportersViewerAndTheService) {
  Road road;  // the host's screen: 1024x768
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const QRect before = road.PatternInViewer().Whole();
  road.Supporter.SaveScreen(QStringLiteral("display_before.png"));

  // The host's person sets 800x600.
  HeldMode mode(road.Host.Display(), 800, 600);
  ASSERT_TRUE(mode.ok());
  QString out;
  ASSERT_TRUE(xrandr(road.Host.Display(), {QStringLiteral("--addmode"), QStringLiteral("screen"), mode.Name()}, out))
      << out.toStdString();
  ASSERT_TRUE(xrandr(road.Host.Display(),
                     {QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--mode"), mode.Name(),
                      QStringLiteral("--fb"), QStringLiteral("800x600")},
                     out))
      << out.toStdString();

  // The service hears the new values from the host, signed with the host's password.
  nlohmann::ordered_json m;
  QString from;
  ASSERT_TRUE(road.Wait([&] {
    for (const auto& r : road.svc.signalling->Received("updatedisplaysettings"))
      if (text(r.message, "screen_width") == QStringLiteral("800")) {
        m = r.message;
        from = QString::fromStdString(r.from);
      }
    return !m.is_null();
  }, kStepMs)) << linesWith(road.Host.Log(), {"WndProc", "Display", "Monitor", "WebSocket", "heartbeat"}).toStdString();
  EXPECT_EQ(from, road.Host.Id);
  EXPECT_EQ(text(m, "id_remote"), road.Host.Id);
  EXPECT_EQ(text(m, "password_remote"), road.Host.Password);
  EXPECT_EQ(text(m, "control"), SP_ControlDigest(road.Host.Password));
  EXPECT_EQ(text(m, "screen_width"), QStringLiteral("800"));
  EXPECT_EQ(text(m, "screen_height"), QStringLiteral("600"));
  EXPECT_EQ(text(m, "num_monitor"), QStringLiteral("1"));
  EXPECT_EQ(text(m, "active_monitor"), QStringLiteral("0"));
  EXPECT_FALSE(text(m, "remote_guid").isEmpty());

  // The supporter's viewer takes the host's new size from the picture, and the pattern, which
  // kept its place on the host, fills more of the picture.
  QSize desktop;
  EXPECT_TRUE(road.Wait([&] { return (desktop = viewerDesktop(road.Supporter.AllLogs(), road.Host.Id)) == QSize(800, 600); },
                        kStepMs))
      << "viewer desktop " << desktop.width() << "x" << desktop.height() << "\n"
      << linesWith(road.Supporter.AllLogs(), {"SetDesktop", "ICHMonRes", "MonitorResolution", "MonCHA"}).toStdString()
      << "\n---- host:\n"
      << linesWith(road.Host.AllLogs(), {"WndProc", "Monitor", "Resolution", "VideoSource"}).toStdString();
  QRect after;
  EXPECT_TRUE(road.Wait([&] {
    after = road.PatternInViewer().Whole();
    return road.PatternInViewer().Shown() && after.width() > before.width() * 1.15;
  }, kStepMs)) << "pattern before " << before.width() << "x" << before.height() << " after " << after.width() << "x"
               << after.height();
  road.Supporter.SaveScreen(QStringLiteral("display_after.png"));
  EXPECT_TRUE(road.Host.Program->running() && road.Supporter.Program->running());
}

// The number of monitors the supporter's viewer last listed in its Monitors menu; 0 before any.
int viewerMenuMonitors(const QString& Logs) {
  const QRegularExpression re(QStringLiteral("\\[DesktopViewer\\] monitors (\\d+)"));
  int last = 0;
  for (auto it = re.globalMatch(Logs); it.hasNext();) last = it.next().captured(1).toInt();
  return last;
}

// The viewer left the "Monitor change in progress..." state it was last put in (or never was).
bool viewerPastMonitorChange(const QString& Logs) {
  return Logs.lastIndexOf(QStringLiteral("[SetStatus] :ChangingScreen")) <
         Logs.lastIndexOf(QStringLiteral("[SetStatus] : Connected"));
}

// The last "updatedisplaysettings" the service heard from the host names Count monitors.
bool serviceHeardMonitors(Road& R, int Count) {
  const auto all = R.svc.signalling->Received("updatedisplaysettings");
  return !all.empty() && text(all.back().message, "num_monitor") == QString::number(Count);
}

TEST(RoadDisplay, AMonitorAddedOnTheHostAndRemovedAgainReachesTheSupportersViewer) {
  Road road(QSize(1600, 600));  // one monitor over the whole screen
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const QRect whole = road.PatternInViewer().Whole();
  const auto failure = [&](const char* Step) {
    return std::string(Step) + "\nviewer desktop " + std::to_string(viewerDesktop(road.Supporter.AllLogs(), road.Host.Id).width()) +
           " menu " + std::to_string(viewerMenuMonitors(road.Supporter.AllLogs())) + "\n" +
           linesWith(road.Supporter.AllLogs(), {"SetDesktop", "MonCHA", "ChangingScreen", "SetStatus", "monitors", "Info", "MonRes"})
               .toStdString() +
           "\n---- host:\n" +
           linesWith(road.Host.AllLogs(), {"WndProc", "Monitor", "CHMon", "VideoSource", "Req"}).toStdString();
  };
  const auto settled = [&](QSize Desktop, int Monitors) {
    const QString logs = road.Supporter.AllLogs();
    return viewerDesktop(logs, road.Host.Id) == Desktop && viewerMenuMonitors(logs) == Monitors &&
           viewerPastMonitorChange(logs) && serviceHeardMonitors(road, Monitors) && road.PatternInViewer().Shown();
  };

  // The host's person splits the screen into two monitors side by side; the pattern lies on
  // the left one, which keeps the screen's output and is the one the capture now shows.
  QString out;
  ASSERT_TRUE(xrandr(road.Host.Display(),
                     {QStringLiteral("--setmonitor"), QStringLiteral("left"), QStringLiteral("800/200x600/150+0+0"),
                      QStringLiteral("screen"), QStringLiteral("--setmonitor"), QStringLiteral("right"),
                      QStringLiteral("800/200x600/150+800+0"), QStringLiteral("none")},
                     out))
      << out.toStdString();
  ASSERT_TRUE(road.Wait([&] { return settled(QSize(800, 600), 2); }, kStepMs)) << failure("two monitors");
  const QRect onLeft = road.PatternInViewer().Whole();
  EXPECT_GT(onLeft.width(), whole.width() * 1.3) << "the picture still holds the whole screen";
  road.Supporter.SaveScreen(QStringLiteral("monitors_two.png"));

  // The two monitors become one again.
  ASSERT_TRUE(xrandr(road.Host.Display(),
                     {QStringLiteral("--delmonitor"), QStringLiteral("left"), QStringLiteral("--delmonitor"),
                      QStringLiteral("right")},
                     out))
      << out.toStdString();
  ASSERT_TRUE(road.Wait([&] { return settled(QSize(1600, 600), 1); }, kStepMs)) << failure("one monitor again");
  EXPECT_LT(road.PatternInViewer().Whole().width(), onLeft.width() / 1.3);
  road.Supporter.SaveScreen(QStringLiteral("monitors_one.png"));
  EXPECT_TRUE(road.Host.Program->running() && road.Supporter.Program->running());
}

}  // namespace
