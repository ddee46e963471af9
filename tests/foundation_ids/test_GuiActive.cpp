// The desktop test on a display of the test's own.

#include <gtest/gtest.h>

#include <cstdlib>

#include "UN_GlobalFunctions.h"
#include "XvfbServer.h"

namespace {

TEST(GuiActive, TrueWithAReachableDisplayOnly) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  x.exportDisplay();
  EXPECT_TRUE(GF_IsGuiActive());
  setenv("DISPLAY", ":4711", 1);  // nothing listens there
  EXPECT_FALSE(GF_IsGuiActive());
}

}  // namespace
