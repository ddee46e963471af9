// The pointer thread on a real display: XFixes reports the shape under the pointer.

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <mutex>
#include <thread>

#include "QXTCCursor.h"
#include "QXTCTHSendMouseCursorInfo.h"
#include "X11Fixtures.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

// Runs the pointer thread against a private X server to check that real cursor shapes arrive as
// the right messages. The test moves the pointer between two windows over its own connection,
// while the thread reads it through a source opened on the same display. The Send hook stores
// texts and the last image pack under a mutex, and the test polls copies of them.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

template <typename F>
bool WaitFor(F&& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The display's pointer, with a count of readings.
class CountingSource : public corvane::platform::CursorSource {
 public:
  explicit CountingSource(std::unique_ptr<corvane::platform::CursorSource> real) : real_(std::move(real)) {}
  std::optional<corvane::platform::PointerReading> read() override {
    ++reads;
    return real_->read();
  }
  std::atomic<int> reads{0};

 private:
  std::unique_ptr<corvane::platform::CursorSource> real_;
};

TEST(CursorX11, ShapeUnderThePointerReachesTheController) {
  corvane::test::XvfbServer xvfb(800, 600);
  ASSERT_TRUE(xvfb.ok());
  Display* dpy = XOpenDisplay(xvfb.display().toLocal8Bit().constData());
  ASSERT_NE(dpy, nullptr);
  XColor red{};
  red.red = 0xffff;
  corvane::test::CursorWindow(dpy, 0, 0, red, 2, 3);
  corvane::test::CursorWindow(dpy, 400, 0, red, 2, 3, "hand2");
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 500, 50, CurrentTime);
  // Xlib buffers requests. Without the sync, the source might read the pointer before the server
  // has handled the windows and the move.
  XSync(dpy, False);

  auto real = corvane::platform::CursorSource::create(xvfb.display());
  ASSERT_TRUE(real);
  auto source = std::make_shared<CountingSource>(std::move(real));
  TControls controls;
  controls.AddOrReplace(std::make_shared<TControlPC>(QStringLiteral("111"), "1.2.3.4", "10.0.0.2", "pc", "descr",
                                                     "org", "4.8.0.1", "PC", 4080001));
  std::mutex mutex;
  QStringList sent;
  QByteArray lastPack;
  TCursorThreadHost host;
  host.Controls = [&] { return &controls; };
  host.HasClient = [] { return true; };
  host.HasPeer = [](const QString&) { return true; };
  host.Send = [&](const QString&, TPackType type, const QString& text, const QByteArray& data) {
    std::lock_guard lock(mutex);
    if (type == TPackType::PkT_Icon) {
      sent << QStringLiteral("ICON");
      lastPack = data;
    } else {
      sent << text;
    }
    return true;
  };
  auto snapshot = [&] {
    std::lock_guard lock(mutex);
    return sent;
  };
  // The hooks refer to locals of this test, so the thread is created after them and joined before
  // they go out of scope.
  TTHSendMouseCursorInfo thread(source, host, 1, 20);
  ASSERT_TRUE(WaitFor([&] { return !snapshot().isEmpty(); }));
  // No monitor hook is set, so the screen position goes out unchanged, and without a GUI status
  // hook the shell field stays 0.
  EXPECT_EQ(snapshot().last(), QStringLiteral("|Mouse|Position|500|50|OCR_HAND|GUI|0|0|0|1|"));

  // Onto the window with the unnamed cursor: its image goes first, then the name CUSTOM.
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 100, 60, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(WaitFor([&] { return snapshot().contains(QStringLiteral("ICON")); }));
  ASSERT_TRUE(WaitFor([&] { return snapshot().last().startsWith(QStringLiteral("|Mouse|Position|100|60|CUSTOM|")); }));
  QString name;
  int x = 0, y = 0;
  QByteArray png;
  {
    std::lock_guard lock(mutex);
    // The lock is needed because Send may replace the pack from the pointer thread at the same
    // time.
    ASSERT_TRUE(UT_ReadCursorPack(lastPack, name, x, y, png));
  }
  EXPECT_EQ(name, QStringLiteral("CUSTOM"));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  const QImage img = QImage::fromData(png, "PNG");
  EXPECT_EQ(img.size(), QSize(8, 8));
  // Full red at full alpha shows that the colour channels kept their order from the X cursor to
  // the PNG.
  EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 0, 255));

  // A pointer that stands still sends nothing more.
  const qsizetype count = snapshot().size();
  const int reads = source->reads.load();
  ASSERT_TRUE(WaitFor([&] { return source->reads.load() >= reads + 5; }));
  EXPECT_EQ(snapshot().size(), count);
  thread.killthread();
  thread.Join();
  XCloseDisplay(dpy);
}

}  // namespace
