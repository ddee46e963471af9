// Stands in for a sibling program in the launcher and watchdog tests: writes the arguments it
// was started with, one a line, to "<CORVANE_PROBE_DIR>/<its file name>.<pid>", then ends;
// with CORVANE_PROBE_STAY set it waits until it is ended.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("CORVANE_PROBE_DIR");
  if (dir) {
    std::string name = argv[0];
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const std::string path = std::string(dir) + "/" + name + "." + std::to_string(::getpid());
    {
      std::ofstream out(path + ".tmp");
      for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
  }
  if (std::getenv("CORVANE_PROBE_STAY"))
    while (true) ::pause();
  return 0;
}
