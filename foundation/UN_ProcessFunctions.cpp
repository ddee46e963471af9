/*
 * Reads version records, starts programs, and finds, waits for or ends processes on top of the
 * platform layer. An empty file name means this program's own executable to the version readers,
 * except the one that fills CT_ExeDetails. The process searches use those readers to decide
 * whether a candidate is a recent enough build. Launchers turn a command line into an argument
 * list, start it and report either a process id or a Windows-style error code, so 0 means failure
 * from some and success from others. The instance scan yields process ids as text, the form the
 * wait for their exit takes. Exceptions caught here are logged and not passed on.
 */
#include "UN_ProcessFunctions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

#include <exception>

#include "Accounts.h"
#include "Authentication.h"
#include "Processes.h"
#include "Services.h"
#include "Sessions.h"
#include "SystemInfo.h"
#include "UN_ElevationHandOver.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_WindowsFunctions.h"
#include "VersionRecord.h"

namespace pf = corvane::platform;

namespace {

// The recorded name wins. Qt can only tell the path once an application object exists, so code
// running before that point falls through to the platform's own lookup.
QString ownExecutable() {
  if (!GV_AppFileName.isEmpty()) return GV_AppFileName;
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return pf::ownExecutablePath();
}

QString fileOrOwn(const QString& file) { return file.isEmpty() ? ownExecutable() : file; }

// Prefers the recorded id when it is positive, so child checks are made against that process;
// otherwise the calling process counts as the parent.
qint64 ownPid() {
  const int32_t recorded = GV_ProcessId.load();
  return recorded > 0 ? recorded : ::getpid();
}

// System error code for a program that could not be started.
uint32_t launchError(const QString& exe) {
  // Runs after a failed start and judges the file as it is now. QFileInfo resolves a relative name
  // against the working directory and does not search PATH, so a bare command name usually ends as
  // 2.
  const QFileInfo info(exe);
  if (!info.exists()) return 2;  // ERROR_FILE_NOT_FOUND
  if (!info.isFile() || !info.isExecutable()) return 5;  // ERROR_ACCESS_DENIED
  // The file exists and may be executed, so what is left is blamed on its format.
  return 193;  // ERROR_BAD_EXE_FORMAT
}

// Program file of a process (the full image path, not the bare module name).
QString processImage(uint32_t pid) {
  const auto p = pf::processInfo(pid);
  // A process that is gone or unreadable gives an empty path, which callers test instead of an
  // error.
  return p ? p->exePath : QString();
}

}  // namespace

// ---------------------------------------------------------------- version data

QString PF_GetExeVersionText(const QString& FileName) {
  const auto v = pf::readFileVersion(fileOrOwn(FileName));
  if (!v) return {};
  return QStringLiteral("%1.%2.%3").arg(v->major).arg(v->minor).arg(v->release);
}

QString PF_GetExeVersionLSText(const QString& FileName) {
  const auto v = pf::readFileVersion(fileOrOwn(FileName));
  if (!v) return {};
  // Only the low 16 bits of the build are shown, so a build of 65539 reads as "3".
  return QString::number(v->build & 0xffff);
}

void PF_GetExeVersionRecord(int& Major, int& Minor, int& Release, int& Build, const QString& FileName) {
  // Zeroed before the read, so a file without a version leaves four defined values and nothing
  // from the caller's earlier use.
  Major = Minor = Release = Build = 0;
  const auto v = pf::readFileVersion(fileOrOwn(FileName));
  if (!v) return;
  Major = int(v->major);
  Minor = int(v->minor);
  Release = int(v->release);
  Build = int(v->build);
}

int32_t PF_VersionNumberOf(int Major, int Minor, int Release, int Build) {
  // The widths are minimums, not limits: the digits keep their places only while minor and release
  // stay below 100 and build below 1000.
  const QString text = QString::number(Major) + QStringLiteral("%1").arg(Minor, 2, 10, QLatin1Char('0')) +
                       QStringLiteral("%1").arg(Release, 2, 10, QLatin1Char('0')) +
                       QStringLiteral("%1").arg(Build, 3, 10, QLatin1Char('0'));
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  return ok && v >= 0 && v <= INT32_MAX ? int32_t(v) : 0;
}

int32_t PF_GetExeVersionNumber(const QString& FileName) {
  const auto v = pf::readFileVersion(fileOrOwn(FileName));
  // 0 therefore stands both for a missing version record and for a version too large for the
  // number.
  if (!v) return 0;
  return PF_VersionNumberOf(int(v->major), int(v->minor), int(v->release), int(v->build));
}

int32_t PF_GetExeVersionInt(const QString& FileName) {
  try {
    const auto v = pf::readFileVersion(fileOrOwn(FileName));
    // A missing version takes the exception path so that it is logged in the same way as a read
    // error; both return 0, which is below every version threshold tested here.
    if (!v) throw std::runtime_error(("no version information in " + FileName.toStdString()));
    // 4.7 gives 407. Minor is capped at 99 so it cannot spill into major (4.120 gives 499), and
    // major at 20000000 so the largest result, 2000000099, still fits in 32 bits.
    return int32_t(qMin<uint32_t>(v->major, 20000000u) * 100 + qMin<uint32_t>(v->minor, 99u));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_ProcessFunctions.PF_GetExeVersionInt] -  Error: ") + QString::fromLocal8Bit(e.what()) +
                QStringLiteral(" - "));
    return 0;
  }
}

// Leaves Details untouched when the name is empty or the file has no version record. Callers here
// pass a fresh object, so an empty OriginalFileName afterwards means that no version was found.
// For /opt/x/tool.bin the original name is "tool.bin" and the internal name "tool".
void PF_GetExeDetails(CT_ExeDetails& Details, const QString& FileName) {
  if (FileName.isEmpty()) return;
  const auto v = pf::readFileVersion(FileName);
  if (!v) return;
  const QString version = v->toString();
  Details.FileVersion = version;
  Details.ProductVersion = version;
  Details.OriginalFileName = QFileInfo(FileName).fileName();
  Details.InternalName = QFileInfo(FileName).completeBaseName();
  Details.FileVersionInt = PF_GetExeVersionInt(FileName);
}

// ---------------------------------------------------------------- launching

uint32_t PF_RunInteractive(const QString& ExePath, const QString& Parameters) {
  return PF_RunInteractive(ExePath, pf::services::splitCommandLine(Parameters));
}

// Returns the new process id, or 0 on any failure, the reverse of EseguiProcessoEx. The user is
// looked up from the current session, and the program runs under that user's id rather than the
// caller's.
uint32_t PF_RunInteractive(const QString& ExePath, const QStringList& Arguments) {
  const quint32 session = pf::currentSessionId();
  GF_WriteLog(QStringLiteral("[PF_RunInteractive] - SessionId: %1").arg(session));
  // Only the system account may start a program for the session's user.
  const auto user = pf::sessionUser(session);
  // Both are needed: the right to switch to another account, and a user in the session to switch
  // to.
  if (!pf::isSystem() || !user) {
    GF_WriteLog(QStringLiteral("[PF_RunInteractive] not WTSQueryUserToken(SessionID, hToken) "), true);
    return 0;
  }
  GF_WriteLog(QStringLiteral("[PF_RunInteractive]  DuplicateToken"));
  try {
    pf::LaunchOptions o;
    o.program = ExePath;
    o.arguments = Arguments;
    o.workingDir = QFileInfo(ExePath).absolutePath();
    o.runAsUid = user->uid;
    o.display = pf::consoleDisplay();
    // The job carries this executable's file name, whereas EseguiProcessoEx uses a fixed job name.
    o.jobName = QFileInfo(ownExecutable()).fileName();
    qint64 pid = 0;
    if (!pf::startProcess(o, &pid)) {
      GF_WriteLog(QStringLiteral("[PF_RunInteractive] : CreateProcessAsUser fails "), true);
      return 0;
    }
    return uint32_t(pid);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[PF_RunInteractive] : EX ") + QString::fromLocal8Bit(e.what()), true);
    return 0;
  }
}

uint32_t EseguiProcessoEx(const QString& ExePath, uint32_t& ProcessId, int ShowMode, const QString& Parameters) {
  return EseguiProcessoEx(ExePath, ProcessId, ShowMode, pf::services::splitCommandLine(Parameters));
}

// Returns 0 on success and an error code on failure. ProcessId is written only on success, so a
// caller must not read it after a non-zero result.
uint32_t EseguiProcessoEx(const QString& ExePath, uint32_t& ProcessId, int ShowMode, const QStringList& Arguments) {
  (void)ShowMode;
  pf::LaunchOptions o;
  o.program = ExePath;
  o.arguments = Arguments;
  o.jobName = QStringLiteral("CorvaneRemote");
  qint64 pid = 0;
  if (!pf::startProcess(o, &pid)) return launchError(ExePath);
  ProcessId = uint32_t(pid);
  return 0;
}

// Works in two ways, depending on the rights of the caller. Without elevation the credentials go
// to the platform's elevated start; with it, they are checked here and the program is started
// under the named account. ProcessId is set only on success and ErrorCode only on failure.
// WorkingFolder takes effect in the elevated branch alone.
bool PF_RunProcessAsUser(const QString& ExePath, const QString& Parameters, const QString& WorkingFolder,
                         const QString& UserName, const QString& Domain, const QString& Password, uint32_t& ProcessId,
                         uint32_t& ErrorCode) {
  (void)Domain;
  constexpr uint32_t kErrorFileNotFound = 2;
  constexpr uint32_t kErrorAccessDenied = 5;
  constexpr uint32_t kErrorCancelled = 1223;
  // Every failure exit goes through here, so the code, the log entry and the false result cannot
  // drift apart.
  const auto failed = [&](uint32_t code, const QString& why) {
    ErrorCode = code;
    GF_WriteLog(QStringLiteral("[PF_RunProcessAsUser] CreateProcessWithLogonW failed. Code=%1 (%2)").arg(code).arg(why), true);
    return false;
  };
  const QStringList arguments = pf::services::splitCommandLine(Parameters);
  const QString program = QFileInfo(ExePath).absoluteFilePath();
  // Checked before any credentials are used, so a wrong path is reported as 2 and not as a logon
  // or access failure.
  if (!QFileInfo(program).isFile()) return failed(kErrorFileNotFound, QStringLiteral("The system cannot find the file specified."));
  if (!pf::isElevated()) {
    // An administrator's credentials give root: they answer pkexec through this program's own
    // polkit agent, and polkit's helper checks them. A root copy of this program runs on root's
    // machine root and takes this copy's identity and passwords from its standard input.
    const bool ownProgram = QFileInfo(program).canonicalFilePath() == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const pf::CredentialStart run =
        pf::startElevatedAs(program, ownProgram ? arguments + QStringList{GF_HandOverSwitch()} : arguments,
                            WF_ElevationEnvironment(), UserName, Password, ownProgram ? GF_ElevationHandOver({}) : QByteArray());
    if (run.start.started) {
      ProcessId = uint32_t(run.start.pid);
      return true;
    }
    // Rejected credentials are singled out first, so that the caller can tell a wrong name or
    // password (1326) from a refusal or a dismissed prompt.
    if (run.agent == pf::AgentOutcome::Rejected) return failed(kErrorLogonFailure, run.agentError);
    const QString why = run.agentError.isEmpty() ? run.start.error : run.agentError + QStringLiteral(", ") + run.start.error;
    // pkexec exits with 126 when the authentication dialog is dismissed, which becomes 1223; other
    // failures become 5.
    return failed(run.start.exitCode == 126 ? kErrorCancelled : kErrorAccessDenied, why);
  }
  // Root checks the password itself and starts the program as that account.
  const auto account = pf::userByName(UserName);
  QString why;
  // The password is checked only for an account that exists. An unknown name leaves why empty,
  // hence the substitute text, but both cases return the same code.
  if (!account || pf::checkPassword(pf::pamService(), UserName, Password, &why) != pf::PasswordCheck::Accepted)
    return failed(kErrorLogonFailure, why.isEmpty() ? QStringLiteral("unknown user") : why);
  pf::LaunchOptions o;
  o.program = program;
  o.arguments = arguments;
  o.workingDir = WorkingFolder;
  // Detached and without a job name, unlike the two launchers above.
  o.detached = true;
  o.runAsUid = account->uid;
  qint64 pid = 0;
  if (!pf::startProcess(o, &pid, &why)) return failed(kErrorAccessDenied, why);
  ProcessId = uint32_t(pid);
  return true;
}

// Returns the child's exit code, STILL_ACTIVE when the time runs out, or a start error. Start
// errors share the value range of exit codes, so a 2 may also come from the child itself. Running
// out of time does not end the child.
uint32_t PF_ExecAndWait(const QString& CommandLine, int ShowMode, int Seconds) {
  (void)ShowMode;
  QStringList parts = pf::services::splitCommandLine(CommandLine);
  if (parts.isEmpty()) return 2;
  pf::LaunchOptions o;
  o.program = parts.takeFirst();
  o.arguments = parts;
  qint64 pid = 0;
  if (!pf::startProcess(o, &pid)) return launchError(o.program);
  // Events are handled only when the call runs on the application's own thread. Handlers may then
  // run in the middle of this wait, so callers there must be ready for re-entry.
  const bool pump = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  int code = 0;
  bool ended = false;
  // A negative limit blocks until the child ends, with no messages handled meanwhile.
  if (Seconds < 0) {
    ended = pf::waitForChild(pid, -1, &code);
  } else {
    // Rounds of one second; between them the application's messages are handled.
    for (int count = 0; !ended;) {
      QDeadlineTimer second(1000);
      while (!ended && !second.hasExpired()) {
        // With messages to handle, the wait is cut into slices of 20 ms to keep the application
        // responsive; on other threads a single wait covers the rest of the second.
        ended = pf::waitForChild(pid, pump ? 20 : int(second.remainingTime()), &code);
        if (pump) QCoreApplication::processEvents();
      }
      // The count is tested after the round, so 0 and 1 both wait up to one second, and 3 waits
      // about three.
      if (ended || ++count >= Seconds) break;
    }
  }
  if (pump) QCoreApplication::processEvents();
  return ended ? uint32_t(code) : STILL_ACTIVE;
}

// ---------------------------------------------------------------- processes

uint32_t PF_GetAppProcessId() { return uint32_t(::getpid()); }

uint32_t PF_GetProcessSessionId(uint32_t ProcessId) { return pf::processSessionId(ProcessId); }

// The name alone is not enough: the same program may run in several sessions, and one match in the
// given session settles it.
bool PF_processExists(const QString& ExeName, uint32_t SessionId) {
  for (const pf::ProcessInfo& p : pf::findProcessesByName(ExeName))
    if (pf::processSessionId(p.pid) == SessionId) return true;
  return false;
}

// Takes the first match whatever its session; 0 means none was found.
uint32_t PF_GetProcessIdByExeName(const QString& ExeName) {
  const QList<pf::ProcessInfo> found = pf::findProcessesByName(ExeName);
  return found.isEmpty() ? 0 : uint32_t(found.first().pid);
}

// Empty in two cases: the process cannot be read, which is logged, or its file has no version
// record, which is not.
QString PF_GetEXEOriginalFileName(uint32_t ProcessId) {
  try {
    const QString image = processImage(ProcessId);
    if (image.isEmpty()) throw std::runtime_error("the process cannot be opened");
    CT_ExeDetails details;
    PF_GetExeDetails(details, image);
    return details.OriginalFileName;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[PF_GetEXEOriginalFileName] EX ") + QString::fromLocal8Bit(e.what()), true);
    return {};
  }
}

// Returns the id of another process in this session that runs the same program at version 4.0 or
// later, -1 when there is none and -2 after an error. Callers must test the sign before using the
// result as an id.
int64_t PF_ProcessIsIncurrentSessionUser(const QString& ExeName) {
  try {
    WF_EnableAllTokenPrivileges();
    const qint64 self = ::getpid();
    const quint32 session = pf::processSessionId(self);
    const QString original = PF_GetEXEOriginalFileName(uint32_t(self));
    for (const pf::ProcessInfo& p : pf::listProcesses()) {
      try {
        // The name and session tests come first because they rule out most candidates before any
        // program file has to be read.
        if (!pf::processMatchesName(p, ExeName) || p.pid == self) continue;
        if (pf::processSessionId(p.pid) != session) continue;
        CT_ExeDetails details;
        PF_GetExeDetails(details, p.exePath);
        // If this program's own file has no version record, original is empty and nothing matches;
        // without that test two empty names would compare as equal.
        if (details.OriginalFileName.compare(original, Qt::CaseInsensitive) != 0 || original.isEmpty()) continue;
        if (PF_GetExeVersionInt(p.exePath) >= 400) return p.pid;
      } catch (const std::exception& e) {
        GF_WriteLog(QStringLiteral("[PF_ProcessIsIncurrentSessionUser] Loop EX ") + QString::fromLocal8Bit(e.what()), true);
        // An error on one process ends the whole search, so -2 does not mean that no instance
        // exists.
        return -2;
      }
    }
    return -1;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[PF_ProcessIsIncurrentSessionUser] EX ") + QString::fromLocal8Bit(e.what()), true);
    return -2;
  }
}

bool PF_KillProcessByExeName(uint32_t ProcessIdToSpare, const QString& ExeName) {
  WF_EnableAllTokenPrivileges();
  bool result = false;
  // A copy whose name ends in "_bk" is ended too: for "tool" also "tool_bk".
  const QString backup = ExeName + QStringLiteral("_bk");
  for (const pf::ProcessInfo& p : pf::listProcesses()) {
    const bool match = pf::processMatchesName(p, ExeName) || p.name.compare(backup, Qt::CaseInsensitive) == 0;
    if (!match || p.pid == qint64(ProcessIdToSpare)) continue;
    if (p.exePath.isEmpty()) break;  // its program file cannot be read: the walk ends
    // 4.0 gives 400 and is ended, 3.99 gives 399 and is left running. A file without a version
    // gives 0 and is left alone as well, which keeps unrelated programs of the same name out.
    if (PF_GetExeVersionInt(p.exePath) >= 400) result = pf::terminateProcess(p.pid);
  }
  return result;
}

// The two lists run in parallel: entry i of SessionIds belongs to entry i of ProcessIds. After an
// exception they keep what was gathered so far, and the result is true if anything was.
bool PF_CheckAltreIstanzeExeByOriginalFileName(uint32_t OwnProcessId, QStringList& ProcessIds, QStringList& SessionIds) {
  ProcessIds.clear();
  SessionIds.clear();
  bool result = false;
  WF_EnableAllTokenPrivileges();
  GF_WriteLog(QStringLiteral("[PF_CheckAltreIstanzeExeByOriginalFileName] - inizio controllo processi "));
  // An instance of this program: its program file has a version and our program's name.
  const QString ownName = QFileInfo(ownExecutable()).fileName().toUpper();
  try {
    for (const pf::ProcessInfo& p : pf::listProcesses()) {
      QString original;
      if (!p.exePath.isEmpty()) {
        // The original name is the file's own name once it has a version record: only a file
        // of our name is worth reading.
        if (QFileInfo(p.exePath).fileName().toUpper() != ownName) continue;
        CT_ExeDetails details;
        PF_GetExeDetails(details, p.exePath);
        original = details.OriginalFileName;
      } else {
        // With no readable program file, the process name stands in, so such an instance is still
        // reported, without a version check.
        original = p.name;
      }
      if (original.toUpper() != ownName || ownName.isEmpty()) continue;
      if (p.pid == qint64(OwnProcessId)) continue;
      ProcessIds << QString::number(p.pid);
      SessionIds << QString::number(pf::processSessionId(p.pid));
      result = true;
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_ProcessFunctions.PF_CheckAltreIstanzeExeByOriginalFileName] -  Error: ") +
                QString::fromLocal8Bit(e.what()) + QStringLiteral(" - "));
  }
  GF_WriteLog(QStringLiteral("[PF_CheckAltreIstanzeExeByOriginalFileName] - fine controllo processi "));
  return result;
}

bool PF_IsChildProcessRunning(uint32_t ProcessId) { return pf::isChildOf(ProcessId, ownPid()); }

// Makes the same parent test as PF_IsChildProcessRunning, but an exception is logged and answered
// with false. Sessions are not compared here.
bool PF_IsChildAppRunningInSameSession(uint32_t ProcessId) {
  bool found = false;
  try {
    found = pf::isChildOf(ProcessId, ownPid());
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[PF_IsChildAppRunningInSameSession] %1 EX ").arg(ProcessId) + QString::fromLocal8Bit(e.what()),
                true);
  }
  return found;
}

void WaitForProcessesToExit(const QStringList& ProcessIds, uint32_t TimeoutMs) {
  const QString prefix = QStringLiteral("[closeOtherIstancesBeforeStart.WaitForProcessesToExit] ");
  QList<qint64> waiting;
  for (const QString& text : ProcessIds) {
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    // Text that is not a number is skipped, and so are zero and negative values, which POSIX
    // process calls take as groups rather than single processes.
    if (!ok || pid <= 0) continue;
    if (!pf::processExists(pid)) {
      GF_WriteLog(prefix + QStringLiteral("process ") + text + QStringLiteral(" already gone (OpenProcess failed)"));
      continue;
    }
    waiting << pid;
  }
  if (waiting.isEmpty()) {
    GF_WriteLog(prefix + QStringLiteral("all instances already terminated before wait"));
    return;
  }
  // The limit is clamped before the cast: 0xFFFFFFFF would otherwise turn into -1, and now becomes
  // 2147483647 ms.
  if (pf::waitForProcessesToExit(waiting, int(qMin<uint32_t>(TimeoutMs, INT32_MAX))))
    GF_WriteLog(prefix + QStringLiteral("all instances terminated OK"));
  else
    GF_WriteLog(prefix + QStringLiteral("WARNING: timeout %1ms reached, %2 instance(s) may still be running")
                             .arg(TimeoutMs)
                             .arg(waiting.size()));
}

// ---------------------------------------------------------------- services

int PF_ServiceGetStatus(const QString& MachineName, const QString& ServiceName) {
  // An empty name, "." and this host's name in any letter case mean the local machine. Any other
  // name gives 0, which PF_IsServiceInstalled reports as not installed.
  if (!MachineName.isEmpty() && MachineName.compare(pf::hostName(), Qt::CaseInsensitive) != 0 &&
      MachineName != QLatin1String(".")) {
    GF_WriteLog(QStringLiteral("[PF_ServiceGetStatus] the services of ") + MachineName + QStringLiteral(" cannot be reached"));
    return 0;
  }
  return pf::services::status(ServiceName);
}

bool PF_IsServiceInstalled(const QString& MachineName, const QString& ServiceName) {
  return PF_ServiceGetStatus(MachineName, ServiceName) != 0;
}

bool PF_IsServiceRunning(const QString& MachineName, const QString& ServiceName) {
  // 4 is the Windows service state for running; states such as starting or paused count as not
  // running.
  return PF_ServiceGetStatus(MachineName, ServiceName) == 4;
}
