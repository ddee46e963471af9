// What the window tells the signalling server after a display change: "updatedisplaysettings"
// with the display values as they are now, only while connected, written on the main thread
// whichever thread reports the change.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>
#include <thread>

#include "MainForm.h"
#include "MainFormTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_DisplaySettings.h"
#include "UN_MainFormVars.h"
#include "EventPump.h"

using namespace corvane::test;

// The engine-library check probes GStreamer, whose GLib keeps one-time tables for the life of
// the process (made while its plugins load). Nothing of the window allocates through GLib.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

TSignalJson parsed(const QString& Text) { return TSignalJson::parse(Text.toStdString()); }

// Two monitors, the second shown to controllers while the first is the default one.
void setDisplay() {
  GV_ScreenWidth = 1280;
  GV_ScreenHeight = 1024;
  GV_MonitorCount = 2;
  GV_ActiveMonitor = 1;
  GV_DefaultMonitor = 0;
}

TSignalLoginValues identity() {
  TSignalLoginValues v;
  v.id_remote = QStringLiteral("100200300");
  v.password_remote = QStringLiteral("pw/ü");
  v.remote_guid = QStringLiteral("G-1");
  return v;
}

TEST(DisplaySettings, CarriesTheShownMonitorAndItsSizeWithTheIdentity) {
  setDisplay();
  QStringList sent;
  ASSERT_TRUE(DS_UpdateDisplaySettings(DS_DisplaySettingsValues(identity()), [] { return true; },
                                       [&](const QString& t) { sent << t; }));
  ASSERT_EQ(sent.size(), 1);
  const TSignalJson j = parsed(sent[0]);
  EXPECT_EQ(j["msg"], "updatedisplaysettings");
  EXPECT_EQ(j["id_remote"], "100200300");
  EXPECT_EQ(j["password_remote"], "pw/ü");
  EXPECT_EQ(j["control"], SP_ControlDigest(QStringLiteral("pw/ü")).toStdString());
  EXPECT_EQ(j["remote_guid"], "G-1");
  EXPECT_EQ(j["screen_width"], "1280");
  EXPECT_EQ(j["screen_height"], "1024");
  EXPECT_EQ(j["num_monitor"], "2");
  EXPECT_EQ(j["active_monitor"], "1");  // the monitor shown, not the default one
}

TEST(DisplaySettings, NothingIsWrittenWhileNotConnected) {
  QStringList sent;
  EXPECT_FALSE(DS_UpdateDisplaySettings(DS_DisplaySettingsValues(identity()), [] { return false; },
                                        [&](const QString& t) { sent << t; }));
  EXPECT_TRUE(sent.isEmpty());
}

// The session engine reports a changed monitor on its own thread; the window writes to the
// signalling connection on the main thread only.
TEST(DisplaySettingsWindow, AChangeReportedOnAnotherThreadIsWrittenOnTheMainThread) {
  GV_bAppTerminating = false;
  GV_bStartedByService = false;
  GV_MultiUser = false;
  GV_bSessionUserKnown = true;
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  std::mutex m;
  QStringList sent;
  QList<QThread*> threads;
  TMainFormServices s = svc.make();
  svc.signalling->Send = [&](const QString& t) {
    std::lock_guard<std::mutex> lock(m);
    sent << t;
    threads << QThread::currentThread();
  };
  auto form = TPrimaryForm::Create(std::move(s));
  setDisplay();
  std::thread([&] { form->WindowEvents().SendDisplaySettingsToServer(); }).join();
  QElapsedTimer t;
  t.start();
  auto count = [&] {
    std::lock_guard<std::mutex> lock(m);
    return sent.size();
  };
  while (count() == 0 && t.elapsed() < 10000) corvane::test::pumpEvents(50);
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(threads[0], QCoreApplication::instance()->thread());
  const TSignalJson j = parsed(sent[0]);
  EXPECT_EQ(j["msg"], "updatedisplaysettings");
  EXPECT_EQ(j["screen_width"], "1280");
  EXPECT_EQ(j["active_monitor"], "1");

  // Not connected: nothing.
  svc.socketConnected = false;
  form->WindowEvents().SendDisplaySettingsToServer();
  QCoreApplication::processEvents();
  EXPECT_EQ(count(), 1);
  form->hide();
  form.reset();
}

}  // namespace
