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

// The cores left free: the online cores less the busier of the load average and the tasks
// runnable now (the asking one not counted), within 0 and the cores of the process.
TEST(CodecThreads, FreeCoresFollowTheLoad) {
  struct Case {
    const char* name;
    int cores, online;
    double load;
    int runnable, free;
  } cases[] = {
      {"quiet", 8, 8, 0.3, 1, 8},
      {"half busy", 8, 8, 4.2, 2, 4},
      {"a burst not yet in the average", 8, 8, 0.5, 7, 2},
      {"overloaded", 8, 8, 23.0, 30, 0},
      {"fewer cores of our own than online", 2, 8, 1.0, 1, 2},
      {"garbage load", 4, 4, -1.0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freeCores(c.cores, c.online, c.load, c.runnable), c.free);
  }
  const int now = freeCoresNow(availableCores());
  EXPECT_GE(now, 0);
  EXPECT_LE(now, availableCores());
}

// A second encoder thread only where a core is free for it: on a loaded machine the threads
// wait for each other while one of them is not scheduled.
TEST(CodecThreads, EncoderThreadsFitTheFreeCores) {
  struct Case {
    int width, height, cores, free, encoder;
  };
  const Case cases[] = {
      {1920, 1080, 8, 7, 2}, {1920, 1080, 8, 1, 1}, {1920, 1080, 8, 0, 1}, {3840, 2160, 8, 3, 3},
      {3840, 2160, 8, 8, 4}, {1280, 720, 8, 0, 1},  {1920, 1080, 8, -1, 2},  // free not known
  };
  for (const Case& c : cases)
    EXPECT_EQ(encoderThreads(c.width, c.height, c.cores, c.free), c.encoder)
        << c.width << "x" << c.height << "/" << c.cores << " free " << c.free;
}
