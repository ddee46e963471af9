#pragma once
// How many threads an encoder or decoder gets: enough for the picture size, never more than
// half the cores the process may run on, and an encoder never more than the cores other work
// leaves free. libvpx threads wait for each other row by row in a spin loop, so every thread
// beyond what the picture needs, or beyond the cores free to run it, burns a core for nothing
// while its partner waits to be scheduled.

namespace corvane::engine {

// Cores this process may run on (its affinity mask), at least 1.
int availableCores();

// Cores the rest of the machine leaves free now: the online cores less the greater of the
// one-minute load average and the tasks running or waiting to run at this moment (less the
// one asking), never more than cores, at least 0.
int freeCores(int cores, int onlineCores, double loadAverage, int runnable);
// The same from the machine's figures (/proc/loadavg); cores when they cannot be read.
int freeCoresNow(int cores);

// Encoder threads for a picture of width x height (0 x 0: not known yet) with free cores of
// the cores free (where not known: all of them).
int encoderThreads(int width, int height, int cores, int free = -1);
// Decoder threads for a picture of width x height (0 x 0: not known yet).
int decoderThreads(int width, int height, int cores);

}  // namespace corvane::engine
