/*
 * Waits for a time on a given clock or until a stop signal, and names the calling thread.
 */
#include "UN_IdleWait.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

bool UN_WaitOnClock(corvane::platform::Clock& Clock, const TStopSignal& Stop, int64_t Ms, int TickMs) {
  if (&Clock == corvane::platform::systemClock().get())
    return Stop.WaitFor(std::chrono::milliseconds(std::max<int64_t>(0, Ms)));
  const int64_t start = Clock.steadyMs();
  while (!Stop.Stopped() && Clock.steadyMs() - start < Ms) Clock.sleepMs(std::max(1, TickMs));
  return Stop.Stopped();
}

void UN_NameThisThread(const char* Name) {
  char name[16] = {};
  // Leaves the sixteenth byte zero, so a longer name is cut yet still terminated.
  std::strncpy(name, Name, sizeof name - 1);
  ::pthread_setname_np(::pthread_self(), name);
}
