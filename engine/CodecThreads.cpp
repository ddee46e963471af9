#include "CodecThreads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace corvane::engine {

namespace {

int capped(int wanted, int cores) { return std::clamp(wanted, 1, std::max(1, cores / 2)); }

}  // namespace

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, int(std::thread::hardware_concurrency()));
}

int encoderThreads(int width, int height, int cores) {
  const long long pixels = (width > 0 && height > 0) ? 1LL * width * height : 1920LL * 1080;
  // One thread holds 1280x720 at 30 frames per second with the real-time settings.
  const int wanted = pixels <= 1280LL * 800 ? 1 : pixels <= 1920LL * 1200 ? 2 : pixels <= 2560LL * 1600 ? 3 : 4;
  return capped(wanted, cores);
}

int decoderThreads(int width, int height, int cores) {
  const long long pixels = 1LL * std::max(width, 0) * std::max(height, 0);
  // Decoding costs a fraction of encoding: one thread up to 1920x1200.
  const int wanted = pixels <= 1920LL * 1200 ? 1 : pixels <= 3840LL * 2160 ? 2 : 4;
  return capped(wanted, cores);
}

}  // namespace corvane::engine
