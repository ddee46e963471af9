#include "HostStartup.h"

int main(int argc, char** argv) { return corvane::host::runProgram(argc, argv); }
