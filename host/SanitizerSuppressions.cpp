// Built into the program only with the sanitizers. The engine library starts GStreamer, whose
// GLib orphans its first table of quarks on purpose when the plugin registry makes it grow;
// at the program's orderly end the leak check would report that one-time table, whose stack
// the fast unwinder cannot follow past GLib. Leaks of the program's own code keep their report;
// the engine library's own tests check it with whole stacks.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

// The web popup makes the GL context Qt WebEngine shares when it first opens, which loads Mesa's GL
// driver; Mesa unloads the driver again at the orderly end, before the leak check, so its
// one-time allocations are left with no owner and no module a suppression could name. With
// the sanitizers the GL driver modules stay loaded to the end; every other module is unloaded
// as usual.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

extern "C" int dlclose(void* Handle) {
  using TClose = int (*)(void*);
  static const TClose real = reinterpret_cast<TClose>(dlsym(RTLD_NEXT, "dlclose"));
  // <dlfcn.h> declares the handle never null, so a test of Handle itself would be taken away;
  // a caller may pass null all the same, which glibc answers with an error: the copy keeps the test.
  void* volatile handle = Handle;
  struct link_map* map = nullptr;
  if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
      (std::strstr(map->l_name, "/dri/") || std::strstr(map->l_name, "libGLX_mesa")))
    return 0;
  return real ? real(Handle) : -1;
}
