// The "disconnect" command's warning box as the user sees it: the program's warning box, on
// top, closing itself with OK after ten seconds (counted on a clock the test drives), after
// which every open viewer is told to disconnect and close.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <atomic>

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

class DisconnectBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTHCloseForm::Clock = [this] { return nowMs.load(); };
  }
  void TearDown() override { TTHCloseForm::Clock = nullptr; }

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

  std::atomic<int64_t> nowMs{1000000};
  BoxSeen seen;
};

TEST_F(DisconnectBoxTest, TheBoxClosesItselfAfterTenSecondsAndTheViewersAreTold) {
  int told = 0;
  auto c = client(told);
  // Once open, the driven clock moves on by more than the interval until the box is gone.
  auto* drive = new QTimer(qApp);
  QObject::connect(drive, &QTimer::timeout, [this] { nowMs += 10001; });
  whenOpen([drive](TMessageForm*) { drive->start(20); });
  c->ClientMessage(R"({"cmd":"disconnect"})");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(seen.title, "Warning");
  EXPECT_EQ(seen.text, TSignallingClient::DisconnectWarningText());
  EXPECT_TRUE(seen.onTop);
  delete drive;
}

TEST_F(DisconnectBoxTest, ClosingTheBoxLeavesTheViewersAlone) {
  int told = 0;
  auto c = client(told);
  whenOpen([](TMessageForm* f) { f->reject(); });
  c->ClientMessage(R"({"cmd":"disconnect"})");
  EXPECT_EQ(told, 0);
  EXPECT_EQ(seen.title, "Warning");
}

}  // namespace
