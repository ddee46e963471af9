#pragma once
// Program-wide helper routines (GF_ prefix).

#include <QString>

#include <cstdint>

// Writes Text to the program log when the main log exists; forced lines are written even
// outside debug mode. Callable from any thread; never raises.
void GF_WriteLog(const QString& Text, bool WriteHovewer = false);

// Waits Duration (in units of 100 ns; 5,000,000 = half a second) on the main thread while
// it keeps dispatching events. Handlers run during the wait may start nested waits.
void GF_WaitWithoutBlockinApp(uint64_t Duration);

// Repeats { wait 50 ms dispatching events } until more than Milliseconds have passed; at
// least one round runs. Returns the elapsed milliseconds.
int64_t GF_SleepProcessingMessages(int64_t Milliseconds);
