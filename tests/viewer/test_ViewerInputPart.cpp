// The viewer's input alone behind a fake host: events carry the host's desktop size and go to
// the host's peer through the part's sender; the gate follows the host's view-only switch and
// peer; device buttons, typed text and chat reach the host's session engine and peer; a failed
// peer and the stop drop what is queued.

#include <gtest/gtest.h>

#include "QXTCGlobalFunctions.h"
#include "QXTCViewerInput.h"
#include "ViewerFakes.h"

namespace {

// The peer, the session engine and the desktop as the input sees them; its log is kept.
class FakeInputHost final : public IViewerInputHost {
 public:
  // The caller gets its own reference, copied under Lock, so a test may reset Peer at any moment
  // and a call already under way keeps its peer alive.
  std::shared_ptr<IPeer> PeerObject() override {
    std::lock_guard l(Lock);
    return Peer;
  }
  TPeerRef GetPeer() override { return nullptr; }
  bool IsPeerConnected() override {
    // Goes through PeerObject instead of taking Lock here: the mutex is not recursive, so locking
    // it around that call would hang. A null peer counts as not connected.
    const auto p = PeerObject();
    return p && p->GetConnectionStatus() == TPeerConnectionStatus::pcCONNECTED;
  }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return Dc; }
  QString GetID() override { return QStringLiteral("123456789"); }
  QString DeviceKind() override { return Device; }
  int DesktopWidth() override { return 800; }
  int DesktopHeight() override { return 600; }
  bool OnlyViewing() override { return ViewOnly.load(); }
  void WriteLog(const QString& text, bool, bool) override {
    std::lock_guard l(Lock);
    Lines << text;
  }
  QStringList TakeLines() {
    std::lock_guard l(Lock);
    // The swap leaves an empty list behind, so each call returns just the lines logged since the
    // previous one.
    return std::exchange(Lines, {});
  }

  std::mutex Lock;
  std::shared_ptr<IPeer> Peer;
  std::shared_ptr<FakeDesktopControl> Dc = std::make_shared<FakeDesktopControl>();
  QString Device = QStringLiteral("PC");
  std::atomic<bool> ViewOnly{false};
  QStringList Lines;
};

class InputPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layout lambda below answers "us", and this global table turns it into the "EN" that ends
    // the expected key events and simulated text.
    KeyboardLayoutCodes.insert(QStringLiteral("us"), QStringLiteral("EN"));
    auto host = std::make_unique<FakeInputHost>();
    // The input takes ownership of the host on the move below; this raw pointer is valid only
    // while Input lives.
    Host = host.get();
    Host->Peer = Peer;
    Input = std::make_unique<TViewerInput>(std::move(host), Clock, [](int) { return QStringLiteral("us"); });
  }
  std::vector<QString> TakeEvents() {
    // Events pass through a queue before they reach the peer. Without the flush the peer could be
    // read too early and the list come back short.
    EXPECT_TRUE(Input->FlushDesktopEvents());
    return Peer->TakeEvents();
  }

  std::shared_ptr<FakeClock> Clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakePeer> Peer = std::make_shared<FakePeer>();
  FakeInputHost* Host = nullptr;
  std::unique_ptr<TViewerInput> Input;
};

}  // namespace

TEST_F(InputPartTest, EventsGoToTheHostsPeerWithTheHostsDesktopSize) {
  const struct {
    std::function<void(TViewerInput&)> Do;
    const char* Expect;
  } rows[] = {
      {[](TViewerInput& i) { quint16 k = 65; i.KeyDown_(k, Qt::NoModifier); }, "|Key|Down|65|a|EN|"},
      {[](TViewerInput& i) { quint16 k = 65; i.KeyUpSTD(k, Qt::ShiftModifier); }, "|KeySTD|Up|65|A|00000409"},
      {[](TViewerInput& i) { i.SendMouseMove(10, 20); }, "|Mouse|Move|10|20|800|600|0|0|0"},
      {[](TViewerInput& i) {
         // Held Ctrl shows as the middle one of the three closing flags, hence 0|1|0 in this row.
         i.SYS_Key_Action(TSystemButton::SYB_CTRL, true);
         i.SendMouseWheel(1, 2, 120);
       },
       "|Mouse|Wheel|1|2|120|800|600|0|1|0"},
      {[](TViewerInput& i) { i.SendMouseUp(Qt::RightButton, Qt::NoModifier, 5, 6); },
       "|Mouse|Up|5|6|Right|800|600|0|0|0"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(n++);
    // Ctrl pressed in the wheel row would otherwise stay down and turn the flags of the following
    // mouse-up row from 0|0|0 into 0|1|0.
    Input->Reset_SYS_Key();
    row.Do(*Input);
    EXPECT_EQ(TakeEvents(), std::vector<QString>{QString::fromUtf8(row.Expect)});
  }
}

TEST_F(InputPartTest, TheGateFollowsTheHostsViewOnlyAndPeer) {
  int clicks = 0;
  Input->OnMouseClick = [&](Qt::MouseButton, Qt::KeyboardModifiers, int, int, TActionMouseClick) { ++clicks; };
  Host->ViewOnly.store(true);
  quint16 k = 65;
  Input->KeyDown_(k, Qt::NoModifier);
  Input->SendMouseDown(Qt::LeftButton, Qt::NoModifier, 1, 1);
  // View-only stops both the key and the click, and OnMouseClick is not called for a click that
  // was held back.
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(clicks, 0);
  // The trap query and the key combinations need only a peer.
  Input->TrapMouseClickPath(QPoint(5, 6));
  Input->SendCtrlAltCanc();
  EXPECT_EQ(TakeEvents(), (std::vector<QString>{QStringLiteral("|MouseTrap|5|6|"),
                                                QStringLiteral("|SpecialKey|CTRLATLCANC|")}));
  Host->ViewOnly.store(false);
  // A peer that exists but is still connecting closes the gate just as view-only does.
  Peer->Status.store(TPeerConnectionStatus::pcCONNECTING);
  Input->KeyDown_(k, Qt::NoModifier);
  EXPECT_TRUE(TakeEvents().empty());
  Peer->Status.store(TPeerConnectionStatus::pcCONNECTED);
  Input->SendMouseDown(Qt::LeftButton, Qt::NoModifier, 1, 1);
  EXPECT_EQ(TakeEvents().size(), 1u);
  EXPECT_EQ(clicks, 1);
  {
    // The scope ends before the next calls on the input: they may ask the host for its peer, which
    // takes this same lock.
    std::lock_guard l(Host->Lock);
    Host->Peer.reset();
  }
  Input->SendWinTab();
  Input->SendDoubleClick();
  // The host has let go of the peer, but the fixture still holds it, so its event list can be read
  // to show that nothing arrived.
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(InputPartTest, DeviceButtonsTextAndChatReachTheHostsEngineAndPeer) {
  Input->SendHomeToDevice();
  // The host's device is still "PC", so the home button is ignored; it is passed on once the
  // device reads "ADR".
  EXPECT_TRUE(Host->Dc->DeviceCalls.empty());
  Host->Device = QStringLiteral("ADR");
  Input->SendHomeToDevice();
  Input->SendRotateScreenToDevice();
  EXPECT_EQ(Host->Dc->DeviceCalls, (std::vector<QString>{QStringLiteral("home"), QStringLiteral("rotate")}));
  EXPECT_TRUE(Input->SendSimulateInput(QStringLiteral("hello")));
  // The engine receives the host's ID, the text and the layout code together.
  EXPECT_EQ(Host->Dc->Simulated, std::vector<QString>{QStringLiteral("123456789 hello EN")});
  Input->SendChatMessage(QStringLiteral("hi"));
  EXPECT_EQ(Peer->Chats, std::vector<QString>{QStringLiteral("hi")});
  {
    std::lock_guard l(Host->Lock);
    Host->Peer.reset();
  }
  Input->SendChatMessage(QStringLiteral("lost"));
  EXPECT_TRUE(Host->TakeLines().contains(QStringLiteral("[SendChatMessage] Peer not found")));
}

// A peer that fails drops what is queued behind it, with one line in the host's log.
TEST_F(InputPartTest, AFailedPeerDropsTheQueueWithOneLineInTheHostsLog) {
  // With the clock closed, a sender that waits before trying again stays asleep until Open, which
  // fixes how many events are queued when the peer fails.
  Clock->Close();
  {
    std::lock_guard l(Peer->Lock);
    Peer->RefuseDesktopEvents = true;
  }
  for (int i = 1; i <= 3; ++i) Input->SendMouseMove(i, i);
  // The first move has been taken and refused by now, and the other two wait behind it: 3 - 1
  // gives the 2 in the expected log line.
  ASSERT_TRUE(WaitFor([&] { return Clock->SleepingNow() == 1; }));
  // The status must change before the clock opens, so that the waking sender finds the peer failed
  // and does not simply try again.
  Peer->Status.store(TPeerConnectionStatus::pcFAILED);
  Clock->Open();
  ASSERT_TRUE(Input->FlushDesktopEvents());
  const QStringList lines = Host->TakeLines();
  EXPECT_EQ(lines.filter(QStringLiteral("[SendDesktopEvent] the peer takes no desktop events: 2 queued dropped")).size(),
            1)
      << lines.join(QLatin1Char('\n')).toStdString();
}

// After the stop nothing more goes, and the part goes down with its peer untouched.
TEST_F(InputPartTest, StopDropsLaterEvents) {
  Input->SendMouseMove(1, 1);
  // Flushed before the stop, because the stop discards whatever is still queued.
  ASSERT_TRUE(Input->FlushDesktopEvents());
  Input->StopEvents();
  Input->SendMouseMove(2, 2);
  EXPECT_TRUE(Input->FlushDesktopEvents(0));
  EXPECT_EQ(Peer->TakeEvents(), std::vector<QString>{QStringLiteral("|Mouse|Move|1|1|800|600|0|0|0")});
  Input.reset();
  // Only the fixture's reference remains, so neither the input, its sender nor the destroyed host
  // kept the peer. Host dangles from here on.
  EXPECT_EQ(Peer.use_count(), 1);
}

TEST_F(InputPartTest, KeyStateFlags) {
  Input->SetCapsLockActive(false);
  // Setting false on a fresh input is no change; the step to true below is one.
  EXPECT_FALSE(Input->StatusCapsLockChanged());
  Input->SetCapsLockActive(true);
  EXPECT_TRUE(Input->CapsLockActive());
  EXPECT_TRUE(Input->StatusCapsLockChanged());
  Input->SYS_Key_Action(TSystemButton::SYB_WIN, true);
  QChar c(u'x');
  Input->KeyPress(c);
  // The key press leaves Win marked as up, so it does not carry over to the next key.
  EXPECT_FALSE(Input->WINDown());
  EXPECT_EQ(TakeEvents(), std::vector<QString>{QStringLiteral("|Key|PressU|x1000EN")});
}
