// The settings page inside the main window: a language change turns the window's texts into
// the new language at once (kept as pictures next to the test) and reaches the sibling
// programs on the pipe; "Log mode" and the resolution switch reach the running engines; the
// keep-awake event on an X server of the test's own.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "HostTestSupport.h"
#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "UN_MainFormEngines.h"
#include "SettingsTestSupport.h"
#include "SystemInfo.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeServer.h"
#include "UserActivity.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>

using namespace corvane::test;

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

// A sibling program on the pipe server, registered under its kind.
std::unique_ptr<FakeSibling> sibling(TPipeServer& server, const char* kind) {
  auto s = std::make_unique<FakeSibling>();
  EXPECT_TRUE(s->connect(GF_InstancePipeName(::getpid())));
  const size_t before = server.Clients().size();
  EXPECT_TRUE(s->announce(kind));
  EXPECT_TRUE(waitFor([&] { return server.Clients().size() > before; }));
  return s;
}

QString picturePath(const char* name) {
  const QString dir = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/tests/settings");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

TEST(SettingsWindow, LanguageChangeTranslatesTheWindowAndTellsTheSiblings) {
  GV_bAppTerminating = false;
  GV_bStartedByService = false;
  GV_MultiUser = false;
  GV_IsElevatedAsSystem = false;
  GV_bMainMutexExisted = false;
  GV_bIsRebranded = false;
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  auto server = std::make_shared<TPipeServer>();
  ASSERT_TRUE(server->Listen(GF_InstancePipeName(::getpid())));
  PipeServer.set(server);
  auto chat = sibling(*server, "CLICHAT");
  auto bridge = sibling(*server, "CLIPIPE");

  auto form = TPrimaryForm::Create(svc.make());
  form->resize(900, 700);
  form->show();
  TSettingsPage* page = form->SettingsPage();
  ASSERT_NE(page, nullptr);
  // The window's start fills the page once it has chosen its language.
  ASSERT_TRUE(pumpUntil([&] { return !page->Control<QPushButton>("scGPButton_SaveAllSettings")->text().isEmpty(); }));
  page->scGPCharGlyphButton_OptionsClick();
  ASSERT_EQ(form->PGV_Main()->currentWidget()->objectName(), QStringLiteral("Page_Opzioni"));
  QCoreApplication::processEvents();
  const QImage english = form->grab().toImage();
  english.save(picturePath("settings_english.png"));
  EXPECT_EQ(page->Control<QPushButton>("scGPButton_SaveAllSettings")->text(), QStringLiteral("Save all"));

  const int chatBefore = int(chat->lines().size());
  const int bridgeBefore = int(bridge->lines().size());
  auto* lang = page->Control<QComboBox>("scGPComboBox_Language");
  lang->setCurrentIndex(lang->findText(QStringLiteral("German")));
  QCoreApplication::processEvents();
  const QImage german = form->grab().toImage();
  german.save(picturePath("settings_german.png"));

  // The page and the window read in German, and the picture changed with them.
  EXPECT_EQ(page->Control<QPushButton>("scGPButton_SaveAllSettings")->text(), QStringLiteral("Alle speichern"));
  EXPECT_EQ(page->Control<QPushButton>("scGPCharGlyphButton_Settings")->text(), QStringLiteral("Allgemein"));
  EXPECT_EQ(form->ConnectButton()->text(), QStringLiteral("VERBINDEN"));
  ASSERT_EQ(english.size(), german.size());
  EXPECT_NE(english, german);
  // Each connected sibling got its language line.
  ASSERT_TRUE(chat->waitForLines(chatBefore + 1));
  EXPECT_EQ(chat->lines().at(chatBefore), QStringLiteral(R"({"command":"CHANGELANG","language":"German"})"));
  ASSERT_TRUE(bridge->waitForLines(bridgeBefore + 1));
  EXPECT_EQ(bridge->lines().at(bridgeBefore), QStringLiteral(R"({"command":"CHANGELANG","language":"German"})"));
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("LanguageFile")), QStringLiteral("German"));

  GF_ApplyLanguage(QStringLiteral("English"));
  GV_sCurrentLanguageName = QStringLiteral("English");
  form->hide();
  form.reset();
  chat.reset();
  bridge.reset();
  PipeServer.set(nullptr);
  server.reset();
}

// "Log mode" and "Allow change screen resolution" reach the window's running session and
// file-transfer engines when the page is saved, both ways.
TEST(SettingsWindow, LogModeAndResolutionReachTheRunningEnginesOnSave) {
  GV_bAppTerminating = false;
  GV_bStartedByService = false;
  GV_MultiUser = false;
  GV_IsElevatedAsSystem = false;
  GV_bMainMutexExisted = false;
  GV_bIsRebranded = false;
  ProgramRoot root;
  // Started without the debug switch: the page decides.
  GV_DebugMode = false;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  auto form = TPrimaryForm::Create(svc.make());
  form->show();
  TSettingsPage* page = form->SettingsPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !page->Control<QPushButton>("scGPButton_SaveAllSettings")->text().isEmpty(); }));
  ASSERT_NE(form->Engines(), nullptr);
  auto& dc = *form->Engines()->RTCDesktopControl;
  auto& ft = *form->Engines()->QXTCFileTrans;
  ASSERT_FALSE(dc.DebugOn());
  ASSERT_TRUE(dc.AllowChangeResolution());
  auto* logMode = page->Control<QCheckBox>("scGPToggleSwitch_LogMode");
  auto* resolution = page->Control<QCheckBox>("scCheckBox_AllowChangeResolution");
  auto* save = page->Control<QPushButton>("scGPButton_SaveAllSettings");
  for (bool on : {true, false}) {
    logMode->setChecked(on);
    resolution->setChecked(!on);
    save->click();
    EXPECT_EQ(dc.DebugOn(), on);
    EXPECT_EQ(ft.DebugOn(), on);
    EXPECT_EQ(dc.AllowChangeResolution(), !on);
  }
  form->hide();
  form.reset();
}

TEST(SettingsWindow, UserActivityKeepsThePointerAndEndsTheIdleTime) {
  XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  Display* dpy = XOpenDisplay(xvfb.display().toLocal8Bit().constData());
  ASSERT_NE(dpy, nullptr);
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 123, 77);
  XSync(dpy, False);
  // Idle for a while, then one event at the pointer's own place.
  ASSERT_TRUE(waitFor([] { return corvane::platform::userIdleMilliseconds().value_or(0) >= 1500; }, 20000));
  const uint64_t idle = corvane::platform::userIdleMilliseconds().value_or(0);
  EXPECT_TRUE(corvane::platform::simulateUserActivity(xvfb.display()));
  EXPECT_LT(corvane::platform::userIdleMilliseconds().value_or(idle), idle);
  Window rootRet = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  ASSERT_TRUE(XQueryPointer(dpy, DefaultRootWindow(dpy), &rootRet, &child, &x, &y, &wx, &wy, &mask));
  EXPECT_EQ(x, 123);
  EXPECT_EQ(y, 77);
  XCloseDisplay(dpy);
  // Without an X server it says so.
  EXPECT_FALSE(corvane::platform::simulateUserActivity(QStringLiteral(":9876")));
}
