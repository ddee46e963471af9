// The supporter side of the two-process test allocates at every decoded frame and at every
// key derivation of the databases it reads. Its allocations are unwound whole (the fast
// unwinder stops inside GLib, and the suppressions of tests/lsan.supp name library frames
// below it), but ten frames deep instead of thirty: enough for the libraries' start-up
// allocations the suppressions name, at half the test's time. A leak of ours still fails the
// test; ASAN_OPTIONS=malloc_context_size=30 in the environment shows its deeper frames.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:malloc_context_size=10"; }
