#pragma once
// How many threads an encoder or decoder gets: enough for the picture size, never more than
// half the cores the process may run on. libvpx threads wait for each other row by row in a
// spin loop, so every thread beyond what the picture needs burns a core for nothing.

namespace corvane::engine {

// Cores this process may run on (its affinity mask), at least 1.
int availableCores();

// Encoder threads for a picture of width x height (0 x 0: not known yet).
int encoderThreads(int width, int height, int cores);
// Decoder threads for a picture of width x height (0 x 0: not known yet).
int decoderThreads(int width, int height, int cores);

}  // namespace corvane::engine
