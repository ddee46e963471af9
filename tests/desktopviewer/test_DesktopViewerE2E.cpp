// The desktop viewer program end to end over 127.0.0.1 through the real engine library:
// this process is the main program's side (the viewer list, the relay and the viewer pipe,
// with a window that passes the signalling on), session_screen_host is the host with a red
// test window on an Xvfb of its own, and the real CorvaneDesktopViewer runs on a second
// Xvfb. The relay of the host's offer starts the viewer; its window shows the host's picture
// and keys typed into it arrive in the host's window.

#include <gtest/gtest.h>

#include <QImage>


#include "DesktopViewerE2ESupport.h"
#include "PeerProcess.h"
#include "Processes.h"
#include "TempRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_ViewerList.h"
#include "XvfbServer.h"
// Xlib last: its macros clash with Qt headers.
#include "X11TestWindow.h"

namespace {

using namespace corvane::test::desktopviewer;
using corvane::test::waitFor;

class DesktopViewerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hostX.ok());
    ASSERT_TRUE(viewerX.ok());
    pattern = std::make_unique<corvane::test::X11TestWindow>(hostX.display(), 0, 0, 320, 240);
    ASSERT_TRUE(pattern->ok());
    XSetWindowBackground(pattern->display(), pattern->window(), 0xFF0000);
    XClearWindow(pattern->display(), pattern->window());
    // A key held longer than the repeat delay on a loaded machine would repeat on the host.
    XAutoRepeatOff(pattern->display());
    XSync(pattern->display(), False);

    road.viewerProgram = VIEWER_PROGRAM;
    ASSERT_TRUE(road.Start(hostX.display(), viewerX.display(), root.path() + QStringLiteral("/user/"),
                           SESSION_SCREEN_HOST, ENGINE_PATH));
    // The host's first reply starts the viewer; its offer follows once the viewer's window is up.
    ASSERT_TRUE(road.StartViewer());
    road.Offer();
  }

  void TearDown() override { EXPECT_TRUE(road.Stop()); }

  corvane::test::TempRoot root;
  corvane::test::XvfbServer hostX{640, 480};
  corvane::test::XvfbServer viewerX{1024, 768};
  std::unique_ptr<corvane::test::X11TestWindow> pattern;
  ViewerRoad road;
  std::shared_ptr<ForwardingForm>& form = road.form;
  corvane::test::FakeViewerRest& rest = road.rest;
  std::atomic<uint32_t>& viewerPid = road.viewerPid;
};

TEST_F(DesktopViewerE2E, TheRelayStartsTheViewerWhichShowsTheHostAndTypesIntoIt) {
  // The viewer reports the session's start once it shows the host.
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& c : rest.calls())
          if (c.Op == CT_TThreadOperation::oControlconnecthost && c.Inputs.at(QStringLiteral("id_target_remote")) == kHost)
            return true;
        return false;
      },
      60000));
  EXPECT_NE(viewerPid.load(), 0u);
  EXPECT_GT(form->sent.load(), 0);

  double share = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        share = RedShareOfScreen(viewerX.display());
        return share > 0.08;  // the 320x240 picture scaled into the window on a 1024x768 screen
      },
      40000))
      << "red share of the viewer's screen " << share;

  TypeOn(viewerX.display(), "hi5");
  EXPECT_TRUE(pattern->waitFor([&] { return pattern->typed() == QStringLiteral("hi5"); }, 20000))
      << pattern->typed().toStdString();
}

}  // namespace
