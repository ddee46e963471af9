#pragma once
// CPU time and page faults of a process, read from /proc: what the engine benchmarks turn into
// cores (CPU seconds per wall second) and faults per frame.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::bench {

// The fields of /proc/<pid>/stat from the third (the state) on: [0] is field 3; empty when the
// file cannot be read.
inline std::vector<std::string> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return {};
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> out;
  for (std::string field; fields >> field;) out.push_back(field);
  return out;
}

// CPU seconds (user and system) the process has used so far; 0 when it cannot be read.
inline double cpuSeconds(pid_t pid) {
  const std::vector<std::string> f = statFields(pid);
  if (f.size() < 13) return 0;
  return double(std::stoull(f[11]) + std::stoull(f[12])) / double(::sysconf(_SC_CLK_TCK));
}

// Minor page faults of the process so far (pages it touched that had to be mapped in); 0 when
// it cannot be read.
inline unsigned long long minorFaults(pid_t pid) {
  const std::vector<std::string> f = statFields(pid);
  return f.size() < 8 ? 0 : std::stoull(f[7]);
}

}  // namespace corvane::bench
