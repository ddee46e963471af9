// Pointer shapes, the cursor pack and the host's pointer thread, against a scripted pointer.

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>

#include <chrono>
#include <mutex>
#include <thread>

#include "QXTCCursor.h"
#include "QXTCTHSendMouseCursorInfo.h"

using corvane::platform::PointerReading;

// Runs the cursor code without a display, by feeding it scripted pointer readings. The first tests
// check the pure steps: drawing shapes, packing an image with its hot spot, naming a reading and
// building the position message. The rest run the real pointer thread: it reads ScriptedPointer,
// goes through the controllers in the registry and calls hooks which record what was sent, closed,
// removed or stopped. Test and thread share those records under one mutex, so a test first sets
// the scene, then starts the thread and polls for the outcome.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Polls instead of waiting on a signal, so done runs again and again and may have side effects, as
// the moving pointer below has. The condition is tested before the clock, so a result that arrives
// during the last sleep still counts.
template <typename F>
bool WaitFor(F&& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Stands in for the display: the test thread sets a reading while the pointer thread takes it,
// hence the lock in each method. The count of reads is the tests' clock. Waiting for five more
// reads shows that the thread went on working, so silence in that time means it chose to send
// nothing.
class ScriptedPointer : public corvane::platform::CursorSource {
 public:
  std::optional<PointerReading> read() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    PointerReading r = reading_;
    // A plain copy of a QString shares its buffer with the original. Building it from pointer and
    // length makes a separate buffer.
    r.name = QString(reading_.name.constData(), reading_.name.size());  // its own copy for the other thread
    return r;
  }
  void set(const PointerReading& r) {
    std::lock_guard lock(mutex_);
    reading_ = r;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  PointerReading reading_;
  int reads_ = 0;
};

// The pixel count has to match the size: 16 x 16 gives the 256 opaque black pixels assigned here.
PointerReading Named(const char* name, QPoint p, std::uint64_t serial) {
  PointerReading r;
  r.name = QString::fromLatin1(name);
  r.position = p;
  r.serial = serial;
  r.width = r.height = 16;
  r.argb.assign(256, 0xff000000u);
  return r;
}

// An empty name marks a shape with no standard counterpart, which then has to travel as an image
// under the name CUSTOM.
PointerReading Custom(QPoint p, std::uint64_t serial) {
  PointerReading r = Named("", p, serial);
  r.xhot = 3;
  r.yhot = 4;
  return r;
}

// The geometry follows from the size. For 32 the centre is 16 and the serifs reach 6 to each side,
// giving columns 10 to 22, and the shape starts at row 4. Around the black runs a white edge one
// pixel wide, which keeps the beam visible on a dark background, and beyond it the image is
// transparent.
TEST(CursorImages, IBeamOf32) {
  const QImage img = TCursorSerializer::CreateCustomIBeamCursorImage(32, 32);
  ASSERT_EQ(img.size(), QSize(32, 32));
  auto black = [&](int x, int y) { return img.pixelColor(x, y) == QColor(0, 0, 0, 255); };
  auto white = [&](int x, int y) { return img.pixelColor(x, y) == QColor(255, 255, 255, 255); };
  auto clear = [&](int x, int y) { return img.pixelColor(x, y).alpha() == 0; };
  for (int y = 4; y <= 27; ++y) EXPECT_TRUE(black(15, y) && black(16, y)) << y;
  for (int y : {4, 5, 26, 27})
    for (int x = 10; x <= 22; ++x) EXPECT_TRUE(black(x, y)) << x << "," << y;
  EXPECT_TRUE(white(14, 12));
  EXPECT_TRUE(white(17, 12));
  EXPECT_TRUE(white(9, 4));
  EXPECT_TRUE(white(16, 3));
  EXPECT_TRUE(white(23, 28));
  EXPECT_TRUE(clear(13, 12));
  EXPECT_TRUE(clear(0, 0));
  EXPECT_TRUE(clear(16, 29));
  // A narrow image still has serifs of half-width 2.
  const QImage small = TCursorSerializer::CreateCustomIBeamCursorImage(8, 8);
  // Here the centre is 4 and the top row 1, so a half-width of 2 puts the left end of the serif at
  // column 2.
  EXPECT_EQ(small.pixelColor(2, 1), QColor(0, 0, 0, 255));
}

TEST(CursorImages, PremultipliedPixelsBecomeStraightRgba) {
  // The input is ARGB with colours already multiplied by alpha. In 0x80800000 both alpha and red
  // are 128, so straight red is 128 * 255 / 128 = 255 while alpha stays 128. Pixels run row by
  // row, so the third one is (0, 1).
  const QImage img = TCursorSerializer::CreateCursorImage({0x80800000u, 0x00000000u, 0xff00ff00u, 0xff0000ffu}, 2, 2);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(img.pixelColor(0, 0).red(), 255);
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 128);
  EXPECT_EQ(img.pixelColor(1, 0).alpha(), 0);
  EXPECT_EQ(img.pixelColor(0, 1), QColor(0, 255, 0, 255));
  // A pixel count that does not match width times height gives a null image, as does an empty
  // size.
  EXPECT_TRUE(TCursorSerializer::CreateCursorImage({1, 2, 3}, 2, 2).isNull());
  EXPECT_TRUE(TCursorSerializer::CreateCursorImage({}, 0, 0).isNull());
}

TEST(CursorPack, BigEndianHotSpotThenPng) {
  TScreenInfoIcon info;
  info.Name = QStringLiteral("CUSTOM");
  info.xHotspot = 300;
  info.yHotspot = 0x12345;  // only the low 16 bits travel
  info.Img = QByteArray("PNGDATA");
  const QByteArray pack = UT_MakeCursorPack(info);
  // Six bytes of name, 300 as 01 2c, the low half of 0x12345 as 23 45, then seven bytes of image:
  // 17 in all.
  EXPECT_EQ(pack, QByteArray("CUSTOM\x01\x2c\x23\x45PNGDATA", 17));
  QString name;
  int x = 0, y = 0;
  QByteArray png;
  ASSERT_TRUE(UT_ReadCursorPack(pack, name, x, y, png));
  EXPECT_EQ(name, QStringLiteral("CUSTOM"));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 0x2345);
  EXPECT_EQ(png, QByteArray("PNGDATA"));
  // Name and hot spot take 10 bytes, and a pack with no image byte after them is refused. One byte
  // more is enough, since the reader does not check that the rest is a PNG.
  EXPECT_FALSE(UT_ReadCursorPack(pack.left(10), name, x, y, png));
  ASSERT_TRUE(UT_ReadCursorPack(pack.left(11), name, x, y, png));
  EXPECT_EQ(png.size(), 1);
}

TEST(CursorReading, StandardCustomAndHidden) {
  ScriptedPointer src;
  // The info is both input and output: Changed is judged against the shape left in it by the call
  // before. It therefore starts as the normal arrow, which makes the I-beam a change, and the same
  // object goes through all the calls.
  TScreenInfoIcon info = UT_FindOEMCursor(QStringLiteral("OCR_NORMAL"));
  QString err;
  src.set(Named("xterm", QPoint(5, 6), 10));
  ASSERT_TRUE(UT_GetMouseCursorInfo2(src, info, err));
  EXPECT_EQ(info.Name, QStringLiteral("OCR_IBEAM"));
  EXPECT_EQ(info.idx, 1);
  EXPECT_FALSE(info.Custom);
  EXPECT_TRUE(info.Changed);
  ASSERT_TRUE(UT_GetMouseCursorInfo2(src, info, err));
  EXPECT_FALSE(info.Changed);
  src.set(Custom(QPoint(5, 6), 11));
  ASSERT_TRUE(UT_GetMouseCursorInfo2(src, info, err));
  EXPECT_TRUE(info.Custom);
  EXPECT_EQ(info.Name, QStringLiteral("CUSTOM"));
  EXPECT_EQ(info.idx, -1);
  EXPECT_TRUE(QImage::fromData(info.Img, "PNG").size() == QSize(16, 16));
  ASSERT_TRUE(UT_GetMouseCursorInfo2(src, info, err));
  EXPECT_FALSE(info.Custom);  // only in the reading that changed to it
  // Invisibility wins over the name: left_ptr would otherwise be read as the normal arrow.
  auto hidden = Named("left_ptr", QPoint(5, 6), 12);
  hidden.visible = false;
  src.set(hidden);
  ASSERT_TRUE(UT_GetMouseCursorInfo2(src, info, err));
  EXPECT_EQ(info.Name, QStringLiteral("OCR_NONE"));
  EXPECT_TRUE(info.hidden);
}

TEST(CursorMessage, Fields) {
  // Negative coordinates keep their sign, as a monitor may lie left of or above the origin. The
  // false flag gives the word NoGUI.
  EXPECT_EQ(UT_MakeMousePositionMsg(QPoint(-3, 7), QStringLiteral("OCR_HAND"), false, true, true),
            QStringLiteral("|Mouse|Position|-3|7|OCR_HAND|NoGUI|0|1|1|1|"));
}

TControlRef Controller(const char* id) {
  return std::make_shared<TControlPC>(QString::fromLatin1(id), "1.2.3.4", "10.0.0.2", "pc", "descr", "org",
                                      "4.8.0.1", "PC", 4080001);
}

// Sets up a complete host for the pointer thread out of small hooks. A test changes the lists or
// replaces a hook before Start, then judges the thread by the records. The hooks run on the
// pointer thread, so the lists they use are guarded by the mutex and the plain counters and flags
// are atomic.
class CursorThread : public ::testing::Test {
 protected:
  void SetUp() override {
    source->set(Named("left_ptr", QPoint(100, 100), 1));
    host.Controls = [this] { return &controls; };
    host.HasClient = [] { return true; };
    host.HasPeer = [this](const QString& id) {
      std::lock_guard lock(mutex);
      return !peerless.contains(id);
    };
    host.IsOpening = [this](const QString& id) {
      std::lock_guard lock(mutex);
      return opening.contains(id);
    };
    // The attempt is recorded before its result is decided, so the list also holds sends that
    // failed. An image is recorded by the first six bytes of its pack, which is the length of
    // CUSTOM.
    host.Send = [this](const QString& id, TPackType type, const QString& text, const QByteArray& data) {
      std::lock_guard lock(mutex);
      if (type == TPackType::PkT_Icon)
        sent << id + QStringLiteral(" ICON ") + QString::fromLatin1(data.left(6));
      else
        sent << id + QLatin1Char(' ') + text;
      // A connection still opening has no open channel: its sends fail like a real one's.
      return !failing.contains(id) && !opening.contains(id);
    };
    host.ReqCloseCall = [this](const QString& id) {
      std::lock_guard lock(mutex);
      closed << id;
    };
    host.DoOnRemoveControl = [this](const TControlRef& c) {
      std::lock_guard lock(mutex);
      removed << c->GetIdRemote();
    };
    host.StopStreaming = [this] { ++stops; };
    host.GetStopAllThread = [this] { return stopAll.load(); };
    // Puts the active monitor's left edge at 100, so a pointer at (150, 120) is reported as
    // 50|120. A thread that sent raw screen coordinates would fail the expected texts.
    host.PointOnActiveMonitor = [](QPoint p) { return p - QPoint(100, 0); };
    // The result becomes the word GUI in the message and the shell flag its third number after
    // that word.
    host.GetGUIStatus = [](bool& shell) {
      shell = true;
      return true;
    };
    host.CapsLockState = [] { return std::int16_t(0); };
    // A thread keeps the generation it was started with. Once the counter has moved on, that
    // thread is no longer the current one and must not clean up what now belongs to its successor.
    host.IsCurrentGeneration = [this](std::uint64_t g) { return g == generation.load(); };
  }
  // The thread goes first, while the mutex, lists and counters used by its hooks still exist.
  void TearDown() override { thread.reset(); }

  QStringList Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
  void Start(int OpeningTimeOutMs = TTHSendMouseCursorInfo::kOpeningTimeOutMs) {
    // On a second Start the new thread object is built before the old one is destroyed, so a test
    // lets the old thread terminate first.
    thread = std::make_unique<TTHSendMouseCursorInfo>(source, host, generation.load(), 20, OpeningTimeOutMs);
  }
  QStringList Closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  std::shared_ptr<ScriptedPointer> source = std::make_shared<ScriptedPointer>();
  TControls controls;
  TCursorThreadHost host;
  std::mutex mutex;
  QStringList sent, closed, removed, peerless, failing, opening;
  std::atomic<int> stops{0};
  std::atomic<bool> stopAll{false};
  std::atomic<std::uint64_t> generation{1};
  // Declared last so that it is destroyed before the members its hooks refer to.
  std::unique_ptr<TTHSendMouseCursorInfo> thread;
};

TEST_F(CursorThread, StillPointerSendsOnceThenShapeAndMoves) {
  controls.AddOrReplace(Controller("111"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Sent().size() >= 1; }));
  // Taken after the first message. Five more readings of the same pointer must not add a second
  // one.
  const int reads = source->reads();
  ASSERT_TRUE(WaitFor([&] { return source->reads() >= reads + 5; }));
  EXPECT_EQ(Sent(), QStringList{QStringLiteral("111 |Mouse|Position|0|100|OCR_NORMAL|GUI|0|0|1|1|")});

  // Shape and position change together: the image must precede the message that names it, or the
  // controller would be told CUSTOM without having the picture. The next step keeps serial 2 and
  // only moves, so it costs one position message and no image.
  source->set(Custom(QPoint(150, 120), 2));
  ASSERT_TRUE(WaitFor([&] { return Sent().size() >= 3; }));
  source->set(Custom(QPoint(160, 120), 2));
  ASSERT_TRUE(WaitFor([&] { return Sent().size() >= 4; }));
  const QStringList s = Sent();
  EXPECT_EQ(s[1], QStringLiteral("111 ICON CUSTOM"));
  EXPECT_EQ(s[2], QStringLiteral("111 |Mouse|Position|50|120|CUSTOM|GUI|0|0|1|1|"));
  EXPECT_EQ(s[3], QStringLiteral("111 |Mouse|Position|60|120|CUSTOM|GUI|0|0|1|1|"));
  EXPECT_EQ(s.size(), 4);
}

TEST_F(CursorThread, ALaterControllerIsToldTheStillPointerWithItsImage) {
  source->set(Custom(QPoint(150, 120), 2));
  controls.AddOrReplace(Controller("111"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Sent().size() >= 2; }));
  // The pointer has not changed since 111 was told, so a thread that remembered only the last
  // reading sent would leave 222 without a pointer. What has been told is therefore kept per
  // controller, and 111 gets nothing twice.
  controls.AddOrReplace(Controller("222"));
  ASSERT_TRUE(WaitFor([&] { return Sent().size() >= 4; }));
  const int reads = source->reads();
  ASSERT_TRUE(WaitFor([&] { return source->reads() >= reads + 5; }));
  EXPECT_EQ(Sent(), (QStringList{QStringLiteral("111 ICON CUSTOM"),
                                 QStringLiteral("111 |Mouse|Position|50|120|CUSTOM|GUI|0|0|1|1|"),
                                 QStringLiteral("222 ICON CUSTOM"),
                                 QStringLiteral("222 |Mouse|Position|50|120|CUSTOM|GUI|0|0|1|1|")}));
}

TEST_F(CursorThread, FailedSendClosesAndRemovesThatController) {
  controls.AddOrReplace(Controller("111"));
  controls.AddOrReplace(Controller("222"));
  failing << QStringLiteral("222");
  Start();
  ASSERT_TRUE(WaitFor([&] { return controls.Count() == 1; }));
  // The registry can shrink before the removal hook has run, so the record is awaited separately.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return removed.size() == 1;
  }));
  EXPECT_EQ(closed, QStringList{QStringLiteral("222")});
  EXPECT_EQ(removed, QStringList{QStringLiteral("222")});
  EXPECT_TRUE(controls.IsControl(QStringLiteral("111")));
  // One controller is left, so losing the other must not end the thread.
  EXPECT_FALSE(thread->IsTerminated());
}

// A failed send normally costs a controller its place, but not while its connection is still
// opening. The thread has to go on offering the pointer, without repeating it to the controller
// that already has it.
TEST_F(CursorThread, ControllerWhoseConnectionIsOpeningIsToldOnceItOpens) {
  controls.AddOrReplace(Controller("111"));
  controls.AddOrReplace(Controller("222"));
  opening << QStringLiteral("111");
  Start();
  // The still pointer is offered to the opening controller on pass after pass, the open one is
  // told once.
  ASSERT_TRUE(WaitFor([&] { return Sent().count(QStringLiteral("111 |Mouse|Position|0|100|OCR_NORMAL|GUI|0|0|1|1|")) >= 5; }));
  EXPECT_EQ(Sent().count(QStringLiteral("222 |Mouse|Position|0|100|OCR_NORMAL|GUI|0|0|1|1|")), 1);
  EXPECT_TRUE(Closed().isEmpty());
  EXPECT_EQ(controls.Count(), 2);

  {
    // Both lists are cleared under one lock. Send records and decides under the same lock, so a
    // message found afterwards was sent on the open connection.
    std::lock_guard lock(mutex);
    opening.clear();
    sent.clear();
  }
  // Open now: told the pointer as it stands, then nothing more while it does not move.
  ASSERT_TRUE(WaitFor([&] { return !Sent().isEmpty(); }));
  const int reads = source->reads();
  ASSERT_TRUE(WaitFor([&] { return source->reads() >= reads + 5; }));
  EXPECT_EQ(Sent(), QStringList{QStringLiteral("111 |Mouse|Position|0|100|OCR_NORMAL|GUI|0|0|1|1|")});
  EXPECT_TRUE(Closed().isEmpty());
  EXPECT_EQ(controls.Count(), 2);
}

TEST_F(CursorThread, ConnectionThatDoesNotOpenInItsTimeIsClosed) {
  controls.AddOrReplace(Controller("111"));
  opening << QStringLiteral("111");
  // The short limit makes the wait run out quickly. The only controller is then closed and
  // removed, and the empty registry ends the thread.
  Start(300);
  ASSERT_TRUE(WaitFor([&] { return thread->IsTerminated(); }));
  EXPECT_EQ(Closed(), QStringList{QStringLiteral("111")});
  EXPECT_EQ(removed, QStringList{QStringLiteral("111")});
  EXPECT_GE(Sent().size(), 2) << "tried on more than one pass before giving up";
}

// A controller may be registered before its peer exists, so it gets a grace period of at least
// five seconds in which it is skipped, with no send tried. After that it is removed.
TEST_F(CursorThread, ControllerWithoutPeerIsLeftAloneThenRemoved) {
  controls.AddOrReplace(Controller("111"));
  peerless << QStringLiteral("111");
  const auto start = std::chrono::steady_clock::now();
  Start();
  // The pointer keeps moving: a pass without change looks at no controller.
  int x = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Moves the pointer on each poll. The modulo keeps x below 500 while still changing it
        // every time.
        source->set(Named("left_ptr", QPoint(++x % 500, 100), 1));
        return thread->IsTerminated();
      },
      20000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(removed, QStringList{QStringLiteral("111")});
  EXPECT_TRUE(Sent().isEmpty());
  EXPECT_EQ(stops.load(), 0);  // ending with an empty registry stops nothing itself
}

TEST_F(CursorThread, ReplacedOrStoppedThreadLeavesRegistryAndStreamAlone) {
  controls.AddOrReplace(Controller("111"));
  controls.AddOrReplace(Controller("222"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Sent().size() >= 2; }));
  thread->killthread();
  ASSERT_TRUE(WaitFor([&] { return thread->IsTerminated(); }));
  EXPECT_EQ(controls.Count(), 2);
  EXPECT_EQ(stops.load(), 0);

  Start();
  // The order matters: with the generation raised first, the thread is already outdated when it
  // sees the stop flag. The other way round it could still take itself for the current one and
  // clean up the registry.
  ++generation;  // a stop (or restart) ends this streaming period
  stopAll = true;
  ASSERT_TRUE(WaitFor([&] { return thread->IsTerminated(); }));
  EXPECT_EQ(controls.Count(), 2);
  EXPECT_EQ(stops.load(), 0);
}

TEST_F(CursorThread, WithoutPointerNothingIsSentButMarkedControllersGo) {
  controls.AddOrReplace(Controller("111"));
  controls.AddOrReplace(Controller("222"));
  // With a null source there is nothing to report, but the thread still has to clear out
  // controllers marked as disconnected, so it runs on while one is left.
  thread = std::make_unique<TTHSendMouseCursorInfo>(nullptr, host, generation.load(), 20);
  TControlRef c;
  ASSERT_TRUE(controls.TryGetControl(QStringLiteral("222"), c));
  c->SetDisconnected(true);
  ASSERT_TRUE(WaitFor([&] { return controls.Count() == 1; }));
  EXPECT_TRUE(Sent().isEmpty());
  EXPECT_FALSE(thread->IsTerminated());
}

TEST_F(CursorThread, OwnerGoneEndsTheThreadWithoutTouchingTheRegistry) {
  controls.AddOrReplace(Controller("111"));
  auto owner = std::make_shared<int>(1);
  std::weak_ptr<int> weak = owner;
  // The hook holds a weak reference, so it does not itself keep the owner alive. Once the owner is
  // gone, lock returns null and the thread has to leave without touching what the owner held.
  host.Keep = [weak]() -> std::shared_ptr<void> { return weak.lock(); };
  Start();
  ASSERT_TRUE(WaitFor([&] { return Sent().size() >= 1; }));
  owner.reset();
  ASSERT_TRUE(WaitFor([&] { return thread->IsTerminated(); }));
  EXPECT_EQ(controls.Count(), 1);
  EXPECT_EQ(stops.load(), 0);
}

TEST_F(CursorThread, CurrentThreadFailingEmptiesTheRegistryAndStops) {
  controls.AddOrReplace(Controller("111"));
  std::atomic<int> calls{0};
  host.HasClient = [&] {
    // The exception comes on the third call, inside the running thread. It must not escape, as
    // that would end the process. Because this thread is still the current generation, it does
    // clean up: the registry is emptied and streaming is stopped once.
    if (++calls > 2) throw std::runtime_error("transport gone");
    return true;
  };
  Start();
  ASSERT_TRUE(WaitFor([&] { return thread->IsTerminated(); }));
  EXPECT_EQ(controls.Count(), 0);
  EXPECT_EQ(stops.load(), 1);
}

}  // namespace
