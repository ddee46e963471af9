// The local REST and signalling service as a program: serves on 127.0.0.1 until SIGINT or
// SIGTERM. Both sides share one state.
//   corvane_local_service [--port N] [--signalling-port N] [--ca-out FILE] [--seed FILE]
// Prints "port N" (REST) on its first line and "signalling N" on its second once it serves. --ca-out writes the certificate of the
// CA that signed the server's certificate (public part only), for the client's CA file
// setting; --seed loads the state from a JSON file.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

#include "LocalRestService.h"
#include "LocalSignallingService.h"

using namespace corvane::test::localservice;

int main(int argc, char** argv) {
  int port = 0;
  int signallingPort = 0;
  std::string caOut, seedFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--signalling-port" && i + 1 < argc) signallingPort = std::atoi(argv[++i]);
    else if (a == "--ca-out" && i + 1 < argc) caOut = argv[++i];
    else if (a == "--seed" && i + 1 < argc) seedFile = argv[++i];
    else {
      std::cerr << "usage: corvane_local_service [--port N] [--signalling-port N] [--ca-out FILE] [--seed FILE]\n";
      return 2;
    }
  }
  if (port < 0 || port > 65535 || signallingPort < 0 || signallingPort > 65535) {
    std::cerr << "bad port\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits the mask
  QCoreApplication app(argc, argv);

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
    LocalSignallingService signalling(state, pki);
    const int sbound = signalling.Start(signallingPort);
    if (sbound == 0) {
      std::cerr << "cannot bind 127.0.0.1:" << signallingPort << "\n";
      service.Stop();
      return 1;
    }
    std::cout << "port " << bound << "\nsignalling " << sbound << std::endl;
    // The signal waits on a thread of its own and ends the event loop; main joins it.
    std::thread waiter([&set, &app] {
      int sig = 0;
      sigwait(&set, &sig);
      QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    waiter.join();
    signalling.Stop();
    service.Stop();
  } catch (const std::exception& e) {
    std::cerr << "[corvane_local_service] " << e.what() << "\n";
    return 1;
  }
  return 0;
}
