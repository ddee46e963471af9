// The local REST and signalling service as a program: serves on 127.0.0.1 until SIGINT or
// SIGTERM. Both sides share one state, kept in a state folder so that a restart keeps every
// computer with its ID, GUID and password.
//   corvane_local_service [--port N] [--signalling-port N] [--ca-out FILE] [--seed FILE] [--state DIR]
// Prints "port N" (REST) on its first line and "signalling N" on its second once it serves.
// --ca-out writes the certificate of the CA that signed the server's certificate (public part
// only), for the client's CA file setting; --seed adds computers and accounts (those the state
// does not have yet), the lists it names and the salt of the two-factor removal's check value
// ("mfaSalt"; the program's built-in one when absent); --state names the state folder (default: the
// folder "local-service-state" beside the --ca-out file, else "corvane-local-service" in the
// user's data folder). A damaged state file, or a state folder another service holds, stops
// the start with a message; a damaged file is never replaced by an empty state.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QMetaObject>
#include <QStandardPaths>

#include <thread>

#include "LocalRestService.h"
#include "LocalSignallingService.h"

using namespace corvane::test::localservice;

namespace {

const char* kUsage =
    "usage: corvane_local_service [--port N] [--signalling-port N] [--ca-out FILE] [--seed FILE] [--state DIR]\n"
    "  --port N             REST port on 127.0.0.1 (0 or absent: a free one)\n"
    "  --signalling-port N  signalling websocket port on 127.0.0.1 (0 or absent: a free one)\n"
    "  --ca-out FILE        write the certificate of the service's CA to FILE\n"
    "  --seed FILE          add the computers, accounts, lists and settings of a JSON file\n"
    "  --state DIR          keep computers, IDs, GUIDs, passwords and accounts in DIR/state.json\n"
    "                       (default: local-service-state beside the --ca-out file, else\n"
    "                       corvane-local-service in the user's data folder); one service per folder\n";

std::string defaultStateFolder(const std::string& caOut) {
  if (!caOut.empty()) {
    const size_t slash = caOut.rfind('/');
    return (slash == std::string::npos ? std::string(".") : caOut.substr(0, slash == 0 ? 1 : slash)) +
           "/local-service-state";
  }
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return data.isEmpty() ? std::string() : data.toStdString() + "/corvane-local-service";
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int signallingPort = 0;
  std::string caOut, seedFile, stateDir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--signalling-port" && i + 1 < argc) signallingPort = std::atoi(argv[++i]);
    else if (a == "--ca-out" && i + 1 < argc) caOut = argv[++i];
    else if (a == "--seed" && i + 1 < argc) seedFile = argv[++i];
    else if (a == "--state" && i + 1 < argc) stateDir = argv[++i];
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << kUsage;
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
    if (stateDir.empty()) stateDir = defaultStateFolder(caOut);
    std::string stateError;
    if (!state->UseStateFolder(stateDir, stateError)) {
      std::cerr << "corvane_local_service: " << stateError << "; not started (or give another --state)\n";
      return 1;
    }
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
