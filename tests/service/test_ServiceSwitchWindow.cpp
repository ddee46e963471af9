// The home page's "Automatic start (unattended access)" switch in the window: with no host
// password it asks for one twice in the set-password dialog before anything is installed;
// with no service manager running it says so and goes back off.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "AccountsTestSupport.h"
#include "MainFormTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "Services.h"
#include "UN_GlobalFunctions.h"
#include "UN_PasswordPrompts.h"
#include "UN_ServiceControl.h"
#include "UN_SettingsPage.h"

using namespace corvane::test;
using corvane::test::accounts::OnNextModal;

// LeakSanitizer calls this hook by its fixed name and reads one suppression per line. A leak whose
// stack passes through _dl_init or libglib-2.0.so is left out of the report; other leaks still
// fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

// The timer can fire only from the event loop, so a return without failure means the loop has
// turned since the call. The ASSERT leaves only this function, not the test that called it.
void settle() {
  bool done = false;
  QTimer::singleShot(0, [&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
}

class ServiceSwitchWindow : public ::testing::Test {
 protected:
  // These globals outlive a test, so values left by an earlier one are overwritten before a form
  // is made.
  void SetUp() override {
    if (programLog.log) GV_MainLog.set(programLog.log);
    GV_bAppTerminating = false;
    GV_bStartedByService = false;
    GV_MultiUser = false;
  }
  // The form goes first, while the services, message boxes and root it was made with still exist.
  // It is null when a test was skipped before opening it.
  void TearDown() override {
    if (form) {
      form->hide();
      form.reset();
    }
  }
  // The fixture keeps the form, so the returned pointer holds until TearDown. It is null when no
  // check box has that object name, which callers must assert. The wait lets the settings finish
  // loading before a test clicks.
  QCheckBox* openAndFindSwitch() {
    form = TPrimaryForm::Create(svc.make());
    settle();
    EXPECT_TRUE(pumpUntil([] { return !GV_SettingsLoading.load(); }));
    return form->findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_StartService"));
  }
  // Takes the log when the fixture is constructed and puts it back when destroyed. As the first
  // member it is destroyed last, after the form, boxes, services and root.
  struct KeepLog {
    decltype(GV_MainLog.get()) log = GV_MainLog.get();
    ~KeepLog() {
      if (log) GV_MainLog.set(log);
    }
  } programLog;
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  std::shared_ptr<TPrimaryForm> form;
};

}  // namespace

TEST_F(ServiceSwitchWindow, TheSwitchAsksTheHostPasswordTwiceInTheSetPasswordDialog) {
  QCheckBox* sw = openAndFindSwitch();
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->text(), QStringLiteral("Automatic start (unattended access)"));
  EXPECT_FALSE(sw->isChecked());
  ASSERT_FALSE(GF_IsHostPasswordSet());
  // Answers are used in the order the boxes appear, so both are queued before the click.
  boxes.answer(MU_mrOk);     // "A password must be set ...": Yes
  boxes.answer(MU_mrAbort);  // "The program will close and open again ...": No
  bool twoFields = false;
  // Must be registered before the click, because the modal dialog is filled in and confirmed from
  // inside its own loop.
  OnNextModal<TRequestClientCustomPassword>([&](TRequestClientCustomPassword& d) {
    twoFields = d.edtPassword->isVisible() && d.edtPasswordConf->isVisible();
    d.edtPassword->setText(QStringLiteral("kq7-Tz"));
    d.edtPasswordConf->setText(QStringLiteral("kq7-Tz"));
    d.scGPButton_Confirm->click();
  });
  sw->click();
  ASSERT_TRUE(pumpUntil([&] { return boxes.boxes.size() >= 2; })) << boxes.boxes.size();
  EXPECT_TRUE(twoFields);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("A password must be set"))) << boxes.boxes[0].text.toStdString();
  EXPECT_TRUE(boxes.boxes[1].text.contains(QStringLiteral("close and open again"))) << boxes.boxes[1].text.toStdString();
  // Declining the restart does not undo the password: it was stored when the dialog was confirmed.
  EXPECT_EQ(GF_GetHostPassword(false), QStringLiteral("kq7-Tz"));
  // The restart was declined: the switch is off again and nothing was installed.
  EXPECT_FALSE(sw->isChecked());
  EXPECT_FALSE(ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")));
}

TEST_F(ServiceSwitchWindow, ADifferentConfirmationIsRefusedAndClosingStoresNothing) {
  QCheckBox* sw = openAndFindSwitch();
  ASSERT_NE(sw, nullptr);
  boxes.answer(MU_mrOk);  // "A password must be set ...": Yes
  boxes.answer(MU_mrOk);  // the dialog's warning about the confirmation
  bool stayedOpen = false;
  OnNextModal<TRequestClientCustomPassword>([&](TRequestClientCustomPassword& d) {
    d.edtPassword->setText(QStringLiteral("kq7-Tz"));
    d.edtPasswordConf->setText(QStringLiteral("kq7-Tx"));
    // The two entries differ only in the last letter, z against x. The warning is answered by the
    // second queued reply, then visibility is read before the cancel button ends the dialog.
    d.scGPButton_Confirm->click();
    stayedOpen = d.isVisible();
    d.scGPButton_Annulla->click();
  });
  sw->click();
  ASSERT_TRUE(pumpUntil([&] { return boxes.boxes.size() >= 2 && !sw->isChecked(); }));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(boxes.boxes.size(), 2u);
  EXPECT_FALSE(GF_IsHostPasswordSet());
  EXPECT_FALSE(ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")));
}

TEST_F(ServiceSwitchWindow, WithoutAServiceManagerTheSwitchSaysSoInOneLineAndStaysOff) {
  const QByteArray table = qgetenv("CORVANE_SERVICE_TABLE");
  qunsetenv("CORVANE_SERVICE_TABLE");
  // Asked with the variable unset, so the answer concerns the computer and not the emulated table.
  if (corvane::platform::services::managerAvailable()) {
    qputenv("CORVANE_SERVICE_TABLE", table);
    GTEST_SKIP() << "systemd runs on this computer";
  }
  QCheckBox* sw = openAndFindSwitch();
  ASSERT_NE(sw, nullptr);
  sw->click();
  ASSERT_TRUE(pumpUntil([&] { return !boxes.boxes.empty() && !sw->isChecked(); }));
  qputenv("CORVANE_SERVICE_TABLE", table);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            QStringLiteral("No service manager (systemd) runs on this computer: unattended access cannot be turned on or off."));
  // One box and no password show that the manager is checked before any password question.
  EXPECT_FALSE(GF_IsHostPasswordSet());
}
