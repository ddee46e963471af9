// The detector of a drop's files with a fake desktop: how windows are classified, what a
// drop on the desktop and on a file manager finds, the one log line where a selection cannot
// be read, and two detections started together running one after the other.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "QXTCDetectM.h"

namespace {

// Stands in for the desktop, answering each query from a plain field that the test fills before it
// starts a detection. A disengaged optional and an engaged empty list mean different things here:
// the first says the value could not be read, the second that nothing is selected. The two lists
// start out engaged and empty, so a test has to call reset() to get an unreadable selection.
class FakeDesktop final : public IDetectBackend {
 public:
  std::optional<TDetectWindow> under, foreground;
  std::optional<QStringList> selected = QStringList();
  std::optional<QString> shown;
  std::optional<QStringList> desktopSelection = QStringList();
  std::atomic<int> running{0}, overlap{0}, calls{0};

  std::optional<TDetectWindow> WindowUnderPointer() override {
    // fetch_add returns the count before the addition, so a value above 0 means another thread is
    // still between this line and the matching fetch_sub. The yield in between gives such a thread
    // a chance to enter.
    if (running.fetch_add(1) > 0) overlap.fetch_add(1);
    calls.fetch_add(1);
    std::this_thread::yield();
    running.fetch_sub(1);
    return under;
  }
  std::optional<TDetectWindow> ForegroundWindow() override { return foreground; }
  std::optional<QStringList> SelectedFiles(const TDetectWindow&) override { return selected; }
  std::optional<QString> ShownFolder(const TDetectWindow&) override { return shown; }
  std::optional<QStringList> DesktopSelection() override { return desktopSelection; }
};

TDetectWindow Win(quintptr h, const char* instance, const char* cls, bool desktopType = false) {
  TDetectWindow w;
  w.Handle = h;
  w.Instance = QString::fromLatin1(instance);
  w.ClassName = QString::fromLatin1(cls);
  w.DesktopType = desktopType;
  return w;
}

TEST(DetectM, WindowsAreClassifiedByTheirClass) {
  struct Case {
    TDetectWindow window;
    int expected;
    bool explorer;
  };
  // FQueryIsExplorer covers ordinary windows as well as file managers: xterm gets it too, and
  // IsExplorerWindow is what tells the two apart. The desktop type outweighs the class, so a
  // Pcmanfm window typed as the desktop is no explorer window.
  const Case cases[] = {
      {Win(0, "", ""), TDetectM::FQueryIsDesktop, false},  // the root window
      {Win(7, "desktop_window", "Nautilus"), TDetectM::FQueryIsDesktop, false},
      {Win(7, "xfdesktop", "Xfdesktop"), TDetectM::FQueryIsDesktop, false},
      {Win(7, "pcmanfm", "Pcmanfm", true), TDetectM::FQueryIsDesktop, false},  // typed as the desktop
      {Win(7, "org.gnome.Nautilus", "org.gnome.Nautilus"), TDetectM::FQueryIsExplorer, true},
      {Win(7, "thunar", "Thunar"), TDetectM::FQueryIsExplorer, true},
      {Win(7, "dolphin", "dolphin"), TDetectM::FQueryIsExplorer, true},
      {Win(7, "xterm", "XTerm"), TDetectM::FQueryIsExplorer, false},
  };
  auto fake = std::make_shared<FakeDesktop>();
  TDetectM d(fake);
  for (const Case& c : cases) {
    fake->under = c.window;
    EXPECT_EQ(d.getdesktopwindow(), c.expected) << c.window.ClassName.toStdString();
    EXPECT_EQ(TDetectM::IsExplorerWindow(c.window), c.explorer) << c.window.ClassName.toStdString();
  }
  // No window at all gives 0, unlike the root window, which is a present value with handle 0 and
  // counts as the desktop.
  fake->under.reset();
  EXPECT_EQ(d.getdesktopwindow(), 0);
}

struct Found {
  std::mutex lock;
  int events = 0;
  QStringList paths;
};

// Runs one detection to its end. The callback holds f by reference, so f must live until WaitIdle
// has returned; after that the tests read f without its lock. Repeated calls with the same f add
// up its events.
void DetectOnce(TDetectM& d, Found& f) {
  d.OnData = [&f](TDetectM* s) {
    std::lock_guard l(f.lock);
    ++f.events;
    f.paths = s->Path();
  };
  d.MouseTrapCB();
  d.WaitIdle();
}

TEST(DetectM, DropsFindTheSelectionTheShownFolderOrTheDesktopFolder) {
  struct Case {
    const char* what;
    std::function<void(FakeDesktop&)> setUp;
    QStringList expected;  // empty: no event
  };
  const TDetectWindow thunar = Win(9, "thunar", "Thunar");
  const std::vector<Case> cases = {
      {"desktop, nothing selected", [](FakeDesktop& f) { f.under = Win(0, "", ""); }, {"/home/u/Desktop"}},
      {"desktop, two selected",
       [](FakeDesktop& f) {
         f.under = Win(3, "desktop_window", "Nautilus");
         f.desktopSelection = QStringList{"/home/u/Desktop/a", "/home/u/Desktop/b"};
       },
       {"/home/u/Desktop/a", "/home/u/Desktop/b"}},
      {"file manager, two selected",
       [&](FakeDesktop& f) {
         f.under = thunar;
         f.foreground = thunar;
         // The empty entry must be dropped: three entries go in and two paths come out.
         f.selected = QStringList{"/srv/a.txt", "", "/srv/b.txt"};
       },
       {"/srv/a.txt", "/srv/b.txt"}},
      {"file manager, none selected",
       [&](FakeDesktop& f) {
         f.under = thunar;
         f.foreground = thunar;
         // The selection keeps its default, readable but empty, and that is what makes the shown
         // folder the result.
         f.shown = QStringLiteral("/srv/");
       },
       {"/srv/"}},
      {"a terminal, a terminal in front",
       [](FakeDesktop& f) {
         f.under = Win(4, "xterm", "XTerm");
         f.foreground = Win(4, "xterm", "XTerm");
         // This path must not turn up in the result, because a selection counts only when the
         // window is a file manager.
         f.selected = QStringList{"/never"};
       },
       {}},
  };
  for (const Case& c : cases) {
    // A new fake and detector for each case keep one case's fields and paths from leaking into the
    // next.
    auto fake = std::make_shared<FakeDesktop>();
    c.setUp(*fake);
    TDetectM d(fake);
    d.PauseMs = 0;
    d.SetDesktopPath(QStringLiteral("/home/u/Desktop"));
    Found f;
    DetectOnce(d, f);
    EXPECT_EQ(f.events, c.expected.isEmpty() ? 0 : 1) << c.what;
    EXPECT_EQ(f.paths, c.expected) << c.what;
    EXPECT_EQ(d.Path(), c.expected) << c.what;
  }
}

TEST(DetectM, AnUnreadableSelectionFindsNothingAndIsLoggedOnce) {
  auto fake = std::make_shared<FakeDesktop>();
  fake->under = fake->foreground = Win(9, "nemo", "Nemo");
  fake->selected.reset();
  // A readable folder is offered on purpose: an unreadable selection must not fall back to it, as
  // an empty selection would.
  fake->shown = QStringLiteral("/srv/");
  TDetectM d(fake);
  d.PauseMs = 0;
  QStringList log;
  d.OnLog = [&](const QString& l) { log << l; };
  Found f;
  DetectOnce(d, f);
  DetectOnce(d, f);
  EXPECT_EQ(f.events, 0);
  EXPECT_EQ(log, QStringList{"[TDetectM] the selection of Nemo cannot be read"});
}

TEST(DetectM, TwoDetectionsStartedTogetherRunOneAfterTheOther) {
  auto fake = std::make_shared<FakeDesktop>();
  fake->under = Win(0, "", "");
  TDetectM d(fake);
  d.PauseMs = 20;  // long enough for the second to come while the first still runs
  d.SetDesktopPath(QStringLiteral("/d"));
  std::atomic<int> events{0};
  d.OnData = [&](TDetectM*) { events.fetch_add(1); };
  d.MouseTrapCB();
  d.MouseTrapCB();
  d.WaitIdle();
  EXPECT_EQ(events.load(), 2);
  // Two calls show that the second request was neither dropped nor merged into the first; zero
  // overlap then shows that they took turns.
  EXPECT_EQ(fake->calls.load(), 2);
  EXPECT_EQ(fake->overlap.load(), 0);
}

}  // namespace
