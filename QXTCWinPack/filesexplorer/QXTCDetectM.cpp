/*
 * Finds out on request which files or folder the local user points at and hands them to OnData. A
 * request starts a thread that classifies the window under the pointer, pauses, then asks the
 * backend either for the desktop's selection or for that of the active file manager. FSemaphore
 * keeps detections one after the other, while FLock guards the paths and the logged keys for short
 * reads and writes, so Path() can be called meanwhile. A backend that cannot answer returns
 * nullopt, which leads to a fallback folder or to no result.
 */
#include "QXTCDetectM.h"


#include <chrono>
#include <thread>

#include "MachineRoot.h"
#include "PointerWindow.h"
#include "UN_Guard.h"

namespace {

// Window classes of the programs that draw the desktop and of the file managers.
const QStringList kDesktopClasses = {QStringLiteral("desktop_window"), QStringLiteral("xfdesktop"),
                                     QStringLiteral("nautilus-desktop"), QStringLiteral("caja-desktop"),
                                     QStringLiteral("nemo-desktop"), QStringLiteral("pcmanfm-desktop")};
const QStringList kFileManagerClasses = {
    QStringLiteral("nautilus"), QStringLiteral("org.gnome.nautilus"), QStringLiteral("thunar"),
    QStringLiteral("dolphin"),  QStringLiteral("pcmanfm"),            QStringLiteral("pcmanfm-qt"),
    QStringLiteral("caja"),     QStringLiteral("nemo"),               QStringLiteral("konqueror")};

// Both names are lowered before the lookup, so an entry with a capital letter in the class lists
// would match nothing.
bool classIn(const TDetectWindow& w, const QStringList& classes) {
  return classes.contains(w.Instance.toLower()) || classes.contains(w.ClassName.toLower());
}

TDetectWindow fromFacts(const corvane::platform::PointerWindowFacts& f) {
  TDetectWindow w;
  w.Handle = f.window;
  w.Instance = f.instance;
  w.ClassName = f.className;
  w.Text = f.name;
  w.DesktopType = f.desktopType;
  return w;
}

// X11 offers no common way to ask a file manager or a desktop for its selection.
class X11DetectBackend final : public IDetectBackend {
 public:
  std::optional<TDetectWindow> WindowUnderPointer() override {
    corvane::platform::PointerWindowFacts f;
    if (!corvane::platform::windowUnderPointer(f)) return std::nullopt;
    return fromFacts(f);
  }
  std::optional<TDetectWindow> ForegroundWindow() override {
    corvane::platform::PointerWindowFacts f;
    if (!corvane::platform::activeWindow(f)) return std::nullopt;
    return fromFacts(f);
  }
  // nullopt makes TestExplorer log and stop, so ShownFolder is not reached with this backend.
  std::optional<QStringList> SelectedFiles(const TDetectWindow&) override { return std::nullopt; }
  std::optional<QString> ShownFolder(const TDetectWindow&) override { return std::nullopt; }
  // With an empty list TestDesktop falls back to DesktopPath.
  std::optional<QStringList> DesktopSelection() override { return QStringList(); }
};

}  // namespace

std::shared_ptr<IDetectBackend> MakeX11DetectBackend() { return std::make_shared<X11DetectBackend>(); }

TDetectM::TDetectM(std::shared_ptr<IDetectBackend> Backend)
    : FBackend(std::move(Backend)),
      FDesktopPath(corvane::platform::userDesktopDir()) {}

// The threads capture this, so they must have ended before the members they use are destroyed.
TDetectM::~TDetectM() { FThreads.JoinAll(); }

QString TDetectM::DesktopPath() const {
  std::lock_guard l(FLock);
  return FDesktopPath;
}

void TDetectM::SetDesktopPath(const QString& Value) {
  std::lock_guard l(FLock);
  FDesktopPath = Value;
}

QStringList TDetectM::Path() const {
  std::lock_guard l(FLock);
  return FPath;
}

// Calls are not merged: three quick calls run three detections in turn, each replacing FPath.
void TDetectM::MouseTrapCB() {
  FThreads.Start(QStringLiteral("[TDetectM]"), [this] { Detect(); });
}

void TDetectM::WaitIdle() { FThreads.JoinAll(); }

bool TDetectM::IsDesktopWindow(const TDetectWindow& Window) {
  return Window.Handle == 0 || Window.DesktopType || classIn(Window, kDesktopClasses);
}

bool TDetectM::IsExplorerWindow(const TDetectWindow& Window) {
  return Window.Handle != 0 && !IsDesktopWindow(Window) && classIn(Window, kFileManagerClasses);
}

// IsExplorerWindow is not asked here: an unknown program gives 2 as well, and TestExplorer turns
// it away later.
int TDetectM::Classify(const TDetectWindow& Window) {
  return IsDesktopWindow(Window) ? FQueryIsDesktop : FQueryIsExplorer;
}

int TDetectM::getdesktopwindow() {
  int kind = 0;
  UN_Guard(QStringLiteral("TDetectM.getdesktopwindow"), [&] {
    const auto w = FBackend->WindowUnderPointer();
    kind = w ? Classify(*w) : 0;
  });
  return kind;
}

void TDetectM::Detect() {
  // One detection at a time: a second one waits for the first to end.
  std::lock_guard running(FSemaphore);
  {
    std::lock_guard l(FLock);
    FPath.clear();
  }
  QStringList found;
  // On a failure what was found so far stays.
  UN_Guard(QStringLiteral("TDetectM.Detect"), [&] {
    // Taken before the pause, so moving the pointer during the pause does not change the branch
    // chosen below.
    FIsDesktop = getdesktopwindow();
    if (const int pause = PauseMs.load(); pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (FIsDesktop == FQueryIsDesktop)
      TestDesktop(found);
    else if (FIsDesktop == FQueryIsExplorer)
      TestExplorer(found);
  });
  {
    std::lock_guard l(FLock);
    FPath = found;
  }
  // The handler runs with FLock free but FSemaphore held: it can read this run's result through
  // Path(), and the next detection waits until it returns.
  if (OnData && !found.isEmpty()) OnData(this);
}

void TDetectM::TestExplorer(QStringList& Found) {
  const auto w = FBackend->ForegroundWindow();
  // This checks the active window, not the one under the pointer that led here; the two can
  // differ.
  if (!w || !IsExplorerWindow(*w)) return;
  const auto selected = FBackend->SelectedFiles(*w);
  if (!selected) {
    LogOnce(QStringLiteral("sel:") + w->ClassName,
            QStringLiteral("[TDetectM] the selection of ") + w->ClassName + QStringLiteral(" cannot be read"));
    return;
  }
  for (const QString& p : *selected)
    if (!p.isEmpty()) Found << p;
  // Empty strings were skipped above, so a selection made only of them still falls through to the
  // shown folder.
  if (!Found.isEmpty()) return;
  // A drop on a file manager without selection targets the folder it shows.
  if (const auto top = FBackend->ShownFolder(*w); top && !top->isEmpty()) Found << *top;
}

void TDetectM::TestDesktop(QStringList& Found) {
  if (const auto selected = FBackend->DesktopSelection()) {
    for (const QString& p : *selected)
      if (!p.isEmpty()) Found << p;
  }
  if (Found.isEmpty()) {
    // DesktopPath() takes FLock, which is not recursive, so this must not run with the lock held.
    const QString desktop = DesktopPath();
    if (!desktop.isEmpty()) Found << desktop;
  }
}

void TDetectM::LogOnce(const QString& Key, const QString& Line) {
  {
    // The lock ends before OnLog is called, so a log handler may use Path() or DesktopPath()
    // without blocking itself.
    std::lock_guard l(FLock);
    if (FLogged.contains(Key)) return;
    FLogged << Key;
  }
  if (OnLog) OnLog(Line);
}
