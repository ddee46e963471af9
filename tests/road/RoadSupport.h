#pragma once
// Two computers on one machine, as two people use them: two machine roots, two X displays,
// the real CorvaneRemote started on each as a person starts it, both signed in to the local
// REST and signalling service that this process runs on 127.0.0.1. The supporter types the
// host's ID and password into its home page and presses CONNECT; the host's user answers the
// approval dialog; the supporter's desktop viewer shows the host's screen.
//
// On the host's display the test keeps a window of its own: a test pattern of four coloured
// quadrants that records the text typed into it and the clicks on it.
//
// Every wait runs the service (this process's event loop) and is bounded.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "../signalling/SignallingTestSupport.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"

class TDBUser;

namespace corvane::test::road {

// A start under the sanitizers on a busy two-core machine.
inline constexpr int kStartMs = 180000;
// A step of the road (a window appearing, a picture arriving) on a busy machine.
inline constexpr int kStepMs = 120000;

// The colours of the test pattern's quadrants: top left, top right, bottom left, bottom right.
enum class Quadrant { Red, Green, Blue, Yellow };
// The quadrant a pixel's colour is clearly one of (after the video codec), if any.
std::optional<Quadrant> quadrantOf(QRgb Pixel);

// One computer: its machine root, its X display and the program running on it.
class RoadComputer {
 public:
  RoadComputer(QString Name, QSize Screen);
  RoadComputer(const RoadComputer&) = delete;
  RoadComputer& operator=(const RoadComputer&) = delete;
  ~RoadComputer();

  QString Name;
  QString Root;  // the machine root
  XvfbServer X;
  std::unique_ptr<ProgramOnDisplay> Program;
  QString Id, Password;  // as the service knows them once signed in
  // Set before the start: the program runs as this person who is not root (the root and a
  // home of its own are the person's; the program folder stays root's, as an installed one).
  std::optional<PersonAccount> Person;
  // Set before the start: files of the program folder left out (a sibling program missing).
  QStringList LeaveOut;
  // Set before the start: the address of the desktop session bus the program finds (none when empty).
  QString SessionBus;

  QString Display() const { return X.display(); }
  // Every main log of the program on this root, in one text.
  QString Log() const { return programLog(Root); }
  bool LogHas(const QString& Text) const { return Log().contains(Text); }
  // Every log of this root (the program's, the session engine's, the siblings'), in one text.
  QString AllLogs() const;
  int LogCount(const QString& Text) const { return int(Log().count(Text)); }
  QImage Screen() const;
  // Saves the whole screen into the test's output folder (named after the computer) and
  // prints where.
  void SaveScreen(const QString& Name) const;

  // A user setting in this computer's database, written before the program starts (what the
  // person set on an earlier run); with Person, in that person's database. Set Person first.
  void SetUserSetting(const QString& Key, const QString& Value, double NValue = 0);
  // Runs Fn on that same user database, before the program starts.
  void ChangeUserDatabase(const std::function<void(TDBUser&)>& Fn);
  // The same in the computer's system database (settings of the computer, not of its user).
  void SetSystemSetting(const QString& Key, const QString& Value, double NValue = 0);
  // The actions (CONNECT, DISCONNECT, ...) recorded for sessions of that controller, in order.
  QStringList ControlHistory(const QString& ControllerId) const;
  // The connection history row of a host this computer controlled.
  struct HostRow {
    bool Found = false;
    qint64 DurationSeconds = 0;
    QByteArray Screenshot;
    QString DateTime;
  };
  HostRow HostHistory(const QString& HostId) const;

 private:
  // Runs Fn with this process's databases opened on this root (before the program runs).
  void WithDatabases(const std::function<void()>& Fn) const;
  // Runs Fn on the program's user database, opened for reading while the program runs.
  void ReadUserDatabase(const std::function<void(TDBUser&)>& Fn) const;
};

// The test window on the host's display: four quadrants of its colours, the text typed into
// it and the clicks on it.
class TestPattern {
 public:
  TestPattern(const QString& Display, const QRect& Area);
  ~TestPattern();
  TestPattern(const TestPattern&) = delete;
  TestPattern& operator=(const TestPattern&) = delete;

  bool ok() const;
  QRect Area() const { return area_; }
  // The keyboard goes to this window (the host's user clicked into it).
  void TakeFocus();
  // Handles the window's events until Done holds or the time is up; false on time-out.
  bool WaitFor(const std::function<bool()>& Done, int TimeoutMs);
  QString Typed() const;
  // Clicks received, in screen coordinates of the host.
  QVector<QPoint> Clicks() const;
  // Keys pressed in the window: keysym and the X modifier state each came with.
  QVector<QPair<quint32, quint32>> Keys() const;
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
  QRect area_;
};

// Where the pattern's quadrants appear on a screenshot, within a rectangle.
struct PatternOnScreen {
  QRect Red, Green, Blue, Yellow;  // bounding boxes, empty when the colour is absent
  // The four quadrants lie where the pattern puts them, each large enough to be seen.
  bool Shown(int MinSide = 20) const;
  // The picture of the pattern as a whole.
  QRect Whole() const { return Red | Green | Blue | Yellow; }
};
PatternOnScreen findPattern(const QImage& Shot, const QRect& Within);

class Road {
 public:
  explicit Road(QSize HostScreen = QSize(1024, 768), QSize SupporterScreen = QSize(1280, 1024));
  ~Road();

  localservice::LocalRestState& ServiceState() { return *svc.state; }

  // Starts both programs (host first) and waits until each is signed in with its ID shown and
  // the supporter's home page can be typed into. Settings of the host are set before.
  bool Start();
  // Starts the program of one computer only and waits until it is signed in with its ID shown.
  bool StartComputer(RoadComputer& C);
  // Runs the service until Cond holds or TimeoutMs passed (conditions are checked at most
  // every 200 ms, as they read logs and screens).
  bool Wait(const std::function<bool()>& Cond, int TimeoutMs);

  // Both programs say they are connected to the service (the last word of each).
  bool BothOnline() const;
  // The supporter types Id (default: the host's) and Password (default: the host's) and
  // presses CONNECT, once both programs are connected to the service (within a bound).
  void Connect(const QString& Id = QString(), const QString& Password = QString());
  // The host's approval dialog for the supporter is shown; its Allow button's centre.
  bool WaitForApprovalDialog(int TimeoutMs = kStepMs);
  // The host's user presses Allow (again while the press is lost), until the host accepted.
  bool Allow();
  // The host's user presses Refuse (again while the press is lost), until the dialog is gone.
  bool Refuse();
  // The host accepted the supporter's connection.
  bool HostAccepted() const;

  // The supporter's desktop viewer window for the host; an empty rectangle when not shown.
  QRect ViewerRect() const;
  bool ViewerShown() const { return !ViewerRect().isEmpty(); }
  // The host's test pattern as the viewer window shows it now.
  PatternOnScreen PatternInViewer() const;
  // The viewer shows the whole pattern.
  bool WaitForPatternInViewer(int TimeoutMs = kStepMs);
  // The point of the supporter's screen where the viewer shows the host's point P (from the
  // pattern's position in the viewer, once it holds still); a null point when not shown.
  QPoint ViewerPointOf(const QPoint& HostPoint);
  // The supporter's user closes the viewer window (the window manager's close button).
  bool CloseViewer();

  // Starts the test pattern on the host's display (a window of the test, above the program).
  bool ShowPattern(const QRect& Area = QRect(160, 120, 480, 360));
  std::unique_ptr<TestPattern> Pattern;

  // The session is listed on the host as a connected controller.
  bool HostHasController() const;
  bool HostControllerRemoved() const;
  // The host's list of connected controllers is empty again after the supporter's removal.
  bool HostControllersEmpty() const;
  // The host's session engine stopped streaming its screen.
  bool HostStreamingStopped() const;

  // The supporter's user presses the page bar's "Connection history" button; true once the
  // history page shows the host's card with a thumbnail of the pattern (the supporter's view of
  // the history set to cards).
  bool OpenHistoryCards();

  // Connection, approval and viewer in one: CONNECT, Allow when the host asks, the viewer shows
  // the pattern. The first failed step is in Failure.
  bool ConnectAndSee(bool ExpectApproval);
  QString Failure;

  signalling::LocalService svc{true};  // answers while the test waits for something else
  // How the programs start: with the debug switch (every line logged, what the tests read) or
  // as a person starts them (the benchmarks).
  DebugSwitch Debug = DebugSwitch::On;
  int RestPort = 0;
  TempRoot Base;
  RoadComputer Host;
  RoadComputer Supporter;

 private:
  QPoint allow_, refuse_;
};

// The last nine-digit ID (without blanks) the program's ID field showed in this log.
QString shownId(const QString& Log);

// Saves an image into the test's output folder (tests/road of the build) and prints where.
void saveImage(const QImage& Image, const QString& Name);

}  // namespace corvane::test::road
