// The controller test's allocations are unwound whole (the suppressions of tests/lsan.supp name
// frames deep inside GLib and OpenSSL, which the fast unwinder does not reach), but ten frames
// deep: at thirty, loading the system's certificate store for one look-up at the service takes
// longer than the look-up may. A leak of ours still fails the test;
// ASAN_OPTIONS=malloc_context_size=30 in the environment shows its deeper frames.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:malloc_context_size=10"; }
