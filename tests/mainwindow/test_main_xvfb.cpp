// Main of the main window's display tests: the process gets an Xvfb of its own before the
// application object exists, so the window runs on a real X server.

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "XvfbServer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  corvane::test::XvfbServer xvfb(1280, 800);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  xvfb.exportDisplay();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int code = 0;
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
  }
  return code;
}
