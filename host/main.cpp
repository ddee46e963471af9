#include "HostStartup.h"
#include "VersionRecord.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

int main(int argc, char** argv) { return corvane::host::runProgram(argc, argv); }
