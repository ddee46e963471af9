// A program with a version record for the process tests.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "VersionRecord.h"

CORVANE_VERSION_RECORD(PEER_MAJOR, PEER_MINOR, PEER_RELEASE, PEER_BUILD);

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  for (int i = 0; i < seconds * 10; ++i) ::usleep(100000);
  return 0;
}
