// A second "computer" for the platform tests: run with its own CORVANE_ROOT, it takes the
// machine-wide named objects and answers on its pipe, so a test can check that two roots
// stay apart while both run.
//
//   platform_peer machine <tag>   mutex, registry value, service entry, pipe server; prints
//                                 key=value lines and "ready", ends on a line or EOF on stdin
//   platform_peer child           starts "sleep 30" in a job, prints "child=<pid>", waits
//   platform_peer service ...     stands in for a service program: writes its arguments to
//                                 "service-args.txt" in the program data folder and waits

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "LocalPipe.h"
#include "MachineId.h"
#include "MachineRoot.h"
#include "NamedMutex.h"
#include "Processes.h"
#include "Registry.h"
#include "Services.h"

using namespace corvane::platform;

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

int machine(const QString& tag) {
  say(QStringLiteral("id=") + machineId());
  NamedMutex mutex(QStringLiteral("Global\\CorvaneRemoteMainApp"), true);
  say(QStringLiteral("mutexExisted=%1").arg(mutex.alreadyExisted() ? 1 : 0));
  say(QStringLiteral("mutexOwned=%1").arg(mutex.isOwned() ? 1 : 0));
  registry::writeString(RegHive::LocalMachine, QStringLiteral("SOFTWARE\\CorvaneRemote"), QStringLiteral("Who"), tag);
  say(QStringLiteral("registry=") +
      registry::readString(RegHive::LocalMachine, QStringLiteral("SOFTWARE\\CorvaneRemote"), QStringLiteral("Who"))
          .value_or(QString()));
  ServiceConfig svc;
  svc.name = QStringLiteral("CorvaneService");
  svc.displayName = QStringLiteral("CorvaneRemoteService");
  svc.binaryPath = QStringLiteral("/bin/true");
  say(QStringLiteral("serviceInstalled=%1").arg(services::install(svc) ? 1 : 0));
  PipeServer server;
  PipeServer::Handlers h;
  h.onLine = [&server, tag](int id, const QString& line) { server.sendLine(id, QStringLiteral("echo:") + line + "|" + tag); };
  say(QStringLiteral("pipe=%1").arg(server.listen(QStringLiteral("clientremotepipeipworks1"), h) ? 1 : 0));
  say(QStringLiteral("ready"));
  std::string line;
  std::getline(std::cin, line);
  return 0;
}

int child() {
  LaunchOptions o;
  o.program = QStringLiteral("/bin/sleep");
  o.arguments << QStringLiteral("30");
  o.jobName = QStringLiteral("CorvaneRemote");
  qint64 pid = 0;
  if (!startProcess(o, &pid)) return 2;
  say(QStringLiteral("child=%1").arg(pid));
  while (true) ::pause();
}

volatile sig_atomic_t g_stop = 0;

int service(const QStringList& args) {
  ensureDir(programDataDir());
  // Written whole before the name appears, so a reader never sees half of it.
  const QString file = joinPath(programDataDir(), QStringLiteral("service-args.txt"));
  QFile f(file + QStringLiteral(".part"));
  if (f.open(QIODevice::WriteOnly)) f.write(args.join(QLatin1Char(' ')).toUtf8());
  f.close();
  f.rename(file);
  ::signal(SIGTERM, [](int) { g_stop = 1; });
  while (!g_stop) ::usleep(20000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1);
  if (mode == QLatin1String("machine")) return machine(args.value(2));
  if (mode == QLatin1String("child")) return child();
  if (mode == QLatin1String("service")) return service(args.mid(2));
  return 1;
}
