// The "disconnect" command's warning box as the user sees it: the program's warning box, on
// top, closing itself with OK after ten seconds (counted on a clock the test drives), after
// which every open viewer is told to disconnect and close. The box does not hold up the
// signalling: the command's handling returns while it stands.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <functional>

#include "FakeFormHooks.h"
#include "MessageUnit.h"
#include "SignallingTestSupport.h"
#include "UN_SignallingClient.h"

using namespace corvane::test::signalling;

namespace {

TMessageForm* openBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TMessageForm*>(w); f && f->isVisible()) return f;
  return nullptr;
}

struct BoxSeen {
  QString title, text;
  bool onTop = false;
};

// The boxes' clock, driven by the tests. It outlives every test: a box's closer thread looks at
// the clock it was started with until the box is destroyed, which for a box closed by a test
// happens once its deferred deletion runs.
std::atomic<int64_t> nowMs{1000000};

class DisconnectBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nowMs = 1000000;
    TTHCloseForm::Clock = [] { return nowMs.load(); };
  }
  void TearDown() override {
    // The closed boxes go, and their closer threads with them, before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TTHCloseForm::Clock = nullptr;
  }

  std::unique_ptr<TSignallingClient> client(int& told) {
    TFakeSignallingFormHooks h;
    h.ViewerCountFn = [] { return 1; };
    h.DisconnectAndCloseViewersFn = [&told] { ++told; };
    auto c = std::make_unique<TSignallingClient>(std::make_shared<FakeClock>(), std::make_unique<TFakeSignallingFormHooks>(h));
    c->Connection().SetManualTick(true);
    return c;
  }
  // Once the box is open: remember it and run Act on it.
  void whenOpen(std::function<void(TMessageForm*)> Act) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [this, poll, Act] {
      TMessageForm* f = openBox();
      if (!f) return;
      poll->stop();
      poll->deleteLater();
      seen.title = f->Title();
      seen.text = f->MessageLabel->text();
      seen.onTop = f->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      Act(f);
    });
    poll->start(10);
  }

  BoxSeen seen;
};

// Runs the events until Done holds; false when a generous bound passed first.
bool pumpUntil(const std::function<bool()>& Done) {
  QElapsedTimer t;
  t.start();
  while (!Done()) {
    if (t.elapsed() > 30000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The box stands while the handling of the command has returned: the server's next message is
// handled meanwhile, and the viewers are told once the box closed itself.
TEST_F(DisconnectBoxTest, TheBoxClosesItselfAfterTenSecondsAndTheViewersAreTold) {
  int told = 0;
  auto c = client(told);
  c->ClientMessage(R"({"cmd":"disconnect"})");
  TMessageForm* box = openBox();
  ASSERT_NE(box, nullptr) << "the box stands after the command's handling returned";
  EXPECT_EQ(box->Title(), "Warning");
  EXPECT_EQ(box->MessageLabel->text(), TSignallingClient::DisconnectWarningText());
  EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  c->ClientMessage(R"({"msg":"response","type":"login","result":"authorized","id_remote":"123456789","guid_remote":"g"})");
  EXPECT_EQ(c->State().GetClientStatus(), CT_TClientState::Connected) << "the next message is handled";
  EXPECT_EQ(told, 0);
  // The driven clock moves on by more than the interval until the box is gone.
  QTimer drive;
  QObject::connect(&drive, &QTimer::timeout, [] { nowMs += 10001; });
  drive.start(20);
  EXPECT_TRUE(pumpUntil([&] { return told == 1; }));
  EXPECT_TRUE(pumpUntil([] { return openBox() == nullptr; }));
}

TEST_F(DisconnectBoxTest, ClosingTheBoxLeavesTheViewersAlone) {
  int told = 0;
  auto c = client(told);
  whenOpen([](TMessageForm* f) { f->reject(); });
  c->ClientMessage(R"({"cmd":"disconnect"})");
  EXPECT_TRUE(pumpUntil([&] { return !seen.title.isEmpty() && openBox() == nullptr; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(told, 0);
  EXPECT_EQ(seen.title, "Warning");
}

// A box that closes after the signalling client is gone tells nobody.
TEST_F(DisconnectBoxTest, ABoxClosingAfterTheClientIsGoneTellsNobody) {
  int told = 0;
  auto c = client(told);
  c->ClientMessage(R"({"cmd":"disconnect"})");
  ASSERT_NE(openBox(), nullptr);
  c.reset();
  openBox()->accept();
  EXPECT_TRUE(pumpUntil([] { return openBox() == nullptr; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(told, 0);
}

}  // namespace
