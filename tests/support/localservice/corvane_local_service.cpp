// The local REST service as a program: serves on 127.0.0.1 until SIGINT or SIGTERM.
//   corvane_local_service [--port N] [--ca-out FILE] [--seed FILE]
// Prints "port N" on its first line once it serves. --ca-out writes the certificate of the
// CA that signed the server's certificate (public part only), for the client's CA file
// setting; --seed loads the state from a JSON file.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "LocalRestService.h"

using namespace corvane::test::localservice;

int main(int argc, char** argv) {
  int port = 0;
  std::string caOut, seedFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--ca-out" && i + 1 < argc) caOut = argv[++i];
    else if (a == "--seed" && i + 1 < argc) seedFile = argv[++i];
    else {
      std::cerr << "usage: corvane_local_service [--port N] [--ca-out FILE] [--seed FILE]\n";
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
    std::cerr << "bad port\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits the mask

  try {
    auto state = std::make_shared<LocalRestState>();
    if (!seedFile.empty()) {
      std::ifstream in(seedFile);
      if (!in) {
        std::cerr << "cannot read " << seedFile << "\n";
        return 1;
      }
      state->Seed(nlohmann::ordered_json::parse(in));
    }
    const TestPki pki = MakeTestPki();
    if (!caOut.empty() && !pki.WriteCaPem(caOut)) {
      std::cerr << "cannot write " << caOut << "\n";
      return 1;
    }
    LocalRestService service(state, pki);
    const int bound = service.Start(port);
    if (bound == 0) {
      std::cerr << "cannot bind 127.0.0.1:" << port << "\n";
      return 1;
    }
    std::cout << "port " << bound << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    service.Stop();
  } catch (const std::exception& e) {
    std::cerr << "[corvane_local_service] " << e.what() << "\n";
    return 1;
  }
  return 0;
}
