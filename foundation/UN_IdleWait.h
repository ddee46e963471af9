#pragma once
// Waiting without waking: helpers for threads that spend most of their life waiting.
//  - UN_WaitOnClock    waits a time of a clock, ended at once by a stop signal. On the system
//                      clock it is one wait; on another clock (a test's, which moves only when
//                      told) it sleeps that clock's ticks of TickMs until the time has passed or
//                      the signal stopped, so such a clock sees the same steps as before.
//  - UN_NameThisThread names the calling thread (15 characters at most are kept), so that
//                      /proc and the debugger tell the program's threads apart.

#include <cstdint>

#include "Clock.h"
#include "UN_ThreadKit.h"

// Waits Ms of Clock or until Stop is stopped; true when stopped.
bool UN_WaitOnClock(corvane::platform::Clock& Clock, const TStopSignal& Stop, int64_t Ms, int TickMs);

void UN_NameThisThread(const char* Name);
