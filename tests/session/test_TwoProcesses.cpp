// Two processes over 127.0.0.1 through the real engine library. This process is the host:
// a desktop-control component on a client component, streaming the screen of an Xvfb
// display of its own. Each controller is a session_peer process with its own display and
// component. The host registers a controller, streams to it, keeps streaming while a second
// controller joins and leaves, and stops when the last one is gone; each leaving controller
// reads the host's close word.

#include <gtest/gtest.h>

#include "SessionLink.h"
#include "TempRoot.h"
#include "XvfbServer.h"

#include "MovingScreen.h"  // Xlib: after the other headers

namespace {

using session_test::Controller;
using session_test::WaitFor;

class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok());
    xvfb.exportDisplay();
    ASSERT_TRUE(host.Start(root.path()));
    host.dc->OnAddControl.Set([this](const TControlRef& c) { added.fetch_add(c ? 1 : 0); });
    host.dc->OnStopStreaming.Set([this](int) { stops.fetch_add(1); });
  }
  void TearDown() override { EXPECT_TRUE(host.Stop()); }
  Controller& join(const QString& id) {
    Controller* c = host.Join(id);
    EXPECT_TRUE(c);
    if (!c) throw std::runtime_error("controller did not join");
    return *c;
  }
  // The main window's part of ending a session: the close word, the close, and removing the
  // controller once its call is closed.
  void endSession(const QString& id, CT_TReasonsToDisconnect reason) {
    auto& dc = *host.dc;
    std::uint64_t channel = 0;
    EXPECT_TRUE(dc.SecureSendPackToPeer(id, TPackType::PkT_TXT, CloseWordForReason(reason), channel, false,
                                        QByteArray(), 3000));
    dc.ReqCloseCall(id);
    TControlRef c;
    ASSERT_TRUE(dc.GetControls().TryGetControl(id, c));
    ASSERT_TRUE(WaitFor([&] { return c->GetDisconnected(); }));
    // The component may have taken it out itself meanwhile (a pointer update that could not be
    // sent to it): then it has told of the removal, and it is not told twice.
    if (dc.GetControls().Remove(c)) dc.DoOnRemoveControl(c);
  }
  bool framesKeepComing(Controller& c) {
    const int before = c.frames();
    return WaitFor([&] { return c.frames() > before + 3; }, 20);
  }

  corvane::test::TempRoot root;
  corvane::test::XvfbServer xvfb{640, 480};
  // The capture reads the screen only when it changed.
  corvane::test::MovingScreen moving{xvfb.display().toStdString().c_str()};
  session_test::SessionHost host;
  std::atomic<int> added{0}, stops{0};
};
TEST_F(TwoProcesses, StreamingFollowsTheControllersAndCloseWordsReachThem) {
  Controller& a = join("CTRLA");
  std::string frame;
  ASSERT_TRUE(a.process().waitLine("FRAME", frame, 60000)) << "no frame at the first controller";
  EXPECT_EQ(frame, "FRAME 640x480");
  EXPECT_EQ(added.load(), 1);
  EXPECT_TRUE(host.dc->InStreaming());
  EXPECT_TRUE(host.dc->GetControls().IsControl("CTRLA"));

  // A second controller joins and leaves; the first one's stream goes on.
  Controller& b = join("CTRLB");
  ASSERT_TRUE(b.process().waitLine("FRAME", frame, 60000)) << "no frame at the second controller";
  EXPECT_EQ(added.load(), 2);
  endSession("CTRLB", CT_TReasonsToDisconnect::toDisconnect);
  EXPECT_EQ(b.closedWith(), "toDisconnect");
  EXPECT_TRUE(host.dc->InStreaming());
  EXPECT_EQ(stops.load(), 0);
  EXPECT_TRUE(framesKeepComing(a));

  // The last controller leaves: streaming stops.
  endSession("CTRLA", CT_TReasonsToDisconnect::toUpdate);
  EXPECT_EQ(a.closedWith(), "toUpdate");
  EXPECT_TRUE(WaitFor([&] { return stops.load() > 0; }));
  EXPECT_FALSE(host.dc->InStreaming());
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(host.dc->GetControls().Count(), 0);
}

}  // namespace
