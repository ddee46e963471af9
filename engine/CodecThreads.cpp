#include "CodecThreads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

int freeCores(int cores, int onlineCores, double loadAverage, int runnable) {
  if (!(loadAverage >= 0)) loadAverage = 0;  // also NaN
  const double busy = std::max(loadAverage, double(std::max(0, runnable - 1)));
  const int free = int(std::floor(double(std::max(onlineCores, cores)) - busy + 0.5));
  return std::clamp(free, 0, std::max(0, cores));
}

int freeCoresNow(int cores) {
  FILE* file = std::fopen("/proc/loadavg", "r");
  if (!file) return cores;
  double load = 0, load5 = 0, load15 = 0;
  int runnable = 0, tasks = 0;
  const int read = std::fscanf(file, "%lf %lf %lf %d/%d", &load, &load5, &load15, &runnable, &tasks);
  std::fclose(file);
  if (read != 5) return cores;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return freeCores(cores, online > 0 ? int(online) : cores, load, runnable);
}

int encoderThreads(int width, int height, int cores, int free) {
  const long long pixels = (width > 0 && height > 0) ? 1LL * width * height : 1920LL * 1080;
  // One thread holds 1280x720 at 30 frames per second with the real-time settings.
  const int wanted = pixels <= 1280LL * 800 ? 1 : pixels <= 1920LL * 1200 ? 2 : pixels <= 2560LL * 1600 ? 3 : 4;
  // A second thread only pays while it gets a core of its own.
  return free < 0 ? capped(wanted, cores) : std::min(capped(wanted, cores), std::max(1, free));
}

int decoderThreads(int width, int height, int cores) {
  const long long pixels = 1LL * std::max(width, 0) * std::max(height, 0);
  // Decoding costs a fraction of encoding: one thread up to 1920x1200.
  const int wanted = pixels <= 1920LL * 1200 ? 1 : pixels <= 3840LL * 2160 ? 2 : 4;
  return capped(wanted, cores);
}

}  // namespace corvane::engine
