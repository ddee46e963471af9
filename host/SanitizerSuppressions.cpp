// Built into the program only with the sanitizers. The engine library starts GStreamer, whose
// GLib orphans its first table of quarks on purpose when the plugin registry makes it grow;
// at the program's orderly end the leak check would report that one-time table, whose stack
// the fast unwinder cannot follow past GLib. Leaks of the program's own code keep their report;
// the engine library's own tests check it with whole stacks.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }
