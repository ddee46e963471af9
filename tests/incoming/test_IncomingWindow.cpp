// The incoming road on the window: a request that needs approval opens the dialog with this
// computer's presets, and the user's answer is what the requester hears.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <mutex>

#include "MainFormTestSupport.h"
#include "UN_ApprovalDialog.h"
#include "UN_RemoteScurityOptions.h"

namespace {

using namespace corvane::test;

// Runs a real TPrimaryForm over recording services and plays both sides of a connection request. A
// test feeds the form peer messages as JSON, finds the dialog by the requester's ID and presses
// its buttons. The answer is then read back from the texts the form gave to the signalling
// service, which collect in one list under a mutex. The security options have to be published
// before the form is created, and they are cleared only after it is gone.
class IncomingWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_bAppTerminating = false;
    GV_MultiUser = false;
    GV_IsElevatedAsSystem = false;
    GV_bMainMutexExisted = false;
    // File sharing is off here while the request built by init() claims "1", so a dialog that took
    // the requester's word would show the switch on.
    auto o = std::make_shared<ST_SecurityOptions>();
    o->Loaded = true;
    o->NeedAuthToConn = true;
    o->AllowFileSharing = false;
    o->ShareClipoard = true;
    GV_SecurityOptions.set(std::shared_ptr<const ST_SecurityOptions>(o));
    TMainFormServices s = svc.make();
    // Set before the form is created, so a text sent during creation is recorded too.
    svc.signalling->Send = [this](const QString& t) {
      std::lock_guard<std::mutex> l(lock);
      sent << t;
    };
    form = TPrimaryForm::Create(std::move(s));
  }
  void TearDown() override {
    form->hide();
    form.reset();
    GV_SecurityOptions.set(nullptr);
  }
  // Both type and receiver must match, so a refusal to 987654321 does not count for 123456789. The
  // list is not emptied within a test: once true for an ID, it stays true.
  bool refusedTo(const QString& id) {
    std::lock_guard<std::mutex> l(lock);
    for (const QString& t : sent) {
      const TSignalJson j = TSignalJson::parse(t.toStdString());
      if (SP_Str(j, "type") == QLatin1String("notallowed") && SP_Str(j, "to") == id) return true;
    }
    return false;
  }
  static QString init(const char* from) {
    return QStringLiteral(R"({"msg":"message","from":"%1","to":"555000111","type":"init","computer_descr":"Front desk",)"
                          R"("ipaddress_public":"198.51.100.7","AllowFileSharing":"1"})")
        .arg(QLatin1String(from));
  }

  ProgramRoot root;
  RecordingServices svc;
  std::mutex lock;
  QStringList sent;
  // Declared last and so destroyed first: the recorder and the list it writes to outlive the form.
  std::shared_ptr<TPrimaryForm> form;
};

TEST_F(IncomingWindow, TheDialogShowsThisComputersPresetsAndRefuseIsHeard) {
  form->DoOnPeerMessage(init("123456789"));
  TFMessageIncomingConnection* d = form->ApprovalDialogOf(QStringLiteral("123456789"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->InfoLabel()->text(), QStringLiteral("From Front desk (123 456 789)"));
  EXPECT_EQ(d->AddressLabel()->text(), QStringLiteral("IP 198.51.100.7 "));
  // The requester's claim of file sharing does not switch it on.
  EXPECT_FALSE(d->FileSharingSwitch()->isChecked());
  EXPECT_TRUE(d->ClipboardSwitch()->isChecked());
  EXPECT_TRUE(d->RemoteControlSwitch()->isChecked());
  // Nothing refused yet, so the refusal found below comes from the click.
  EXPECT_FALSE(refusedTo(QStringLiteral("123456789")));
  d->RefuseButton()->click();
  EXPECT_TRUE(refusedTo(QStringLiteral("123456789")));
  EXPECT_EQ(form->ApprovalDialogOf(QStringLiteral("123456789")), nullptr);
}

TEST_F(IncomingWindow, ConerrOfTheRequesterClosesItsDialogOnly) {
  form->DoOnPeerMessage(init("123456789"));
  form->DoOnPeerMessage(init("987654321"));
  ASSERT_TRUE(form->ApprovalDialogOf(QStringLiteral("123456789")));
  ASSERT_TRUE(form->ApprovalDialogOf(QStringLiteral("987654321")));
  // Only the sender's ID tells the two open requests apart.
  form->DoOnPeerMessage(QStringLiteral(R"({"msg":"message","from":"987654321","to":"555000111","type":"conerr"})"));
  EXPECT_EQ(form->ApprovalDialogOf(QStringLiteral("987654321")), nullptr);
  EXPECT_TRUE(refusedTo(QStringLiteral("987654321")));
  EXPECT_TRUE(form->ApprovalDialogOf(QStringLiteral("123456789")));
  EXPECT_FALSE(refusedTo(QStringLiteral("123456789")));
}

TEST_F(IncomingWindow, AllowedWithoutAUsableEngineTheRequesterIsToldNotLeftWaiting) {
  form->DoOnPeerMessage(init("123456789"));
  TFMessageIncomingConnection* d = form->ApprovalDialogOf(QStringLiteral("123456789"));
  ASSERT_TRUE(d);
  // Allow counts once the dialog has shown for its moment.
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return d->OkButton()->isEnabled(); }));
  // click() does nothing on a disabled button, hence the wait above.
  d->OkButton()->click();
  EXPECT_EQ(form->ApprovalDialogOf(QStringLiteral("123456789")), nullptr);
  // Even after Allow, the requester gets "notallowed".
  EXPECT_TRUE(refusedTo(QStringLiteral("123456789")));
}

}  // namespace
