// Threads of encoders and decoders: as many as the picture needs, never more than half the
// cores (libvpx threads spin while they wait for each other).
#include "CodecThreads.h"

#include <gtest/gtest.h>

using namespace corvane::engine;

TEST(CodecThreads, FollowPictureSizeAndCores) {
  struct Case {
    int width, height, cores, encoder, decoder;
  };
  const Case cases[] = {
      {1280, 720, 8, 1, 1},  {1280, 720, 1, 1, 1},  {1920, 1080, 8, 2, 1}, {1920, 1080, 2, 1, 1},
      {2560, 1440, 8, 3, 2}, {3840, 2160, 8, 4, 2}, {3840, 2160, 4, 2, 2}, {7680, 4320, 16, 4, 4},
      {0, 0, 8, 2, 1},  // size not known yet: an encoder as for 1920x1080, a decoder with one thread
      {640, 480, 64, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoderThreads(c.width, c.height, c.cores), c.encoder) << c.width << "x" << c.height << "/" << c.cores;
    EXPECT_EQ(decoderThreads(c.width, c.height, c.cores), c.decoder) << c.width << "x" << c.height << "/" << c.cores;
  }
}

TEST(CodecThreads, AvailableCoresIsAtLeastOne) { EXPECT_GE(availableCores(), 1); }
