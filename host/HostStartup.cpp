#include "HostStartup.h"

#include <QApplication>
#include <QStringList>

#include <memory>

#include <unistd.h>

#include "MachineRoot.h"
#include "PlatformLog.h"
#include "Processes.h"
#include "UN_ProcessFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"
#include "VersionRecord.h"
#include "WinLogon.h"

namespace corvane::host {

namespace {

QString withSlash(const QString& path) {
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The values every program-style log line carries.
void initProcessValues(const QStringList& args) {
  GV_DebugMode.store(args.contains(QStringLiteral("-DEBUGMODE"), Qt::CaseInsensitive));
  GV_ProcessId.store(static_cast<int32_t>(PF_GetAppProcessId()));
  GV_SessionId.store(static_cast<int32_t>(PF_GetProcessSessionId(PF_GetAppProcessId())));
  const QString user = platform::currentUserName();
  GV_ProcessUserName.set(user);
  GV_SessionUserName.set(user);
  if (const auto version = platform::readFileVersion(platform::ownExecutablePath())) {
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
  // The platform layer writes its lines into the program log from now on.
  platform::setLogSink([](const QString& text, bool forced) { GF_WriteLog(text, forced); });
  GV_ErrorLog.set(std::make_shared<TTxtFileLog>(GV_ProgramLogPath + QStringLiteral("LastErrorInfo"),
                                                QStringLiteral(".log"), false));
}

void releaseLogs() {
  platform::setLogSink(nullptr);
  GV_ErrorLog.set(nullptr);
  GV_MainLog.set(nullptr);
}

}  // namespace

int runProgram(int argc, char** argv) {
  // The display is chosen once, before the first thread and before the window system opens it.
  WinLogonInitialize();
  QApplication app(argc, argv);
  initProcessValues(QCoreApplication::arguments());
  createLogs();
  GF_WriteLog(QStringLiteral("[Main] Program started"), true);
  releaseLogs();
  WinLogonFinalize();
  return 0;
}

}  // namespace corvane::host
