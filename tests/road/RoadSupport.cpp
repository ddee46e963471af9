/*
 * Judges the two programs from outside, by matching log lines, querying their databases and
 * looking for coloured pixels in screenshots, and acts on them with X clicks, keys and window
 * messages. Road::StartComputer prepares a root, launches the program and stores the Id and
 * Password that the later steps type and search for. Those steps poll through Road::Wait, which
 * keeps the service in this process answering. WaitForApprovalDialog stores the button positions
 * that Allow and Refuse click, so it has to succeed first. The database helpers switch
 * process-wide environment variables for their duration, so they must not overlap.
 */
#include "RoadSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <iostream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MachineRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_ProgramState.h"
// X last: its macros clash with Qt headers.
#include "HomePage.h"
#include "X11TestWindow.h"

namespace corvane::test::road {

using namespace corvane::test::signalling;

namespace {

// The folder is made on every call; mkpath also succeeds when it already exists, so callers can
// write into the result at once.
QString outputDir() {
  const QString dir = programBuildDir() + QStringLiteral("/tests/road");
  QDir().mkpath(dir);
  return dir;
}


// Sends the window manager's close request (WM_DELETE_WINDOW) to the top-level windows whose
// title ends with TitleEnd; true when one was found.
bool requestClose(const QString& display, const QString& TitleEnd) {
  Display* d = openDisplayQuietly(display);
  if (!d) return false;
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool found = false;
  // Only direct children of the root window are examined, so the title has to be on the top-level
  // window itself and not on a client inside a frame.
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XTextProperty name{};
      if (!XGetWMName(d, children[i], &name) || !name.value) continue;
      const QString title = QString::fromUtf8(reinterpret_cast<const char*>(name.value), int(name.nitems));
      XFree(name.value);
      XWindowAttributes a{};
      // The map state keeps a hidden window with a matching title from receiving the request.
      if (!title.endsWith(TitleEnd) || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
      XEvent ev{};
      // WM_DELETE_WINDOW travels as a client message of type WM_PROTOCOLS in 32-bit format, with
      // the protocol atom first and a timestamp second. With an empty event mask the server
      // delivers it to the client that created the window.
      ev.xclient.type = ClientMessage;
      ev.xclient.window = children[i];
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = long(del);
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &ev);
      found = true;
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  // True means the request was sent, not that the window is gone: the program may still ask its
  // user or ignore it, so the caller has to wait for the result.
  return found;
}

}  // namespace

// The last nine-digit ID the program's ID field showed.
QString shownId(const QString& Log) {
  static const QRegularExpression re(QStringLiteral("\\[TPrimaryForm\\.UpdateIDAndPassword\\] ID shown: ([0-9 ]+)"));
  QString id;
  auto it = re.globalMatch(Log);
  while (it.hasNext()) {
    const QString shown = it.next().captured(1).remove(QLatin1Char(' '));
    // The field groups its digits, so "123 456 789" becomes "123456789" and counts, while a
    // shorter text is passed over. The last match wins because a later line replaces what the
    // field showed before.
    if (shown.size() == 9) id = shown;
  }
  return id;
}

// The four ranges do not overlap, so the order of the tests does not matter. For example (200, 30,
// 40) is Red, but (200, 100, 0) is none: too green for Red and not green enough for Yellow.
// Widening a limit can let window decorations count as part of the pattern.
std::optional<Quadrant> quadrantOf(QRgb p) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  // Red is told from the orange of the program's title bar by its green.
  if (r > 170 && g < 45 && b < 90) return Quadrant::Red;
  if (g > 170 && r < 90 && b < 90) return Quadrant::Green;
  if (b > 170 && r < 90 && g < 90) return Quadrant::Blue;
  if (r > 170 && g > 170 && b < 90) return Quadrant::Yellow;
  return std::nullopt;
}

// Name needs a file suffix, as QImage picks the format from it. A null image or a failed save
// prints nothing and is not reported to the caller.
void saveImage(const QImage& Image, const QString& Name) {
  const QString file = outputDir() + QLatin1Char('/') + Name;
  if (!Image.isNull() && Image.save(file)) std::cout << "screenshot: " << file.toStdString() << std::endl;
}

// ---- one computer ----

RoadComputer::RoadComputer(QString Name_, QSize Screen) : Name(std::move(Name_)), X(Screen.width(), Screen.height()) {}

RoadComputer::~RoadComputer() = default;

// Files come in the directory iterator's order, which is unspecified, so use the result to ask
// whether a text occurs and not which of two files' lines came first. A file that cannot be opened
// is left out.
QString RoadComputer::AllLogs() const {
  QString all;
  QDirIterator it(Root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    if (!file.contains(QStringLiteral("/Logs/"))) continue;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) all += QStringLiteral("---- ") + file + QLatin1Char('\n') + QString::fromUtf8(f.readAll());
  }
  return all;
}

QImage RoadComputer::Screen() const { return grabDisplay(Display()); }

void RoadComputer::SaveScreen(const QString& File) const { saveImage(Screen(), Name + QLatin1Char('_') + File); }

void RoadComputer::WithDatabases(const std::function<void()>& Fn) const {
  // The user's database is the one of this computer's display session.
  const QByteArray previous = qgetenv("CORVANE_ROOT"), previousDisplay = qgetenv("DISPLAY");
  qputenv("CORVANE_ROOT", Root.toLocal8Bit());
  qputenv("DISPLAY", Display().toLocal8Bit());
  // Called after each switch of the variables, before anything asks the platform code for a path,
  // so that the lookups that follow are made for the new root.
  corvane::platform::resetForTests();
  GF_InitializeGlobalVariables();
  Fn();
  // The global databases and logs are let go while the variables still name this root; otherwise
  // they would stay tied to it when another computer's databases are opened.
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GV_MainLog.set(nullptr);
  GV_ErrorLog.set(nullptr);
  qputenv("CORVANE_ROOT", previous);
  qputenv("DISPLAY", previousDisplay);
  corvane::platform::resetForTests();
}

void RoadComputer::SetUserSetting(const QString& Key, const QString& Value, double NValue) {
  // The number is cut to an int here, so 1.9 is passed on as 1, whereas SetSystemSetting passes
  // its double unchanged.
  ChangeUserDatabase([&](TDBUser& db) { db.SetConfigValue(Key, Value, int(NValue)); });
}

void RoadComputer::ChangeUserDatabase(const std::function<void(TDBUser&)>& Fn) {
  if (Person) {
    // The person's own database below the root (users/<name>), written here and then handed to
    // the person with every folder of it, as the person's program would have made them.
    const passwd* pw = ::getpwuid(Person->Uid);
    // Without an account for this uid there is no name to build the path from, and the call
    // returns with nothing changed.
    if (!pw) return;
    const QString users = Root + QStringLiteral("/users");
    const QString own = users + QLatin1Char('/') + QString::fromLocal8Bit(pw->pw_name);
    const QByteArray previous = qgetenv("CORVANE_ROOT");
    qputenv("CORVANE_ROOT", Root.toLocal8Bit());
    corvane::platform::resetForTests();
    {
      // The inner block destroys the database object before the root is switched back and before
      // ownership is changed, so files written on closing are there when the folders are walked.
      // ConnectDB returns an error text; Fn runs only when it is empty.
      TDBUser db(own + QStringLiteral("/data/CorvaneRemote/"));
      if (db.ConnectDB().isEmpty()) Fn(db);
    }
    qputenv("CORVANE_ROOT", previous);
    corvane::platform::resetForTests();
    // The iterator yields only what lies below the folder, so the folder itself is put in first.
    // Hidden entries are included, as one left with the wrong owner could block the person's
    // program.
    QStringList all{users};
    for (QDirIterator it(users, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
      all << it.next();
    // lchown changes a symbolic link itself and not its target. The uid serves as the group number
    // too. A failure is printed and the remaining paths are still handled.
    for (const QString& path : all)
      if (::lchown(QFile::encodeName(path).constData(), Person->Uid, Person->Uid) != 0)
        std::cerr << "cannot give " << path.toStdString() << " to the person" << std::endl;
    return;
  }
  // With no Person set, the database is the global one that the initialization opens; if it is
  // missing, Fn does not run.
  WithDatabases([&] {
    if (GV_UserDB) Fn(*GV_UserDB);
  });
}

void RoadComputer::SetSystemSetting(const QString& Key, const QString& Value, double NValue) {
  WithDatabases([&] {
    if (GV_SystemDB) GV_SystemDB->SetConfigValue(Key, Value, NValue);
  });
}

void RoadComputer::ReadUserDatabase(const std::function<void(TDBUser&)>& Fn) const {
  // The program's user database, opened as the program opens it, without this process taking
  // the root's logs or program-wide values.
  const QByteArray previous = qgetenv("CORVANE_ROOT");
  qputenv("CORVANE_ROOT", Root.toLocal8Bit());
  corvane::platform::resetForTests();
  {
    // ConnectDBNoCreate is used instead of ConnectDB, as a read should not bring a database into
    // being. When opening fails Fn is not called, so ControlHistory returns an empty list and
    // HostHistory a row with Found false, the same as when nothing was recorded.
    TDBUser db(corvane::platform::userDataDir() + QStringLiteral("/CorvaneRemote/"));
    if (db.ConnectDBNoCreate().isEmpty() && db.Connected()) Fn(db);
  }
  qputenv("CORVANE_ROOT", previous);
  corvane::platform::resetForTests();
}

QStringList RoadComputer::ControlHistory(const QString& ControllerId) const {
  QStringList actions;
  ReadUserDatabase([&](TDBUser& db) {
    auto& q = db.qry;
    q.SetSQL(QStringLiteral("SELECT Action_description FROM History_Control WHERE Control_id = :id ORDER BY id"));
    q.ParamByName(QStringLiteral("id"), ControllerId);
    for (q.Open(); !q.Eof(); q.Next()) actions << q.Field(0).toString();
    q.Close();
  });
  return actions;
}

RoadComputer::HostRow RoadComputer::HostHistory(const QString& HostId) const {
  HostRow row;
  ReadUserDatabase([&](TDBUser& db) {
    auto& q = db.qry;
    q.SetSQL(QStringLiteral(
        "SELECT Last_connection_duration, screenshot, Last_connection_datetime FROM History WHERE Host_id = :id"));
    q.ParamByName(QStringLiteral("id"), HostId);
    q.Open();
    // Only the first row is read; with no row the defaults stay and Found tells the caller so.
    if (!q.Eof()) {
      row.Found = true;
      row.DurationSeconds = q.Field(0).toLongLong();
      row.Screenshot = q.Field(1).toByteArray();
      row.DateTime = q.Field(2).toString();
    }
    q.Close();
  });
  return row;
}

// ---- the test pattern ----

struct TestPattern::Impl {
  std::unique_ptr<X11TestWindow> window;
};

TestPattern::TestPattern(const QString& Display, const QRect& Area) : d_(std::make_unique<Impl>()), area_(Area) {
  d_->window = std::make_unique<X11TestWindow>(Display, Area.x(), Area.y(), Area.width(), Area.height());
  // A window that failed to open leaves the object without quadrants; ok() reports it, and the
  // other methods should be called only after ok() was true.
  if (!d_->window->ok()) return;
  ::Display* dpy = d_->window->display();
  // Quadrants as child windows without events of their own: keys and clicks reach the parent.
  const int w = Area.width() / 2, h = Area.height() / 2;
  // These are used directly as pixel values, which works on a visual with eight bits each for red,
  // green and blue.
  const unsigned long colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  for (int i = 0; i < 4; ++i) {
    const Window q = XCreateSimpleWindow(dpy, d_->window->window(), (i % 2) * w, (i / 2) * h, unsigned(w),
                                         unsigned(h), 0, 0, colours[i]);
    XMapWindow(dpy, q);
  }
  // A key held longer than the repeat delay on a loaded machine would repeat on the host.
  XAutoRepeatOff(dpy);
  // Waits until the server has processed the requests above, so the quadrants exist when the
  // constructor returns. Switching auto-repeat off affects the whole display, the program on it
  // included.
  XSync(dpy, False);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TestPattern::~TestPattern() = default;

bool TestPattern::ok() const { return d_->window && d_->window->ok(); }

void TestPattern::TakeFocus() {
  ::Display* dpy = d_->window->display();
  // The window must be viewable when it gets the focus, as X answers XSetInputFocus on an unmapped
  // window with an error.
  XRaiseWindow(dpy, d_->window->window());
  XSetInputFocus(dpy, d_->window->window(), RevertToParent, CurrentTime);
  XSync(dpy, False);
}

bool TestPattern::WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
  return d_->window->waitFor(Done, TimeoutMs);
}

QString TestPattern::Typed() const { return d_->window->typed(); }

QVector<QPoint> TestPattern::Clicks() const {
  QVector<QPoint> out;
  // Only the left button counts; wheel steps reach X as buttons too and would otherwise appear as
  // clicks.
  for (const auto& [button, at] : d_->window->clicks())
    if (button == 1) out << at;
  return out;
}

QVector<QPair<quint32, quint32>> TestPattern::Keys() const {
  QVector<QPair<quint32, quint32>> out;
  for (const auto& k : d_->window->keys()) out << qMakePair(quint32(k.keysym), quint32(k.state));
  return out;
}

void TestPattern::Clear() { d_->window->clear(); }

// An absent colour has an empty box and fails the size test. Comparing centres then confirms the
// layout, red left of green and above blue, yellow right of blue and below green, so four stray
// patches in another arrangement do not pass.
bool PatternOnScreen::Shown(int MinSide) const {
  for (const QRect* r : {&Red, &Green, &Blue, &Yellow})
    if (r->width() < MinSide || r->height() < MinSide) return false;
  return Red.center().x() < Green.center().x() && Blue.center().x() < Yellow.center().x() &&
         Red.center().y() < Blue.center().y() && Green.center().y() < Yellow.center().y();
}

PatternOnScreen findPattern(const QImage& Shot, const QRect& Within) {
  constexpr int kRun = 12;
  PatternOnScreen p;
  // Clipping to the image keeps pixel() within bounds; a null image or a rectangle outside it
  // gives an empty area and four empty boxes.
  const QRect area = Within.intersected(Shot.rect());
  // A colour counts only where it runs for a dozen pixels in a row: the codec's fringes and the
  // small coloured marks of a window (a status dot) do not.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    // Reset for each row, so a run cannot continue from the end of one row into the next.
    std::optional<Quadrant> last;
    int run = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
      const auto q = quadrantOf(Shot.pixel(x, y));
      // A pixel of the same colour lengthens the run, another quadrant's colour starts a new one
      // at 1, and anything else clears it.
      run = (q && q == last) ? run + 1 : (q ? 1 : 0);
      last = q;
      if (!q || run < kRun) continue;
      QRect& r = *q == Quadrant::Red ? p.Red : *q == Quadrant::Green ? p.Green : *q == Quadrant::Blue ? p.Blue : p.Yellow;
      // When a run from x = 100 reaches its twelfth pixel at x = 111, pixels 100 to 111 are added
      // in one go; each further pixel widens the box by one. Uniting with a still empty box gives
      // just the new strip.
      r |= QRect(x - kRun + 1, y, kRun, 1);
    }
  }
  return p;
}

// ---- the road ----

Road::Road(QSize HostScreen, QSize SupporterScreen)
    : Host(QStringLiteral("host"), HostScreen), Supporter(QStringLiteral("supporter"), SupporterScreen) {
  // Failures are not handled here: Start and StartComputer check the ports and displays and set
  // Failure.
  RestPort = svc.StartRest();
  Host.Root = Base.makeSibling(QStringLiteral("host"));
  Supporter.Root = Base.makeSibling(QStringLiteral("supporter"));
}

Road::~Road() {
  // The order matters: Pattern is declared before Host, so left to the default it would be
  // destroyed after the X server its window lives on. The programs are stopped while the service
  // and both displays still exist.
  Pattern.reset();
  Supporter.Program.reset();
  Host.Program.reset();
}

bool Road::Wait(const std::function<bool()>& Cond, int TimeoutMs) {
  QElapsedTimer throttle;
  throttle.start();
  bool first = true;
  return WaitUntil(
      [&] {
        // The first check runs at once, later ones at least 200 ms after the previous check began.
        // Each call has its own timer, so waits can be nested as in Allow, but the outer one
        // cannot interrupt the inner and may overrun its bound by that much.
        if (!first && throttle.elapsed() < 200) return false;
        first = false;
        throttle.restart();
        return Cond();
      },
      TimeoutMs);
}

bool Road::Start() {
  if (RestPort <= 0 || svc.port <= 0 || !Host.X.ok() || !Supporter.X.ok()) {
    Failure = QStringLiteral("service or displays did not start");
    return false;
  }
  // One after the other, as the two starts under the sanitizers together can keep the
  // service (this process) from answering a sign-in in time.
  for (RoadComputer* c : {&Host, &Supporter})
    if (!StartComputer(*c)) return false;
  // Only the supporter's boxes are looked for, as nothing is typed into the host's home page.
  HomeBoxes boxes;
  if (!Wait([&] { return findHomeBoxes(Supporter.Display(), boxes); }, 30000)) {
    Failure = QStringLiteral("the supporter's home page shows no ID and password boxes");
    return false;
  }
  return true;
}

bool Road::StartComputer(RoadComputer& C) {
  if (RestPort <= 0 || svc.port <= 0 || !C.X.ok()) {
    Failure = QStringLiteral("service or display did not start");
    return false;
  }
  const QString connected =
      QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(svc.port);
  const QString folder = makeProgramFolder(C.Root, sconfFor(RestPort, svc.port, svc.caFile));
  // A name that is not in the folder is passed over; a file that cannot be removed stops the
  // start, because the test would otherwise run with the file it wants missing.
  for (const QString& name : C.LeaveOut)
    if (QFile::exists(folder + QLatin1Char('/') + name) && !QFile::remove(folder + QLatin1Char('/') + name)) {
      Failure = QStringLiteral("cannot leave ") + name + QStringLiteral(" out of ") + folder;
      return false;
    }
  if (C.Person) {
    // The person reaches the program, the service's certificate and the own root and home.
    ::chmod(QFile::encodeName(Base.path()).constData(), 0755);
    ::chmod(QFile::encodeName(QFileInfo(svc.caFile).absolutePath()).constData(), 0755);
    ::chmod(QFile::encodeName(svc.caFile).constData(), 0644);
    C.Person->Home = Base.makeSibling(C.Name + QStringLiteral("-home"));
    C.Person->AdminRoot = Base.makeSibling(C.Name + QStringLiteral("-admin"));
    // Only the two folders themselves change owner, not what they already contain. AdminRoot is
    // left with this process's user.
    for (const QString& own : {C.Root, C.Person->Home})
      if (::chown(QFile::encodeName(own).constData(), C.Person->Uid, C.Person->Uid) != 0) {
        Failure = QStringLiteral("cannot give ") + own + QStringLiteral(" to the person");
        return false;
      }
  }
  C.Program = std::make_unique<ProgramOnDisplay>(folder, C.Root, C.Display(), QStringLiteral("C.UTF-8"), QStringList(),
                                                 Debug, C.Person, C.SessionBus);
  // Both are required, since a connected state line does not prove that the field has shown a
  // nine-digit ID yet.
  if (!Wait([&] { return C.LogHas(connected) && !shownId(C.Log()).isEmpty(); }, kStartMs)) {
    Failure = C.Name + QStringLiteral(" did not sign in:\n") + C.Log().right(4000);
    return false;
  }
  C.Id = shownId(C.Log());
  // The password is read from the service's own records under its lock, matched by the ID without
  // blanks. If no record carries that ID, the password stays empty and the start is reported as
  // failed.
  svc.state->Locked([&](localservice::ServiceData& d) {
    for (const auto& computer : d.computers)
      if (QString::fromStdString(computer.id_remote) == C.Id) C.Password = QString::fromStdString(computer.password);
  });
  if (C.Password.isEmpty()) {
    Failure = C.Name + QStringLiteral(" is not known to the service as ") + C.Id;
    return false;
  }
  return true;
}

bool Road::BothOnline() const {
  const QString connected =
      QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(svc.port);
  auto online = [&](const RoadComputer& c) {
    const QString log = c.Log();
    // The later of the two messages decides. Connected at 500 and a disconnect at 800 means
    // offline; with no disconnect the search gives -1, so 500 > -1 is online; with neither, -1 >
    // -1 is false.
    return log.lastIndexOf(connected) > log.lastIndexOf(QStringLiteral("[WebSocketDisconnect]"));
  };
  return online(Host) && online(Supporter);
}

void Road::Connect(const QString& Id, const QString& Password) {
  // A person connects once both computers say they are connected (a loaded machine may have
  // one of them signing in again).
  Wait([&] { return BothOnline(); }, kStepMs);
  HomeBoxes boxes;
  findHomeBoxes(Supporter.Display(), boxes);
  // Null and empty differ here: a default QString() stands for the host's value, while an empty
  // but non-null string is typed as it is, which allows a test without a password.
  typeIdPasswordAndConnect(Supporter.Display(), boxes, Id.isNull() ? Host.Id : Id,
                           Password.isNull() ? Host.Password : Password);
}

bool Road::WaitForApprovalDialog(int TimeoutMs) {
  static const QRegularExpression shown(
      QStringLiteral("\\[TFMessageIncomingConnection\\] shown for (\\d+) Allow (\\d+),(\\d+) Refuse (\\d+),(\\d+) "));
  QRegularExpressionMatch m;
  if (!Wait([&] {
        // The log line supplies the ID and button positions, but the window must also be there and
        // be raised, as the line alone does not prove that a click can reach it.
        m = shown.match(Host.Log());
        return m.hasMatch() && m.captured(1) == Supporter.Id && topLevelWindows(Host.Display()).size() > 0 &&
               raiseWindow(Host.Display(), QStringLiteral("Connection Request"));
      },
      TimeoutMs))
    return false;
  allow_ = QPoint(m.captured(2).toInt(), m.captured(3).toInt());
  refuse_ = QPoint(m.captured(4).toInt(), m.captured(5).toInt());
  return true;
}

bool Road::HostAccepted() const {
  // The whole log is searched, so this stays true after the connection has ended.
  return Host.LogHas(QStringLiteral("init Connection accepted from ") + Supporter.Id);
}

bool Road::Allow() {
  // A press that comes before the window takes input is lost: pressed again until the
  // program says it accepted.
  return Wait([&] {
    if (HostAccepted()) return true;
    if (raiseWindow(Host.Display(), QStringLiteral("Connection Request"))) clickAt(Host.Display(), allow_.x(), allow_.y());
    // Gives a press two seconds to show up in the log before the next one. The check at the top of
    // the outer wait keeps a late acceptance from being followed by another click.
    return Wait([&] { return HostAccepted(); }, 2000);
  }, 30000);
}

bool Road::Refuse() {
  const QString title = QStringLiteral("Connection Request");
  return Wait([&] {
    // A window that cannot be raised counts as gone, so this also returns true when no dialog was
    // ever shown; wait for the dialog first.
    if (!raiseWindow(Host.Display(), title)) return true;
    clickAt(Host.Display(), refuse_.x(), refuse_.y());
    return Wait([&] { return topLevelWindows(Host.Display()).isEmpty() || !raiseWindow(Host.Display(), title); }, 2000);
  }, 30000);
}

QRect Road::ViewerRect() const {
  for (const auto& w : topLevelWindows(Supporter.Display(), 300, 200))
    if (w.Title.contains(QStringLiteral(" - ") + Host.Id)) return w.Rect;
  return {};
}

PatternOnScreen Road::PatternInViewer() const {
  const QRect viewer = ViewerRect();
  if (viewer.isEmpty()) return {};
  // The whole screen is grabbed and only searched inside the viewer, so the boxes are in screen
  // coordinates, which ViewerPointOf needs for its result. Another window covering the viewer
  // would hide the pattern.
  return findPattern(Supporter.Screen(), viewer);
}

bool Road::WaitForPatternInViewer(int TimeoutMs) {
  return Wait([&] { return PatternInViewer().Shown(); }, TimeoutMs);
}

QPoint Road::ViewerPointOf(const QPoint& HostPoint) {
  // The picture settles in the window (its size and place) before a point of it is taken.
  QRect seen, before;
  Wait([&] {
    before = seen;
    seen = PatternInViewer().Whole();
    // Settled means that two checks in a row found the same non-empty rectangle.
    return !seen.isEmpty() && seen == before;
  }, 30000);
  if (!Pattern || seen.isEmpty()) return {};
  const QRect area = Pattern->Area();
  // With a pattern area of 480 by 360 at (160, 120) shown as 240 by 180 at (500, 300), both scales
  // are 0.5 and host point (400, 300) becomes (500 + 120, 300 + 90) = (620, 390). Adding 0.5
  // rounds to the nearest pixel for points inside the area.
  const double sx = double(seen.width()) / area.width(), sy = double(seen.height()) / area.height();
  return QPoint(seen.left() + int((HostPoint.x() - area.left()) * sx + 0.5),
                seen.top() + int((HostPoint.y() - area.top()) * sy + 0.5));
}

bool Road::CloseViewer() {
  // The title names the host's ID, then its computer's name once the session started: a title
  // read just before it grew is read again.
  const QString display = Supporter.Display();
  const bool asked = Wait([&] {
    QString title;
    for (const auto& w : topLevelWindows(display, 300, 200))
      if (w.Title.contains(QStringLiteral(" - ") + Host.Id)) title = w.Title;
    return !title.isEmpty() && requestClose(display, title);
  }, kStepMs);
  if (!asked) return false;
  // The viewer asks first while "Confirm before closing remote desktop window" is on (unless
  // the person turned it off): the person answers with the box's default button, Yes.
  return Wait([&] {
    // Checked first, so a viewer that closes without asking ends the wait immediately.
    if (!ViewerShown()) return true;
    for (const auto& w : topLevelWindows(display, 100, 50))
      if (w.Title == QStringLiteral("Confirm")) {
        // The click lands at the middle of the box, 12 pixels below its top edge, so the box is
        // what was clicked last when Return arrives. If it is still there at the next check, it is
        // answered again.
        clickAt(display, w.Rect.center().x(), w.Rect.y() + 12);
        pressKey(display, XK_Return);
      }
    return false;
  }, kStepMs);
}

bool Road::ShowPattern(const QRect& Area) {
  // The new window is created before the assignment destroys an earlier pattern.
  Pattern = std::make_unique<TestPattern>(Host.Display(), Area);
  return Pattern->ok();
}

bool Road::HostHasController() const {
  return Host.LogHas(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize AddControlsToVisibleList"));
}

bool Road::HostControllerRemoved() const {
  // The text has to match the log character for character, the double blank included.
  return Host.LogHas(QStringLiteral("[RTCDesktopControlDeleteControl]  InsertControlAction ") + Supporter.Id);
}

bool Road::HostControllersEmpty() const {
  const QString log = Host.Log();
  // Starts from the last removal of this supporter, so a wallpaper line from an earlier session
  // does not count. A removal at 900 needs a wallpaper line after 900; without any removal the
  // result is false.
  const qsizetype removed = log.lastIndexOf(QStringLiteral("[UpdateConnectedControlsState]  DeleteControlFromListBox ") + Supporter.Id);
  return removed >= 0 &&
         log.indexOf(QStringLiteral("[TPrimaryForm.RTCDesktopControlDeleteControl] ShowWallpaper"), removed) > removed;
}

bool Road::HostStreamingStopped() const {
  // Searches all logs of the root and not just the program's main ones, because the session engine
  // reports this.
  return Host.AllLogs().contains(QStringLiteral("[StopStreaming] _ClientWebRTC StopStreaming done"));
}

bool Road::OpenHistoryCards() {
  HomeBoxes boxes;
  if (!findHomeBoxes(Supporter.Display(), boxes)) return false;
  // The page bar right under the orange title bar: five buttons, "Connection history" the third.
  const QImage shot = Supporter.Screen();
  const QRect inside = boxes.Main.intersected(shot.rect());
  const auto orange = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 120; };
  const auto white = [](QRgb p) { return qRed(p) >= 0xF8 && qGreen(p) >= 0xF8 && qBlue(p) >= 0xF8; };
  int titleEnd = -1;
  // Finds the last row of the first block of rows that are more than half orange; the first row
  // below it that is not ends the scan.
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    int n = 0;
    for (int x = inside.left(); x <= inside.right(); ++x) n += orange(shot.pixel(x, y)) ? 1 : 0;
    if (n > inside.width() / 2)
      titleEnd = y;
    else if (titleEnd >= 0)
      break;
  }
  if (titleEnd < 0) return false;
  // Starts 4 rows below the title bar, clear of its edge, and tries at most 36 rows until one cuts
  // through all the buttons.
  for (int y = titleEnd + 4; y < titleEnd + 40 && y <= inside.bottom(); ++y) {
    std::vector<int> centers;
    int start = -1;
    // Runs one step past the right edge, where on is false, so that a button touching the edge is
    // closed and counted too.
    for (int x = inside.left(); x <= inside.right() + 1; ++x) {
      const bool on = x <= inside.right() && !white(shot.pixel(x, y));
      if (on && start < 0) start = x;
      if (!on && start >= 0) {
        // Narrow runs such as letters or icons are dropped. A run from 100 to 199 ends at x = 200
        // and gives the centre (100 + 199) / 2 = 149.
        if (x - start >= 80) centers.push_back((start + x - 1) / 2);
        start = -1;
      }
    }
    if (centers.size() != 5) continue;
    // Six rows below the row where the buttons were recognised, so the click falls inside the
    // button and not on its upper border.
    clickAt(Supporter.Display(), centers[2], y + 6);
    // The thumbnail is much smaller than the pattern, hence 4 in place of the default 20.
    // findPattern already needs runs of 12 pixels, so in effect this limits only the height.
    return Wait([&] { return findPattern(Supporter.Screen(), boxes.Main).Shown(4); }, 30000);
  }
  return false;
}

bool Road::ConnectAndSee(bool ExpectApproval) {
  Connect();
  if (ExpectApproval) {
    if (!WaitForApprovalDialog()) {
      Failure = QStringLiteral("no approval dialog on the host:\n") + Host.Log().right(4000);
      return false;
    }
    if (!Allow()) {
      Failure = QStringLiteral("the host did not accept after Allow:\n") + Host.Log().right(4000);
      return false;
    }
  }
  if (!Wait([&] { return ViewerShown(); }, kStepMs)) {
    Failure = QStringLiteral("no desktop viewer on the supporter:\n") + Supporter.Log().right(4000) +
              QStringLiteral("\n---- host:\n") + Host.Log().right(3000);
    return false;
  }
  // Done after the dialog has been raised and clicked: it brings the pattern back to the front,
  // where the viewer can show it, and directs the keyboard to it.
  if (Pattern) Pattern->TakeFocus();
  if (!Wait([&] { return HostHasController(); }, kStepMs)) {
    Failure = QStringLiteral("the host does not list the supporter as its controller:\n") + Host.Log().right(4000);
    return false;
  }
  if (!WaitForPatternInViewer()) {
    Failure = QStringLiteral("the viewer does not show the host's pattern:\n") + Supporter.Log().right(4000) +
              QStringLiteral("\n---- host:\n") + Host.Log().right(3000);
    return false;
  }
  return true;
}

}  // namespace corvane::test::road
