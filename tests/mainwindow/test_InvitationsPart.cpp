// The invitations part alone, on a window of the test's own: a "wolok" answer is shown only
// from a computer this one asked to wake another one and to answer, and only once.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

#include "ScriptedMessageBoxes.h"
#include "UN_InvitationsPart.h"
#include "UN_OutgoingConnection.h"

using corvane::test::ScriptedMessageBoxes;

namespace {

// The window: what goes to the signalling server is kept; the rest is not used here.
class FakeHost : public IInvitationsPartHost {
 public:
  QWidget* Window() override { return &window; }
  QWidget* HomePage() override { return &window; }
  QLineEdit* IdBox() override { return &idBox; }
  void ShowHistoryPage() override {}
  void RequestInboxViewer() override {}
  void SendToSocketServer(const QString& Text) override { sent.push_back(Text); }
  void HomeNotice(const QString&, bool) override {}
  void ConnectToHost(const TConnectRequest&) override {}
  bool IsConnectedController(const QString&) override { return false; }
  void DisconnectControl(const QString&, CT_TReasonsToDisconnect) override {}
  bool DisconnectFromGateway(CT_TReasonsToDisconnect) override { return true; }
  void ClosePipeBridge() override {}
  void ExitProcess(int) override {}
  void RunOnMain(std::function<void()> Fn, bool) override { Fn(); }

  QWidget window;
  QLineEdit idBox;
  std::vector<QString> sent;
};

// Runs what was queued for the main thread so far.
void runQueued() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace

TEST(InvitationsPart, WolAnswerShownOnlyWhenAskedForAndOnce) {
  ScriptedMessageBoxes boxes;
  auto owned = std::make_unique<FakeHost>();
  FakeHost& host = *owned;
  TInvitationsPart part(std::move(owned));
  // Asked to wake a computer and to answer (the ID as typed, grouped), and asked without answer.
  EXPECT_TRUE(part.SendWakeOnLanRequestToClient(QStringLiteral("111 222 333"), QStringLiteral("999888777"),
                                                QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("1")));
  EXPECT_TRUE(part.SendWakeOnLanRequestToClient(QStringLiteral("444555666"), QStringLiteral("999888777"),
                                                QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("0")));
  ASSERT_EQ(host.sent.size(), 2u);

  struct Case {
    const char* name;
    QString from;
    std::size_t boxesAfter;
  } cases[] = {
      {"a stranger", QStringLiteral("777888999"), 0},
      {"asked without an answer", QStringLiteral("444555666"), 0},
      {"asked for an answer", QStringLiteral("111222333"), 1},
      {"the same answer again", QStringLiteral("111222333"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    part.ReceiveWolOk(c.from);
    runQueued();
    ASSERT_EQ(boxes.boxes.size(), c.boxesAfter);
  }
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Wake-On-Lan command sent to the computer"));
}
