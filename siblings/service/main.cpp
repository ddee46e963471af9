// The service program, run by the service manager (the unit "CorvaneService.service"):
//   CorvaneRemoteService [program] [-debug=1]
// program: the main program to start in the sessions; by default "CorvaneRemote" beside this
// program. SIGTERM and SIGINT end the service; the programs it started go on running.
// Its log is dated, a file a day of at most TCorvaneService::kMaxLogBytes (of which the lines
// of users other than root may fill all but TCorvaneService::kReservedLogBytes), and its files older
// than seven days are removed at its start and every hour after, as the main program does with
// its own.
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MachineRoot.h"
#include "MachineRootFiles.h"
#include "Processes.h"
#include "ServiceCore.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

namespace {
int g_signalPipe[2] = {-1, -1};
void onSignal(int) {
  const char one = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &one, 1);
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const corvane::sibling::Args args(app.arguments());
  const QString logName = QStringLiteral("CorvaneRemoteService");
  corvane::sibling::openLog(logName, args.flag(QStringLiteral("debug")), true);
  // Root's program data (the service's files, the program's databases), its machine id and its
  // user database are root's alone, also where an older install left them open and no program
  // of root's has run since.
  corvane::platform::keepSecretsToOwner();
  if (const auto log = GV_MainLog.get()) log->SetMaxFileBytes(corvane::service::TCorvaneService::kMaxLogBytes);
  const auto clearOldLogs = [&logName] { GF_ClearOldLogs(corvane::platform::logDir(), logName + QStringLiteral("*")); };
  clearOldLogs();
  QTimer oldLogs;
  QObject::connect(&oldLogs, &QTimer::timeout, &app, clearOldLogs);
  oldLogs.start(3600 * 1000);
  corvane::service::ServiceOptions o;
  o.logBytes = [&logName] {
    const QString today = logName + QLatin1Char('_') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    return QFileInfo(corvane::platform::joinPath(corvane::platform::logDir(), today)).size();
  };
  for (const QString& a : app.arguments().mid(1))
    if (!a.startsWith(QLatin1Char('-'))) o.program = QFileInfo(a).absoluteFilePath();
  if (o.program.isEmpty()) o.program = QCoreApplication::applicationDirPath() + QStringLiteral("/CorvaneRemote");
  if (!QFileInfo(o.program).isExecutable()) {
    GF_WriteLog(QStringLiteral("[CorvaneRemoteService] no program to start: ") + o.program, true);
    return 2;
  }
  // Run by root, it runs nothing another user could have changed: neither itself nor the program.
  for (const QString& file : {corvane::platform::ownExecutablePath(), o.program}) {
    QString why;
    if (!corvane::platform::noOtherUserCanWrite(file, &why)) {
      GF_WriteLog(QStringLiteral("[CorvaneRemoteService] refuses to run %1: another user could change it (%2)").arg(file, why), true);
      return 2;
    }
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return 3;
  QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
    GF_WriteLog(QStringLiteral("[CorvaneRemoteService] stop"), true);
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  corvane::service::TCorvaneService service(o);
  if (!service.Start()) return 1;
  return app.exec();
}
