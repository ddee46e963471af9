#include "HostStartup.h"

#include <QApplication>
#include <QStringList>

#include <memory>

#include <unistd.h>

#include "MachineRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"
#include "VersionRecord.h"

namespace corvane::host {

namespace {

QString withSlash(const QString& path) {
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The values every program-style log line carries.
void initProcessValues(const QStringList& args) {
  GV_DebugMode.store(args.contains(QStringLiteral("-DEBUGMODE"), Qt::CaseInsensitive));
  GV_ProcessId.store(static_cast<int32_t>(::getpid()));
  // The console session of the X display; the session helpers refine it later.
  GV_SessionId.store(0);
  const QString user = platform::currentUserName();
  GV_ProcessUserName.set(user);
  GV_SessionUserName.set(user);
  if (const auto version = platform::readFileVersion(QStringLiteral("/proc/self/exe"))) {
    GV_ProgramVersion.Major = static_cast<int32_t>(version->major);
    GV_ProgramVersion.Minor = static_cast<int32_t>(version->minor);
    GV_ProgramVersion.Release = static_cast<int32_t>(version->release);
    GV_ProgramVersion.Build = static_cast<int32_t>(version->build);
  }
  GV_ProgramDataPath = withSlash(platform::programDataDir());
  GV_ProgramLogPath = withSlash(platform::logDir());
}

void createLogs() {
  platform::ensureDir(GV_ProgramLogPath);
  auto mainLog = std::make_shared<TTxtFileLog>(GV_ProgramLogPath + QStringLiteral("Corvane_remote"),
                                               QStringLiteral(".log"), true);
  mainLog->_prefix.set(QStringLiteral("PROGRAM"));
  GV_MainLog.set(mainLog);
  GV_ErrorLog.set(std::make_shared<TTxtFileLog>(GV_ProgramLogPath + QStringLiteral("LastErrorInfo"),
                                                QStringLiteral(".log"), false));
}

void releaseLogs() {
  GV_ErrorLog.set(nullptr);
  GV_MainLog.set(nullptr);
}

}  // namespace

int runProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  initProcessValues(QCoreApplication::arguments());
  createLogs();
  GF_WriteLog(QStringLiteral("[Main] Program started"), true);
  // Let the writer take the start line before the log is released.
  GF_WaitWithoutBlockinApp(100 * 10000);
  releaseLogs();
  return 0;
}

}  // namespace corvane::host
