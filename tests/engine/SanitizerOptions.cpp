// Leak reports of the engine tests need whole stacks: the suppressions for the libraries'
// one-time allocations (tests/lsan.supp) match frames deep inside GLib and OpenSSL, which the
// fast unwinder does not reach. ASAN_OPTIONS from the environment still wins.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
