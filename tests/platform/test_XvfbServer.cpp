#include <gtest/gtest.h>

#include "XvfbServer.h"

// Xlib last: its macros clash with Qt headers.
#include <X11/Xlib.h>

// The display fixture the x11 tests stand on: a server of the test's own that really opens.
TEST(XvfbServer, StartsOnAFreeDisplayThatOpens) {
  corvane::test::XvfbServer first(640, 480);
  corvane::test::XvfbServer second(320, 200);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.display(), second.display());
  Display* dpy = XOpenDisplay(second.display().toLocal8Bit().constData());
  ASSERT_NE(dpy, nullptr);
  EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), 320);
  EXPECT_EQ(DisplayHeight(dpy, DefaultScreen(dpy)), 200);
  XCloseDisplay(dpy);
}
